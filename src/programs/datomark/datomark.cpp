// datomark: set a file's date and time of last write from a packed
// date-and-time number. The only code that picks what is printed and the
// status; it shares no C library call with the systems it runs on.
#include "stamp/stamp_number.h"
#include "sys/console.h"
#include "sys/file_stamp_access.h"

int program_main(int argc, char *argv[]) noexcept
{
    // Every path that prints ends with a failing status already, so a
    // failed message write changes nothing.
    if (argc != 3) {
        write_line(stream::out, "Usage: DATOMARK <file-name> <special-number>");
        return 1;
    }

    const char *name = argv[1];
    stamp_file file;
    if (open_for_stamp(name, &file) != file_ok) {
        write_line(stream::out, "Cannot open file ", name);
        return 2;
    }

    // The number is read only once the file is open; reading cannot fail.
    const file_stamp stamp = stamp_from_number(parse_stamp_number(argv[2]));

    int status = 0;
    if (apply_file_stamp(file, stamp) != file_ok) {
        write_line(stream::out, "Cannot set date and time of file ", name);
        status = 3;
    }

    // Nothing was written to the file, so a failed close loses nothing.
    close_stamp_file(file);
    return status;
}
