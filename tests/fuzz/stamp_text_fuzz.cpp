// Fuzz target of the text readers: the lenient number datomark reads, and
// the strict dates and times, each held to what its header promises,
// against readings written out here again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stamp/stamp_number.h"
#include "time/stamp_text.h"

namespace
{

void check(bool holds, const char *what, const std::string &text)
{
    if (holds)
        return;
    std::fprintf(stderr, "stamp_text_fuzz: %s: \"%s\"\n", what, text.c_str());
    std::abort();
}

// Leading blanks, one sign, digits modulo 2^32, the rest ignored.
uint32_t lenient_number(const char *p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        value = value * 10 + static_cast<uint32_t>(*p - '0');
    return negative ? 0u - value : value;
}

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
    check(text == again && (text.size() == 8 || f.second == 0), "a time read from other text",
          text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The readers take C strings: the text ends at the first NUL.
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    check(static_cast<uint32_t>(parse_stamp_number(text.c_str())) == lenient_number(text.c_str()),
          "the number differs from its reading", text);
    check_date(text);
    check_time(text);
    return 0;
}
