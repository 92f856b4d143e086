// datomark-fat: the stamps inside a FAT disk image, read and written as
// the file system stores them, with no zone involved. The only code of
// this program that picks what is printed and the status.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "formats/fat/fat_volume.h"
#include "formats/image_name.h"
#include "formats/partition_table.h"
#include "stamp/stamp_number.h"
#include "sys/console.h"
#include "tools/image_tool.h"
#include "tools/listing.h"

namespace
{

const char *const usage_lines[] = {
    "Usage: datomark-fat IMAGE PATH NUMBER  set PATH's date and time of last write to NUMBER",
    "       datomark-fat -l IMAGE           list every file and directory with its number",
    "       datomark-fat -c NUMBER IMAGE    clamp every stamp later than NUMBER to NUMBER",
    "IMAGE is a file holding a FAT file system, or FILE@@OFFSET for one that starts",
    "OFFSET bytes into FILE. PATH is a path inside it, parts separated by / or \\.",
    "NUMBER is decimal digits with an optional sign, or @EPOCH: a Unix time, in local time.",
};

const image_tool tool = {"datomark-fat", "datomark-fat: ", usage_lines,
                         sizeof usage_lines / sizeof *usage_lines};

struct partition_lines {
    const char *file; // the image's file name, without any @@OFFSET
};

// "PREFIX partition N: FILE@@OFFSET, SIZE, TYPE": the offset in MiB where
// it is a whole number of them, as mtools reads it and disks are laid out.
void write_partition(const partition &p, void *context)
{
    auto *lines = static_cast<partition_lines *>(context);
    const unsigned long long mib = 1ull << 20;
    const auto offset = static_cast<unsigned long long>(p.offset);
    const auto size = static_cast<unsigned long long>(p.size);
    char head[32], place[48], type[64];
    snprintf(head, sizeof head, "partition %d: ", p.number);
    const int used = offset % mib == 0 ? snprintf(place, sizeof place, "@@%lluM, ", offset / mib)
                                       : snprintf(place, sizeof place, "@@%llu, ", offset);
    if (size % mib == 0)
        snprintf(place + used, sizeof place - static_cast<size_t>(used), "%llu MiB, ", size / mib);
    else
        snprintf(place + used, sizeof place - static_cast<size_t>(used), "%llu bytes, ", size);
    const char *name = p.gpt ? gpt_type_name(p.gpt_type) : nullptr;
    const uint8_t *g = p.gpt_type;
    if (!p.gpt)
        snprintf(type, sizeof type, "MBR type 0x%02x", p.mbr_type);
    else if (name != nullptr)
        snprintf(type, sizeof type, "GPT type %s", name);
    else // the GUID as it is written: its first three fields are stored little-endian
        snprintf(type, sizeof type,
                 "GPT type %02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                 g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12],
                 g[13], g[14], g[15]);
    const char *const line[] = {tool.prefix, head, lines->file, place, type};
    write_line(stream::err, line, 5);
}

// After "not a FAT file system": the partitions of the file, each as the
// FILE@@OFFSET to give, so a whole-disk image says where its volumes are.
void write_partitions(const char *image)
{
    size_t length;
    uint64_t offset;
    if (!split_image_name(image, &length, &offset))
        return;
    char *file = static_cast<char *>(malloc(length + 1));
    if (file == nullptr)
        return;
    memcpy(file, image, length);
    file[length] = '\0';
    image_file disk;
    sys_error error;
    if (open_image(file, length, false, &disk, &error) == image_ok) {
        partition_lines lines = {file};
        (void)read_partition_table(disk, write_partition, &lines);
        close_image(disk);
    }
    free(file);
}

// One line on standard error for a refusal or failure; its status.
// error tells why an image could not be opened.
int refuse(int result, const char *image, const char *path, sys_error error = {})
{
    const char *what;
    switch (result) {
    case fat_no_image:
        what = sys_error_text(error);
        break;
    case fat_read_only:
        what = "read-only (no write permission)";
        break;
    case fat_bad_offset:
        what = "the offset after @@ is not a number of bytes";
        break;
    case fat_not_fat:
        what = "not a FAT file system";
        break;
    case fat_past_end:
        what = "the offset after @@ is at or past the end of the file";
        break;
    case fat_too_short:
        what = "shorter than its file system";
        break;
    case fat_no_such_path:
        what = "no such file or directory";
        break;
    case fat_not_a_directory:
        what = "a file used as a directory";
        break;
    case fat_empty_path:
        what = "an empty path";
        break;
    case fat_root:
        what = "the root directory has no entry of its own";
        break;
    case fat_in_use:
        what = "in use (mounted, or held open by another program)";
        break;
    case fat_damaged:
        what = "damaged: a directory's clusters leave the volume or are free, or a cluster is in "
               "two chains";
        break;
    case fat_too_deep:
        what = "a tree too deep for the memory available";
        break;
    case fat_no_memory:
        what = "not enough memory for the map of its clusters";
        break;
    case fat_failed_part_way:
        what = "a read failed after the first writes; the clamp may be partial, run it again";
        break;
    default:
        what = "a write failed";
        break;
    }
    if (path != nullptr && path[0] == '\0')
        path = nullptr; // the message says the path is empty
    write_refusal(tool, image, path, what);
    if (result == fat_not_fat)
        write_partitions(image);
    return result == fat_write_failed || result == fat_failed_part_way ? 3 : 2;
}

int set_stamp(const char *image, const char *path, file_stamp stamp)
{
    fat_volume volume;
    sys_error error;
    int result = open_fat_volume(image, true, &volume, &error);
    if (result < 0)
        return refuse(result, image, nullptr, error);
    fat_entry entry;
    result = find_fat_entry(volume, path, &entry);
    if (result == fat_ok) {
        fat_stamps stamps = read_entry_stamps(entry);
        stamps.written = stamp;
        result = write_entry_stamps(volume, &entry, stamps);
    }
    if (result == fat_ok)
        result = sync_fat_volume(volume);
    close_fat_volume(volume);
    return result == fat_ok ? 0
                            : refuse(result, image, result == fat_write_failed ? nullptr : path);
}

// A listing and the path of the entry being listed: the names of the
// directories above it, each after a '/'. ends[d] is the length of the
// path of the directory whose entries have depth d (d > 0).
struct tree_listing {
    listing out;
    char *path;
    size_t path_bytes; // allocated
    size_t *ends;
    size_t ends_bytes;
    bool no_memory;
};

// Room for size bytes at *buffer, which has capacity; false when memory
// ran out or size is out of reach.
bool make_room(void **buffer, size_t *capacity, uint64_t size)
{
    if (size <= *capacity)
        return true;
    if (size > SIZE_MAX / 2)
        return false;
    void *grown = realloc(*buffer, static_cast<size_t>(size) * 2);
    if (grown == nullptr)
        return false;
    *buffer = grown;
    *capacity = static_cast<size_t>(size) * 2;
    return true;
}

int list_entry(const fat_entry &entry, void *context)
{
    if (!entry.listed)
        return 0;
    auto *l = static_cast<tree_listing *>(context);
    const size_t start = entry.depth == 0 ? 0 : l->ends[entry.depth];
    const size_t n = strlen(entry.name);
    // The name, escaped, between separators; a directory's path also
    // becomes the start of its entries'. A '/' in a name is its own byte.
    if (!make_room(reinterpret_cast<void **>(&l->path), &l->path_bytes,
                   start + escaped_room(n) + 2ull) ||
        (entry.directory && !make_room(reinterpret_cast<void **>(&l->ends), &l->ends_bytes,
                                       (entry.depth + 2ull) * sizeof(size_t)))) {
        l->no_memory = true;
        return -1;
    }
    l->path[start] = '/';
    size_t length = start + 1 + escape_name(entry.name, n, true, l->path + start + 1);
    if (entry.directory) {
        l->ends[entry.depth + 1] = length;
        l->path[length++] = '/';
    }
    add_stamp(&l->out, read_entry_stamps(entry).written);
    add_text(&l->out, l->path, length);
    end_line(&l->out);
    return l->out.failed ? -1 : 0;
}

int list_image(const char *image)
{
    fat_volume volume;
    sys_error error;
    int result = open_fat_volume(image, false, &volume, &error);
    if (result < 0)
        return refuse(result, image, nullptr, error);
    // The visit checks the whole tree first, so a damaged image prints no part.
    tree_listing l = {};
    begin_listing(&l.out);
    result = visit_fat_entries(volume, list_entry, &l);
    close_fat_volume(volume);
    free(l.path);
    free(l.ends);
    // What is left of the listing is written only when it is whole.
    const bool written = result == fat_ok ? finish_listing(&l.out) : !l.out.failed;
    if (!written) {
        write_line(stream::err, "datomark-fat: cannot write the listing");
        return 2;
    }
    if (l.no_memory)
        result = fat_too_deep;
    return result == fat_ok ? 0 : refuse(result, image, nullptr);
}

int clamp_image(file_stamp limit, const char *image)
{
    fat_volume volume;
    sys_error error;
    int result = open_fat_volume(image, true, &volume, &error);
    if (result < 0)
        return refuse(result, image, nullptr, error);
    // Every refusal must leave the image as it was: the clamp checks the
    // whole tree before the first write.
    result = clamp_fat_volume(volume, limit);
    if (result == fat_ok)
        result = sync_fat_volume(volume);
    close_fat_volume(volume);
    return result == fat_ok ? 0 : refuse(result, image, nullptr);
}

} // namespace

int program_main(int argc, char *argv[]) noexcept
{
    switch (tool_option_of(argc, argv)) {
    case tool_option::help:
        return write_help(tool);
    case tool_option::version:
        return write_version(tool);
    case tool_option::none:
        break;
    }
    if (argc == 3 && strcmp(argv[1], "-l") == 0)
        return list_image(argv[2]);
    stamp_argument number;
    if (argc == 4 && strcmp(argv[1], "-c") == 0) {
        const int refused = read_number(tool, argv[2], &number);
        return refused != 0 ? refused : clamp_image(number.stamp, argv[3]);
    }
    if (argc == 4 && argv[1][0] != '-') {
        const int refused = read_number(tool, argv[3], &number);
        return refused != 0 ? refused : set_stamp(argv[1], argv[2], number.stamp);
    }
    return write_usage(tool);
}
