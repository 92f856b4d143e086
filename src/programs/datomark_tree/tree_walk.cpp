// The tree walk in listing order, and paths found again component by
// component; memory grows with one directory's entries per level.
#include "programs/datomark_tree/tree_walk.h"

#include <stdlib.h>
#include <string.h>

#include "base/code_page_437.h"
#include "base/grow.h"
#include "base/word_bytes.h"
#include "listing/listing.h"

namespace
{

// One entry of a directory being walked; its texts are offsets into the
// walk's bytes, which move as they grow.
struct record {
    size_t name_at; // the name, NUL-terminated
    size_t key_at;  // the name escaped, a directory's with its '/'
    size_t key_length;
    tree_kind kind;
    tree_time mtime;
    bool mount_point;
};

// Growing arrays used as stacks: a level adds on top and cuts back to
// where it began when it is done.
struct walk_state {
    const tree_walker *walker;
    record *records;
    size_t record_count, record_room;
    char *bytes;
    size_t bytes_used, bytes_room;
    char *path; // the listed path of the directory being walked, "/a/b/"
    size_t path_used, path_room;
};

bool room_for_bytes(walk_state *s, size_t more)
{
    return grow_room(&s->bytes, &s->bytes_room, s->bytes_used + more, 64);
}

// The name as the listings escape it, and a byte that is no part of a
// well-formed UTF-8 character as \ooo too, so that a listing is UTF-8
// text and still gives back every byte; the length written.
size_t escape_tree_name(const char *name, size_t length, char *escaped)
{
    const auto *p = reinterpret_cast<const uint8_t *>(name);
    size_t written = 0, run = 0, at = 0;
    while (at < length) {
        const size_t n = utf8_character_length(p + at, length - at);
        if (n > 0 || p[at] == 0) { // a NUL cannot stand in a name; escaped as a control byte
            at += n > 0 ? n : 1;
            continue;
        }
        written += escape_name(name + run, at - run, true, escaped + written);
        escaped[written++] = '\\';
        escaped[written++] = static_cast<char>('0' + (p[at] >> 6));
        escaped[written++] = static_cast<char>('0' + (p[at] >> 3 & 7));
        escaped[written++] = static_cast<char>('0' + (p[at] & 7));
        run = ++at;
    }
    return written + escape_name(name + run, at - run, true, escaped + written);
}

// The entry's name and key in the bytes, and its record.
bool add_record(walk_state *s, const tree_entry &entry)
{
    if (!grow_room(&s->records, &s->record_room, s->record_count + 1, 64) ||
        !room_for_bytes(s, entry.name_length + 1 + escaped_room(entry.name_length) + 1))
        return false;
    record &r = s->records[s->record_count++];
    r.name_at = s->bytes_used;
    memcpy(s->bytes + s->bytes_used, entry.name, entry.name_length + 1);
    s->bytes_used += entry.name_length + 1;
    r.key_at = s->bytes_used;
    r.key_length = escape_tree_name(entry.name, entry.name_length, s->bytes + r.key_at);
    if (entry.kind == tree_directory)
        s->bytes[r.key_at + r.key_length++] = '/';
    s->bytes_used += r.key_length;
    r.kind = entry.kind;
    r.mtime = entry.mtime;
    r.mount_point = entry.mount_point;
    return true;
}

bool key_before(const walk_state *s, const record &a, const record &b)
{
    const size_t common = a.key_length < b.key_length ? a.key_length : b.key_length;
    const int order = memcmp(s->bytes + a.key_at, s->bytes + b.key_at, common);
    return order != 0 ? order < 0 : a.key_length < b.key_length;
}

// Heapsort: in place, no recursion, n log n whatever the names.
void sift_down(const walk_state *s, record *r, size_t at, size_t count)
{
    for (size_t child; (child = 2 * at + 1) < count; at = child) {
        if (child + 1 < count && key_before(s, r[child], r[child + 1]))
            child++;
        if (!key_before(s, r[at], r[child]))
            return;
        const record swap = r[at];
        r[at] = r[child];
        r[child] = swap;
    }
}

void sort_records(const walk_state *s, record *r, size_t count)
{
    for (size_t i = count / 2; i-- > 0;)
        sift_down(s, r, i, count);
    for (size_t end = count; end-- > 1;) {
        const record swap = r[0];
        r[0] = r[end];
        r[end] = swap;
        sift_down(s, r, 0, end);
    }
}

void report_unreadable(walk_state *s, size_t path_length, sys_error error)
{
    s->walker->unreadable(s->walker->context, s->path, path_length, error);
}

// The path of the entry as listed, in the path buffer after its directory's.
bool listed_path(walk_state *s, const record &r)
{
    if (!grow_room(&s->path, &s->path_room, s->path_used + r.key_length + 1, 64))
        return false;
    memcpy(s->path + s->path_used, s->bytes + r.key_at, r.key_length);
    s->path[s->path_used + r.key_length] = '\0';
    return true;
}

tree_result walk_dir(walk_state *s, tree_dir *dir);

// Hands on one entry and, for a directory on the tree's file system,
// everything under it before it is handed on again.
tree_result walk_record(walk_state *s, tree_dir *dir, size_t index)
{
    if (!listed_path(s, s->records[index]))
        return tree_no_memory;
    const record r = s->records[index];
    tree_item item = {
        s->path,      s->path_used + r.key_length, dir, s->bytes + r.name_at, r.kind, r.mtime,
        r.mount_point};
    s->walker->visit(s->walker->context, walk_entry, item);
    if (r.kind != tree_directory)
        return tree_ok;
    if (!r.mount_point) {
        tree_dir *child;
        sys_error error = {};
        const tree_result opened =
            tree_open_child(dir, s->bytes + r.name_at, tree_for_reading, &child, &error);
        if (opened == tree_no_memory)
            return opened;
        const size_t parent_used = s->path_used;
        s->path_used += r.key_length;
        tree_result walked = tree_ok;
        // One mounted since it was read is left, as any mount point is.
        if (opened != tree_ok && opened != tree_mount_point)
            report_unreadable(s, s->path_used, error);
        else
            walked = walk_dir(s, child);
        if (opened == tree_ok)
            tree_close(child);
        s->path_used = parent_used;
        if (walked != tree_ok)
            return walked;
    }
    // The buffers may have moved while the directory was walked.
    if (!listed_path(s, r))
        return tree_no_memory;
    item.path = s->path;
    item.name = s->bytes + r.name_at;
    s->walker->visit(s->walker->context, walk_left, item);
    return tree_ok;
}

tree_result walk_dir(walk_state *s, tree_dir *dir)
{
    const size_t first = s->record_count;
    const size_t bytes_before = s->bytes_used;
    tree_entry entry;
    sys_error error = {};
    tree_result read;
    while ((read = tree_read(dir, &entry, &error)) == tree_ok)
        if (entry.kind != tree_other && !add_record(s, entry))
            return tree_no_memory;
    if (read != tree_end)
        report_unreadable(s, s->path_used, error); // what was read is still walked
    sort_records(s, s->records + first, s->record_count - first);
    tree_result result = tree_ok;
    for (size_t i = first; i < s->record_count && result == tree_ok; i++)
        result = walk_record(s, dir, i);
    s->record_count = first;
    s->bytes_used = bytes_before;
    return result;
}

// The top as the entry "/", first and, after everything under it, again;
// one whose own time cannot be read is named, and what it holds walked.
tree_result walk_top(walk_state *s, const tree_dir *top)
{
    tree_entry entry;
    sys_error error = {};
    const bool read = tree_look_up(top, nullptr, &entry, &error) == tree_ok;
    if (!read)
        report_unreadable(s, 1, error);
    const tree_item item = {"/",  1, top, nullptr, tree_directory, read ? entry.mtime : tree_time{},
                            false};
    if (read)
        s->walker->visit(s->walker->context, walk_entry, item);
    // The walk reads top through the same handle; it does not change it.
    const tree_result result = walk_dir(s, const_cast<tree_dir *>(top));
    if (read && result == tree_ok)
        s->walker->visit(s->walker->context, walk_left, item);
    return result;
}

} // namespace

tree_result walk_tree(const tree_dir *top, const tree_walker &walker) noexcept
{
    walk_state s = {};
    s.walker = &walker;
    tree_result result = tree_no_memory;
    if (grow_room(&s.path, &s.path_room, 2, 64)) {
        s.path[0] = '/';
        s.path[1] = '\0';
        s.path_used = 1;
        result = walk_top(&s, top);
    }
    free(s.records);
    free(s.bytes);
    free(s.path);
    return result;
}

bool tree_time_kept(tree_time stored, tree_time asked) noexcept
{
    if (stored.seconds != asked.seconds ? stored.seconds > asked.seconds
                                        : stored.nanoseconds > asked.nanoseconds)
        return false;
    // asked is the later: their difference fits unsigned, whatever they are.
    const uint64_t seconds =
        static_cast<uint64_t>(asked.seconds) - static_cast<uint64_t>(stored.seconds);
    return seconds < 2 || (seconds == 2 && asked.nanoseconds < stored.nanoseconds);
}

component_check check_component(const char *name, size_t length) noexcept
{
    if (length == 0)
        return component_empty;
    if (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.')))
        return component_dot;
    for (size_t i = 0; i < length; i++)
        if (!tree_name_byte_allowed(static_cast<unsigned char>(name[i])))
            return component_bad_byte;
    return component_ok;
}

namespace
{

// Why name inside dir could not be opened as a directory.
resolve_result not_opened(tree_result opened, const tree_dir *dir, const char *name,
                          sys_error *error)
{
    if (opened == tree_no_such)
        return resolve_no_such;
    if (opened == tree_no_memory)
        return resolve_no_memory;
    if (opened == tree_mount_point)
        return resolve_through_mount;
    if (opened != tree_not_dir)
        return resolve_failed;
    tree_entry entry;
    if (tree_look_up(dir, name, &entry, error) != tree_ok)
        return resolve_failed;
    return entry.kind == tree_link ? resolve_through_link : resolve_not_dir;
}

} // namespace

tree_cursor open_tree_cursor(tree_dir *top) noexcept
{
    tree_cursor cursor = {};
    cursor.top = top;
    return cursor;
}

namespace
{

// The held directories whose names end past byte end closed, the
// shallower kept.
void drop_held_after(tree_cursor *c, size_t end)
{
    while (c->depth > 0 && c->ends[c->depth - 1] > end)
        tree_close(c->dirs[--c->depth]);
}

size_t start_of(const tree_cursor *c, size_t depth)
{
    return depth == 0 ? 0 : c->ends[depth - 1];
}

// The end of the part that starts at start: the next '/', or length.
size_t part_end(const char *path, size_t length, size_t start)
{
    while (start < length && path[start] != '/')
        start++;
    return start;
}

// The part, NUL-terminated, where the next held directory's name goes.
char *stage_part(tree_cursor *c, const char *part, size_t length)
{
    const size_t start = start_of(c, c->depth);
    if (!grow_room(&c->names, &c->names_room, start + length + 1, 64))
        return nullptr;
    memcpy(c->names + start, part, length);
    c->names[start + length] = '\0';
    return c->names + start;
}

// The directory opened for the staged part, held; its name ends in '/'.
bool hold(tree_cursor *c, tree_dir *dir, size_t name_length)
{
    size_t ends_room = c->dirs_room;
    if (!grow_room(&c->ends, &ends_room, c->depth + 1, 64) ||
        !grow_room(&c->dirs, &c->dirs_room, c->depth + 1, 64))
        return false;
    const size_t end = start_of(c, c->depth) + name_length;
    c->names[end] = '/';
    c->ends[c->depth] = end + 1;
    c->dirs[c->depth++] = dir;
    return true;
}

} // namespace

void close_tree_cursor(tree_cursor *cursor) noexcept
{
    drop_held_after(cursor, 0);
    free(cursor->dirs);
    free(cursor->ends);
    free(cursor->names);
    free(cursor->last);
    *cursor = open_tree_cursor(cursor->top);
}

resolve_result resolve_tree_path(tree_cursor *c, const char *path, size_t length,
                                 bool must_be_directory, tree_place *place, size_t *bad_part,
                                 sys_error *error) noexcept
{
    // The held directories whose names, each with its '/', begin the path
    // are kept; a part held was checked when it was opened.
    const size_t held = start_of(c, c->depth);
    const size_t same = matching_bytes(c->names, path, held < length ? held : length);
    drop_held_after(c, same);
    const size_t first = start_of(c, c->depth);
    for (size_t start = first, i = c->depth;; i++) {
        const size_t end = part_end(path, length, start);
        if (check_component(path + start, end - start) != component_ok) {
            *bad_part = i;
            return resolve_bad_component;
        }
        if (end == length)
            break;
        start = end + 1;
    }
    size_t at = first;
    for (size_t end; (end = part_end(path, length, at)) < length; at = end + 1) {
        const tree_dir *dir = c->depth == 0 ? c->top : c->dirs[c->depth - 1];
        const char *name = stage_part(c, path + at, end - at);
        if (name == nullptr)
            return resolve_no_memory;
        tree_dir *child;
        const tree_result opened = tree_open_child(dir, name, tree_for_path, &child, error);
        if (opened != tree_ok) {
            *bad_part = c->depth;
            return not_opened(opened, dir, name, error);
        }
        if (!hold(c, child, end - at)) {
            tree_close(child);
            return resolve_no_memory;
        }
    }
    const size_t last = length - at;
    if (!grow_room(&c->last, &c->last_room, last + 1, 64))
        return resolve_no_memory;
    memcpy(c->last, path + at, last);
    c->last[last] = '\0';
    *bad_part = c->depth;
    const tree_dir *parent = c->depth == 0 ? c->top : c->dirs[c->depth - 1];
    const tree_result found = tree_look_up(parent, c->last, &place->entry, error);
    if (found != tree_ok)
        return found == tree_no_such ? resolve_no_such : resolve_failed;
    if (must_be_directory && place->entry.kind != tree_directory)
        return resolve_not_dir;
    place->parent = parent;
    place->name = c->last;
    return resolve_ok;
}
