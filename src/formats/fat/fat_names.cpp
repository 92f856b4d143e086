// Names of FAT entries as UTF-8.
#include "fat_names.h"

#include "fat_layout.h"
#include "formats/little_endian.h"

namespace
{

// Code page 437 from 0x80 on, the default of DOS and of Linux's FAT driver.
const uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Appends a code point as UTF-8 if it fits; the text stays terminated.
void append_utf8(char (&text)[fat_name_size], int &length, uint32_t c)
{
    char bytes[4];
    int n;
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | c >> 6);
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | c >> 12);
        bytes[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | c >> 18);
        bytes[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    if (length + n >= fat_name_size)
        return;
    for (int i = 0; i < n; i++)
        text[length++] = bytes[i];
    text[length] = '\0';
}

uint8_t short_name_checksum(const uint8_t *raw)
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++)
        sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + raw[i]);
    return sum;
}

// The 8.3 name's bytes from first to last, trailing blanks left out.
void append_short_part(char (&text)[fat_name_size], int &length, const uint8_t *raw, int first,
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
        append_utf8(text, length, b < 0x80 ? b : cp437_high[b - 0x80]);
    }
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
        for (uint16_t &unit : parts->units)
            unit = 0xFFFF;
    }
    if (!parts->building || sequence != parts->expected || raw[long_checksum] != parts->checksum) {
        forget_long_name(parts);
        return;
    }
    for (int i = 0; i < 13; i++)
        parts->units[(sequence - 1) * 13 + i] = le16(raw + long_units[i]);
    parts->expected--;
}

bool long_name_of(const long_name_parts &parts, const uint8_t *raw,
                  char (&text)[fat_name_size]) noexcept
{
    if (!parts.building || parts.expected != 0 || parts.checksum != short_name_checksum(raw))
        return false;
    int length = 0;
    text[0] = '\0';
    const int units = parts.count * 13;
    for (int i = 0; i < units && parts.units[i] != 0 && parts.units[i] != 0xFFFF; i++) {
        uint32_t c = parts.units[i];
        const bool high = c >= 0xD800 && c < 0xDC00;
        const bool next_low =
            i + 1 < units && parts.units[i + 1] >= 0xDC00 && parts.units[i + 1] < 0xE000;
        if (high && next_low) {
            c = 0x10000 + ((c - 0xD800) << 10) + (parts.units[++i] - 0xDC00u);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD; // half of a pair: no character of its own
        }
        append_utf8(text, length, c);
    }
    return length > 0;
}

void short_name_of(const uint8_t *raw, char (&text)[fat_name_size]) noexcept
{
    int length = 0;
    text[0] = '\0';
    using namespace fat_dirent;
    const uint8_t flags = raw[case_flags];
    append_short_part(text, length, raw, name, extension - 1, (flags & fat_case_lower_name) != 0);
    if (raw[extension] != ' ' || raw[extension + 1] != ' ' || raw[extension + 2] != ' ') {
        append_utf8(text, length, '.');
        append_short_part(text, length, raw, extension, extension + 2,
                          (flags & fat_case_lower_extension) != 0);
    }
}

bool same_name(const char *name, const char *part, size_t length) noexcept
{
    size_t i = 0;
    for (; i < length; i++)
        if (name[i] == '\0' || ascii_lower(name[i]) != ascii_lower(part[i]))
            return false;
    return name[i] == '\0';
}
