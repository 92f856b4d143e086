// datomark-zip: the stamps inside a ZIP archive, listed, set and clamped in
// place, every stored time of an entry kept in step. The only code of this
// program that picks what is printed and the status.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/code_page_437.h"
#include "base/grow.h"
#include "base/little_endian.h"
#include "base/word_bytes.h"
#include "formats/zip/zip_archive.h"
#include "formats/zip/zip_layout.h"
#include "listing/body_file.h"
#include "listing/entry_paths.h"
#include "listing/listing.h"
#include "listing/listing_reader.h"
#include "listing/restore_loop.h"
#include "listing/time_lines.h"
#include "programs/front_end.h"
#include "programs/restore_refusals.h"
#include "stamp/stamp_number.h"
#include "sys/console.h"
#include "time/local_time.h"
#include "time/stamp_text.h"
#include "time/utc_text.h"

namespace
{

const char *const usage_lines[] = {
    "Usage: datomark-zip ARCHIVE ENTRY NUMBER  set ENTRY's date and time of last write",
    "       datomark-zip -l ARCHIVE             list every entry with its number",
    "       datomark-zip -L ARCHIVE             list every stored time of every entry",
    "       datomark-zip -b ARCHIVE             a body file for timelines, a line per entry",
    "       datomark-zip -c LIMIT ARCHIVE       clamp every stamp later than LIMIT to LIMIT",
    "       datomark-zip -r LISTING ARCHIVE     put back the stamps a listing (-l or -L) holds",
    "       datomark-zip -k -r LISTING ARCHIVE  as -r, passing over lines naming nothing",
    "ENTRY is an entry's name in UTF-8, as the listing shows it unescaped.",
    "NUMBER and LIMIT are decimal digits with an optional sign, or @EPOCH: a Unix time;",
    "LIMIT may also be a local date and time: YYYY-MM-DD or 'YYYY-MM-DD HH:MM[:SS]'.",
};

const front_end tool = {"datomark-zip", "datomark-zip: ", usage_lines,
                        sizeof usage_lines / sizeof *usage_lines};

const char *refusal_text(int result, sys_error error)
{
    return result == zip_no_image ? sys_error_text(error) : zip_result_text(result);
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
                          result == zip_time_encrypted || result == zip_strong_encrypted ||
                          result == zip_moment_unfit;
    return result == zip_ok ? 0 : refuse(result, name, of_entry ? entry_name : nullptr);
}

int clamp_archive(const char *limit_text, const char *name)
{
    stamp_argument limit;
    int status = read_limit(tool, limit_text, &limit);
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
// escaped as the listings escape them (plain, n bytes), every other byte
// as \ooo (octal); -l writes them into the listing, -b into a buffer.
template <typename Emit> void split_name(const char *name, size_t length, Emit emit)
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
        const char octal[4] = {'\\', static_cast<char>('0' + (p[at] >> 6)),
                               static_cast<char>('0' + (p[at] >> 3 & 7)),
                               static_cast<char>('0' + (p[at] & 7))};
        emit(name + run, at - run, octal);
        run = ++at;
    }
    emit(name + run, at - run, nullptr);
}

void add_name(listing *out, const char *name, size_t length)
{
    split_name(name, length, [out](const char *plain, size_t n, const char *octal) {
        add_escaped(out, plain, n, false);
        if (octal != nullptr)
            add_text(out, octal, 4);
    });
}

// The entry's -l line without its line end.
void add_entry(listing *out, zip_archive *archive, const zip_entry &entry)
{
    add_stamp(out, read_dos_stamp(entry.central));
    add_name(out, archive->name, zip_entry_name(archive, entry));
}

void add_entry_line(listing *out, zip_archive *archive, const zip_entry &entry)
{
    add_entry(out, archive, entry);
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

// A field outside its range: month 0 or 13-15, day 0 or past the month's
// end, hour 24-31, minute 60-63, seconds/2 of 30 or 31.
bool out_of_range(const stamp_fields &f)
{
    if (f.month < 1 || f.month > 12 || f.hour > 23 || f.minute > 59 || f.second > 58 || f.day < 1)
        return true;
    const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
    return f.day > (f.month == 2 && leap ? 29 : days[f.month - 1]);
}

// READING of a stored value of a field (0: the DOS words), as -L writes
// it and -r checks it: the DOS words' fields as they are, the extra
// fields in UTC as the extractors read them (NTFS with its fraction of a
// second, "-" for a time it does not store or that has no year 0 to
// 9999). Its length.
size_t zip_reading(uint16_t field, uint64_t value, char (&text)[listing_reading_size])
{
    if (field == 0) {
        format_listing_date(stamp_from_number(static_cast<int32_t>(static_cast<uint32_t>(value))),
                            0, text);
        text[19] = '\0';
        return 19;
    }
    char when[utc_text_size] = "-";
    if (field != zip_field_ntfs)
        format_utc_time(static_cast<int64_t>(value), -1, when);
    else if (value != 0)
        format_utc_time(static_cast<int64_t>(value / zip_ntfs_steps) - zip_ntfs_epoch_seconds,
                        static_cast<int32_t>(value % zip_ntfs_steps), when);
    const size_t n = strlen(when);
    memcpy(text, when, n + 1);
    return n;
}

// The reading of an extended timestamp, a 32-bit Unix time from 1970 to
// 2106: what format_utc_time makes of it, "YYYY-MM-DDTHH:MM:SSZ", in
// unsigned 32-bit steps and a table of digit pairs, held as the words of
// its eight bytes at 0, 8 and 12 (the last two overlap), as -r checks one
// on nearly every time line.
struct extended_words {
    uint64_t at0, at8, at12;
};
extended_words extended_words_of(uint32_t value)
{
    const uint32_t z = value / 86400u + 719468u; // days from 0000-03-01
    const uint32_t era = z / 146097u;
    const uint32_t day_of_era = z - era * 146097u;
    const uint32_t year_of_era =
        (day_of_era - day_of_era / 1460u + day_of_era / 36524u - day_of_era / 146096u) / 365u;
    const uint32_t day_of_year =
        day_of_era - (365u * year_of_era + year_of_era / 4u - year_of_era / 100u);
    const uint32_t shifted_month = (5u * day_of_year + 2u) / 153u;
    const uint32_t day = day_of_year - (153u * shifted_month + 2u) / 5u + 1u;
    const uint32_t month = shifted_month < 10u ? shifted_month + 3u : shifted_month - 9u;
    const uint32_t year = year_of_era + era * 400u + (month <= 2u);
    const uint32_t rest = value % 86400u;
    const auto pair = listing_digit_pair;
    const uint64_t hour = pair(rest / 3600u);
    const uint64_t minute = pair(rest / 60u % 60u);
    constexpr auto byte = [](char c, int at) { return static_cast<uint64_t>(c) << 8 * at; };
    return {pair(year / 100u) | pair(year % 100u) << 16 | byte('-', 4) | pair(month) << 40 |
                byte('-', 7),
            pair(day) | byte('T', 2) | hour << 24 | byte(':', 5) | minute << 48,
            hour >> 8 | byte(':', 1) | minute << 16 | byte(':', 4) | pair(rest % 60u) << 40 |
                byte('Z', 7)};
}

size_t dos_reading(const uint64_t *raw, char (&text)[listing_reading_size]) noexcept
{
    return zip_reading(0, raw[0], text);
}

// The readings checked against the bytes of a line, a word at a time:
// the DOS words' with the date known where RAW is its NUMBER.
bool dos_matches(const uint64_t *raw, const char *reading,
                 const listing_number_date &known) noexcept
{
    return listing_date_is(raw_date(raw[0], 0, known), reading);
}

size_t extended_reading(const uint64_t *raw, char (&text)[listing_reading_size]) noexcept
{
    const extended_words w = extended_words_of(static_cast<uint32_t>(raw[0]));
    memcpy(text, &w.at0, 8);
    memcpy(text + 8, &w.at8, 8);
    memcpy(text + 12, &w.at12, 8);
    text[20] = '\0';
    return 20;
}
bool extended_matches(const uint64_t *raw, const char *reading,
                      const listing_number_date &) noexcept
{
    const extended_words w = extended_words_of(static_cast<uint32_t>(raw[0]));
    return ((word_load(reading) ^ w.at0) | (word_load(reading + 8) ^ w.at8) |
            (word_load(reading + 12) ^ w.at12)) == 0;
}

// "<TAB>PLACE<TAB>dos<TAB>written<TAB>YYYY-MM-DD HH:MM:SS<TAB>NUMBER", and
// "<TAB>out-of-range" after it for such fields.
void add_dos_line(listing *out, const char *place, file_stamp stamp)
{
    const stamp_fields fields = fields_from_stamp(stamp);
    char date[stamp_text_size];
    format_stamp_fields(fields, date);
    char number[number_text_size];
    format_stamp_number(stamp, number);
    const char *const notes[] = {"out-of-range"};
    add_time_line(out,
                  {place, "dos", "written", date, number, notes, out_of_range(fields) ? 1 : 0});
}

// "<TAB>PLACE<TAB>FIELD<TAB>KIND<TAB>READING<TAB>RAW[<TAB>NOTE]": READING
// in UTC as the extractors read the field (NTFS with its fraction of a
// second, "-" for a time it does not store or that has no year 0 to 9999),
// RAW the stored integer, and for a 32-bit Info-ZIP time with bit 31 set
// the signed reading that older tools took, as its note.
void add_slot_line(listing *out, const char *place_name, const zip_place &place,
                   const zip_time_slot &slot)
{
    const uint64_t value = read_slot_value(place, slot);
    char when[listing_reading_size];
    (void)zip_reading(slot.field, value, when);
    char other[utc_text_size] = "";
    if (slot.field != zip_field_ntfs && slot.field != zip_field_pkware_unix && value > INT32_MAX)
        format_utc_time(static_cast<int32_t>(value), -1, other);
    char raw[raw_text_size];
    format_raw(&value, 1, raw);
    const char *const notes[] = {other};
    add_time_line(out, {place_name, field_name(slot.field), kind_names[slot.kind], when, raw, notes,
                        other[0] != '\0' ? 1 : 0});
}

// "MARK<TAB>" the -l line "<TAB>index=N", then a line per stored time.
void add_all_times(listing *out, zip_archive *archive, const zip_entry &entry)
{
    add_mark(out, entry_agrees(entry));
    add_entry(out, archive, entry);
    char index[32];
    snprintf(index, sizeof index, "index=%llu", static_cast<unsigned long long>(entry.index));
    add_tag(out, index);
    end_line(out);
    add_dos_line(out, "local", read_dos_stamp(entry.local));
    add_dos_line(out, "central", read_dos_stamp(entry.central));
    for (int i = 0; i < entry.local.slot_count; i++)
        add_slot_line(out, "local", entry.local, entry.local.slots[i]);
    for (int i = 0; i < entry.central.slot_count; i++)
        add_slot_line(out, "central", entry.central, entry.central.slots[i]);
}

// -b: a body-file line per entry. Its times come from the first of the
// extra fields that the entry has, in this order, in UTC (the local
// header's where it has the time, as only it holds the access and
// creation times of the extended timestamp), else from the central DOS
// words through the clock rule.
struct zip_body {
    char *name; // the entry's -l name
    size_t capacity;
    uint64_t out_of_range; // stored times written as 0
    bool no_memory;
};

const uint16_t body_fields[] = {zip_field_extended_time, zip_field_ntfs, zip_field_old_unix,
                                zip_field_pkware_unix};

bool has_field(const zip_place &place, uint16_t field)
{
    for (int i = 0; i < place.slot_count; i++)
        if (place.slots[i].field == field)
            return true;
    return false;
}

// The UTC seconds of the field's time of that kind, local header first;
// false where neither place holds one.
bool body_slot_time(const zip_entry &entry, uint16_t field, zip_time_kind kind, zip_body *b,
                    int64_t *seconds)
{
    const zip_place *const places[] = {&entry.local, &entry.central};
    for (const zip_place *place : places) {
        for (int i = 0; i < place->slot_count; i++) {
            const zip_time_slot &slot = place->slots[i];
            if (slot.field != field || slot.kind != kind)
                continue;
            const int64_t value = read_time_slot(*place, slot);
            if (field != zip_field_ntfs) {
                *seconds = value;
            } else if (value == 0) {
                *seconds = 0;
            } else if (value < 0) {
                b->out_of_range++;
                *seconds = 0;
            } else {
                *seconds = value / zip_ntfs_steps - zip_ntfs_epoch_seconds;
            }
            return true;
        }
    }
    return false;
}

void add_body_entry(listing *out, zip_archive *archive, const zip_entry &entry, zip_body *b)
{
    const size_t length = zip_entry_name(archive, entry);
    if (!grow_room(&b->name, &b->capacity, escaped_room(length))) {
        b->no_memory = true;
        return;
    }
    size_t used = 0;
    split_name(archive->name, length, [b, &used](const char *plain, size_t n, const char *octal) {
        used += escape_name(plain, n, false, b->name + used);
        if (octal != nullptr) {
            memcpy(b->name + used, octal, 4);
            used += 4;
        }
    });
    body_entry e = {};
    e.name = b->name;
    e.name_length = used;
    e.inode = entry.index;
    e.size = entry.uncompressed_size;
    e.type = length > 0 && archive->name[length - 1] == '/' ? 'd' : 'r';
    e.mode = 0777;
    const uint8_t *h = entry.central.header;
    const uint32_t unix_mode = le32(h + zip_central::external_attributes) >> 16;
    constexpr uint8_t unix_host = 3;
    if (h[zip_central::made_by_host] == unix_host && unix_mode != 0) {
        e.mode = unix_mode & 0777;
        const uint32_t type = unix_mode & 0170000;
        e.type = type == 0040000 ? 'd' : type == 0120000 ? 'l' : type == 0100000 ? 'r' : e.type;
    }
    for (const uint16_t field : body_fields) {
        if (!has_field(entry.local, field) && !has_field(entry.central, field))
            continue;
        if (!body_slot_time(entry, field, zip_written, b, &e.written) &&
            !body_local_time(read_dos_stamp(entry.central), 0, &e.written)) {
            b->out_of_range++;
            e.written = 0;
        }
        // A time the field does not hold stays 0.
        (void)body_slot_time(entry, field, zip_accessed, b, &e.accessed);
        (void)body_slot_time(entry, field, zip_created, b, &e.created);
        add_body_line(out, e);
        return;
    }
    if (!body_local_time(read_dos_stamp(entry.central), 0, &e.written))
        b->out_of_range++;
    add_body_line(out, e);
}

int list_body(const char *name)
{
    zip_body b = {};
    int status = list_entries(name, zip_check_locals,
                              [&b](listing *out, zip_archive *archive, const zip_entry &entry) {
                                  add_body_entry(out, archive, entry, &b);
                              });
    free(b.name);
    if (status == 0 && b.no_memory) {
        write_refusal(tool, name, nullptr, "out of memory");
        return 2;
    }
    if (status == 0 && b.out_of_range > 0)
        write_out_of_range(tool, name, b.out_of_range);
    return status;
}

// -r: the stamps a listing holds, put back in one pass. Every entry's
// name is gathered from the central directory, every line read and
// matched, every change checked against the entry's fields, and only
// then do the changes go out, as a clamp's do.
enum time_place : uint8_t { place_local, place_central };

// A time line of an -L block, whose lines follow its entry line: the
// i-th is the entry's line + 1 + i.
struct listed_time {
    uint64_t value; // RAW
    time_place place;
    uint16_t field; // 0 for the DOS words
    zip_time_kind kind;
};

struct zip_known {
    size_t name_at; // in the restore's names
    size_t name_length;
    uint64_t line; // of the line that names the entry; 0: not named
    bool set;      // from an -l line: written as set writes it
    bool once_437; // listings saved before may name it by its code page 437 reading
    file_stamp stamp;
    time_t moment;
    uint64_t first_time; // its listed_times
    uint32_t time_count;
};

struct zip_restore {
    restore_loop *loop;
    zip_known *entries;
    uint64_t entry_count;
    size_t entry_capacity;
    char *names;
    size_t names_used, names_capacity;
    entry_paths paths; // the entries by name, made for the first line without its index
    bool paths_made;
    listed_time *times;
    uint64_t time_count;
    size_t time_capacity;
    char *name; // the name of the line being read, unescaped
    size_t name_capacity;
};

// The times an entry stores at most, its DOS words and every slot of its
// places: more lines for one are refused, so memory follows the entries,
// not the lines.
constexpr uint32_t entry_times_most = 2 + 2 * zip_slots_max;

// Each entry's name, as the check walks the archive. Entries are counted
// as they come: the end record's count may have wrapped.
bool gather_name(zip_archive *archive, const zip_entry &entry, void *context)
{
    zip_restore *r = static_cast<zip_restore *>(context);
    const size_t n = zip_entry_name(archive, entry);
    if (!grow_room(reinterpret_cast<void **>(&r->entries), &r->entry_capacity, entry.index + 1,
                   sizeof(zip_known)) ||
        // One byte more: names exist even when every name is empty,
        // as memcmp and memcpy take no null pointer.
        !grow_room(reinterpret_cast<void **>(&r->names), &r->names_capacity, r->names_used + n + 1,
                   1))
        return false;
    memcpy(r->names + r->names_used, archive->name, n);
    r->entries[entry.index] = {r->names_used, n, 0, false, zip_name_once_437(entry), {}, 0, 0, 0};
    r->names_used += n;
    r->entry_count = entry.index + 1;
    return true;
}

// The table of names, made for the first line that names an entry
// without its index: an -L listing needs none. Names are matched exactly.
bool make_name_table(zip_restore *r)
{
    r->paths_made = true;
    begin_entry_paths(&r->paths, entry_fold_exact);
    if (r->entry_count >= entry_paths_root - 1)
        return false;
    for (uint64_t i = 0; i < r->entry_count; i++) {
        const zip_known &e = r->entries[i];
        if (add_entry(&r->paths, entry_paths_root, false, false) == entry_paths_root ||
            !add_entry_name(&r->paths, r->names + e.name_at, e.name_length))
            return false;
    }
    return true;
}

int refuse_line(const zip_restore &r, const char *what)
{
    return refuse_restore_last(r.loop, what);
}

// The entry the name names, as set finds it: the exact name, else a
// directory's without its '/'. name has room for a '/' more.
entry_path_result find_named(zip_restore *r, char *name, size_t n, uint32_t *index)
{
    const entry_path_result found = find_entry_name(&r->paths, entry_paths_root, name, n, index);
    if (found != entry_path_unknown || (n > 0 && name[n - 1] == '/'))
        return found;
    name[n] = '/';
    return find_entry_name(&r->paths, entry_paths_root, name, n + 1, index);
}

// A name that no entry carries as -l shows it may be an entry's former
// code page 437 reading; the name is changed to its stored bytes.
entry_path_result find_former(zip_restore *r, char *name, size_t n, uint32_t *index)
{
    const ptrdiff_t stored = zip_name_from_437(name, n, name);
    if (stored < 0 || static_cast<size_t>(stored) == n)
        return entry_path_unknown;
    const entry_path_result found = find_named(r, name, static_cast<size_t>(stored), index);
    return found != entry_path_found || r->entries[*index].once_437 ? found : entry_path_unknown;
}

// Whether the name is the entry's, or its former reading.
bool names_entry(const zip_known &e, const char *names, char *name, size_t n)
{
    if (e.name_length == n && words_equal(names + e.name_at, name, n))
        return true;
    const ptrdiff_t stored = e.once_437 ? zip_name_from_437(name, n, name) : -1;
    return stored >= 0 && e.name_length == static_cast<size_t>(stored) &&
           words_equal(names + e.name_at, name, e.name_length);
}

// The entry a line's name names, as set finds it, a directory with or
// without its '/', or a tree's path with its leading '/'; a name's former
// reading too.
entry_path_result find_by_name(zip_restore *r, char *name, size_t n, uint32_t *index)
{
    if (!r->paths_made && !make_name_table(r))
        return entry_path_no_memory;
    entry_path_result found = find_named(r, name, n, index);
    if (found == entry_path_unknown && n > 1 && name[0] == '/')
        found = find_named(r, name + 1, n - 1, index);
    if (found == entry_path_unknown)
        found = find_former(r, name, n, index);
    return found;
}

// The entry a line names: by index=N where the entry there has the line's
// name, else by the name, which one entry alone may answer to (another
// tool's listing counts its entries otherwise). Not named by any line
// before.
int take_entry(zip_restore *r, const listing_entry &named, uint64_t *index)
{
    // One buffer for every line's name: a malloc and free per line would
    // cost musl a map and unmap of memory now and then.
    if (!grow_room(reinterpret_cast<void **>(&r->name), &r->name_capacity, named.name_length + 2,
                   1))
        return refuse_line(*r, "not enough memory");
    char *name = r->name;
    const ptrdiff_t unescaped = unescape_name(named.name, named.name_length, name);
    if (unescaped < 0)
        return refuse_line(*r, "a malformed line: an escape in the name that listings never write");
    const size_t n = static_cast<size_t>(unescaped);
    uint64_t tagged;
    const bool has_index = listing_tag_value(named, "index=", &tagged);
    int result = 0;
    if (has_index && tagged < r->entry_count &&
        names_entry(r->entries[tagged], r->names, name, n)) {
        *index = tagged;
    } else {
        uint32_t found_at = 0;
        const entry_path_result found = find_by_name(r, name, n, &found_at);
        const char *const unknown =
            has_index ? "no entry of this name at this index" : "no such entry";
        // The entries of another tool's listing that no archive holds.
        if (found == entry_path_unknown &&
            (listing_has_tag(named, "label") || listing_names_dot_entry(named) ||
             listing_names_top(named)))
            return pass_over_restore_line(r->loop);
        if (found == entry_path_unknown)
            result = refuse_restore_unknown(r->loop, unknown);
        else if (found == entry_path_ambiguous)
            result = refuse_line(*r, has_index ? unknown : "more than one entry has this name");
        else if (found != entry_path_found)
            result = refuse_line(*r, "not enough memory");
        *index = found_at;
    }
    if (result < 0)
        return result;
    zip_known &e = r->entries[*index];
    if (e.line != 0) {
        char what[80];
        snprintf(what, sizeof what, "names the same entry as line %llu",
                 static_cast<unsigned long long>(e.line));
        return refuse_line(*r, what);
    }
    e.line = r->loop->reader.line;
    e.first_time = r->time_count;
    return 0;
}

// Whether the word of a time line, of length bytes, is name.
bool word_is(const char *word, size_t length, const char *name)
{
    return length == strlen(name) && memcmp(word, name, length) == 0;
}

// The field a time line's word names, 0 for the DOS words; UINT16_MAX
// for none. No two of the words have one length.
uint16_t field_code(const listing_time &t)
{
    const uint16_t codes[] = {zip_field_extended_time, zip_field_ntfs, zip_field_old_unix,
                              zip_field_pkware_unix};
    for (int i = 0; i < 4; i++)
        if (word_is(t.field, t.field_length, field_names[i]))
            return codes[i];
    return word_is(t.field, t.field_length, "dos") ? 0 : UINT16_MAX;
}

// One time line of the block of entry e, kept for the check against its
// fields.
int take_time(zip_restore *r, zip_known *e, char *line, size_t length)
{
    listing_time t;
    // A line whose words split is read for them first: another tool's
    // RAW may be no list of integers.
    const bool parsed = parse_time_line(line, length, &t);
    if (!parsed && t.place == nullptr)
        return refuse_line(*r, "a malformed time line");
    const bool local = word_is(t.place, t.place_length, "local");
    const uint16_t field = field_code(t);
    int kind = -1;
    for (int i = 0; i < 3; i++)
        if (word_is(t.kind, t.kind_length, kind_names[i]))
            kind = i;
    // Another tool's time, of a field no ZIP entry has: passed over.
    if ((!local && !word_is(t.place, t.place_length, "central")) || field == UINT16_MAX ||
        kind < 0 || (field == 0 && kind != zip_written))
        return 0;
    const uint64_t most = field == zip_field_ntfs ? UINT64_MAX : UINT32_MAX;
    if (!parsed)
        return refuse_line(*r, "a malformed time line");
    if (t.raw_count != 1 || t.raw[0] > most)
        return refuse_line(*r, "a time its field cannot hold");
    char reading[listing_reading_size];
    if ((t.reading_length != 1 || t.reading[0] != '-') &&
        (zip_reading(field, t.raw[0], reading) != t.reading_length ||
         !words_equal(reading, t.reading, t.reading_length)))
        return refuse_line(*r, listing_reading_disagrees);
    if (e->time_count == entry_times_most)
        return refuse_line(*r, "a time that this entry does not store (or not so often)");
    if (!grow_room(reinterpret_cast<void **>(&r->times), &r->time_capacity, r->time_count + 1,
                   sizeof(listed_time)))
        return refuse_line(*r, "not enough memory");
    r->times[r->time_count++] = {t.raw[0], local ? place_local : place_central, field,
                                 static_cast<zip_time_kind>(kind)};
    e->time_count++;
    return 0;
}

// The time lines that -L writes for nearly every entry, in its order:
// the DOS words and the extended timestamp's times in range, and beside
// each form the time it gives.
constexpr listing_time_form common_forms[] = {
    time_form("\tlocal\tdos\twritten\t", "written", dos_reading, dos_matches, 19, 1, UINT32_MAX),
    time_form("\tcentral\tdos\twritten\t", "written", dos_reading, dos_matches, 19, 1, UINT32_MAX),
    time_form("\tlocal\textended\twritten\t", "written", extended_reading, extended_matches, 20, 1,
              UINT32_MAX),
    time_form("\tlocal\textended\taccessed\t", "accessed", extended_reading, extended_matches, 20,
              1, UINT32_MAX),
    time_form("\tlocal\textended\tcreated\t", "created", extended_reading, extended_matches, 20, 1,
              UINT32_MAX),
    time_form("\tcentral\textended\twritten\t", "written", extended_reading, extended_matches, 20,
              1, UINT32_MAX),
    time_form("\tcentral\textended\taccessed\t", "accessed", extended_reading, extended_matches, 20,
              1, UINT32_MAX),
    time_form("\tcentral\textended\tcreated\t", "created", extended_reading, extended_matches, 20,
              1, UINT32_MAX),
};
constexpr int common_count = sizeof common_forms / sizeof common_forms[0];
constexpr listed_time common_times[common_count] = {
    {0, place_local, 0, zip_written},
    {0, place_central, 0, zip_written},
    {0, place_local, zip_field_extended_time, zip_written},
    {0, place_local, zip_field_extended_time, zip_accessed},
    {0, place_local, zip_field_extended_time, zip_created},
    {0, place_central, zip_field_extended_time, zip_written},
    {0, place_central, zip_field_extended_time, zip_accessed},
    {0, place_central, zip_field_extended_time, zip_created},
};

// The time lines of entry e's block in a common form, taken straight from
// the bytes the reader holds, each as take_time keeps it; the first line
// of any other form (or one that take_time would refuse) and the rest are
// left to take_time.
void take_common_times(zip_restore *r, zip_known *e)
{
    take_time_lines_at<common_forms, common_count>(
        &r->loop->reader, [r, e](int form, const uint64_t *raw) {
            if (e->time_count == entry_times_most ||
                !grow_room(reinterpret_cast<void **>(&r->times), &r->time_capacity,
                           r->time_count + 1, sizeof(listed_time)))
                return false;
            listed_time t = common_times[form];
            t.value = raw[0];
            r->times[r->time_count++] = t;
            e->time_count++;
            return true;
        });
}

// An -L block ended: one none of whose lines is a ZIP time (another
// tool's) serves as its entry line, as that tool's -l line would.
void end_block(zip_known *block, file_stamp stamp)
{
    if (block == nullptr || block->time_count != 0)
        return;
    block->set = true;
    block->stamp = stamp;
    block->moment = stamp_to_time(stamp);
}

// Every line of the listing taken, or refused as the loop keeps them.
void read_listing(zip_restore *r)
{
    zip_known *block = nullptr; // the entry of the -L block being read
    file_stamp block_stamp = {};
    restore_line line;
    while (next_restore_line(r->loop, &line) != restore_end) {
        uint64_t index = 0;
        if (line.kind == restore_time_line) {
            (void)take_time(r, block, line.text, line.length);
            continue;
        }
        end_block(block, block_stamp);
        block = nullptr;
        if (take_entry(r, line.entry, &index) < 0)
            continue;
        zip_known &e = r->entries[index];
        if (line.kind == restore_short_line) {
            // As a set: the moment NUMBER names in TZ.
            e.set = true;
            e.stamp = line.entry.stamp;
            e.moment = stamp_to_time(line.entry.stamp);
        } else {
            block = &e;
            block_stamp = line.entry.stamp;
            take_common_times(r, block);
        }
    }
    end_block(block, block_stamp);
}

// The listed times of an entry put into its places, when write; without
// it, the first line whose time the entry does not store, or 0.
uint64_t put_listed_times(const zip_restore &r, const zip_known &k, zip_entry *entry, bool write)
{
    for (uint32_t i = 0; i < k.time_count; i++) {
        const listed_time &t = r.times[k.first_time + i];
        zip_place *place = t.place == place_local ? &entry->local : &entry->central;
        // The n-th listing of a field and kind in a place is its n-th slot.
        uint32_t before = 0;
        for (uint32_t j = 0; j < i; j++) {
            const listed_time &u = r.times[k.first_time + j];
            before += u.place == t.place && u.field == t.field && u.kind == t.kind;
        }
        if (t.field == 0) {
            if (before > 0)
                return k.line + 1 + i;
            if (write)
                put_zip_dos_stamp(
                    place, stamp_from_number(static_cast<int32_t>(static_cast<uint32_t>(t.value))));
            continue;
        }
        const zip_time_slot *slot = nullptr;
        for (int s = 0; s < place->slot_count && slot == nullptr; s++)
            if (place->slots[s].field == t.field && place->slots[s].kind == t.kind && before-- == 0)
                slot = &place->slots[s];
        if (slot == nullptr)
            return k.line + 1 + i;
        if (write)
            put_zip_slot(place, *slot, t.value);
    }
    return 0;
}

void restore_entry(zip_entry *entry, void *context)
{
    const zip_restore &r = *static_cast<const zip_restore *>(context);
    const zip_known &k = r.entries[entry->index];
    if (k.set) {
        put_zip_written(&entry->local, k.stamp, k.moment);
        put_zip_written(&entry->central, k.stamp, k.moment);
    }
    (void)put_listed_times(r, k, entry, true);
}

// Every named entry, with its local header, against what its lines ask.
int check_changes(zip_archive *archive, zip_restore *r)
{
    zip_cursor cursor = {};
    zip_entry entry;
    int result;
    while ((result = next_zip_entry(archive, &cursor, &entry, true)) == zip_ok) {
        const zip_known &k = r->entries[entry.index];
        if (k.line == 0)
            continue;
        if (zip_entry_time_checked(entry)) {
            (void)refuse_restore_line(r->loop, k.line, refusal_text(zip_time_encrypted, {}));
            continue;
        }
        if (k.set && (!zip_place_takes(entry.local, k.moment) ||
                      !zip_place_takes(entry.central, k.moment))) {
            (void)refuse_restore_line(r->loop, k.line, refusal_text(zip_moment_unfit, {}));
            continue;
        }
        const uint64_t unstored = put_listed_times(*r, k, &entry, false);
        if (unstored != 0) {
            (void)refuse_restore_line(r->loop, unstored,
                                      "a time that this entry does not store (or not so often)");
            continue;
        }
        // Strong encryption refuses a line only where it changes the entry.
        const zip_result guarded =
            zip_entry_guarded(entry) ? zip_restamp_changes(entry, restore_entry, r) : zip_ok;
        if (guarded == zip_no_memory)
            (void)refuse_restore_line(r->loop, k.line, "not enough memory");
        else if (guarded != zip_ok)
            (void)refuse_restore_line(r->loop, k.line, refusal_text(guarded, {}));
    }
    if (result != 1)
        return result;
    return restore_loop_refused(*r->loop) ? restore_refused : 0;
}

int restore_archive(const char *listing_name, const char *name, bool keep_going)
{
    restore_loop loop;
    if (!open_restore_listing(tool, listing_name, &loop))
        return 2;
    loop.keep_going = keep_going;
    zip_archive archive;
    int status = open_archive(name, true, &archive);
    if (status != 0) {
        close_restore_loop(&loop);
        return status;
    }
    zip_restore r = {};
    r.loop = &loop;
    int result = check_zip_archive(&archive, zip_check_writes, gather_name, &r);
    if (result == zip_ok) {
        read_listing(&r);
        // A refused line leaves its entry's times apart from their lines.
        result = restore_loop_refused(loop) ? restore_refused : check_changes(&archive, &r);
    }
    if (result == zip_ok)
        result = restamp_zip_archive(&archive, restore_entry, &r);
    close_zip_archive(&archive);
    close_restore_loop(&loop);
    free(r.entries);
    free(r.names);
    end_entry_paths(&r.paths);
    free(r.times);
    free(r.name);
    if (result == restore_refused) {
        (void)write_restore_refusals(tool, listing_name, loop);
        write_passed_over(tool, listing_name, name, loop);
        return 2;
    }
    write_passed_over(tool, listing_name, name, loop);
    if (result == zip_failed_part_way) {
        write_refusal(tool, name, nullptr,
                      "a read failed after the first writes; the restore may be partial, run it "
                      "again");
        return 3;
    }
    return result == zip_ok ? 0 : refuse(result, name, nullptr);
}

int list_mode(char *const a[])
{
    return list_entries(a[0], zip_check_central, add_entry_line);
}

int list_long_mode(char *const a[])
{
    return list_entries(a[0], zip_check_locals, add_all_times);
}

int body_mode(char *const a[])
{
    return list_body(a[0]);
}

int clamp_mode(char *const a[])
{
    return clamp_archive(a[0], a[1]);
}

int restore_mode(char *const a[])
{
    return restore_archive(a[0], a[1], false);
}

// -k, which only -r follows.
int keep_going_mode(char *const a[])
{
    if (strcmp(a[0], "-r") != 0)
        return write_usage(tool);
    return restore_archive(a[1], a[2], true);
}

int set_mode(char *const a[])
{
    return set_stamp(a[0], a[1], a[2]);
}

const tool_mode modes[] = {
    {"-l", 1, list_mode},   {"-L", 1, list_long_mode}, {"-b", 1, body_mode},
    {"-c", 2, clamp_mode},  {"-r", 2, restore_mode},   {"-k", 3, keep_going_mode},
    {nullptr, 3, set_mode},
};

} // namespace

int program_main(int argc, char *argv[]) noexcept
{
    return run_front_end(tool, modes, sizeof modes / sizeof *modes, argc, argv);
}
