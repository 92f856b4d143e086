// Listing lines in a buffer, written out a large piece at a time.
#include "listing/listing.h"

#include <stdlib.h>
#include <string.h>

#include "base/grow.h"
#include "base/word_bytes.h"
#include "sys/console.h"
#include "time/stamp_text.h"

namespace
{

// Writes the buffer up to the last character that is whole, keeping the
// bytes of one that may continue in the next piece.
void flush(listing *out)
{
    // Steps back over UTF-8 continuation bytes (10xxxxxx), then over the lead byte before them.
    // Text ending in C3 A9 is cut before C3 even though that character is complete; text ending in
    // ASCII goes out whole.
    size_t cut = out->used;
    while (cut > 0 && (static_cast<unsigned char>(out->text[cut - 1]) & 0xC0) == 0x80)
        cut--;
    cut = cut > 0 && (static_cast<unsigned char>(out->text[cut - 1]) & 0x80) ? cut - 1 : out->used;
    if (cut == 0)
        cut = out->used; // not UTF-8 at all: nothing to keep together
    if (!out->failed && write_text(stream::out, out->text, cut) < 0)
        out->failed = true;
    // Done after a failed write too, so a full buffer gives up at least one byte and add_byte and
    // add_text find room without checking for failure.
    memmove(out->text, out->text + cut, out->used - cut);
    out->used -= cut;
}

void add_byte(listing *out, char c)
{
    if (out->used == sizeof out->text)
        flush(out);
    out->text[out->used++] = c;
}

} // namespace

void begin_listing(listing *out) noexcept
{
    // text stays uninitialised, since used bounds what is read from it.
    out->used = 0;
    out->failed = false;
}

// Text longer than the room left is split at any byte, even inside a UTF-8 character; flush holds
// back the unfinished part until the rest has joined it.
void add_text(listing *out, const char *text, size_t length) noexcept
{
    while (length > 0) {
        if (out->used == sizeof out->text)
            flush(out);
        const size_t room = sizeof out->text - out->used;
        const size_t n = length < room ? length : room;
        words_copy(out->text + out->used, text, n);
        out->used += n;
        text += n;
        length -= n;
    }
}

size_t escape_name(const char *name, size_t length, bool escape_slash, char *escaped) noexcept
{
    char *p = escaped;
    size_t i = 0;
    while (i < length) {
        // Eight bytes at a time while none needs an escape, as in nearly
        // every name; a word is stored whole, the bytes from the first
        // that needs one on written over (the room is four bytes a byte).
        if (length - i >= 8) {
            const uint64_t w = word_load(name + i);
            // 0xED is only a candidate: it also starts ordinary characters such as ED 95 9C, which
            // the single-byte code below copies unchanged.
            const uint64_t escaped_bytes = word_escaped_bytes(w) | word_bytes_of(w, 0xED) |
                                           (escape_slash ? word_bytes_of(w, '/') : 0);
            const size_t plain = word_unmarked_bytes(escaped_bytes);
            word_store(p, w);
            p += plain;
            i += plain;
            if (plain == 8)
                continue;
        }
        const auto c = static_cast<unsigned char>(name[i++]);
        // An unpaired UTF-16 surrogate of a FAT or exFAT name comes as its
        // three bytes (U+D800 as ED A0 80), which no UTF-8 character has.
        const int surrogate_bytes =
            c == 0xED && length - i >= 2 && (name[i] & 0xE0) == 0xA0 ? 3 : 0;
        for (int k = 0; k < surrogate_bytes; k++) {
            // The first byte is already in c; the other two are taken here, which moves i past
            // them. ED A0 80 becomes \355\240\200, twelve characters, exactly the four per byte
            // that escaped_room allows.
            const auto b = static_cast<unsigned char>(k == 0 ? c : name[i++]);
            *p++ = '\\';
            *p++ = static_cast<char>('0' + (b >> 6));
            *p++ = static_cast<char>('0' + (b >> 3 & 7));
            *p++ = static_cast<char>('0' + (b & 7));
        }
        if (surrogate_bytes > 0)
            continue;
        if (c == '\\' || c == '\n' || c == '\t') {
            *p++ = '\\';
            *p++ = c == '\\' ? '\\' : c == '\n' ? 'n' : 't';
        } else if (c < 0x20 || c == 0x7F || (c == '/' && escape_slash)) {
            *p++ = '\\';
            *p++ = static_cast<char>('0' + (c >> 6));
            *p++ = static_cast<char>('0' + (c >> 3 & 7));
            *p++ = static_cast<char>('0' + (c & 7));
        } else {
            *p++ = static_cast<char>(c);
        }
    }
    return static_cast<size_t>(p - escaped);
}

void add_escaped(listing *out, const char *name, size_t length, bool escape_slash) noexcept
{
    char escaped[escaped_room(256)];
    for (size_t done = 0; done < length;) {
        // Only a piece with more of the name after it is shortened, to 254 or 255 bytes, so the
        // loop still advances.
        size_t n = length - done < 256 ? length - done : 256;
        // A piece never ends inside the three bytes of a surrogate.
        if (n < length - done && static_cast<unsigned char>(name[done + n - 1]) == 0xED)
            n -= 1;
        else if (n < length - done && static_cast<unsigned char>(name[done + n - 2]) == 0xED)
            n -= 2;
        add_text(out, escaped, escape_name(name + done, n, escape_slash, escaped));
        done += n;
    }
}

bool follow_listing_path(listing_path *p, uint32_t depth, const char *name, size_t length,
                         bool directory) noexcept
{
    // A deeper entry overwrites whatever followed its parent's path, so the parent must have been
    // followed as a directory first: that call set ends[depth].
    const size_t start = listing_path_start(*p, depth);
    // The 2 covers the '/' before the name and the one after a directory. Both arrays grow before
    // anything is written, so a false return leaves length as it was.
    if (!grow_room(reinterpret_cast<void **>(&p->text), &p->text_bytes,
                   start + escaped_room(length) + 2ull, 1) ||
        !grow_room(reinterpret_cast<void **>(&p->ends), &p->ends_bytes,
                   (depth + 2ull) * sizeof(size_t), 1))
        return false;
    p->text[start] = '/';
    p->length = start + 1 + escape_name(name, length, true, p->text + start + 1);
    if (directory) {
        // Taken before the closing '/', which each child writes again as its own first byte.
        // Directory "a" at depth 0 gives "/a/" with ends[1] = 2 and length 3; its child "b" then
        // starts at 2 and makes "/a/b".
        p->ends[depth + 1] = p->length;
        p->text[p->length++] = '/';
    }
    return true;
}

void free_listing_path(listing_path *p) noexcept
{
    free(p->text);
    free(p->ends);
    *p = {};
}

// Both columns come from the same stamp; check_listing_date relies on this when it rebuilds the
// date from NUMBER and compares.
void add_stamp(listing *out, file_stamp stamp) noexcept
{
    char number[number_text_size];
    format_stamp_number(stamp, number);
    char date[stamp_text_size];
    format_stamp_fields(fields_from_stamp(stamp), date);
    add_text(out, number, strlen(number));
    add_byte(out, '\t');
    add_text(out, date, strlen(date));
    add_byte(out, '\t');
}

void end_line(listing *out) noexcept
{
    add_byte(out, '\n');
}

void add_mark(listing *out, bool in_order) noexcept
{
    add_text(out, in_order ? "=\t" : "!\t", 2);
}

// The tag is not escaped, so it must hold no tab or line feed. It goes after the name and before
// end_line.
void add_tag(listing *out, const char *tag) noexcept
{
    add_byte(out, '\t');
    add_text(out, tag, strlen(tag));
}

void format_raw(const uint64_t *values, int count, char (&text)[raw_text_size]) noexcept
{
    char *p = text;
    for (int i = 0; i < count; i++) {
        if (i > 0)
            *p++ = '/';
        // 2^64 - 1 has 20 digits. They are produced lowest first, so 120 is held as 0, 2, 1 and
        // copied out backwards; the do loop makes a zero value "0".
        char digits[20];
        int n = 0;
        uint64_t v = values[i];
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0)
            *p++ = digits[--n];
    }
    *p = '\0';
}

// The leading tab tells this line from an entry line, and parse_time_line expects these five words
// in this order, none of them empty.
void add_time_line(listing *out, const time_line &line) noexcept
{
    const char *const words[] = {line.place, line.field, line.kind, line.reading, line.raw};
    for (const char *word : words) {
        add_byte(out, '\t');
        add_text(out, word, strlen(word));
    }
    for (int i = 0; i < line.note_count; i++) {
        add_byte(out, '\t');
        add_text(out, line.notes[i], strlen(line.notes[i]));
    }
    end_line(out);
}

bool finish_listing(listing *out) noexcept
{
    // One flush may not be enough: a last character beyond ASCII is held back by the first and
    // written by the second, which finds nothing before it.
    while (out->used > 0 && !out->failed)
        flush(out);
    return !out->failed;
}
