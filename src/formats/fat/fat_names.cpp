// Names of FAT entries as UTF-8.
#include "fat_names.h"

#include <string.h>

#include "base/code_page_437.h"
#include "base/word_bytes.h"
#include "fat_layout.h"

namespace
{

// Appends a code point of two bytes or more as UTF-8 if it fits. The new
// length (lengths pass by value, so that the
// text's bytes, which may alias anything, never make the compiler store
// and reload them).
int append_encoded(char (&text)[fat_name_size], int length, uint32_t c)
{
    char bytes[4];
    const int n = encode_utf8(c, bytes);
    if (length + n >= fat_name_size)
        return length;
    for (int i = 0; i < n; i++)
        text[length++] = bytes[i];
    return length;
}

uint8_t short_name_checksum(const uint8_t *raw)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++)
        sum = static_cast<uint8_t>((sum >> 1 | sum << 7) + raw[i]); // a rotate right, then the byte
    return sum;
}

// The 8.3 name's bytes from first to last, trailing blanks left out.
int append_short_part(char (&text)[fat_name_size], int length, const uint8_t *raw, int first,
                      int last, bool lower)
{
    while (last >= first && raw[last] == ' ')
        last--;
    for (int i = first; i <= last; i++) {
        uint8_t b = raw[i];
        if (i == 0 && b == fat_stored_e5)
            b = fat_deleted; // the name's real first byte
        if (lower && b >= 'A' && b <= 'Z')
            b = static_cast<uint8_t>(b - 'A' + 'a');
        if (b < 0x80) // most names are ASCII: one byte, without the table
            text[length++] = static_cast<char>(b);
        else
            length = append_encoded(text, length, code_point_437(b));
    }
    text[length] = '\0';
    return length;
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

void forget_long_name(long_name_parts *parts) noexcept
{
    parts->building = false;
    parts->expected = 0;
}

void add_long_name_entry(long_name_parts *parts, const uint8_t *raw) noexcept
{
    using namespace fat_dirent;
    const int sequence = raw[long_sequence] & 0x1F;
    // Parts are numbered from 1; a 0 would be stored before the name's first
    // unit, whether or not it is marked as the last part.
    if (sequence == 0 || sequence > 20) {
        forget_long_name(parts);
        return;
    }
    if (raw[long_sequence] & fat_long_last) { // the last part of the name comes first
        parts->building = true;
        parts->expected = sequence;
        parts->count = sequence;
        parts->checksum = raw[long_checksum];
    }
    if (!parts->building || sequence != parts->expected || raw[long_checksum] != parts->checksum) {
        forget_long_name(parts);
        return;
    }
    // The entry's three runs of units, copied as they are stored.
    uint16_t *units = parts->units + (sequence - 1) * 13;
    memcpy(units, raw + long_units[0], 5 * 2);
    memcpy(units + 5, raw + long_units[5], 6 * 2);
    memcpy(units + 11, raw + long_units[11], 2 * 2);
    parts->expected--;
}

int long_name_of(const long_name_parts &parts, const uint8_t *raw,
                 char (&text)[fat_name_size]) noexcept
{
    if (!parts.building || parts.expected != 0 || parts.checksum != short_name_checksum(raw))
        return 0;
    const int units = parts.count * 13;
    // The ASCII run that most names are whole, eight units at a time, then
    // four, then one (the 0 that ends a name stops it too); then the rest.
    // 260 units of three bytes at most fit: no bound to check.
    int i = 0;
    while (i + 8 <= units && eight_ascii_units(parts.units + i, text + i))
        i += 8;
    while (i + 4 <= units && four_ascii_units(parts.units + i, text + i))
        i += 4;
    while (i < units && parts.units[i] - 1u < 0x7Fu) {
        text[i] = static_cast<char>(parts.units[i]);
        i++;
    }
    int length = i;
    for (; i < units && parts.units[i] != 0 && parts.units[i] != 0xFFFF; i++) {
        uint32_t c = parts.units[i];
        if (c < 0x80) {
            text[length++] = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c < 0xE000) {
            const bool high = c < 0xDC00;
            const bool next_low =
                i + 1 < units && parts.units[i + 1] >= 0xDC00 && parts.units[i + 1] < 0xE000;
            // A pair, or half of one, which stays as its three bytes of
            // WTF-8 (listings escape them), so no two names show alike.
            if (high && next_low)
                c = 0x10000 + ((c - 0xD800) << 10) + (parts.units[++i] - 0xDC00u);
        }
        length = append_encoded(text, length, c);
    }
    text[length] = '\0';
    return length;
}

namespace
{

// Bytes from the first of an 8.3 part, trailing blanks left out.
int trimmed(const uint8_t *raw, int first, int last)
{
    while (last >= first && raw[last] == ' ')
        last--;
    return last - first + 1;
}

} // namespace

int short_name_of(const uint8_t *raw, char (&text)[fat_name_size]) noexcept
{
    using namespace fat_dirent;
    const uint8_t flags = raw[case_flags];
    uint64_t stem = word_load(raw + name);
    const uint32_t ext = raw[extension] | raw[extension + 1] << 8 | raw[extension + 2] << 16;
    // Most 8.3 names are ASCII without a NUL: their bytes as they are, a
    // word at a time.
    const uint64_t nul = word_bytes_of(stem, 0) | (word_bytes_of(ext, 0) & 0x808080u);
    if (word_ascii(stem | ext) && nul == 0 && raw[name] != fat_stored_e5) {
        if (flags & fat_case_lower_name)
            stem = word_lower_ascii(stem);
        word_store(text, stem);
        int length = trimmed(raw, name, extension - 1);
        const int ext_length = trimmed(raw, extension, extension + 2);
        if (ext_length > 0) {
            const uint64_t lowered = flags & fat_case_lower_extension ? word_lower_ascii(ext)
                                                                      : static_cast<uint64_t>(ext);
            text[length] = '.';
            memcpy(text + length + 1, &lowered, 4);
            length += 1 + ext_length;
        }
        text[length] = '\0';
        return length;
    }
    int length =
        append_short_part(text, 0, raw, name, extension - 1, (flags & fat_case_lower_name) != 0);
    if (raw[extension] != ' ' || raw[extension + 1] != ' ' || raw[extension + 2] != ' ') {
        text[length++] = '.';
        append_short_part(text, length, raw, extension, extension + 2,
                          (flags & fat_case_lower_extension) != 0);
    }
    return static_cast<int>(strlen(text)); // a NUL byte of the name ends it, as it is shown
}

int label_name_of(const uint8_t *raw, char (&text)[fat_name_size]) noexcept
{
    append_short_part(text, 0, raw, fat_dirent::name, fat_dirent::extension + 2, false);
    return static_cast<int>(strlen(text)); // a NUL byte of the label ends it, as it is shown
}

bool same_name(const char *name, const char *part, size_t length) noexcept
{
    size_t i = 0;
    for (; i < length; i++)
        if (name[i] == '\0' || ascii_lower(name[i]) != ascii_lower(part[i]))
            return false;
    return name[i] == '\0';
}

namespace
{

// The keys hash the name's UTF-8 bytes, eight at a time (the last word
// padded with zeros), each word mixed in by a multiply and a shift, then
// the length: most names are ASCII and come to those bytes without being
// written out, others are named in full first.
uint64_t key_step(uint64_t h, uint64_t bytes)
{
    h = (h ^ word_case_blind(bytes)) * 0x9E3779B97F4A7C15u;
    return h ^ h >> 29;
}

uint64_t key_end(uint64_t h, size_t length)
{
    h ^= static_cast<uint64_t>(length) << 40;
    return h * 0xBF58476D1CE4E5B9u ^ h >> 31;
}

} // namespace

uint64_t shown_name_key(const char *text, size_t length) noexcept
{
    uint64_t h = 0;
    for (size_t at = 0; at < length; at += 8) {
        uint64_t present;
        h = key_step(h, word_load_part(text, at, length, &present));
    }
    return key_end(h, length);
}

bool long_name_key(const long_name_parts &parts, const uint8_t *raw, uint64_t *key) noexcept
{
    if (!parts.building || parts.expected != 0 || parts.checksum != short_name_checksum(raw))
        return false;
    // Eight ASCII units at a time, as long_name_of would write them, until
    // the 0 or 0xFFFF that ends the name; else the name in full.
    const int units = parts.count * 13;
    uint64_t h = 0;
    for (int at = 0;; at += 8) {
        uint64_t bytes = 0;
        int n = at < units ? ascii_unit_run(parts.units + at, &bytes) : 0;
        if (n > units - at)
            n = units - at;
        if (n == 8) {
            h = key_step(h, bytes);
            continue;
        }
        if (at + n < units && parts.units[at + n] != 0 && parts.units[at + n] != 0xFFFF)
            break;
        if (n > 0)
            h = key_step(h, word_low_bytes(bytes, static_cast<size_t>(n)));
        *key = key_end(h, static_cast<size_t>(at + n));
        return at + n > 0;
    }
    char text[fat_name_size];
    const int length = long_name_of(parts, raw, text);
    *key = shown_name_key(text, static_cast<size_t>(length));
    return length > 0;
}

uint64_t short_name_key(const uint8_t *raw) noexcept
{
    using namespace fat_dirent;
    const uint64_t stem = word_load(raw + name);
    const uint64_t ext = raw[extension] | raw[extension + 1] << 8 | raw[extension + 2] << 16;
    const uint64_t nul = word_bytes_of(stem, 0) | (word_bytes_of(ext, 0) & 0x808080u);
    if (!word_ascii(stem | ext) || nul != 0 || raw[name] == fat_stored_e5) {
        char text[fat_name_size];
        return shown_name_key(text, static_cast<size_t>(short_name_of(raw, text)));
    }
    // The bytes as short_name_of's words put them, but for the case flags,
    // which no key heeds: the stem, then a dot and the extension.
    const size_t stem_length = static_cast<size_t>(trimmed(raw, name, extension - 1));
    const size_t ext_length = static_cast<size_t>(trimmed(raw, extension, extension + 2));
    uint64_t first = word_low_bytes(stem, stem_length);
    if (ext_length == 0)
        return key_end(key_step(0, first), stem_length);
    const uint64_t dotted = word_low_bytes('.' | ext << 8, ext_length + 1);
    const size_t length = stem_length + 1 + ext_length;
    if (stem_length < 8)
        first |= dotted << 8 * stem_length;
    uint64_t h = key_step(0, first);
    if (length > 8) // the stem has five bytes or more
        h = key_step(h, dotted >> 8 * (8 - stem_length));
    return key_end(h, length);
}

uint64_t label_name_key(const uint8_t *raw) noexcept
{
    char text[fat_name_size];
    return shown_name_key(text, static_cast<size_t>(label_name_of(raw, text)));
}
