// datomark-cab: the stamps inside a Microsoft cabinet, listed, set,
// clamped and put back in place. The only code of this program that picks
// what is printed and the status.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/code_page_437.h"
#include "base/grow.h"
#include "formats/cab/cab_cabinet.h"
#include "formats/cab/cab_layout.h"
#include "listing/body_file.h"
#include "listing/entry_paths.h"
#include "listing/listing.h"
#include "listing/listing_reader.h"
#include "listing/restore_loop.h"
#include "programs/front_end.h"
#include "programs/restore_refusals.h"
#include "stamp/stamp_number.h"
#include "sys/console.h"
#include "time/stamp_text.h"

namespace
{

const char *const usage_lines[] = {
    "Usage: datomark-cab CABINET MEMBER NUMBER  set MEMBER's date and time words",
    "       datomark-cab -l CABINET             list every member with its number",
    "       datomark-cab -L CABINET             list every member's stored words, raw",
    "       datomark-cab -b CABINET             a body file for timelines, a line per member",
    "       datomark-cab -c LIMIT CABINET       clamp every stamp later than LIMIT to LIMIT",
    "       datomark-cab -r LISTING CABINET     put back the stamps a listing (-l or -L) holds",
    "       datomark-cab -k -r LISTING CABINET  as -r, passing over lines naming nothing",
    "MEMBER is a member's name as the listing shows it unescaped; / or \\ separates parts.",
    "NUMBER and LIMIT are decimal digits with an optional sign, or @EPOCH: a Unix time;",
    "LIMIT may also be a local date and time: YYYY-MM-DD or 'YYYY-MM-DD HH:MM[:SS]'.",
};

const front_end tool = {"datomark-cab", "datomark-cab: ", usage_lines,
                        sizeof usage_lines / sizeof *usage_lines};

const char *refusal_text(int result, sys_error error)
{
    return result == cab_no_image ? sys_error_text(error) : cab_result_text(result);
}

// One line on standard error for a refusal or failure; its status.
int refuse(cab_result result, const char *cabinet, const char *member, sys_error error = {})
{
    write_refusal(tool, cabinet, member, refusal_text(result, error));
    return result == cab_write_failed ? 3 : 2;
}

int open_cabinet(const char *name, bool writable, cab_cabinet *cabinet)
{
    sys_error error = {};
    const cab_result result = open_cab_cabinet(name, writable, cabinet, &error);
    if (result != cab_ok)
        return refuse(result, name, nullptr, error);
    if (!writable)
        return 0;
    const cab_result writes = check_cab_writes(*cabinet);
    if (writes == cab_ok)
        return 0;
    close_cab_cabinet(cabinet);
    return refuse(writes, name, nullptr);
}

int set_stamp(const char *name, const char *member, const char *number)
{
    stamp_argument argument;
    int status = read_number(tool, number, &argument);
    if (status != 0)
        return status;
    cab_cabinet cabinet;
    status = open_cabinet(name, true, &cabinet);
    if (status != 0)
        return status;
    uint16_t index = 0;
    cab_result result = find_cab_member(cabinet, member, strlen(member), &index);
    if (result == cab_ok) {
        put_cab_stamp(&cabinet, index, argument.stamp);
        result = write_cab_changes(&cabinet);
    }
    close_cab_cabinet(&cabinet);
    const bool of_member = result == cab_no_such_member || result == cab_ambiguous;
    return result == cab_ok ? 0 : refuse(result, name, of_member ? member : nullptr);
}

int clamp_cabinet(const char *limit_text, const char *name)
{
    stamp_argument limit;
    int status = read_limit(tool, limit_text, &limit);
    if (status != 0)
        return status;
    cab_cabinet cabinet;
    status = open_cabinet(name, true, &cabinet);
    if (status != 0)
        return status;
    const cab_result result = clamp_cab_cabinet(&cabinet, limit.stamp);
    close_cab_cabinet(&cabinet);
    return result == cab_ok ? 0 : refuse(result, name, nullptr);
}

size_t put_octal(uint8_t b, char *out)
{
    out[0] = '\\';
    out[1] = static_cast<char>('0' + (b >> 6));
    out[2] = static_cast<char>('0' + (b >> 3 & 7));
    out[3] = static_cast<char>('0' + (b & 7));
    return 4;
}

// Room for any member's name escaped.
constexpr size_t name_room = escaped_room(cab_name_most);

// The name as cabextract shows it, '\' as '/', escaped as the listings
// escape names: a stored '/' as \057, and a byte over 0x7F as \ooo unless
// it is part of a well-formed character of a UTF-8 name. Its length.
size_t escape_member_name(const cab_entry &e, char (&out)[name_room])
{
    const char *name = reinterpret_cast<const char *>(e.name);
    const bool utf8 = (e.attributes & cab_name_is_utf8) != 0;
    size_t used = 0;
    size_t run = 0;
    size_t at = 0;
    while (at < e.name_length) {
        const uint8_t b = e.name[at];
        if (b != '\\') {
            const size_t n = b < 0x80 ? 1
                             : utf8   ? utf8_character_length(e.name + at, e.name_length - at)
                                      : 0;
            if (n > 0) {
                at += n;
                continue;
            }
        }
        used += escape_name(name + run, at - run, true, out + used);
        if (b == '\\')
            out[used++] = '/';
        else
            used += put_octal(b, out + used);
        run = ++at;
    }
    return used + escape_name(name + run, at - run, true, out + used);
}

void add_name(listing *out, const cab_entry &e)
{
    char name[name_room];
    add_text(out, name, escape_member_name(e, name));
}

void add_member(listing *out, const cab_entry &e)
{
    add_stamp(out, e.stamp);
    add_name(out, e);
}

void add_member_line(listing *out, const cab_entry &e, uint16_t)
{
    add_member(out, e);
    end_line(out);
}

bool out_of_range(file_stamp stamp)
{
    return !date_word_in_range(stamp.date_word) || !time_word_in_range(stamp.time_word);
}

// "MARK<TAB>", the -l line, "<TAB>index=N" and where the member continues
// "<TAB>continued=WHERE"; then its one time line.
void add_member_block(listing *out, const cab_entry &e, uint16_t index)
{
    const bool odd = out_of_range(e.stamp);
    add_mark(out, !odd);
    add_member(out, e);
    char tag[32];
    snprintf(tag, sizeof tag, "index=%u", static_cast<unsigned>(index));
    add_tag(out, tag);
    if (e.folder == cab_continued_previous)
        add_tag(out, "continued=previous");
    else if (e.folder == cab_continued_next)
        add_tag(out, "continued=next");
    else if (e.folder == cab_continued_both)
        add_tag(out, "continued=both");
    end_line(out);
    char date[stamp_text_size];
    format_stamp_fields(fields_from_stamp(e.stamp), date);
    char number[number_text_size];
    format_stamp_number(e.stamp, number);
    const char *const notes[] = {"out-of-range"};
    add_time_line(out, {"entry", "dos", "written", date, number, notes, odd ? 1 : 0});
}

// -b: a body-file line per member, its words read through TZ; the words
// out of range, written as 0, counted.
uint64_t body_out_of_range;

void add_body_member(listing *out, const cab_entry &m, uint16_t index)
{
    char name[name_room];
    body_entry e = {};
    e.name = name;
    e.name_length = escape_member_name(m, name);
    e.inode = index;
    e.type = 'r';
    e.mode = body_fat_mode(static_cast<uint8_t>(m.attributes));
    e.size = m.size;
    if (!body_local_time(m.stamp, 0, &e.written))
        body_out_of_range++;
    add_body_line(out, e);
}

int list_members(const char *name, void (*print)(listing *, const cab_entry &, uint16_t))
{
    cab_cabinet cabinet;
    const int status = open_cabinet(name, false, &cabinet);
    if (status != 0)
        return status;
    listing out;
    begin_listing(&out);
    for (uint32_t i = 0; i < cabinet.member_count && !out.failed; i++)
        print(&out, cab_member_at(cabinet, static_cast<uint16_t>(i)), static_cast<uint16_t>(i));
    close_cab_cabinet(&cabinet);
    if (!finish_listing(&out)) {
        write_line(stream::err, "datomark-cab: cannot write the listing");
        return 2;
    }
    return 0;
}

// -r: every line of the listing read and matched against the members, the
// stamps put into the held records, and only then written, as a clamp's
// are.
struct cab_restore {
    restore_loop *loop;
    cab_cabinet *cabinet;
    uint64_t *lines;   // per member: the line that names it, 0 for none
    entry_paths paths; // the members by name
    char *name;        // the name of the line being read, unescaped
    size_t name_capacity;
};

// Names compared with '\' as '/', as set compares them.
ptrdiff_t fold_separators(const char *name, size_t length, char *out, const void *) noexcept
{
    for (size_t i = 0; i < length; i++)
        out[i] = name[i] == '\\' ? '/' : name[i];
    return static_cast<ptrdiff_t>(length);
}

const entry_name_fold fold_cab_names = {fold_separators, nullptr, 1};

bool make_name_table(cab_restore *r)
{
    const uint32_t count = r->cabinet->member_count;
    begin_entry_paths(&r->paths, fold_cab_names);
    r->lines = static_cast<uint64_t *>(calloc(count + 1u, sizeof(uint64_t)));
    if (r->lines == nullptr)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        const cab_entry e = cab_member_at(*r->cabinet, static_cast<uint16_t>(i));
        if (add_entry(&r->paths, entry_paths_root, false, false) == entry_paths_root ||
            !add_entry_name(&r->paths, reinterpret_cast<const char *>(e.name), e.name_length))
            return false;
    }
    return true;
}

int refuse_line(const cab_restore &r, const char *what)
{
    return refuse_restore_last(r.loop, what);
}

bool member_has_name(const cab_cabinet &cabinet, uint64_t index, const char *name, size_t n)
{
    if (index >= cabinet.member_count)
        return false;
    const cab_entry e = cab_member_at(cabinet, static_cast<uint16_t>(index));
    return cab_name_is(e.name, e.name_length, name, n);
}

// The member a line names: by index=N where the member there has the
// line's name, else by the name, which no other member may carry (another
// tool's listing counts its entries otherwise). Not named by any line
// before.
int take_member(cab_restore *r, const listing_entry &named, uint16_t *index)
{
    if (!grow_room(reinterpret_cast<void **>(&r->name), &r->name_capacity, named.name_length + 1,
                   1))
        return refuse_line(*r, "not enough memory");
    const ptrdiff_t unescaped = unescape_name(named.name, named.name_length, r->name);
    if (unescaped < 0)
        return refuse_line(*r, "a malformed line: an escape in the name that listings never write");
    const size_t n = static_cast<size_t>(unescaped);
    uint64_t tagged;
    const bool has_index = listing_tag_value(named, "index=", &tagged);
    if (has_index && member_has_name(*r->cabinet, tagged, r->name, n)) {
        *index = static_cast<uint16_t>(tagged);
    } else {
        uint32_t found = 0;
        entry_path_result result = find_entry_name(&r->paths, entry_paths_root, r->name, n, &found);
        // A tree's path, whose leading '/' no member carries.
        if (result == entry_path_unknown && n > 1 && r->name[0] == '/')
            result = find_entry_name(&r->paths, entry_paths_root, r->name + 1, n - 1, &found);
        // The entries of another tool's listing that no cabinet holds,
        // directories among them.
        if (result == entry_path_unknown &&
            (listing_has_tag(named, "label") || listing_names_dot_entry(named) ||
             listing_names_top(named) || (n > 0 && r->name[n - 1] == '/')))
            return pass_over_restore_line(r->loop);
        const char *const unknown =
            has_index ? "no member of this name at this index" : "no such member";
        switch (result) {
        case entry_path_found:
            break;
        case entry_path_unknown:
            return refuse_restore_unknown(r->loop, unknown);
        case entry_path_ambiguous:
            return refuse_line(*r, has_index ? unknown : "more than one member has this name");
        default:
            return refuse_line(*r, "not enough memory");
        }
        *index = static_cast<uint16_t>(found);
    }
    if (r->lines[*index] != 0) {
        char what[80];
        snprintf(what, sizeof what, "names the same member as line %llu",
                 static_cast<unsigned long long>(r->lines[*index]));
        return refuse_line(*r, what);
    }
    r->lines[*index] = r->loop->reader.line;
    return 0;
}

bool word_is(const char *word, size_t length, const char *name)
{
    return length == strlen(name) && memcmp(word, name, length) == 0;
}

// The one time line of a member's -L block. Another tool's time, of a
// field no member has, is passed over.
int take_time(cab_restore *r, uint16_t index, bool *timed, char *line, size_t length)
{
    listing_time t;
    // A line whose words split is read for them first: another tool's
    // RAW may be no list of integers.
    const bool parsed = parse_time_line(line, length, &t);
    if (!parsed && t.place == nullptr)
        return refuse_line(*r, "a malformed time line");
    if (!word_is(t.place, t.place_length, "entry") || !word_is(t.field, t.field_length, "dos") ||
        !word_is(t.kind, t.kind_length, "written"))
        return 0;
    if (!parsed)
        return refuse_line(*r, "a malformed time line");
    if (t.raw_count != 1 || t.raw[0] > UINT32_MAX)
        return refuse_line(*r, "a time its field cannot hold");
    const file_stamp stamp =
        stamp_from_number(static_cast<int32_t>(static_cast<uint32_t>(t.raw[0])));
    // The reading is what format_stamp_fields makes of the stamp (19 bytes),
    // compared a word at a time.
    if ((t.reading_length != 1 || t.reading[0] != '-') &&
        (t.reading_length != 19 || !listing_date_is(listing_date_of(stamp, 0), t.reading)))
        return refuse_line(*r, listing_reading_disagrees);
    if (*timed)
        return refuse_line(*r, "a time that this member does not store (or not so often)");
    *timed = true;
    put_cab_stamp(r->cabinet, index, stamp);
    return 0;
}

// The restore loop hands out an -L block's time lines only after its
// entry line was taken. A block none of whose lines is a cabinet's time
// (another tool's) serves as its entry line, as that tool's -l line would.
void read_listing(cab_restore *r)
{
    bool block = false; // an -L block of a member taken is open
    bool timed = false; // its time line was read
    file_stamp block_stamp = {};
    uint16_t index = 0;
    restore_line line;
    while (next_restore_line(r->loop, &line) != restore_end) {
        if (line.kind == restore_time_line) {
            (void)take_time(r, index, &timed, line.text, line.length);
            continue;
        }
        if (block && !timed)
            put_cab_stamp(r->cabinet, index, block_stamp);
        block = false;
        timed = false;
        if (take_member(r, line.entry, &index) != 0)
            continue;
        if (line.kind == restore_short_line) {
            put_cab_stamp(r->cabinet, index, line.entry.stamp);
        } else {
            block = true;
            block_stamp = line.entry.stamp;
        }
    }
    if (block && !timed)
        put_cab_stamp(r->cabinet, index, block_stamp);
}

int restore_cabinet(const char *listing_name, const char *name, bool keep_going)
{
    restore_loop loop;
    if (!open_restore_listing(tool, listing_name, &loop))
        return 2;
    loop.keep_going = keep_going;
    cab_cabinet cabinet;
    const int status = open_cabinet(name, true, &cabinet);
    if (status != 0) {
        close_restore_loop(&loop);
        return status;
    }
    cab_restore r = {};
    r.loop = &loop;
    r.cabinet = &cabinet;
    int result = make_name_table(&r) ? 0 : cab_no_memory;
    if (result == 0) {
        read_listing(&r);
        result = restore_loop_refused(loop) ? restore_refused : write_cab_changes(&cabinet);
    }
    close_cab_cabinet(&cabinet);
    close_restore_loop(&loop);
    free(r.lines);
    end_entry_paths(&r.paths);
    free(r.name);
    if (result == restore_refused) {
        (void)write_restore_refusals(tool, listing_name, loop);
        write_passed_over(tool, listing_name, name, loop);
        return 2;
    }
    write_passed_over(tool, listing_name, name, loop);
    return result == 0 ? 0 : refuse(static_cast<cab_result>(result), name, nullptr);
}

int list_mode(char *const a[])
{
    return list_members(a[0], add_member_line);
}

int list_long_mode(char *const a[])
{
    return list_members(a[0], add_member_block);
}

int body_mode(char *const a[])
{
    body_out_of_range = 0;
    const int status = list_members(a[0], add_body_member);
    if (status == 0 && body_out_of_range > 0)
        write_out_of_range(tool, a[0], body_out_of_range);
    return status;
}

int clamp_mode(char *const a[])
{
    return clamp_cabinet(a[0], a[1]);
}

int restore_mode(char *const a[])
{
    return restore_cabinet(a[0], a[1], false);
}

// -k, which only -r follows.
int keep_going_mode(char *const a[])
{
    if (strcmp(a[0], "-r") != 0)
        return write_usage(tool);
    return restore_cabinet(a[1], a[2], true);
}

int set_mode(char *const a[])
{
    return set_stamp(a[0], a[1], a[2]);
}

const tool_mode modes[] = {
    {"-l", 1, list_mode},   {"-L", 1, list_long_mode}, {"-b", 1, body_mode},
    {"-c", 2, clamp_mode},  {"-r", 2, restore_mode},   {"-k", 3, keep_going_mode},
    {nullptr, 3, set_mode},
};

} // namespace

int program_main(int argc, char *argv[]) noexcept
{
    return run_front_end(tool, modes, sizeof modes / sizeof *modes, argc, argv);
}
