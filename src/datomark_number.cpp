// datomark-number: converts between dates and datomark's special numbers.
// The only code of this program that prints or picks the status.
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "file_stamp_access.h"
#include "local_clock.h"
#include "local_time.h"
#include "stamp_number.h"
#include "stamp_text.h"

namespace
{

// One call does one conversion: run picks it from the argument count and the first argument, and
// the chosen function prints one line to stdout or a reason to stderr. The status is 0 for
// success, 1 for arguments that fit no form (this text then goes to stderr), and 2 when a
// conversion or the final output fails. main flushes last, so the status also covers buffered
// output.
const char usage_text[] =
    "Usage: datomark-number DATE [TIME]  the special number of a local date and time\n"
    "       datomark-number -d NUMBER    the date and time a special number holds\n"
    "       datomark-number -f FILE      the special number of FILE's last-write time\n"
    "DATE is YYYY-MM-DD from 1980-01-01 to 2107-12-31; TIME is HH:MM or HH:MM:SS,\n"
    "00:00:00 when left out. Seconds are kept in steps of two.\n"
    "Dates and times are local (TZ). A time that a clock change skips is read with\n"
    "the offset before the change, so it sets a moment later by the gap; a time that\n"
    "a change repeats sets its first occurrence.\n";

int encode(const char *date, const char *time)
{
    // Zeroed, so that a TIME left out means midnight.
    stamp_fields fields = {};
    if (read_stamp_date(date, &fields) < 0) {
        fprintf(stderr, "datomark-number: not a date from 1980-01-01 to 2107-12-31: %s\n", date);
        return 2;
    }
    if (time != nullptr && read_stamp_time(time, &fields) < 0) {
        fprintf(stderr, "datomark-number: not a time of day (HH:MM or HH:MM:SS): %s\n", time);
        return 2;
    }
    // Unsigned, because dates from 2044 on set the top bit: 2044-01-01 00:00:00 gives 2149646336,
    // which would print as negative from an int32_t.
    printf("%" PRIu32 "\n", number_from_stamp(stamp_from_fields(fields)));
    return 0;
}

int decode(const char *number)
{
    const file_stamp stamp = stamp_from_number(parse_stamp_number(number));
    const stamp_fields stored = fields_from_stamp(stamp);
    char text[stamp_text_size];
    format_stamp_fields(stored, text);

    // The round trip through the system clock shows what the stamp would really set. Stamp 0 holds
    // month 0 and day 0 of 1980, which carry back to 1979-11-30.
    const time_t when = stamp_to_time(stamp);
    stamp_fields sets;
    if (when == static_cast<time_t>(-1) || local_fields(when, &sets) < 0) {
        fprintf(stderr, "datomark-number: this system cannot hold the time of %s\n", number);
        return 2;
    }
    // Fields out of range, or a time the clock skips, set another moment.
    if (sets == stored) {
        printf("%s\n", text);
        return 0;
    }
    char sets_text[stamp_text_size];
    format_stamp_fields(sets, sets_text);
    printf("%s (sets %s)\n", text, sets_text);
    return 0;
}

int number_of_file(const char *name)
{
    file_stamp stamp;
    const int result = stamp_of_file(name, &stamp);
    // Tested before the other negatives, as only -1 comes with an errno worth printing; -2 means
    // the file was found but its date does not fit a stamp.
    if (result == -1) {
        fprintf(stderr, "datomark-number: cannot read the date of %s: %s\n", name, strerror(errno));
        return 2;
    }
    if (result < 0) {
        fprintf(stderr, "datomark-number: the date of %s lies outside 1980 to 2107\n", name);
        return 2;
    }
    printf("%" PRIu32 "\n", number_from_stamp(stamp));
    return 0;
}

int run(int argc, char *argv[])
{
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        fputs(usage_text, stdout);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "-d") == 0)
        return decode(argv[2]);
    if (argc == 3 && strcmp(argv[1], "-f") == 0)
        return number_of_file(argv[2]);
    // A leading dash never counts as a date, so an unknown option, or -d without its number, ends
    // in the usage text with status 1.
    if ((argc == 2 || argc == 3) && argv[1][0] != '-')
        return encode(argv[1], argc == 3 ? argv[2] : nullptr);
    fputs(usage_text, stderr);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    const int status = run(argc, argv);
    // Output is this program's whole job: a failed write must not pass as success.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "datomark-number: cannot write the result: %s\n", strerror(errno));
        // A failure that run has already reported keeps its own status; only a success turns into
        // 2.
        return status == 0 ? 2 : status;
    }
    return status;
}
