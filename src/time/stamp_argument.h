// NUMBER as the image tools take it: strictly decimal digits with at most
// one sign, wrapped modulo 2^32 as datomark wraps them, or @EPOCH, a Unix
// time; LIMIT also as a local date and time. A typo must not set every
// stamp of an image to 0.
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
    argument_not_a_date = -3,   // a date's form, but no date from 1980-01-01 to 2107-12-31
    argument_not_a_time = -4,   // a date and a time's form, but no time of day
};

[[nodiscard]] argument_result read_stamp_argument(const char *text,
                                                  stamp_argument *argument) noexcept;

// LIMIT: NUMBER or @EPOCH as above, or one argument YYYY-MM-DD or
// "YYYY-MM-DD HH:MM[:SS]", a local date and time packed as DATE and TIME of
// datomark-number are, whose moment is then the moment of that NUMBER.
[[nodiscard]] argument_result read_stamp_limit(const char *text, stamp_argument *argument) noexcept;

// NUMBER alone, strictly decimal as above, with no moment worked out (for
// listings, where most lines need none): false when not such a number.
[[nodiscard]] bool read_stamp_decimal(const char *text, file_stamp *stamp) noexcept;
