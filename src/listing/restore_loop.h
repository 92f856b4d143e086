// The lines of a listing as -r takes them, for every tool: each line
// handed out as an entry line or a time line of the -L block open, or
// refused, with one refusal policy (see datomark-listing(5)).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "listing/listing_reader.h"
#include "sys/sys_error.h"

// A pass whose refusals are kept, to be written once it has ended.
constexpr int restore_refused = -100;

// The refused lines a pass names; the rest are counted.
constexpr int restore_named_most = 20;

struct restore_refusal {
    uint64_t line;
    char what[128];
};

struct restore_loop {
    listing_reader reader;
    bool block_open;      // the last entry line was an -L one, taken: its time lines follow
    bool skipping_block;  // the last entry line was refused: its time lines are passed over
    bool at_entry;        // the line last handed out is an entry line (-l or -L)
    bool ended;           // the listing's end, or a failure, was met
    bool keep_going;      // -k: lines that name nothing in the target are passed over
    uint64_t passed_over; // such lines, with -k
    uint64_t refused;     // lines refused in all
    int named;            // the earliest of them, in line order
    restore_refusal refusals[restore_named_most];
    listing_result failure; // a read that failed, which ends the pass; listing_ok for none
    sys_error error;
};

[[nodiscard]] listing_result open_restore_loop(const char *name, restore_loop *loop,
                                               sys_error *error) noexcept;
void close_restore_loop(restore_loop *loop) noexcept;

enum restore_line_kind {
    restore_short_line, // an -l line, parsed: it opens no block
    restore_entry_line, // an -L entry line, parsed: its time lines follow
    restore_time_line,  // a time line of the block open, for the tool to read
    restore_end,        // no more lines: the end, or a read that failed
};

struct restore_line {
    restore_line_kind kind;
    uint64_t number;     // the line's, from 1
    listing_entry entry; // of an -l or -L entry line
    char *text;          // a time line, NUL-terminated, valid until the next line
    size_t length;
};

// The next line the tool takes. A line of no listing's form, and a time
// line with no -L block open, are refused here; the time lines of a
// refused entry line are passed over.
[[nodiscard]] restore_line_kind next_restore_line(restore_loop *loop, restore_line *line) noexcept;

// A line the tool refuses, kept; for an entry line (-l or -L), refused
// before the next line is asked for, the time lines after it are passed
// over. Returns restore_refused.
int refuse_restore_line(restore_loop *loop, uint64_t line, const char *what) noexcept;

// The same for the line last handed out.
int refuse_restore_last(restore_loop *loop, const char *what) noexcept;

// The line last handed out, an entry line that names nothing in the
// target (why: what): with -k passed over and counted, its time lines
// with it; refused otherwise. Returns restore_refused.
int refuse_restore_unknown(restore_loop *loop, const char *what) noexcept;

// The line last handed out, an entry line of another tool's listing that
// names what no target of this tool holds ('.', '..', a label, the
// tree's top): passed over, its time lines with it. Returns
// restore_refused, as the line is not taken.
int pass_over_restore_line(restore_loop *loop) noexcept;

// Whether the pass refused a line or could not read the listing.
[[nodiscard]] inline bool restore_loop_refused(const restore_loop &loop) noexcept
{
    return loop.refused > 0 || loop.failure != listing_ok;
}
