// UTC moments as text by the proleptic Gregorian calendar.
#include "time/utc_text.h"

namespace
{

// Writes value as width decimal digits at text; the position after them.
char *put_digits(char *text, int64_t value, int width)
{
    for (int i = width - 1; i >= 0; i--) {
        text[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return text + width;
}

// The text with a fraction of digits digits when fraction >= 0.
void format_utc(int64_t seconds, int32_t fraction, int digits, char (&text)[utc_text_size])
{
    // Days since 1970 to the civil date, in 400-year eras from 0000-03-01.
    const int64_t limit = 253402300800;    // 10000-01-01T00:00:00Z
    const int64_t earliest = -62167219200; // 0000-01-01T00:00:00Z
    if (seconds < earliest || seconds >= limit) {
        text[0] = '-';
        text[1] = '\0';
        return;
    }
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t day_of_era = z - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const int64_t year = year_of_era + era * 400 + (month <= 2);

    char *p = put_digits(text, year, 4);
    *p++ = '-';
    p = put_digits(p, month, 2);
    *p++ = '-';
    p = put_digits(p, day, 2);
    *p++ = 'T';
    p = put_digits(p, rest / 3600, 2);
    *p++ = ':';
    p = put_digits(p, rest / 60 % 60, 2);
    *p++ = ':';
    p = put_digits(p, rest % 60, 2);
    if (fraction >= 0) {
        *p++ = '.';
        p = put_digits(p, fraction, digits);
    }
    *p++ = 'Z';
    *p = '\0';
}

} // namespace

void format_utc_time(int64_t seconds, int32_t steps, char (&text)[utc_text_size]) noexcept
{
    format_utc(seconds, steps, 7, text);
}

void format_utc_nanoseconds(int64_t seconds, int32_t nanoseconds,
                            char (&text)[utc_text_size]) noexcept
{
    format_utc(seconds, nanoseconds, 9, text);
}
