// Reading NUMBER, @EPOCH and a date LIMIT for the image tools.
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

bool digits(const char *p, int count)
{
    for (int i = 0; i < count; i++)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

// 99:99 or 99:99:99, nothing after it.
bool time_form(const char *t)
{
    if (!digits(t, 2) || t[2] != ':' || !digits(t + 3, 2))
        return false;
    return t[5] == '\0' || (t[5] == ':' && digits(t + 6, 2) && t[8] == '\0');
}

// 9999-99-99, then nothing or one blank and a time's form: a date's form,
// whose fields are then checked as datomark-number checks DATE and TIME.
bool date_form(const char *t)
{
    if (!digits(t, 4) || t[4] != '-' || !digits(t + 5, 2) || t[7] != '-' || !digits(t + 8, 2))
        return false;
    return t[10] == '\0' || (t[10] == ' ' && time_form(t + 11));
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

argument_result read_stamp_limit(const char *text, stamp_argument *argument) noexcept
{
    if (!date_form(text))
        return read_stamp_argument(text, argument);
    char date[11];
    for (int i = 0; i < 10; i++)
        date[i] = text[i];
    date[10] = '\0';
    stamp_fields fields = {}; // 00:00:00 when no time follows
    if (read_stamp_date(date, &fields) < 0)
        return argument_not_a_date;
    if (text[10] == ' ' && read_stamp_time(text + 11, &fields) < 0)
        return argument_not_a_time;
    argument->stamp = stamp_from_fields(fields);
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
