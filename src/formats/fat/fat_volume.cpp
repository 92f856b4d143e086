// Walking a FAT file system in an image file, by the layout its boot
// sector gives: the whole tree's chains checked on the FAT before anything
// is visited, directories read a block of clusters at a time.
#include "fat_volume.h"

#include <stdlib.h>
#include <string.h>

#include "base/grow.h"
#include "base/little_endian.h"
#include "fat_layout.h"
#include "fat_names.h"
#include "formats/fat_windows.h"
#include "formats/image_name.h"

namespace
{

bool power_of_two(uint32_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

bool data_cluster(const fat_volume &v, uint32_t cluster)
{
    return cluster >= 2 && cluster - 2 < v.cluster_count;
}

// The layout from the boot sector. The type is decided as Linux's driver
// decides it: FAT32 where only the 32-bit FAT size is given, whatever the
// count of clusters (small EFI partitions have few); else FAT12 below 4085
// clusters and FAT16 up to 65524. Never from the label text.
int read_layout(fat_volume *v, uint64_t start)
{
    using namespace fat_boot;
    uint8_t boot[fat_boot::size];
    if (start > 0 && start >= v->image.size)
        return fat_past_end;
    if (v->image.size - start < sizeof boot ||
        read_image(v->image, start, boot, sizeof boot) != image_ok)
        return fat_not_fat;
    const uint32_t sector = le16(boot + bytes_per_sector);
    const uint32_t per_cluster = boot[sectors_per_cluster];
    const uint32_t reserved = le16(boot + reserved_sectors);
    const uint32_t fats = boot[fat_count];
    const uint32_t root_count = le16(boot + fat_boot::root_entries);
    const uint32_t total = le16(boot + total_sectors_16) != 0 ? le16(boot + total_sectors_16)
                                                              : le32(boot + total_sectors_32);
    const bool fat32 = le16(boot + fat_sectors_16) == 0 && le32(boot + fat_sectors_32) != 0;
    const uint32_t fat_sectors = fat32 ? le32(boot + fat_sectors_32) : le16(boot + fat_sectors_16);
    if (boot[signature] != 0x55 || boot[signature + 1] != 0xAA || !power_of_two(sector) ||
        sector < 512 || sector > 4096 || !power_of_two(per_cluster) || reserved == 0 || fats == 0 ||
        fat_sectors == 0)
        return fat_not_fat;
    if (fat32 != (root_count == 0))
        return fat_not_fat; // only FAT32 keeps its root in clusters

    const uint64_t root_sectors = (root_count * 32ull + sector - 1) / sector;
    const uint64_t meta = reserved + static_cast<uint64_t>(fats) * fat_sectors + root_sectors;
    if (meta >= total)
        return fat_not_fat;
    const uint64_t clusters = (total - meta) / per_cluster;
    if (clusters == 0 || clusters > (fat32 ? 0x0FFFFFF5 : 65524))
        return fat_not_fat;
    v->bits = fat32 ? 32 : clusters < 4085 ? 12 : 16;
    // The FAT must hold an entry for every cluster.
    if (static_cast<uint64_t>(fat_sectors) * sector * 8 < (clusters + 2) * v->bits)
        return fat_not_fat;
    if (start + static_cast<uint64_t>(total) * sector > v->image.size)
        return fat_too_short;

    v->cluster_bytes = sector * per_cluster;
    v->cluster_count = static_cast<uint32_t>(clusters);
    v->fat_start = start + static_cast<uint64_t>(reserved) * sector;
    v->fat_bytes = static_cast<uint64_t>(fat_sectors) * sector;
    v->root_start = v->fat_start + static_cast<uint64_t>(fats) * v->fat_bytes;
    v->root_entries = root_count;
    v->data_start = v->root_start + root_sectors * sector;
    v->root_cluster = fat32 ? le32(boot + fat_boot::root_cluster) : 0;
    if (fat32 && !data_cluster(*v, v->root_cluster))
        return fat_not_fat;
    return fat_ok;
}

// Bytes of a directory read at once (or one cluster, when that is more).
constexpr uint32_t block_limit = 65536;

// A cluster's FAT entry: true with its value, false when it cannot be read.
bool read_fat_entry(const fat_volume &v, fat_windows *c, uint32_t cluster, uint32_t *value)
{
    const uint64_t at = v.bits == 12 ? cluster + cluster / 2ull : cluster * (v.bits / 8ull);
    const uint8_t *p = fat_bytes_at(c, at, v.bits == 32 ? 4 : 2); // 12 bits may take two bytes
    if (p == nullptr)
        return false;
    if (v.bits == 12)
        *value = cluster & 1 ? le16(p) >> 4 : le16(p) & 0xFFFu;
    else
        *value = v.bits == 16 ? le16(p) : le32(p) & fat32_entry_bits;
    return true;
}

// The cluster after this one: 1 with next set, 0 at the chain's end,
// fat_damaged for a free, reserved, bad or outside cluster.
int next_cluster(const fat_volume &v, fat_windows *c, uint32_t cluster, uint32_t *next)
{
    uint32_t value;
    if (!read_fat_entry(v, c, cluster, &value))
        return fat_damaged;
    const uint32_t end = v.bits == 12 ? fat12_chain_end : fat16_chain_end;
    if (value >= (v.bits == 32 ? fat32_chain_end : end))
        return 0;
    if (!data_cluster(v, value))
        return fat_damaged;
    *next = value;
    return 1;
}

bool dot_entry(const uint8_t *raw)
{
    return raw[0] == '.' && (raw[1] == ' ' || (raw[1] == '.' && raw[2] == ' '));
}

uint32_t first_cluster_of(const fat_volume &v, const uint8_t *raw)
{
    const uint32_t high = v.bits == 32 ? le16(raw + fat_dirent::cluster_high) : 0;
    return high << 16 | le16(raw + fat_dirent::cluster_low);
}

// A directory being read: a block of its entries, which is clusters that
// follow each other on the disk, or a part of the fixed root.
struct walk_frame {
    uint32_t cluster; // the block's first; 0 in the fixed root of FAT12 and FAT16
    uint32_t first;   // in the fixed root: the block's first entry
    uint32_t entries; // in the block
    uint32_t index;   // of the next entry in the block
};

// The directories open from the root down, on a stack of their own that
// grows with the tree, so no depth can exhaust the program's stack. While
// checking, marks has a bit for each cluster, set once it is in a chain.
struct tree_walk {
    const fat_volume *volume;
    uint8_t *marks;
    uint8_t *block; // the top directory's block, when loaded
    uint32_t block_size;
    bool loaded;
    uint64_t block_at; // the offset in the image of the block last read
    // Bytes of the block changed since it was read, from first to end, to
    // be written back before another block is read (end 0: none).
    uint32_t changed_first;
    uint32_t changed_end;
    bool wrote;       // a clamp's changes went out already
    uint64_t highest; // the end of the last directory entry a check met
    bool naming;      // entries are named for their visits (a write walk needs no names)
    bool keying;      // or only their names' keys taken
    bool counting;    // listed directories' clusters are counted for their visits
    walk_frame *stack;
    uint32_t depth; // directories open
    size_t capacity;
    long_name_parts long_name;
    char long_text[fat_name_size];
    char short_text[fat_name_size];
    fat_windows *fat;
};

int begin_walk(tree_walk *w, const fat_volume &v, bool checking)
{
    w->volume = &v;
    w->block_size = v.cluster_bytes > block_limit ? v.cluster_bytes : block_limit;
    w->block = static_cast<uint8_t *>(malloc(w->block_size));
    w->marks = checking ? static_cast<uint8_t *>(calloc(v.cluster_count / 8 + 1, 1)) : nullptr;
    w->loaded = false;
    w->changed_end = 0;
    w->wrote = false;
    w->highest = 0;
    w->naming = true;
    w->keying = false;
    w->counting = false;
    w->stack = nullptr;
    w->depth = 0;
    w->capacity = 0;
    w->fat = static_cast<fat_windows *>(malloc(sizeof *w->fat));
    forget_long_name(&w->long_name);
    memset(w->long_name.units, 0, sizeof w->long_name.units); // loads may pass a name's end
    if (w->block != nullptr && w->fat != nullptr && (w->marks != nullptr || !checking)) {
        begin_fat_windows(w->fat, v.image, v.fat_start, v.fat_bytes);
        return fat_ok;
    }
    free(w->block);
    free(w->marks);
    free(w->fat);
    return fat_no_memory;
}

void end_walk(tree_walk *w)
{
    free(w->block);
    free(w->marks);
    free(w->stack);
    free(w->fat);
}

// Takes a chain's clusters for it: fat_damaged when one is taken already
// (a loop, a directory reached twice, or clusters of two chains). A
// directory's chain must end properly; a file's may stop anywhere, as no
// stamp is read from its clusters.
int take_chain(tree_walk *w, uint32_t cluster, bool directory)
{
    const fat_volume &v = *w->volume;
    for (;;) {
        const uint32_t bit = cluster - 2;
        if (w->marks[bit / 8] & 1u << bit % 8)
            return fat_damaged;
        w->marks[bit / 8] = static_cast<uint8_t>(w->marks[bit / 8] | 1u << bit % 8);
        const int more = next_cluster(v, w->fat, cluster, &cluster);
        if (more == 0)
            return fat_ok;
        if (more < 0)
            return directory ? fat_damaged : fat_ok;
    }
}

// The changed bytes of the block, and those between them as read, in one
// write: each entry of the block holds all its old stamps or all its new.
int write_changes(tree_walk *w)
{
    if (w->changed_end == 0)
        return fat_ok;
    const uint32_t first = w->changed_first;
    const uint32_t length = w->changed_end - first;
    w->changed_end = 0;
    if (write_image(w->volume->image, w->block_at + first, w->block + first, length) != image_ok)
        return fat_write_failed;
    w->wrote = true;
    return fat_ok;
}

int read_block(tree_walk *w, const walk_frame &f)
{
    const fat_volume &v = *w->volume;
    const int written = write_changes(w);
    if (written < 0)
        return written;
    const uint64_t at = f.cluster == 0
                            ? v.root_start + static_cast<uint64_t>(f.first) * fat_entry_size
                            : v.data_start + static_cast<uint64_t>(f.cluster - 2) * v.cluster_bytes;
    if (read_image(v.image, at, w->block, static_cast<size_t>(f.entries) * fat_entry_size) !=
        image_ok)
        return fat_damaged;
    w->block_at = at;
    w->loaded = true;
    return fat_ok;
}

// The block from cluster on: as many clusters as follow it in order and fit.
int start_block(tree_walk *w, walk_frame *f, uint32_t cluster)
{
    const fat_volume &v = *w->volume;
    const uint32_t most = w->block_size / v.cluster_bytes;
    uint32_t count = 1;
    for (uint32_t next; count < most; count++) {
        const int more = next_cluster(v, w->fat, cluster + count - 1, &next);
        if (more < 0)
            return more;
        if (more == 0 || next != cluster + count)
            break;
    }
    *f = {cluster, 0, count * (v.cluster_bytes / fat_entry_size), 0};
    return read_block(w, *f);
}

int start_root_block(tree_walk *w, walk_frame *f, uint32_t first)
{
    const uint32_t left = w->volume->root_entries - first;
    const uint32_t most = w->block_size / fat_entry_size;
    *f = {0, first, left < most ? left : most, 0};
    return read_block(w, *f);
}

// Opens a directory below the ones open: the fixed root for cluster 0 at
// the top, else the chain from first, which a check takes whole before
// reading any of it.
int enter_directory(tree_walk *w, uint32_t first)
{
    const fat_volume &v = *w->volume;
    const bool fixed_root = first == 0 && v.bits != 32;
    if (fixed_root ? w->depth > 0 : !data_cluster(v, first))
        return fat_damaged; // cluster 0 is the root's own mark, never a subdirectory's
    if (!fixed_root && w->marks != nullptr) {
        const int taken = take_chain(w, first, true);
        if (taken < 0)
            return taken;
    }
    if (!grow_room(&w->stack, &w->capacity, static_cast<uint64_t>(w->depth) + 1, 64))
        return fat_too_deep;
    walk_frame *f = &w->stack[w->depth++];
    forget_long_name(&w->long_name);
    return fixed_root ? start_root_block(w, f, 0) : start_block(w, f, first);
}

void leave_directory(tree_walk *w)
{
    w->depth--;
    w->loaded = false; // the block is the directory's that was left
    forget_long_name(&w->long_name);
}

// The next entry of the top directory: 1 with its bytes and offset, 0 at
// the directory's end, or fat_damaged.
int next_raw_entry(tree_walk *w, const uint8_t **raw, uint64_t *offset)
{
    const fat_volume &v = *w->volume;
    walk_frame *f = &w->stack[w->depth - 1];
    if (!w->loaded) {
        const int reread = read_block(w, *f);
        if (reread < 0)
            return reread;
    }
    if (f->index == f->entries) {
        int started;
        if (f->cluster == 0) {
            if (f->first + f->entries == v.root_entries)
                return 0;
            started = start_root_block(w, f, f->first + f->entries);
        } else {
            const uint32_t last = f->cluster + f->entries / (v.cluster_bytes / fat_entry_size) - 1;
            uint32_t next;
            const int more = next_cluster(v, w->fat, last, &next);
            if (more <= 0)
                return more;
            started = start_block(w, f, next);
        }
        if (started < 0)
            return started;
    }
    *raw = w->block + static_cast<size_t>(f->index) * fat_entry_size;
    *offset = f->cluster == 0
                  ? v.root_start + static_cast<uint64_t>(f->first + f->index) * fat_entry_size
                  : v.data_start + static_cast<uint64_t>(f->cluster - 2) * v.cluster_bytes +
                        static_cast<uint64_t>(f->index) * fat_entry_size;
    f->index++;
    return (*raw)[fat_dirent::name] == fat_end_of_directory ? 0 : 1;
}

// Whether an entry of the top directory is one of its own: false for a
// deleted one or a part of a long name, which goes into the walk's name.
// Apart from the naming, so that the parts, most of the entries of a tree
// of long names, take no call.
bool own_entry(tree_walk *w, const uint8_t *raw)
{
    if (raw[fat_dirent::name] == fat_deleted) {
        forget_long_name(&w->long_name);
        return false;
    }
    if ((raw[fat_dirent::attributes] & fat_attr_defined) == fat_attr_long_name) {
        if (w->naming)
            add_long_name_entry(&w->long_name, raw);
        return false;
    }
    return true;
}

// An entry of its own into e, with its names in the walk.
void name_own_entry(tree_walk *w, const uint8_t *raw, uint64_t offset, fat_entry *e)
{
    const uint8_t attributes = raw[fat_dirent::attributes];
    e->offset = offset;
    memcpy(e->raw, raw, fat_entry_size);
    e->directory = (attributes & fat_attr_directory) != 0;
    e->listed = (attributes & fat_attr_volume) == 0 && !dot_entry(raw);
    e->depth = w->depth - 1;
    e->name = e->short_name = nullptr;
    e->name_length = e->short_name_length = 0;
    e->clusters = 0;
    if (!w->naming)
        return;
    if (w->keying) {
        const bool label = (attributes & fat_attr_volume) != 0;
        e->short_key = label ? label_name_key(raw) : short_name_key(raw);
        e->long_keyed = !label && long_name_key(w->long_name, raw, &e->long_key);
        forget_long_name(&w->long_name);
        return;
    }
    const int long_length = long_name_of(w->long_name, raw, w->long_text);
    if (long_length == 0)
        w->long_text[0] = '\0';
    e->short_name_length = short_name_of(raw, w->short_text);
    e->short_name = w->short_text;
    e->name = long_length > 0 ? w->long_text : w->short_text;
    e->name_length = long_length > 0 ? long_length : e->short_name_length;
    forget_long_name(&w->long_name);
}

// One entry of the top directory: false for a deleted one or a part of a
// long name, true for an entry of its own, with its names in the walk.
bool name_entry(tree_walk *w, const uint8_t *raw, uint64_t offset, fat_entry *e)
{
    if (!own_entry(w, raw))
        return false;
    name_own_entry(w, raw, offset, e);
    return true;
}

// The clusters of a chain that a check has taken, so it ends.
int count_chain(tree_walk *w, uint32_t cluster, uint32_t *count)
{
    *count = 0;
    if (!data_cluster(*w->volume, cluster))
        return fat_ok;
    for (int more = 1; more > 0;) {
        ++*count;
        more = next_cluster(*w->volume, w->fat, cluster, &cluster);
        if (more < 0)
            return more;
    }
    return fat_ok;
}

// An entry met while checking: each directory's chain and each file's is
// taken. Only the bytes that say what the entry is are read.
int check_entry(tree_walk *w, const uint8_t *raw)
{
    const uint8_t attributes = raw[fat_dirent::attributes];
    if (raw[fat_dirent::name] == fat_deleted ||
        (attributes & fat_attr_defined) == fat_attr_long_name ||
        (attributes & fat_attr_volume) != 0 || dot_entry(raw))
        return fat_ok;
    const uint32_t first = first_cluster_of(*w->volume, raw);
    if (attributes & fat_attr_directory)
        return enter_directory(w, first);
    return data_cluster(*w->volume, first) ? take_chain(w, first, false) : fat_ok;
}

// The whole tree from the root, in pre-order: checked, while the walk
// has marks (each entry also visited when visit is not null), else each
// entry named and visited.
int walk_tree(tree_walk *w, fat_visitor visit, void *context)
{
    const fat_volume &v = *w->volume;
    int result = enter_directory(w, v.bits == 32 ? v.root_cluster : 0);
    while (result >= 0 && w->depth > 0) {
        const uint8_t *raw;
        uint64_t offset;
        const int got = next_raw_entry(w, &raw, &offset);
        if (got <= 0) {
            result = got;
            leave_directory(w);
            continue;
        }
        fat_entry e;
        if (w->marks != nullptr) {
            if (offset + fat_entry_size > w->highest)
                w->highest = offset + fat_entry_size;
            // A visit while checking gathers: it sees the entry before its
            // directory, if any, is entered and checked.
            if (visit != nullptr && own_entry(w, raw)) {
                name_own_entry(w, raw, offset, &e);
                result = visit(e, context);
            }
            if (result >= 0)
                result = check_entry(w, raw);
            continue;
        }
        if (!own_entry(w, raw))
            continue;
        name_own_entry(w, raw, offset, &e);
        if (w->counting && e.listed && e.directory)
            result = count_chain(w, first_cluster_of(v, e.raw), &e.clusters);
        if (result >= 0)
            result = visit(e, context);
        if (result >= 0 && e.listed && e.directory)
            result = enter_directory(w, first_cluster_of(v, e.raw));
    }
    return result;
}

// Opens a walk and checks the whole tree with it, visiting each entry on
// the way when gather is not null (keyed: with its names' keys, not its
// names). The walk keeps the stack the check grew, so visiting the same
// tree needs no more memory: nothing can fail for want of it once
// writing has begun.
int begin_checked_walk(tree_walk *w, const fat_volume &volume, fat_visitor gather = nullptr,
                       void *context = nullptr, bool keyed = false)
{
    int result = begin_walk(w, volume, true);
    if (result < 0)
        return result;
    w->keying = keyed;
    result = walk_tree(w, gather, context);
    w->keying = false;
    free(w->marks);
    w->marks = nullptr;
    if (result < 0)
        end_walk(w);
    return result;
}

// The entry a path names in a checked tree; see find_fat_entry.
int find_in_tree(tree_walk *w, const char *path, fat_entry *entry)
{
    const fat_volume &v = *w->volume;
    uint32_t directory = v.bits == 32 ? v.root_cluster : 0;
    bool found = false;
    uint32_t depth = 0;
    for (const char *p = path; *p != '\0';) {
        while (*p == '/' || *p == '\\')
            p++;
        size_t length = 0;
        while (p[length] != '\0' && p[length] != '/' && p[length] != '\\')
            length++;
        if (length == 0)
            break;
        if (found && !entry->directory)
            return fat_not_a_directory;
        if (found && directory == 0)
            return fat_damaged; // a subdirectory in cluster 0, where the root is
        if (w->depth > 0)
            leave_directory(w);
        int got = enter_directory(w, directory);
        const uint8_t *raw;
        uint64_t offset;
        const auto answers = [w, p, length](const fat_entry &e) {
            return e.listed &&
                   (same_name(w->long_text, p, length) || same_name(w->short_text, p, length));
        };
        while (got >= 0 && (got = next_raw_entry(w, &raw, &offset)) > 0)
            if (name_entry(w, raw, offset, entry) && answers(*entry))
                break;
        if (got < 0)
            return got;
        if (got == 0)
            return fat_no_such_path;
        // The rest of the directory holds no other entry of the name (as a
        // damaged one may).
        fat_entry other;
        while ((got = next_raw_entry(w, &raw, &offset)) > 0)
            if (name_entry(w, raw, offset, &other) && answers(other))
                return fat_shared_name;
        if (got < 0)
            return got;
        entry->depth = depth++;
        found = true;
        directory = first_cluster_of(v, entry->raw);
        p += length;
    }
    entry->name = entry->short_name = nullptr; // the walk's, which ends here
    return found ? fat_ok : fat_root;
}

// The stamp fields of an entry's bytes set to s.
void put_entry_stamps(uint8_t *raw, const fat_stamps &s)
{
    using namespace fat_dirent;
    raw[created_hundredths] = s.created_hundredths;
    put_le16(raw + created_time, s.created.time_word);
    put_le16(raw + created_date, s.created.date_word);
    put_le16(raw + accessed_date, s.accessed_date);
    put_le16(raw + written_time, s.written.time_word);
    put_le16(raw + written_date, s.written.date_word);
}

// The stamps with each one later than limit lowered to it; see
// clamp_fat_volume.
bool clamp_stamps(const fat_entry &, fat_stamps *s, void *context)
{
    const file_stamp limit = *static_cast<const file_stamp *>(context);
    // Date and time together, as one number, order stamps by both.
    const uint32_t latest = number_from_stamp(limit);
    if (number_from_stamp(s->written) > latest)
        s->written = limit;
    if (number_from_stamp(s->created) > latest) {
        s->created = limit;
        s->created_hundredths = 0;
    }
    if (s->accessed_date > limit.date_word)
        s->accessed_date = limit.date_word;
    return true;
}

struct restamp_walk {
    tree_walk *walk;
    const fat_restamp_pass *pass;
};

// The entry's new stamps put into the walk's block, which holds it, and
// the block's changed span widened to take in the bytes that changed.
int restamp_entry(const fat_entry &entry, void *context)
{
    const restamp_walk &r = *static_cast<restamp_walk *>(context);
    tree_walk *w = r.walk;
    fat_stamps stamps = read_entry_stamps(entry);
    if (!r.pass->restamp(entry, &stamps, r.pass->context))
        return fat_ok;
    const uint32_t in_block = static_cast<uint32_t>(entry.offset - w->block_at);
    uint8_t *raw = w->block + in_block;
    put_entry_stamps(raw, stamps);
    uint32_t first = fat_dirent::created_hundredths;
    uint32_t last = fat_dirent::written_date + 1;
    while (first <= last && raw[first] == entry.raw[first])
        first++;
    if (first > last)
        return fat_ok;
    while (raw[last] == entry.raw[last])
        last--;
    if (w->changed_end == 0)
        w->changed_first = in_block + first;
    w->changed_end = in_block + last + 1; // entries come in order in a block
    return fat_ok;
}

} // namespace

int open_fat_volume(const char *image_name, bool writable, fat_volume *volume,
                    sys_error *error) noexcept
{
    size_t length;
    uint64_t start;
    if (!split_image_name(image_name, &length, &start))
        return fat_bad_offset;
    const image_result opened = open_image(image_name, length, writable, &volume->image, error);
    if (opened == image_read_only)
        return fat_read_only;
    if (opened == image_in_use)
        return fat_held;
    if (opened != image_ok)
        return fat_no_image;
    const int layout = read_layout(volume, start);
    if (layout < 0)
        close_image(volume->image);
    return layout;
}

void close_fat_volume(const fat_volume &volume) noexcept
{
    close_image(volume.image);
}

int find_fat_entry(const fat_volume &volume, const char *path, fat_entry *entry) noexcept
{
    if (path[0] == '\0')
        return fat_empty_path;
    tree_walk w;
    int result = begin_checked_walk(&w, volume);
    if (result < 0)
        return result;
    result = find_in_tree(&w, path, entry);
    end_walk(&w);
    return result;
}

int visit_fat_entries(const fat_volume &volume, fat_visitor visit, void *context,
                      bool count_clusters) noexcept
{
    tree_walk w;
    int result = begin_checked_walk(&w, volume);
    if (result < 0)
        return result;
    w.counting = count_clusters;
    if (visit != nullptr)
        result = walk_tree(&w, visit, context);
    end_walk(&w);
    return result;
}

int visit_fat_entries_twice(const fat_volume &volume, fat_visitor first, fat_visitor second,
                            void *context) noexcept
{
    tree_walk w;
    int result = begin_checked_walk(&w, volume, first, context, true);
    if (result < 0)
        return result;
    result = walk_tree(&w, second, context);
    end_walk(&w);
    return result;
}

fat_stamps read_entry_stamps(const fat_entry &entry) noexcept
{
    using namespace fat_dirent;
    const uint8_t *raw = entry.raw;
    return {{le16(raw + written_time), le16(raw + written_date)},
            {le16(raw + created_time), le16(raw + created_date)},
            raw[created_hundredths],
            le16(raw + accessed_date)};
}

int write_entry_stamps(const fat_volume &volume, fat_entry *entry, const fat_stamps &s) noexcept
{
    using namespace fat_dirent;
    // The stamp fields run from byte 13 to byte 25, the high cluster word
    // between them: the new bytes go out in one write, so that an entry
    // holds all its old fields or all its new ones, and the bytes between
    // go back as the entry had them.
    uint8_t bytes[fat_entry_size];
    memcpy(bytes, entry->raw, sizeof bytes);
    put_entry_stamps(bytes, s);
    // Only the span from the first changed byte to the last is written.
    int first = created_hundredths;
    int last = written_date + 1;
    while (first <= last && bytes[first] == entry->raw[first])
        first++;
    if (first > last)
        return fat_ok;
    while (bytes[last] == entry->raw[last])
        last--;
    const size_t length = static_cast<size_t>(last - first + 1);
    if (entry->offset + static_cast<uint64_t>(last) + 1 > volume.image.write_limit)
        return fat_beyond_limit;
    if (write_image(volume.image, entry->offset + static_cast<uint64_t>(first), bytes + first,
                    length) != image_ok)
        return fat_write_failed;
    memcpy(entry->raw + first, bytes + first, length);
    return fat_ok;
}

int restamp_fat_volume(const fat_volume &volume, const fat_restamp_pass &pass) noexcept
{
    tree_walk w;
    int result = begin_checked_walk(&w, volume, pass.gather, pass.context);
    if (result < 0)
        return result;
    // Every refusal of the caller's comes here, before the first write;
    // so does a directory entry past the file-size limit, which no write
    // of the pass could reach whole.
    if (pass.decide != nullptr)
        result = pass.decide(pass.context);
    if (result >= 0 && w.highest > volume.image.write_limit)
        result = fat_beyond_limit;
    if (result < 0) {
        end_walk(&w);
        return result;
    }
    restamp_walk r = {&w, &pass};
    w.naming = false; // the entries' order alone tells them apart here
    result = walk_tree(&w, restamp_entry, &r);
    // The last block's changes; after a failure, the write that failed
    // ends the pass there.
    if (result >= 0)
        result = write_changes(&w);
    // A read that fails once blocks are written leaves the pass partial,
    // as a failed write does: not a refusal that changed nothing.
    if (result < 0 && result != fat_write_failed && w.wrote)
        result = fat_failed_part_way;
    end_walk(&w);
    return result;
}

int clamp_fat_volume(const fat_volume &volume, file_stamp limit) noexcept
{
    const fat_restamp_pass pass = {nullptr, nullptr, clamp_stamps, &limit};
    return restamp_fat_volume(volume, pass);
}

int sync_fat_volume(const fat_volume &volume) noexcept
{
    return sync_image(volume.image) == image_ok ? fat_ok : fat_write_failed;
}

const char *fat_result_text(int result) noexcept
{
    switch (result) {
        IMAGE_RESULT_MAP(IMAGE_RESULT_TEXT)
        VOLUME_RESULT_MAP(IMAGE_RESULT_TEXT)
        FAT_RESULT_MAP(IMAGE_RESULT_TEXT)
    default:
        return "a write failed";
    }
}
