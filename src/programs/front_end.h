// What the tools share on their command lines (every program but
// datomark): --help, --version and the choice of a mode from the tool's
// table; NUMBER read strictly before anything is opened, and the line of a
// refusal, worded alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "time/stamp_argument.h"

// One way to run a tool: its flag, the operands that follow, and the
// function that does it with them.
struct tool_mode {
    const char *flag; // "-l"; null for the mode whose first operand is no flag
    int operands;     // exactly this many arguments after the flag (in all, with no flag)
    int (*run)(char *const operands[]);
};

struct front_end {
    const char *name;   // "datomark-fat", as --version names it
    const char *prefix; // "datomark-fat: ", which begins every message
    const char *const *usage;
    size_t usage_lines;
};

// The tool's program_main: --help or -h (the usage on standard output,
// status 0) and --version ("NAME VERSION", status 0), each as the only
// argument and 2 when the output cannot be written; then the first mode
// that fits the arguments (tried in order), or the usage on standard error
// with status 1.
[[nodiscard]] int run_front_end(const front_end &tool, const tool_mode modes[], size_t mode_count,
                                int argc, char *argv[]) noexcept;

// The usage on standard error; status 1.
int write_usage(const front_end &tool) noexcept;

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

// After -b: "PREFIX TARGET: N stored times out of range written as 0".
void write_out_of_range(const front_end &tool, const char *target, uint64_t count) noexcept;

// "PREFIX LISTING:LINE: WHAT", for a line of a listing that -r refuses.
void write_line_refusal(const front_end &tool, const char *listing, uint64_t line,
                        const char *what) noexcept;
