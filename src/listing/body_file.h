// Body files for timelines, in the Sleuth Kit's 3.x form that mactime and
// plaso read: MD5|NAME|INODE|MODE|UID|GID|SIZE|ATIME|MTIME|CTIME|CRTIME.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "listing/listing.h"
#include "stamp/stamp_number.h"
#include "time/local_time.h"

struct body_entry {
    // The entry's name as -l prints it (escaped); the line gets a leading
    // '/' where it has none and no trailing '/'.
    const char *name;
    size_t name_length;
    uint64_t inode;
    char type;     // 'r' for a file, 'd' for a directory, 'l' for a link...
    unsigned mode; // the permission bits, 0 to 0777
    uint64_t uid, gid, size;
    // UTC seconds since 1970, 0 where the entry stores no such time.
    int64_t accessed, written, changed, created;
};

// One line, '|' in the name as \174 so that the line stays one entry.
void add_body_line(listing *out, const body_entry &entry) noexcept;

// The mode that fls gives a FAT or exFAT entry from its attributes:
// read-only takes the read bits away, hidden the write bits.
[[nodiscard]] unsigned body_fat_mode(uint8_t attributes) noexcept;

// The moment of a stamp's words read in the current zone by the clock
// rule, whole seconds, with a 10 ms byte (0 to 199) added; false for words
// or a byte out of range, which a body file writes as 0.
[[nodiscard]] bool body_local_time(file_stamp stamp, unsigned tens_of_ms,
                                   int64_t *seconds) noexcept;

// The same, by a day kept for the next stamp of that day (see
// stamp_moment_kept): for the many stamps of an image.
[[nodiscard]] bool body_local_time(file_stamp stamp, unsigned tens_of_ms, kept_day *day,
                                   int64_t *seconds) noexcept;

// The same at a fixed offset from UTC (seconds east).
[[nodiscard]] bool body_time_at_offset(file_stamp stamp, unsigned tens_of_ms, long offset,
                                       int64_t *seconds) noexcept;

// Local midnight of a date word (FAT's access date); false out of range.
[[nodiscard]] bool body_local_date(uint16_t date_word, int64_t *seconds) noexcept;
[[nodiscard]] bool body_local_date(uint16_t date_word, kept_day *day, int64_t *seconds) noexcept;
