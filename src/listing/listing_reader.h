// Reading the listings that the image tools print, for -r: a stream of
// lines (a file or "-"), and the parts of -l lines, -L entry lines and
// time lines. Memory grows with the longest line only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "listing/listing.h"
#include "stamp/stamp_number.h"
#include "sys/text_input.h"

// A NUMBER with the date the listings print for it, as its words; number
// listing_no_number where none is held.
struct listing_number_date {
    uint64_t number;
    listing_date date;
};
constexpr uint64_t listing_no_number = UINT64_MAX;

// The stream: bytes read and not yet handed out as lines, in a buffer
// that grows (by realloc) only to hold the longest line.
struct listing_reader {
    text_input input;
    char *buffer;
    size_t capacity;
    size_t start, end; // the bytes not yet handed out
    uint64_t line;     // the number of the last line handed out, from 1
    bool at_end;       // the input has no more bytes
    // The NUMBER whose date the restore loop made last, with that date:
    // mostly the last entry line's, which the time lines of its block
    // repeat, as next entry lines often do. A line whose NUMBER or RAW is
    // it is checked against that date, which is not made again.
    listing_number_date known_date;
};

enum listing_result {
    listing_ok = 0,
    listing_at_end = 1,       // no more lines
    listing_cannot_open = -1, // the sys_error says why
    listing_read_failed = -2, // the sys_error says why
    listing_no_memory = -3,   // for a line this long
};

[[nodiscard]] listing_result open_listing(const char *name, listing_reader *reader,
                                          sys_error *error) noexcept;
void close_listing(listing_reader *reader) noexcept;

// The next line, without its LF or CR LF, NUL-terminated in the reader's
// buffer (valid until the next call); a last line without a line end
// counts. listing_ok, listing_at_end, or a failure.
[[nodiscard]] listing_result next_listing_line(listing_reader *reader, char **line, size_t *length,
                                               sys_error *error) noexcept;

// The bytes already read after the last line handed out, for a reader
// that takes a run of lines it knows the shape of straight from them:
// *p and their count, none read for this (so no line handed out before
// moves). skip_listing_lines then hands them out as lines: bytes, the
// line ends included, as count lines.
[[nodiscard]] size_t buffered_listing(const listing_reader *reader, const char **p) noexcept;
void skip_listing_lines(listing_reader *reader, size_t bytes, uint64_t count) noexcept;

// Why next_listing_line failed, with the error it gave, as -r says it.
[[nodiscard]] const char *listing_failure_reason(listing_result result, sys_error error) noexcept;

enum listing_line_kind {
    listing_short_line, // an -l line: starts with a digit, '+' or '-'
    listing_entry_line, // the first line of an -L block: starts with '=' or '!'
    listing_time_line,  // starts with a tab
    listing_other_line, // malformed
};

// Inline, as -r asks it of every line.
[[nodiscard]] inline listing_line_kind listing_line_kind_of(const char *line,
                                                            size_t length) noexcept
{
    if (length == 0)
        return listing_other_line;
    const char c = line[0];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-')
        return listing_short_line;
    if (c == '=' || c == '!')
        return listing_entry_line;
    return c == '\t' ? listing_time_line : listing_other_line;
}

// An entry as a listing line names it. The name and tags point into the
// line, the name still escaped.
struct listing_entry {
    char mark;             // '=' or '!'; 0 for an -l line
    file_stamp stamp;      // NUMBER, read as the image tools read it (no moment)
    const char *date;      // its 19 bytes, YYYY-MM-DD HH:MM:SS
    bool number_from_date; // NUMBER is '-': the stamp is packed from the date
    const char *name;
    size_t name_length;
    const char *tags; // after the name: "TAG<TAB>TAG...", or empty
    size_t tags_length;
};

// "NUMBER<TAB>YYYY-MM-DD HH:MM:SS<TAB>NAME": NUMBER strictly decimal with at
// most one sign, or '-', the date in -l's shape (check_listing_date reads
// its fields). The line ends in a NUL at line[length], as
// next_listing_line leaves it; its bytes are changed (tabs become NULs).
// false when malformed.
[[nodiscard]] bool parse_short_line(char *line, size_t length, listing_entry *entry) noexcept;

// "MARK<TAB>" and an -l line, then "<TAB>TAG" for each tag; the name ends
// at the first tab after the date. false when malformed.
[[nodiscard]] bool parse_entry_line(char *line, size_t length, listing_entry *entry) noexcept;

// Whether a parsed line's date is byte for byte what the listings print
// for its NUMBER; for a NUMBER of '-', the stamp packed from the date as
// datomark-number packs DATE TIME (an odd second as the even one below),
// or unpackable where the date is no real one from 1980 to 2107. *last
// holds a NUMBER and its date, made before: the date of another NUMBER is
// made and kept there in its place.
enum listing_date_check {
    listing_date_agrees,
    listing_date_disagrees,
    listing_date_unpackable,
};
[[nodiscard]] listing_date_check check_listing_date(listing_entry *entry,
                                                    listing_number_date *last) noexcept;

// Whether a line names an entry that only some targets hold: FAT's '.' or
// '..' (the last part of the name, a trailing '/' left out), or the top
// of a tree ('/' alone).
[[nodiscard]] bool listing_names_dot_entry(const listing_entry &entry) noexcept;
[[nodiscard]] bool listing_names_top(const listing_entry &entry) noexcept;

// Whether the tags hold tag itself ("label"), or "tag=VALUE" (tag given as
// "index=") with *value its strict decimal value; *value untouched otherwise.
[[nodiscard]] bool listing_has_tag(const listing_entry &entry, const char *tag) noexcept;
[[nodiscard]] bool listing_tag_value(const listing_entry &entry, const char *tag,
                                     uint64_t *value) noexcept;

constexpr int listing_raw_most = 3; // the most integers RAW joins

// "<TAB>PLACE<TAB>FIELD<TAB>KIND<TAB>READING<TAB>RAW[<TAB>NOTE]...": the
// words NUL-terminated in the line, RAW split at '/' into strict unsigned
// decimal integers; READING is found, not read, and NOTEs are passed
// over. false when malformed; place is then null unless the words split
// and RAW alone was not read (another tool's time, whose RAW is no list
// of integers).
struct listing_time {
    const char *place;
    const char *field;
    const char *kind;
    size_t place_length, field_length, kind_length; // the words' lengths, for a memcmp
    const char *reading;                            // READING, not NUL-terminated
    size_t reading_length;
    uint64_t raw[listing_raw_most];
    int raw_count;
};
[[nodiscard]] bool parse_time_line(char *line, size_t length, listing_time *time) noexcept;

// The refusal of a time line whose READING is not what its RAW reads as.
extern const char *const listing_reading_disagrees;

// The same line cut into its words alone, RAW left as text, for a tool
// whose RAW is no list of integers (the tree's SECONDS.NNNNNNNNN).
struct listing_time_words {
    const char *place;
    const char *field;
    const char *kind;
    const char *reading;
    const char *raw;
};
[[nodiscard]] bool split_time_line(char *line, size_t length, listing_time_words *words) noexcept;

// A name as the listings escape it (\\, \n, \t, \ooo), unescaped into out,
// which has room for length bytes: the unescaped length, or -1 when an
// escape is malformed or a byte appears that a listing always escapes (a
// control byte); out and escaped may be the same.
[[nodiscard]] ptrdiff_t unescape_name(const char *escaped, size_t length, char *out) noexcept;
