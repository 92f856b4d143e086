// Fuzz target of the FAT module: any bytes as an image, opened, listed
// whole, searched by the listed paths, a stamp set on each, and clamped:
// with the image as stored, and at the size its boot sector claims, once
// as a sparse file and once as the bytes repeated to that size (a large
// volume with data everywhere). Checks what must hold on any image.
#include <algorithm>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "formats/fat/fat_layout.h"
#include "formats/fat/fat_volume.h"
#include "fuzz_harness.h"
#include "memory_image.h"

const char *const fuzz_target_name = "fat_volume_fuzz";

namespace
{

constexpr size_t most_paths = 32; // set on so many entries, to keep a run short

struct listing {
    std::vector<std::string> paths;       // the first most_paths listed
    std::vector<uint64_t> offsets;        // of every entry visited
    std::vector<std::string> directories; // the path of each depth's directory
};

int collect(const fat_entry &e, void *context)
{
    auto &l = *static_cast<listing *>(context);
    l.offsets.push_back(e.offset);
    if (!e.listed)
        return 0;
    l.directories.resize(e.depth + 1);
    const std::string path = l.directories[e.depth] + "/" + e.name;
    if (e.directory) {
        l.directories.resize(e.depth + 2);
        l.directories[e.depth + 1] = path;
    }
    if (l.paths.size() < most_paths)
        l.paths.push_back(path);
    return 0;
}

// A listed directory's clusters, counted for -b, are each a cluster of
// the volume; other entries carry none.
int check_clusters(const fat_entry &e, void *context)
{
    const auto &volume = *static_cast<const fat_volume *>(context);
    if (e.listed && e.directory)
        check(e.clusters <= volume.cluster_count, "a directory has more clusters than the volume");
    else
        check(e.clusters == 0, "an entry not a directory has clusters counted");
    return 0;
}

const file_stamp limit = {0x6000, 0x1C21}; // 1994-01-01 12:00:00

bool same(const fat_stamps &a, const fat_stamps &b)
{
    return number_from_stamp(a.written) == number_from_stamp(b.written) &&
           number_from_stamp(a.created) == number_from_stamp(b.created) &&
           a.created_hundredths == b.created_hundredths && a.accessed_date == b.accessed_date;
}

// Only stamp bytes (13 to 25, the first cluster's high word aside) of
// entries the walk visited may change.
bool only_stamps_changed(const image_bytes &before, const image_bytes &after,
                         std::vector<uint64_t> entries)
{
    std::sort(entries.begin(), entries.end());
    for (const uint64_t at : differing_offsets(before, after)) {
        const auto next = std::upper_bound(entries.begin(), entries.end(), at);
        if (next == entries.begin())
            return false;
        const uint64_t in_entry = at - next[-1];
        if (in_entry < fat_dirent::created_hundredths || in_entry >= fat_dirent::cluster_low ||
            (in_entry >= fat_dirent::cluster_high && in_entry < fat_dirent::written_time))
            return false;
    }
    return true;
}

void exercise(memory_image &image, int fail_write)
{
    add_memory_image("fuzz.img", &image);
    fat_volume volume;
    sys_error error;
    if (open_fat_volume("fuzz.img", true, &volume, &error) != fat_ok) {
        check(image.opens == image.closes, "a refused image is left open");
        remove_memory_image("fuzz.img");
        return;
    }
    const image_bytes original = image.bytes;
    const int walked = visit_fat_entries(volume, nullptr, nullptr);
    listing l;
    check(visit_fat_entries(volume, collect, &l) == walked, "a visitor changes the walk");
    check(visit_fat_entries(volume, check_clusters, &volume, true) == walked,
          "counting clusters changes the walk");
    check(image.writes == 0, "a walk writes");

    for (const std::string &path : l.paths) {
        fat_entry e;
        const int found = find_fat_entry(volume, path.c_str(), &e);
        check(found <= fat_ok && found >= fat_no_memory, "find gives no result of its own");
        if (found != fat_ok)
            continue;
        fat_stamps s = read_entry_stamps(e);
        s.written = {static_cast<uint16_t>(e.offset), static_cast<uint16_t>(e.offset >> 16)};
        s.created_hundredths ^= 1;
        check(write_entry_stamps(volume, &e, s) == fat_ok, "a stamp is not written");
        check(same(read_entry_stamps(e), s), "the entry does not hold what was written");
        l.offsets.push_back(e.offset);
    }
    if (walked == fat_ok) {
        image.fail_write = fail_write == 0 ? 0 : image.writes + fail_write;
        const int clamped = clamp_fat_volume(volume, limit);
        check(clamped == fat_ok || (fail_write != 0 && clamped == fat_write_failed),
              "a clamp after a sound walk fails");
        check(clamped == fat_ok || image.writes >= image.fail_write, "a clamp fails unasked");
        if (clamped == fat_ok) {
            const int writes = image.writes;
            check(clamp_fat_volume(volume, limit) == fat_ok && image.writes == writes,
                  "a clamped tree is written again");
        }
    }
    check(only_stamps_changed(original, image.bytes, l.offsets), "a byte that is no stamp changed");
    (void)sync_fat_volume(volume);
    close_fat_volume(volume);
    check(image.opens == image.closes, "an image is left open");
    remove_memory_image("fuzz.img");
}

// The size of the volume the boot sector describes, from its start.
uint64_t claimed_size(const uint8_t *data, size_t size)
{
    using namespace fat_boot;
    if (size < static_cast<size_t>(fat_boot::size))
        return 0;
    const uint32_t total = le16(data + total_sectors_16) != 0 ? le16(data + total_sectors_16)
                                                              : le32(data + total_sectors_32);
    return uint64_t{total} * le16(data + bytes_per_sector);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The last byte picks a write, counted from the clamp's first, to fail.
    const int fail_write = size == 0 ? 0 : data[size - 1] % 8;
    exercise_volume_forms(data, size, claimed_size(data, size),
                          [&](memory_image &image) { exercise(image, fail_write); });
    return 0;
}
