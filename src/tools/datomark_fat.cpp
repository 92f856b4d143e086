// datomark-fat: the stamps inside a FAT disk image, read and written as
// the file system stores them, with no zone involved. The only code of
// this program that picks what is printed and the status.
#include <string.h>

#include "formats/fat/fat_volume.h"
#include "stamp/stamp_number.h"
#include "sys/console.h"
#include "time/stamp_argument.h"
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

int usage()
{
    for (const char *line : usage_lines)
        write_line(stream::err, line);
    return 1;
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
        what = "a damaged directory (its clusters leave the volume, are free, or loop)";
        break;
    default:
        what = "a write failed";
        break;
    }
    if (path != nullptr && path[0] == '\0')
        path = nullptr; // the message says the path is empty
    const char *const line[] = {"datomark-fat: ",
                                image,
                                path != nullptr ? ": " : "",
                                path != nullptr ? path : "",
                                ": ",
                                what};
    write_line(stream::err, line, 6);
    return result == fat_write_failed ? 3 : 2;
}

// NUMBER, strictly and before anything is opened: a typo writes nothing.
// 0 with the stamp, or the status of the refusal.
int read_number(const char *text, file_stamp *stamp)
{
    stamp_argument argument;
    switch (read_stamp_argument(text, &argument)) {
    case argument_ok:
        *stamp = argument.stamp;
        return 0;
    case argument_out_of_range:
        write_line(stream::err, "datomark-fat: not a Unix time from 1980 to 2107: ", text);
        return 2;
    default:
        write_line(stream::err, "datomark-fat: not a NUMBER (decimal digits, or @EPOCH): ", text);
        return usage();
    }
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

int list_entry(const fat_entry &entry, void *context)
{
    if (!entry.listed)
        return 0;
    auto *out = static_cast<listing *>(context);
    add_stamp(out, read_entry_stamps(entry).written);
    add_text(out, entry.path, strlen(entry.path));
    end_line(out);
    return out->failed ? -1 : 0;
}

int list_image(const char *image)
{
    fat_volume volume;
    sys_error error;
    int result = open_fat_volume(image, false, &volume, &error);
    if (result < 0)
        return refuse(result, image, nullptr, error);
    // The whole tree is checked first, so a damaged image prints no part.
    listing out;
    begin_listing(&out);
    result = visit_fat_entries(volume, nullptr, nullptr);
    if (result == fat_ok)
        result = visit_fat_entries(volume, list_entry, &out);
    close_fat_volume(volume);
    if (!finish_listing(&out)) {
        write_line(stream::err, "datomark-fat: cannot write the listing");
        return 2;
    }
    return result == fat_ok ? 0 : refuse(result, image, nullptr);
}

struct clamp {
    const fat_volume *volume;
    file_stamp limit;
};

int clamp_entry(const fat_entry &entry, void *context)
{
    const clamp &c = *static_cast<clamp *>(context);
    // Date and time together, as one number, order stamps by both.
    const uint32_t latest = number_from_stamp(c.limit);
    fat_stamps s = read_entry_stamps(entry);
    if (number_from_stamp(s.written) > latest)
        s.written = c.limit;
    if (number_from_stamp(s.created) > latest) {
        s.created = c.limit;
        s.created_hundredths = 0;
    }
    if (s.accessed_date > c.limit.date_word)
        s.accessed_date = c.limit.date_word;
    fat_entry changed = entry;
    return write_entry_stamps(*c.volume, &changed, s);
}

int clamp_image(file_stamp limit, const char *image)
{
    fat_volume volume;
    sys_error error;
    int result = open_fat_volume(image, true, &volume, &error);
    if (result < 0)
        return refuse(result, image, nullptr, error);
    // Every refusal must leave the image as it was: check the whole tree
    // before the first write.
    clamp c = {&volume, limit};
    result = visit_fat_entries(volume, nullptr, nullptr);
    if (result == fat_ok)
        result = visit_fat_entries(volume, clamp_entry, &c);
    if (result == fat_ok)
        result = sync_fat_volume(volume);
    close_fat_volume(volume);
    return result == fat_ok ? 0 : refuse(result, image, nullptr);
}

} // namespace

int program_main(int argc, char *argv[]) noexcept
{
    if (argc == 3 && strcmp(argv[1], "-l") == 0)
        return list_image(argv[2]);
    file_stamp stamp;
    if (argc == 4 && strcmp(argv[1], "-c") == 0) {
        const int refused = read_number(argv[2], &stamp);
        return refused != 0 ? refused : clamp_image(stamp, argv[3]);
    }
    if (argc == 4 && argv[1][0] != '-') {
        const int refused = read_number(argv[3], &stamp);
        return refused != 0 ? refused : set_stamp(argv[1], argv[2], stamp);
    }
    return usage();
}
