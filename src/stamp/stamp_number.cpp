// Turning the special number's text into a stamp, and a stamp into fields.
#include "stamp/stamp_number.h"

int32_t parse_stamp_number(const char *text) noexcept
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);

    // Only these six; other bytes, even other locales' blanks, end the number.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;

    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }

    // Unsigned arithmetic wraps by definition: that is the rule, not an overflow.
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        value = value * 10u + static_cast<uint32_t>(*p - '0');
    if (negative)
        value = 0u - value;
    return static_cast<int32_t>(value);
}

stamp_fields fields_from_stamp(file_stamp stamp) noexcept
{
    const unsigned date = stamp.date_word;
    const unsigned time = stamp.time_word;
    return {
        .year = 1980 + static_cast<int>(date >> 9),
        .month = static_cast<int>((date >> 5) & 0x0Fu),
        .day = static_cast<int>(date & 0x1Fu),
        .hour = static_cast<int>(time >> 11),
        .minute = static_cast<int>((time >> 5) & 0x3Fu),
        .second = 2 * static_cast<int>(time & 0x1Fu),
    };
}

file_stamp stamp_from_fields(const stamp_fields &f) noexcept
{
    const auto time = static_cast<unsigned>(f.hour << 11 | f.minute << 5 | f.second / 2);
    const auto date = static_cast<unsigned>((f.year - 1980) << 9 | f.month << 5 | f.day);
    return {static_cast<uint16_t>(time), static_cast<uint16_t>(date)};
}

bool date_word_in_range(uint16_t date_word) noexcept
{
    const stamp_fields f = fields_from_stamp({0, date_word});
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.month < 1 || f.month > 12 || f.day < 1)
        return false;
    // 2000 is a leap year; 2100, within reach of the date word, is not.
    const bool leap = f.year % 4 == 0 && (f.year % 100 != 0 || f.year % 400 == 0);
    return f.day <= days[f.month - 1] + (f.month == 2 && leap ? 1 : 0);
}

bool time_word_in_range(uint16_t time_word) noexcept
{
    const stamp_fields f = fields_from_stamp({time_word, 0});
    return f.hour < 24 && f.minute < 60 && f.second < 60;
}
