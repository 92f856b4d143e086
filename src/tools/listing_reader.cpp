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
        char *lf = static_cast<char *>(memchr(first + scanned, '\n', held - scanned));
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
    if (memchr(line, '\0', length) != nullptr)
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
    if (length == 0 || line[0] != '\t' || memchr(line, '\0', length) != nullptr)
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

bool parse_time_line(char *line, size_t length, listing_time *time) noexcept
{
    listing_time_words words;
    if (!split_time_line(line, length, &words))
        return false;
    time->place = words.place;
    time->field = words.field;
    time->kind = words.kind;
    time->raw_count = 0;
    for (const char *part = words.raw;;) {
        const char *slash = strchr(part, '/');
        const size_t n = slash != nullptr ? static_cast<size_t>(slash - part) : strlen(part);
        if (time->raw_count == listing_raw_most ||
            !read_decimal(part, n, &time->raw[time->raw_count++]))
            return false;
        if (slash == nullptr)
            return true;
        part = slash + 1;
    }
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
