// The special number: a packed date and time (date in the high 16 bits,
// time in the low 16), and the record that carries it to the file.
#pragma once

#include <stdint.h>

struct file_stamp {
    uint16_t time_word; // hours 15-11, minutes 10-5, seconds/2 4-0
    uint16_t date_word; // years since 1980 15-9, month 8-5, day 4-0
};
static_assert(sizeof(file_stamp) == 4, "a stamp is the four bytes of the special number");

// The fields of a stamp as plain numbers: year in full, seconds in full.
// Unpacking checks no range, so month 0 or second 62 come out as they are.
struct stamp_fields {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;

    bool operator==(const stamp_fields &) const = default;
};

// Reads decimal text as the tool always has: leading blanks, one sign,
// digits wrapping modulo 2^32, the rest ignored. Never fails.
[[nodiscard]] int32_t parse_stamp_number(const char *text) noexcept;

// The number's two words. Inline, as the image tools split and join a
// number for nearly every time they read or write.
[[nodiscard]] inline file_stamp stamp_from_number(int32_t number) noexcept
{
    const auto bits = static_cast<uint32_t>(number);
    return {static_cast<uint16_t>(bits & 0xFFFFu), static_cast<uint16_t>(bits >> 16)};
}

// The number as the unsigned value of its 32 bits.
[[nodiscard]] inline uint32_t number_from_stamp(file_stamp stamp) noexcept
{
    return static_cast<uint32_t>(stamp.date_word) << 16 | stamp.time_word;
}

[[nodiscard]] stamp_fields fields_from_stamp(file_stamp stamp) noexcept;

// Packs fields that lie within the format's ranges; an odd second is
// kept as the even second below it.
[[nodiscard]] file_stamp stamp_from_fields(const stamp_fields &fields) noexcept;

// Whether each field of a word lies in its range: a month of 1 to 12 and a
// day that month (of that year) has; hours 0-23, minutes 0-59, seconds/2
// 0-29.
[[nodiscard]] bool date_word_in_range(uint16_t date_word) noexcept;
[[nodiscard]] bool time_word_in_range(uint16_t time_word) noexcept;
