// The exFAT side of datomark-fat: what is printed and the status, and the
// rule that turns NUMBER into the words, 10 ms and offset that are written.
#include "tools/exfat_tool.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "formats/exfat/exfat_layout.h"
#include "formats/exfat/exfat_volume.h"
#include "sys/console.h"
#include "time/local_time.h"
#include "tools/listing.h"

namespace
{

const char *reason_of(int result, const sys_error &error)
{
    switch (result) {
    case exfat_no_image:
        return sys_error_text(error);
    case exfat_read_only:
        return "read-only (no write permission)";
    case exfat_bad_offset:
        return "the offset after @@ is not a number of bytes";
    case exfat_not_exfat:
        return "not an exFAT file system (its boot sector is not sound)";
    case exfat_too_short:
        return "shorter than its file system";
    case exfat_no_such_path:
        return "no such file or directory";
    case exfat_not_a_directory:
        return "a file used as a directory";
    case exfat_empty_path:
        return "an empty path";
    case exfat_root:
        return "the root directory has no entry of its own";
    case exfat_held:
        return "in use (mounted, or held open by another program)";
    case exfat_damaged:
        return "damaged: a chain leaves the volume, is broken or loops, or a cluster is in two "
               "chains";
    case exfat_too_deep:
        return "a tree too deep for the memory available";
    case exfat_no_memory:
        return "not enough memory for the map of its clusters";
    case exfat_bad_boot_sum:
        return "damaged: the boot region does not match its checksum";
    case exfat_bad_upcase:
        return "damaged: the up-case table is missing, fails its checksum or is malformed";
    case exfat_set_overrun:
        return "damaged: an entry set runs past the end of its directory";
    case exfat_bad_set:
        return "damaged: an entry set or entry that is not made as exFAT makes it";
    case exfat_stale_checksum:
        return "its entry set's checksum does not match the set (run fsck.exfat); nothing "
               "written";
    case exfat_beyond_limit:
        return "stamps lie past the file-size limit (ulimit -f), where no write reaches";
    case exfat_failed_part_way:
        return "a read failed after the first writes; the clamp may be partial, run it again";
    default:
        return "a write failed; this entry may be torn, run the same command again";
    }
}

int status_of(int result)
{
    return result == exfat_write_failed || result == exfat_failed_part_way ? 3 : 2;
}

// The words, 10 ms and offset that set and clamp write for an argument.
struct written_stamp {
    file_stamp words;
    uint8_t ten_ms;
    uint8_t offset; // with its valid bit
    time_t moment;
};

// A NUMBER's words are read by the clock rule, and the offset is the one
// it reads them with: words less offset is the moment datomark would set
// on a file. @EPOCH's words are its wall-clock time, seconds rounded down
// to even, with the odd second in the 10 ms byte and the offset in force
// then. False when that offset is no whole number of 15-minute steps from
// -16:00 to +15:45, which exFAT cannot store (a shifted moment instead
// would be wrong without a word said), or when the system cannot hold
// the moment: the refusal's reason, else null.
const char *stamp_to_write(const stamp_argument &a, bool from_epoch, written_stamp *w)
{
    time_t wall;
    if (a.moment == static_cast<time_t>(-1) || !stamp_at_offset(a.stamp, 0, &wall))
        return "this system cannot hold the moment of that NUMBER; nothing written";
    long offset = static_cast<long>(wall - a.moment);
    w->ten_ms = 0;
    if (from_epoch) {
        if (!utc_offset_of(a.moment, &offset))
            return "this system cannot tell the UTC offset at that moment; nothing written";
        w->ten_ms = a.moment + offset - wall == 1 ? 100 : 0;
    }
    if (offset % 900 != 0 || offset / 900 < -64 || offset / 900 > 63)
        return "exFAT stores the UTC offset in 15-minute steps from -16:00 to +15:45, and the "
               "local time's offset then is none; nothing written";
    w->words = a.stamp;
    w->offset = static_cast<uint8_t>(exfat_offset_valid | ((offset / 900) & 0x7F));
    w->moment = a.moment;
    return nullptr;
}

// A path and its listing, as -l prints it: each directory's name after a
// '/', the names escaped. ends[d]: where the path of depth d's directory ends.
struct tree_path {
    char *text;
    size_t text_bytes;
    size_t *ends;
    size_t ends_bytes;
    size_t length;
};

// The entry's path into p->text; false when memory ran out.
bool follow_path(tree_path *p, const exfat_entry &entry)
{
    const size_t start = entry.depth == 0 ? 0 : p->ends[entry.depth];
    const size_t n = strlen(entry.name);
    if (!make_room(reinterpret_cast<void **>(&p->text), &p->text_bytes,
                   start + escaped_room(n) + 2ull) ||
        !make_room(reinterpret_cast<void **>(&p->ends), &p->ends_bytes,
                   (entry.depth + 2ull) * sizeof(size_t)))
        return false;
    p->text[start] = '/';
    p->length = start + 1 + escape_name(entry.name, n, true, p->text + start + 1);
    if (entry.directory) {
        p->ends[entry.depth + 1] = p->length;
        p->text[p->length++] = '/';
    }
    return true;
}

void free_path(tree_path *p)
{
    free(p->text);
    free(p->ends);
}

struct tree_listing {
    listing out;
    tree_path path;
    bool no_memory;
};

int list_entry(const exfat_entry &entry, void *context)
{
    auto *l = static_cast<tree_listing *>(context);
    if (!follow_path(&l->path, entry)) {
        l->no_memory = true;
        return -1;
    }
    add_stamp(&l->out, read_exfat_stamps(entry).written);
    add_text(&l->out, l->path.text, l->path.length);
    end_line(&l->out);
    return l->out.failed ? -1 : 0;
}

// A stamp's moment in hundredths of a second: by its own offset where that
// is valid, else by the clock rule. False when the system cannot hold it.
bool moment_of(file_stamp words, uint8_t ten_ms, uint8_t offset, int64_t *hundredths)
{
    time_t when;
    if (offset & exfat_offset_valid) {
        // Bits 0 to 6: a signed count of 15-minute steps.
        const int steps = ((offset & 0x7F) ^ 0x40) - 0x40;
        if (!stamp_at_offset(words, steps * 900L, &when))
            return false;
    } else {
        when = stamp_to_time(words);
        if (when == static_cast<time_t>(-1))
            return false;
    }
    *hundredths = static_cast<int64_t>(when) * 100 + ten_ms;
    return true;
}

// Whether a stamp is later than the limit: by moments, or by the words as
// numbers where a moment cannot be had.
bool later_than(file_stamp words, uint8_t ten_ms, uint8_t offset, const written_stamp &limit)
{
    int64_t when;
    if (!moment_of(words, ten_ms, offset, &when))
        return number_from_stamp(words) > number_from_stamp(limit.words);
    // The limit's moment holds its odd second already.
    return when > static_cast<int64_t>(limit.moment) * 100;
}

struct clamp_context {
    written_stamp limit;
    tree_path path; // of the entry last asked about
};

bool clamp_entry(const exfat_entry &entry, exfat_stamps *s, void *context)
{
    auto *c = static_cast<clamp_context *>(context);
    if (!follow_path(&c->path, entry))
        c->path.length = 0;
    const exfat_stamps old = *s;
    const written_stamp &l = c->limit;
    if (later_than(s->created, s->created_10ms, s->created_offset, l)) {
        s->created = l.words;
        s->created_10ms = l.ten_ms;
        s->created_offset = l.offset;
    }
    if (later_than(s->written, s->written_10ms, s->written_offset, l)) {
        s->written = l.words;
        s->written_10ms = l.ten_ms;
        s->written_offset = l.offset;
    }
    // No 10 ms here: an odd limit keeps its even second, which is not later.
    if (later_than(s->accessed, 0, s->accessed_offset, l)) {
        s->accessed = l.words;
        s->accessed_offset = l.offset;
    }
    return memcmp(&old, s, sizeof old) != 0;
}

} // namespace

int set_exfat_stamp(const image_tool &tool, const char *image, const char *path,
                    const stamp_argument &number, bool from_epoch) noexcept
{
    written_stamp w;
    const char *unwritable = stamp_to_write(number, from_epoch, &w);
    if (unwritable != nullptr) {
        write_refusal(tool, image, nullptr, unwritable);
        return 2;
    }
    exfat_volume volume;
    sys_error error = {};
    int result = open_exfat_volume(image, true, &volume, &error);
    if (result < 0) {
        write_refusal(tool, image, nullptr, reason_of(result, error));
        return status_of(result);
    }
    exfat_entry entry;
    result = find_exfat_entry(volume, path, &entry);
    if (result == exfat_ok) {
        exfat_stamps s = read_exfat_stamps(entry);
        s.written = w.words;
        s.written_10ms = w.ten_ms;
        s.written_offset = w.offset;
        result = write_exfat_stamps(volume, &entry, s);
    }
    if (result == exfat_ok)
        result = sync_exfat_volume(volume);
    close_exfat_volume(volume);
    if (result == exfat_ok)
        return 0;
    // A failed sync may leave the entry torn as a failed write does. The
    // file-size limit is the file's, not the entry's.
    const bool names_entry = path[0] != '\0' && result != exfat_beyond_limit;
    write_refusal(tool, image, names_entry ? path : nullptr, reason_of(result, error));
    return status_of(result);
}

int list_exfat_image(const image_tool &tool, const char *image) noexcept
{
    exfat_volume volume;
    sys_error error = {};
    int result = open_exfat_volume(image, false, &volume, &error);
    if (result < 0) {
        write_refusal(tool, image, nullptr, reason_of(result, error));
        return status_of(result);
    }
    // The visit checks the whole tree first, so a damaged volume prints no part.
    tree_listing l = {};
    begin_listing(&l.out);
    result = visit_exfat_entries(volume, list_entry, &l);
    close_exfat_volume(volume);
    free_path(&l.path);
    const bool written = result == exfat_ok ? finish_listing(&l.out) : !l.out.failed;
    if (!written) {
        const char *const line[] = {tool.prefix, "cannot write the listing"};
        write_line(stream::err, line, 2);
        return 2;
    }
    if (l.no_memory)
        result = exfat_too_deep;
    if (result == exfat_ok)
        return 0;
    write_refusal(tool, image, nullptr, reason_of(result, error));
    return 2;
}

int clamp_exfat_image(const image_tool &tool, const stamp_argument &limit, bool from_epoch,
                      const char *image) noexcept
{
    clamp_context c = {};
    const char *unwritable = stamp_to_write(limit, from_epoch, &c.limit);
    if (unwritable != nullptr) {
        write_refusal(tool, image, nullptr, unwritable);
        return 2;
    }
    exfat_volume volume;
    sys_error error = {};
    int result = open_exfat_volume(image, true, &volume, &error);
    if (result < 0) {
        write_refusal(tool, image, nullptr, reason_of(result, error));
        return status_of(result);
    }
    // Every refusal leaves the volume as it was: the whole tree, and every
    // set to be written, is checked before the first write.
    result = change_exfat_stamps(volume, clamp_entry, &c);
    // The entry last asked about is the one refused or torn; a failed sync
    // names none. (Without memory for its path, the message names none.)
    const bool names_entry = result == exfat_stale_checksum || result == exfat_write_failed;
    if (result == exfat_ok)
        result = sync_exfat_volume(volume);
    close_exfat_volume(volume);
    if (result != exfat_ok) {
        const char *entry = names_entry && c.path.length > 0 ? c.path.text : nullptr;
        if (entry != nullptr)
            c.path.text[c.path.length] = '\0';
        write_refusal(tool, image, entry, reason_of(result, error));
    }
    free_path(&c.path);
    return result == exfat_ok ? 0 : status_of(result);
}
