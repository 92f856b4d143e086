// Fuzz target of the ZIP module: any bytes as an archive, opened, listed,
// checked as for a write, a stamp set on entries found by name, and clamped
// with a chosen write failing, under a chosen file-size limit; as stored,
// and with the end record moved out to where its claimed central directory
// would end, over a hole (a sparse file). Checks what must hold on any
// archive.
#include <set>
#include <string>

#include "base/little_endian.h"
#include "formats/zip/zip_archive.h"
#include "formats/zip/zip_layout.h"
#include "fuzz_harness.h"
#include "memory_image.h"

const char *const fuzz_target_name = "zip_archive_fuzz";

namespace
{

constexpr int most_sets = 16; // set on so many entries, to keep a run short

// Every stamp byte of the archive, as a walk with local headers finds them.
void add_stamp_bytes(const zip_place &place, std::set<uint64_t> *at)
{
    for (int i = 0; i < 4; i++)
        at->insert(place.offset + place.dos_at + i);
    for (int s = 0; s < place.slot_count; s++) {
        const int width = place.slots[s].field == zip_field_ntfs ? 8 : 4;
        for (int i = 0; i < width; i++)
            at->insert(place.offset + place.slots[s].at + i);
    }
}

// The names of the first entries, and every stamp byte; the walk's result.
int walk(zip_archive *archive, std::set<std::string> *names, std::set<uint64_t> *stamps)
{
    zip_cursor cursor = {};
    zip_entry e;
    int result;
    while ((result = next_zip_entry(archive, &cursor, &e, true)) == zip_ok) {
        check(e.local.length >= 30 && e.central.length >= 46, "a header shorter than its kind");
        const size_t length = zip_entry_name(archive, e);
        check(archive->name[length] == '\0', "a name not ended");
        if (names->size() < most_sets)
            names->insert(std::string(archive->name, length));
        add_stamp_bytes(e.local, stamps);
        add_stamp_bytes(e.central, stamps);
    }
    return result;
}

void exercise(memory_image &image, int fail_write)
{
    add_memory_image("fuzz.zip", &image);
    zip_archive archive;
    sys_error error;
    if (open_zip_archive("fuzz.zip", true, &archive, &error) != zip_ok) {
        check(image.opens == image.closes, "a refused archive is left open");
        check(image.writes == 0, "a refused archive is written");
        remove_memory_image("fuzz.zip");
        return;
    }
    const image_bytes original = image.bytes;
    const zip_result central = check_zip_archive(&archive, zip_check_central);
    const zip_result locals = check_zip_archive(&archive, zip_check_locals);
    check(central != zip_ok || locals <= zip_ok, "the local check gives no result of its own");
    check(locals != zip_ok || central == zip_ok, "locals pass where the central directory fails");
    std::set<std::string> names;
    std::set<uint64_t> stamps;
    if (locals == zip_ok)
        check(walk(&archive, &names, &stamps) == 1, "a checked archive fails its walk");
    const zip_result writes = check_zip_archive(&archive, zip_check_writes);
    check(image.writes == 0, "a check writes");
    if (writes == zip_ok) {
        check(locals == zip_ok, "fit for writes but not for listing");
        for (const std::string &name : names) {
            zip_entry e;
            const zip_result found = find_zip_entry(&archive, name.data(), name.size(), &e);
            check(found == zip_ok || found == zip_ambiguous, "a listed name is not found");
            if (found == zip_ok) {
                const zip_result set = set_zip_entry(&archive, &e, {0x6000, 0x1C21}, 757425600);
                check(set == zip_ok || set == zip_time_encrypted || set == zip_strong_encrypted ||
                          set == zip_moment_unfit,
                      "a set on a checked archive fails");
            }
        }
        // Past a sound check for writes, no write crosses the file-size limit.
        image.fail_write = fail_write == 0 ? 0 : image.writes + fail_write;
        const zip_result clamped = clamp_zip_archive(&archive, {0x6000, 0x1C21}, 757425600);
        check(clamped == zip_ok || clamped == zip_time_encrypted ||
                  clamped == zip_strong_encrypted ||
                  (fail_write != 0 && clamped == zip_write_failed),
              "a clamp after a sound check fails");
    }
    const int writes_made = image.writes;
    close_zip_archive(&archive);
    check(writes == zip_ok || writes_made == 0, "a refused archive is written");
    for (const uint64_t at : differing_offsets(original, image.bytes))
        check(stamps.count(at) == 1, "a byte that is no stamp changed");
    check(image.opens == image.closes, "an archive is left open");
    remove_memory_image("fuzz.zip");
}

// Where the last end record is, and where the central directory it claims
// would end: 0 when there is none.
uint64_t claimed_end(const uint8_t *data, size_t size, size_t *end_at)
{
    for (size_t i = size >= zip_end::size ? size - zip_end::size + 1 : 0; i-- > 0;) {
        if (le32(data + i) != zip_end::signature)
            continue;
        *end_at = i;
        return uint64_t{le32(data + i + zip_end::central_offset)} +
               le32(data + i + zip_end::central_size);
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte picks a write, counted from the clamp's first, to fail,
    // and whether a file-size limit half-way into the archive holds: the
    // last bytes are the end record, which the fuzzer should change freely.
    const int fail_write = size == 0 ? 0 : data[0] % 8;
    const bool limited = size > 0 && data[0] % 32 >= 24;
    memory_image image = image_of(data, size);
    image.write_limit = limited ? size / 2 : UINT64_MAX;
    exercise(image, fail_write);
    // The bytes before the end record at the start, the record and what
    // follows it where the claimed central directory ends, a hole between.
    size_t end_at = 0;
    const uint64_t claimed = claimed_end(data, size, &end_at);
    if (claimed > end_at) {
        memory_image sparse;
        sparse.bytes.write(0, data, end_at);
        sparse.bytes.write(claimed, data + end_at, size - end_at);
        sparse.bytes.size = claimed + (size - end_at);
        sparse.write_limit = limited ? sparse.bytes.size / 2 : UINT64_MAX;
        exercise(sparse, fail_write);
    }
    return 0;
}
