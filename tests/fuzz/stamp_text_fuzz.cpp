// Fuzz target of the text readers: the lenient number datomark reads, the
// strict NUMBER and @EPOCH of the image tools, and the strict dates and
// times, each held to what its header promises, against readings written
// out here again.
#include <cstdio>
#include <cstring>
#include <string>

#include <ctime>

#include "fuzz_harness.h"
#include "stamp/stamp_number.h"
#include "time/stamp_argument.h"
#include "time/stamp_text.h"

// Each reader gets the same text, and its verdict and result are compared with a second, plainer
// computation: digits are parsed again, local time comes from localtime_r, and dates and times are
// printed back and compared with the text. Output variables start with marker values, so a reader
// that refuses a text but still writes to them shows up. The number parser is checked first,
// because the NUMBER check then takes its result as the reference.
const char *const fuzz_target_name = "stamp_text_fuzz";

namespace
{

// Leading blanks, one sign, digits modulo 2^32, the rest ignored.
uint32_t lenient_number(const char *p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    uint32_t value = 0;
    // Unsigned arithmetic wraps, so 4294967297 reads as 1; with no digits the value stays 0.
    for (; *p >= '0' && *p <= '9'; p++)
        value = value * 10 + static_cast<uint32_t>(*p - '0');
    // Negation wraps as well: -1 gives 4294967295.
    return negative ? 0u - value : value;
}

// Digits after at most one sign from signs, nothing else.
bool only_digits(const char *p, const char *signs)
{
    // strchr also finds the terminating NUL, so without the first test an empty text would move p
    // past its end.
    if (*p != '\0' && std::strchr(signs, *p) != nullptr)
        p++;
    // Refuses an empty text and a sign standing alone.
    if (*p == '\0')
        return false;
    for (; *p != '\0'; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// @EPOCH's digits, a value beyond time_t taken as its end.
time_t epoch_of(const char *p)
{
    // Only digits may follow the sign; callers establish that first, as nothing here tests for it.
    const bool negative = *p == '-';
    if (negative)
        p++;
    time_t value = 0;
    for (; *p != '\0'; p++) {
        const int digit = *p - '0';
        // The test comes before the multiplication, which could overflow. With 922337203685477580
        // read so far, a 7 still fits and gives INT64_MAX exactly, while an 8 is over the bound
        // and is cut to it. Further digits leave it there, and a negative text ends at -INT64_MAX,
        // one above INT64_MIN.
        value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

void check_epoch(const std::string &text)
{
    time_t when = 12345;
    const bool read = read_epoch(text.c_str(), &when);
    check(read == only_digits(text.c_str(), "-"), "@EPOCH's digits taken or refused wrongly", text);
    check(read ? when == epoch_of(text.c_str()) : when == 12345, "@EPOCH read wrongly", text);
}

void check_argument(const std::string &text)
{
    stamp_argument a = {{1, 2}, 3};
    const argument_result result = read_stamp_argument(text.c_str(), &a);
    // An empty text has NUL at index 0, so it goes this way and must be refused as no number.
    if (text[0] != '@') {
        const bool number = only_digits(text.c_str(), "+-");
        check(result == (number ? argument_ok : argument_not_a_number),
              "NUMBER taken or refused wrongly", text);
        if (number) {
            const file_stamp s = stamp_from_number(parse_stamp_number(text.c_str()));
            check(number_from_stamp(a.stamp) == number_from_stamp(s), "NUMBER read wrongly", text);
        }
        return;
    }
    // Unlike NUMBER, the digits after @ may have a minus but no plus.
    if (!only_digits(text.c_str() + 1, "-")) {
        check(result == argument_not_a_number, "@EPOCH taken that is none", text);
        return;
    }
    const time_t when = epoch_of(text.c_str() + 1);
    std::tm tm;
    // tm_year compared as it comes: a far moment's plus 1900 overflows.
    const bool in_range = localtime_r(&when, &tm) != nullptr && tm.tm_year >= 1980 - 1900 &&
                          tm.tm_year <= 2107 - 1900;
    check(result == (in_range ? argument_ok : argument_out_of_range), "@EPOCH's range", text);
    if (!in_range)
        return;
    // The words hold seconds in steps of two, so a local second of 59 must come back as 58.
    const stamp_fields f = fields_from_stamp(a.stamp);
    check(a.moment == when && f.year == tm.tm_year + 1900 && f.month == tm.tm_mon + 1 &&
              f.day == tm.tm_mday && f.hour == tm.tm_hour && f.minute == tm.tm_min &&
              f.second == tm.tm_sec / 2 * 2,
          "@EPOCH's words are not its local time", text);
}

// Six different values, so that a field overwritten or swapped is noticed; the date and time
// checks also compare the half they must leave alone with these numbers.
const stamp_fields untouched = {1, 2, 3, 4, 5, 6};

void check_date(const std::string &text)
{
    stamp_fields f = untouched;
    if (read_stamp_date(text.c_str(), &f) != 0) {
        check(f == untouched, "a refused date changed the fields", text);
        return;
    }
    check(f.year >= 1980 && f.year <= 2107 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
              f.day <= 31,
          "a date out of range", text);
    check(f.hour == 4 && f.minute == 5 && f.second == 6, "a date changed the time", text);
    // Printing the fields back proves the exact form: 2020-2-3, if accepted, would print as
    // 2020-02-03 and differ.
    char again[16];
    std::snprintf(again, sizeof again, "%04d-%02d-%02d", f.year, f.month, f.day);
    check(text == again, "a date read from other text", text);
}

void check_time(const std::string &text)
{
    stamp_fields f = untouched;
    if (read_stamp_time(text.c_str(), &f) != 0) {
        check(f == untouched, "a refused time changed the fields", text);
        return;
    }
    check(f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 &&
              f.second <= 59,
          "a time out of range", text);
    check(f.year == 1 && f.month == 2 && f.day == 3, "a time changed the date", text);
    char again[16];
    if (text.size() == 5)
        std::snprintf(again, sizeof again, "%02d:%02d", f.hour, f.minute);
    else
        std::snprintf(again, sizeof again, "%02d:%02d:%02d", f.hour, f.minute, f.second);
    // HH:MM must set the second to 0, not leave the 6 it started with; in the longer form the
    // printed text already covers the second.
    check(text == again && (text.size() == 8 || f.second == 0), "a time read from other text",
          text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The readers take C strings: the text ends at the first NUL.
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    // The cast brings the parser's result to 32 bits, so both sides are compared modulo 2^32.
    check(static_cast<uint32_t>(parse_stamp_number(text.c_str())) == lenient_number(text.c_str()),
          "the number differs from its reading", text);
    check_epoch(text);
    check_argument(text);
    check_date(text);
    check_time(text);
    return 0;
}
