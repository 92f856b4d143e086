// datomark-tree: the mtimes of a directory tree listed as numbers or
// exactly, and clamped, in one process. The only code of this program
// that picks what is printed and the status.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "stamp/stamp_number.h"
#include "sys/console.h"
#include "sys/tree_access.h"
#include "time/local_time.h"
#include "time/stamp_text.h"
#include "time/utc_text.h"
#include "tools/image_tool.h"
#include "tools/listing.h"
#include "tools/tree_walk.h"

namespace
{

const char *const usage_lines[] = {
    "Usage: datomark-tree -l DIR        list every entry under DIR with its number",
    "       datomark-tree -L DIR        list every entry with its exact mtime",
    "       datomark-tree -c LIMIT DIR  clamp every mtime later than LIMIT to LIMIT",
    "LIMIT is decimal digits with an optional sign, or @EPOCH: a Unix time.",
};

const image_tool tool = {"datomark-tree: ", usage_lines, sizeof usage_lines / sizeof *usage_lines};

// What every run keeps: the tree's name for messages and the status so far.
struct run {
    const char *dir;
    int status;
};

// "datomark-tree: DIR: /PATH: WHAT" and the reason, if any, after it.
void name_entry(const run &r, const char *path, const char *what, const char *reason = "")
{
    const char *const line[] = {tool.prefix, r.dir, ": ", path, ": ", what, reason};
    write_line(stream::err, line, 7);
}

void unreadable(void *context, const char *path, size_t, sys_error error)
{
    run *r = static_cast<run *>(context);
    name_entry(*r, path, "cannot be read: ", sys_error_text(error));
    r->status = 2;
}

int open_top(const char *dir, tree_dir **top)
{
    sys_error error = {};
    const tree_result result = tree_open_top(dir, top, &error);
    if (result == tree_ok)
        return 0;
    write_refusal(tool, dir, nullptr,
                  result == tree_not_dir ? "not a directory" : sys_error_text(error));
    return 2;
}

struct list_run {
    run common;
    listing out;
    bool exact; // -L
};

// The number of an mtime: its local words, seconds rounded down to even
// and the fraction dropped; outside 1980 to 2107 the nearest number there
// is, as Linux's FAT driver and mcopy store such a time. false then.
bool number_of(tree_time mtime, file_stamp *stamp)
{
    if (stamp_from_time(static_cast<time_t>(mtime.seconds), stamp))
        return true;
    // Only a moment outside 1980 to 2107 has no stamp: before or after
    // lies on the side of the middle of that span.
    const bool before = mtime.seconds < 2335000000;
    *stamp = stamp_from_fields(before ? stamp_fields{1980, 1, 1, 0, 0, 0}
                                      : stamp_fields{2107, 12, 31, 23, 59, 58});
    return false;
}

// The mtime as the number says it: in range, an even second, no fraction,
// and the moment the words name in this zone.
bool number_is_exact(tree_time mtime, file_stamp stamp)
{
    return mtime.nanoseconds == 0 && stamp_to_time(stamp) == static_cast<time_t>(mtime.seconds);
}

// SECONDS.NNNNNNNNN as a decimal number, as stat -c %.9Y writes it: the
// moment 1.75 s before 1970 is -1.750000000.
void add_raw_time(listing *out, tree_time mtime)
{
    const bool negative = mtime.seconds < 0;
    uint64_t whole = static_cast<uint64_t>(negative ? -(mtime.seconds + 1) : mtime.seconds);
    int32_t fraction = mtime.nanoseconds;
    if (negative && fraction == 0)
        whole++;
    else if (negative)
        fraction = 1000000000 - fraction;
    char text[48];
    const int n = snprintf(text, sizeof text, "%s%" PRIu64 ".%09" PRId32, negative ? "-" : "",
                           whole, fraction);
    add_text(out, text, static_cast<size_t>(n));
}

// "<TAB>file<TAB>mtime<TAB>written<TAB>YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ<TAB>RAW"
void add_time_line(listing *out, tree_time mtime)
{
    char when[utc_text_size];
    format_utc_nanoseconds(mtime.seconds, mtime.nanoseconds, when);
    static const char fields[] = "\tfile\tmtime\twritten\t";
    add_text(out, fields, sizeof fields - 1);
    add_text(out, when, strlen(when));
    add_text(out, "\t", 1);
    add_raw_time(out, mtime);
    end_line(out);
}

void list_entry(void *context, walk_step step, const tree_item &item)
{
    if (step != walk_entry)
        return;
    list_run *r = static_cast<list_run *>(context);
    file_stamp stamp;
    const bool in_range = number_of(item.mtime, &stamp);
    if (r->exact)
        add_text(&r->out, in_range && number_is_exact(item.mtime, stamp) ? "=\t" : "!\t", 2);
    add_stamp(&r->out, stamp);
    add_text(&r->out, item.path, item.path_length);
    end_line(&r->out);
    if (r->exact) {
        add_time_line(&r->out, item.mtime);
    } else if (!in_range) {
        // -l cannot show it; -L can, so only -l says so (as tar warns of
        // an implausible time and goes on).
        char when[utc_text_size];
        format_utc_nanoseconds(item.mtime.seconds, item.mtime.nanoseconds, when);
        char date[stamp_text_size];
        format_stamp_fields(fields_from_stamp(stamp), date);
        char what[128];
        snprintf(what, sizeof what, "mtime %s lies outside 1980 to 2107; listed as %s", when, date);
        name_entry(r->common, item.path, what);
    }
}

void list_unreadable(void *context, const char *path, size_t length, sys_error error)
{
    unreadable(&static_cast<list_run *>(context)->common, path, length, error);
}

int list_tree(const char *dir, bool exact)
{
    tree_dir *top;
    const int status = open_top(dir, &top);
    if (status != 0)
        return status;
    static list_run r; // 64 KiB of listing buffer: not on the stack
    r.common = {dir, 0};
    r.exact = exact;
    begin_listing(&r.out);
    const tree_walker walker = {&r, list_entry, list_unreadable};
    const tree_result walked = walk_tree(top, walker);
    tree_close(top);
    if (!finish_listing(&r.out)) {
        write_line(stream::err, "datomark-tree: cannot write the listing");
        return 2;
    }
    if (walked != tree_ok) {
        write_refusal(tool, dir, nullptr, "too many entries to hold in memory");
        return 2;
    }
    return r.common.status;
}

struct clamp_run {
    run common;
    tree_time limit;
};

bool later(tree_time a, tree_time b)
{
    return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
}

// A directory is clamped after everything under it, the rest where they
// are met; a link's own time, never its target's.
void clamp_entry(void *context, walk_step step, const tree_item &item)
{
    if ((item.kind == tree_directory) != (step == walk_left))
        return;
    clamp_run *r = static_cast<clamp_run *>(context);
    if (!later(item.mtime, r->limit))
        return;
    sys_error error = {};
    if (tree_set_mtime(item.parent, item.name, r->limit, &error) != tree_ok) {
        name_entry(r->common, item.path, "cannot set the mtime: ", sys_error_text(error));
        r->common.status = 3;
    }
}

void clamp_unreadable(void *context, const char *path, size_t length, sys_error error)
{
    run *r = &static_cast<clamp_run *>(context)->common;
    unreadable(r, path, length, error);
    r->status = 3; // a clamp left incomplete, with the rest done
}

int clamp_tree(const char *limit_text, const char *dir)
{
    stamp_argument limit;
    int status = read_number(tool, limit_text, &limit);
    if (status != 0)
        return status;
    if (limit.moment == static_cast<time_t>(-1)) {
        write_line(stream::err, "datomark-tree: LIMIT names no moment in this zone: ", limit_text);
        return 2;
    }
    tree_dir *top;
    status = open_top(dir, &top);
    if (status != 0)
        return status;
    clamp_run r = {{dir, 0}, {limit.moment, 0}};
    const tree_walker walker = {&r, clamp_entry, clamp_unreadable};
    const tree_result walked = walk_tree(top, walker);
    tree_close(top);
    if (walked != tree_ok) {
        write_refusal(tool, dir, nullptr,
                      "too many entries to hold in memory; the clamp may be partial");
        return 3;
    }
    return r.common.status;
}

int write_help()
{
    for (const char *line : usage_lines)
        write_line(stream::out, line);
    return 0;
}

} // namespace

int program_main(int argc, char *argv[]) noexcept
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0))
        return write_help();
    if (argc == 2 && strcmp(argv[1], "--version") == 0)
        return write_line(stream::out, "datomark-tree " DATOMARK_VERSION) == 0 ? 0 : 2;
    if (argc == 3 && strcmp(argv[1], "-l") == 0)
        return list_tree(argv[2], false);
    if (argc == 3 && strcmp(argv[1], "-L") == 0)
        return list_tree(argv[2], true);
    if (argc == 4 && strcmp(argv[1], "-c") == 0)
        return clamp_tree(argv[2], argv[3]);
    return write_usage(tool);
}
