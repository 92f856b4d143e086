// Fuzz target of the exFAT module: any bytes as a volume, opened, listed
// whole, searched by the listed paths, a stamp set on each, and changed
// whole with a write made to fail or a file-size limit inside an entry:
// with the image as stored, and at the size its boot sector claims, as a
// sparse file and as the bytes repeated to that size. Checks what must
// hold on any image.
#include <algorithm>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "formats/exfat/exfat_layout.h"
#include "formats/exfat/exfat_volume.h"
#include "fuzz_harness.h"
#include "memory_image.h"

const char *const fuzz_target_name = "exfat_volume_fuzz";

namespace
{

constexpr size_t most_paths = 32; // set on so many entries, to keep a run short

struct listing {
    std::vector<std::string> paths;
    std::vector<uint64_t> offsets; // of every File entry visited
    std::vector<std::string> directories;
};

int collect(const exfat_entry &e, void *context)
{
    auto &l = *static_cast<listing *>(context);
    l.offsets.push_back(e.offset);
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

bool lower_written(const exfat_entry &, exfat_stamps *s, void *)
{
    const exfat_stamps old = *s;
    s->written = stamp_from_number(0x1C216000); // 1994-01-01 12:00:00
    s->written_10ms = 0;
    s->written_offset = 0x80;
    return number_from_stamp(old.written) != 0x1C216000 || old.written_10ms != 0 ||
           old.written_offset != 0x80;
}

// Only bytes 2 to 24 of File entries the walk visited may change.
bool only_stamps_changed(const image_bytes &before, const image_bytes &after,
                         std::vector<uint64_t> entries)
{
    std::sort(entries.begin(), entries.end());
    for (const uint64_t at : differing_offsets(before, after)) {
        const auto next = std::upper_bound(entries.begin(), entries.end(), at);
        if (next == entries.begin())
            return false;
        const uint64_t in_entry = at - next[-1];
        if (in_entry < exfat_dirent::stamps_first || in_entry >= exfat_dirent::stamps_end)
            return false;
    }
    return true;
}

void exercise(memory_image &image, int fail_write, bool limited)
{
    add_memory_image("fuzz.img", &image);
    exfat_volume volume;
    sys_error error;
    if (open_exfat_volume("fuzz.img", true, &volume, &error) != exfat_ok) {
        check(image.opens == image.closes, "a refused image is left open");
        remove_memory_image("fuzz.img");
        return;
    }
    const image_bytes original = image.bytes;
    const int walked = visit_exfat_entries(volume, nullptr, nullptr);
    listing l;
    check(visit_exfat_entries(volume, collect, &l) == walked, "a visitor changes the walk");
    check(image.writes == 0, "a walk writes");
    // A file-size limit inside the stamps of the middle entry: writes past
    // it are refused before any.
    if (limited && !l.offsets.empty())
        volume.image.write_limit = l.offsets[l.offsets.size() / 2] + 12;

    for (const std::string &path : l.paths) {
        exfat_entry e;
        const int found = find_exfat_entry(volume, path.c_str(), &e);
        check(found <= exfat_ok && found >= exfat_shared_name && found != exfat_unknown_set,
              "find gives no result of its own");
        if (found != exfat_ok)
            continue;
        exfat_stamps s = read_exfat_stamps(e);
        s.written = {static_cast<uint16_t>(e.offset), static_cast<uint16_t>(e.offset >> 16)};
        s.created_offset ^= 0x81;
        const bool writable = !e.unknown_critical && exfat_stamps_writable(e, s);
        const int refused = e.unknown_critical ? exfat_unknown_set : exfat_stale_checksum;
        const int writes = image.writes;
        const int written = write_exfat_stamps(volume, &e, s);
        check(written == (writable ? exfat_ok : refused) ||
                  (limited && writable && written == exfat_beyond_limit && image.writes == writes &&
                   e.offset + exfat_dirent::stamps_end > volume.image.write_limit),
              "a stamp is not written");
        if (written == exfat_ok) {
            const exfat_stamps back = read_exfat_stamps(e);
            check(number_from_stamp(back.written) == number_from_stamp(s.written) &&
                      back.created_offset == s.created_offset,
                  "the entry does not hold what was written");
            check(exfat_set_checksum(e.set, e.set_bytes) == le16(e.set + 2),
                  "a written set's checksum is not its own");
        }
    }
    if (walked == exfat_ok) {
        image.fail_write = fail_write == 0 ? 0 : image.writes + fail_write;
        const int writes = image.writes;
        const int changed = change_exfat_stamps(volume, lower_written, nullptr);
        check(changed == exfat_ok || changed == exfat_stale_checksum ||
                  changed == exfat_unknown_set ||
                  (fail_write != 0 && changed == exfat_write_failed) ||
                  (limited && changed == exfat_beyond_limit && image.writes == writes),
              "a change after a sound walk fails");
        if (changed == exfat_ok) {
            const int writes = image.writes;
            check(change_exfat_stamps(volume, lower_written, nullptr) == exfat_ok &&
                      image.writes == writes,
                  "a changed tree is written again");
        }
    }
    check(only_stamps_changed(original, image.bytes, l.offsets), "a byte that is no stamp changed");
    (void)sync_exfat_volume(volume);
    close_exfat_volume(volume);
    check(image.opens == image.closes, "an image is left open");
    remove_memory_image("fuzz.img");
}

// The size of the volume the boot sector describes.
uint64_t claimed_size(const uint8_t *data, size_t size)
{
    if (size < static_cast<size_t>(exfat_boot::size) ||
        data[exfat_boot::bytes_per_sector_shift] > 12)
        return 0;
    const uint64_t sectors = le64(data + exfat_boot::volume_length);
    // Beyond a terabyte the repeated and sparse images only cost time.
    return sectors > (uint64_t{1} << 40) >> data[exfat_boot::bytes_per_sector_shift]
               ? 0
               : sectors << data[exfat_boot::bytes_per_sector_shift];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The last byte picks a write, counted from the change's first, to
    // fail, and whether a file-size limit lies inside an entry.
    const int fail_write = size == 0 ? 0 : data[size - 1] % 8;
    const bool limited = size != 0 && (data[size - 1] & 8) != 0;
    exercise_volume_forms(data, size, claimed_size(data, size),
                          [&](memory_image &image) { exercise(image, fail_write, limited); });
    return 0;
}
