// ZIP archives in place: the end records and the central directory found
// as unzip finds them, every entry's records checked before any write, and
// stamp bytes written per header in one piece each.
#include "zip_archive.h"

#include <stdlib.h>
#include <string.h>

#include "base/code_page_437.h"
#include "base/little_endian.h"
#include "base/word_bytes.h"
#include "zip_layout.h"

namespace
{

// Local headers are read this many bytes at a time, so that a run of small
// entries costs one read per many headers; the buffer also holds the
// largest header there is (30 bytes, a 65,535-byte name and extra field).
constexpr size_t window_read = 65536;
constexpr size_t window_size = 196608;
// Of a read made walking backwards, the bytes before the header wanted.
constexpr size_t window_behind = 49152;
constexpr size_t name_size = 3 * 65535 + 1; // code page 437 takes 3 bytes at most
// A gap up to this size between changed central entries, or between
// changed local headers, is written over with its own bytes, so that a
// clamp writes the central directory in a few large pieces and a run of
// small entries' headers in one.
constexpr uint64_t written_gap = 4096;

uint32_t crc32_of(const uint8_t *p, size_t length)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; i++) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; bit++)
            crc = crc >> 1 ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

zip_result read_at(const zip_archive &a, uint64_t offset, void *buffer, size_t length)
{
    return read_image(a.image, offset, buffer, length) == image_ok ? zip_ok : zip_read_failed;
}

// What the end records say.
struct end_records {
    uint64_t end_at; // of the end-of-central-directory record
    uint64_t entries;
    uint64_t central_size;
    uint64_t central_offset; // as stored, without any stub before the archive
    uint64_t central_end;    // where the central directory must end
    uint64_t zip64_shift;    // the ZIP64 record's distance from where it claims to be
};

// A 16- or 32-bit value of the end record agrees with the ZIP64 one when
// it says "see ZIP64" or equals it.
bool agrees(uint64_t small, uint64_t sentinel, uint64_t full)
{
    return small == sentinel || small == full;
}

// The ZIP64 record that the locator before the end record points to. With a
// stub before the archive, the record is found right before its locator.
zip_result read_zip64_records(zip_archive *a, const uint8_t *eocd, end_records *end)
{
    const uint64_t locator_at = end->end_at - zip64_locator::size;
    uint8_t locator[zip64_locator::size];
    if (read_at(*a, locator_at, locator, sizeof locator) != zip_ok)
        return zip_read_failed;
    if (le32(locator + zip64_locator::disk) != 0 || le32(locator + zip64_locator::disks) > 1)
        return zip_split;
    const uint64_t claimed = le64(locator + zip64_locator::record_offset);
    uint8_t record[zip64_end::size];
    uint64_t record_at = locator_at - zip64_end::size;
    if (locator_at < zip64_end::size || read_at(*a, record_at, record, sizeof record) != zip_ok ||
        le32(record) != zip64_end::signature) {
        record_at = claimed;
        if (claimed > locator_at || locator_at - claimed < zip64_end::size)
            return zip_bad_zip64;
        if (read_at(*a, record_at, record, sizeof record) != zip_ok)
            return zip_read_failed;
        if (le32(record) != zip64_end::signature)
            return zip_bad_zip64;
    }
    if (record_at < claimed || record_at + 12 + le64(record + zip64_end::record_size) != locator_at)
        return zip_bad_zip64;
    if (le32(record + zip64_end::disk) != 0 || le32(record + zip64_end::central_disk) != 0)
        return zip_split;
    // On one disk, counts that differ are no split: an archive whose central
    // directory is encrypted counts 0 entries on this disk.
    if (le64(record + zip64_end::disk_entries) != le64(record + zip64_end::entries))
        return zip_strong_encrypted;
    end->zip64_shift = record_at - claimed;
    end->entries = le64(record + zip64_end::entries);
    end->central_size = le64(record + zip64_end::central_size);
    end->central_offset = le64(record + zip64_end::central_offset);
    end->central_end = record_at;
    if (!agrees(le16(eocd + zip_end::entries), 0xFFFF, end->entries) ||
        !agrees(le16(eocd + zip_end::disk_entries), 0xFFFF, end->entries) ||
        !agrees(le32(eocd + zip_end::central_size), 0xFFFFFFFF, end->central_size) ||
        !agrees(le32(eocd + zip_end::central_offset), 0xFFFFFFFF, end->central_offset))
        return zip_bad_zip64;
    a->zip64 = true;
    return zip_ok;
}

// What the end record at eocd, end->end_at in the file, and any ZIP64
// records before it say.
zip_result read_end_records(zip_archive *a, const uint8_t *eocd, end_records *end)
{
    const uint16_t comment_length = le16(eocd + zip_end::comment_length);
    a->torrentzip =
        comment_length == zip_torrentzip_comment_size &&
        memcmp(eocd + zip_end::size, zip_torrentzip_prefix, sizeof zip_torrentzip_prefix - 1) == 0;
    uint8_t locator[4] = {};
    if (end->end_at >= zip64_locator::size &&
        read_at(*a, end->end_at - zip64_locator::size, locator, 4) != zip_ok)
        return zip_read_failed;
    if (le32(locator) == zip64_locator::signature)
        return read_zip64_records(a, eocd, end);
    if (le16(eocd + zip_end::disk) != 0 || le16(eocd + zip_end::central_disk) != 0 ||
        le16(eocd + zip_end::disk_entries) != le16(eocd + zip_end::entries))
        return zip_split;
    end->entries = le16(eocd + zip_end::entries);
    end->central_size = le32(eocd + zip_end::central_size);
    end->central_offset = le32(eocd + zip_end::central_offset);
    end->central_end = end->end_at;
    return zip_ok;
}

// The central directory really ends where the end records start; what it
// claims as its offset falls short of that by the stub's length.
zip_result place_central_directory(zip_archive *a, const end_records &end)
{
    if (end.central_size > end.central_end)
        return zip_bad_central;
    a->central_size = end.central_size;
    a->central_start = end.central_end - end.central_size;
    if (end.central_offset > a->central_start)
        return a->zip64 ? zip_bad_zip64 : zip_bad_central;
    a->shift = a->central_start - end.central_offset;
    if (a->zip64 && end.zip64_shift != a->shift)
        return zip_bad_zip64;
    // Every entry takes 46 bytes at least: a count beyond that is damage.
    a->entries = end.entries;
    if (a->entries > a->central_size / zip_central::size)
        return zip_bad_central;
    if (a->central_start >= zip_apk_magic_size) {
        char magic[zip_apk_magic_size];
        if (read_at(*a, a->central_start - zip_apk_magic_size, magic, sizeof magic) != zip_ok)
            return zip_read_failed;
        a->apk_signed = memcmp(magic, zip_apk_magic, zip_apk_magic_size) == 0;
    }
    return zip_ok;
}

// The central directory is read this much at first, then in reads that
// double what is held.
constexpr uint64_t central_first_read = 65536;

// The central directory held up to at least need bytes (need is within it).
// Not the shared grower: the room stops at the directory's own size.
zip_result hold_central(zip_archive *a, uint64_t *held, uint64_t need)
{
    if (need <= *held)
        return zip_ok;
    uint64_t target = *held < central_first_read ? central_first_read : 2 * *held;
    target = target < need ? need : target;
    target = target < a->central_size ? target : a->central_size;
    if (target > SIZE_MAX - 1)
        return zip_no_memory;
    void *grown = realloc(a->central, static_cast<size_t>(target) + 1);
    if (grown == nullptr)
        return zip_no_memory;
    a->central = static_cast<uint8_t *>(grown);
    const zip_result result = read_at(*a, a->central_start + *held, a->central + *held,
                                      static_cast<size_t>(target - *held));
    *held = target;
    return result;
}

// The central directory, read as its records are found: each record's
// signature and length are checked before the bytes after it are read,
// so that memory and time follow the records really there, not the size
// the end records claim (a hole of gigabytes costs one small read).
zip_result read_central_directory(zip_archive *a, uint64_t *count)
{
    a->central = static_cast<uint8_t *>(malloc(1));
    if (a->central == nullptr)
        return zip_no_memory;
    uint64_t held = 0;
    for (uint64_t at = 0; at < a->central_size;) {
        if (a->central_size - at < zip_central::size)
            return zip_bad_central;
        zip_result result = hold_central(a, &held, at + zip_central::size);
        if (result != zip_ok)
            return result;
        const uint8_t *p = a->central + at;
        if (le32(p) != zip_central::signature)
            return zip_bad_central;
        const uint64_t length = zip_central::size + le16(p + zip_central::name_length) +
                                le16(p + zip_central::extra_length) +
                                le16(p + zip_central::comment_length);
        if (length > a->central_size - at)
            return zip_bad_central;
        result = hold_central(a, &held, at + length);
        if (result != zip_ok)
            return result;
        at += length;
        ++*count;
    }
    return zip_ok;
}

// Writers before ZIP64 kept only the low 16 bits of a larger count.
bool count_agrees(const zip_archive &a, uint64_t count)
{
    return count == a.entries || (!a.zip64 && (count & 0xFFFF) == a.entries);
}

// The archive as the end record at tail + at says, its central directory
// read; with bytes after the record, also as many entries as it counts.
zip_result read_from_end_record(zip_archive *a, const uint8_t *tail, size_t length, size_t at)
{
    end_records end = {};
    end.end_at = a->size - length + at;
    zip_result result = read_end_records(a, tail + at, &end);
    if (result == zip_ok)
        result = place_central_directory(a, end);
    uint64_t count = 0;
    if (result == zip_ok)
        result = read_central_directory(a, &count);
    const bool followed = at + zip_end::size + le16(tail + at + zip_end::comment_length) < length;
    if (result == zip_ok && followed && !count_agrees(*a, count))
        return zip_bad_central;
    return result;
}

// What a record that did not hold left, so that the next one is read afresh.
void forget_structure(zip_archive *a)
{
    free(a->central);
    a->central = nullptr;
    a->zip64 = a->apk_signed = a->torrentzip = false;
}

// The end record lies in the last 65,557 bytes (22, and a comment of
// 65,535 at most). Taken first, the last one whose comment runs exactly
// to the end of the file, as a comment may hold the signature itself;
// else, as the peers read an archive with bytes after it, the last one
// that holds: its fields agree with the central directory before it.
// One that says the archive is empty is taken only where no other holds,
// as a signature in data or in a comment would.
zip_result read_structure(zip_archive *a)
{
    uint8_t *tail = a->window; // free until the local headers are read
    const size_t length = a->size < zip_end::size + 65535u ? a->size : zip_end::size + 65535u;
    if (read_at(*a, a->size - length, tail, length) != zip_ok)
        return zip_read_failed;
    const size_t last = length >= zip_end::size ? length - zip_end::size + 1 : 0;
    for (size_t i = last; i-- > 0;) {
        const uint8_t *p = tail + i;
        if (le32(p) == zip_end::signature &&
            i + zip_end::size + le16(p + zip_end::comment_length) == length)
            return read_from_end_record(a, tail, length, i);
    }
    size_t empty_at = SIZE_MAX;
    for (size_t i = last; i-- > 0;) {
        const uint8_t *p = tail + i;
        if (le32(p) != zip_end::signature ||
            i + zip_end::size + le16(p + zip_end::comment_length) > length)
            continue;
        const zip_result result = read_from_end_record(a, tail, length, i);
        if (result == zip_ok && (a->entries != 0 || a->central_size != 0))
            return zip_ok;
        if (result == zip_ok && empty_at == SIZE_MAX)
            empty_at = i;
        if (result == zip_read_failed || result == zip_no_memory)
            return result;
        forget_structure(a);
    }
    if (empty_at != SIZE_MAX)
        return read_from_end_record(a, tail, length, empty_at);
    uint8_t start[4] = {};
    if (a->size >= 4 && read_at(*a, 0, start, 4) != zip_ok)
        return zip_read_failed;
    return le32(start) == zip_local::signature ? zip_truncated : zip_not_zip;
}

} // namespace

zip_result open_zip_archive(const char *name, bool writable, zip_archive *archive,
                            sys_error *error) noexcept
{
    memset(archive, 0, sizeof *archive);
    const image_result opened = open_image(name, strlen(name), writable, &archive->image, error);
    if (opened == image_cannot_open)
        return zip_no_image;
    if (opened == image_read_only)
        return zip_read_only;
    if (opened == image_in_use)
        return zip_held;
    archive->size = archive->image.size;
    archive->window = static_cast<uint8_t *>(malloc(window_size + name_size));
    if (archive->window == nullptr) {
        close_zip_archive(archive);
        return zip_no_memory;
    }
    archive->name = reinterpret_cast<char *>(archive->window + window_size);
    const zip_result result = read_structure(archive);
    if (result != zip_ok)
        close_zip_archive(archive);
    return result;
}

void close_zip_archive(zip_archive *archive) noexcept
{
    free(archive->central);
    free(archive->window);
    archive->central = nullptr;
    archive->window = nullptr;
    close_image(archive->image);
}

namespace
{

// What the extra field walk finds besides the times.
struct extra_finds {
    const uint8_t *zip64;
    uint16_t zip64_length;
    const uint8_t *unicode;
    uint16_t unicode_length;
};

void add_slot(zip_place *place, uint16_t field, zip_time_kind kind, size_t at)
{
    place->slots[place->slot_count++] = {field, kind, static_cast<uint32_t>(at)};
}

// An extended-timestamp field: its flags say which times may follow, in
// order, and its length how many really do (often only the first).
void add_extended_times(zip_place *place, size_t data, uint16_t length)
{
    if (length == 0)
        return;
    const uint8_t flags = place->header[data];
    size_t at = data + 1;
    for (int kind = zip_written; kind <= zip_created; kind++) {
        if ((flags & 1 << kind) == 0)
            continue;
        if (at + 4 > data + length)
            return;
        add_slot(place, zip_field_extended_time, static_cast<zip_time_kind>(kind), at);
        at += 4;
    }
}

// An NTFS field: 4 reserved bytes, then tagged attributes; tag 1 holds the
// modification, access and creation times.
zip_result add_ntfs_times(zip_place *place, size_t data, uint16_t length)
{
    size_t at = data + 4;
    const size_t end = data + length;
    bool seen = false;
    while (at < end) {
        if (end - at < 4 || le16(place->header + at + 2) > end - at - 4)
            return zip_bad_extra;
        const uint16_t tag = le16(place->header + at);
        const uint16_t size = le16(place->header + at + 2);
        if (tag == 1 && size >= 24) {
            if (seen)
                return zip_bad_extra;
            seen = true;
            add_slot(place, zip_field_ntfs, zip_written, at + 4);
            add_slot(place, zip_field_ntfs, zip_accessed, at + 12);
            add_slot(place, zip_field_ntfs, zip_created, at + 20);
        }
        at += 4 + size;
    }
    return zip_ok;
}

// zipalign pads the extra field with up to three zero bytes, too few to be
// a field.
bool zero_padding(const uint8_t *p, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (p[i] != 0)
            return false;
    return true;
}

// Walks the extra field at [at, at + length) of the place's header by the
// fields' own lengths. A time field that comes twice would leave one of
// its copies stale, so it counts as damage.
zip_result walk_extra(zip_place *place, size_t at, size_t length, extra_finds *finds)
{
    const size_t end = at + length;
    unsigned seen = 0;
    place->slot_count = 0;
    while (at < end) {
        if (end - at < 4)
            return zero_padding(place->header + at, end - at) ? zip_ok : zip_bad_extra;
        if (le16(place->header + at + 2) > end - at - 4)
            return zip_bad_extra;
        const uint16_t id = le16(place->header + at);
        const uint16_t size = le16(place->header + at + 2);
        const size_t data = at + 4;
        const unsigned bit = id == zip_field_extended_time ? 1
                             : id == zip_field_ntfs        ? 2
                             : id == zip_field_old_unix    ? 4
                             : id == zip_field_pkware_unix ? 8
                                                           : 0;
        if (seen & bit)
            return zip_bad_extra;
        seen |= bit;
        if (id == zip_field_extended_time) {
            add_extended_times(place, data, size);
        } else if (id == zip_field_ntfs && size >= 4) {
            if (add_ntfs_times(place, data, size) != zip_ok)
                return zip_bad_extra;
        } else if ((id == zip_field_old_unix || id == zip_field_pkware_unix) && size >= 8) {
            add_slot(place, id, zip_accessed, data);
            add_slot(place, id, zip_written, data + 4);
        } else if (id == zip_field_zip64) {
            finds->zip64 = place->header + data;
            finds->zip64_length = size;
        } else if (id == zip_field_unicode_path) {
            finds->unicode = place->header + data;
            finds->unicode_length = size;
        }
        at = data + size;
    }
    return zip_ok;
}

// The sizes and offset that the central entry keeps in its ZIP64 field:
// each one whose 32-bit field is all ones, in this order.
zip_result read_zip64_values(const extra_finds &finds, uint64_t *uncompressed, uint64_t *compressed,
                             uint64_t *offset, uint32_t *disk)
{
    uint64_t *const wide[] = {uncompressed, compressed, offset};
    size_t at = 0;
    for (uint64_t *value : wide) {
        if (*value != 0xFFFFFFFF)
            continue;
        if (finds.zip64 == nullptr || at + 8 > finds.zip64_length)
            return zip_bad_zip64;
        *value = le64(finds.zip64 + at);
        at += 8;
    }
    if (*disk == 0xFFFF) {
        if (finds.zip64 == nullptr || at + 4 > finds.zip64_length)
            return zip_bad_zip64;
        *disk = le32(finds.zip64 + at);
    }
    return zip_ok;
}

// The Info-ZIP Unicode Path field counts only while its CRC still matches
// the stored name: a tool that renamed the entry without it left it stale.
void take_unicode_name(const extra_finds &finds, zip_entry *entry)
{
    if (finds.unicode == nullptr || finds.unicode_length < 5 || finds.unicode[0] != 1 ||
        le32(finds.unicode + 1) != crc32_of(entry->stored_name, entry->stored_name_length))
        return;
    entry->unicode_name = finds.unicode + 5;
    entry->unicode_name_length = static_cast<uint16_t>(finds.unicode_length - 5);
}

zip_result read_central_entry(zip_archive *a, const zip_cursor &cursor, zip_entry *entry)
{
    const uint64_t remaining = a->central_size - cursor.at;
    uint8_t *p = a->central + cursor.at;
    if (remaining < zip_central::size || le32(p) != zip_central::signature)
        return zip_bad_central;
    const uint16_t name_length = le16(p + zip_central::name_length);
    const uint16_t extra_length = le16(p + zip_central::extra_length);
    const size_t length =
        zip_central::size + name_length + extra_length + le16(p + zip_central::comment_length);
    if (length > remaining)
        return zip_bad_central;
    memset(entry, 0, sizeof *entry);
    entry->index = cursor.index;
    entry->central = {p, length, a->central_start + cursor.at, zip_central::time, {}, 0, 0, 0};
    entry->stored_name = p + zip_central::size;
    entry->stored_name_length = name_length;
    entry->flags = le16(p + zip_central::flags);
    entry->host = p[zip_central::made_by_host];
    entry->method = le16(p + zip_central::method);
    extra_finds finds = {};
    zip_result result =
        walk_extra(&entry->central, zip_central::size + name_length, extra_length, &finds);
    if (result != zip_ok)
        return result;
    uint64_t uncompressed = le32(p + zip_central::uncompressed_size);
    uint64_t compressed = le32(p + zip_central::compressed_size);
    uint64_t offset = le32(p + zip_central::local_offset);
    uint32_t disk = le16(p + zip_central::disk_start);
    result = read_zip64_values(finds, &uncompressed, &compressed, &offset, &disk);
    if (result != zip_ok)
        return result;
    if (disk != 0)
        return zip_split;
    entry->compressed_size = compressed;
    entry->uncompressed_size = uncompressed;
    // An offset that wraps past 2^64 with the stub added lies outside the
    // file: the local header's check refuses it, the central walk need not.
    entry->local_offset = offset > UINT64_MAX - a->shift ? UINT64_MAX : offset + a->shift;
    take_unicode_name(finds, entry);
    return zip_ok;
}

// Writes the changed local header bytes that the window holds.
zip_result write_held(zip_archive *a)
{
    if (a->held_end == 0)
        return zip_ok;
    const uint64_t first = a->held_first;
    const size_t length = static_cast<size_t>(a->held_end - first);
    a->held_first = a->held_end = 0;
    return write_image(a->image, first, a->window + (first - a->window_start), length) == image_ok
               ? zip_ok
               : zip_write_failed;
}

// The window holds [start, start + length) of the file after this, or the
// read failed; headers changed in it are written first.
zip_result fill_window(zip_archive *a, uint64_t start, size_t want)
{
    if (write_held(a) != zip_ok)
        return zip_write_failed;
    const uint64_t room = a->central_start - start;
    const size_t length = room < want ? static_cast<size_t>(room) : want;
    a->window_length = 0;
    if (read_at(*a, start, a->window, length) != zip_ok)
        return zip_read_failed;
    a->window_start = start;
    a->window_length = length;
    return zip_ok;
}

// Makes [start, start + length) of the file, which lies before the central
// directory, available in the window; a pointer to it. A start before the
// window's means a walk backwards (a central directory in reverse file
// order): the read then ends a little past start, so that it also holds
// the headers before it.
zip_result window_at(zip_archive *a, uint64_t start, size_t length, uint8_t **p)
{
    const bool held = start >= a->window_start && a->window_length >= length &&
                      start - a->window_start <= a->window_length - length;
    if (!held) {
        uint64_t from = start;
        if (a->window_length != 0 && start < a->window_start)
            from = start > window_behind ? start - window_behind : 0;
        const size_t before = static_cast<size_t>(start - from);
        const zip_result result = fill_window(
            a, from, before + (length > window_read - before ? length : window_read - before));
        if (result != zip_ok)
            return result;
    }
    *p = a->window + (start - a->window_start);
    return zip_ok;
}

// The local header, and the data after it, lie before the central
// directory and carry the central entry's name.
zip_result read_local_header(zip_archive *a, zip_entry *entry)
{
    const uint64_t at = entry->local_offset;
    if (at > a->central_start || a->central_start - at < zip_local::size)
        return zip_bad_local;
    uint8_t *p;
    zip_result result = window_at(a, at, zip_local::size, &p);
    if (result != zip_ok)
        return result;
    if (le32(p) != zip_local::signature)
        return zip_bad_local;
    const uint16_t name_length = le16(p + zip_local::name_length);
    const uint16_t extra_length = le16(p + zip_local::extra_length);
    const size_t length = zip_local::size + name_length + extra_length;
    const uint64_t room = a->central_start - at;
    if (length > room || entry->compressed_size > room - length)
        return zip_bad_local;
    result = window_at(a, at, length, &p);
    if (result != zip_ok)
        return result;
    if (name_length != entry->stored_name_length ||
        !words_equal(reinterpret_cast<const char *>(p + zip_local::size),
                     reinterpret_cast<const char *>(entry->stored_name), name_length))
        return zip_name_mismatch;
    entry->local = {p, length, at, zip_local::time, {}, 0, 0, 0};
    entry->has_local = true;
    extra_finds finds = {};
    return walk_extra(&entry->local, zip_local::size + name_length, extra_length, &finds);
}

} // namespace

int next_zip_entry(zip_archive *archive, zip_cursor *cursor, zip_entry *entry,
                   bool with_local) noexcept
{
    if (cursor->at == archive->central_size)
        return 1;
    zip_result result = read_central_entry(archive, *cursor, entry);
    if (result == zip_ok && with_local)
        result = read_local_header(archive, entry);
    if (result != zip_ok)
        return result;
    cursor->at += entry->central.length;
    cursor->index++;
    return zip_ok;
}

namespace
{

// Where an entry's local header and data lie in the file.
struct extent {
    uint64_t start, end;
};

int by_start(const void *x, const void *y)
{
    const uint64_t a = static_cast<const extent *>(x)->start;
    const uint64_t b = static_cast<const extent *>(y)->start;
    return a < b ? -1 : a > b;
}

// Traditional encryption checks its password against a byte of the DOS
// time when the entry's CRC comes after the data: a new time would lock it.
bool checks_time(const zip_entry &e)
{
    const uint16_t flags = e.flags | (e.has_local ? le16(e.local.header + zip_local::flags) : 0);
    return (flags & zip_encrypted) && !(flags & zip_strong) && e.method != zip_aes_method &&
           (flags & zip_descriptor);
}

// Strong encryption, or a local header masked for an encrypted central
// directory: what its stamps protect is not known, so no write may change
// them.
bool guarded(const zip_entry &e)
{
    const uint16_t flags = e.flags | (e.has_local ? le16(e.local.header + zip_local::flags) : 0);
    return (flags & (zip_masked | zip_strong)) != 0;
}

// No two entries share a byte of header or data.
zip_result check_overlaps(extent *extents, uint64_t count)
{
    if (count < 2)
        return zip_ok; // an empty archive has no extents at all
    qsort(extents, static_cast<size_t>(count), sizeof *extents, by_start);
    for (uint64_t i = 1; i < count; i++)
        if (extents[i].start < extents[i - 1].end)
            return zip_bad_local;
    return zip_ok;
}

zip_result walk_all_entries(zip_archive *a, zip_check check, extent *extents, zip_visitor visit,
                            void *context)
{
    zip_cursor cursor = {};
    zip_entry e;
    uint64_t count = 0;
    int result;
    while ((result = next_zip_entry(a, &cursor, &e, check != zip_check_central)) == zip_ok) {
        if (check != zip_check_central) {
            extents[count] = {e.local_offset, e.local_offset + e.local.length + e.compressed_size};
            a->time_encrypted = a->time_encrypted || checks_time(e);
            a->guarded = a->guarded || guarded(e);
        }
        if (visit != nullptr && !visit(a, e, context))
            return zip_no_memory;
        count++;
    }
    if (result != 1)
        return static_cast<zip_result>(result);
    if (!count_agrees(*a, count))
        return zip_bad_central;
    return check == zip_check_central ? zip_ok : check_overlaps(extents, count);
}

} // namespace

zip_result check_zip_archive(zip_archive *archive, zip_check check, zip_visitor visit,
                             void *context) noexcept
{
    if (check == zip_check_writes && archive->apk_signed)
        return zip_apk_signed;
    if (check == zip_check_writes && archive->torrentzip)
        return zip_torrentzip;
    if (check == zip_check_writes &&
        archive->central_start + archive->central_size > archive->image.write_limit)
        return zip_beyond_limit;
    archive->time_encrypted = archive->guarded = false;
    // Every entry takes 46 central bytes, so the count of extents is bounded
    // by the central directory already held; a wrapped count may run past it.
    const uint64_t most = archive->central_size / zip_central::size;
    extent *extents = nullptr;
    if (check != zip_check_central && most > 0) {
        extents = static_cast<extent *>(malloc(static_cast<size_t>(most) * sizeof *extents));
        if (extents == nullptr)
            return zip_no_memory;
    }
    const zip_result result = walk_all_entries(archive, check, extents, visit, context);
    free(extents);
    return result;
}

namespace
{

// Info-ZIP's numbers of the hosts whose names are in code page 437.
bool dos_like_host(uint8_t host)
{
    return host == 0 || host == 6 || host == 11 || host == 14;
}

// The code point of the well-formed UTF-8 character of n bytes at p.
uint32_t decode_utf8(const uint8_t *p, size_t n)
{
    const uint8_t lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t c = p[0] & lead_bits[n];
    for (size_t i = 1; i < n; i++)
        c = c << 6 | (p[i] & 0x3F);
    return c;
}

} // namespace

size_t zip_entry_name(zip_archive *archive, const zip_entry &entry) noexcept
{
    char *out = archive->name;
    const bool flagged = (entry.flags & zip_utf8) != 0;
    if (flagged || entry.unicode_name != nullptr || !dos_like_host(entry.host)) {
        const bool unicode = !flagged && entry.unicode_name != nullptr;
        const size_t length = unicode ? entry.unicode_name_length : entry.stored_name_length;
        memcpy(out, unicode ? entry.unicode_name : entry.stored_name, length);
        out[length] = '\0';
        return length;
    }
    // ASCII comes as it is: eight bytes a step while none has its high bit.
    const uint8_t *stored = entry.stored_name;
    size_t i = 0;
    for (uint64_t w; i + 8 <= entry.stored_name_length && word_ascii(w = word_load(stored + i));
         i += 8)
        word_store(out + i, w);
    size_t length = i;
    for (; i < entry.stored_name_length; i++)
        length += static_cast<size_t>(encode_utf8(code_point_437(stored[i]), out + length));
    out[length] = '\0';
    return length;
}

bool zip_name_once_437(const zip_entry &entry) noexcept
{
    return !(entry.flags & zip_utf8) && entry.unicode_name == nullptr && !dos_like_host(entry.host);
}

ptrdiff_t zip_name_from_437(const char *name, size_t length, char *out) noexcept
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(name);
    size_t n = 0;
    for (size_t at = 0; at < length; n++) {
        if (p[at] < 0x80) {
            out[n] = name[at++];
            continue;
        }
        const size_t width = utf8_character_length(p + at, length - at);
        if (width == 0)
            return -1;
        const uint32_t c = decode_utf8(p + at, width);
        at += width;
        int byte = 0x80;
        while (byte <= 0xFF && code_point_437(static_cast<uint8_t>(byte)) != c)
            byte++;
        if (byte > 0xFF)
            return -1;
        out[n] = static_cast<char>(byte);
    }
    return static_cast<ptrdiff_t>(n);
}

zip_result find_zip_entry(zip_archive *archive, const char *name, size_t length,
                          zip_entry *entry) noexcept
{
    // The exact name is the entry meant; a directory's name without its
    // '/' only where no entry has the exact name (a file "foo" beside a
    // directory "foo/" is the file). Two of the same kind are ambiguous.
    zip_cursor cursor = {};
    zip_entry e, directory;
    int exact = 0, without_slash = 0;
    int result;
    while ((result = next_zip_entry(archive, &cursor, &e, false)) == zip_ok) {
        const size_t n = zip_entry_name(archive, e);
        const char *stored = archive->name;
        if (n < length || n > length + 1 || memcmp(stored, name, length) != 0)
            continue;
        if (n == length) {
            exact++;
            *entry = e;
        } else if (stored[length] == '/') {
            without_slash++;
            directory = e;
        }
    }
    if (result != 1)
        return static_cast<zip_result>(result);
    if (exact == 0 && without_slash == 1)
        *entry = directory;
    if (exact > 1 || (exact == 0 && without_slash > 1))
        return zip_ambiguous;
    if (exact == 0 && without_slash == 0)
        return zip_no_such_entry;
    return read_local_header(archive, entry);
}

int64_t read_time_slot(const zip_place &place, const zip_time_slot &slot) noexcept
{
    const uint8_t *p = place.header + slot.at;
    switch (slot.field) {
    case zip_field_ntfs:
        return static_cast<int64_t>(le64(p));
    default:
        // Info-ZIP's fields were signed once, but zip and bsdtar store a
        // time after 2038 unsigned, and 7zz and bsdtar always read it so.
        return le32(p);
    }
}

uint64_t read_slot_value(const zip_place &place, const zip_time_slot &slot) noexcept
{
    const uint8_t *p = place.header + slot.at;
    return slot.field == zip_field_ntfs ? le64(p) : le32(p);
}

file_stamp read_dos_stamp(const zip_place &place) noexcept
{
    return {le16(place.header + place.dos_at), le16(place.header + place.dos_at + 2)};
}

namespace
{

// Puts bytes into the header and widens the span that must be written.
void put_bytes(zip_place *place, size_t at, const uint8_t *bytes, size_t length)
{
    if (memcmp(place->header + at, bytes, length) == 0)
        return;
    memcpy(place->header + at, bytes, length);
    if (place->dirty_end == 0 || at < place->dirty_first)
        place->dirty_first = at;
    if (at + length > place->dirty_end)
        place->dirty_end = at + length;
}

void put_dos_stamp(zip_place *place, file_stamp stamp)
{
    uint8_t words[4];
    put_le16(words, stamp.time_word);
    put_le16(words + 2, stamp.date_word);
    put_bytes(place, place->dos_at, words, 4);
}

// NTFS times count from 1601 in 100 ns steps.
uint64_t ntfs_time(time_t moment)
{
    return static_cast<uint64_t>(moment + zip_ntfs_epoch_seconds) * zip_ntfs_steps;
}

// A moment into a slot, which must be able to hold it.
void put_time_slot(zip_place *place, const zip_time_slot &slot, time_t moment)
{
    uint8_t bytes[8];
    if (slot.field == zip_field_ntfs) {
        put_le64(bytes, ntfs_time(moment));
        put_bytes(place, slot.at, bytes, 8);
        return;
    }
    put_le32(bytes, static_cast<uint32_t>(moment));
    put_bytes(place, slot.at, bytes, 4);
}

bool slot_holds(const zip_time_slot &slot, time_t moment)
{
    if (moment == static_cast<time_t>(-1))
        return false;
    if (slot.field == zip_field_ntfs)
        return moment >= -zip_ntfs_epoch_seconds;
    // 32 bits, read unsigned: up to 2106-02-07 06:28:15 UTC.
    return moment >= 0 && moment <= static_cast<time_t>(UINT32_MAX);
}

// An NTFS time of 0 says that none is stored, and stays so.
bool slot_empty(const zip_place &place, const zip_time_slot &slot)
{
    return slot.field == zip_field_ntfs && le64(place.header + slot.at) == 0;
}

zip_result write_place(const zip_archive &a, zip_place *place)
{
    if (place->dirty_end == 0)
        return zip_ok;
    const size_t first = place->dirty_first;
    const size_t length = place->dirty_end - first;
    place->dirty_first = place->dirty_end = 0;
    return write_image(a.image, place->offset + first, place->header + first, length) == image_ok
               ? zip_ok
               : zip_write_failed;
}

bool set_place(zip_place *place, file_stamp stamp, time_t moment, bool write)
{
    for (int i = 0; i < place->slot_count; i++) {
        const zip_time_slot &slot = place->slots[i];
        if (slot.kind != zip_written || slot_empty(*place, slot))
            continue;
        if (!slot_holds(slot, moment))
            return false;
        if (write)
            put_time_slot(place, slot, moment);
    }
    if (write)
        put_dos_stamp(place, stamp);
    return true;
}

} // namespace

zip_result set_zip_entry(zip_archive *archive, zip_entry *entry, file_stamp stamp,
                         time_t moment) noexcept
{
    if (guarded(*entry))
        return zip_strong_encrypted;
    if (checks_time(*entry))
        return zip_time_encrypted;
    // Every field of both places must take the moment before either changes.
    zip_place *const places[] = {&entry->local, &entry->central};
    for (zip_place *place : places)
        if (!set_place(place, stamp, moment, false))
            return zip_moment_unfit;
    for (zip_place *place : places) {
        set_place(place, stamp, moment, true);
        if (write_place(*archive, place) != zip_ok)
            return zip_write_failed;
    }
    return sync_image(archive->image) == image_ok ? zip_ok : zip_write_failed;
}

namespace
{

struct clamp_limit {
    uint32_t number;
    file_stamp stamp;
    time_t moment;
};

void clamp_place(zip_place *place, const clamp_limit &limit)
{
    if (number_from_stamp(read_dos_stamp(*place)) > limit.number)
        put_dos_stamp(place, limit.stamp);
    for (int i = 0; i < place->slot_count; i++) {
        const zip_time_slot &slot = place->slots[i];
        if (slot.field == zip_field_ntfs) {
            if (le64(place->header + slot.at) > ntfs_time(limit.moment))
                put_time_slot(place, slot, limit.moment);
        } else if (read_time_slot(*place, slot) > limit.moment) {
            put_time_slot(place, slot, limit.moment);
        }
    }
}

// Takes the bytes from first to end into the span of changed bytes from
// *span_first to *span_end (none where *span_end is 0), after it or
// before it (a walk backwards): false, leaving it as it is, where more
// than written_gap lies between, so that it must be written first.
bool widen_span(uint64_t *span_first, uint64_t *span_end, uint64_t first, uint64_t end)
{
    if (*span_end == 0) {
        *span_first = first;
        *span_end = end;
    } else if (first >= *span_end && first - *span_end <= written_gap) {
        *span_end = end;
    } else if (end <= *span_first && *span_first - end <= written_gap) {
        *span_first = first;
    } else {
        return false;
    }
    return true;
}

// Changed central entries gathered into spans of the central directory,
// each written in one piece.
struct central_span {
    uint64_t first, end;
    bool flushed; // a part went out already
};

zip_result flush_span(const zip_archive &a, central_span *span)
{
    if (span->end == 0)
        return zip_ok;
    const uint64_t first = span->first;
    const size_t length = static_cast<size_t>(span->end - first);
    span->first = span->end = 0;
    span->flushed = true;
    return write_image(a.image, a.central_start + first, a.central + first, length) == image_ok
               ? zip_ok
               : zip_write_failed;
}

zip_result add_to_span(const zip_archive &a, central_span *span, zip_place *place)
{
    if (place->dirty_end == 0)
        return zip_ok;
    const uint64_t base = static_cast<uint64_t>(place->header - a.central);
    const uint64_t first = base + place->dirty_first;
    const uint64_t end = base + place->dirty_end;
    place->dirty_first = place->dirty_end = 0;
    if (widen_span(&span->first, &span->end, first, end))
        return zip_ok;
    const zip_result result = flush_span(a, span);
    if (result == zip_ok)
        (void)widen_span(&span->first, &span->end, first, end);
    return result;
}

// Holds a local header's changed bytes, which the window keeps, to go out
// with those of the headers near it; writes the held ones first when it
// lies too far from them. The window moves only once they are written,
// so the bytes between lie in it too.
zip_result hold_local(zip_archive *a, zip_place *place)
{
    if (place->dirty_end == 0)
        return zip_ok;
    const uint64_t first = place->offset + place->dirty_first;
    const uint64_t end = place->offset + place->dirty_end;
    place->dirty_first = place->dirty_end = 0;
    if (widen_span(&a->held_first, &a->held_end, first, end))
        return zip_ok;
    const zip_result result = write_held(a);
    if (result == zip_ok)
        (void)widen_span(&a->held_first, &a->held_end, first, end);
    return result;
}

} // namespace

zip_result zip_restamp_changes(const zip_entry &entry, zip_restamper restamp,
                               void *context) noexcept
{
    uint8_t *local = static_cast<uint8_t *>(malloc(entry.local.length));
    uint8_t *central = static_cast<uint8_t *>(malloc(entry.central.length));
    zip_result result = zip_no_memory;
    if (local != nullptr && central != nullptr) {
        zip_entry copy = entry;
        memcpy(local, entry.local.header, entry.local.length);
        memcpy(central, entry.central.header, entry.central.length);
        copy.local.header = local;
        copy.central.header = central;
        copy.local.dirty_end = copy.central.dirty_end = 0;
        restamp(&copy, context);
        const bool changed = copy.local.dirty_end != 0 || copy.central.dirty_end != 0;
        result = changed ? zip_strong_encrypted : zip_ok;
    }
    free(local);
    free(central);
    return result;
}

namespace
{

// Before any write: no entry that encryption guards would change.
zip_result check_guarded(zip_archive *a, zip_restamper restamp, void *context)
{
    zip_cursor cursor = {};
    zip_entry e;
    int result;
    while ((result = next_zip_entry(a, &cursor, &e, true)) == zip_ok) {
        if (!guarded(e))
            continue;
        const zip_result changes = zip_restamp_changes(e, restamp, context);
        if (changes != zip_ok)
            return changes;
    }
    return result == 1 ? zip_ok : static_cast<zip_result>(result);
}

} // namespace

zip_result restamp_zip_archive(zip_archive *archive, zip_restamper restamp, void *context) noexcept
{
    if (archive->guarded) {
        const zip_result result = check_guarded(archive, restamp, context);
        if (result != zip_ok)
            return result;
    }
    zip_cursor cursor = {};
    central_span span = {};
    zip_entry e;
    int result;
    bool changed = false;
    while ((result = next_zip_entry(archive, &cursor, &e, true)) == zip_ok) {
        restamp(&e, context);
        changed = changed || e.local.dirty_end != 0;
        if (hold_local(archive, &e.local) != zip_ok ||
            add_to_span(*archive, &span, &e.central) != zip_ok) {
            archive->held_end = 0;
            return zip_write_failed;
        }
    }
    // The next header's read writes the held ones first, and may fail.
    if (result == zip_write_failed)
        return zip_write_failed;
    if (write_held(archive) != zip_ok)
        return zip_write_failed;
    // A read that fails once headers are written leaves the pass partial,
    // as a failed write does: not a refusal that changed nothing.
    if (result != 1)
        return changed || span.flushed ? zip_failed_part_way : static_cast<zip_result>(result);
    if (flush_span(*archive, &span) != zip_ok)
        return zip_write_failed;
    return sync_image(archive->image) == image_ok ? zip_ok : zip_write_failed;
}

namespace
{

void clamp_entry(zip_entry *entry, void *context)
{
    const clamp_limit &l = *static_cast<const clamp_limit *>(context);
    clamp_place(&entry->local, l);
    clamp_place(&entry->central, l);
}

} // namespace

zip_result clamp_zip_archive(zip_archive *archive, file_stamp limit, time_t moment) noexcept
{
    if (archive->time_encrypted)
        return zip_time_encrypted;
    clamp_limit l = {number_from_stamp(limit), limit, moment};
    return restamp_zip_archive(archive, clamp_entry, &l);
}

bool zip_place_takes(const zip_place &place, time_t moment) noexcept
{
    zip_place copy = place; // set_place reads only, when not writing
    return set_place(&copy, {}, moment, false);
}

void put_zip_written(zip_place *place, file_stamp stamp, time_t moment) noexcept
{
    set_place(place, stamp, moment, true);
}

void put_zip_dos_stamp(zip_place *place, file_stamp stamp) noexcept
{
    put_dos_stamp(place, stamp);
}

void put_zip_slot(zip_place *place, const zip_time_slot &slot, uint64_t raw) noexcept
{
    uint8_t bytes[8];
    if (slot.field == zip_field_ntfs) {
        put_le64(bytes, raw);
        put_bytes(place, slot.at, bytes, 8);
        return;
    }
    put_le32(bytes, static_cast<uint32_t>(raw));
    put_bytes(place, slot.at, bytes, 4);
}

bool zip_entry_time_checked(const zip_entry &entry) noexcept
{
    return checks_time(entry);
}

bool zip_entry_guarded(const zip_entry &entry) noexcept
{
    return guarded(entry);
}

const char *zip_result_text(int result) noexcept
{
    switch (result) {
        IMAGE_RESULT_MAP(IMAGE_RESULT_TEXT)
        ZIP_RESULT_MAP(IMAGE_RESULT_TEXT)
    default:
        return "a write failed";
    }
}
