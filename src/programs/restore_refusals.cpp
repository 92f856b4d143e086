// The refusals of a pass of -r; see restore_refusals.h.
#include "programs/restore_refusals.h"

#include <stdio.h>

#include "sys/console.h"

bool open_restore_listing(const front_end &tool, const char *listing, restore_loop *loop) noexcept
{
    sys_error error = {};
    if (open_restore_loop(listing, loop, &error) == listing_ok)
        return true;
    write_refusal(tool, listing, nullptr, sys_error_text(error));
    return false;
}

bool write_restore_refusals(const front_end &tool, const char *listing,
                            const restore_loop &loop) noexcept
{
    for (int i = 0; i < loop.named; i++)
        write_line_refusal(tool, listing, loop.refusals[i].line, loop.refusals[i].what);
    if (loop.refused > static_cast<uint64_t>(loop.named)) {
        const uint64_t rest = loop.refused - static_cast<uint64_t>(loop.named);
        char more[64];
        snprintf(more, sizeof more, "%llu more %s refused", static_cast<unsigned long long>(rest),
                 rest == 1 ? "line" : "lines");
        write_refusal(tool, listing, nullptr, more);
    }
    if (loop.failure != listing_ok)
        write_refusal(tool, listing, nullptr, listing_failure_reason(loop.failure, loop.error));
    return restore_loop_refused(loop);
}

void write_passed_over(const front_end &tool, const char *listing, const char *target,
                       const restore_loop &loop) noexcept
{
    if (loop.passed_over == 0)
        return;
    char count[48];
    snprintf(count, sizeof count, "%llu %s nothing in ",
             static_cast<unsigned long long>(loop.passed_over),
             loop.passed_over == 1 ? "line names" : "lines name");
    const char *const line[] = {tool.prefix, listing, ": ", count, target, "; passed over"};
    write_line(stream::err, line, 6);
}
