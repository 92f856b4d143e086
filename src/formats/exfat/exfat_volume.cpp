// Walking an exFAT file system in an image file: the boot region checked
// by its checksum, the whole tree's chains and entry sets and the up-case
// table checked before anything is visited, directories read a piece of a
// cluster at a time.
#include "exfat_volume.h"

#include <stdlib.h>
#include <string.h>

#include "base/code_page_437.h"
#include "base/grow.h"
#include "base/little_endian.h"
#include "base/word_bytes.h"
#include "exfat_layout.h"
#include "formats/fat_windows.h"
#include "formats/image_name.h"

namespace
{

bool data_cluster(const exfat_volume &v, uint32_t cluster)
{
    return cluster >= 2 && cluster - 2 < v.cluster_count;
}

uint64_t cluster_offset(const exfat_volume &v, uint32_t cluster)
{
    return v.heap_start + static_cast<uint64_t>(cluster - 2) * v.cluster_bytes;
}

// The boot checksum: a 32-bit rotate right and add over sectors 0 to 10,
// the volume flags and the percentage in use left out, as they change
// while the volume is mounted.
uint32_t add_to_boot_sum(uint32_t sum, const uint8_t *bytes, uint32_t length, bool first_sector)
{
    for (uint32_t i = 0; i < length; i++) {
        if (first_sector && (i == exfat_boot::volume_flags || i == exfat_boot::volume_flags + 1 ||
                             i == exfat_boot::percent_in_use))
            continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + bytes[i];
    }
    return sum;
}

int check_boot_sum(const exfat_volume &v, uint64_t start)
{
    uint8_t sector[4096];
    uint32_t sum = 0;
    for (int i = 0; i < exfat_boot::checksummed_sectors; i++) {
        if (read_image(v.image, start + static_cast<uint64_t>(i) * v.sector_bytes, sector,
                       v.sector_bytes) != image_ok)
            return exfat_too_short;
        sum = add_to_boot_sum(sum, sector, v.sector_bytes, i == 0);
    }
    if (read_image(v.image, start + uint64_t{exfat_boot::checksum_sector} * v.sector_bytes, sector,
                   v.sector_bytes) != image_ok)
        return exfat_too_short;
    for (uint32_t i = 0; i < v.sector_bytes; i += 4)
        if (le32(sector + i) != sum)
            return exfat_bad_boot_sum;
    return exfat_ok;
}

// The layout from the boot sector, each field checked against the others
// and against the file's size, so nothing later reads past the volume.
int read_layout(exfat_volume *v, uint64_t start)
{
    using namespace exfat_boot;
    uint8_t boot[exfat_boot::size];
    if (v->image.size < start + sizeof boot ||
        read_image(v->image, start, boot, sizeof boot) != image_ok ||
        memcmp(boot + file_system_name, "EXFAT   ", 8) != 0)
        return exfat_not_exfat;
    const uint32_t sector_shift = boot[bytes_per_sector_shift];
    const uint32_t cluster_shift = boot[sectors_per_cluster_shift];
    const uint64_t length = le64(boot + volume_length);
    const uint32_t fat_at = le32(boot + fat_offset);
    const uint32_t fat_sectors = le32(boot + fat_length);
    const uint32_t heap_at = le32(boot + heap_offset);
    const uint32_t clusters = le32(boot + cluster_count);
    const uint32_t fats = boot[fat_count];
    if (boot[signature] != 0x55 || boot[signature + 1] != 0xAA || sector_shift < 9 ||
        sector_shift > 12 || cluster_shift > 25 - sector_shift || (fats != 1 && fats != 2) ||
        fat_at < region_sectors * 2 || fat_sectors == 0 || clusters == 0 || clusters > 0xFFFFFFF5u)
        return exfat_not_exfat;
    // The FATs, then the heap, inside the volume; a FAT entry per cluster.
    const uint64_t fats_end = fat_at + uint64_t{fats} * fat_sectors;
    const uint64_t heap_end = heap_at + (uint64_t{clusters} << cluster_shift);
    if (heap_at < fats_end || heap_end > length ||
        (uint64_t{fat_sectors} << sector_shift) < (uint64_t{clusters} + 2) * 4 ||
        length > (UINT64_MAX - start) >> sector_shift)
        return exfat_not_exfat;
    if (start + (length << sector_shift) > v->image.size)
        return exfat_too_short;
    v->sector_bytes = 1u << sector_shift;
    v->cluster_bytes = 1u << (sector_shift + cluster_shift);
    v->cluster_count = clusters;
    v->root_cluster = le32(boot + exfat_boot::root_cluster);
    // With two FATs, bit 0 of the volume flags names the one in use.
    const uint32_t active = fats == 2 && (le16(boot + volume_flags) & 1) ? 1 : 0;
    v->fat_start = start + ((fat_at + uint64_t{active} * fat_sectors) << sector_shift);
    v->heap_start = start + (uint64_t{heap_at} << sector_shift);
    if (!data_cluster(*v, v->root_cluster))
        return exfat_not_exfat;
    return check_boot_sum(*v, start);
}

// Bytes of a directory read at once: clusters of up to piece_limit bytes
// as many as follow each other and fit in chunk_limit; larger clusters a
// piece at a time, as most directories fill little of one (a card's
// clusters are often 32 KiB or more).
constexpr uint32_t chunk_limit = 65536;
constexpr uint32_t piece_limit = 4096;

// The cluster after this one in its FAT chain: 1 with next set, 0 at the
// chain's end, exfat_damaged for a free, bad or outside cluster or a FAT
// that cannot be read.
int next_cluster(const exfat_volume &v, fat_windows *c, uint32_t cluster, uint32_t *next)
{
    const uint8_t *p = fat_bytes_at(c, uint64_t{cluster} * 4, 4);
    if (p == nullptr)
        return exfat_damaged;
    const uint32_t value = le32(p);
    if (value >= exfat_chain_end)
        return 0;
    if (!data_cluster(v, value))
        return exfat_damaged;
    *next = value;
    return 1;
}

// A directory being read: its clusters, from the FAT or in a row.
struct dir_frame {
    uint32_t cluster;  // the one being read
    uint32_t done;     // clusters of the directory before it
    uint32_t clusters; // in the directory
    uint32_t at;       // of the next entry within the cluster
    bool in_a_row;     // NoFatChain
    bool root;         // the only one to hold the bitmap, the up-case table and the label
    bool ended;        // an end-of-directory entry was met, or it has no cluster
};

// Where a set's stream says its data is.
struct stream_place {
    uint32_t first;
    uint64_t length;
    bool in_a_row;
    bool allocated; // AllocationPossible: clear for a directory that holds no cluster
};

// Bytes of a directory: a piece of one large cluster, or small clusters
// that follow each other in the directory and on the disk.
struct chunk_buffer {
    uint8_t *bytes;
    bool loaded;
    uint32_t cluster;  // the first it holds
    uint32_t clusters; // how many
    uint32_t start;    // within its cluster, for a piece
    uint64_t at;       // its offset in the image
    uint32_t length;
};

// A buffer for each of the first depths, so that a directory's chunk is
// still there when the walk comes back from the directories in it; the
// deeper ones share the last.
constexpr uint32_t chunk_levels = 8;

// A set put into the changed chunk, for the checksum that goes with it.
struct changed_set {
    uint32_t bytes;
    uint32_t in_chunk; // where the File entry lies in the chunk
    uint16_t stored;   // the checksum the set holds
    int first_stamp;   // the File entry's first changed byte past the checksum
    bool starts_span;  // no change of the chunk comes before it
};

// Such a set whose checksum is taken with the next one's (or alone before
// the chunk is written), with a copy of its bytes.
struct pending_sum {
    bool waiting;
    changed_set of;
    uint8_t file[exfat_entry_size];    // the File entry as changed
    uint8_t set[exfat_set_most_bytes]; // the secondaries, after room for the File entry
};

// The directories open from the root down, on a stack of their own. While
// checking, marks has a bit for each cluster, set once it is in a chain.
struct tree_walk {
    const exfat_volume *volume;
    uint8_t *marks;
    chunk_buffer chunks[chunk_levels];
    chunk_buffer *chunk; // the top directory's
    uint32_t chunk_size;
    // A change's bytes put into a chunk since it was read, from first to
    // end (end 0: none), to be written back in one write before another
    // chunk is read or changed; the visit indices of the first and last
    // set whose stamps they hold, or of the set whose own write failed.
    chunk_buffer *changed;
    uint32_t changed_first;
    uint32_t changed_end;
    uint32_t torn_first;
    uint32_t torn_last;
    pending_sum pending;
    bool wrote; // a change's bytes went out
    dir_frame *stack;
    uint32_t depth;
    size_t capacity;
    uint32_t root_clusters;    // counted while checking
    uint16_t *upcase;          // 65536 units, once the check has read the table
    stream_place upcase_place; // found in the root while checking
    uint32_t upcase_sum;
    bool upcase_found;
    bool unnamed; // visits give no name, where none is needed
    char name[exfat_name_size];
    fat_windows *fat;
};

int begin_walk(tree_walk *w, const exfat_volume &v)
{
    memset(w, 0, sizeof *w);
    w->volume = &v;
    w->chunk_size = v.cluster_bytes <= piece_limit ? chunk_limit / v.cluster_bytes * v.cluster_bytes
                                                   : piece_limit;
    w->chunk = &w->chunks[0];
    w->chunk->bytes = static_cast<uint8_t *>(malloc(w->chunk_size));
    w->marks = static_cast<uint8_t *>(calloc(v.cluster_count / 8 + 1, 1));
    w->fat = static_cast<fat_windows *>(malloc(sizeof *w->fat));
    if (w->chunk->bytes != nullptr && w->marks != nullptr && w->fat != nullptr) {
        begin_fat_windows(w->fat, v.image, v.fat_start, (uint64_t{v.cluster_count} + 2) * 4);
        return exfat_ok;
    }
    free(w->chunk->bytes);
    free(w->marks);
    free(w->fat);
    return exfat_no_memory;
}

void end_walk(tree_walk *w)
{
    for (chunk_buffer &c : w->chunks)
        free(c.bytes);
    free(w->marks);
    free(w->stack);
    free(w->upcase);
    free(w->fat);
}

// Takes one cluster for a chain: false when another chain has it.
bool take_cluster(tree_walk *w, uint32_t cluster)
{
    const uint32_t bit = cluster - 2;
    if (w->marks[bit / 8] & 1u << bit % 8)
        return false;
    w->marks[bit / 8] = static_cast<uint8_t>(w->marks[bit / 8] | 1u << bit % 8);
    return true;
}

// Takes count clusters in a row from first: false when another chain has
// one. A whole byte of the map at a time where it can, as one entry can
// claim every cluster of the volume.
bool take_run(tree_walk *w, uint32_t first, uint32_t count)
{
    uint32_t bit = first - 2;
    const uint32_t end = bit + count;
    for (; bit < end && bit % 8 != 0; bit++)
        if (!take_cluster(w, bit + 2))
            return false;
    for (; end - bit >= 8; bit += 8) {
        if (w->marks[bit / 8] != 0)
            return false;
        w->marks[bit / 8] = 0xFF;
    }
    for (; bit < end; bit++)
        if (!take_cluster(w, bit + 2))
            return false;
    return true;
}

// Takes a chain's clusters for it: count of them, or with count 0 as many
// as the FAT chain has (the root, whose count is *taken). A cluster taken
// already (a loop, a directory reached twice, two chains sharing one) is
// damage. A strict chain (a directory, the up-case table) must hold count
// clusters and end there; a file's may stop early, as nothing is read
// from it. Clusters in a row must lie in the heap.
int take_chain(tree_walk *w, const stream_place &p, uint32_t count, bool strict, uint32_t *taken)
{
    const exfat_volume &v = *w->volume;
    *taken = 0;
    if (!data_cluster(v, p.first))
        return strict ? exfat_damaged : exfat_ok;
    if (p.in_a_row) {
        if (count > v.cluster_count - (p.first - 2) || !take_run(w, p.first, count))
            return exfat_damaged;
        *taken = count;
        return exfat_ok;
    }
    for (uint32_t cluster = p.first;;) {
        if (!take_cluster(w, cluster))
            return exfat_damaged;
        ++*taken;
        uint32_t next;
        const int more = next_cluster(v, w->fat, cluster, &next);
        if (*taken == count)
            return !strict || more == 0 ? exfat_ok : exfat_damaged;
        if (more <= 0)
            return strict && (more < 0 || count != 0) ? exfat_damaged : exfat_ok;
        cluster = next;
    }
}

// The clusters a length needs, or false when that is more than the heap.
bool clusters_for(const exfat_volume &v, uint64_t length, uint32_t *count)
{
    const uint64_t n = length / v.cluster_bytes + (length % v.cluster_bytes != 0);
    if (n > v.cluster_count)
        return false;
    *count = static_cast<uint32_t>(n);
    return true;
}

// The top directory's buffer: its depth's.
void use_level(tree_walk *w)
{
    w->chunk = &w->chunks[w->depth - 1 < chunk_levels ? w->depth - 1 : chunk_levels - 1];
}

// Opens a directory below the ones open: the root, whose chain has no
// length beside it, or the one a set's stream places. A check takes its
// clusters whole before reading any of them.
int enter_directory(tree_walk *w, const stream_place &p, bool root)
{
    const exfat_volume &v = *w->volume;
    uint32_t clusters = 0;
    // A directory may have no cluster at all: it is empty, with nothing to take or read.
    const bool no_cluster = !root && !p.allocated && p.first == 0 && p.length == 0;
    if (!root && !no_cluster &&
        (p.length == 0 || p.length % v.cluster_bytes != 0 || !clusters_for(v, p.length, &clusters)))
        return exfat_damaged;
    if (w->marks != nullptr && !no_cluster) {
        uint32_t taken;
        const int result = take_chain(w, p, clusters, true, &taken);
        if (result < 0)
            return result;
        if (root)
            w->root_clusters = taken;
    }
    if (root)
        clusters = w->root_clusters;
    if (!grow_room(&w->stack, &w->capacity, static_cast<uint64_t>(w->depth) + 1, 64))
        return exfat_too_deep;
    // The level's buffer, made the first time the walk goes that deep (by
    // the check, so no later walk needs memory).
    chunk_buffer &c = w->chunks[w->depth < chunk_levels ? w->depth : chunk_levels - 1];
    if (c.bytes == nullptr && (c.bytes = static_cast<uint8_t *>(malloc(w->chunk_size))) == nullptr)
        return exfat_too_deep;
    w->stack[w->depth++] = {p.first, 0, clusters, 0, p.in_a_row, root, no_cluster};
    use_level(w);
    return exfat_ok;
}

void leave_directory(tree_walk *w)
{
    w->depth--;
    if (w->depth > 0)
        use_level(w);
}

// The set checksum's step: a 16-bit rotate right, then add the byte.
inline uint16_t set_sum_step(uint16_t sum, uint8_t byte)
{
    return static_cast<uint16_t>(static_cast<uint16_t>(sum >> 1 | sum << 15) + byte);
}

// Eight steps written out: each step waits on the one before, so a loop's
// count and test would cost as much as the step itself.
inline uint16_t add_eight_to_set_sum(uint16_t sum, const uint8_t *bytes)
{
    sum = set_sum_step(sum, bytes[0]);
    sum = set_sum_step(sum, bytes[1]);
    sum = set_sum_step(sum, bytes[2]);
    sum = set_sum_step(sum, bytes[3]);
    sum = set_sum_step(sum, bytes[4]);
    sum = set_sum_step(sum, bytes[5]);
    sum = set_sum_step(sum, bytes[6]);
    return set_sum_step(sum, bytes[7]);
}

inline uint16_t add_entry_to_set_sum(uint16_t sum, const uint8_t *entry)
{
    sum = add_eight_to_set_sum(sum, entry);
    sum = add_eight_to_set_sum(sum, entry + 8);
    sum = add_eight_to_set_sum(sum, entry + 16);
    return add_eight_to_set_sum(sum, entry + 24);
}

// The sum over a File entry's bytes but 2 and 3, the checksum's own.
inline uint16_t file_entry_sum(const uint8_t *file)
{
    static_assert(exfat_dirent::set_checksum == 2 && exfat_entry_size == 32);
    uint16_t sum = set_sum_step(file[0], file[1]); // the first step rotates 0
    for (int i = 4; i < 8; i++)
        sum = set_sum_step(sum, file[i]);
    sum = add_eight_to_set_sum(sum, file + 8);
    sum = add_eight_to_set_sum(sum, file + 16);
    return add_eight_to_set_sum(sum, file + 24);
}

// The checksum of a set whose File entry is file and whose secondaries
// follow in set: the File entry, then every secondary entry whole.
uint16_t set_sum_with(const uint8_t *file, const uint8_t *set, uint32_t bytes)
{
    uint16_t sum = file_entry_sum(file);
    for (const uint8_t *entry = set + exfat_entry_size; entry < set + bytes;
         entry += exfat_entry_size)
        sum = add_entry_to_set_sum(sum, entry);
    return sum;
}

// The checksums of two sets, as set_sum_with takes one, the steps of the
// two chains side by side so that each runs while the other waits.
void set_sums_of_two(const uint8_t *const file[2], const uint8_t *const set[2],
                     const uint32_t bytes[2], uint16_t sum[2])
{
    uint16_t a = file_entry_sum(file[0]);
    uint16_t b = file_entry_sum(file[1]);
    uint32_t at = exfat_entry_size;
    for (; at < bytes[0] && at < bytes[1]; at += exfat_entry_size) {
        a = add_entry_to_set_sum(a, set[0] + at);
        b = add_entry_to_set_sum(b, set[1] + at);
    }
    for (uint32_t rest = at; rest < bytes[0]; rest += exfat_entry_size)
        a = add_entry_to_set_sum(a, set[0] + rest);
    for (uint32_t rest = at; rest < bytes[1]; rest += exfat_entry_size)
        b = add_entry_to_set_sum(b, set[1] + rest);
    sum[0] = a;
    sum[1] = b;
}

// The step undone: subtract the byte, then rotate left.
inline uint16_t set_sum_unstep(uint16_t sum, uint8_t byte)
{
    const auto before = static_cast<uint16_t>(sum - byte);
    return static_cast<uint16_t>(before << 1 | before >> 15);
}

inline uint16_t take_eight_from_set_sum(uint16_t sum, const uint8_t *bytes)
{
    sum = set_sum_unstep(sum, bytes[7]);
    sum = set_sum_unstep(sum, bytes[6]);
    sum = set_sum_unstep(sum, bytes[5]);
    sum = set_sum_unstep(sum, bytes[4]);
    sum = set_sum_unstep(sum, bytes[3]);
    sum = set_sum_unstep(sum, bytes[2]);
    sum = set_sum_unstep(sum, bytes[1]);
    return set_sum_unstep(sum, bytes[0]);
}

inline uint16_t take_entry_from_set_sum(uint16_t sum, const uint8_t *entry)
{
    sum = take_eight_from_set_sum(sum, entry + 24);
    sum = take_eight_from_set_sum(sum, entry + 16);
    sum = take_eight_from_set_sum(sum, entry + 8);
    return take_eight_from_set_sum(sum, entry);
}

// Where the check of a stored checksum meets: the sum taken forward over
// the File entry and the first half of the secondaries must meet the
// stored one taken back over the rest, as each step can be undone. The
// two halves do not wait on each other, which halves the time of the check.
const uint8_t *sum_middle(const uint8_t *set, uint32_t bytes)
{
    return set + exfat_entry_size * ((bytes / exfat_entry_size + 1) / 2);
}

bool set_sum_is(const uint8_t *set, uint32_t bytes, uint16_t stored)
{
    const uint8_t *middle = sum_middle(set, bytes);
    uint16_t forward = file_entry_sum(set), back = stored;
    for (const uint8_t *ahead = set + exfat_entry_size, *behind = set + bytes; behind > middle;) {
        if (ahead < middle) {
            forward = add_entry_to_set_sum(forward, ahead);
            ahead += exfat_entry_size;
        }
        behind -= exfat_entry_size;
        back = take_entry_from_set_sum(back, behind);
    }
    return forward == back;
}

// The first byte of a File entry that a change writes: the checksum's
// first byte that differs from the stored one, else the first stamp's.
int first_changed_byte(uint16_t sum, uint16_t stored, int first_stamp)
{
    if ((sum & 0xFF) != (stored & 0xFF))
        return exfat_dirent::set_checksum;
    return sum != stored ? exfat_dirent::set_checksum + 1 : first_stamp;
}

// The checksum into a set put into the changed chunk, and the start of
// the chunk's span where the set begins it.
void put_changed_sum(tree_walk *w, const changed_set &p, uint16_t sum)
{
    put_le16(w->changed->bytes + p.in_chunk + exfat_dirent::set_checksum, sum);
    if (p.starts_span)
        w->changed_first =
            p.in_chunk + static_cast<uint32_t>(first_changed_byte(sum, p.stored, p.first_stamp));
}

void finish_pending_sum(tree_walk *w)
{
    pending_sum &p = w->pending;
    if (!p.waiting)
        return;
    p.waiting = false;
    put_changed_sum(w, p.of, set_sum_with(p.file, p.set, p.of.bytes));
}

// The checksum of a set just put into the changed chunk (its File entry
// as changed in file, its secondaries in set): taken with the waiting
// set's, or left waiting for the next.
void put_set_sum(tree_walk *w, const changed_set &next, const uint8_t *file, const uint8_t *set)
{
    pending_sum &p = w->pending;
    if (p.waiting) {
        const uint8_t *const files[2] = {p.file, file};
        const uint8_t *const sets[2] = {p.set, set};
        const uint32_t bytes[2] = {p.of.bytes, next.bytes};
        uint16_t sums[2];
        set_sums_of_two(files, sets, bytes, sums);
        p.waiting = false;
        put_changed_sum(w, p.of, sums[0]);
        put_changed_sum(w, next, sums[1]);
        return;
    }
    p.waiting = true;
    p.of = next;
    memcpy(p.file, file, exfat_entry_size);
    // An entry at a time, as a copy of a known size is a few moves.
    for (uint32_t at = exfat_entry_size; at < next.bytes; at += exfat_entry_size)
        memcpy(p.set + at, set + at, exfat_entry_size);
}

// The changed bytes of the chunk, and those between them as read, in one
// write: each set's bytes 2 to 24 go out whole with the others'.
int write_changes(tree_walk *w)
{
    if (w->changed_end == 0)
        return exfat_ok;
    finish_pending_sum(w);
    const uint32_t first = w->changed_first;
    const uint32_t length = w->changed_end - first;
    w->changed_end = 0;
    if (write_image(w->volume->image, w->changed->at + first, w->changed->bytes + first, length) !=
        image_ok)
        return exfat_write_failed;
    w->wrote = true;
    return exfat_ok;
}

// The chunk from the frame's cluster on: a piece of it from start, or it
// and as many of the directory's next clusters as follow it on the disk
// and fit; the changes of the chunk before it written first.
int load_chunk(tree_walk *w, const dir_frame &f, uint32_t start)
{
    const exfat_volume &v = *w->volume;
    const int written = write_changes(w);
    if (written < 0)
        return written;
    uint32_t count = 1;
    for (uint32_t next; start == 0 && (count + 1) * uint64_t{v.cluster_bytes} <= w->chunk_size &&
                        f.done + count < f.clusters;
         count++)
        if (!f.in_a_row && (next_cluster(v, w->fat, f.cluster + count - 1, &next) <= 0 ||
                            next != f.cluster + count))
            break;
    const uint32_t bytes =
        v.cluster_bytes > w->chunk_size ? w->chunk_size : count * v.cluster_bytes;
    chunk_buffer &c = *w->chunk;
    c.loaded = false;
    if (read_image(v.image, cluster_offset(v, f.cluster) + start, c.bytes, bytes) != image_ok)
        return exfat_damaged;
    c = {c.bytes, true, f.cluster, count, start, cluster_offset(v, f.cluster) + start, bytes};
    return exfat_ok;
}

// The next 32 bytes of the top directory: 1 with them and their offset, 0
// at the directory's end, or a refusal.
int next_raw_entry(tree_walk *w, const uint8_t **raw, uint64_t *offset)
{
    const exfat_volume &v = *w->volume;
    dir_frame *f = &w->stack[w->depth - 1];
    if (f->ended)
        return 0;
    if (f->at == v.cluster_bytes) {
        if (f->done + 1 >= f->clusters)
            return 0;
        uint32_t next = f->cluster + 1;
        if (!f->in_a_row && next_cluster(v, w->fat, f->cluster, &next) <= 0)
            return exfat_damaged; // the check found the chain whole: a FAT that fails a read
        f->cluster = next;
        f->done++;
        f->at = 0;
    }
    const uint32_t start = v.cluster_bytes > w->chunk_size ? f->at - f->at % w->chunk_size : 0;
    chunk_buffer &c = *w->chunk;
    // Clusters belong to one chain only: a buffer that holds this one
    // holds it for this directory.
    if (!c.loaded || f->cluster < c.cluster || f->cluster - c.cluster >= c.clusters ||
        c.start != start) {
        const int loaded = load_chunk(w, *f, start);
        if (loaded < 0)
            return loaded;
    }
    *raw =
        c.bytes + static_cast<size_t>(f->cluster - c.cluster) * v.cluster_bytes + (f->at - start);
    *offset = cluster_offset(v, f->cluster) + f->at;
    f->at += exfat_entry_size;
    if ((*raw)[exfat_dirent::type] == exfat_end_of_directory) {
        f->ended = true;
        return 0;
    }
    return 1;
}

// Whether the rest bytes of entries after the one at last, which the walk
// has just read, follow it in the bytes read, in its cluster, and end no
// directory.
bool rest_follows(const tree_walk &w, const uint8_t *last, uint32_t rest)
{
    const dir_frame &f = w.stack[w.depth - 1];
    const bool in_piece =
        w.volume->cluster_bytes <= w.chunk_size || f.at - w.chunk->start + rest <= w.chunk_size;
    if (f.at + rest > w.volume->cluster_bytes || !in_piece)
        return false;
    for (uint32_t at = exfat_entry_size; at <= rest; at += exfat_entry_size)
        if (last[at + exfat_dirent::type] == exfat_end_of_directory)
            return false;
    return true;
}

// The secondaries of the primary entry at primary, just read, into set
// (room for count of them after the primary), or a refusal: a set cannot
// run past its directory.
int read_secondaries(tree_walk *w, uint8_t *set, const uint8_t *primary, int count)
{
    const uint8_t *last = primary;
    for (int i = 1; i <= count; i++) {
        // The rest in one step where it follows in the bytes read, as
        // most sets lie inside one cluster; an entry at a time, since a
        // copy of a known size is a few moves, where the C library's copy
        // of a few entries may start a string move.
        const uint32_t rest = static_cast<uint32_t>(count - i + 1) * exfat_entry_size;
        if (rest_follows(*w, last, rest)) {
            for (uint32_t at = exfat_entry_size; set != nullptr && at <= rest;
                 at += exfat_entry_size)
                memcpy(set + (i - 1) * exfat_entry_size + at, last + at, exfat_entry_size);
            w->stack[w->depth - 1].at += rest;
            return exfat_ok;
        }
        uint64_t offset;
        const int got = next_raw_entry(w, &last, &offset);
        if (got == 0)
            return exfat_set_overrun;
        if (got < 0)
            return got;
        if (set != nullptr)
            memcpy(set + i * exfat_entry_size, last, exfat_entry_size);
    }
    return exfat_ok;
}

// A File set made as one must be: a stream extension, then the name's
// entries, then any other secondaries, all in use.
bool sound_set(const uint8_t *set, int secondaries)
{
    using namespace exfat_dirent;
    const uint8_t *stream = set + exfat_entry_size;
    const int units = stream[name_length];
    const int name_entries = (units + units_per_name_entry - 1) / units_per_name_entry;
    if (stream[type] != exfat_type_stream || units == 0 || name_entries > secondaries - 1)
        return false;
    for (int i = 2; i <= secondaries; i++) {
        const uint8_t kind = set[i * exfat_entry_size + type];
        if (i <= name_entries + 1
                ? kind != exfat_type_name
                : (kind & (exfat_in_use | exfat_secondary)) != (exfat_in_use | exfat_secondary))
            return false;
    }
    return true;
}

// Whether a sound set holds a critical secondary entry past its name, of
// a kind not known here (stream and name entries are the only critical ones).
bool holds_unknown_critical(const uint8_t *set, int secondaries)
{
    const int units = set[exfat_entry_size + exfat_dirent::name_length];
    const int name_entries =
        (units + exfat_dirent::units_per_name_entry - 1) / exfat_dirent::units_per_name_entry;
    for (int i = name_entries + 2; i <= secondaries; i++)
        if ((set[i * exfat_entry_size + exfat_dirent::type] & exfat_benign) == 0)
            return true;
    return false;
}

stream_place place_of(const uint8_t *stream)
{
    using namespace exfat_dirent;
    return {le32(stream + first_cluster), le64(stream + data_length),
            (stream[stream_flags] & exfat_flag_no_fat_chain) != 0,
            (stream[stream_flags] & exfat_flag_allocation) != 0};
}

// An entry of the root that only the root holds, met while checking: the
// bitmap's and the up-case table's clusters are taken, and where the table
// is remembered.
int check_root_entry(tree_walk *w, const uint8_t *raw)
{
    const uint8_t kind = raw[exfat_dirent::type];
    if (kind == exfat_type_label)
        return exfat_ok;
    const stream_place p = {le32(raw + exfat_dirent::first_cluster),
                            le64(raw + exfat_dirent::data_length), false, true};
    uint32_t count, taken;
    if (!clusters_for(*w->volume, p.length, &count))
        return exfat_damaged;
    if (kind == exfat_type_upcase) {
        if (w->upcase_found)
            return exfat_bad_upcase;
        w->upcase_found = true;
        w->upcase_place = p;
        w->upcase_sum = le32(raw + exfat_dirent::table_checksum);
    }
    return take_chain(w, p, count, kind == exfat_type_upcase, &taken);
}

// The next File set of the top directory into e: 1, 0 at the
// directory's end, or a refusal. Other entries are passed over: unused
// ones, benign primaries with their secondaries, and in the root the
// bitmap, the up-case table and the label.
int next_set(tree_walk *w, exfat_entry *e)
{
    for (;;) {
        const uint8_t *raw;
        uint64_t offset;
        const int got = next_raw_entry(w, &raw, &offset);
        if (got <= 0)
            return got;
        const uint8_t kind = raw[exfat_dirent::type];
        if ((kind & exfat_in_use) == 0)
            continue;
        if (kind & exfat_secondary)
            return exfat_bad_set; // a secondary entry of no set
        if (kind == exfat_type_bitmap || kind == exfat_type_upcase || kind == exfat_type_label) {
            if (!w->stack[w->depth - 1].root)
                return exfat_bad_set;
            const int checked = w->marks != nullptr ? check_root_entry(w, raw) : exfat_ok;
            if (checked < 0)
                return checked;
            continue;
        }
        const int secondaries = raw[exfat_dirent::secondary_count];
        if (kind != exfat_type_file) {
            // A benign primary is passed over with its secondaries; a
            // critical one this walk does not know makes the volume unknown.
            if ((kind & exfat_benign) == 0)
                return exfat_bad_set;
            const int skipped = read_secondaries(w, nullptr, raw, secondaries);
            if (skipped < 0)
                return skipped;
            continue;
        }
        if (secondaries < 2 || secondaries > exfat_most_secondaries)
            return exfat_bad_set;
        memcpy(e->set, raw, exfat_entry_size);
        const int read = read_secondaries(w, e->set, raw, secondaries);
        if (read < 0)
            return read;
        if (!sound_set(e->set, secondaries))
            return exfat_bad_set;
        e->offset = offset;
        e->set_bytes = static_cast<uint32_t>(secondaries + 1) * exfat_entry_size;
        e->directory = (le16(e->set + exfat_dirent::attributes) & exfat_attr_directory) != 0;
        e->unknown_critical = holds_unknown_critical(e->set, secondaries);
        e->depth = w->depth - 1;
        e->name = nullptr;
        e->name_length = 0;
        e->upcase = nullptr;
        e->index = 0;
        return 1;
    }
}

// A set met while checking: a directory's clusters are taken and it is
// entered, a file's clusters are taken.
int check_set(tree_walk *w, const exfat_entry &e)
{
    const stream_place p = place_of(e.set + exfat_entry_size);
    if (e.directory)
        return enter_directory(w, p, false);
    uint32_t count, taken;
    if (!clusters_for(*w->volume, p.length, &count))
        return exfat_damaged;
    return count == 0 ? exfat_ok : take_chain(w, p, count, false, &taken);
}

// The unit of a set's name at index i.
uint16_t name_unit(const uint8_t *set, int i)
{
    using namespace exfat_dirent;
    const uint8_t *entry = set + (2 + i / units_per_name_entry) * exfat_entry_size;
    return le16(entry + name_units + 2 * (i % units_per_name_entry));
}

int name_length_of(const uint8_t *set)
{
    return set[exfat_entry_size + exfat_dirent::name_length];
}

// The set's name as UTF-8, and its length: half of a surrogate pair as
// its WTF-8 bytes, and a unit 0 that no name may hold as a NUL byte.
uint32_t name_of(const uint8_t *set, char (&text)[exfat_name_size])
{
    using namespace exfat_dirent;
    const int units = name_length_of(set);
    int length = 0;
    int i = 0;
    // The ASCII run that most names are whole, name entry by name entry:
    // an entry's first eight units, then the eight that end it (over the
    // first where it holds fewer than 16), else four and one at a time;
    // then the rest unit by unit.
    for (const uint8_t *entry = set + 2 * exfat_entry_size; i < units; entry += exfat_entry_size) {
        const uint8_t *unit = entry + name_units;
        const int n = units - i < units_per_name_entry ? units - i : units_per_name_entry;
        int k = 0;
        if (n >= 8 && eight_ascii_units(unit, text + length)) {
            k = n > 8 && eight_ascii_units(unit + 2 * (n - 8), text + length + n - 8) ? n : 8;
            length += k;
        }
        for (; k + 4 <= n && four_ascii_units(unit + 2 * k, text + length); k += 4)
            length += 4;
        while (k < n && le16(unit + 2 * k) - 1u < 0x7Fu) {
            text[length++] = static_cast<char>(unit[2 * k]);
            k++;
        }
        i += k;
        if (k < n)
            break;
    }
    for (; i < units; i++) {
        uint32_t c = name_unit(set, i);
        const bool high = c >= 0xD800 && c < 0xDC00;
        const uint32_t next = i + 1 < units ? name_unit(set, i + 1) : 0;
        // Half of a pair stays as its three bytes of WTF-8, and a unit 0 as
        // a NUL byte (listings escape both), so no two names show alike.
        if (high && next >= 0xDC00 && next < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            i++;
        }
        length += encode_utf8(c, text + length); // 255 units need at most 765 bytes
    }
    text[length] = '\0';
    return static_cast<uint32_t>(length);
}

// The whole tree from the root, in pre-order, each set named (unless the
// walk is unnamed) and visited; checked too while the walk has marks, and
// then visited before the up-case table is read, with none.
int walk_tree(tree_walk *w, exfat_visitor visit, void *context)
{
    const exfat_volume &v = *w->volume;
    uint32_t index = 0;
    int result = enter_directory(w, {v.root_cluster, 0, false, true}, true);
    while (result >= 0 && w->depth > 0) {
        exfat_entry e;
        const int got = next_set(w, &e);
        if (got <= 0) {
            result = got;
            leave_directory(w);
            continue;
        }
        if (visit != nullptr) {
            e.name_length = w->unnamed ? 0 : name_of(e.set, w->name);
            e.name = w->unnamed ? nullptr : w->name;
            e.upcase = w->upcase;
            e.index = index++;
            e.unwritten_from = w->changed_end != 0 ? w->torn_first : e.index;
            result = visit(e, context);
        }
        if (result >= 0 && w->marks != nullptr)
            result = check_set(w, e);
        else if (result >= 0 && e.directory)
            result = enter_directory(w, place_of(e.set + exfat_entry_size), false);
    }
    while (w->depth > 0)
        leave_directory(w);
    return result;
}

// The up-case table read whole, checked by its checksum and expanded: a
// unit 0xFFFF followed by a count leaves that many units as they are.
int load_upcase(tree_walk *w)
{
    const exfat_volume &v = *w->volume;
    const stream_place &p = w->upcase_place;
    // A table for every unit, none compressed, is 128 KiB.
    if (!w->upcase_found || p.length == 0 || p.length % 2 != 0 || p.length > 131072)
        return exfat_bad_upcase;
    const uint32_t length = static_cast<uint32_t>(p.length);
    uint8_t *table = static_cast<uint8_t *>(malloc(length));
    w->upcase = static_cast<uint16_t *>(malloc(65536 * sizeof(uint16_t)));
    if (table == nullptr || w->upcase == nullptr) {
        free(table);
        return exfat_no_memory;
    }
    int result = exfat_ok;
    uint32_t cluster = p.first;
    for (uint32_t done = 0; result == exfat_ok && done < length;) {
        const uint32_t piece = length - done < v.cluster_bytes ? length - done : v.cluster_bytes;
        if (read_image(v.image, cluster_offset(v, cluster), table + done, piece) != image_ok)
            result = exfat_bad_upcase;
        done += piece;
        if (done < length && next_cluster(v, w->fat, cluster, &cluster) <= 0)
            result = exfat_bad_upcase;
    }
    if (result == exfat_ok && add_to_boot_sum(0, table, length, false) != w->upcase_sum)
        result = exfat_bad_upcase;
    uint32_t unit = 0;
    for (uint32_t i = 0; i < 65536; i++)
        w->upcase[i] = static_cast<uint16_t>(i);
    for (uint32_t i = 0; result == exfat_ok && i < length; i += 2) {
        const uint16_t value = le16(table + i);
        if (value == 0xFFFF && i + 2 < length) {
            unit += le16(table + i + 2);
            i += 2;
        } else if (unit < 65536) {
            w->upcase[unit++] = value;
        } else {
            result = exfat_bad_upcase;
        }
        if (unit > 65536)
            result = exfat_bad_upcase;
    }
    // Every table maps ASCII alike: a to z to upper case, the rest to
    // themselves; one that does not is no up-case table.
    for (uint16_t i = 0; result == exfat_ok && i < 128; i++)
        if (w->upcase[i] != (i >= 'a' && i <= 'z' ? i - ('a' - 'A') : i))
            result = exfat_bad_upcase;
    free(table);
    return result;
}

// Opens a walk and checks the whole tree with it, visiting each entry too
// where visit is given. The walk keeps the stack the check grew, so
// visiting the same tree needs no more memory: nothing can fail for want
// of it once writing has begun.
int begin_checked_walk(tree_walk *w, const exfat_volume &volume, exfat_visitor visit = nullptr,
                       void *context = nullptr, bool unnamed = false)
{
    int result = begin_walk(w, volume);
    if (result < 0)
        return result;
    w->unnamed = unnamed;
    result = walk_tree(w, visit, context);
    free(w->marks);
    w->marks = nullptr;
    if (result == exfat_ok)
        result = load_upcase(w);
    if (result < 0)
        end_walk(w);
    return result;
}

// One code point of UTF-8 text, as UTF-16 units into units (1 or 2 of
// them): the bytes it took, or 0 for text that is no UTF-8. The forms a
// name is shown in are read too: a half of a pair as its three bytes of
// WTF-8, a unit 0 as a NUL byte.
size_t decode_utf8(const char *text, size_t length, uint16_t units[2], int *count)
{
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    *count = 1;
    if (length >= 1 && p[0] == 0) {
        units[0] = 0;
        return 1;
    }
    if (length >= 3 && p[0] == 0xED && (p[1] & 0xE0) == 0xA0 && (p[2] & 0xC0) == 0x80) {
        units[0] = static_cast<uint16_t>(0xD000 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
        return 3;
    }
    const size_t n = utf8_character_length(p, length);
    if (n == 0)
        return 0;
    uint32_t c = n == 1 ? p[0] : p[0] & (0xFF >> (n + 1));
    for (size_t i = 1; i < n; i++)
        c = c << 6 | (p[i] & 0x3F);
    if (c < 0x10000) {
        units[0] = static_cast<uint16_t>(c);
        *count = 1;
    } else {
        units[0] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
        units[1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        *count = 2;
    }
    return n;
}

// A set's name against a path part of length bytes of UTF-8, each unit
// compared through the up-case table.
bool same_name(const uint16_t *upcase, const uint8_t *set, const char *part, size_t length)
{
    const int units = name_length_of(set);
    int i = 0;
    for (size_t at = 0; at < length;) {
        uint16_t wanted[2];
        int count;
        const size_t used = decode_utf8(part + at, length - at, wanted, &count);
        if (used == 0)
            return false;
        for (int k = 0; k < count; k++, i++)
            if (i == units || upcase[name_unit(set, i)] != upcase[wanted[k]])
                return false;
        at += used;
    }
    return i == units;
}

// The entry a path names in a checked tree; see find_exfat_entry.
int find_in_tree(tree_walk *w, const char *path, exfat_entry *entry)
{
    const exfat_volume &v = *w->volume;
    stream_place directory = {v.root_cluster, 0, false, true};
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
            return exfat_not_a_directory;
        while (w->depth > 0)
            leave_directory(w);
        const int entered = enter_directory(w, directory, !found);
        if (entered < 0)
            return entered;
        int got;
        while ((got = next_set(w, entry)) > 0 && !same_name(w->upcase, entry->set, p, length)) {
        }
        if (got < 0)
            return got;
        if (got == 0)
            return exfat_no_such_path;
        // The rest of the directory, for another entry of that name (which
        // a damaged volume may hold): either would be a guess.
        exfat_entry other;
        while ((got = next_set(w, &other)) > 0 && !same_name(w->upcase, other.set, p, length)) {
        }
        if (got != 0)
            return got < 0 ? got : exfat_shared_name;
        entry->depth = depth++;
        found = true;
        directory = place_of(entry->set + exfat_entry_size);
        p += length;
    }
    while (w->depth > 0)
        leave_directory(w);
    entry->name = nullptr; // the walk's, which ends here
    entry->name_length = 0;
    entry->upcase = nullptr;
    return found ? exfat_ok : exfat_root;
}

// The stamps into a File entry's bytes.
void put_stamp_bytes(uint8_t *set, const exfat_stamps &s)
{
    using namespace exfat_dirent;
    put_le32(set + created, number_from_stamp(s.created));
    put_le32(set + written, number_from_stamp(s.written));
    put_le32(set + accessed, number_from_stamp(s.accessed));
    set[created_10ms] = s.created_10ms;
    set[written_10ms] = s.written_10ms;
    set[created_offset] = s.created_offset;
    set[written_offset] = s.written_offset;
    set[accessed_offset] = s.accessed_offset;
}

// The last byte of the File entry that these stamps change (the checksum
// before them changes only with them), or 0 when they change none.
int last_changed_byte(const exfat_entry &entry, const exfat_stamps &stamps)
{
    uint8_t file[exfat_entry_size];
    memcpy(file, entry.set, sizeof file);
    put_stamp_bytes(file, stamps);
    for (int i = exfat_dirent::stamps_end - 1; i > exfat_dirent::set_checksum + 1; i--)
        if (file[i] != entry.set[i])
            return i;
    return 0;
}

// The entry's File entry with these stamps into file, its checksum not
// yet taken, and the span of the stamps' bytes that differ from the
// stored ones, from first to last: false when none do (nor then does the
// checksum).
bool stamps_changed(const exfat_entry &entry, const exfat_stamps &stamps,
                    uint8_t (&file)[exfat_entry_size], int *first, int *last)
{
    memcpy(file, entry.set, exfat_entry_size);
    put_stamp_bytes(file, stamps);
    *first = exfat_dirent::set_checksum + 2;
    *last = exfat_dirent::stamps_end - 1;
    while (*first <= *last && file[*first] == entry.set[*first])
        ++*first;
    if (*first > *last)
        return false;
    while (file[*last] == entry.set[*last])
        --*last;
    return true;
}

// The entry's File entry with these stamps and the set's checksum that
// goes with them into file, and the span of bytes 2 to 24 that differ
// from the stored ones, from first to last: false when none do.
bool stamps_span(const exfat_entry &entry, const exfat_stamps &stamps,
                 uint8_t (&set)[exfat_entry_size], int *first, int *last)
{
    if (!stamps_changed(entry, stamps, set, first, last))
        return false;
    const uint16_t sum = set_sum_with(set, entry.set, entry.set_bytes);
    put_le16(set + exfat_dirent::set_checksum, sum);
    *first = first_changed_byte(sum, le16(entry.set + exfat_dirent::set_checksum), *first);
    return true;
}

// A set's changed bytes, first to last of its File entry as changed in
// file, into the chunk that holds that entry, to go out with the chunk's
// other changes; its checksum follows.
int put_into_chunk(tree_walk *w, const exfat_entry &entry, const uint8_t *file, int first, int last)
{
    chunk_buffer &chunk = *w->chunk;
    // One span at a time: the changes of the chunk left behind go first.
    if (w->changed_end != 0 && w->changed != &chunk) {
        const int written = write_changes(w);
        if (written < 0)
            return written;
    }
    w->changed = &chunk;
    const uint32_t in_chunk = static_cast<uint32_t>(entry.offset - chunk.at);
    memcpy(chunk.bytes + in_chunk + first, file + first, static_cast<size_t>(last - first + 1));
    const bool starts_span = w->changed_end == 0;
    if (starts_span) {
        // From the checksum, unless it comes out as stored.
        w->changed_first = in_chunk + exfat_dirent::set_checksum;
        w->torn_first = entry.index;
    }
    w->changed_end = in_chunk + static_cast<uint32_t>(last) + 1; // sets come in order
    w->torn_last = entry.index;
    const changed_set next = {entry.set_bytes, in_chunk,
                              le16(entry.set + exfat_dirent::set_checksum), first, starts_span};
    put_set_sum(w, next, file, entry.set);
    return exfat_ok;
}

struct change_walk {
    tree_walk *walk;
    const exfat_volume *volume;
    exfat_changer change;
    void *context;
    bool writing;     // else checking that every change is writable
    bool wrote;       // a write went out
    uint64_t changes; // entries the check found to change
    uint64_t highest; // the end of the last byte the check found to be written
    // The check's refusal of a set, held until the tree is known whole (a
    // damaged volume is refused as damaged); change is asked no more.
    int refused;
};

int change_entry(const exfat_entry &entry, void *context)
{
    change_walk &c = *static_cast<change_walk *>(context);
    exfat_stamps s = read_exfat_stamps(entry);
    if (c.refused < 0 || !c.change(entry, &s, c.context))
        return exfat_ok;
    if (!c.writing) {
        c.changes++;
        if (entry.unknown_critical)
            c.refused = exfat_unknown_set;
        else if (!exfat_stamps_writable(entry, s))
            c.refused = exfat_stale_checksum;
        const int last = last_changed_byte(entry, s);
        if (last > 0 && entry.offset + static_cast<uint64_t>(last) + 1 > c.highest)
            c.highest = entry.offset + static_cast<uint64_t>(last) + 1;
        return exfat_ok;
    }
    // Into the chunk where the File entry lies in it, to go out with the
    // other changes of the chunk; a set whose File entry lay in the chunk
    // before (a set across clusters not in a row) goes out on its own.
    tree_walk *w = c.walk;
    uint8_t file[exfat_entry_size];
    int first, last;
    if (!stamps_changed(entry, s, file, &first, &last))
        return exfat_ok;
    if (w->chunk->loaded && entry.offset >= w->chunk->at &&
        entry.offset + exfat_entry_size <= w->chunk->at + w->chunk->length)
        return put_into_chunk(w, entry, file, first, last);
    exfat_entry written = entry;
    const int result = write_exfat_stamps(*c.volume, &written, s);
    c.wrote = c.wrote || memcmp(written.set, entry.set, entry.set_bytes) != 0;
    if (result == exfat_write_failed)
        w->torn_first = w->torn_last = entry.index;
    return result;
}

} // namespace

int open_exfat_volume(const char *image_name, bool writable, exfat_volume *volume,
                      sys_error *error) noexcept
{
    size_t length;
    uint64_t start;
    if (!split_image_name(image_name, &length, &start))
        return exfat_bad_offset;
    const image_result opened = open_image(image_name, length, writable, &volume->image, error);
    if (opened == image_read_only)
        return exfat_read_only;
    if (opened == image_in_use)
        return exfat_held;
    if (opened != image_ok)
        return exfat_no_image;
    const int layout = read_layout(volume, start);
    if (layout < 0)
        close_image(volume->image);
    return layout;
}

void close_exfat_volume(const exfat_volume &volume) noexcept
{
    close_image(volume.image);
}

bool exfat_signature_at(const char *image_name) noexcept
{
    size_t length;
    uint64_t start;
    image_file image;
    sys_error error;
    if (!split_image_name(image_name, &length, &start) ||
        open_image(image_name, length, false, &image, &error) != image_ok)
        return false;
    // As Linux tells it: the name, and bytes 11 to 63, where FAT keeps its
    // BIOS parameter block, all zero; a FAT volume may carry the name too.
    uint8_t boot[exfat_boot::must_be_zero_end];
    bool found = image.size >= start + exfat_boot::size &&
                 read_image(image, start, boot, sizeof boot) == image_ok &&
                 memcmp(boot + exfat_boot::file_system_name, "EXFAT   ", 8) == 0;
    for (int i = exfat_boot::must_be_zero; found && i < exfat_boot::must_be_zero_end; i++)
        found = boot[i] == 0;
    close_image(image);
    return found;
}

int find_exfat_entry(const exfat_volume &volume, const char *path, exfat_entry *entry) noexcept
{
    if (path[0] == '\0')
        return exfat_empty_path;
    tree_walk w;
    int result = begin_checked_walk(&w, volume);
    if (result < 0)
        return result;
    result = find_in_tree(&w, path, entry);
    end_walk(&w);
    return result;
}

int visit_exfat_entries(const exfat_volume &volume, exfat_visitor visit, void *context) noexcept
{
    tree_walk w;
    int result = begin_checked_walk(&w, volume);
    if (result < 0)
        return result;
    if (visit != nullptr)
        result = walk_tree(&w, visit, context);
    end_walk(&w);
    return result;
}

int visit_exfat_entries_twice(const exfat_volume &volume, exfat_visitor first, exfat_visitor second,
                              void *context) noexcept
{
    tree_walk w;
    int result = begin_checked_walk(&w, volume);
    if (result < 0)
        return result;
    result = walk_tree(&w, first, context);
    if (result >= 0)
        result = walk_tree(&w, second, context);
    end_walk(&w);
    return result;
}

exfat_stamps read_exfat_stamps(const exfat_entry &entry) noexcept
{
    using namespace exfat_dirent;
    const uint8_t *set = entry.set;
    return {stamp_from_number(static_cast<int32_t>(le32(set + created))),
            stamp_from_number(static_cast<int32_t>(le32(set + written))),
            stamp_from_number(static_cast<int32_t>(le32(set + accessed))),
            set[created_10ms],
            set[written_10ms],
            set[created_offset],
            set[written_offset],
            set[accessed_offset]};
}

bool exfat_name_matches(const exfat_entry &entry, const char *part, size_t length) noexcept
{
    return entry.upcase != nullptr && same_name(entry.upcase, entry.set, part, length);
}

int exfat_fold_name(const uint16_t *upcase, const char *text, size_t length,
                    uint16_t (&units)[exfat_name_units_most]) noexcept
{
    int count = 0;
    for (size_t at = 0; at < length;) {
        // ASCII, as most names are, eight bytes a step: every up-case
        // table maps it as the ASCII capitals (load_upcase refuses any
        // other), so no lookup is needed.
        uint64_t eight;
        if (length - at >= 8 && count + 8 <= exfat_name_units_most &&
            word_ascii(eight = word_load(text + at))) {
            word_bytes_as_units(word_upper_ascii(eight), units + count);
            count += 8;
            at += 8;
            continue;
        }
        // Fewer than eight left of a name that has been a unit a byte so
        // far: its last eight bytes, over units made already.
        if (length - at < 8 && length >= 8 && count == static_cast<int>(at) &&
            length <= exfat_name_units_most && word_ascii(eight = word_load(text + length - 8))) {
            word_bytes_as_units(word_upper_ascii(eight), units + length - 8);
            return static_cast<int>(length);
        }
        // The rest a byte at a time.
        const auto byte = static_cast<uint8_t>(text[at]);
        if (byte - 1u < 0x7Fu) {
            if (count == exfat_name_units_most)
                return -1;
            units[count++] = upcase[byte];
            at++;
            continue;
        }
        uint16_t got[2];
        int n;
        const size_t used = decode_utf8(text + at, length - at, got, &n);
        if (used == 0 || count + n > exfat_name_units_most)
            return -1;
        for (int k = 0; k < n; k++)
            units[count++] = upcase[got[k]];
        at += used;
    }
    return count;
}

uint16_t exfat_set_checksum(const uint8_t *set, uint32_t bytes) noexcept
{
    return set_sum_with(set, set, bytes);
}

bool exfat_stamps_writable(const exfat_entry &entry, const exfat_stamps &stamps) noexcept
{
    const uint16_t stored = le16(entry.set + exfat_dirent::set_checksum);
    if (set_sum_is(entry.set, entry.set_bytes, stored))
        return true;
    uint8_t file[exfat_entry_size];
    memcpy(file, entry.set, sizeof file);
    put_stamp_bytes(file, stamps);
    return stored == set_sum_with(file, entry.set, entry.set_bytes);
}

int write_exfat_stamps(const exfat_volume &volume, exfat_entry *entry,
                       const exfat_stamps &stamps) noexcept
{
    if (entry->unknown_critical)
        return exfat_unknown_set;
    if (!exfat_stamps_writable(*entry, stamps))
        return exfat_stale_checksum;
    // The span from the first changed byte to the last, in one write: the
    // checksum and the stamps it covers go out together, or nothing does.
    uint8_t set[exfat_entry_size];
    int first, last;
    if (!stamps_span(*entry, stamps, set, &first, &last))
        return exfat_ok;
    if (entry->offset + static_cast<uint64_t>(last) + 1 > volume.image.write_limit)
        return exfat_beyond_limit;
    const size_t length = static_cast<size_t>(last - first + 1);
    if (write_image(volume.image, entry->offset + static_cast<uint64_t>(first), set + first,
                    length) != image_ok)
        return exfat_write_failed;
    memcpy(entry->set + first, set + first, length);
    return exfat_ok;
}

int restamp_exfat_volume(const exfat_volume &volume, const exfat_restamp_pass &pass) noexcept
{
    tree_walk w;
    change_walk c = {&w, &volume, pass.change, pass.context, false, false, 0, 0, 0};
    // With nothing to learn first, every change is checked in the walk
    // that checks the tree, which saves a walk; else that walk gathers.
    const bool learns = pass.gather != nullptr || pass.decide != nullptr;
    int result = learns ? begin_checked_walk(&w, volume, pass.gather, pass.context, false)
                        : begin_checked_walk(&w, volume, change_entry, &c, !pass.named_changes);
    if (result < 0)
        return result;
    if (pass.decide != nullptr)
        result = pass.decide(w.upcase, pass.context);
    w.unnamed = !pass.named_changes; // naming every entry twice more costs a walk's time
    if (result >= 0 && learns)
        result = walk_tree(&w, change_entry, &c);
    if (result >= 0 && c.refused < 0)
        result = c.refused;
    // Every refusal comes before the first write; so does a set past the
    // file-size limit, which no write could reach whole.
    if (result >= 0 && c.highest > volume.image.write_limit)
        result = exfat_beyond_limit;
    // With nothing to change, the walk that writes is left out.
    if (result >= 0 && c.changes > 0) {
        c.writing = true;
        result = walk_tree(&w, change_entry, &c);
        // The last chunk's changes; after a failure, the write that failed
        // ends the pass there.
        if (result >= 0)
            result = write_changes(&w);
        // A read that fails once entries are written leaves the change
        // partial, as a failed write does: not a refusal that changed nothing.
        if (result < 0 && result != exfat_write_failed && (c.wrote || w.wrote))
            result = exfat_failed_part_way;
        if (result == exfat_write_failed && pass.torn != nullptr)
            *pass.torn = {w.torn_first, w.torn_last};
    }
    end_walk(&w);
    return result;
}

int change_exfat_stamps(const exfat_volume &volume, exfat_changer change, void *context,
                        exfat_torn *torn) noexcept
{
    return restamp_exfat_volume(volume, {nullptr, nullptr, change, context, true, torn});
}

int sync_exfat_volume(const exfat_volume &volume) noexcept
{
    return sync_image(volume.image) == image_ok ? exfat_ok : exfat_write_failed;
}

const char *exfat_result_text(int result) noexcept
{
    // A failed write may leave an entry set half written, so exFAT's text
    // says so where the others say only that it failed.
    const char *torn = "a write failed; this entry may be torn, run the same command again";
    if (result == exfat_write_failed)
        return torn;
    switch (result) {
        IMAGE_RESULT_MAP(IMAGE_RESULT_TEXT)
        VOLUME_RESULT_MAP(IMAGE_RESULT_TEXT)
        EXFAT_RESULT_MAP(IMAGE_RESULT_TEXT)
    default:
        return torn;
    }
}
