// Strict reading of dates and times: fixed widths, nothing left over.
#include "time/stamp_text.h"

#include <stdint.h>

namespace
{

// Reads exactly count digits at p and steps past them; -1 if any is not one.
int read_digits(const char *&p, int count)
{
    int value = 0;
    for (int i = 0; i < count; i++, p++) {
        if (*p < '0' || *p > '9')
            return -1;
        value = value * 10 + (*p - '0');
    }
    return value;
}

bool read_separator(const char *&p, char separator)
{
    if (*p != separator)
        return false;
    p++;
    return true;
}

int days_in_month(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

int read_stamp_date(const char *text, stamp_fields *fields) noexcept
{
    const char *p = text;
    const int year = read_digits(p, 4);
    if (year < 1980 || year > 2107 || !read_separator(p, '-'))
        return -1;
    const int month = read_digits(p, 2);
    if (month < 1 || month > 12 || !read_separator(p, '-'))
        return -1;
    const int day = read_digits(p, 2);
    if (day < 1 || day > days_in_month(year, month) || *p != '\0')
        return -1;
    fields->year = year;
    fields->month = month;
    fields->day = day;
    return 0;
}

int read_stamp_time(const char *text, stamp_fields *fields) noexcept
{
    const char *p = text;
    const int hour = read_digits(p, 2);
    if (hour < 0 || hour > 23 || !read_separator(p, ':'))
        return -1;
    const int minute = read_digits(p, 2);
    if (minute < 0 || minute > 59)
        return -1;
    int second = 0;
    if (read_separator(p, ':')) {
        second = read_digits(p, 2);
        if (second < 0 || second > 59)
            return -1;
    }
    if (*p != '\0')
        return -1;
    fields->hour = hour;
    fields->minute = minute;
    fields->second = second;
    return 0;
}

bool read_epoch(const char *text, time_t *when) noexcept
{
    const char *p = text;
    const bool negative = *p == '-';
    if (negative)
        p++;
    if (*p == '\0')
        return false;
    // Counted towards the sign's side, so the most negative value fits too.
    constexpr time_t most = INT64_MAX;
    time_t value = 0;
    for (; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return false;
        const int digit = *p - '0';
        if (value > (most - digit) / 10)
            value = most; // beyond any stamp; the rest must still be digits
        else
            value = value * 10 + digit;
    }
    *when = negative ? -value : value;
    return true;
}

namespace
{

// At least width digits of a value from 0 on, more when it needs them;
// returns the end. Hand-written: listings format one stamp per entry.
char *put_decimal(char *p, uint32_t value, int width)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; width > n; width--)
        *p++ = '0';
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

char *put_field(char *p, int value, int width, char after)
{
    p = put_decimal(p, static_cast<uint32_t>(value), width);
    *p++ = after;
    return p;
}

} // namespace

void format_stamp_fields(const stamp_fields &f, char (&text)[stamp_text_size]) noexcept
{
    char *p = text;
    p = put_field(p, f.year, 4, '-');
    p = put_field(p, f.month, 2, '-');
    p = put_field(p, f.day, 2, ' ');
    p = put_field(p, f.hour, 2, ':');
    p = put_field(p, f.minute, 2, ':');
    put_field(p, f.second, 2, '\0');
}

void format_stamp_number(file_stamp stamp, char (&text)[number_text_size]) noexcept
{
    *put_decimal(text, number_from_stamp(stamp), 1) = '\0';
}
