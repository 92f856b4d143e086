// Reading TZif zone files in place (RFC 8536), with glibc's checks: a file
// glibc would refuse is refused here too. Big-endian, unlike every other format.
#include "time/tz_file.h"

#include <string.h>

namespace
{

constexpr size_t header_size = 44;

uint32_t be32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1] << 16 | p[2] << 8 | p[3]);
}

// The six counts of a header, in their stored order.
struct tz_counts {
    uint64_t is_ut, is_std, leaps, times, types, chars;
};

bool read_header(const uint8_t *bytes, size_t size, size_t at, tz_counts *c)
{
    if (size < header_size || at > size - header_size || memcmp(bytes + at, "TZif", 4) != 0)
        return false;
    const uint8_t *n = bytes + at + 20;
    *c = {be32(n), be32(n + 4), be32(n + 8), be32(n + 12), be32(n + 16), be32(n + 20)};
    return c->is_std <= c->types && c->is_ut <= c->types;
}

// The bytes of a data block before its leap seconds.
uint64_t times_and_types(const tz_counts &c, int width)
{
    return c.times * (width + 1) + c.types * 6 + c.chars;
}

// Each index within its table, as glibc checks before it uses one.
bool indices_hold(const tz_file &f, size_t chars)
{
    for (size_t i = 0; i < f.transition_count; i++)
        if (f.type_of[i] >= f.type_count)
            return false;
    for (size_t t = 0; t < f.type_count; t++)
        if (f.types[t * 6 + 4] > 1 || f.types[t * 6 + 5] > chars)
            return false;
    return true;
}

// The footer is the text between a newline and the file's last byte. glibc
// needs two bytes at least there, and reads no rule unless the first is a
// newline, or when the text is empty.
bool read_footer(const uint8_t *bytes, size_t size, size_t at, tz_file *f)
{
    f->footer = nullptr;
    f->footer_length = 0;
    if (at > size || size - at < 2)
        return false;
    if (bytes[at] != '\n')
        return true;
    const char *text = reinterpret_cast<const char *>(bytes + at + 1);
    const void *nul = memchr(text, '\0', size - at - 2);
    const size_t length =
        nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - text) : size - at - 2;
    if (length > 0) {
        f->footer = text;
        f->footer_length = length;
    }
    return true;
}

} // namespace

tz_file_result tz_file_read(const uint8_t *bytes, size_t size, tz_file *file) noexcept
{
    tz_counts c;
    if (!read_header(bytes, size, 0, &c))
        return tz_file_bad;
    size_t at = header_size;
    int width = 4;
    if (bytes[4] != '\0') {
        // Version 2 and later: the 32-bit block is skipped for the 64-bit one.
        const uint64_t skip = times_and_types(c, 4) + c.leaps * 8 + c.is_std + c.is_ut;
        if (skip > size - at || !read_header(bytes, size, at + skip, &c))
            return tz_file_bad;
        at += skip + header_size;
        width = 8;
    }
    const uint64_t block = times_and_types(c, width) + c.leaps * (width + 4) + c.is_std + c.is_ut;
    if (block > size - at)
        return tz_file_bad;

    tz_file f = {};
    f.times = bytes + at;
    f.type_of = f.times + c.times * width;
    f.types = f.type_of + c.times;
    f.is_std = f.types + c.types * 6 + c.chars + c.leaps * (width + 4);
    f.is_ut = f.is_std + c.is_std;
    f.transition_count = c.times;
    f.type_count = c.types;
    f.is_std_count = c.is_std;
    f.is_ut_count = c.is_ut;
    f.time_width = width;
    if (!indices_hold(f, c.chars))
        return tz_file_bad;
    if (width == 8 && !read_footer(bytes, size, at + block, &f))
        return tz_file_bad;
    *file = f;
    return tz_file_ok;
}

int64_t tz_file_transition(const tz_file &file, size_t i) noexcept
{
    const uint8_t *p = file.times + i * file.time_width;
    if (file.time_width == 4)
        return static_cast<int32_t>(be32(p));
    return static_cast<int64_t>(static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4));
}

tz_file_type tz_file_type_at(const tz_file &file, size_t t) noexcept
{
    const uint8_t *p = file.types + t * 6;
    return {.offset = static_cast<int32_t>(be32(p)),
            .is_dst = p[4] != 0,
            .is_std = t < file.is_std_count && file.is_std[t] != 0,
            .is_ut = t < file.is_ut_count && file.is_ut[t] != 0};
}
