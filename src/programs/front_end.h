// What the tools share on their command lines: --help and --version (every
// program but datomark), and for the image tools NUMBER read strictly
// before anything is opened and the line of a refusal, worded alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "time/stamp_argument.h"

struct front_end {
    const char *name;   // "datomark-fat", as --version names it
    const char *prefix; // "datomark-fat: ", which begins every message
    const char *const *usage;
    size_t usage_lines;
};

// The usage on standard error; status 1.
int write_usage(const front_end &tool) noexcept;

enum class tool_option { none, help, version };

// Whether the arguments are exactly --help or -h, or --version.
[[nodiscard]] tool_option tool_option_of(int argc, char *const argv[]) noexcept;

// The usage on standard output, for --help: status 0, or 2 when it cannot
// be written (said on standard error).
[[nodiscard]] int write_help(const front_end &tool) noexcept;

// "NAME VERSION" on standard output, the project's version: status 0, or 2
// when it cannot be written.
[[nodiscard]] int write_version(const front_end &tool) noexcept;

// NUMBER (or LIMIT), strictly: a typo writes nothing. 0 with the argument;
// otherwise the message is written and its status returned: 1 with the
// usage for what is no number, 2 for a Unix time outside 1980 to 2107.
int read_number(const front_end &tool, const char *text, stamp_argument *argument) noexcept;

// LIMIT of -c as read_number reads NUMBER, a date and time besides: 2 also
// for a date or a time that no calendar or clock holds.
int read_limit(const front_end &tool, const char *text, stamp_argument *argument) noexcept;

// "PREFIX NAME: WHAT", or "PREFIX NAME: PART: WHAT" when part is not null.
void write_refusal(const front_end &tool, const char *name, const char *part,
                   const char *what) noexcept;

// "PREFIX LISTING:LINE: WHAT", for a line of a listing that -r refuses.
void write_line_refusal(const front_end &tool, const char *listing, uint64_t line,
                        const char *what) noexcept;
