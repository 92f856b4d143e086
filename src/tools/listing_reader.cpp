// Reading listings line by line for -r; see listing_reader.h.
#include "tools/listing_reader.h"

#include <stdlib.h>
#include <string.h>

#include "time/stamp_argument.h"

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

// Scans eight bytes at a time where the lines are long enough: the first
// byte that is 0 in x (the word, xor the byte looked for) is the lowest
// whose high bit (x - ones) & ~x sets; bits above it may be false.
// musl's memchr is slower on lines this short.
constexpr uint64_t ones = 0x0101010101010101u;
constexpr uint64_t highs = 0x8080808080808080u;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the lowest byte comes first");

uint64_t zero_bytes(uint64_t x)
{
    return (x - ones) & ~x & highs;
}

// The first tab or NUL from p on, or end.
char *tab_or_nul(char *p, char *end)
{
    for (; end - p >= 8; p += 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        const uint64_t found = zero_bytes(w) | zero_bytes(w ^ ones * '\t');
        if (found != 0)
            return p + __builtin_ctzll(found) / 8;
    }
    while (p < end && *p != '\t' && *p != '\0')
        p++;
    return p;
}

// The first line feed from p on, or null.
char *line_feed_in(char *p, char *end)
{
    for (; end - p >= 8; p += 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        const uint64_t found = zero_bytes(w ^ ones * '\n');
        if (found != 0)
            return p + __builtin_ctzll(found) / 8;
    }
    for (; p < end; p++)
        if (*p == '\n')
            return p;
    return nullptr;
}

// Whether a NUL lies between p and end: a listing never holds one.
bool holds_nul(char *p, char *end)
{
    for (p = tab_or_nul(p, end); p < end; p = tab_or_nul(p + 1, end))
        if (*p == '\0')
            return true;
    return false;
}

// "YYYY-MM-DD HH:MM:SS" by shape alone: -l shows fields out of range too.
bool date_shaped(const char *text, size_t length)
{
    static const char shape[] = "dddd-dd-dd dd:dd:dd";
    if (length != sizeof shape - 1)
        return false;
    for (size_t i = 0; i < length; i++)
        if (shape[i] == 'd' ? !digit(text[i]) : text[i] != shape[i])
            return false;
    return true;
}

// Gets more bytes into the buffer, growing it when the bytes kept fill it.
listing_result fill(listing_reader *r, sys_error *error)
{
    if (r->start > 0) {
        memmove(r->buffer, r->buffer + r->start, r->end - r->start);
        r->end -= r->start;
        r->start = 0;
    }
    if (r->end + 1 >= r->capacity) { // one byte kept for the NUL
        if (r->capacity > SIZE_MAX / 2)
            return listing_no_memory;
        char *grown = static_cast<char *>(realloc(r->buffer, r->capacity * 2));
        if (grown == nullptr)
            return listing_no_memory;
        r->buffer = grown;
        r->capacity *= 2;
    }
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
        char *lf = line_feed_in(first + scanned, first + held);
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

listing_line_kind listing_line_kind_of(const char *line, size_t length) noexcept
{
    if (length == 0)
        return listing_other_line;
    const char c = line[0];
    if (digit(c) || c == '+' || c == '-')
        return listing_short_line;
    if (c == '=' || c == '!')
        return listing_entry_line;
    return c == '\t' ? listing_time_line : listing_other_line;
}

bool parse_short_line(char *line, size_t length, listing_entry *entry) noexcept
{
    char *end = line + length;
    char *tab = static_cast<char *>(memchr(line, '\t', length));
    if (tab == nullptr || end - tab < 21 || !date_shaped(tab + 1, 19) || tab[20] != '\t')
        return false;
    if (holds_nul(line, end))
        return false; // a NUL a listing never holds; it would cut NUMBER short
    *tab = '\0';
    if (!read_stamp_decimal(line, &entry->stamp))
        return false;
    entry->mark = 0;
    entry->name = tab + 21;
    entry->name_length = static_cast<size_t>(end - entry->name);
    entry->tags = end;
    entry->tags_length = 0;
    return true;
}

bool parse_entry_line(char *line, size_t length, listing_entry *entry) noexcept
{
    if (length < 2 || (line[0] != '=' && line[0] != '!') || line[1] != '\t')
        return false;
    if (!parse_short_line(line + 2, length - 2, entry))
        return false;
    entry->mark = line[0];
    char *name = const_cast<char *>(entry->name);
    char *tab = static_cast<char *>(memchr(name, '\t', entry->name_length));
    if (tab != nullptr) {
        entry->tags = tab + 1;
        entry->tags_length = entry->name_length - static_cast<size_t>(tab + 1 - name);
        entry->name_length = static_cast<size_t>(tab - name);
    }
    return true;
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
    *words = {word[0], word[1], word[2], word[4]};
    return true;
}

namespace
{

// RAW's integers, from text to end: strict unsigned decimal parts joined
// by '/', at most listing_raw_most of them, each read as its digits come.
bool read_raw(const char *text, const char *end, listing_time *time)
{
    time->raw_count = 0;
    for (const char *p = text;;) {
        if (time->raw_count == listing_raw_most)
            return false;
        uint64_t v = 0;
        const char *digits = p;
        for (; p < end && digit(*p); p++) {
            const auto d = static_cast<uint64_t>(*p - '0');
            if (v > UINT64_MAX / 10 || v * 10 > UINT64_MAX - d)
                return false; // past 2^64 - 1, which a 64-bit field still holds
            v = v * 10 + d;
        }
        if (p == digits)
            return false;
        time->raw[time->raw_count++] = v;
        if (p == end)
            return true;
        if (*p++ != '/')
            return false;
    }
}

} // namespace

bool parse_time_line(char *line, size_t length, listing_time *time) noexcept
{
    if (length == 0 || line[0] != '\t')
        return false;
    // The five words after the first tab, each cut at the next tab, in
    // one pass that also refuses a NUL; the words are never empty.
    char *words[6]; // each word's start, and where the one after would start
    char *end = line + length;
    char *p = line + 1;
    words[0] = p;
    for (int count = 0; count < 5; p++) {
        p = tab_or_nul(p, end);
        if (p < end && *p == '\0')
            return false;
        if (p == words[count] || (p == end && count < 4))
            return false;
        *p = '\0'; // at end, the NUL that is there already
        words[++count] = p + 1;
    }
    if (p < end && memchr(p, '\0', static_cast<size_t>(end - p)) != nullptr)
        return false; // in the notes
    time->place = words[0];
    time->field = words[1];
    time->kind = words[2];
    time->place_length = static_cast<size_t>(words[1] - words[0] - 1);
    time->field_length = static_cast<size_t>(words[2] - words[1] - 1);
    time->kind_length = static_cast<size_t>(words[3] - words[2] - 1);
    return read_raw(words[4], words[5] - 1, time);
}

ptrdiff_t unescape_name(const char *escaped, size_t length, char *out) noexcept
{
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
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
