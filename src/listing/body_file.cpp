// Body-file lines: the fields joined by '|', the name escaped as the
// listings escape it and '|' besides.
#include "listing/body_file.h"

#include <string.h>

#include "time/local_time.h"

namespace
{

// The fields after the name: "|INODE|MODE|UID|GID|SIZE|A|M|C|CR", each
// number at most 20 digits, a time's with a sign.
constexpr size_t tail_most = 4 * 21 + 13 + 4 * 22;

// Two digits a step, straight into place once the count of digits is
// known: a line holds nine numbers, four of them of ten digits.
char *put_decimal(char *at, uint64_t value)
{
    static const char pairs[] = "00010203040506070809101112131415161718192021222324"
                                "25262728293031323334353637383940414243444546474849"
                                "50515253545556575859606162636465666768697071727374"
                                "75767778798081828384858687888990919293949596979899";
    // Most are times of this era, of ten digits.
    size_t digits = 10;
    if (value < 1000000000 || value >= 10000000000) {
        digits = 1;
        for (uint64_t power = 10; digits < 20 && value >= power; power *= 10)
            digits++;
    }
    char *end = at + digits;
    char *p = end;
    // Below 2^32 (every time to 2106) in 32-bit steps, which cost less.
    const auto put_pairs = [&p](auto v) {
        while (v >= 100) {
            const auto pair = static_cast<size_t>(v % 100) * 2;
            v /= 100;
            p -= 2;
            p[0] = pairs[pair];
            p[1] = pairs[pair + 1];
        }
        if (v >= 10) {
            p[-2] = pairs[v * 2];
            p[-1] = pairs[v * 2 + 1];
        } else {
            p[-1] = static_cast<char>('0' + v);
        }
    };
    if (value <= UINT32_MAX)
        put_pairs(static_cast<uint32_t>(value));
    else
        put_pairs(value);
    return end;
}

char *put_field(char *at, uint64_t value)
{
    *at++ = '|';
    return put_decimal(at, value);
}

char *put_seconds(char *at, int64_t seconds)
{
    *at++ = '|';
    if (seconds >= 0)
        return put_decimal(at, static_cast<uint64_t>(seconds));
    *at++ = '-';
    return put_decimal(at, 0 - static_cast<uint64_t>(seconds));
}

void add_name(listing *out, const char *name, size_t length)
{
    if (length > 0 && name[length - 1] == '/')
        length--;
    if (length == 0 || name[0] != '/')
        add_text(out, "0|/", 3);
    else
        add_text(out, "0|", 2);
    for (;;) {
        const char *bar = static_cast<const char *>(memchr(name, '|', length));
        if (bar == nullptr)
            break;
        add_text(out, name, static_cast<size_t>(bar - name));
        add_text(out, "\\174", 4);
        length -= static_cast<size_t>(bar - name) + 1;
        name = bar + 1;
    }
    add_text(out, name, length);
}

char *put_mode(char *at, char type, unsigned mode)
{
    *at++ = '|';
    *at++ = type;
    *at++ = '/';
    *at++ = type;
    static const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        *at++ = (mode >> (8 - i)) & 1 ? letters[i] : '-';
    return at;
}

} // namespace

void add_body_line(listing *out, const body_entry &entry) noexcept
{
    add_name(out, entry.name, entry.name_length);
    char tail[tail_most];
    char *at = put_field(tail, entry.inode);
    at = put_mode(at, entry.type, entry.mode);
    at = put_field(at, entry.uid);
    at = put_field(at, entry.gid);
    at = put_field(at, entry.size);
    at = put_seconds(at, entry.accessed);
    at = put_seconds(at, entry.written);
    at = put_seconds(at, entry.changed);
    at = put_seconds(at, entry.created);
    add_text(out, tail, static_cast<size_t>(at - tail));
    end_line(out);
}

unsigned body_fat_mode(uint8_t attributes) noexcept
{
    constexpr uint8_t read_only = 0x01, hidden = 0x02;
    unsigned mode = 0111;
    if ((attributes & read_only) == 0)
        mode |= 0444;
    if ((attributes & hidden) == 0)
        mode |= 0222;
    return mode;
}

bool body_local_time(file_stamp stamp, unsigned tens_of_ms, int64_t *seconds) noexcept
{
    if (!date_word_in_range(stamp.date_word) || !time_word_in_range(stamp.time_word) ||
        tens_of_ms > 199)
        return false;
    const time_t when = stamp_to_time(stamp);
    if (when == static_cast<time_t>(-1))
        return false;
    *seconds = static_cast<int64_t>(when) + tens_of_ms / 100;
    return true;
}

bool body_local_time(file_stamp stamp, unsigned tens_of_ms, kept_day *day,
                     int64_t *seconds) noexcept
{
    time_t when;
    if (tens_of_ms > 199 || !stamp_moment_kept(stamp, day, &when))
        return false;
    *seconds = static_cast<int64_t>(when) + tens_of_ms / 100;
    return true;
}

bool body_time_at_offset(file_stamp stamp, unsigned tens_of_ms, long offset,
                         int64_t *seconds) noexcept
{
    if (!date_word_in_range(stamp.date_word) || !time_word_in_range(stamp.time_word) ||
        tens_of_ms > 199)
        return false;
    time_t when;
    if (!stamp_at_offset(stamp, offset, &when))
        return false;
    *seconds = static_cast<int64_t>(when) + tens_of_ms / 100;
    return true;
}

bool body_local_date(uint16_t date_word, int64_t *seconds) noexcept
{
    return body_local_time(file_stamp{0, date_word}, 0, seconds);
}

bool body_local_date(uint16_t date_word, kept_day *day, int64_t *seconds) noexcept
{
    return body_local_time(file_stamp{0, date_word}, 0, day, seconds);
}
