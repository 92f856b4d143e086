// The listings of the image tools: NUMBER<TAB>YYYY-MM-DD HH:MM:SS<TAB>NAME
// lines, names escaped so that a line is always exactly one entry,
// gathered in a buffer and written to standard output in large pieces.
#pragma once

#include <stddef.h>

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
// 0x01-0x1F and 0x7F as \ooo, and / as \057 when escape_slash (where / is
// a name's own byte, not a separator). Spaces and UTF-8 stay.
void add_escaped(listing *out, const char *name, size_t length, bool escape_slash) noexcept;

// The same escaping into escaped, which has room for escaped_room(length)
// bytes; the escaped length.
constexpr size_t escaped_room(size_t length)
{
    return 4 * length;
}
size_t escape_name(const char *name, size_t length, bool escape_slash, char *escaped) noexcept;

// "NUMBER<TAB>YYYY-MM-DD HH:MM:SS<TAB>" of a stamp's words, in no zone.
void add_stamp(listing *out, file_stamp stamp) noexcept;

void end_line(listing *out) noexcept;

// Writes what is left: true, or false when any write failed.
[[nodiscard]] bool finish_listing(listing *out) noexcept;
