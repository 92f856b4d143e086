// Reading listings line by line for -r; see listing_reader.h.
#include "listing/listing_reader.h"

#include <stdlib.h>
#include <string.h>

#include "base/grow.h"
#include "base/word_bytes.h"
#include "listing/listing.h"
#include "listing/listing_scan.h"
#include "time/stamp_argument.h"
#include "time/stamp_text.h"

namespace
{

constexpr size_t first_capacity = 65536;

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// Strict unsigned decimal: digits only, at least one, within 64 bits.
bool read_decimal(const char *text, size_t length, uint64_t *value)
{
    if (length == 0)
        return false;
    uint64_t v = 0;
    for (size_t i = 0; i < length; i++) {
        if (!digit(text[i]))
            return false;
        const auto d = static_cast<uint64_t>(text[i] - '0');
        if (v > (UINT64_MAX - d) / 10)
            return false; // past 2^64 - 1, which a 64-bit field still holds
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

// The tabs of a piece of a line, from bit 0, into tabs (at most most of
// them, found so far): false when the piece holds a NUL, which a listing
// never does.
bool add_tabs(const word_chunk &c, int seen, size_t at, size_t *tabs, int most, int *found)
{
    if (word_chunk_bytes_of(c, '\0') >> seen != 0)
        return false;
    for (uint32_t t = word_chunk_bytes_of(c, '\t') >> seen; t != 0 && *found < most; t &= t - 1)
        tabs[(*found)++] = at + static_cast<size_t>(__builtin_ctz(t));
    return true;
}

// The positions of the first most tabs of a line, into tabs; their count,
// or -1 when the line holds a NUL. A line of 16 bytes or more ends on the
// 16 bytes that end it, their bits for bytes already seen shifted out, in
// place of a padded copy.
int tabs_of(const char *line, size_t length, size_t *tabs, int most)
{
    int found = 0;
    size_t at = 0;
    for (; at + 16 <= length; at += 16)
        if (!add_tabs(load_word_chunk(line + at, 16), 0, at, tabs, most, &found))
            return -1;
    if (at == length)
        return found;
    const bool padded = length < 16;
    const word_chunk c =
        padded ? load_word_chunk(line, length) : load_word_chunk(line + length - 16, 16);
    return add_tabs(c, padded ? 0 : static_cast<int>(at + 16 - length), at, tabs, most, &found)
               ? found
               : -1;
}

// "YYYY-MM-DD HH:MM:SS" by shape alone: -l shows fields out of range too.
// Eight bytes at a time, each xored with the shape's and then at most 9
// where a digit stands, 0 where a separator does.
constexpr char date_shape[] = "0000-00-00 00:00:00";

constexpr uint64_t word_at(const char *s, bool room)
{
    uint64_t w = 0;
    for (int i = 7; i >= 0; i--)
        w = w << 8 | (room ? (s[i] == '0' ? 0x7F - 9 : 0x7F) : static_cast<uint8_t>(s[i]));
    return w;
}

constexpr size_t date_starts[] = {0, 8, 11};
constexpr uint64_t date_bytes[] = {word_at(date_shape, false), word_at(date_shape + 8, false),
                                   word_at(date_shape + 11, false)};
constexpr uint64_t date_room[] = {word_at(date_shape, true), word_at(date_shape + 8, true),
                                  word_at(date_shape + 11, true)};

bool date_shaped(const char *text)
{
    uint64_t over = 0;
    for (int i = 0; i < 3; i++)
        over |= word_bytes_above(word_load(text + date_starts[i]) ^ date_bytes[i], date_room[i]);
    return over == 0;
}

// Gets more bytes into the buffer, growing it when the bytes kept fill it.
listing_result fill(listing_reader *r, sys_error *error)
{
    if (r->start > 0) {
        memmove(r->buffer, r->buffer + r->start, r->end - r->start);
        r->end -= r->start;
        r->start = 0;
    }
    // One byte kept for the NUL.
    if (!grow_room(&r->buffer, &r->capacity, static_cast<uint64_t>(r->end) + 2, first_capacity))
        return listing_no_memory;
    const ptrdiff_t n =
        read_text_input(r->input, r->buffer + r->end, r->capacity - 1 - r->end, error);
    if (n < 0)
        return listing_read_failed;
    r->at_end = n == 0;
    r->end += static_cast<size_t>(n);
    return listing_ok;
}

} // namespace

listing_result open_listing(const char *name, listing_reader *reader, sys_error *error) noexcept
{
    *reader = {};
    reader->known_date.number = listing_no_number;
    reader->buffer = static_cast<char *>(malloc(first_capacity));
    if (reader->buffer == nullptr)
        return listing_no_memory;
    reader->capacity = first_capacity;
    if (open_text_input(name, &reader->input, error) != text_input_ok) {
        free(reader->buffer);
        reader->buffer = nullptr;
        return listing_cannot_open;
    }
    return listing_ok;
}

void close_listing(listing_reader *reader) noexcept
{
    close_text_input(reader->input);
    free(reader->buffer);
    reader->buffer = nullptr;
}

listing_result next_listing_line(listing_reader *r, char **line, size_t *length,
                                 sys_error *error) noexcept
{
    size_t scanned = 0; // bytes after start known to hold no line feed
    for (;;) {
        char *first = r->buffer + r->start;
        const size_t held = r->end - r->start;
        const char *lf = chunks_find_byte(first + scanned, first + held, '\n');
        if (lf != nullptr || (r->at_end && held > 0)) {
            size_t n = lf != nullptr ? static_cast<size_t>(lf - first) : held;
            r->start += lf != nullptr ? n + 1 : n;
            if (n > 0 && first[n - 1] == '\r')
                n--;         // CR LF, as the Windows programs end lines
            first[n] = '\0'; // the line feed's place, or the byte kept free
            r->line++;
            *line = first;
            *length = n;
            return listing_ok;
        }
        if (r->at_end)
            return listing_at_end;
        scanned = held;
        const listing_result got = fill(r, error);
        if (got != listing_ok)
            return got;
    }
}

size_t buffered_listing(const listing_reader *reader, const char **p) noexcept
{
    *p = reader->buffer + reader->start;
    return reader->end - reader->start;
}

void skip_listing_lines(listing_reader *reader, size_t bytes, uint64_t count) noexcept
{
    reader->start += bytes;
    reader->line += count;
}

const char *listing_failure_reason(listing_result result, sys_error error) noexcept
{
    return result == listing_no_memory ? "a line too long for the memory available"
                                       : sys_error_text(error);
}

size_t listing_digit_run(const char *p, uint64_t *value) noexcept
{
    uint64_t v = 0;
    size_t n = 0;
    for (unsigned d; (d = static_cast<unsigned char>(p[n]) - static_cast<unsigned>('0')) <= 9; n++)
        v = v * 10 + d; // past 19 digits it wraps, and the length tells
    *value = v;
    return n;
}

namespace
{

// NUMBER, the date, and the name after them, from line to length, as the
// image tools read them; where tagged (an -L entry line) the name ends at
// the first tab after the date, and the tags follow it. NUMBER as plain
// digits, as nearly every listing writes it, is read as its tab is found;
// anything else as read_stamp_decimal reads it. Past the date only the
// name and the tags are scanned for tabs and NULs: the digits and the
// date's shape hold neither.
bool parse_fields(char *line, size_t length, bool tagged, listing_entry *entry)
{
    uint64_t v;
    const size_t digits = listing_digits_before(line, line + length, &v);
    size_t tab = digits;
    const bool plain =
        digits > 0 && digits <= listing_digits_most && digits < length && line[digits] == '\t';
    if (!plain && tabs_of(line, length, &tab, 1) != 1)
        return false;
    if (length - tab < 21 || !date_shaped(line + tab + 1) || line[tab + 20] != '\t')
        return false;
    line[tab] = '\0';
    entry->date = line + tab + 1;
    entry->number_from_date = tab == 1 && line[0] == '-';
    entry->stamp = {};
    if (plain)
        entry->stamp = stamp_from_number(static_cast<int32_t>(static_cast<uint32_t>(v)));
    else if (!entry->number_from_date && !read_stamp_decimal(line, &entry->stamp))
        return false;
    char *name = line + tab + 21;
    const size_t rest = length - tab - 21;
    size_t end = rest;
    const int found = tabs_of(name, rest, &end, tagged ? 1 : 0);
    if (found < 0)
        return false;
    entry->mark = 0;
    entry->name = name;
    entry->name_length = end;
    entry->tags = found == 1 ? name + end + 1 : line + length;
    entry->tags_length = found == 1 ? rest - end - 1 : 0;
    return true;
}

} // namespace

bool parse_short_line(char *line, size_t length, listing_entry *entry) noexcept
{
    return parse_fields(line, length, false, entry);
}

bool parse_entry_line(char *line, size_t length, listing_entry *entry) noexcept
{
    if (length < 2 || (line[0] != '=' && line[0] != '!') || line[1] != '\t' ||
        !parse_fields(line + 2, length - 2, true, entry))
        return false;
    entry->mark = line[0];
    return true;
}

bool listing_names_dot_entry(const listing_entry &entry) noexcept
{
    size_t n = entry.name_length;
    while (n > 0 && entry.name[n - 1] == '/')
        n--;
    size_t start = n;
    while (start > 0 && entry.name[start - 1] != '/')
        start--;
    const size_t part = n - start;
    return (part == 1 || part == 2) && memcmp(entry.name + start, "..", part) == 0;
}

bool listing_names_top(const listing_entry &entry) noexcept
{
    return entry.name_length == 1 && entry.name[0] == '/';
}

listing_date_check check_listing_date(listing_entry *entry, listing_number_date *last) noexcept
{
    if (entry->number_from_date) {
        char text[stamp_text_size];
        // "YYYY-MM-DD HH:MM:SS" cut into DATE and TIME, as datomark-number
        // takes them.
        memcpy(text, entry->date, 19);
        text[10] = '\0';
        text[19] = '\0';
        stamp_fields fields = {};
        if (read_stamp_date(text, &fields) < 0 || read_stamp_time(text + 11, &fields) < 0)
            return listing_date_unpackable;
        entry->stamp = stamp_from_fields(fields);
        return listing_date_agrees;
    }
    const uint64_t number = uint64_t{entry->stamp.date_word} << 16 | entry->stamp.time_word;
    if (number != last->number)
        *last = {number, listing_date_of(entry->stamp, 0)};
    return listing_date_is(last->date, entry->date) ? listing_date_agrees : listing_date_disagrees;
}

namespace
{

// Calls found(word, its length) for each tab-separated tag until it says true.
template <typename Found> bool find_tag(const listing_entry &entry, Found found)
{
    const char *p = entry.tags;
    const char *end = entry.tags + entry.tags_length;
    while (p < end) {
        const char *tab = static_cast<const char *>(memchr(p, '\t', static_cast<size_t>(end - p)));
        const char *stop = tab != nullptr ? tab : end;
        if (found(p, static_cast<size_t>(stop - p)))
            return true;
        p = stop + 1;
    }
    return false;
}

} // namespace

bool listing_has_tag(const listing_entry &entry, const char *tag) noexcept
{
    const size_t n = strlen(tag);
    return find_tag(entry, [&](const char *word, size_t length) {
        return length == n && memcmp(word, tag, n) == 0;
    });
}

bool listing_tag_value(const listing_entry &entry, const char *tag, uint64_t *value) noexcept
{
    const size_t n = strlen(tag);
    return find_tag(entry, [&](const char *word, size_t length) {
        return length > n && memcmp(word, tag, n) == 0 && read_decimal(word + n, length - n, value);
    });
}

bool split_time_line(char *line, size_t length, listing_time_words *words) noexcept
{
    if (length == 0 || line[0] != '\t')
        return false;
    // The five words after the first tab, each cut at the next tab.
    char *word[5];
    char *p = line + 1;
    char *end = line + length;
    for (char *&w : word) {
        if (p > end)
            return false;
        w = p;
        char *tab = static_cast<char *>(memchr(p, '\t', static_cast<size_t>(end - p)));
        char *stop = tab != nullptr ? tab : end;
        *stop = '\0';
        p = stop + 1;
        if (stop == w)
            return false; // no word is empty
    }
    *words = {word[0], word[1], word[2], word[3], word[4]};
    return true;
}

namespace
{

// The digits from p to end as a 64-bit value, however many there are;
// false where it is larger.
bool exact_digits(const char *p, const char *end, uint64_t *value)
{
    uint64_t v = 0;
    for (const char *digits = p; p < end; p++) {
        const auto d = static_cast<uint64_t>(*p - '0');
        if (p - digits >= 19 && (v > UINT64_MAX / 10 || v * 10 > UINT64_MAX - d))
            return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

// RAW's integers, from text to end: strict unsigned decimal parts joined
// by '/', at most listing_raw_most of them, each read as its digits come;
// only a part of 20 digits or more (leading zeros) can pass 2^64 - 1,
// which a 64-bit field holds.
bool read_raw(const char *text, const char *end, listing_time *time)
{
    time->raw_count = 0;
    for (const char *p = text;;) {
        if (time->raw_count == listing_raw_most)
            return false;
        uint64_t v;
        size_t n = listing_digits_before(p, end, &v);
        if (n > listing_digits_most) {
            // Twenty digits or more (leading zeros) may still fit.
            for (n = 0; p + n < end && digit(p[n]); n++)
                ;
            if (!exact_digits(p, p + n, &v))
                return false;
        }
        if (n == 0)
            return false;
        p += n;
        time->raw[time->raw_count++] = v;
        if (p == end)
            return true;
        if (*p++ != '/')
            return false;
    }
}

} // namespace

const char *const listing_reading_disagrees =
    "its reading and its raw value disagree; edit one, or write - for the reading";

bool parse_time_line(char *line, size_t length, listing_time *time) noexcept
{
    time->place = nullptr;
    if (length == 0 || line[0] != '\t')
        return false;
    // The tab that leads the line and the five words after it, each cut
    // at the next tab; the line ends RAW where no notes follow. No word is
    // empty.
    size_t tabs[6];
    const int found = tabs_of(line, length, tabs, 6);
    if (found < 5)
        return false;
    if (found == 5)
        tabs[5] = length;
    for (int i = 0; i < 5; i++) {
        if (tabs[i + 1] == tabs[i] + 1)
            return false;
        line[tabs[i + 1]] = '\0'; // at the end, the NUL that is there already
    }
    time->place = line + tabs[0] + 1;
    time->field = line + tabs[1] + 1;
    time->kind = line + tabs[2] + 1;
    time->place_length = tabs[1] - tabs[0] - 1;
    time->field_length = tabs[2] - tabs[1] - 1;
    time->kind_length = tabs[3] - tabs[2] - 1;
    time->reading = line + tabs[3] + 1;
    time->reading_length = tabs[4] - tabs[3] - 1;
    return read_raw(line + tabs[4] + 1, line + tabs[5], time);
}

ptrdiff_t unescape_name(const char *escaped, size_t length, char *out) noexcept
{
    // Eight bytes a step while none is a backslash or a control byte; in
    // place, out is escaped and the bytes stay.
    size_t i = 0;
    for (uint64_t w; i + 8 <= length && !word_escaped_bytes(w = word_load(escaped + i)); i += 8)
        word_store(out + i, w);
    size_t n = i;
    for (; i < length; i++) {
        const auto c = static_cast<unsigned char>(escaped[i]);
        if (c < 0x20 || c == 0x7F)
            return -1;
        if (c != '\\') {
            out[n++] = static_cast<char>(c);
            continue;
        }
        if (i + 1 == length)
            return -1;
        const char e = escaped[++i];
        if (e == '\\' || e == 'n' || e == 't') {
            out[n++] = e == '\\' ? '\\' : e == 'n' ? '\n' : '\t';
            continue;
        }
        if (i + 2 >= length || e < '0' || e > '3' || escaped[i + 1] < '0' || escaped[i + 1] > '7' ||
            escaped[i + 2] < '0' || escaped[i + 2] > '7')
            return -1;
        out[n++] = static_cast<char>((e - '0') << 6 | (escaped[i + 1] - '0') << 3 |
                                     (escaped[i + 2] - '0'));
        i += 2;
    }
    return static_cast<ptrdiff_t>(n);
}
