// datomark-fat on a FAT12, FAT16 or FAT32 volume: set, -l, -L, -c and -r,
// the stamps read and written as the file system stores them, with no
// zone involved.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/grow.h"
#include "base/little_endian.h"
#include "base/word_bytes.h"
#include "formats/fat/fat_layout.h"
#include "formats/fat/fat_names.h"
#include "formats/fat/fat_volume.h"
#include "formats/image_name.h"
#include "formats/partition_table.h"
#include "listing/body_file.h"
#include "listing/entry_paths.h"
#include "listing/listing.h"
#include "listing/listing_reader.h"
#include "listing/restore_loop.h"
#include "listing/time_lines.h"
#include "programs/datomark_fat/volume_tool.h"
#include "programs/front_end.h"
#include "programs/restore_refusals.h"
#include "stamp/stamp_number.h"
#include "sys/console.h"
#include "time/stamp_text.h"

namespace
{

struct partition_lines {
    const front_end *tool;
    const char *file; // the image's file name, without any @@OFFSET
};

// "PREFIX partition N: FILE@@OFFSET, SIZE, TYPE": the offset in MiB where
// it is a whole number of them, as mtools reads it and disks are laid out.
void write_partition(const partition &p, void *context)
{
    auto *lines = static_cast<partition_lines *>(context);
    const unsigned long long mib = 1ull << 20;
    const auto offset = static_cast<unsigned long long>(p.offset);
    const auto size = static_cast<unsigned long long>(p.size);
    char head[32], place[48], type[64];
    snprintf(head, sizeof head, "partition %d: ", p.number);
    const int used = offset % mib == 0 ? snprintf(place, sizeof place, "@@%lluM, ", offset / mib)
                                       : snprintf(place, sizeof place, "@@%llu, ", offset);
    if (size % mib == 0)
        snprintf(place + used, sizeof place - static_cast<size_t>(used), "%llu MiB, ", size / mib);
    else
        snprintf(place + used, sizeof place - static_cast<size_t>(used), "%llu bytes, ", size);
    const char *name = p.gpt ? gpt_type_name(p.gpt_type) : nullptr;
    const uint8_t *g = p.gpt_type;
    if (!p.gpt)
        snprintf(type, sizeof type, "MBR type 0x%02x", p.mbr_type);
    else if (name != nullptr)
        snprintf(type, sizeof type, "GPT type %s", name);
    else // the GUID as it is written: its first three fields are stored little-endian
        snprintf(type, sizeof type,
                 "GPT type %02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                 g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12],
                 g[13], g[14], g[15]);
    const char *const line[] = {lines->tool->prefix, head, lines->file, place, type};
    write_line(stream::err, line, 5);
}

// After "not a FAT file system": the partitions of the file, each as the
// FILE@@OFFSET to give, so a whole-disk image says where its volumes are.
void write_partitions(const front_end &tool, const char *image)
{
    size_t length;
    uint64_t offset;
    if (!split_image_name(image, &length, &offset))
        return;
    char *file = static_cast<char *>(malloc(length + 1));
    if (file == nullptr)
        return;
    memcpy(file, image, length);
    file[length] = '\0';
    image_file disk;
    sys_error error;
    if (open_image(file, length, false, &disk, &error) == image_ok) {
        partition_lines lines = {&tool, file};
        (void)read_partition_table(disk, write_partition, &lines);
        close_image(disk);
    }
    free(file);
}

// One line on standard error for a refusal or failure; its status.
// error tells why an image could not be opened.
int refuse(const front_end &tool, int result, const char *image, const char *path,
           sys_error error = {})
{
    const char *what = result == fat_no_image ? sys_error_text(error) : fat_result_text(result);
    if (path != nullptr && path[0] == '\0')
        path = nullptr; // the message says the path is empty
    write_refusal(tool, image, path, what);
    if (result == fat_not_fat)
        write_partitions(tool, image);
    return result == fat_write_failed || result == fat_failed_part_way ? 3 : 2;
}

int set_stamp(const front_end &tool, const char *image, const char *path,
              const stamp_argument &number, bool) noexcept
{
    fat_volume volume;
    sys_error error;
    int result = open_fat_volume(image, true, &volume, &error);
    if (result < 0)
        return refuse(tool, result, image, nullptr, error);
    fat_entry entry;
    result = find_fat_entry(volume, path, &entry);
    if (result == fat_ok) {
        fat_stamps stamps = read_entry_stamps(entry);
        stamps.written = number.stamp; // NUMBER's words, in no zone
        result = write_entry_stamps(volume, &entry, stamps);
    }
    if (result == fat_ok)
        result = sync_fat_volume(volume);
    close_fat_volume(volume);
    return result == fat_ok
               ? 0
               : refuse(tool, result, image,
                        result == fat_write_failed || result == fat_beyond_limit ? nullptr : path);
}

// Every entry's names by its directory, made from a walk of the tree: for
// -L, whose entries that share a name are tagged, and for -r, which finds
// a listing's names by it.
struct path_table {
    entry_paths paths;
    uint32_t *directories; // by depth: the entry of the directory being walked
    size_t directories_bytes;
    char label_text[fat_name_size];
    bool no_memory;
};

bool volume_label(const fat_entry &entry)
{
    return (entry.raw[fat_dirent::attributes] & fat_attr_volume) != 0;
}

// Each entry into the table, in the walk's order.
int add_path_entry(const fat_entry &entry, void *context)
{
    auto *t = static_cast<path_table *>(context);
    const uint32_t parent = entry.depth == 0 ? entry_paths_root : t->directories[entry.depth];
    const bool directory = entry.listed && entry.directory;
    const bool label = volume_label(entry);
    const uint32_t index = add_entry(&t->paths, parent, directory, label);
    const int short_length =
        label ? label_name_of(entry.raw, t->label_text) : entry.short_name_length;
    bool added = index != entry_paths_root &&
                 add_entry_name(&t->paths, label ? t->label_text : entry.short_name,
                                static_cast<size_t>(short_length));
    // A long name answers too ("." and ".." and labels have none).
    if (added && !label && entry.name != entry.short_name)
        added = add_entry_name(&t->paths, entry.name, static_cast<size_t>(entry.name_length));
    if (added && directory)
        added = grow_room(reinterpret_cast<void **>(&t->directories), &t->directories_bytes,
                          (entry.depth + 2ull) * sizeof(uint32_t), 1);
    if (!added) {
        t->no_memory = true;
        return fat_no_memory;
    }
    if (directory)
        t->directories[entry.depth + 1] = index;
    return 0;
}

void end_path_table(path_table *t)
{
    end_entry_paths(&t->paths);
    free(t->directories);
}

// The keys of an entry's names, as each entry comes in the walk's order,
// so that a table is made only where two entries may share a name.
struct key_walk {
    name_keys *keys;
    char (*label_text)[fat_name_size]; // room for a label's name
    uint32_t count;                    // entries met
    bool no_memory;
};

bool add_keys(key_walk *k, const fat_entry &entry)
{
    const uint32_t index = k->count++;
    if (volume_label(entry)) {
        const int length = label_name_of(entry.raw, *k->label_text);
        return add_name_key(k->keys, entry.depth, true, index, *k->label_text,
                            static_cast<size_t>(length));
    }
    return add_name_key(k->keys, entry.depth, false, index, entry.short_name,
                        static_cast<size_t>(entry.short_name_length)) &&
           (entry.name == entry.short_name ||
            add_name_key(k->keys, entry.depth, false, index, entry.name,
                         static_cast<size_t>(entry.name_length)));
}

// The same from the keys that a keyed visit gives instead of names.
bool add_hashed_keys(key_walk *k, const fat_entry &entry)
{
    const uint32_t index = k->count++;
    return add_name_hash(k->keys, entry.depth, volume_label(entry), index, entry.short_key) &&
           (!entry.long_keyed || add_name_hash(k->keys, entry.depth, false, index, entry.long_key));
}

// A listing and the path of the entry being listed.
struct tree_listing {
    listing out;
    list_form form;
    bool long_form; // -L: every entry, with every stored time
    listing_path path;
    bool no_memory;
    uint64_t out_of_range;  // -b: stored times written as 0
    uint32_t cluster_bytes; // -b: the volume's
    // -b: the day of each kind of time read last: access, write, creation.
    kept_day days[3];
    // -L: the keys of every entry's names, gathered as the tree is checked
    // and taken at the first visit (then null); where they say two entries
    // of a directory may share a name, the table that tells which do, and
    // the entries met.
    key_walk *keys;
    const fat_volume *volume;
    path_table table;
    bool tagging;
    uint32_t count;
};

// Every stored value of the entry within its field's range.
bool stamps_in_range(const fat_stamps &s)
{
    return date_word_in_range(s.written.date_word) && time_word_in_range(s.written.time_word) &&
           date_word_in_range(s.created.date_word) && time_word_in_range(s.created.time_word) &&
           s.created_hundredths <= 199 && date_word_in_range(s.accessed_date);
}

void add_fat_time(listing *out, const char *kind, const char *reading, const uint64_t *raw,
                  int raw_count, bool in_range)
{
    char raw_text[raw_text_size];
    format_raw(raw, raw_count, raw_text);
    const char *const notes[] = {"out-of-range"};
    add_time_line(out, {"entry", "dos", kind, reading, raw_text, notes, in_range ? 0 : 1});
}

file_stamp stamp_of_raw(uint64_t raw)
{
    return stamp_from_number(static_cast<int32_t>(static_cast<uint32_t>(raw)));
}

// The readings of a FAT entry's times, from their RAW, as -L writes them
// and -r checks them. Created: the seconds with the 10 ms byte added,
// shown as they come, and ".cc".
size_t created_reading(const uint64_t *raw, char (&text)[listing_reading_size]) noexcept
{
    format_listing_date(stamp_of_raw(raw[0]), static_cast<int>(raw[1] / 100), text);
    const auto cc = static_cast<int>(raw[1] % 100);
    text[19] = '.';
    text[20] = static_cast<char>('0' + cc / 10);
    text[21] = static_cast<char>('0' + cc % 10);
    text[22] = '\0';
    return 22;
}

// Accessed: the date alone.
size_t accessed_reading(const uint64_t *raw, char (&text)[listing_reading_size]) noexcept
{
    format_listing_date({0, static_cast<uint16_t>(raw[0])}, 0, text);
    text[10] = '\0';
    return 10;
}

size_t written_reading(const uint64_t *raw, char (&text)[listing_reading_size]) noexcept
{
    format_listing_date(stamp_of_raw(raw[0]), 0, text);
    text[19] = '\0';
    return 19;
}

// The same readings checked against the bytes of a line, a word at a
// time, with the date known where RAW is its NUMBER (created's last eight
// bytes are "MM:SS.cc").
bool created_matches(const uint64_t *raw, const char *reading,
                     const listing_number_date &known) noexcept
{
    const int extra = raw[1] >= 200 ? 2 : raw[1] >= 100 ? 1 : 0; // raw[1] is a byte
    const listing_date d = raw_date(raw[0], extra, known);
    const uint64_t last = d.at11 >> 24 | uint64_t{'.'} << 40 |
                          listing_digit_pair(static_cast<unsigned>(raw[1]) - 100u * extra) << 48;
    return ((word_load(reading) ^ d.at0) | (word_load(reading + 8) ^ d.at8) |
            (word_load(reading + 14) ^ last)) == 0;
}

bool accessed_matches(const uint64_t *raw, const char *reading,
                      const listing_number_date &known) noexcept
{
    const listing_date d = raw[0] == known.number >> 16
                               ? known.date
                               : listing_date_of({0, static_cast<uint16_t>(raw[0])}, 0);
    uint16_t day;
    memcpy(&day, reading + 8, 2);
    return word_load(reading) == d.at0 && day == static_cast<uint16_t>(d.at8);
}

bool written_matches(const uint64_t *raw, const char *reading,
                     const listing_number_date &known) noexcept
{
    return listing_date_is(raw_date(raw[0], 0, known), reading);
}

// The time lines of an entry, in the order its fields are stored.
void add_fat_times(listing *out, const fat_stamps &s)
{
    char reading[listing_reading_size];
    const uint64_t created_raw[] = {number_from_stamp(s.created), s.created_hundredths};
    (void)created_reading(created_raw, reading);
    add_fat_time(out, "created", reading, created_raw, 2,
                 date_word_in_range(s.created.date_word) &&
                     time_word_in_range(s.created.time_word) && s.created_hundredths <= 199);
    const uint64_t accessed_raw[] = {s.accessed_date};
    (void)accessed_reading(accessed_raw, reading);
    add_fat_time(out, "accessed", reading, accessed_raw, 1, date_word_in_range(s.accessed_date));
    const uint64_t written_raw[] = {number_from_stamp(s.written)};
    (void)written_reading(written_raw, reading);
    add_fat_time(out, "written", reading, written_raw, 1,
                 date_word_in_range(s.written.date_word) &&
                     time_word_in_range(s.written.time_word));
}

// -b: a time's UTC seconds, 0 where the entry stores none (all its
// words 0) or where it is out of range, which is counted.
int64_t body_time(tree_listing *l, file_stamp stamp, unsigned tens_of_ms, kept_day *day)
{
    int64_t seconds = 0;
    if ((stamp.date_word | stamp.time_word | tens_of_ms) != 0 &&
        !body_local_time(stamp, tens_of_ms, day, &seconds))
        l->out_of_range++;
    return seconds;
}

// -b: the entry's line, its times through the zone by the clock rule; a
// directory's size is the bytes of its clusters, as fls gives it.
void add_body_entry(tree_listing *l, const fat_entry &entry)
{
    const fat_stamps s = read_entry_stamps(entry);
    body_entry b = {};
    b.name = l->path.text;
    b.name_length = l->path.length;
    b.type = entry.directory ? 'd' : 'r';
    b.mode = body_fat_mode(entry.raw[fat_dirent::attributes]);
    b.size = entry.directory ? static_cast<uint64_t>(entry.clusters) * l->cluster_bytes
                             : le32(entry.raw + fat_dirent::file_size);
    if (s.accessed_date != 0 && !body_local_date(s.accessed_date, &l->days[0], &b.accessed))
        l->out_of_range++;
    b.written = body_time(l, s.written, 0, &l->days[1]);
    b.created = body_time(l, s.created, s.created_hundredths, &l->days[2]);
    add_body_line(&l->out, b);
}

// The first visit of -L, as the tree is checked: each entry's keys.
int add_key_entry(const fat_entry &entry, void *context)
{
    auto *l = static_cast<tree_listing *>(context);
    l->keys->no_memory = !add_hashed_keys(l->keys, entry);
    l->no_memory = l->keys->no_memory;
    return l->no_memory ? fat_no_memory : 0;
}

// The keys taken, once the tree is checked: the table of names made, by a
// walk of its own, where two entries of a directory may share one (only a
// damaged volume has such), else left out.
int take_keys(tree_listing *l)
{
    const name_keys_result compared = compare_name_keys(l->keys->keys);
    l->keys = nullptr;
    l->no_memory = compared == names_no_memory;
    if (l->no_memory)
        return fat_no_memory;
    if (compared == names_apart)
        return 0;
    const int result = visit_fat_entries(*l->volume, add_path_entry, &l->table);
    l->no_memory = l->table.no_memory;
    l->tagging = result >= 0;
    return result < 0 ? result : 0;
}

// exfat_tool.cpp has a list_entry of the same shape: it walks exFAT's entry
// sets (stamps with 10 ms and offsets, names in UTF-16), not these records.
int list_entry(const fat_entry &entry, void *context)
{
    auto *l = static_cast<tree_listing *>(context);
    if (!entry.listed && !l->long_form)
        return 0;
    // -L names a label by its eleven bytes, "." and ".." by their own
    // names inside their directory's path.
    char label[fat_name_size];
    const bool is_label = volume_label(entry);
    const int n = is_label ? label_name_of(entry.raw, label) : entry.name_length;
    if (!follow_listing_path(&l->path, entry.depth, is_label ? label : entry.name,
                             static_cast<size_t>(n), entry.listed && entry.directory)) {
        l->no_memory = true;
        return -1;
    }
    if (l->form == list_body) {
        add_body_entry(l, entry);
        return l->out.failed ? -1 : 0;
    }
    const fat_stamps stamps = read_entry_stamps(entry);
    if (l->long_form) {
        const int taken = l->keys != nullptr ? take_keys(l) : 0;
        if (taken < 0)
            return taken;
        add_mark(&l->out, stamps_in_range(stamps));
    }
    add_stamp(&l->out, stamps.written);
    add_text(&l->out, l->path.text, l->path.length);
    if (l->long_form && is_label)
        add_tag(&l->out, "label");
    if (l->tagging) {
        uint32_t position;
        const entry_path_result shared = shown_name_shared(&l->table.paths, l->count++, &position);
        if (shared == entry_path_no_memory) {
            l->no_memory = true;
            return -1;
        }
        if (shared == entry_path_ambiguous) {
            char tag[24];
            snprintf(tag, sizeof tag, "entry=%lu", static_cast<unsigned long>(position));
            add_tag(&l->out, tag);
        }
    }
    end_line(&l->out);
    if (l->long_form)
        add_fat_times(&l->out, stamps);
    return l->out.failed ? -1 : 0;
}

int list_image(const front_end &tool, const char *image, list_form form) noexcept
{
    fat_volume volume;
    sys_error error;
    int result = open_fat_volume(image, false, &volume, &error);
    if (result < 0)
        return refuse(tool, result, image, nullptr, error);
    // The visit checks the whole tree first, so a damaged image prints no part.
    tree_listing l = {};
    l.form = form;
    l.long_form = form == list_long;
    l.cluster_bytes = volume.cluster_bytes;
    l.volume = &volume;
    begin_entry_paths(&l.table.paths);
    name_keys keys;
    begin_name_keys(&keys);
    char label_text[fat_name_size];
    key_walk k = {&keys, &label_text, 0, false};
    begin_listing(&l.out);
    if (l.long_form) {
        l.keys = &k;
        result = visit_fat_entries_twice(volume, add_key_entry, list_entry, &l);
    } else {
        result = visit_fat_entries(volume, list_entry, &l, form == list_body);
    }
    close_fat_volume(volume);
    free_listing_path(&l.path);
    end_name_keys(&keys);
    end_path_table(&l.table);
    // What is left of the listing is written only when it is whole.
    const bool written = result == fat_ok ? finish_listing(&l.out) : !l.out.failed;
    if (!written) {
        write_line(stream::err, "datomark-fat: cannot write the listing");
        return 2;
    }
    if (l.no_memory)
        result = fat_too_deep;
    if (result != fat_ok)
        return refuse(tool, result, image, nullptr);
    if (l.out_of_range > 0)
        write_out_of_range(tool, image, l.out_of_range);
    return 0;
}

int clamp_image(const front_end &tool, const stamp_argument &number, bool,
                const char *image) noexcept
{
    fat_volume volume;
    sys_error error;
    int result = open_fat_volume(image, true, &volume, &error);
    if (result < 0)
        return refuse(tool, result, image, nullptr, error);
    // Every refusal must leave the image as it was: the clamp checks the
    // whole tree before the first write.
    result = clamp_fat_volume(volume, number.stamp);
    if (result == fat_ok)
        result = sync_fat_volume(volume);
    close_fat_volume(volume);
    return result == fat_ok ? 0 : refuse(tool, result, image, nullptr);
}

// -r: the stamps a listing holds, put back in one pass. -l and -L name the
// entries in the order the walk meets them, so while the tree is checked
// each entry is compared with the next entry line of the listing. The
// table of every entry's names is made, from a second walk, only for a
// listing that leaves that order or names entries otherwise than -L does
// (or tells entries of one name apart by entry=N), or where two entries
// of a directory may answer to one name. Every line
// is read and matched before the first write; the changes then go out as
// a clamp's do.
// Each the bit of its field's form in fat_times.
enum restore_change : uint8_t {
    change_created = 1,
    change_accessed = 2,
    change_written = 4,
};

struct entry_change {
    uint64_t line; // of the line that names the entry; 0: not named
    uint8_t changes;
    bool by_short_name; // matched in the walk's order by its 8.3 name
    fat_stamps stamps;
};

const char *const partial_restore =
    "a read failed after the first writes; the restore may be partial, run it again";

constexpr uint32_t no_block = UINT32_MAX;

struct fat_restore {
    const fat_volume *volume;
    restore_loop *loop;    // its refusals are kept until the pass has ended
    entry_change *changes; // by entry, in the walk's order
    size_t changes_bytes;
    uint32_t count;    // entries met
    listing_path path; // of the directory last entered, as -L writes it
    name_keys keys;
    key_walk key_names; // into keys
    // The entry line read last and not yet matched, in the reader's
    // buffer, which keeps it until the next line is read.
    bool holding;
    listing_line_kind held_kind;
    listing_entry held;
    bool held_label;
    uint64_t held_position; // its entry=N, or entry_any_position
    bool at_end;            // of the listing
    uint32_t block;         // the entry whose -L block is being read, or no_block
    path_table table;
    bool paths_made;
    char what_text[80];
    char label_text[fat_name_size];
    uint32_t next; // the entry the write walk is at
    bool no_memory;
};

int refuse_line(fat_restore *r, const char *what)
{
    return refuse_restore_last(r->loop, what);
}

// The times a FAT entry stores, in the order -L lists them, with the
// length of each one's reading for a time in range: the words of a time
// of last write, of creation (with its 10 ms byte), the date of last
// access.
constexpr listing_time_form fat_forms[] = {
    time_form("\tentry\tdos\tcreated\t", "created", created_reading, created_matches, 22, 2,
              UINT32_MAX, UINT8_MAX),
    time_form("\tentry\tdos\taccessed\t", "accessed", accessed_reading, accessed_matches, 10, 1,
              UINT16_MAX),
    time_form("\tentry\tdos\twritten\t", "written", written_reading, written_matches, 19, 1,
              UINT32_MAX),
};
constexpr listing_time_fields fat_times = {"entry", "dos", fat_forms, 3, true};

// The field that change names, set for entry c from raw values that fit it.
void put_field(entry_change *c, uint8_t change, const uint64_t *raw)
{
    const file_stamp stamp = stamp_from_number(static_cast<int32_t>(static_cast<uint32_t>(raw[0])));
    if (change == change_written)
        c->stamps.written = stamp;
    if (change == change_created) {
        c->stamps.created = stamp;
        c->stamps.created_hundredths = static_cast<uint8_t>(raw[1]);
    }
    if (change == change_accessed)
        c->stamps.accessed_date = static_cast<uint16_t>(raw[0]);
    c->changes = static_cast<uint8_t>(c->changes | change);
}

// One time line of the block of entry c.
int take_time(fat_restore *r, entry_change *c, char *line, size_t length)
{
    uint64_t raw[listing_raw_most];
    const char *refusal;
    const int form = take_time_field(fat_times, line, length, c->changes, raw, &refusal);
    if (form == listing_time_foreign)
        return 0;
    if (form < 0)
        return refuse_line(r, refusal);
    put_field(c, static_cast<uint8_t>(1u << form), raw);
    return 0;
}

// Reads on to the listing's next entry line and holds it, the time lines
// before it going to the block being read; at the end, holds nothing.
void hold_next_line(fat_restore *r)
{
    if (r->block != no_block && r->changes[r->block].changes == 0)
        take_time_lines_at<fat_forms, 3>(
            &r->loop->reader, [c = &r->changes[r->block]](int form, const uint64_t *raw) {
                // Taken straight from the bytes the reader holds, but a field
                // listed twice, for the line's own reading to refuse.
                const auto change = static_cast<uint8_t>(1u << form);
                if (c->changes & change)
                    return false;
                put_field(c, change, raw);
                return true;
            });
    restore_line line;
    while (next_restore_line(r->loop, &line) == restore_time_line)
        if (r->block != no_block) // the loop hands out no other time line
            (void)take_time(r, &r->changes[r->block], line.text, line.length);
    // A block none of whose lines is a FAT time (another tool's) serves
    // as its entry line, as that tool's -l line would.
    if (r->block != no_block && r->changes[r->block].changes == 0)
        r->changes[r->block].changes = change_written;
    r->block = no_block;
    if (line.kind == restore_end) {
        r->at_end = true;
        return;
    }
    r->held = line.entry;
    r->held_kind = line.kind == restore_short_line ? listing_short_line : listing_entry_line;
    const bool tagged = r->held_kind == listing_entry_line && r->held.tags_length > 0;
    r->held_label = tagged && listing_has_tag(r->held, "label");
    // entry=N names the one of the entries that share the name.
    if (!tagged || !listing_tag_value(r->held, "entry=", &r->held_position))
        r->held_position = entry_any_position;
    r->holding = true;
}

// The held line taken as naming entry index, which no line before named.
int take_held_line(fat_restore *r, uint32_t index)
{
    entry_change &c = r->changes[index];
    r->holding = false;
    if (c.line != 0) {
        snprintf(r->what_text, sizeof r->what_text, "names the same entry as line %llu",
                 static_cast<unsigned long long>(c.line));
        return refuse_line(r, r->what_text);
    }
    c.line = r->loop->reader.line;
    c.stamps.written = r->held.stamp; // the block's own time lines may replace it
    if (r->held_kind == listing_short_line)
        c.changes = change_written;
    else
        r->block = index;
    return 0;
}

// Whether the held line names entry, which lies in the directory whose
// path is the first start bytes of r->path.text, as -L names it: that path,
// '/', and a name of the entry, ASCII case ignored; a trailing '/' may
// follow. A name written otherwise is left to the table.
bool held_line_names(const fat_restore &r, const fat_entry &entry, size_t start, bool label,
                     const char *label_name, int label_length, bool *by_short_name)
{
    if (r.held_label != label)
        return false;
    const char *name = r.held.name;
    size_t length = r.held.name_length;
    while (length > 0 && name[length - 1] == '/')
        length--;
    if (length <= start || name[start] != '/' ||
        (start > 0 && !words_equal(name, r.path.text, start)))
        return false;
    const char *part = name + start + 1;
    const size_t n = length - start - 1;
    if (label)
        return n == static_cast<size_t>(label_length) && part_is_name(part, label_name, n);
    *by_short_name = false;
    if (n == static_cast<size_t>(entry.name_length) && part_is_name(part, entry.name, n))
        return true;
    *by_short_name = true;
    return entry.name != entry.short_name && n == static_cast<size_t>(entry.short_name_length) &&
           part_is_name(part, entry.short_name, n);
}

// Each entry while the tree is checked: its names' keys, and a match with
// the held line while the listing keeps the walk's order. (exFAT's
// gather_entry only looks alike: it has no 8.3 names and no walk-order
// match.)
int gather_entry(const fat_entry &entry, void *context)
{
    auto *r = static_cast<fat_restore *>(context);
    const uint32_t index = r->count;
    const size_t start = listing_path_start(r->path, entry.depth);
    const bool directory = entry.listed && entry.directory;
    const bool label = volume_label(entry);
    const int label_length = label ? label_name_of(entry.raw, r->label_text) : 0;
    bool kept = index < entry_paths_root - 1 &&
                grow_room(reinterpret_cast<void **>(&r->changes), &r->changes_bytes,
                          (index + 1ull) * sizeof(entry_change), 1);
    if (kept)
        kept = add_keys(&r->key_names, entry);
    if (kept && directory)
        kept = follow_listing_path(&r->path, entry.depth, entry.name,
                                   static_cast<size_t>(entry.name_length), true);
    if (!kept) {
        r->no_memory = true;
        return fat_no_memory;
    }
    r->changes[index] = {};
    r->count++;
    // After a refusal the check goes on, as an image's refusal comes
    // first, and so does the matching, as every refused line is named. A
    // line with entry=N, and every line after it, is left to the table,
    // which finds each name through the lines before it.
    if (!r->holding && !r->at_end)
        hold_next_line(r);
    bool by_short_name = false;
    if (r->holding && r->held_position == entry_any_position &&
        held_line_names(*r, entry, start, label, r->label_text, label_length, &by_short_name)) {
        r->changes[index].by_short_name = by_short_name;
        (void)take_held_line(r, index); // the entry is new: no line named it
    }
    return 0;
}

int make_paths(fat_restore *r)
{
    if (r->paths_made)
        return 0;
    r->paths_made = true;
    const int result = visit_fat_entries(*r->volume, add_path_entry, &r->table);
    r->no_memory = r->table.no_memory;
    return result < 0 ? result : 0;
}

// A line matched in the walk's order by a name that another entry on its
// path answers to as well: each such line is refused, as the table
// refuses it. Only a pair of names of one hash needs the table.
int refuse_shared_names(fat_restore *r)
{
    const name_keys_result compared = compare_name_keys(&r->keys);
    r->no_memory = compared == names_no_memory;
    if (r->no_memory)
        return fat_no_memory;
    if (compared == names_apart)
        return 0;
    const int made = make_paths(r);
    if (made < 0)
        return made;
    for (uint32_t e = 0; e < r->count; e++) {
        const entry_change &c = r->changes[e];
        if (c.line == 0)
            continue;
        const entry_path_result shared = shared_on_path(&r->table.paths, e, c.by_short_name);
        r->no_memory = shared == entry_path_no_memory;
        if (r->no_memory)
            return fat_no_memory;
        if (shared == entry_path_ambiguous)
            (void)refuse_restore_line(r->loop, c.line, entry_path_reason(entry_path_ambiguous));
    }
    return 0;
}

// Once the whole tree is checked: the rest of the listing read, and every
// line that the walk's order did not match found in the table.
int match_listing(void *context)
{
    auto *r = static_cast<fat_restore *>(context);
    if (!r->holding && !r->at_end)
        hold_next_line(r);
    const int shared = refuse_shared_names(r);
    if (shared < 0)
        return shared;
    while (r->holding) {
        const int made = make_paths(r);
        if (made < 0)
            return made;
        uint32_t index;
        const entry_path_result found =
            find_entry_path(&r->table.paths, r->held.name, r->held.name_length, r->held_label,
                            r->held_position, &index);
        if (found != entry_path_found) {
            r->holding = false;
            // The tree's top, in a tree's listing, is no entry of a volume.
            if (found == entry_path_root_named && listing_names_top(r->held))
                (void)pass_over_restore_line(r->loop);
            else if (found == entry_path_unknown)
                (void)refuse_restore_unknown(r->loop, entry_path_reason(found));
            else
                (void)refuse_line(r, entry_path_reason(found));
        } else {
            (void)take_held_line(r, index);
        }
        hold_next_line(r);
    }
    return restore_loop_refused(*r->loop) ? restore_refused : 0;
}

bool restamp_entry(const fat_entry &, fat_stamps *stamps, void *context)
{
    auto *r = static_cast<fat_restore *>(context);
    const entry_change &c = r->changes[r->next++];
    if (c.changes & change_written)
        stamps->written = c.stamps.written;
    if (c.changes & change_created) {
        stamps->created = c.stamps.created;
        stamps->created_hundredths = c.stamps.created_hundredths;
    }
    if (c.changes & change_accessed)
        stamps->accessed_date = c.stamps.accessed_date;
    return c.changes != 0;
}

void end_restore(fat_restore *r)
{
    end_name_keys(&r->keys);
    end_path_table(&r->table);
    free(r->changes);
    free_listing_path(&r->path);
}

int restore_image(const front_end &tool, const char *listing_name, const char *image,
                  bool keep_going) noexcept
{
    restore_loop loop;
    sys_error error = {};
    if (!open_restore_listing(tool, listing_name, &loop))
        return 2;
    loop.keep_going = keep_going;
    fat_volume volume;
    int result = open_fat_volume(image, true, &volume, &error);
    if (result < 0) {
        close_restore_loop(&loop);
        return refuse(tool, result, image, nullptr, error);
    }
    fat_restore r = {};
    r.volume = &volume;
    r.loop = &loop;
    r.block = no_block;
    begin_name_keys(&r.keys);
    r.key_names = {&r.keys, &r.label_text, 0, false};
    begin_entry_paths(&r.table.paths);
    result = restamp_fat_volume(volume, {gather_entry, match_listing, restamp_entry, &r});
    if (result == fat_ok)
        result = sync_fat_volume(volume);
    close_fat_volume(volume);
    close_restore_loop(&loop);
    end_restore(&r);
    if (result == restore_refused) {
        (void)write_restore_refusals(tool, listing_name, loop);
        write_passed_over(tool, listing_name, image, loop);
        return 2;
    }
    write_passed_over(tool, listing_name, image, loop);
    if (result == fat_failed_part_way) {
        write_refusal(tool, image, nullptr, partial_restore);
        return 3;
    }
    if (result == fat_no_memory && r.no_memory) {
        write_refusal(tool, image, nullptr, "too many entries for the memory available");
        return 2;
    }
    return result == fat_ok ? 0 : refuse(tool, result, image, nullptr);
}

// The modes, each told by its image: exFAT by its boot sector's name;
// everything else is for the FAT path to open or refuse.
} // namespace

// Every volume that no other file system claims: the FAT path opens it, or
// refuses it as no FAT file system.
const volume_tool fat_volume_tool = {
    [](const char *) noexcept { return true; }, set_stamp, list_image, clamp_image, restore_image,
};
