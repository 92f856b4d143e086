// NUMBER as the image tools take it: strictly decimal digits with at most
// one sign, wrapped modulo 2^32 as datomark wraps them, or @EPOCH, a Unix
// time. A typo must not set every stamp of an image to 0.
#pragma once

#include <time.h>

#include "stamp/stamp_number.h"

struct stamp_argument {
    file_stamp stamp; // @EPOCH: its words in local time, seconds rounded down to even
    time_t moment;    // @EPOCH: EPOCH itself; NUMBER: the moment it names, (time_t)-1 if none
};

enum argument_result {
    argument_ok = 0,
    argument_not_a_number = -1, // neither form
    argument_out_of_range = -2, // @EPOCH before 1980-01-01 or after 2107-12-31 23:59:59 local
};

[[nodiscard]] argument_result read_stamp_argument(const char *text,
                                                  stamp_argument *argument) noexcept;

// NUMBER alone, strictly decimal as above, with no moment worked out (for
// listings, where most lines need none): false when not such a number.
[[nodiscard]] bool read_stamp_decimal(const char *text, file_stamp *stamp) noexcept;
