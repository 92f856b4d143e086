// datomark-tree: the mtimes of a directory tree listed as numbers or
// exactly, put back from a listing, and clamped, in one process. The only code of this program
// that picks what is printed and the status.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/grow.h"
#include "listing/body_file.h"
#include "listing/entry_paths.h"
#include "listing/listing.h"
#include "listing/listing_reader.h"
#include "listing/restore_loop.h"
#include "programs/datomark_tree/tree_walk.h"
#include "programs/front_end.h"
#include "programs/restore_refusals.h"
#include "stamp/stamp_number.h"
#include "sys/console.h"
#include "sys/tree_access.h"
#include "time/local_time.h"
#include "time/stamp_text.h"
#include "time/utc_text.h"

namespace
{

const char *const usage_lines[] = {
    "Usage: datomark-tree -l DIR          list every entry under DIR with its number",
    "       datomark-tree -L DIR          list every entry with its exact mtime",
    "       datomark-tree -b DIR          a body file for timelines, a line per entry",
    "       datomark-tree -r LISTING DIR  set the mtimes a listing of -l or -L lines gives",
    "       datomark-tree -k -r LISTING DIR  as -r, passing over lines naming nothing",
    "       datomark-tree -c LIMIT DIR    clamp every mtime later than LIMIT to LIMIT",
    "LISTING is a file, or - for standard input.",
    "LIMIT is decimal digits with an optional sign, or @EPOCH: a Unix time, or a local",
    "date and time: YYYY-MM-DD or 'YYYY-MM-DD HH:MM[:SS]'.",
};

const front_end tool = {"datomark-tree", "datomark-tree: ", usage_lines,
                        sizeof usage_lines / sizeof *usage_lines};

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

// Sets an entry's mtime (name null: the directory's own) and reads it
// back: a file system that kept another time failed as surely as a
// refused call. A failure is named; false then.
bool set_mtime(const run &r, const tree_dir *parent, const char *name, const char *path,
               tree_time when)
{
    sys_error error = {};
    if (tree_set_mtime(parent, name, when, &error) != tree_ok) {
        name_entry(r, path, "cannot set the mtime: ", sys_error_text(error));
        return false;
    }
    tree_entry stored;
    if (tree_look_up(parent, name, &stored, &error) != tree_ok) {
        name_entry(r, path, "cannot read the mtime back: ", sys_error_text(error));
        return false;
    }
    if (tree_time_kept(stored.mtime, when))
        return true;
    char kept[utc_text_size];
    format_utc_nanoseconds(stored.mtime.seconds, stored.mtime.nanoseconds, kept);
    char what[96];
    snprintf(what, sizeof what, "cannot set the mtime: the file system keeps %s instead", kept);
    name_entry(r, path, what);
    return false;
}

int open_top(const char *dir, tree_open_for purpose, tree_dir **top)
{
    sys_error error = {};
    const tree_result result = tree_open_top(dir, purpose, top, &error);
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

// Walks the tree, a line or a block per entry by visit (-l, -L or -b).
int list_tree(const char *dir, bool exact,
              void (*visit)(void *context, walk_step step, const tree_item &item))
{
    tree_dir *top;
    const int status = open_top(dir, tree_for_reading, &top);
    if (status != 0)
        return status;
    static list_run r; // 64 KiB of listing buffer: not on the stack
    r.common = {dir, 0};
    r.exact = exact;
    begin_listing(&r.out);
    const tree_walker walker = {&r, visit, list_unreadable};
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

// -b: a body-file line per entry, in -l's order, from what the system
// keeps of it; an entry that vanished since the walk read it is named.
void body_entry_of(void *context, walk_step step, const tree_item &item)
{
    if (step != walk_entry)
        return;
    list_run *r = static_cast<list_run *>(context);
    tree_status st;
    sys_error error;
    if (tree_stat(item.parent, item.name, &st, &error) != tree_ok) {
        name_entry(r->common, item.path, "cannot be read: ", sys_error_text(error));
        r->common.status = 2;
        return;
    }
    body_entry e = {};
    e.name = item.path;
    e.name_length = item.path_length;
    e.inode = st.inode;
    e.type = item.kind == tree_directory ? 'd' : item.kind == tree_link ? 'l' : 'r';
    e.mode = st.mode & 0777;
    e.uid = st.uid;
    e.gid = st.gid;
    e.size = st.size;
    e.accessed = st.accessed.seconds;
    e.written = st.written.seconds;
    e.changed = st.changed.seconds;
    e.created = st.has_born ? st.born.seconds : 0;
    add_body_line(&r->out, e);
}

const char *const passed_mount =
    "a mount point, passed over: its directory belongs to another mount";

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
    if (item.mount_point) {
        name_entry(r->common, item.path, passed_mount);
        return;
    }
    if (!set_mtime(r->common, item.parent, item.name, item.path, r->limit))
        r->common.status = 3;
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
    int status = read_limit(tool, limit_text, &limit);
    if (status != 0)
        return status;
    if (limit.moment == static_cast<time_t>(-1)) {
        write_line(stream::err, "datomark-tree: LIMIT names no moment in this zone: ", limit_text);
        return 2;
    }
    tree_dir *top;
    status = open_top(dir, tree_for_reading, &top);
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

// -r: one listed path, checked before anything is set.
struct restore_item {
    char *listed;   // the path as listed (escaped, with a leading '/'), for messages
    char *path;     // its parts decoded and joined by '/', which no part may hold
    bool directory; // listed with a trailing '/'
    bool top;       // DIR itself, listed as "/"
    tree_time when;
    uint64_t line;
};

struct restore_run {
    run common;
    const char *listing_name;
    restore_loop loop; // its refusals are kept until the listing is read
    tree_dir *top;
    tree_cursor cursor; // the directories of the last path found
    restore_item *items;
    size_t count, capacity;
    // The items by their paths, numbered alike, so that a line that
    // repeats one is refused as it comes; made only once a path comes out
    // of order, as -l's paths come in order and so cannot repeat.
    entry_paths named;
    size_t named_count; // the items in it
    bool block_open;    // the last item's -L block is being read
    bool block_timed;   // and one of its lines gave its mtime
    file_stamp block_stamp;
};

// A refused line ends the pass once the listing is read: status 2,
// nothing set.
int refuse_line(restore_run &r, const char *what)
{
    return refuse_restore_last(&r.loop, what);
}

const char *component_reason(component_check check)
{
    if (check == component_empty)
        return "an empty path component";
    if (check == component_dot)
        return "a path component . or .., which could reach outside DIR";
    return "a path component holding a byte that no name here may hold";
}

const char *resolve_reason(resolve_result result, sys_error error)
{
    switch (result) {
    case resolve_no_such:
        return "no such file or directory under DIR";
    case resolve_through_link:
        return "a symbolic link on the way, which is never followed";
    case resolve_not_dir:
        return "not a directory";
    case resolve_through_mount:
        return "a mount point on the way, as DIR's mount is never left";
    case resolve_no_memory:
        return "not enough memory";
    default:
        return sys_error_text(error);
    }
}

const char *const not_listed_kind = "a FIFO, device or socket, which datomark-tree never sets";

// "LISTING:LINE: /PATH: REASON", the path as listed up to its part that
// failed (from 0), so that the step the system refused is named.
int refuse_at_part(restore_run &r, const char *name, size_t length, size_t part, const char *reason)
{
    size_t end = 0;
    for (size_t at = 0; end < length; end++)
        if (name[end] == '/' && at++ == part)
            break;
    const size_t reason_length = strlen(reason);
    char *what = static_cast<char *>(malloc(end + reason_length + 4));
    if (what == nullptr)
        return refuse_line(r, reason);
    what[0] = '/';
    memcpy(what + 1, name, end);
    memcpy(what + 1 + end, ": ", 2);
    memcpy(what + 3 + end, reason, reason_length + 1);
    const int refused = refuse_line(r, what);
    free(what);
    return refused;
}

// The escaped name split at its real '/' (a name's own '/' is listed as
// \057 and stays inside its part), each part unescaped on its own into
// decoded (room for length + 1 bytes), the parts joined there by '/'.
// The decoded length; -1 for a malformed escape, -2 for a part that
// decodes to a '/' or NUL, which no name holds.
ptrdiff_t decode_path(const char *name, size_t length, char *decoded)
{
    if (memchr(name, '\\', length) == nullptr) { // nothing escaped: the parts as they are
        memcpy(decoded, name, length);
        decoded[length] = '\0';
        return static_cast<ptrdiff_t>(length);
    }
    size_t at = 0;
    for (size_t start = 0, end = 0; end <= length; end++) {
        if (end < length && name[end] != '/')
            continue;
        const ptrdiff_t got = unescape_name(name + start, end - start, decoded + at);
        if (got < 0)
            return -1;
        const size_t n = static_cast<size_t>(got);
        if (memchr(decoded + at, '/', n) != nullptr || memchr(decoded + at, '\0', n) != nullptr)
            return -2;
        at += n;
        decoded[at++] = '/';
        start = end + 1;
    }
    decoded[at - 1] = '\0';
    return static_cast<ptrdiff_t>(at - 1);
}

// What is wrong with part number part (from 0) of a decoded path.
component_check check_part(const char *path, size_t length, size_t part)
{
    size_t start = 0;
    for (; part > 0; part--)
        start = static_cast<size_t>(
                    static_cast<const char *>(memchr(path + start, '/', length - start)) - path) +
                1;
    const void *slash = memchr(path + start, '/', length - start);
    const size_t end =
        slash != nullptr ? static_cast<size_t>(static_cast<const char *>(slash) - path) : length;
    return check_component(path + start, end - start);
}

// The item that named a decoded path already, in *before (null for
// none); false when memory ran out.
bool find_named(restore_run *r, const char *path, const restore_item **before)
{
    *before = nullptr;
    if (r->named_count < r->count && strcmp(path, r->items[r->count - 1].path) > 0)
        return true; // after every path before it
    for (; r->named_count < r->count; r->named_count++) {
        const char *named = r->items[r->named_count].path;
        if (add_entry(&r->named, entry_paths_root, false, false) != r->named_count ||
            !add_entry_name(&r->named, named, strlen(named)))
            return false;
    }
    uint32_t at;
    const entry_path_result found =
        find_entry_name(&r->named, entry_paths_root, path, strlen(path), &at);
    if (found == entry_path_found)
        *before = &r->items[at];
    return found != entry_path_no_memory;
}

// The item kept, and found by its path once the table is made; false when
// memory ran out.
bool add_item(restore_run *r, const restore_item &item)
{
    if (!grow_room(&r->items, &r->capacity, r->count + 1, 256))
        return false;
    if (r->named_count == r->count && r->count > 0) {
        if (add_entry(&r->named, entry_paths_root, false, false) != r->count ||
            !add_entry_name(&r->named, item.path, strlen(item.path)))
            return false;
        r->named_count++;
    }
    r->items[r->count++] = item;
    return true;
}

// "names the same entry as line N", for a line that repeats item's path.
int refuse_repeat(restore_run *r, const restore_item &item)
{
    char what[80];
    snprintf(what, sizeof what, "names the same entry as line %llu",
             static_cast<unsigned long long>(item.line));
    return refuse_line(*r, what);
}

// The path a line names, checked part by part and found under DIR without
// following a link, kept with its time. A path named before, as a
// directory or not alike, is refused before it is looked up: it was found
// then.
int take_path(restore_run *r, const listing_entry &named, tree_time when)
{
    const char *name = named.name;
    size_t length = named.name_length;
    const bool top = length == 1 && name[0] == '/'; // DIR itself: no part to find
    if (length > 0 && name[0] == '/') {             // optional, as ZIP listings have none
        name++;
        length--;
    }
    const bool directory = length > 0 && name[length - 1] == '/';
    if (directory)
        length--;
    char *listed = static_cast<char *>(malloc(length + 3));
    char *decoded = static_cast<char *>(malloc(length + 1));
    int status = 0;
    ptrdiff_t decoded_length = listed && decoded ? 0 : -3;
    if (decoded_length == 0 && top)
        decoded[0] = '\0';
    else if (decoded_length == 0)
        decoded_length = decode_path(name, length, decoded);
    if (decoded_length == -3)
        status = refuse_line(*r, "not enough memory");
    else if (decoded_length == -2)
        status = refuse_line(*r, component_reason(component_bad_byte));
    else if (decoded_length < 0)
        status =
            refuse_line(*r, "a malformed line: an escape in the name that listings never write");
    const restore_item *before = nullptr;
    if (status == 0 && !find_named(r, decoded, &before))
        status = refuse_line(*r, "not enough memory");
    if (before != nullptr && before->directory == (directory || top))
        status = refuse_repeat(r, *before);
    if (status == 0 && !top) {
        tree_place place;
        size_t bad;
        sys_error error = {};
        const size_t n = static_cast<size_t>(decoded_length);
        const resolve_result found =
            resolve_tree_path(&r->cursor, decoded, n, directory, &place, &bad, &error);
        if (found == resolve_bad_component)
            status = refuse_line(*r, component_reason(check_part(decoded, n, bad)));
        else if (found == resolve_no_such && r->loop.keep_going)
            status = refuse_restore_unknown(&r->loop, resolve_reason(found, error));
        else if (found != resolve_ok)
            status = refuse_at_part(*r, name, length, bad, resolve_reason(found, error));
        else if (place.entry.kind == tree_other)
            status = refuse_line(*r, not_listed_kind); // -l and -c pass over them too
    }
    if (status == 0 && before != nullptr)
        status = refuse_repeat(r, *before);
    if (status == 0) {
        listed[0] = '/';
        memcpy(listed + 1, name, length);
        listed[1 + length] = directory ? '/' : '\0';
        listed[2 + length] = '\0';
        const restore_item item = {listed, decoded, directory || top,
                                   top,    when,    r->loop.reader.line};
        if (!add_item(r, item))
            status = refuse_line(*r, "not enough memory");
    }
    if (status != 0) {
        free(listed);
        free(decoded);
    }
    return status;
}

// RAW of the tree's mtime, as -L writes it: [-]SECONDS.NNNNNNNNN, the
// seconds without leading zeros, nine digits of fraction; a negative
// value is the whole moment's, -1.750000000 being 1.75 s before 1970.
bool read_raw_time(const char *text, tree_time *when)
{
    const bool negative = *text == '-';
    const char *p = text + negative;
    uint64_t whole = 0;
    const char *digits = p;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (whole > (static_cast<uint64_t>(INT64_MAX) - 9) / 10)
            return false;
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (p == digits || (*digits == '0' && p - digits > 1) || *p++ != '.')
        return false;
    int32_t fraction = 0;
    for (int i = 0; i < 9; i++, p++) {
        if (*p < '0' || *p > '9')
            return false;
        fraction = fraction * 10 + (*p - '0');
    }
    if (*p != '\0' || (negative && whole == 0 && fraction == 0))
        return false;
    const int64_t seconds = static_cast<int64_t>(whole);
    if (!negative)
        *when = {seconds, fraction};
    else if (fraction == 0)
        *when = {-seconds, 0};
    else
        *when = {-seconds - 1, 1000000000 - fraction};
    return true;
}

// The moment of a NUMBER, as datomark sets it: its words in this zone.
bool time_of_number(file_stamp stamp, tree_time *when)
{
    const time_t moment = stamp_to_time(stamp);
    *when = {static_cast<int64_t>(moment), 0};
    return moment != static_cast<time_t>(-1) && tree_time_fits(*when);
}

const char *const no_such_time = "a time this system cannot set";

// An -L block ends: one of another tool (no file mtime line) gives its
// entry line's NUMBER, as that tool's -l line would.
int end_block(restore_run *r)
{
    if (!r->block_open)
        return 0;
    r->block_open = false;
    if (r->block_timed)
        return 0;
    restore_item &item = r->items[r->count - 1];
    if (time_of_number(r->block_stamp, &item.when))
        return 0;
    return refuse_restore_line(&r->loop, item.line, no_such_time);
}

// A time line of the open block: the tree's own gives the exact mtime;
// the fields of the image and archive tools are left to the NUMBER.
int take_time(restore_run *r, char *line, size_t length)
{
    listing_time_words t;
    if (!split_time_line(line, length, &t))
        return refuse_line(*r, "a malformed time line");
    // Another tool's time: the fields of the image and archive tools.
    if (strcmp(t.place, "file") != 0 || strcmp(t.field, "mtime") != 0 ||
        strcmp(t.kind, "written") != 0)
        return 0;
    if (r->block_timed)
        return refuse_line(*r, "a time listed twice for its entry");
    tree_time when;
    if (!read_raw_time(t.raw, &when))
        return refuse_line(*r, "a malformed time line: RAW is not SECONDS.NNNNNNNNN");
    char reading[utc_text_size];
    format_utc_nanoseconds(when.seconds, when.nanoseconds, reading);
    if (strcmp(t.reading, "-") != 0 && strcmp(t.reading, reading) != 0)
        return refuse_line(*r, listing_reading_disagrees);
    if (!tree_time_fits(when))
        return refuse_line(*r, no_such_time);
    r->items[r->count - 1].when = when;
    r->block_timed = true;
    return 0;
}

// An entry line, or a time line of the block open.
void take_line(restore_run *r, restore_line &line)
{
    if (line.kind == restore_time_line) {
        (void)take_time(r, line.text, line.length);
        return;
    }
    (void)end_block(r);
    // FAT's '.', '..' and labels, which no tree holds.
    if (listing_names_dot_entry(line.entry) || listing_has_tag(line.entry, "label")) {
        (void)pass_over_restore_line(&r->loop);
        return;
    }
    if (line.kind == restore_short_line) {
        tree_time when;
        if (!time_of_number(line.entry.stamp, &when))
            (void)refuse_line(*r, no_such_time);
        else
            (void)take_path(r, line.entry, when);
        return;
    }
    const int taken = take_path(r, line.entry, {0, 0});
    r->block_open = taken == 0;
    r->block_timed = false;
    r->block_stamp = line.entry.stamp;
}

int by_path(const void *a, const void *b)
{
    const auto *x = static_cast<const restore_item *>(a);
    const auto *y = static_cast<const restore_item *>(b);
    const int order = strcmp(x->path, y->path);
    return order != 0 ? order : x->line < y->line ? -1 : 1;
}

// Sets one checked item, found again as it was checked: a change the
// system refuses, or a path that changed since, is named; the rest go on.
void set_item(restore_run *r, const restore_item &item)
{
    if (item.top) {
        if (!set_mtime(r->common, r->top, nullptr, item.listed, item.when))
            r->common.status = 3;
        return;
    }
    tree_place place;
    size_t bad;
    sys_error error = {};
    const resolve_result found = resolve_tree_path(&r->cursor, item.path, strlen(item.path),
                                                   item.directory, &place, &bad, &error);
    if (found != resolve_ok) {
        name_entry(r->common, item.listed, "cannot set the mtime: ", resolve_reason(found, error));
        r->common.status = 3;
        return;
    }
    if (place.entry.mount_point) {
        name_entry(r->common, item.listed, passed_mount);
    } else if (place.entry.kind == tree_other) { // replaced since it was checked
        name_entry(r->common, item.listed, "cannot set the mtime: ", not_listed_kind);
        r->common.status = 3;
    } else if (!set_mtime(r->common, place.parent, place.name, item.listed, item.when)) {
        r->common.status = 3;
    }
}

// Every line taken or refused; the refusals written: status 2 for any.
int check_listing(restore_run *r)
{
    restore_line line;
    while (next_restore_line(&r->loop, &line) != restore_end)
        take_line(r, line);
    (void)end_block(r);
    const bool refused = write_restore_refusals(tool, r->listing_name, r->loop);
    write_passed_over(tool, r->listing_name, r->common.dir, r->loop);
    return refused ? 2 : 0;
}

int set_items(restore_run *r)
{
    // In the order of the decoded paths a directory comes before all it
    // holds, each directory's entries together: set from the last, each
    // directory is set after everything under it, the cursor keeping the
    // directories on the way.
    bool in_order = true;
    for (size_t i = 1; i < r->count && in_order; i++)
        in_order = strcmp(r->items[i - 1].path, r->items[i].path) < 0;
    if (!in_order)
        qsort(r->items, r->count, sizeof(restore_item), by_path);
    for (size_t i = r->count; i-- > 0;)
        set_item(r, r->items[i]);
    return r->common.status;
}

int restore_tree(const char *listing_name, const char *dir, bool keep_going)
{
    restore_run r = {};
    r.common = {dir, 0};
    r.listing_name = listing_name;
    begin_entry_paths(&r.named, entry_fold_exact);
    if (!open_restore_listing(tool, listing_name, &r.loop))
        return 2;
    r.loop.keep_going = keep_going;
    // -r reads no directory: it finds each path by name.
    int status = open_top(dir, tree_for_path, &r.top);
    if (status == 0) {
        r.cursor = open_tree_cursor(r.top);
        status = check_listing(&r);
        if (status == 0)
            status = set_items(&r);
        close_tree_cursor(&r.cursor);
        tree_close(r.top);
    }
    close_restore_loop(&r.loop);
    for (size_t i = 0; i < r.count; i++) {
        free(r.items[i].listed);
        free(r.items[i].path);
    }
    free(r.items);
    end_entry_paths(&r.named);
    return status;
}

int list_mode(char *const a[])
{
    return list_tree(a[0], false, list_entry);
}

int list_long_mode(char *const a[])
{
    return list_tree(a[0], true, list_entry);
}

int body_mode(char *const a[])
{
    return list_tree(a[0], false, body_entry_of);
}

int clamp_mode(char *const a[])
{
    return clamp_tree(a[0], a[1]);
}

int restore_mode(char *const a[])
{
    return restore_tree(a[0], a[1], false);
}

// -k, which only -r follows.
int keep_going_mode(char *const a[])
{
    if (strcmp(a[0], "-r") != 0)
        return write_usage(tool);
    return restore_tree(a[1], a[2], true);
}

const tool_mode modes[] = {
    {"-l", 1, list_mode},  {"-L", 1, list_long_mode}, {"-b", 1, body_mode},
    {"-c", 2, clamp_mode}, {"-r", 2, restore_mode},   {"-k", 3, keep_going_mode},
};

} // namespace

int program_main(int argc, char *argv[]) noexcept
{
    return run_front_end(tool, modes, sizeof modes / sizeof *modes, argc, argv);
}
