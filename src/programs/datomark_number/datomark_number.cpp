// datomark-number: converts between dates and datomark's special numbers.
// The only code of this program that picks what is printed and the status.
#include "programs/front_end.h"
#include "stamp/stamp_number.h"
#include "sys/console.h"
#include "sys/file_stamp_access.h"
#include "time/local_clock.h"
#include "time/local_time.h"
#include "time/stamp_text.h"

namespace
{

const char *const usage_lines[] = {
    "Usage: datomark-number DATE [TIME]  the special number of a local date and time",
    "       datomark-number @EPOCH       the special number of a Unix time, in local time",
    "       datomark-number -d NUMBER    the date and time a special number holds",
    "       datomark-number -f FILE      the special number of FILE's last-write time",
    "DATE is YYYY-MM-DD from 1980-01-01 to 2107-12-31; TIME is HH:MM or HH:MM:SS,",
    "00:00:00 when left out. Seconds are kept in steps of two.",
    "Dates and times are local (TZ). A time that a clock change skips is read with",
    "the offset before the change, so it sets a moment later by the gap; a time that",
    "a change repeats sets its first occurrence.",
};

// Output is this program's whole job: a failed write must not pass as success.
int cannot_write()
{
    write_line(stream::err, "datomark-number: cannot write the result");
    return 2;
}

int print(const char *const texts[], int count)
{
    return write_line(stream::out, texts, count) == 0 ? 0 : cannot_write();
}

int print(const char *text)
{
    return print(&text, 1);
}

const front_end tool = {"datomark-number", "datomark-number: ", usage_lines,
                        sizeof usage_lines / sizeof *usage_lines};

int print_number(file_stamp stamp)
{
    char text[number_text_size];
    format_stamp_number(stamp, text);
    return print(text);
}

int encode(const char *date, const char *time)
{
    stamp_fields fields = {};
    if (read_stamp_date(date, &fields) < 0) {
        write_line(stream::err,
                   "datomark-number: not a date from 1980-01-01 to 2107-12-31: ", date);
        return 2;
    }
    if (time != nullptr && read_stamp_time(time, &fields) < 0) {
        write_line(stream::err, "datomark-number: not a time of day (HH:MM or HH:MM:SS): ", time);
        return 2;
    }
    return print_number(stamp_from_fields(fields));
}

// @EPOCH: seconds since 1970-01-01 00:00:00 UTC, as the local time they are.
int encode_epoch(const char *text)
{
    time_t when;
    file_stamp stamp;
    if (!read_epoch(text + 1, &when) || !stamp_from_time(when, &stamp)) {
        write_line(stream::err, "datomark-number: not a Unix time from 1980 to 2107: ", text);
        return 2;
    }
    return print_number(stamp);
}

int decode(const char *number)
{
    const file_stamp stamp = stamp_from_number(parse_stamp_number(number));
    const stamp_fields stored = fields_from_stamp(stamp);
    char text[stamp_text_size];
    format_stamp_fields(stored, text);

    const time_t when = stamp_to_time(stamp);
    stamp_fields sets;
    if (when == static_cast<time_t>(-1) || local_fields(when, &sets) != clock_ok) {
        write_line(stream::err, "datomark-number: this system cannot hold the time of ", number);
        return 2;
    }
    // Fields out of range, or a time the clock skips, set another moment.
    if (sets == stored)
        return print(text);
    char sets_text[stamp_text_size];
    format_stamp_fields(sets, sets_text);
    const char *const line[] = {text, " (sets ", sets_text, ")"};
    return print(line, 4);
}

int number_of_file(const char *name)
{
    file_stamp stamp;
    sys_error error;
    const file_result result = read_file_stamp(name, &stamp, &error);
    if (result == file_cannot_read) {
        const char *const line[] = {"datomark-number: cannot read the date of ", name, ": ",
                                    sys_error_text(error)};
        write_line(stream::err, line, 4);
        return 2;
    }
    if (result != file_ok) {
        const char *const line[] = {"datomark-number: the date of ", name,
                                    " lies outside 1980 to 2107"};
        write_line(stream::err, line, 3);
        return 2;
    }
    return print_number(stamp);
}

int decode_mode(char *const a[])
{
    return decode(a[0]);
}

int file_mode(char *const a[])
{
    return number_of_file(a[0]);
}

// DATE, or @EPOCH.
int date_mode(char *const a[])
{
    return a[0][0] == '@' ? encode_epoch(a[0]) : encode(a[0], nullptr);
}

// DATE TIME; @EPOCH takes no time.
int date_time_mode(char *const a[])
{
    return a[0][0] == '@' ? write_usage(tool) : encode(a[0], a[1]);
}

const tool_mode modes[] = {
    {"-d", 1, decode_mode},
    {"-f", 1, file_mode},
    {nullptr, 1, date_mode},
    {nullptr, 2, date_time_mode},
};

} // namespace

int program_main(int argc, char *argv[]) noexcept
{
    return run_front_end(tool, modes, sizeof modes / sizeof *modes, argc, argv);
}
