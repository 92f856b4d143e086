// A ZIP archive's stamps in place: its central directory found past any stub
// (ZIP64 too), every entry and local header checked before a write, every
// stored last-write time read, only stamp bytes written (and between near
// ones, their own bytes as read). No command line.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "formats/image_result.h"
#include "stamp/stamp_number.h"
#include "sys/image_access.h"

// ZIP's own results, beside the shared ones (formats/image_result.h).
#define ZIP_RESULT_MAP(XX)                                                                         \
    /* no end-of-central-directory record, nor a ZIP start */                                      \
    XX(not_zip, IMAGE_MORE_RESULTS, "not a ZIP archive")                                           \
    /* starts as a ZIP, but its end record is missing */                                           \
    XX(truncated, IMAGE_MORE_RESULTS - 1, "truncated: no end-of-central-directory record")         \
    XX(split, IMAGE_MORE_RESULTS - 2, "an archive split across disks")                             \
    XX(bad_central, IMAGE_MORE_RESULTS - 3,                                                        \
       "a damaged central directory (outside the file, misplaced, or a wrong signature)")          \
    XX(bad_local, IMAGE_MORE_RESULTS - 4,                                                          \
       "a damaged local header (outside the file, overlapping, or a wrong signature)")             \
    XX(name_mismatch, IMAGE_MORE_RESULTS - 5,                                                      \
       "a local header names another entry than the central directory")                            \
    XX(bad_extra, IMAGE_MORE_RESULTS - 6,                                                          \
       "a damaged extra field (running past its end, or a time field twice)")                      \
    XX(bad_zip64, IMAGE_MORE_RESULTS - 7, "inconsistent ZIP64 records")                            \
    XX(apk_signed, IMAGE_MORE_RESULTS - 8,                                                         \
       "an APK signing block: changing any stamp would break its signature")                       \
    XX(time_encrypted, IMAGE_MORE_RESULTS - 9,                                                     \
       "an encrypted entry whose password check uses its DOS time")                                \
    XX(strong_encrypted, IMAGE_MORE_RESULTS - 10,                                                  \
       "strong encryption or an encrypted central directory")                                      \
    XX(torrentzip, IMAGE_MORE_RESULTS - 11,                                                        \
       "a TorrentZip archive, whose stamps are fixed by its rules")                                \
    XX(no_such_entry, IMAGE_MORE_RESULTS - 12, "no such entry")                                    \
    XX(ambiguous, IMAGE_MORE_RESULTS - 13, "more than one entry has this name")                    \
    /* a moment an extra field of the entry cannot hold */                                         \
    XX(moment_unfit, IMAGE_MORE_RESULTS - 14,                                                      \
       "the entry's extra fields cannot hold that moment (after 2106-02-07 06:28:15 UTC)")         \
    XX(no_memory, IMAGE_MORE_RESULTS - 15, "too large a central directory to hold in memory")      \
    XX(read_failed, IMAGE_MORE_RESULTS - 16, "a read failed")

#define ZIP_RESULT_NAME(name, value, text) zip_##name = value,
enum zip_result { zip_ok = 0, IMAGE_RESULT_MAP(ZIP_RESULT_NAME) ZIP_RESULT_MAP(ZIP_RESULT_NAME) };
#undef ZIP_RESULT_NAME

// The text of a refusal for a result; null for zip_no_image, whose text is
// the system's reason.
[[nodiscard]] const char *zip_result_text(int result) noexcept;

struct zip_archive {
    image_file image;
    uint64_t size;
    uint8_t *central; // the whole central directory, as stored
    uint64_t central_size;
    uint64_t central_start; // where it really starts in the file
    uint64_t shift;         // bytes before the archive that its offsets leave out
    uint64_t entries;
    bool zip64; // the counts come from a ZIP64 record
    bool apk_signed;
    bool torrentzip;
    bool time_encrypted; // an entry whose encryption checks the DOS time (after a check)
    bool guarded;        // an entry that strong encryption guards (after a check)
    uint8_t *window;     // local headers, read in large pieces
    uint64_t window_start;
    size_t window_length;
    // Changed local header bytes in the window not yet written: a pass
    // writes near headers in one piece, before the window moves on.
    uint64_t held_first, held_end;
    char *name; // one entry's name as UTF-8
};

// Opens the archive and finds its central directory; the central
// directory's records are checked by check_zip_archive.
[[nodiscard]] zip_result open_zip_archive(const char *name, bool writable, zip_archive *archive,
                                          sys_error *error) noexcept;

void close_zip_archive(zip_archive *archive) noexcept;

// Which stored time a slot holds.
enum zip_time_kind : uint8_t { zip_written, zip_accessed, zip_created };

// One time of an extra field: where it is in its header and how it counts.
struct zip_time_slot {
    uint16_t field; // zip_field_extended_time, _ntfs, _old_unix or _pkware_unix
    zip_time_kind kind;
    uint32_t at; // offset within the header, which may run past 64 KiB
};

// At most: three extended times, three NTFS times, two of each Unix field.
constexpr int zip_slots_max = 10;

// An entry's local header or central directory entry, as stored.
struct zip_place {
    uint8_t *header;
    size_t length;   // with name and extra field (and comment, centrally)
    uint64_t offset; // in the file
    uint16_t dos_at; // of the DOS time word; the date word follows
    zip_time_slot slots[zip_slots_max];
    int slot_count;
    size_t dirty_first, dirty_end; // changed bytes not yet written
};

struct zip_entry {
    uint64_t index;
    zip_place central; // within the archive's central directory
    zip_place local;   // within the window: valid until the next local header is read
    bool has_local;
    const uint8_t *stored_name;
    uint16_t stored_name_length;
    uint16_t flags;
    uint16_t method;
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint64_t local_offset;       // as found in the file, the shift added
    const uint8_t *unicode_name; // a valid Info-ZIP Unicode Path, or null
    uint16_t unicode_name_length;
    uint8_t host; // the system it was made on, as "version made by" says
};

// Walks the central directory from the start, entry by entry.
struct zip_cursor {
    uint64_t at;    // within the central directory
    uint64_t index; // of the next entry
};

// The next entry, checked, with its local header when with_local: zip_ok
// with the entry, 1 after the last, or the refusal.
[[nodiscard]] int next_zip_entry(zip_archive *archive, zip_cursor *cursor, zip_entry *entry,
                                 bool with_local) noexcept;

enum zip_check { zip_check_central, zip_check_locals, zip_check_writes };

// The whole archive, up to the local headers (no overlap among them) and,
// for writes, the refusals that protect signatures, and
// zip_beyond_limit where the central directory, whose end is the last
// byte any write may change, runs past the image's write_limit: every
// write path checks so before its first write.
// Where visit is given, it is called for each entry as the check walks
// them, in central-directory order, with its local header unless the
// check is zip_check_central; false from it ends the check as
// zip_no_memory.
using zip_visitor = bool (*)(zip_archive *archive, const zip_entry &entry, void *context);
[[nodiscard]] zip_result check_zip_archive(zip_archive *archive, zip_check check,
                                           zip_visitor visit = nullptr,
                                           void *context = nullptr) noexcept;

// The entry's name in the archive's name buffer, as the peers show it; its
// length. Flagged UTF-8 (bit 11), the name as stored; else a valid Unicode
// Path field; else read by its host: code page 437 for the DOS-like ones
// (MS-DOS, OS/2 HPFS, NTFS, VFAT), the stored bytes for every other (Unix
// zip stores the system's own encoding). Stored bytes may be ill-formed.
[[nodiscard]] size_t zip_entry_name(zip_archive *archive, const zip_entry &entry) noexcept;

// Whether the entry's name was read as code page 437 before names followed
// their host, though it is now read as stored: listings saved then name it
// by that reading.
[[nodiscard]] bool zip_name_once_437(const zip_entry &entry) noexcept;

// The bytes whose code page 437 reading is the UTF-8 name, into out (room
// for length bytes, which may be name itself); their count, or -1 where a
// character has no byte in the code page.
[[nodiscard]] ptrdiff_t zip_name_from_437(const char *name, size_t length, char *out) noexcept;

// The entry that the UTF-8 name names: the one whose name it is exactly,
// else a directory's without its trailing '/'; zip_ambiguous where two
// entries have that name. With its local header read.
[[nodiscard]] zip_result find_zip_entry(zip_archive *archive, const char *name, size_t length,
                                        zip_entry *entry) noexcept;

// A stored time of a field as the extractors read it: for the 32-bit
// fields Unix seconds, unsigned (the Info-ZIP fields too: unzip, 7zz and
// bsdtar extract a value with bit 31 set as after 2038, not before 1970);
// for NTFS the 100 ns steps since 1601 (0 meaning none stored), negative
// where the top bit is set.
[[nodiscard]] int64_t read_time_slot(const zip_place &place, const zip_time_slot &slot) noexcept;

// The slot's integer as stored, unsigned: 32 bits, or NTFS's 64.
[[nodiscard]] uint64_t read_slot_value(const zip_place &place, const zip_time_slot &slot) noexcept;
[[nodiscard]] file_stamp read_dos_stamp(const zip_place &place) noexcept;

// Seconds between 1601 and 1970, and NTFS steps in a second.
constexpr int64_t zip_ntfs_epoch_seconds = 11644473600;
constexpr int64_t zip_ntfs_steps = 10000000;

// Writes stamp's words into both DOS places and moment into every
// modification time of the entry's extra fields, then syncs. Refuses an
// entry that strong encryption guards, one whose traditional encryption
// is checked against its time, and a
// moment that one of its fields cannot hold ((time_t)-1, no moment, fits
// none), before writing anything. The archive checked for writes first.
[[nodiscard]] zip_result set_zip_entry(zip_archive *archive, zip_entry *entry, file_stamp stamp,
                                       time_t moment) noexcept;

// Every DOS stamp with a number above limit's becomes limit; every extra
// field time after moment becomes moment; then syncs. The archive checked
// for writes first, which finds any entry whose traditional encryption
// forbids it; refused, as a restamp is, where it would change an entry
// that strong encryption guards.
[[nodiscard]] zip_result clamp_zip_archive(zip_archive *archive, file_stamp limit,
                                           time_t moment) noexcept;

// Called for each entry, with its local header, in central-directory
// order: changes the bytes of its places by the put_zip_ functions.
using zip_restamper = void (*)(zip_entry *entry, void *context);

// A pass that rewrites stamps across the archive, as a clamp does: the
// changed bytes of the local headers and of the central directory in
// spans that never split one header's or entry's; then syncs. The
// archive checked for writes first, and every refusal of the caller's
// made before this; zip_strong_encrypted, before any write, where restamp
// would change an entry that strong encryption guards.
[[nodiscard]] zip_result restamp_zip_archive(zip_archive *archive, zip_restamper restamp,
                                             void *context) noexcept;

// Whether restamp would change the entry (with its local header), tried
// on copies of its places: zip_strong_encrypted where it would, zip_ok
// where not, or zip_no_memory.
[[nodiscard]] zip_result zip_restamp_changes(const zip_entry &entry, zip_restamper restamp,
                                             void *context) noexcept;

// Whether every last-write time of the place's extra fields can hold
// moment, as set requires.
[[nodiscard]] bool zip_place_takes(const zip_place &place, time_t moment) noexcept;

// As set writes one place: stamp's words, moment in every last-write time
// of its extra fields (an empty NTFS one left empty). Must take it.
void put_zip_written(zip_place *place, file_stamp stamp, time_t moment) noexcept;

// The DOS words, and one slot's value as stored (32 bits, NTFS 64).
void put_zip_dos_stamp(zip_place *place, file_stamp stamp) noexcept;
void put_zip_slot(zip_place *place, const zip_time_slot &slot, uint64_t raw) noexcept;

// An entry whose traditional encryption checks its DOS time, which no
// write may change.
[[nodiscard]] bool zip_entry_time_checked(const zip_entry &entry) noexcept;
// An entry (with its local header) that strong encryption guards, or whose
// local header is masked: no write may change its stamps.
[[nodiscard]] bool zip_entry_guarded(const zip_entry &entry) noexcept;
