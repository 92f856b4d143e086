// Strict reading of dates and times: fixed widths, nothing left over.
#include "time/stamp_text.h"

#include <inttypes.h>
#include <stdio.h>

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

void format_stamp_fields(const stamp_fields &f, char (&text)[stamp_text_size]) noexcept
{
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
             f.minute, f.second);
}

void format_stamp_number(file_stamp stamp, char (&text)[number_text_size]) noexcept
{
    snprintf(text, sizeof text, "%" PRIu32, number_from_stamp(stamp));
}
