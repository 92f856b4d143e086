// datomark-zip: the stamps inside a ZIP archive, listed, set and clamped in
// place, every stored time of an entry kept in step. The only code of this
// program that picks what is printed and the status.
#include <string.h>

#include "formats/code_page_437.h"
#include "formats/zip/zip_archive.h"
#include "formats/zip/zip_layout.h"
#include "stamp/stamp_number.h"
#include "sys/console.h"
#include "time/local_time.h"
#include "time/stamp_text.h"
#include "time/utc_text.h"
#include "tools/image_tool.h"
#include "tools/listing.h"

namespace
{

const char *const usage_lines[] = {
    "Usage: datomark-zip ARCHIVE ENTRY NUMBER  set ENTRY's date and time of last write",
    "       datomark-zip -l ARCHIVE             list every entry with its number",
    "       datomark-zip -L ARCHIVE             list every stored time of every entry",
    "       datomark-zip -c LIMIT ARCHIVE       clamp every stamp later than LIMIT to LIMIT",
    "ENTRY is an entry's name in UTF-8, as the listing shows it unescaped.",
    "NUMBER and LIMIT are decimal digits with an optional sign, or @EPOCH: a Unix time.",
};

const image_tool tool = {"datomark-zip", "datomark-zip: ", usage_lines,
                         sizeof usage_lines / sizeof *usage_lines};

const char *refusal_text(int result, sys_error error)
{
    switch (result) {
    case zip_no_archive:
        return sys_error_text(error);
    case zip_read_only:
        return "read-only (no write permission)";
    case zip_in_use:
        return "in use (mounted, or held open by another program)";
    case zip_not_zip:
        return "not a ZIP archive";
    case zip_truncated:
        return "truncated: no end-of-central-directory record";
    case zip_split:
        return "an archive split across disks";
    case zip_bad_central:
        return "a damaged central directory (outside the file, misplaced, or a wrong signature)";
    case zip_bad_local:
        return "a damaged local header (outside the file, overlapping, or a wrong signature)";
    case zip_name_mismatch:
        return "a local header names another entry than the central directory";
    case zip_bad_extra:
        return "a damaged extra field (running past its end, or a time field twice)";
    case zip_bad_zip64:
        return "inconsistent ZIP64 records";
    case zip_apk_signed:
        return "an APK signing block: changing any stamp would break its signature";
    case zip_time_encrypted:
        return "an encrypted entry whose password check uses its DOS time";
    case zip_strong_encrypted:
        return "strong encryption or an encrypted central directory";
    case zip_torrentzip:
        return "a TorrentZip archive, whose stamps are fixed by its rules";
    case zip_no_such_entry:
        return "no such entry";
    case zip_ambiguous:
        return "more than one entry has this name";
    case zip_moment_unfit:
        return "the entry's extra fields cannot hold that moment (after 2038-01-19 03:14:07 UTC)";
    case zip_no_memory:
        return "too large a central directory to hold in memory";
    case zip_read_failed:
        return "a read failed";
    case zip_failed_part_way:
        return "a read failed after the first writes; the clamp may be partial, run it again";
    default:
        return "a write failed";
    }
}

// One line on standard error for a refusal or failure; its status.
int refuse(int result, const char *archive, const char *entry, sys_error error = {})
{
    write_refusal(tool, archive, entry, refusal_text(result, error));
    return result == zip_write_failed || result == zip_failed_part_way ? 3 : 2;
}

int open_archive(const char *name, bool writable, zip_archive *archive)
{
    sys_error error = {};
    const zip_result result = open_zip_archive(name, writable, archive, &error);
    return result == zip_ok ? 0 : refuse(result, name, nullptr, error);
}

int set_stamp(const char *name, const char *entry_name, const char *number)
{
    stamp_argument argument;
    int status = read_number(tool, number, &argument);
    if (status != 0)
        return status;
    zip_archive archive;
    status = open_archive(name, true, &archive);
    if (status != 0)
        return status;
    zip_entry entry;
    zip_result result = check_zip_archive(&archive, zip_check_writes);
    if (result == zip_ok)
        result = find_zip_entry(&archive, entry_name, strlen(entry_name), &entry);
    if (result == zip_ok)
        result = set_zip_entry(&archive, &entry, argument.stamp, argument.moment);
    close_zip_archive(&archive);
    const bool of_entry = result == zip_no_such_entry || result == zip_ambiguous ||
                          result == zip_time_encrypted || result == zip_moment_unfit;
    return result == zip_ok ? 0 : refuse(result, name, of_entry ? entry_name : nullptr);
}

int clamp_archive(const char *limit_text, const char *name)
{
    stamp_argument limit;
    int status = read_number(tool, limit_text, &limit);
    if (status != 0)
        return status;
    if (limit.moment == static_cast<time_t>(-1)) {
        write_line(stream::err, "datomark-zip: LIMIT names no moment in this zone: ", limit_text);
        return 2;
    }
    zip_archive archive;
    status = open_archive(name, true, &archive);
    if (status != 0)
        return status;
    zip_result result = check_zip_archive(&archive, zip_check_writes);
    if (result == zip_ok)
        result = clamp_zip_archive(&archive, limit.stamp, limit.moment);
    close_zip_archive(&archive);
    return result == zip_ok ? 0 : refuse(result, name, nullptr);
}

// The name as UTF-8 with every line one entry: well-formed characters
// escaped as the listings escape them, every other byte as \ooo.
void add_name(listing *out, const char *name, size_t length)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(name);
    size_t run = 0;
    size_t at = 0;
    while (at < length) {
        const size_t n = utf8_character_length(p + at, length - at);
        if (n > 0) {
            at += n;
            continue;
        }
        add_escaped(out, name + run, at - run, false);
        const char octal[4] = {'\\', static_cast<char>('0' + (p[at] >> 6)),
                               static_cast<char>('0' + (p[at] >> 3 & 7)),
                               static_cast<char>('0' + (p[at] & 7))};
        add_text(out, octal, 4);
        run = ++at;
    }
    add_escaped(out, name + run, at - run, false);
}

void add_entry_line(listing *out, zip_archive *archive, const zip_entry &entry)
{
    add_stamp(out, read_dos_stamp(entry.central));
    add_name(out, archive->name, zip_entry_name(archive, entry));
    end_line(out);
}

// Walks every entry, with its local header when with_local, after the
// whole archive has been checked, so a damaged one prints no part.
template <typename Print> int list_entries(const char *name, zip_check check, Print print)
{
    zip_archive archive;
    const int status = open_archive(name, false, &archive);
    if (status != 0)
        return status;
    listing out;
    begin_listing(&out);
    int result = check_zip_archive(&archive, check);
    zip_cursor cursor = {};
    zip_entry entry;
    while (result == zip_ok &&
           (result = next_zip_entry(&archive, &cursor, &entry, check != zip_check_central)) ==
               zip_ok &&
           !out.failed)
        print(&out, &archive, entry);
    close_zip_archive(&archive);
    if (!finish_listing(&out)) {
        write_line(stream::err, "datomark-zip: cannot write the listing");
        return 2;
    }
    return result >= 0 ? 0 : refuse(result, name, nullptr);
}

const char *const field_names[] = {"extended", "ntfs", "infozip-unix", "pkware-unix"};
const char *const kind_names[] = {"written", "accessed", "created"};

const char *field_name(uint16_t field)
{
    switch (field) {
    case zip_field_extended_time:
        return field_names[0];
    case zip_field_ntfs:
        return field_names[1];
    case zip_field_old_unix:
        return field_names[2];
    default:
        return field_names[3];
    }
}

// Writers round an odd second up or down into the DOS words, so a stored
// time within one two-second step of the DOS moment agrees with it.
bool place_agrees(const zip_place &place, time_t dos_moment)
{
    for (int i = 0; i < place.slot_count; i++) {
        const zip_time_slot &slot = place.slots[i];
        if (slot.kind != zip_written)
            continue;
        const int64_t value = read_time_slot(place, slot);
        if (slot.field == zip_field_ntfs) {
            // A stored value with its top bit set lies before 1601: it agrees
            // with nothing, and is kept away from the subtraction.
            if (value < 0)
                return false;
            const int64_t dos_steps = (dos_moment + zip_ntfs_epoch_seconds) * zip_ntfs_steps;
            const int64_t apart = value > dos_steps ? value - dos_steps : dos_steps - value;
            if (value != 0 && apart > 2 * zip_ntfs_steps)
                return false;
        } else if ((value > dos_moment ? value - dos_moment : dos_moment - value) > 2) {
            return false;
        }
    }
    return true;
}

bool entry_agrees(const zip_entry &entry)
{
    const file_stamp local = read_dos_stamp(entry.local);
    const file_stamp central = read_dos_stamp(entry.central);
    if (number_from_stamp(local) != number_from_stamp(central))
        return false;
    const time_t moment = stamp_to_time(central);
    return place_agrees(entry.local, moment) && place_agrees(entry.central, moment);
}

// "<TAB>PLACE<TAB>dos<TAB>written<TAB>YYYY-MM-DD HH:MM:SS<TAB>NUMBER"
void add_dos_line(listing *out, const char *place, file_stamp stamp)
{
    char date[stamp_text_size];
    format_stamp_fields(fields_from_stamp(stamp), date);
    char number[number_text_size];
    format_stamp_number(stamp, number);
    const char *const parts[] = {"\t", place, "\tdos\twritten\t", date, "\t", number};
    for (const char *part : parts)
        add_text(out, part, strlen(part));
    end_line(out);
}

// "<TAB>PLACE<TAB>FIELD<TAB>KIND<TAB>YYYY-MM-DDTHH:MM:SSZ", NTFS with its
// fraction of a second and "-" for a time it does not store.
void add_slot_line(listing *out, const char *place_name, const zip_place &place,
                   const zip_time_slot &slot)
{
    const int64_t value = read_time_slot(place, slot);
    char when[utc_text_size];
    if (slot.field != zip_field_ntfs) {
        format_utc_time(value, -1, when);
    } else if (value == 0) {
        strcpy(when, "-");
    } else {
        const uint64_t steps = static_cast<uint64_t>(value);
        format_utc_time(static_cast<int64_t>(steps / zip_ntfs_steps) - zip_ntfs_epoch_seconds,
                        static_cast<int32_t>(steps % zip_ntfs_steps), when);
    }
    const char *const parts[] = {
        "\t", place_name, "\t", field_name(slot.field), "\t", kind_names[slot.kind], "\t", when};
    for (const char *part : parts)
        add_text(out, part, strlen(part));
    end_line(out);
}

void add_all_times(listing *out, zip_archive *archive, const zip_entry &entry)
{
    add_text(out, entry_agrees(entry) ? "=\t" : "!\t", 2);
    add_entry_line(out, archive, entry);
    add_dos_line(out, "local", read_dos_stamp(entry.local));
    add_dos_line(out, "central", read_dos_stamp(entry.central));
    for (int i = 0; i < entry.local.slot_count; i++)
        add_slot_line(out, "local", entry.local, entry.local.slots[i]);
    for (int i = 0; i < entry.central.slot_count; i++)
        add_slot_line(out, "central", entry.central, entry.central.slots[i]);
}

} // namespace

int program_main(int argc, char *argv[]) noexcept
{
    switch (tool_option_of(argc, argv)) {
    case tool_option::help:
        return write_help(tool);
    case tool_option::version:
        return write_version(tool);
    case tool_option::none:
        break;
    }
    if (argc == 3 && strcmp(argv[1], "-l") == 0)
        return list_entries(argv[2], zip_check_central, add_entry_line);
    if (argc == 3 && strcmp(argv[1], "-L") == 0)
        return list_entries(argv[2], zip_check_locals, add_all_times);
    if (argc == 4 && strcmp(argv[1], "-c") == 0)
        return clamp_archive(argv[2], argv[3]);
    if (argc == 4 && argv[1][0] != '-')
        return set_stamp(argv[1], argv[2], argv[3]);
    return write_usage(tool);
}
