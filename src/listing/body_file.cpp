// Body-file lines: the fields joined by '|', the name escaped as the
// listings escape it and '|' besides.
#include "listing/body_file.h"

#include <string.h>

#include "time/local_time.h"

namespace
{

void add_decimal(listing *out, uint64_t value)
{
    char text[20];
    size_t n = sizeof text;
    do {
        text[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    add_text(out, text + n, sizeof text - n);
}

void add_field(listing *out, uint64_t value)
{
    add_decimal(out, value);
    add_text(out, "|", 1);
}

void add_seconds(listing *out, int64_t seconds)
{
    if (seconds < 0) {
        add_text(out, "-", 1);
        add_decimal(out, 0 - static_cast<uint64_t>(seconds));
        return;
    }
    add_decimal(out, static_cast<uint64_t>(seconds));
}

void add_name(listing *out, const char *name, size_t length)
{
    if (length > 0 && name[length - 1] == '/')
        length--;
    if (length == 0 || name[0] != '/')
        add_text(out, "/", 1);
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

void add_mode(listing *out, char type, unsigned mode)
{
    char text[12] = {type, '/', type};
    static const char letters[] = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        text[3 + i] = (mode >> (8 - i)) & 1 ? letters[i] : '-';
    add_text(out, text, sizeof text);
}

} // namespace

void add_body_line(listing *out, const body_entry &entry) noexcept
{
    add_text(out, "0|", 2);
    add_name(out, entry.name, entry.name_length);
    add_text(out, "|", 1);
    add_field(out, entry.inode);
    add_mode(out, entry.type, entry.mode);
    add_text(out, "|", 1);
    add_field(out, entry.uid);
    add_field(out, entry.gid);
    add_field(out, entry.size);
    const int64_t times[] = {entry.accessed, entry.written, entry.changed, entry.created};
    for (int i = 0; i < 4; i++) {
        if (i > 0)
            add_text(out, "|", 1);
        add_seconds(out, times[i]);
    }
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
