// The exFAT side of datomark-fat: what is printed and the status, the
// rule that turns NUMBER into the words, 10 ms and offset that are
// written, and the listing's names matched through the up-case table.
#include "programs/datomark_fat/volume_tool.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/grow.h"
#include "base/little_endian.h"
#include "base/word_bytes.h"
#include "formats/exfat/exfat_layout.h"
#include "formats/exfat/exfat_volume.h"
#include "listing/body_file.h"
#include "listing/entry_paths.h"
#include "listing/listing.h"
#include "listing/listing_reader.h"
#include "listing/restore_loop.h"
#include "listing/time_lines.h"
#include "programs/restore_refusals.h"
#include "sys/console.h"
#include "time/local_time.h"
#include "time/stamp_text.h"
#include "time/utc_text.h"

namespace
{

const char *reason_of(int result, const sys_error &error)
{
    return result == exfat_no_image ? sys_error_text(error) : exfat_result_text(result);
}

int status_of(int result)
{
    return result == exfat_write_failed || result == exfat_failed_part_way ? 3 : 2;
}

// The words, 10 ms and offset that set and clamp write for an argument.
struct written_stamp {
    file_stamp words;
    uint8_t ten_ms;
    uint8_t offset; // with its valid bit
    time_t moment;
};

// A NUMBER's words are read by the clock rule, and the offset is the one
// it reads them with: words less offset is the moment datomark would set
// on a file. @EPOCH's words are its wall-clock time, seconds rounded down
// to even, with the odd second in the 10 ms byte and the offset in force
// then. False when that offset is no whole number of 15-minute steps from
// -16:00 to +15:45, which exFAT cannot store (a shifted moment instead
// would be wrong without a word said), or when the system cannot hold
// the moment: the refusal's reason, else null.
const char *stamp_to_write(const stamp_argument &a, bool from_epoch, written_stamp *w)
{
    time_t wall;
    if (a.moment == static_cast<time_t>(-1) || !stamp_at_offset(a.stamp, 0, &wall))
        return "this system cannot hold the moment of that NUMBER; nothing written";
    long offset = static_cast<long>(wall - a.moment);
    w->ten_ms = 0;
    if (from_epoch) {
        if (!utc_offset_of(a.moment, &offset))
            return "this system cannot tell the UTC offset at that moment; nothing written";
        w->ten_ms = a.moment + offset - wall == 1 ? 100 : 0;
    }
    if (offset % 900 != 0 || offset / 900 < -64 || offset / 900 > 63)
        return "exFAT stores the UTC offset in 15-minute steps from -16:00 to +15:45, and the "
               "local time's offset then is none; nothing written";
    w->words = a.stamp;
    w->offset = static_cast<uint8_t>(exfat_offset_valid | ((offset / 900) & 0x7F));
    w->moment = a.moment;
    return nullptr;
}

// A name's key for -L: its directory's entry and a 64-bit hash of its
// units through the up-case table, so that names that answer alike have
// one key. Two names of different units that meet on a key would only
// both get a tag they need not have. (FAT's name_keys only look alike:
// they sift two names an entry for the table that then decides, where
// this key decides itself.)
struct name_key {
    uint64_t hash;
    uint32_t parent; // its directory's entry, or UINT32_MAX for the root
};

struct tree_listing {
    listing out;
    listing_path path;
    bool long_form;
    bool body; // -b
    bool no_memory;
    uint64_t out_of_range;  // -b: stored times written as 0
    kept_day day;           // -b: of the time without an offset read last
    uint16_t calendar_date; // -b: of the time with an offset read last (0: none)
    int64_t calendar_days;  // its days since 1970
    // For -L: the keys of every entry, by its place in the walk; then
    // whether another entry of its directory shares its name.
    name_key *keys;
    size_t keys_bytes;
    uint32_t count;
    uint32_t *directories; // by depth: the entry of the directory being walked
    size_t directories_bytes;
    uint8_t *shared;
    uint32_t *positions; // by depth: the next entry's place in its directory
    size_t positions_bytes;
};

// The first visit of -L: each entry's key.
int key_entry(const exfat_entry &entry, void *context)
{
    auto *l = static_cast<tree_listing *>(context);
    if (!grow_room(reinterpret_cast<void **>(&l->keys), &l->keys_bytes,
                   (l->count + 1ull) * sizeof(name_key), 1) ||
        !grow_room(reinterpret_cast<void **>(&l->directories), &l->directories_bytes,
                   (entry.depth + 2ull) * sizeof(uint32_t), 1)) {
        l->no_memory = true;
        return -1;
    }
    uint16_t units[exfat_name_units_most];
    const int count = exfat_fold_name(entry.upcase, entry.name, entry.name_length, units);
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < count; i++)
        h = (h ^ units[i]) * 1099511628211ull;
    const uint32_t parent = entry.depth == 0 ? UINT32_MAX : l->directories[entry.depth];
    l->keys[l->count] = {h, parent};
    if (entry.directory)
        l->directories[entry.depth + 1] = l->count;
    l->count++;
    return 0;
}

// Marks the entries whose key another entry has.
bool mark_shared(tree_listing *l)
{
    uint32_t size = 16;
    while (size < l->count * 2ull && size < 0x80000000u)
        size *= 2;
    auto *slots = static_cast<uint32_t *>(calloc(size, sizeof(uint32_t)));
    l->shared = static_cast<uint8_t *>(calloc(l->count + 1ull, 1));
    if (slots == nullptr || l->shared == nullptr) {
        free(slots);
        return false;
    }
    for (uint32_t i = 0; i < l->count; i++) {
        const name_key &k = l->keys[i];
        uint32_t at = static_cast<uint32_t>(k.hash ^ k.parent * 0x9E3779B9u) & (size - 1);
        for (; slots[at] != 0; at = (at + 1) & (size - 1)) {
            const uint32_t j = slots[at] - 1;
            if (l->keys[j].hash == k.hash && l->keys[j].parent == k.parent)
                l->shared[i] = l->shared[j] = 1;
        }
        slots[at] = i + 1;
    }
    free(slots);
    return true;
}

// Bits 0 to 6 of an offset byte: a signed count of 15-minute steps.
int offset_steps(uint8_t offset)
{
    return ((offset & 0x7F) ^ 0x40) - 0x40;
}

// An offset byte that is neither valid nor 0 is out of range.
bool offset_in_range(uint8_t offset)
{
    return (offset & exfat_offset_valid) != 0 || offset == 0;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int year, int month, int day)
{
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// READING as the fields come, the seconds with the 10 ms byte added and
// ".cc" where the field has one (ten_ms >= 0), the offset after it where
// valid: as -L writes it and -r checks it. Its length.
size_t exfat_reading(file_stamp words, int ten_ms, uint8_t offset,
                     char (&reading)[listing_reading_size])
{
    format_listing_date(words, ten_ms > 0 ? ten_ms / 100 : 0, reading);
    size_t n = 19;
    if (ten_ms >= 0) {
        reading[n++] = '.';
        reading[n++] = static_cast<char>('0' + ten_ms % 100 / 10);
        reading[n++] = static_cast<char>('0' + ten_ms % 10);
    }
    const int steps = offset_steps(offset);
    if ((offset & exfat_offset_valid) != 0) {
        const int minutes = (steps < 0 ? -steps : steps) * 15;
        reading[n++] = steps < 0 ? '-' : '+';
        reading[n++] = static_cast<char>('0' + minutes / 600);
        reading[n++] = static_cast<char>('0' + minutes / 60 % 10);
        reading[n++] = ':';
        reading[n++] = static_cast<char>('0' + minutes % 60 / 10);
        reading[n++] = static_cast<char>('0' + minutes % 10);
    }
    reading[n] = '\0';
    return n;
}

// The same from RAW: NUMBER/TENMS/OFFSET, and NUMBER/OFFSET for accessed.
size_t stamp_reading(const uint64_t *raw, char (&text)[listing_reading_size]) noexcept
{
    return exfat_reading(stamp_from_number(static_cast<int32_t>(static_cast<uint32_t>(raw[0]))),
                         static_cast<int>(raw[1]), static_cast<uint8_t>(raw[2]), text);
}
size_t accessed_reading(const uint64_t *raw, char (&text)[listing_reading_size]) noexcept
{
    return exfat_reading(stamp_from_number(static_cast<int32_t>(static_cast<uint32_t>(raw[0]))), -1,
                         static_cast<uint8_t>(raw[1]), text);
}

// One time line: its READING; RAW the stored integers; notes out-of-range
// and, for a valid offset on a stamp in range, the moment in UTC.
void add_exfat_time(listing *out, const char *kind, file_stamp words, int ten_ms, uint8_t offset)
{
    const bool valid = (offset & exfat_offset_valid) != 0;
    const bool in_range = date_word_in_range(words.date_word) &&
                          time_word_in_range(words.time_word) && ten_ms <= 199 &&
                          offset_in_range(offset);
    stamp_fields f = fields_from_stamp(words);
    f.second += ten_ms > 0 ? ten_ms / 100 : 0;
    const int steps = offset_steps(offset);
    char reading[listing_reading_size];
    (void)exfat_reading(words, ten_ms, offset, reading);
    const uint64_t raw[] = {number_from_stamp(words), static_cast<uint64_t>(ten_ms), offset};
    const uint64_t raw_accessed[] = {number_from_stamp(words), offset};
    char raw_text[raw_text_size];
    if (ten_ms >= 0)
        format_raw(raw, 3, raw_text);
    else
        format_raw(raw_accessed, 2, raw_text);
    char utc[utc_text_size];
    const char *notes[2];
    int note_count = 0;
    if (!in_range)
        notes[note_count++] = "out-of-range";
    if (valid && in_range) {
        const int cc = ten_ms > 0 ? ten_ms % 100 : 0;
        const int64_t seconds = days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600 +
                                f.minute * 60 + f.second - steps * 900;
        format_utc_time(seconds, cc * 100000, utc);
        // "YYYY-MM-DDTHH:MM:SS.ccZ": the 100 ns steps cut to hundredths.
        utc[22] = 'Z';
        utc[23] = '\0';
        notes[note_count++] = utc;
    }
    add_time_line(out, {"entry", "exfat", kind, reading, raw_text, notes, note_count});
}

// Every stored value of the entry within its field's range.
bool stamps_in_range(const exfat_stamps &s)
{
    return date_word_in_range(s.created.date_word) && time_word_in_range(s.created.time_word) &&
           date_word_in_range(s.written.date_word) && time_word_in_range(s.written.time_word) &&
           date_word_in_range(s.accessed.date_word) && time_word_in_range(s.accessed.time_word) &&
           s.created_10ms <= 199 && s.written_10ms <= 199 && offset_in_range(s.created_offset) &&
           offset_in_range(s.written_offset) && offset_in_range(s.accessed_offset);
}

// -b: the day of a date word in range kept as the one times at an offset
// are read on, as the times of a volume share few days; false out of range.
bool keep_calendar_day(tree_listing *l, uint16_t date_word)
{
    if (!date_word_in_range(date_word))
        return false;
    const stamp_fields f = fields_from_stamp({0, date_word});
    l->calendar_date = date_word;
    l->calendar_days = days_from_civil(f.year, f.month, f.day);
    return true;
}

// -b: a time's UTC seconds, by its own offset where that is valid, else
// through the zone by the clock rule; 0 where the entry stores none (all
// its bytes 0) or where it is out of range, which is counted.
int64_t body_time(tree_listing *l, file_stamp words, unsigned ten_ms, uint8_t offset)
{
    if ((words.date_word | words.time_word | ten_ms | offset) == 0)
        return 0;
    const bool valid = (offset & exfat_offset_valid) != 0;
    const unsigned hour = words.time_word >> 11, minute = words.time_word >> 5 & 63,
                   halves = words.time_word & 31;
    // At its offset by the calendar alone, as moment_of reads it.
    if (valid && hour < 24 && minute < 60 && halves < 30 && ten_ms <= 199 &&
        (words.date_word == l->calendar_date || keep_calendar_day(l, words.date_word)))
        return l->calendar_days * 86400 + hour * 3600 + minute * 60 + halves * 2 -
               offset_steps(offset) * 900 + ten_ms / 100;
    int64_t seconds = 0;
    if (valid || offset != 0 || !body_local_time(words, ten_ms, &l->day, &seconds)) {
        l->out_of_range++;
        seconds = 0;
    }
    return seconds;
}

void add_body_entry(tree_listing *l, const exfat_entry &entry)
{
    const exfat_stamps s = read_exfat_stamps(entry);
    const uint8_t *stream = entry.set + exfat_entry_size;
    body_entry b = {};
    b.name = l->path.text;
    b.name_length = l->path.length;
    b.type = entry.directory ? 'd' : 'r';
    // The attribute bits FAT has, in the same places.
    b.mode = body_fat_mode(entry.set[exfat_dirent::attributes]);
    b.size = le64(stream + exfat_dirent::data_length);
    b.accessed = body_time(l, s.accessed, 0, s.accessed_offset);
    b.written = body_time(l, s.written, s.written_10ms, s.written_offset);
    b.created = body_time(l, s.created, s.created_10ms, s.created_offset);
    add_body_line(&l->out, b);
}

int list_entry(const exfat_entry &entry, void *context)
{
    auto *l = static_cast<tree_listing *>(context);
    if (!follow_listing_path(&l->path, entry.depth, entry.name, entry.name_length,
                             entry.directory)) {
        l->no_memory = true;
        return -1;
    }
    if (l->body) {
        add_body_entry(l, entry);
        return l->out.failed ? -1 : 0;
    }
    const exfat_stamps s = read_exfat_stamps(entry);
    if (l->long_form)
        add_mark(&l->out, stamps_in_range(s));
    add_stamp(&l->out, s.written);
    add_text(&l->out, l->path.text, l->path.length);
    if (l->long_form) {
        if (!grow_room(reinterpret_cast<void **>(&l->positions), &l->positions_bytes,
                       (entry.depth + 2ull) * sizeof(uint32_t), 1) ||
            (entry.index == 0 && !mark_shared(l))) {
            l->no_memory = true;
            return -1;
        }
        if (entry.index == 0)
            l->positions[0] = 0;
        // A directory's entries come after it and before the next entry
        // of its own directory.
        const uint32_t position = l->positions[entry.depth]++;
        if (entry.directory)
            l->positions[entry.depth + 1] = 0;
        if (l->shared[entry.index]) {
            char tag[24];
            snprintf(tag, sizeof tag, "entry=%lu", static_cast<unsigned long>(position));
            add_tag(&l->out, tag);
        }
    }
    end_line(&l->out);
    // In the order the File entry stores them; accessed has no 10 ms.
    if (l->long_form) {
        add_exfat_time(&l->out, "created", s.created, s.created_10ms, s.created_offset);
        add_exfat_time(&l->out, "written", s.written, s.written_10ms, s.written_offset);
        add_exfat_time(&l->out, "accessed", s.accessed, -1, s.accessed_offset);
    }
    return l->out.failed ? -1 : 0;
}

// A stamp's moment in hundredths of a second: by its own offset where that
// is valid, else by the clock rule. False when the system cannot hold it.
bool moment_of(file_stamp words, uint8_t ten_ms, uint8_t offset, int64_t *hundredths)
{
    // Words in range at their own offset, by the calendar alone: what the
    // system's calendar gives them, without asking it for each stamp.
    if ((offset & exfat_offset_valid) && date_word_in_range(words.date_word) &&
        time_word_in_range(words.time_word)) {
        const stamp_fields f = fields_from_stamp(words);
        const int64_t seconds = days_from_civil(f.year, f.month, f.day) * 86400 + f.hour * 3600 +
                                f.minute * 60 + f.second - offset_steps(offset) * 900;
        *hundredths = seconds * 100 + ten_ms;
        return true;
    }
    time_t when;
    if (offset & exfat_offset_valid) {
        if (!stamp_at_offset(words, offset_steps(offset) * 900L, &when))
            return false;
    } else {
        when = stamp_to_time(words);
        if (when == static_cast<time_t>(-1))
            return false;
    }
    *hundredths = static_cast<int64_t>(when) * 100 + ten_ms;
    return true;
}

// Whether a stamp is later than the limit by moments, or by the words as
// numbers where a moment cannot be had.
bool later_by_moment(file_stamp words, uint8_t ten_ms, uint8_t offset, const written_stamp &limit)
{
    int64_t when;
    if (!moment_of(words, ten_ms, offset, &when))
        return number_from_stamp(words) > number_from_stamp(limit.words);
    // The limit's moment holds its odd second already.
    return when > static_cast<int64_t>(limit.moment) * 100;
}

// Whether a stamp is later than the limit. Two months or more apart, no
// offset, zone or field carried over can change the answer: most stamps
// are told by their year and month, here, without a call.
inline bool later_than(file_stamp words, uint8_t ten_ms, uint8_t offset, const written_stamp &limit)
{
    const auto months = [](uint16_t date_word) {
        return (date_word >> 9) * 12 + (date_word >> 5 & 15);
    };
    const int month = words.date_word >> 5 & 15;
    if (month >= 1 && month <= 12) {
        const int apart = months(words.date_word) - months(limit.words.date_word);
        if (apart >= 2 || apart <= -2)
            return apart > 0;
    }
    return later_by_moment(words, ten_ms, offset, limit);
}

// Entries by their visit index, in the order met: the sets a change asked
// to write whose writes may still wait in the volume's chunk, or those a
// clamp passed over; named once the pass is over.
struct entry_list {
    uint32_t *indices;
    size_t bytes;
    uint32_t count;
    bool no_memory; // one went unrecorded: the list then names none
};

void add_to_list(entry_list *l, uint32_t index)
{
    if (!grow_room(reinterpret_cast<void **>(&l->indices), &l->bytes,
                   (l->count + 1ull) * sizeof *l->indices, 1)) {
        l->no_memory = true;
        return;
    }
    l->indices[l->count++] = index;
}

// The set, waiting; the ones before unwritten_from have gone out, and a
// new walk (the change is asked about each entry in two) starts afresh.
void add_waiting(entry_list *w, const exfat_entry &entry)
{
    if (w->count > 0 && w->indices[w->count - 1] >= entry.index)
        w->count = 0;
    uint32_t gone = 0;
    while (gone < w->count && w->indices[gone] < entry.unwritten_from)
        gone++;
    if (gone > 0) {
        w->count -= gone;
        memmove(w->indices, w->indices + gone, w->count * sizeof *w->indices);
    }
    add_to_list(w, entry.index);
}

// The paths, as -l prints them, of the entries at the visit indices
// wanted (ascending), found by one more visit of the tree.
struct naming_visit {
    const uint32_t *wanted;
    uint32_t count;
    uint32_t at;
    listing_path path;
    char **paths; // by place in wanted; null where memory ran out
};

int name_wanted(const exfat_entry &entry, void *context)
{
    auto *n = static_cast<naming_visit *>(context);
    if (n->at == n->count)
        return 0;
    if (!follow_listing_path(&n->path, entry.depth, entry.name, entry.name_length, entry.directory))
        return -1;
    for (; n->at < n->count && n->wanted[n->at] == entry.index; n->at++) {
        char *path = static_cast<char *>(malloc(n->path.length + 1));
        if (path != nullptr) {
            memcpy(path, n->path.text, n->path.length);
            path[n->path.length] = '\0';
        }
        n->paths[n->at] = path;
    }
    return 0;
}

// A line for each entry of the list whose index lies from first to last,
// each by its path (one line without where it cannot be had); one line
// without a path when the list names none there.
void say_of_entries(const front_end &tool, const exfat_volume &volume, const char *image,
                    const entry_list &list, uint32_t first, uint32_t last, const char *what)
{
    uint32_t from = 0, to = 0;
    while (!list.no_memory && from < list.count && list.indices[from] < first)
        from++;
    for (to = from; !list.no_memory && to < list.count && list.indices[to] <= last;)
        to++;
    naming_visit n = {};
    n.wanted = list.indices + from;
    n.count = to - from;
    n.paths = static_cast<char **>(calloc(n.count + 1ull, sizeof(char *)));
    if (n.paths != nullptr && n.count > 0 && visit_exfat_entries(volume, name_wanted, &n) < 0)
        n.at = 0; // the paths found so far stand
    for (uint32_t i = 0; i < n.count; i++)
        write_refusal(tool, image, n.paths != nullptr ? n.paths[i] : nullptr, what);
    if (n.count == 0)
        write_refusal(tool, image, nullptr, what);
    for (uint32_t i = 0; n.paths != nullptr && i < n.count; i++)
        free(n.paths[i]);
    free(n.paths);
    free_listing_path(&n.path);
}

struct clamp_context {
    written_stamp limit;
    uint32_t asked;         // the entry last asked about
    entry_list waiting;     // sets whose writes may still wait
    entry_list passed_over; // sets that are never changed, which the clamp would change
};

bool same_stamps(const exfat_stamps &a, const exfat_stamps &b)
{
    return number_from_stamp(a.created) == number_from_stamp(b.created) &&
           number_from_stamp(a.written) == number_from_stamp(b.written) &&
           number_from_stamp(a.accessed) == number_from_stamp(b.accessed) &&
           a.created_10ms == b.created_10ms && a.written_10ms == b.written_10ms &&
           a.created_offset == b.created_offset && a.written_offset == b.written_offset &&
           a.accessed_offset == b.accessed_offset;
}

// Asked about each entry unnamed (names cost a walk's time), twice.
bool clamp_entry(const exfat_entry &entry, exfat_stamps *s, void *context)
{
    auto *c = static_cast<clamp_context *>(context);
    c->asked = entry.index;
    const exfat_stamps old = *s;
    const written_stamp &l = c->limit;
    if (later_than(s->created, s->created_10ms, s->created_offset, l)) {
        s->created = l.words;
        s->created_10ms = l.ten_ms;
        s->created_offset = l.offset;
    }
    if (later_than(s->written, s->written_10ms, s->written_offset, l)) {
        s->written = l.words;
        s->written_10ms = l.ten_ms;
        s->written_offset = l.offset;
    }
    // No 10 ms here: an odd limit keeps its even second, which is not later.
    if (later_than(s->accessed, 0, s->accessed_offset, l)) {
        s->accessed = l.words;
        s->accessed_offset = l.offset;
    }
    if (same_stamps(old, *s))
        return false;
    if (!entry.unknown_critical) {
        add_waiting(&c->waiting, entry);
        return true;
    }
    const entry_list &p = c->passed_over;
    if (p.count == 0 || p.indices[p.count - 1] < entry.index)
        add_to_list(&c->passed_over, entry.index);
    return false;
}

// -r: the tree gathered (each entry's parent and name as -l shows it,
// and its names in the shared table, folded through the up-case table),
// then every line read and matched, then the changes go out as a clamp's
// do.
enum restore_change : uint8_t {
    change_created = 1,
    change_written = 2,
    change_accessed = 4,
};

constexpr uint32_t no_entry = entry_paths_root; // the parent of the root's entries

struct gathered_entry {
    uint32_t parent;
    size_t name_at; // in the restore's names
    uint16_t name_length;
    bool directory;
    uint8_t changes;
    uint64_t line; // of the line that names it; 0: not named
    exfat_stamps stamps;
};

struct exfat_restore {
    const front_end *tool; // for what is passed over, said as the pass goes
    const char *listing_name;
    restore_loop *loop;
    const uint16_t *upcase; // the volume's, while the pass lasts
    entry_paths paths;      // every entry's name, by the same numbers as entries
    gathered_entry *entries;
    uint32_t count;
    size_t entries_bytes;
    char *names;
    size_t names_used, names_bytes;
    uint32_t *directories; // by depth: the entry of the directory being gathered
    size_t directories_bytes;
    uint32_t asked;     // the entry change was last asked about
    uint32_t noted;     // entries before this one were said to be passed over, when need be
    entry_list waiting; // sets whose writes may still wait
    bool no_memory;
};

// exFAT's fold rule for the table of names: the UTF-16 units through the
// up-case table, two bytes a unit (no name has more units than bytes).
// The context is where the restore keeps the table, which it is handed
// once the tree is checked; none before that, when no name can match.
ptrdiff_t fold_upcase(const char *name, size_t length, char *out, const void *context) noexcept
{
    const uint16_t *upcase = *static_cast<const uint16_t *const *>(context);
    if (upcase == nullptr)
        return -1;
    uint16_t units[exfat_name_units_most];
    const int count = exfat_fold_name(upcase, name, length, units);
    if (count < 0)
        return -1;
    memcpy(out, units, static_cast<size_t>(count) * sizeof *units);
    return static_cast<ptrdiff_t>(count) * 2;
}

// Each entry as the walk checks the tree, before the up-case table is
// read: its parent and name kept for the table of names. Memory that runs
// out is said once the tree is known whole, so that a damaged volume is
// refused as damaged.
int gather_entry(const exfat_entry &entry, void *context)
{
    auto *r = static_cast<exfat_restore *>(context);
    const size_t n = entry.name_length;
    if (r->no_memory ||
        !grow_room(reinterpret_cast<void **>(&r->entries), &r->entries_bytes,
                   (r->count + 1ull) * sizeof(gathered_entry), 1) ||
        !grow_room(reinterpret_cast<void **>(&r->names), &r->names_bytes, r->names_used + n, 1) ||
        !grow_room(reinterpret_cast<void **>(&r->directories), &r->directories_bytes,
                   (entry.depth + 2ull) * sizeof(uint32_t), 1)) {
        r->no_memory = true;
        return 0;
    }
    gathered_entry &g = r->entries[r->count];
    g = {};
    g.parent = entry.depth == 0 ? no_entry : r->directories[entry.depth];
    g.name_at = r->names_used;
    g.name_length = static_cast<uint16_t>(n); // 255 units are at most 765 bytes
    g.directory = entry.directory;
    words_copy(r->names + r->names_used, entry.name, n);
    r->names_used += n;
    if (entry.directory)
        r->directories[entry.depth + 1] = r->count;
    r->count++;
    return 0;
}

// Every gathered entry into the table of names, by the same numbers,
// folded through the volume's up-case table; false when memory ran out.
bool name_entries(exfat_restore *r, const uint16_t *upcase)
{
    r->upcase = upcase;
    for (uint32_t i = 0; !r->no_memory && i < r->count; i++) {
        const gathered_entry &g = r->entries[i];
        r->no_memory = add_entry(&r->paths, g.parent, g.directory, false) == entry_paths_root ||
                       !add_entry_name(&r->paths, r->names + g.name_at, g.name_length);
    }
    return !r->no_memory;
}

int refuse_line(const exfat_restore &r, const char *what)
{
    return refuse_restore_last(r.loop, what);
}

// The entry a line names, not named by any line before: 0, or a refusal.
int take_entry(exfat_restore *r, const listing_entry &named, uint32_t *index)
{
    // exFAT's label holds no time and is never listed, and exFAT has no
    // '.' or '..' entries: another file system's listing names them. Only
    // a name that ends in '.' or '/' can name one, as only a line with
    // tags can be a label's.
    const bool tagged = named.tags_length > 0;
    const char last = named.name_length > 0 ? named.name[named.name_length - 1] : '\0';
    if ((tagged && listing_has_tag(named, "label")) ||
        ((last == '.' || last == '/') && listing_names_dot_entry(named)) ||
        listing_names_top(named))
        return pass_over_restore_line(r->loop);
    // entry=N names the one of the entries that share the name. No label
    // is ever looked up: exFAT's is passed over above.
    uint64_t position = entry_any_position;
    if (!tagged || !listing_tag_value(named, "entry=", &position))
        position = entry_any_position;
    const entry_path_result found =
        find_entry_path(&r->paths, named.name, named.name_length, false, position, index);
    if (found == entry_path_unknown)
        return refuse_restore_unknown(r->loop, entry_path_reason(found));
    if (found != entry_path_found)
        return refuse_line(*r, entry_path_reason(found));
    gathered_entry &g = r->entries[*index];
    if (g.line != 0) {
        char what[80];
        snprintf(what, sizeof what, "names the same entry as line %llu",
                 static_cast<unsigned long long>(g.line));
        return refuse_line(*r, what);
    }
    g.line = r->loop->reader.line;
    return 0;
}

// The readings -L writes for a time in range at a valid offset, checked
// against a line's bytes a word at a time, without making the text:
// created's and written's "YYYY-MM-DD HH:MM:SS.cc+HH:MM" (the seconds with
// the 10 ms byte's whole seconds added), accessed's "YYYY-MM-DD
// HH:MM:SS+HH:MM". The date is not made again where RAW is the NUMBER
// known (the block's entry line's, mostly).
struct offset_texts {
    uint64_t text[128]; // "+HH:MM" of a valid offset byte's low bits, in six low bytes
};
constexpr offset_texts make_offset_texts()
{
    offset_texts t = {};
    for (int low = 0; low < 128; low++) {
        const int steps = (low ^ 0x40) - 0x40;
        const int minutes = (steps < 0 ? -steps : steps) * 15;
        const int digits[] = {minutes / 600, minutes / 60 % 10, minutes % 60 / 10, minutes % 10};
        const char text[] = {steps < 0 ? '-' : '+',
                             static_cast<char>('0' + digits[0]),
                             static_cast<char>('0' + digits[1]),
                             ':',
                             static_cast<char>('0' + digits[2]),
                             static_cast<char>('0' + digits[3])};
        for (int i = 5; i >= 0; i--)
            t.text[low] = t.text[low] << 8 | static_cast<uint8_t>(text[i]);
    }
    return t;
}
constexpr offset_texts exfat_offset_texts = make_offset_texts();

bool stamp_matches(const uint64_t *raw, const char *reading,
                   const listing_number_date &known) noexcept
{
    if ((raw[2] & exfat_offset_valid) == 0)
        return false;                                  // its reading has no offset, and is shorter
    const auto ten_ms = static_cast<unsigned>(raw[1]); // a byte
    const listing_date d = raw_date(raw[0], static_cast<int>(ten_ms / 100), known);
    const uint64_t cc = listing_digit_pair(ten_ms % 100);
    const uint64_t at14 = d.at11 >> 24 | uint64_t{'.'} << 40 | cc << 48;
    const uint64_t at20 = cc | exfat_offset_texts.text[raw[2] & 0x7F] << 16;
    return ((word_load(reading) ^ d.at0) | (word_load(reading + 8) ^ d.at8) |
            (word_load(reading + 14) ^ at14) | (word_load(reading + 20) ^ at20)) == 0;
}

bool accessed_matches(const uint64_t *raw, const char *reading,
                      const listing_number_date &known) noexcept
{
    if ((raw[1] & exfat_offset_valid) == 0)
        return false;
    const listing_date d = raw_date(raw[0], 0, known);
    const uint64_t at17 = d.at11 >> 48 | exfat_offset_texts.text[raw[1] & 0x7F] << 16;
    return ((word_load(reading) ^ d.at0) | (word_load(reading + 8) ^ d.at8) |
            (word_load(reading + 11) ^ d.at11) | (word_load(reading + 17) ^ at17)) == 0;
}

// The times an exFAT entry stores, each the bit of its change, in the
// order -L lists them: NUMBER/TENMS/OFFSET, or NUMBER/OFFSET for
// accessed, with the length of the reading of a time in range at a valid
// offset.
constexpr listing_time_form exfat_forms[] = {
    time_form("\tentry\texfat\tcreated\t", "created", stamp_reading, stamp_matches, 28, 3,
              UINT32_MAX, UINT8_MAX, UINT8_MAX),
    time_form("\tentry\texfat\twritten\t", "written", stamp_reading, stamp_matches, 28, 3,
              UINT32_MAX, UINT8_MAX, UINT8_MAX),
    time_form("\tentry\texfat\taccessed\t", "accessed", accessed_reading, accessed_matches, 25, 2,
              UINT32_MAX, UINT8_MAX),
};
// No short forms: nearly every line has a note, which the short read
// does not pass over (take_exfat_time_lines takes those lines first).
constexpr listing_time_fields exfat_times = {"entry", "exfat", exfat_forms, 3, false};

// The field of form set for entry g from raw values that fit it.
void put_time(gathered_entry *g, int form, const uint64_t *raw)
{
    const auto change = static_cast<uint8_t>(1u << form);
    const file_stamp words = stamp_from_number(static_cast<int32_t>(static_cast<uint32_t>(raw[0])));
    const auto byte = [raw](int i) { return static_cast<uint8_t>(raw[i]); };
    exfat_stamps &s = g->stamps;
    if (change == change_created) {
        s.created = words;
        s.created_10ms = byte(1);
        s.created_offset = byte(2);
    } else if (change == change_written) {
        s.written = words;
        s.written_10ms = byte(1);
        s.written_offset = byte(2);
    } else {
        s.accessed = words;
        s.accessed_offset = byte(1);
    }
    g->changes = static_cast<uint8_t>(g->changes | change);
}

// One time line of the block of entry g: RAW exactly as listed.
int take_time(exfat_restore *r, gathered_entry *g, char *line, size_t length)
{
    uint64_t raw[listing_raw_most];
    const char *refusal;
    const int form = take_time_field(exfat_times, line, length, g->changes, raw, &refusal);
    if (form == listing_time_foreign)
        return 0;
    if (form < 0)
        return refuse_line(*r, refusal);
    put_time(g, form, raw);
    return 0;
}

// The line feed that ends the notes from p on (before end), eight bytes
// a step; null where a NUL comes first, or no line feed is held.
const char *notes_end(const char *p, const char *end)
{
    for (; end - p >= 8; p += 8) {
        const uint64_t w = word_load(p);
        const uint64_t found = word_bytes_of(w, '\n') | word_bytes_of(w, 0);
        if (found != 0) {
            p += word_unmarked_bytes(found);
            return *p == '\n' ? p : nullptr;
        }
    }
    for (; p < end; p++)
        if (*p == '\n' || *p == '\0')
            return *p == '\n' ? p : nullptr;
    return nullptr;
}

// A line at p (before end, bytes the reader holds) in form f as -L writes
// a time in range at a valid offset: the lead, the reading the form's
// matcher agrees with, a tab, RAW of the form's parts within its limits,
// and the notes (a tab and any bytes but a NUL, which the line's own
// reading passes over) or none, up to LF or CR LF. Past its end, RAW in
// raw; null for any other line, left to the line's own reading.
const char *exfat_time_line_at(const listing_time_form &f, const char *p, const char *end,
                               const listing_number_date &known, uint64_t *raw)
{
    if (static_cast<size_t>(end - p) < f.lead_length + f.reading_length + 3 ||
        !words_equal(p, f.lead, f.lead_length))
        return nullptr;
    const char *const reading = p + f.lead_length;
    p = reading + f.reading_length;
    if (*p++ != '\t')
        return nullptr;
    for (int k = 0; k < f.parts; k++) {
        if (k > 0 && (p == end || *p++ != '/'))
            return nullptr;
        const size_t n = listing_digits_before(p, end, &raw[k]);
        if (n == 0 || n > listing_digits_most || raw[k] > f.most[k])
            return nullptr;
        p += n;
    }
    if (p < end && *p == '\t') {
        p = notes_end(p, end);
        if (p == nullptr)
            return nullptr;
    } else if (p < end && *p == '\r') {
        p++;
    }
    if (p == end || *p != '\n' || !f.matches(raw, reading, known))
        return nullptr;
    return p + 1;
}

// The time lines after an -L entry line that names entry g, taken
// straight from the bytes the reader holds while they come in -L's order
// and form; the first line that does not, and the lines after it, are
// left to the loop and the line's own reading. Nearly every block is
// taken whole here.
void take_exfat_time_lines(exfat_restore *r, gathered_entry *g)
{
    listing_reader &reader = r->loop->reader;
    const char *start;
    const size_t held = buffered_listing(&reader, &start);
    const char *const end = start + held;
    const char *p = start;
    int form = 0;
    for (; form < 3; form++) {
        uint64_t raw[listing_raw_most];
        const char *next = exfat_time_line_at(exfat_forms[form], p, end, reader.known_date, raw);
        if (next == nullptr)
            break;
        put_time(g, form, raw);
        p = next;
    }
    skip_listing_lines(&reader, static_cast<size_t>(p - start), static_cast<uint64_t>(form));
}

// Entry g's last-write time set as a set would set it, for line.
int set_written(exfat_restore *r, gathered_entry *g, file_stamp stamp, uint64_t line)
{
    written_stamp w;
    const char *unwritable = stamp_to_write({stamp, stamp_to_time(stamp)}, false, &w);
    if (unwritable != nullptr)
        return refuse_restore_line(r->loop, line, unwritable);
    g->stamps.written = w.words;
    g->stamps.written_10ms = w.ten_ms;
    g->stamps.written_offset = w.offset;
    g->changes = change_written;
    return 0;
}

// An -l line: the time of last write as set writes it.
int take_short_line(exfat_restore *r, const listing_entry &named)
{
    uint32_t index;
    const int taken = take_entry(r, named, &index);
    if (taken < 0)
        return taken;
    return set_written(r, &r->entries[index], named.stamp, r->loop->reader.line);
}

// An -L block ended: one none of whose lines is an exFAT time (another
// tool's) serves as its entry line, as that tool's -l line would.
int end_block(exfat_restore *r, gathered_entry *block, file_stamp stamp)
{
    if (block == nullptr || block->changes != 0)
        return 0;
    return set_written(r, block, stamp, block->line);
}

// Every line read and matched, once the whole tree is gathered.
int match_listing(const uint16_t *upcase, void *context)
{
    auto *r = static_cast<exfat_restore *>(context);
    if (!name_entries(r, upcase))
        return exfat_no_memory;
    gathered_entry *block = nullptr; // the -L block being read
    file_stamp block_stamp = {};     // its entry line's NUMBER
    restore_line line;
    while (next_restore_line(r->loop, &line) != restore_end) {
        uint32_t index = 0;
        if (line.kind == restore_time_line) {
            (void)take_time(r, block, line.text, line.length);
            continue;
        }
        (void)end_block(r, block, block_stamp);
        block = nullptr;
        if (line.kind == restore_short_line) {
            (void)take_short_line(r, line.entry);
            continue;
        }
        block = take_entry(r, line.entry, &index) < 0 ? nullptr : &r->entries[index];
        block_stamp = line.entry.stamp;
        if (block != nullptr)
            take_exfat_time_lines(r, block);
    }
    (void)end_block(r, block, block_stamp);
    return restore_loop_refused(*r->loop) ? restore_refused : 0;
}

// The entry's listed stamps; true only where they differ from the stored
// ones, so a set whose checksum is stale is refused only when it would be
// written.
bool restamp_entry(const exfat_entry &entry, exfat_stamps *s, void *context)
{
    auto *r = static_cast<exfat_restore *>(context);
    r->asked = entry.index;
    const gathered_entry &g = r->entries[entry.index];
    const exfat_stamps old = *s;
    if (g.changes & change_created) {
        s->created = g.stamps.created;
        s->created_10ms = g.stamps.created_10ms;
        s->created_offset = g.stamps.created_offset;
    }
    if (g.changes & change_written) {
        s->written = g.stamps.written;
        s->written_10ms = g.stamps.written_10ms;
        s->written_offset = g.stamps.written_offset;
    }
    if (g.changes & change_accessed) {
        s->accessed = g.stamps.accessed;
        s->accessed_offset = g.stamps.accessed_offset;
    }
    if (same_stamps(old, *s))
        return false;
    if (!entry.unknown_critical) {
        add_waiting(&r->waiting, entry);
        return true;
    }
    if (entry.index >= r->noted) {
        char what[160];
        snprintf(what, sizeof what, "passed over: %s", exfat_result_text(exfat_unknown_set));
        write_line_refusal(*r->tool, r->listing_name, g.line, what);
        r->noted = entry.index + 1;
    }
    return false;
}

// The path of a gathered entry as -l prints it, in memory of its own (to
// be freed); null when memory ran out.
char *path_of(const exfat_restore &r, uint32_t index)
{
    size_t room = 2;
    for (uint32_t i = index; i != no_entry; i = r.entries[i].parent)
        room += escaped_room(r.entries[i].name_length) + 1;
    char *path = static_cast<char *>(malloc(room));
    if (path == nullptr)
        return nullptr;
    // Filled from its end, each name before the one below it.
    size_t at = room;
    path[--at] = '\0';
    if (r.entries[index].directory)
        path[--at] = '/';
    for (uint32_t i = index; i != no_entry; i = r.entries[i].parent) {
        const gathered_entry &g = r.entries[i];
        char escaped[escaped_room(exfat_name_size)];
        const size_t n = escape_name(r.names + g.name_at, g.name_length, true, escaped);
        at -= n;
        memcpy(path + at, escaped, n);
        path[--at] = '/';
    }
    memmove(path, path + at, room - at);
    return path;
}

// After a failed write: a line for each set it held that was to change,
// by its path in the gathered tree; one line without a path when a set
// went unrecorded.
void name_torn_sets(const front_end &tool, const char *image, const exfat_restore &r,
                    const exfat_torn &torn)
{
    const entry_list &w = r.waiting;
    bool named = false;
    for (uint32_t i = 0; i < w.count && !w.no_memory; i++) {
        if (w.indices[i] < torn.first || w.indices[i] > torn.last)
            continue;
        char *path = path_of(r, w.indices[i]);
        write_refusal(tool, image, path, exfat_result_text(exfat_write_failed));
        free(path);
        named = true;
    }
    if (!named)
        write_refusal(tool, image, nullptr, exfat_result_text(exfat_write_failed));
}

void end_restore(exfat_restore *r)
{
    free(r->waiting.indices);
    free(r->entries);
    free(r->names);
    free(r->directories);
    end_entry_paths(&r->paths);
}
int set_exfat_stamp(const front_end &tool, const char *image, const char *path,
                    const stamp_argument &number, bool from_epoch) noexcept
{
    written_stamp w;
    const char *unwritable = stamp_to_write(number, from_epoch, &w);
    if (unwritable != nullptr) {
        write_refusal(tool, image, nullptr, unwritable);
        return 2;
    }
    exfat_volume volume;
    sys_error error = {};
    int result = open_exfat_volume(image, true, &volume, &error);
    if (result < 0) {
        write_refusal(tool, image, nullptr, reason_of(result, error));
        return status_of(result);
    }
    exfat_entry entry;
    result = find_exfat_entry(volume, path, &entry);
    if (result == exfat_ok) {
        exfat_stamps s = read_exfat_stamps(entry);
        s.written = w.words;
        s.written_10ms = w.ten_ms;
        s.written_offset = w.offset;
        result = write_exfat_stamps(volume, &entry, s);
    }
    if (result == exfat_ok)
        result = sync_exfat_volume(volume);
    close_exfat_volume(volume);
    if (result == exfat_ok)
        return 0;
    // A failed sync may leave the entry torn as a failed write does. The
    // file-size limit is the image's, whatever entry is named.
    const bool names_path = path[0] != '\0' && result != exfat_beyond_limit;
    write_refusal(tool, image, names_path ? path : nullptr, reason_of(result, error));
    return status_of(result);
}

int list_exfat_image(const front_end &tool, const char *image, list_form form) noexcept
{
    exfat_volume volume;
    sys_error error = {};
    int result = open_exfat_volume(image, false, &volume, &error);
    if (result < 0) {
        write_refusal(tool, image, nullptr, reason_of(result, error));
        return status_of(result);
    }
    // The visit checks the whole tree first, so a damaged volume prints no part.
    tree_listing l = {};
    l.long_form = form == list_long;
    l.body = form == list_body;
    begin_listing(&l.out);
    result = l.long_form ? visit_exfat_entries_twice(volume, key_entry, list_entry, &l)
                         : visit_exfat_entries(volume, list_entry, &l);
    close_exfat_volume(volume);
    free_listing_path(&l.path);
    free(l.keys);
    free(l.directories);
    free(l.shared);
    free(l.positions);
    const bool written = result == exfat_ok ? finish_listing(&l.out) : !l.out.failed;
    if (!written) {
        const char *const line[] = {tool.prefix, "cannot write the listing"};
        write_line(stream::err, line, 2);
        return 2;
    }
    if (l.no_memory)
        result = exfat_too_deep;
    if (result != exfat_ok) {
        write_refusal(tool, image, nullptr, reason_of(result, error));
        return 2;
    }
    if (l.out_of_range > 0)
        write_out_of_range(tool, image, l.out_of_range);
    return 0;
}

int clamp_exfat_image(const front_end &tool, const stamp_argument &limit, bool from_epoch,
                      const char *image) noexcept
{
    clamp_context c = {};
    // Words out of range would go into every stamp later than them, where
    // readers take them for no date at all; FAT keeps any words as given.
    const bool in_range =
        date_word_in_range(limit.stamp.date_word) && time_word_in_range(limit.stamp.time_word);
    const char *unwritable =
        !in_range ? "on exFAT a LIMIT's fields must each lie in their range; nothing written"
                  : stamp_to_write(limit, from_epoch, &c.limit);
    if (unwritable != nullptr) {
        write_refusal(tool, image, nullptr, unwritable);
        return 2;
    }
    exfat_volume volume;
    sys_error error = {};
    int result = open_exfat_volume(image, true, &volume, &error);
    if (result < 0) {
        write_refusal(tool, image, nullptr, reason_of(result, error));
        return status_of(result);
    }
    // Every refusal leaves the volume as it was: the whole tree, and every
    // set to be written, is checked before the first write.
    exfat_torn torn = {};
    result = restamp_exfat_volume(volume, {nullptr, nullptr, clamp_entry, &c, false, &torn});
    const bool torn_sets = result == exfat_write_failed;
    if (result == exfat_ok)
        result = sync_exfat_volume(volume);
    // What needs naming is named by one more visit: the sets passed over,
    // the set refused, each set a failed write held (a failed sync names
    // none).
    char passed[160];
    snprintf(passed, sizeof passed, "passed over: %s", exfat_result_text(exfat_unknown_set));
    if (c.passed_over.count > 0 || c.passed_over.no_memory)
        say_of_entries(tool, volume, image, c.passed_over, 0, UINT32_MAX, passed);
    if (result == exfat_stale_checksum) {
        const entry_list refused = {&c.asked, 0, 1, false};
        say_of_entries(tool, volume, image, refused, 0, UINT32_MAX, reason_of(result, error));
    } else if (torn_sets) {
        say_of_entries(tool, volume, image, c.waiting, torn.first, torn.last,
                       exfat_result_text(exfat_write_failed));
    } else if (result != exfat_ok) {
        write_refusal(tool, image, nullptr, reason_of(result, error));
    }
    close_exfat_volume(volume);
    free(c.waiting.indices);
    free(c.passed_over.indices);
    return result == exfat_ok ? 0 : status_of(result);
}

int restore_exfat_image(const front_end &tool, const char *listing_name, const char *image,
                        bool keep_going) noexcept
{
    restore_loop loop;
    sys_error error = {};
    if (!open_restore_listing(tool, listing_name, &loop))
        return 2;
    loop.keep_going = keep_going;
    exfat_volume volume;
    int result = open_exfat_volume(image, true, &volume, &error);
    if (result < 0) {
        close_restore_loop(&loop);
        write_refusal(tool, image, nullptr, reason_of(result, error));
        return status_of(result);
    }
    exfat_restore r = {};
    begin_entry_paths(&r.paths, {fold_upcase, &r.upcase, 2});
    r.tool = &tool;
    r.listing_name = listing_name;
    r.loop = &loop;
    exfat_torn torn = {};
    result = restamp_exfat_volume(volume,
                                  {gather_entry, match_listing, restamp_entry, &r, false, &torn});
    // The entry last asked about is the one refused; a failed write names
    // each set it held, and a failed sync none.
    const bool torn_sets = result == exfat_write_failed;
    if (result == exfat_ok)
        result = sync_exfat_volume(volume);
    close_exfat_volume(volume);
    close_restore_loop(&loop);
    if (result != restore_refused)
        write_passed_over(tool, listing_name, image, loop);
    int status = result == exfat_ok ? 0 : status_of(result);
    if (result == exfat_stale_checksum) {
        // Refused as its line: the set that line would have written.
        write_line_refusal(tool, listing_name, r.entries[r.asked].line, reason_of(result, error));
    } else if (torn_sets) {
        name_torn_sets(tool, image, r, torn);
    } else if (result == exfat_failed_part_way) {
        write_refusal(tool, image, nullptr,
                      "a read failed after the first writes; the restore may be partial, run "
                      "it again");
    } else if (result == exfat_no_memory && r.no_memory) {
        write_refusal(tool, image, nullptr, "too many entries for the memory available");
    } else if (result == restore_refused) {
        (void)write_restore_refusals(tool, listing_name, loop);
        write_passed_over(tool, listing_name, image, loop);
        status = 2;
    } else if (result != exfat_ok) {
        write_refusal(tool, image, nullptr, reason_of(result, error));
    }
    end_restore(&r);
    return status;
}

} // namespace

const volume_tool exfat_volume_tool = {
    exfat_signature_at, set_exfat_stamp, list_exfat_image, clamp_exfat_image, restore_exfat_image,
};
