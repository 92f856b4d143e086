// Reading NUMBER or @EPOCH for the image tools.
#include "time/stamp_argument.h"

#include "time/local_time.h"
#include "time/stamp_text.h"

namespace
{

// Digits with at most one sign in front, nothing else: no blanks, no
// letters, not empty.
bool strict_decimal(const char *text)
{
    const char *p = text;
    if (*p == '+' || *p == '-')
        p++;
    if (*p == '\0')
        return false;
    for (; *p != '\0'; p++)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

} // namespace

argument_result read_stamp_argument(const char *text, stamp_argument *argument) noexcept
{
    if (text[0] == '@') {
        time_t when;
        if (!read_epoch(text + 1, &when))
            return argument_not_a_number;
        if (!stamp_from_time(when, &argument->stamp))
            return argument_out_of_range;
        argument->moment = when;
        return argument_ok;
    }
    if (!read_stamp_decimal(text, &argument->stamp))
        return argument_not_a_number;
    argument->moment = stamp_to_time(argument->stamp);
    return argument_ok;
}

bool read_stamp_decimal(const char *text, file_stamp *stamp) noexcept
{
    if (!strict_decimal(text))
        return false;
    // Once the text is known to be a number, datomark's own reading applies.
    *stamp = stamp_from_number(parse_stamp_number(text));
    return true;
}
