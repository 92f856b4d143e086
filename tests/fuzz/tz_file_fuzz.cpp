// Fuzz target of the zone file reader and the posixrules table: any bytes as
// a file under TZDIR, read, every transition and type looked at, and tables
// built over it with the widest offsets a rule can give, each held to them.
#include <vector>

#include "fuzz_harness.h"
#include "time/tz_file.h"
#include "time/zone_rule.h"

const char *const fuzz_target_name = "tz_file_fuzz";

namespace
{

// A table over the file for a rule's offsets: every offset it gives is one
// of the rule's, before, between and after the transitions.
void check_table(const tz_file &file, const zone_rule &rule)
{
    std::vector<zone_change> changes(file.transition_count + 1);
    zone_table table;
    if (!zone_table_build(file, rule, changes.data(), &table)) {
        check(file.type_count < 2, "a table refused over two types or more");
        return;
    }
    std::vector<int64_t> moments = {INT64_MIN, -1, 0, INT64_MAX};
    for (size_t i = 0; i < table.count; i++) {
        const int64_t at = changes[i].at;
        moments.insert(moments.end(),
                       {at == INT64_MIN ? at : at - 1, at, at == INT64_MAX ? at : at + 1});
    }
    for (const int64_t when : moments) {
        long offset = 12345;
        if (zone_table_offset(table, when, &offset) == zone_read_by_footer) {
            check(file.footer != nullptr, "the footer used where the file has none");
            continue;
        }
        check(offset == rule.standard || offset == rule.daylight, "an offset not the rule's");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tz_file file;
    if (tz_file_read(data, size, &file) != tz_file_ok)
        return 0;
    check(file.time_width == 4 || file.time_width == 8, "a time width other than 4 or 8");
    for (size_t i = 0; i < file.transition_count; i++) {
        check(file.type_of[i] < file.type_count, "a transition of a type the file lacks");
        (void)tz_file_transition(file, i);
    }
    for (size_t t = 0; t < file.type_count; t++)
        (void)tz_file_type_at(file, t);
    if (file.footer != nullptr)
        check(file.footer_length > 0 &&
                  file.footer + file.footer_length <= reinterpret_cast<const char *>(data) + size,
              "a footer outside the file");
    // The widest offsets glibc reads from a rule: 24:59:59 either way.
    const long widest = 24 * 3600 + 59 * 60 + 59;
    check_table(file, {zone_rule_dateless, widest, -widest});
    check_table(file, {zone_rule_dateless, -widest, widest});
    return 0;
}
