// The listings of the image tools: NUMBER<TAB>YYYY-MM-DD HH:MM:SS<TAB>NAME
// lines, names escaped so that a line is always exactly one entry,
// gathered in a buffer and written to standard output in large pieces.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/word_bytes.h"
#include "stamp/stamp_number.h"

struct listing {
    char text[65536];
    size_t used;
    bool failed; // a write failed; the rest is dropped
};

void begin_listing(listing *out) noexcept;

// Bytes as they are.
void add_text(listing *out, const char *text, size_t length) noexcept;

// A name, escaped: \ as \\, line feed as \n, tab as \t, the other bytes
// 0x00-0x1F and 0x7F as \ooo, the three bytes of an unpaired surrogate
// (ED A0-BF xx) each as \ooo, and / as \057 when escape_slash (where / is
// a name's own byte, not a separator). Spaces and UTF-8 stay.
void add_escaped(listing *out, const char *name, size_t length, bool escape_slash) noexcept;

// The same escaping into escaped, which has room for escaped_room(length)
// bytes; the escaped length.
constexpr size_t escaped_room(size_t length)
{
    return 4 * length;
}
size_t escape_name(const char *name, size_t length, bool escape_slash, char *escaped) noexcept;

// The high bit of each byte of w that a listing always escapes (a control
// byte, DEL or \\), exact for the lowest such byte: where eight bytes of a
// name need no escape, and eight of an escaped one are plain text.
inline uint64_t word_escaped_bytes(uint64_t w)
{
    return word_bytes_below(w, 0x20) | word_bytes_of(w, 0x7F) | word_bytes_of(w, '\\');
}

// The path of an image's entry as the listings print it: each directory's
// name after a '/', every name escaped with its '/' as \057. ends[d] is
// where the path of the directory whose entries have depth d ends (d > 0).
struct listing_path {
    char *text;
    size_t text_bytes;
    size_t *ends;
    size_t ends_bytes;
    size_t length; // of the entry's path in text
};

// Where the path of an entry of depth depth starts its own name.
inline size_t listing_path_start(const listing_path &p, uint32_t depth)
{
    return depth == 0 ? 0 : p.ends[depth];
}

// The path of an entry of depth depth named name (length bytes) into
// p->text, with a '/' after it for a directory, whose entries' paths then
// start there; false when memory ran out.
[[nodiscard]] bool follow_listing_path(listing_path *p, uint32_t depth, const char *name,
                                       size_t length, bool directory) noexcept;
void free_listing_path(listing_path *p) noexcept;

// "00" to "99", for the fields of a date.
struct listing_digit_pairs {
    char text[200];
};
constexpr listing_digit_pairs make_digit_pairs()
{
    listing_digit_pairs pairs = {};
    for (int i = 0; i < 100; i++) {
        pairs.text[2 * i] = static_cast<char>('0' + i / 10);
        pairs.text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}
inline constexpr listing_digit_pairs listing_two_digits = make_digit_pairs();

// "1980" to "2107", four bytes each, for the year of a date word.
struct listing_year_digits {
    char text[4 * 128];
};
constexpr listing_year_digits make_year_digits()
{
    listing_year_digits years = {};
    for (int i = 0; i < 128; i++)
        for (int at = 3, year = 1980 + i; at >= 0; at--, year /= 10)
            years.text[4 * i + at] = static_cast<char>('0' + year % 10);
    return years;
}
inline constexpr listing_year_digits listing_years = make_year_digits();

// "YYYY-MM-DD HH:MM:SS" of a stamp's words as they are, out-of-range
// fields included, extra_seconds (0 to 2) added to the seconds: what
// format_stamp_fields makes of them, without its divisions. Held as the
// words of the eight bytes at 0, 8 and 11 (the last two overlap), so that
// -r, which checks a date on nearly every line, compares three words
// where it would store and compare 19 bytes.
struct listing_date {
    uint64_t at0, at8, at11;
};
// The two digits of v (below 100) as the low bytes of a word.
inline uint64_t listing_digit_pair(unsigned v) noexcept
{
    uint16_t two;
    __builtin_memcpy(&two, listing_two_digits.text + 2 * v, 2);
    return two;
}

inline listing_date listing_date_of(file_stamp stamp, int extra_seconds) noexcept
{
    const auto pair = listing_digit_pair;
    uint32_t year;
    __builtin_memcpy(&year, listing_years.text + 4 * (stamp.date_word >> 9u), 4);
    const uint64_t hour = pair(stamp.time_word >> 11u);
    const uint64_t minute = pair(stamp.time_word >> 5u & 63u);
    const uint64_t second =
        pair((stamp.time_word & 31u) * 2u + static_cast<unsigned>(extra_seconds));
    constexpr auto byte = [](char c, int at) { return static_cast<uint64_t>(c) << 8 * at; };
    return {year | byte('-', 4) | pair(stamp.date_word >> 5u & 15u) << 40 | byte('-', 7),
            pair(stamp.date_word & 31u) | byte(' ', 2) | hour << 24 | byte(':', 5) | minute << 48,
            hour | byte(':', 2) | minute << 24 | byte(':', 5) | second << 48};
}

// The date's 19 bytes, no NUL, into out.
inline void format_listing_date(file_stamp stamp, int extra_seconds, char *out) noexcept
{
    const listing_date d = listing_date_of(stamp, extra_seconds);
    __builtin_memcpy(out, &d.at0, 8);
    __builtin_memcpy(out + 8, &d.at8, 8);
    __builtin_memcpy(out + 11, &d.at11, 8);
}

// Whether the 19 bytes at text are the date, byte for byte.
inline bool listing_date_is(const listing_date &d, const char *text) noexcept
{
    return ((word_load(text) ^ d.at0) | (word_load(text + 8) ^ d.at8) |
            (word_load(text + 11) ^ d.at11)) == 0;
}

// "NUMBER<TAB>YYYY-MM-DD HH:MM:SS<TAB>" of a stamp's words, in no zone.
void add_stamp(listing *out, file_stamp stamp) noexcept;

void end_line(listing *out) noexcept;

// The long listing (-L): an entry line is "MARK<TAB>", the entry's -l line
// without its line end, "<TAB>TAG" for each tag, and the line end; then a
// time line for each stored time.
void add_mark(listing *out, bool in_order) noexcept; // "=<TAB>", or "!<TAB>"
void add_tag(listing *out, const char *tag) noexcept;

constexpr int raw_text_size = 64; // three 64-bit values, two slashes, the NUL

// RAW: the stored integers in decimal, joined by '/'.
void format_raw(const uint64_t *values, int count, char (&text)[raw_text_size]) noexcept;

struct time_line {
    const char *place;   // "entry", "local", "central", "file"
    const char *field;   // "dos", "exfat", "extended", ...
    const char *kind;    // "written", "accessed" or "created"
    const char *reading; // for people
    const char *raw;     // as format_raw makes it
    const char *const *notes;
    int note_count;
};

// "<TAB>PLACE<TAB>FIELD<TAB>KIND<TAB>READING<TAB>RAW", "<TAB>NOTE" for each
// note, and the line end.
void add_time_line(listing *out, const time_line &line) noexcept;

// Writes what is left: true, or false when any write failed.
[[nodiscard]] bool finish_listing(listing *out) noexcept;
