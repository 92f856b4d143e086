// What the tools share on their command lines; see front_end.h.
#include "programs/front_end.h"

#include <string.h>

#include "sys/console.h"

namespace
{

// A --help or --version whose output is lost must not pass as success.
int cannot_write(const front_end &tool)
{
    write_line(stream::err, tool.prefix, "cannot write the result");
    return 2;
}

} // namespace

int write_usage(const front_end &tool) noexcept
{
    for (size_t i = 0; i < tool.usage_lines; i++)
        write_line(stream::err, tool.usage[i]);
    return 1;
}

namespace
{

int write_help(const front_end &tool)
{
    for (size_t i = 0; i < tool.usage_lines; i++)
        if (write_line(stream::out, tool.usage[i]) < 0)
            return cannot_write(tool);
    return 0;
}

int write_version(const front_end &tool)
{
    const char *const line[] = {tool.name, " ", DATOMARK_VERSION};
    return write_line(stream::out, line, 3) == 0 ? 0 : cannot_write(tool);
}

// A mode with a flag fits that flag and its operands; the mode without one
// fits its operands alone, the first of them no option.
bool fits(const tool_mode &mode, int argc, char *const argv[])
{
    if (mode.flag == nullptr)
        return argc == 1 + mode.operands && argc > 1 && argv[1][0] != '-';
    return argc == 2 + mode.operands && strcmp(argv[1], mode.flag) == 0;
}

} // namespace

int run_front_end(const front_end &tool, const tool_mode modes[], size_t mode_count, int argc,
                  char *argv[]) noexcept
{
    // Each tool's output is its work: one cut short by the file-size limit
    // is reported as a failed write, never by the signal that ends it.
    keep_output_past_the_limit_failing();
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0))
        return write_help(tool);
    if (argc == 2 && strcmp(argv[1], "--version") == 0)
        return write_version(tool);
    for (size_t i = 0; i < mode_count; i++) {
        const tool_mode &mode = modes[i];
        if (fits(mode, argc, argv))
            return mode.run(argv + (mode.flag == nullptr ? 1 : 2));
    }
    return write_usage(tool);
}

int read_number(const front_end &tool, const char *text, stamp_argument *argument) noexcept
{
    switch (read_stamp_argument(text, argument)) {
    case argument_ok:
        return 0;
    case argument_out_of_range: {
        const char *const line[] = {tool.prefix, "not a Unix time from 1980 to 2107: ", text};
        write_line(stream::err, line, 3);
        return 2;
    }
    default: {
        const char *const line[] = {tool.prefix,
                                    "not a NUMBER (decimal digits, or @EPOCH): ", text};
        write_line(stream::err, line, 3);
        return write_usage(tool);
    }
    }
}

int read_limit(const front_end &tool, const char *text, stamp_argument *argument) noexcept
{
    const char *what = nullptr;
    switch (read_stamp_limit(text, argument)) {
    case argument_ok:
        return 0;
    case argument_not_a_number: {
        const char *const line[] = {
            tool.prefix,
            "not a LIMIT (NUMBER, @EPOCH, YYYY-MM-DD or 'YYYY-MM-DD HH:MM[:SS]'): ", text};
        write_line(stream::err, line, 3);
        return write_usage(tool);
    }
    case argument_out_of_range:
        what = "not a Unix time from 1980 to 2107: ";
        break;
    case argument_not_a_date:
        what = "not a date from 1980-01-01 to 2107-12-31: ";
        break;
    case argument_not_a_time:
        what = "not a time of day (HH:MM or HH:MM:SS): ";
        break;
    }
    const char *const line[] = {tool.prefix, what, text};
    write_line(stream::err, line, 3);
    return 2;
}

void write_refusal(const front_end &tool, const char *name, const char *part,
                   const char *what) noexcept
{
    const char *const line[] = {
        tool.prefix, name, part != nullptr ? ": " : "", part != nullptr ? part : "", ": ", what};
    write_line(stream::err, line, 6);
}

namespace
{

// The decimal digits of value, NUL-terminated, ending at the end of text.
const char *decimal(uint64_t value, char (&text)[24])
{
    char *p = text + sizeof text;
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return p;
}

} // namespace

void write_out_of_range(const front_end &tool, const char *target, uint64_t count) noexcept
{
    char digits[24];
    const char *const parts[] = {tool.prefix, target, ": ", decimal(count, digits),
                                 " stored times out of range written as 0"};
    write_line(stream::err, parts, 5);
}

void write_line_refusal(const front_end &tool, const char *listing, uint64_t line,
                        const char *what) noexcept
{
    char digits[24];
    const char *const parts[] = {tool.prefix, listing, ":", decimal(line, digits), ": ", what};
    write_line(stream::err, parts, 6);
}
