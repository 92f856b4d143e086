// The lines of a listing as -r takes them; see restore_loop.h.
#include "listing/restore_loop.h"

#include <stdio.h>
#include <string.h>

listing_result open_restore_loop(const char *name, restore_loop *loop, sys_error *error) noexcept
{
    *loop = {};
    return open_listing(name, &loop->reader, error);
}

void close_restore_loop(restore_loop *loop) noexcept
{
    close_listing(&loop->reader);
}

int refuse_restore_line(restore_loop *loop, uint64_t line, const char *what) noexcept
{
    // The line last handed out, refused before the next is read: an entry
    // line's time lines go with it.
    if (line == loop->reader.line && !loop->ended && loop->at_entry) {
        loop->skipping_block = true;
        loop->block_open = false;
    }
    // The earliest lines are kept in line order, as a tool may refuse one
    // only after the lines that follow it (once the whole tree is read).
    int at = loop->named;
    while (at > 0 && loop->refusals[at - 1].line > line)
        at--;
    if (at > 0 && loop->refusals[at - 1].line == line)
        return restore_refused; // refused already, for the first reason
    loop->refused++;
    if (at == restore_named_most)
        return restore_refused;
    const int kept = loop->named < restore_named_most ? loop->named : restore_named_most - 1;
    memmove(&loop->refusals[at + 1], &loop->refusals[at],
            static_cast<size_t>(kept - at) * sizeof(restore_refusal));
    loop->refusals[at].line = line;
    snprintf(loop->refusals[at].what, sizeof loop->refusals[at].what, "%s", what);
    if (loop->named < restore_named_most)
        loop->named++;
    return restore_refused;
}

int refuse_restore_last(restore_loop *loop, const char *what) noexcept
{
    return refuse_restore_line(loop, loop->reader.line, what);
}

namespace
{

const char *const date_disagrees =
    "its date and its number disagree; edit one, or write - for the number";
const char *const date_unpackable =
    "a date with - for its number that is no date from 1980 to 2107";

} // namespace

int pass_over_restore_line(restore_loop *loop) noexcept
{
    if (!loop->ended && loop->at_entry) {
        loop->skipping_block = true;
        loop->block_open = false;
    }
    return restore_refused;
}

int refuse_restore_unknown(restore_loop *loop, const char *what) noexcept
{
    if (!loop->keep_going)
        return refuse_restore_last(loop, what);
    loop->passed_over++;
    return pass_over_restore_line(loop);
}

restore_line_kind next_restore_line(restore_loop *loop, restore_line *out) noexcept
{
    while (!loop->ended) {
        char *text;
        size_t length;
        sys_error error = {};
        const listing_result got = next_listing_line(&loop->reader, &text, &length, &error);
        if (got != listing_ok) {
            loop->ended = true;
            if (got != listing_at_end) {
                loop->failure = got;
                loop->error = error;
            }
            break;
        }
        out->number = loop->reader.line;
        loop->at_entry = false;
        const listing_line_kind kind = listing_line_kind_of(text, length);
        if (kind == listing_time_line) {
            if (loop->skipping_block)
                continue;
            if (!loop->block_open) {
                (void)refuse_restore_last(loop, "a time line outside an -L block");
                continue;
            }
            out->kind = restore_time_line;
            out->text = text;
            out->length = length;
            return restore_time_line;
        }
        loop->skipping_block = false;
        loop->block_open = false;
        const bool parsed = kind == listing_short_line ? parse_short_line(text, length, &out->entry)
                            : kind == listing_entry_line
                                ? parse_entry_line(text, length, &out->entry)
                                : false;
        loop->at_entry = true;
        if (!parsed) {
            (void)refuse_restore_last(loop, "a malformed line");
            continue;
        }
        const listing_date_check date = check_listing_date(&out->entry, &loop->reader.known_date);
        if (date != listing_date_agrees) {
            (void)refuse_restore_last(loop, date == listing_date_disagrees ? date_disagrees
                                                                           : date_unpackable);
            continue;
        }
        loop->block_open = kind == listing_entry_line;
        out->kind = kind == listing_entry_line ? restore_entry_line : restore_short_line;
        return out->kind;
    }
    out->kind = restore_end;
    return restore_end;
}
