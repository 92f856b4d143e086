// Walking a FAT file system in an image file, by the layout its boot
// sector gives; every directory cluster chain is checked as it is read.
#include "fat_volume.h"

#include <string.h>

#include "fat_layout.h"
#include "fat_names.h"
#include "formats/little_endian.h"

namespace
{

bool power_of_two(uint32_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

// FILE@@OFFSET splits at the last "@@"; the offset is plain decimal bytes.
// The file's name is the first *length bytes.
int split_image_name(const char *image_name, size_t *length, uint64_t *start)
{
    const char *at = nullptr;
    for (const char *p = image_name; p[0] != '\0'; p++)
        if (p[0] == '@' && p[1] == '@')
            at = p;
    *length = at != nullptr ? static_cast<size_t>(at - image_name) : strlen(image_name);
    *start = 0;
    if (at == nullptr)
        return fat_ok;
    const char *digits = at + 2;
    if (*digits == '\0')
        return fat_bad_offset;
    for (; *digits != '\0'; digits++) {
        if (*digits < '0' || *digits > '9' || *start > (UINT64_MAX - 9) / 10)
            return fat_bad_offset;
        *start = *start * 10 + static_cast<uint64_t>(*digits - '0');
    }
    return fat_ok;
}

// The layout from the boot sector; the type from the count of clusters,
// as the format defines it, never from the label text.
int read_layout(fat_volume *v, uint64_t start)
{
    using namespace fat_boot;
    uint8_t boot[fat_boot::size];
    if (v->image.size < start + sizeof boot ||
        read_image(v->image, start, boot, sizeof boot) != image_ok)
        return fat_not_fat;
    const uint32_t sector = le16(boot + bytes_per_sector);
    const uint32_t per_cluster = boot[sectors_per_cluster];
    const uint32_t reserved = le16(boot + reserved_sectors);
    const uint32_t fats = boot[fat_count];
    const uint32_t root_count = le16(boot + fat_boot::root_entries);
    const uint32_t total = le16(boot + total_sectors_16) != 0 ? le16(boot + total_sectors_16)
                                                              : le32(boot + total_sectors_32);
    const uint32_t fat_sectors = le16(boot + fat_sectors_16) != 0 ? le16(boot + fat_sectors_16)
                                                                  : le32(boot + fat_sectors_32);
    if (boot[signature] != 0x55 || boot[signature + 1] != 0xAA || !power_of_two(sector) ||
        sector < 512 || sector > 4096 || !power_of_two(per_cluster) || reserved == 0 || fats == 0 ||
        fat_sectors == 0)
        return fat_not_fat;

    const uint64_t root_sectors = (root_count * 32ull + sector - 1) / sector;
    const uint64_t meta = reserved + static_cast<uint64_t>(fats) * fat_sectors + root_sectors;
    if (meta >= total)
        return fat_not_fat;
    const uint64_t clusters = (total - meta) / per_cluster;
    if (clusters == 0 || clusters > 0x0FFFFFF5)
        return fat_not_fat;
    v->bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if ((v->bits == 32) != (root_count == 0))
        return fat_not_fat; // only FAT32 keeps its root in clusters
    // The FAT must hold an entry for every cluster.
    if (static_cast<uint64_t>(fat_sectors) * sector * 8 < (clusters + 2) * v->bits)
        return fat_not_fat;
    if (start + static_cast<uint64_t>(total) * sector > v->image.size)
        return fat_too_short;

    v->cluster_bytes = sector * per_cluster;
    v->cluster_count = static_cast<uint32_t>(clusters);
    v->fat_start = start + static_cast<uint64_t>(reserved) * sector;
    v->root_start = v->fat_start + static_cast<uint64_t>(fats) * fat_sectors * sector;
    v->root_entries = root_count;
    v->data_start = v->root_start + root_sectors * sector;
    v->root_cluster = v->bits == 32 ? le32(boot + fat_boot::root_cluster) : 0;
    return fat_ok;
}

bool data_cluster(const fat_volume &v, uint32_t cluster)
{
    return cluster >= 2 && cluster - 2 < v.cluster_count;
}

// The cluster after this one: 1 with next set, 0 at the chain's end,
// fat_damaged for a free, reserved, bad or outside cluster.
int next_cluster(const fat_volume &v, uint32_t cluster, uint32_t *next)
{
    uint8_t raw[4] = {};
    uint32_t value;
    if (v.bits == 12) {
        // 12-bit entries may straddle two sectors; reading bytes at the
        // entry's own offset takes both.
        if (read_image(v.image, v.fat_start + cluster + cluster / 2, raw, 2) != image_ok)
            return fat_damaged;
        value = le16(raw);
        value = cluster & 1 ? value >> 4 : value & 0xFFF;
        if (value >= 0xFF8)
            return 0;
    } else if (v.bits == 16) {
        if (read_image(v.image, v.fat_start + cluster * 2ull, raw, 2) != image_ok)
            return fat_damaged;
        value = le16(raw);
        if (value >= 0xFFF8)
            return 0;
    } else {
        if (read_image(v.image, v.fat_start + cluster * 4ull, raw, 4) != image_ok)
            return fat_damaged;
        value = le32(raw) & 0x0FFFFFFF;
        if (value >= 0x0FFFFFF8)
            return 0;
    }
    if (!data_cluster(v, value))
        return fat_damaged;
    *next = value;
    return 1;
}

// Reads a directory's entries in order, from its fixed region (cluster 0
// on FAT12 and FAT16: the root) or its chain of clusters. Every walk has a
// budget of as many clusters as the volume has, so no loop can hang it.
struct directory_reader {
    const fat_volume &volume;
    uint32_t cluster;
    uint32_t index; // within the cluster, or the fixed region
    uint32_t *budget;
};

int begin_directory(directory_reader *r, uint32_t first_cluster)
{
    r->cluster = first_cluster;
    r->index = 0;
    if (first_cluster == 0 && r->volume.bits != 32)
        return fat_ok;
    if (!data_cluster(r->volume, first_cluster) || *r->budget == 0)
        return fat_damaged;
    (*r->budget)--;
    return fat_ok;
}

// 1 with the next entry, 0 at the directory's end, or fat_damaged.
int next_entry(directory_reader *r, fat_entry *e)
{
    const fat_volume &v = r->volume;
    if (r->cluster == 0) {
        if (r->index == v.root_entries)
            return 0;
        e->offset = v.root_start + static_cast<uint64_t>(r->index++) * fat_entry_size;
    } else {
        if (r->index == v.cluster_bytes / fat_entry_size) {
            const int more = next_cluster(v, r->cluster, &r->cluster);
            if (more <= 0)
                return more;
            if (*r->budget == 0)
                return fat_damaged;
            (*r->budget)--;
            r->index = 0;
        }
        e->offset = v.data_start + static_cast<uint64_t>(r->cluster - 2) * v.cluster_bytes +
                    static_cast<uint64_t>(r->index++) * fat_entry_size;
    }
    if (read_image(v.image, e->offset, e->raw, fat_entry_size) != image_ok)
        return fat_damaged;
    return e->raw[fat_dirent::name] == fat_end_of_directory ? 0 : 1;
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

// One directory's entries, with names: 1 with an entry and its names, 0
// at the end, or fat_damaged.
struct named_reader {
    directory_reader entries;
    long_name_parts long_name;
};

// An entry's 8.3 name, and its long name or "" when it has none.
struct entry_names {
    char long_name[fat_name_size];
    char short_name[fat_name_size];

    const char *shown() const
    {
        return long_name[0] != '\0' ? long_name : short_name;
    }
};

int next_named_entry(named_reader *r, fat_entry *e, entry_names *names)
{
    for (;;) {
        const int got = next_entry(&r->entries, e);
        if (got <= 0)
            return got;
        if (e->raw[fat_dirent::name] == fat_deleted) {
            forget_long_name(&r->long_name);
            continue;
        }
        const uint8_t attributes = e->raw[fat_dirent::attributes];
        if ((attributes & 0x3F) == fat_attr_long_name) {
            add_long_name_entry(&r->long_name, e->raw);
            continue;
        }
        e->directory = (attributes & fat_attr_directory) != 0;
        e->listed = (attributes & fat_attr_volume) == 0 && !dot_entry(e->raw);
        if (!long_name_of(r->long_name, e->raw, names->long_name))
            names->long_name[0] = '\0';
        short_name_of(e->raw, names->short_name);
        forget_long_name(&r->long_name);
        return 1;
    }
}

constexpr int path_size = 4096;

struct tree_walk {
    const fat_volume &volume;
    fat_visitor visit;
    void *context;
    uint32_t budget;
    char path[path_size];
    int length;
    entry_names names; // one entry's, copied into the path before going deeper
};

int walk_directory(tree_walk &w, uint32_t first_cluster)
{
    named_reader r = {{w.volume, 0, 0, &w.budget}, {}};
    forget_long_name(&r.long_name);
    if (begin_directory(&r.entries, first_cluster) < 0)
        return fat_damaged;
    fat_entry e;
    for (;;) {
        const int got = next_named_entry(&r, &e, &w.names);
        if (got <= 0)
            return got;
        const int mark = w.length;
        if (e.listed) {
            // "/" + name + "/" must fit, with the NUL.
            const char *name = w.names.shown();
            const int n = static_cast<int>(strlen(name));
            if (w.length + n + 2 >= path_size)
                return fat_damaged;
            w.path[w.length++] = '/';
            memcpy(w.path + w.length, name, static_cast<size_t>(n));
            w.length += n;
            if (e.directory)
                w.path[w.length++] = '/';
        }
        w.path[w.length] = '\0';
        e.path = w.path;
        if (w.visit != nullptr) {
            const int result = w.visit(e, w.context);
            if (result < 0)
                return result;
        }
        if (e.listed && e.directory) {
            // Cluster 0 is the root's own mark, never a subdirectory's.
            const uint32_t first = first_cluster_of(w.volume, e.raw);
            if (first == 0)
                return fat_damaged;
            w.length--; // the walk below adds its own separators
            const int result = walk_directory(w, first);
            if (result < 0)
                return result;
        }
        w.length = mark;
        w.path[w.length] = '\0';
    }
}

} // namespace

int open_fat_volume(const char *image_name, bool writable, fat_volume *volume,
                    sys_error *error) noexcept
{
    size_t length;
    uint64_t start;
    const int split = split_image_name(image_name, &length, &start);
    if (split < 0)
        return split;
    const image_result opened = open_image(image_name, length, writable, &volume->image, error);
    if (opened == image_read_only)
        return fat_read_only;
    if (opened == image_in_use)
        return fat_in_use;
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
    uint32_t budget = volume.cluster_count;
    uint32_t directory = volume.bits == 32 ? volume.root_cluster : 0;
    bool found = false;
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

        named_reader r = {{volume, 0, 0, &budget}, {}};
        forget_long_name(&r.long_name);
        if (begin_directory(&r.entries, directory) < 0)
            return fat_damaged;
        entry_names names;
        int got;
        while ((got = next_named_entry(&r, entry, &names)) > 0)
            if (entry->listed &&
                (same_name(names.long_name, p, length) || same_name(names.short_name, p, length)))
                break;
        if (got < 0)
            return got;
        if (got == 0)
            return fat_no_such_path;
        found = true;
        directory = first_cluster_of(volume, entry->raw);
        p += length;
    }
    if (!found)
        return fat_root;
    entry->path = path;
    return fat_ok;
}

int visit_fat_entries(const fat_volume &volume, fat_visitor visit, void *context) noexcept
{
    tree_walk w = {volume, visit, context, volume.cluster_count, {}, 0, {}};
    w.path[0] = '\0';
    return walk_directory(w, volume.bits == 32 ? volume.root_cluster : 0);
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
    bytes[created_hundredths] = s.created_hundredths;
    put_le16(bytes + created_time, s.created.time_word);
    put_le16(bytes + created_date, s.created.date_word);
    put_le16(bytes + accessed_date, s.accessed_date);
    put_le16(bytes + written_time, s.written.time_word);
    put_le16(bytes + written_date, s.written.date_word);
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
    if (write_image(volume.image, entry->offset + static_cast<uint64_t>(first), bytes + first,
                    length) != image_ok)
        return fat_write_failed;
    memcpy(entry->raw + first, bytes + first, length);
    return fat_ok;
}

int sync_fat_volume(const fat_volume &volume) noexcept
{
    return sync_image(volume.image) == image_ok ? fat_ok : fat_write_failed;
}
