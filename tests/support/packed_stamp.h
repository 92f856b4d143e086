// The packed layout written out again, so the tests do not lean on the code.
#pragma once

#include <stdint.h>

#include "stamp/stamp_number.h"

inline file_stamp pack(int year, int month, int day, int hour, int minute, int second)
{
    return {static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2),
            static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day)};
}
