// datomark-fat and its FAT module on images made with mkfs.fat and filled
// with mcopy: listings against mtools, the exact bytes that set and clamp
// change, fsck.fat clean afterwards, the format's traps, and refusals that
// leave the image as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fat_images.h"
#include "formats/fat/fat_volume.h"
#include "run_program.h"

namespace
{

run_result fat_tool(const std::vector<std::string> &args)
{
    return run_program(DATOMARK_FAT_PATH, args);
}

// The paths of a listing, and what mtools lists for the same image.
std::vector<std::string> listed_paths(const std::string &listing)
{
    std::vector<std::string> paths;
    for (const std::string &line : lines_of(listing))
        paths.push_back(line.substr(line.rfind('\t') + 1));
    return paths;
}

// mtools lists a directory whole before the ones inside it, so only the
// set of paths compares.
std::vector<std::string> mtools_paths(const std::string &image_arg)
{
    std::vector<std::string> paths;
    for (const std::string &line : lines_of(shell_output("mdir -/ -b -i '" + image_arg + "' ::")))
        paths.push_back(line.substr(2)); // "::/a/b"
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> sorted(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Pre-order: every entry comes after its directory, and a directory's
// lines run on unbroken until its contents end.
bool pre_order(const std::vector<std::string> &paths)
{
    for (size_t i = 0; i < paths.size(); i++) {
        const std::string &p = paths[i];
        const std::string parent = p.substr(0, p.rfind('/', p.size() - 2) + 1);
        if (parent == "/")
            continue;
        size_t j = i;
        while (j > 0 && paths[j - 1].rfind(parent, 0) == 0 && paths[j - 1] != parent)
            j--;
        if (j == 0 || paths[j - 1] != parent)
            return false;
    }
    return true;
}

bool fsck_clean(const std::string &image_arg)
{
    const size_t at = image_arg.find("@@");
    if (at == std::string::npos)
        return shell("fsck.fat -n '" + image_arg + "'") == 0;
    // fsck.fat reads a partition through a loop-free copy of its bytes.
    const std::string part = image_arg.substr(0, at) + ".part";
    shell("dd if='" + image_arg.substr(0, at) + "' of='" + part + "' bs=1M skip=1");
    const bool clean = shell("fsck.fat -n '" + part + "'") == 0;
    std::filesystem::remove(part);
    return clean;
}

// Offsets at which two equally long byte strings differ.
std::vector<uint64_t> differences(const std::string &a, const std::string &b)
{
    std::vector<uint64_t> at;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i])
            at.push_back(i);
    return at;
}

uint16_t word_at(const uint8_t *raw, int at)
{
    return static_cast<uint16_t>(raw[at] | raw[at + 1] << 8);
}

int open_volume(const std::string &image_arg, fat_volume *v)
{
    sys_error error;
    return open_fat_volume(image_arg.c_str(), false, v, &error);
}

fat_entry entry_of(const std::string &image_arg, const std::string &path)
{
    fat_volume v;
    fat_entry e = {};
    EXPECT_EQ(open_volume(image_arg, &v), fat_ok) << image_arg;
    EXPECT_EQ(find_fat_entry(v, path.c_str(), &e), fat_ok) << path;
    close_fat_volume(v);
    return e;
}

class fat_tool_images : public fat_images
{
};

TEST_F(fat_tool_images, listing_matches_mtools)
{
    for (const image_kind &kind : image_kinds) {
        SCOPED_TRACE(kind.name);
        std::string image_arg;
        make_image(kind, &image_arg);
        const run_result r = fat_tool({"-l", image_arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(sorted(listed_paths(r.out)), mtools_paths(image_arg));
        EXPECT_TRUE(pre_order(listed_paths(r.out)));
        // NUMBER, then its fields as datomark-number -d prints them.
        const std::string line = lines_of(r.out).at(0);
        const std::string number = line.substr(0, line.find('\t'));
        const run_result decoded = run_program(DATOMARK_NUMBER_PATH, {"-d", number});
        EXPECT_EQ(line.substr(number.size() + 1, 19), decoded.out.substr(0, 19));
    }
}

TEST_F(fat_tool_images, set_changes_the_four_bytes_of_one_entry)
{
    struct set_case {
        const char *path;
        const char *number;
        uint16_t date, time;
    };
    const set_case cases[] = {
        {"sub/deeper/x.TXT", "471949312", 0x1C21, 0x6000}, // by its long name
        {"\\SUB\\DEEPER\\X.TXT", "0", 0x0000, 0x0000},     // by 8.3 names, \ separators
        {"/many/f7.txt", "-1", 0xFFFF, 0xFFFF},            // fields stored as given
        {"/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt", "4288659325", 0xFF9F, 0xBF7D},
        {"/Sub/", "-2145320960", 0x8021, 0x0000}, // a directory's own entry
    };
    for (const image_kind &kind : image_kinds) {
        std::string image_arg;
        const std::string file = make_image(kind, &image_arg);
        for (const set_case &c : cases) {
            SCOPED_TRACE(testing::Message() << kind.name << " " << c.path << " " << c.number);
            const std::string before = contents_of(file);
            const run_result r = fat_tool({image_arg, c.path, c.number});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out + r.err, "");
            const fat_entry e = entry_of(image_arg, c.path);
            EXPECT_EQ(word_at(e.raw, 24), c.date);
            EXPECT_EQ(word_at(e.raw, 22), c.time);
            for (const uint64_t at : differences(before, contents_of(file)))
                EXPECT_TRUE(at >= e.offset + 22 && at < e.offset + 26) << "byte " << at;
            EXPECT_TRUE(fsck_clean(image_arg));
        }
    }
}

TEST_F(fat_tool_images, mtools_reads_the_words_set)
{
    std::string image_arg;
    make_image(image_kinds[0], &image_arg);
    ASSERT_EQ(fat_tool({image_arg, "sub/deeper/x.TXT", "471949312"}).status, 0);
    EXPECT_NE(shell_output("mdir -i '" + image_arg + "' ::/sub/deeper").find("1994-01-01  12:00"),
              std::string::npos);
}

// Every stamp of every entry no later than the limit.
struct limit_check {
    uint32_t limit;
    int entries;
    int later;
};

int count_later(const fat_entry &e, void *context)
{
    auto &c = *static_cast<limit_check *>(context);
    const fat_stamps s = read_entry_stamps(e);
    c.entries++;
    const file_stamp limit = stamp_from_number(static_cast<int32_t>(c.limit));
    if (number_from_stamp(s.written) > c.limit || number_from_stamp(s.created) > c.limit ||
        s.accessed_date > limit.date_word)
        c.later++;
    return 0;
}

TEST_F(fat_tool_images, clamp_lowers_later_stamps_only_and_twice_changes_nothing)
{
    const uint32_t limit = 471949312; // 1994-01-01 12:00:00
    for (const image_kind &kind : image_kinds) {
        SCOPED_TRACE(kind.name);
        std::string image_arg;
        const std::string file = make_image(kind, &image_arg);
        ASSERT_EQ(fat_tool({image_arg, "lower.txt", "100000000"}).status, 0); // 1982, stays
        const std::string before = contents_of(file);

        const run_result r = fat_tool({"-c", std::to_string(limit), image_arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        const std::string after = contents_of(file);
        const std::vector<uint64_t> changed = differences(before, after);
        EXPECT_FALSE(changed.empty());
        for (const uint64_t at : changed) {
            const uint64_t in_entry = (at - kind.offset) % fat_entry_size;
            EXPECT_TRUE((in_entry >= 13 && in_entry <= 19) || (in_entry >= 22 && in_entry <= 25))
                << "byte " << at << " is no stamp byte";
        }
        fat_volume v;
        ASSERT_EQ(open_volume(image_arg, &v), fat_ok);
        limit_check check = {limit, 0, 0};
        EXPECT_EQ(visit_fat_entries(v, count_later, &check), fat_ok);
        close_fat_volume(v);
        EXPECT_GT(check.entries, 80);
        EXPECT_EQ(check.later, 0);
        EXPECT_EQ(word_at(entry_of(image_arg, "lower.txt").raw, 24), 100000000 >> 16);
        EXPECT_EQ(entry_of(image_arg, "UPPER.TXT").raw[13], 0)
            << "hundredths of a clamped creation";
        EXPECT_TRUE(fsck_clean(image_arg));

        EXPECT_EQ(fat_tool({"-c", std::to_string(limit), image_arg}).status, 0);
        EXPECT_EQ(contents_of(file), after) << "a second clamp changes nothing";
    }
}

// An entry's stamps go out in one write, which spans the high word of
// its first cluster (bytes 20 and 21 on FAT32): that word must go back as
// it was. A first cluster beyond the volume is no chain to check, so this
// value shows it.
TEST_F(fat_tool_images, clamp_keeps_the_cluster_word_between_the_stamps)
{
    std::string image_arg;
    const std::string file = make_image(image_kinds[2], &image_arg);
    const fat_entry e = entry_of(image_arg, "lower.txt");
    write_bytes(file, e.offset + 20, "\x5A\xA5");
    const std::string before = contents_of(file);
    ASSERT_EQ(fat_tool({"-c", "471949312", image_arg}).status, 0);
    const fat_entry clamped = entry_of(image_arg, "lower.txt");
    EXPECT_EQ(word_at(clamped.raw, 24), 471949312 >> 16) << "the entry was clamped";
    EXPECT_EQ(word_at(clamped.raw, 20), 0xA55A);
    for (const uint64_t at : differences(before, contents_of(file))) {
        const uint64_t in_entry = at % fat_entry_size;
        EXPECT_TRUE((in_entry >= 13 && in_entry <= 19) || (in_entry >= 22 && in_entry <= 25))
            << "byte " << at << " is no stamp byte";
    }
}

// The format's traps: the type comes from the FAT size fields and the
// count of clusters, not from the label text; the FAT32 root is a chain of
// clusters like any directory.
TEST_F(fat_tool_images, type_comes_from_the_boot_fields_not_the_label)
{
    for (const image_kind &kind : {image_kinds[0], image_kinds[1], image_kinds[2]}) {
        SCOPED_TRACE(kind.name);
        std::string image_arg;
        const std::string file = make_image(kind, &image_arg);
        const bool fat32 = std::string(kind.name) == "fat32";
        write_bytes(file, fat32 ? 82 : 54, fat32 ? "FAT12   " : "FAT32   ");
        const run_result r = fat_tool({"-l", image_arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(sorted(listed_paths(r.out)), mtools_paths(image_arg));
        fat_volume v;
        ASSERT_EQ(open_volume(image_arg, &v), fat_ok);
        EXPECT_EQ(v.bits, fat32 ? 32 : std::string(kind.name) == "fat12" ? 12 : 16);
        if (fat32) {
            // 100 root entries at 512 bytes a cluster need several clusters.
            EXPECT_EQ(v.cluster_bytes, 512u);
        }
        close_fat_volume(v);
    }
}

TEST_F(fat_tool_images, fat32_root_spans_clusters)
{
    for (int i = 0; i < 40; i++)
        std::ofstream(tree + "/ROOT" + std::to_string(i) + ".TXT") << i;
    std::string image_arg;
    make_image(image_kinds[2], &image_arg);
    const run_result r = fat_tool({"-l", image_arg});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> paths = listed_paths(r.out);
    EXPECT_EQ(sorted(paths), mtools_paths(image_arg));
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/ROOT39.TXT"), paths.end());
}

// Directory entries of a long name: the last part first, each with the
// checksum of the 8.3 name they belong to.
TEST_F(fat_tool_images, a_long_name_belongs_only_to_its_own_entry)
{
    std::string image_arg;
    const std::string file = make_image(image_kinds[0], &image_arg);
    const fat_entry named = entry_of(image_arg, "A long file name.txt");
    char short_name[16] = {};
    std::copy(named.raw, named.raw + 11, short_name);
    // The two entries before it are the long name's (20 characters).
    const uint64_t first_part = named.offset - 2 * fat_entry_size;
    const std::string image = contents_of(file);

    // Parts that agree on a checksum of another name are an orphaned long
    // name: the entry after them keeps its 8.3 name.
    for (const uint64_t part : {first_part, first_part + fat_entry_size})
        write_bytes(file, part + 13, std::string(1, static_cast<char>(image[part + 13] ^ 1)));
    std::vector<std::string> paths = listed_paths(fat_tool({"-l", image_arg}).out);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/A long file name.txt"), 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/ALONGF~1.TXT"), 1)
        << testing::PrintToString(paths);

    // So does an incomplete sequence: its first part deleted.
    write_bytes(file, first_part, image.substr(first_part, 2 * fat_entry_size));
    write_bytes(file, first_part, "\xE5");
    paths = listed_paths(fat_tool({"-l", image_arg}).out);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/ALONGF~1.TXT"), 1);
    EXPECT_EQ(paths.size(), mtools_paths(image_arg).size());
}

// 8.3 names are bytes in code page 437: 0x80 is Ç, 0x05 stands for a
// first byte of 0xE5 (σ), and the flags of byte 12 ask for lower case.
TEST_F(fat_tool_images, short_names_from_code_page_437)
{
    std::string image_arg;
    const std::string file = make_image(image_kinds[0], &image_arg);
    const fat_entry upper = entry_of(image_arg, "UPPER.TXT");
    write_bytes(file, upper.offset, "\x80PPER   TXT");
    const fat_entry mixed = entry_of(image_arg, "lower.txt");
    write_bytes(file, mixed.offset, std::string("\x05OWER   TXT\x00\x00", 13));
    write_bytes(file, mixed.offset + 12, "\x10"); // the extension in lower case only
    const std::vector<std::string> paths = listed_paths(fat_tool({"-l", image_arg}).out);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/\xC3\x87PPER.TXT"), 1)
        << testing::PrintToString(paths);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/\xCF\x83OWER.txt"), 1);
    EXPECT_EQ(fat_tool({image_arg, "/\xC3\x87pper.txt", "1"}).status, 0) << "found by its 8.3 name";
}

// A 12-bit FAT entry at byte 511 straddles the first two sectors of the
// FAT: a directory whose chain runs through cluster 341 must still list.
TEST_F(fat_tool_images, fat12_entries_across_a_sector_boundary)
{
    std::filesystem::remove_all(tree);
    std::filesystem::create_directories(tree);
    // 339 clusters of data fill clusters 2 to 340.
    std::ofstream(tree + "/BIG.BIN", std::ios::binary) << std::string(339 * 512, 'x');
    std::string image_arg;
    make_image(image_kinds[0], &image_arg);
    ASSERT_EQ(shell("mmd -i '" + image_arg + "' ::/DIR"), 0);
    for (int i = 0; i < 30; i++)
        ASSERT_EQ(shell("mcopy -i '" + image_arg + "' /dev/null ::/DIR/E" + std::to_string(i)), 0);
    const fat_entry d = entry_of(image_arg, "DIR");
    ASSERT_EQ(word_at(d.raw, 26), 341) << "the directory must start in cluster 341";
    const run_result r = fat_tool({"-l", image_arg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted(listed_paths(r.out)), mtools_paths(image_arg));
    EXPECT_EQ(listed_paths(r.out).size(), 32u);
}

struct refusal {
    const char *what;
    std::vector<std::string> args; // IMG for the image
    const char *reason = nullptr;  // a part of the message, when given
};

// Each refusal: status 2, one line on standard error naming the image or
// the path, and the image byte for byte as it was.
void expect_refusals(const std::string &image_arg, const std::string &file,
                     const std::vector<refusal> &refusals)
{
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> args = r.args;
        for (std::string &a : args)
            if (a == "IMG")
                a = image_arg;
        const std::string before = contents_of(file);
        const run_result result = fat_tool(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("datomark-fat: " + image_arg, 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        if (r.reason != nullptr) {
            EXPECT_NE(result.err.find(r.reason), std::string::npos) << result.err;
        }
        EXPECT_EQ(contents_of(file), before);
    }
}

TEST_F(fat_tool_images, refusals_leave_the_image_as_it_was)
{
    std::string image_arg;
    const std::string file = make_image(image_kinds[0], &image_arg);
    expect_refusals(image_arg, file,
                    {
                        {"a missing part", {"IMG", "/sub/none.txt", "1"}},
                        {"a file used as a directory", {"IMG", "/lower.txt/x", "1"}},
                        {"an empty path", {"IMG", "", "1"}},
                        {"the root", {"IMG", "/", "1"}},
                        {"the root, written another way", {"IMG", "\\\\", "1"}},
                    });
    expect_refusals(image_arg + ".none", file, {{"no such image", {"IMG", "lower.txt", "1"}}});
    const run_result directory = fat_tool({"-l", dir});
    EXPECT_EQ(directory.status, 2);
    EXPECT_EQ(directory.err, "datomark-fat: " + dir + ": " + strerror(EISDIR) + "\n");

    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    expect_refusals(image_arg, file,
                    {{"set on a read-only image", {"IMG", "lower.txt", "1"}},
                     {"clamp on a read-only image", {"-c", "1", "IMG"}}});
    EXPECT_EQ(fat_tool({"-l", image_arg}).status, 0) << "listing only reads";
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
}

// A real file-size limit (RLIMIT_FSIZE, set in the child): set refuses an
// entry past it, clamp an image with any directory entry past it, both
// before any write (status 2, the image as it was); below the limit they
// work; a listing written to a file past the limit fails as a write does
// (status 2). SIGXFSZ ends none of them.
TEST_F(fat_tool_images, a_file_size_limit_refuses_before_writing_and_never_kills)
{
    std::string image_arg;
    const std::string file = make_image(image_kinds[0], &image_arg);
    const std::string pristine = contents_of(file);
    const rlim_t root_end = entry_of(image_arg, "UPPER.TXT").offset + 32;
    ASSERT_GT(entry_of(image_arg, "sub/deeper/x.TXT").offset, root_end);
    const std::string refused =
        "datomark-fat: " + image_arg +
        ": stamps lie past the file-size limit (ulimit -f), where no write reaches\n";
    const std::string to_file = "exec \"$0\" \"$@\" >" + dir + "/listing.txt";
    const struct {
        const char *name;
        std::vector<std::string> args;
        rlim_t limit;
        int status;
        std::string err;
    } rows[] = {
        {"set, the entry past the limit",
         {image_arg, "sub/deeper/x.TXT", "1"},
         root_end,
         2,
         refused},
        {"set, the entry ending at the limit", {image_arg, "UPPER.TXT", "1"}, root_end, 0, ""},
        {"clamp, entries past the limit", {"-c", "1", image_arg}, root_end, 2, refused},
        {"clamp, the limit at the image's end", {"-c", "1", image_arg}, pristine.size(), 0, ""},
        {"-l to a file",
         {"-c", to_file, DATOMARK_FAT_PATH, "-l", image_arg},
         64,
         2,
         "datomark-fat: cannot write the listing\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        write_bytes(file, 0, pristine);
        const bool shell = row.args[0] == "-c" && row.args[1] == to_file;
        const run_result r = run_program(shell ? "/bin/sh" : DATOMARK_FAT_PATH, row.args, "UTC", -1,
                                         nullptr, row.limit);
        EXPECT_EQ(r.status, row.status) << "a signal ends a run with no status";
        EXPECT_EQ(r.err, row.err);
        if (row.status != 0 || shell) {
            EXPECT_EQ(contents_of(file), pristine);
            continue;
        }
        EXPECT_NE(contents_of(file), pristine) << "nothing was written";
        EXPECT_TRUE(fsck_clean(image_arg));
    }
}

// NUMBER is read strictly before the image is opened: a typo is a usage
// error and writes nothing; @EPOCH sets that Unix time's words in TZ.
TEST_F(fat_tool_images, number_is_strict_and_takes_epoch)
{
    std::string image_arg;
    const std::string file = make_image(image_kinds[0], &image_arg);
    const std::string before = contents_of(file);
    for (const char *typo : {"abc", "12abc", " 5", "", "0x10", "1e3", "--5", "@abc", "@ 5", "@"}) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{image_arg, "lower.txt", typo},
              std::vector<std::string>{"-c", typo, image_arg}}) {
            SCOPED_TRACE(testing::PrintToString(args));
            const run_result r = fat_tool(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("Usage: datomark-fat"), std::string::npos) << r.err;
        }
    }
    for (const char *far : {"@315532799", "@4354819200", "@-5"}) {
        SCOPED_TRACE(far);
        const run_result r = fat_tool({"-c", far, image_arg});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  std::string("datomark-fat: not a Unix time from 1980 to 2107: ") + far + "\n");
    }
    EXPECT_EQ(contents_of(file), before);

    // 1994-01-01 12:00:00 UTC is 13:00 in Berlin, 07:00 in the tz database's
    // EST5EDT (a file, not a rule); "+" and "-" forms wrap as datomark's do.
    const struct {
        const char *zone, *number;
        uint32_t words;
    } sets[] = {{"UTC", "@757425600", 471949312u},
                {"Europe/Berlin", "@757425601", 471951360u},
                {"EST5EDT", "@757425600", 471939072u},
                {"UTC", "+471949312", 471949312u},
                {"UTC", "-2145320960", 2149646336u}};
    for (const auto &c : sets) {
        SCOPED_TRACE(c.number);
        const run_result r =
            run_program(DATOMARK_FAT_PATH, {image_arg, "lower.txt", c.number}, c.zone);
        EXPECT_EQ(r.status, 0) << r.err;
        const fat_entry e = entry_of(image_arg, "lower.txt");
        EXPECT_EQ(static_cast<uint32_t>(word_at(e.raw, 24)) << 16 | word_at(e.raw, 22), c.words);
    }
}

TEST_F(fat_tool_images, damaged_images_are_refused)
{
    struct damage {
        const char *what;
        uint64_t at;
        std::string bytes;
    };
    // The floppy: 512-byte sectors, one reserved, FATs at 512, 9 sectors
    // each; "many" is the first directory made, in cluster 2 on.
    const damage damages[] = {
        {"no boot signature", 510, std::string("\0\0", 2)},
        {"bytes per sector not a power of two", 11, std::string("\x2C\x01", 2)}, // 300
        {"bytes per sector above 4096", 11, std::string("\x00\x20", 2)},         // 8192
        {"sectors per cluster not a power of two", 13, "\x03"},
        {"no FAT", 16, std::string("\0", 1)},
        {"sectors that run past the counts", 19, std::string("\x10\x00", 2)}, // 16 sectors
    };
    for (const damage &d : damages) {
        std::string image_arg;
        const std::string file = make_image(image_kinds[0], &image_arg);
        write_bytes(file, d.at, d.bytes);
        expect_refusals(image_arg, file,
                        {{d.what, {"-l", "IMG"}},
                         {d.what, {"IMG", "lower.txt", "1"}},
                         {d.what, {"-c", "1", "IMG"}}});
    }

    std::string image_arg;
    const std::string file = make_image(image_kinds[0], &image_arg);
    std::filesystem::resize_file(file, 1024 * 1024);
    expect_refusals(image_arg, file, {{"a truncated image", {"-l", "IMG"}}});
}

// The chain of "many" (several clusters) turned back on its first cluster.
TEST_F(fat_tool_images, a_directory_chain_that_loops_is_refused)
{
    for (const char *link : {"loop", "free", "outside"}) {
        SCOPED_TRACE(link);
        std::string image_arg;
        const std::string file = make_image(image_kinds[0], &image_arg);
        const uint32_t first = word_at(entry_of(image_arg, "many").raw, 26);
        const uint32_t to = std::string(link) == "loop"   ? first
                            : std::string(link) == "free" ? 0
                                                          : 0xFF0;
        // A 12-bit entry: the low nibble of a byte pair for even clusters.
        const uint64_t at = 512 + first + first / 2;
        const std::string image = contents_of(file);
        uint16_t pair = static_cast<uint16_t>(static_cast<uint8_t>(image[at]) |
                                              static_cast<uint8_t>(image[at + 1]) << 8);
        pair = first & 1 ? static_cast<uint16_t>((pair & 0x000F) | to << 4)
                         : static_cast<uint16_t>((pair & 0xF000) | to);
        write_bytes(file, at, std::string{static_cast<char>(pair), static_cast<char>(pair >> 8)});
        expect_refusals(image_arg, file,
                        {{"list", {"-l", "IMG"}},
                         {"clamp", {"-c", "1", "IMG"}},
                         {"set inside", {"IMG", "many/F69.TXT", "1"}}});
    }
}

// Images written by hand: the geometry read from a boot sector here, on
// its own, and directories, long names and chains put in place byte by
// byte, so that the code under test lays out nothing it is tested on.
struct geometry {
    uint64_t base = 0;
    uint32_t sector, cluster_bytes, reserved, fats, fat_sectors, root_entries;
    int bits;

    uint64_t fat_start() const
    {
        return base + uint64_t(reserved) * sector;
    }
    uint64_t data_start() const
    {
        return fat_start() + uint64_t(fats) * fat_sectors * sector +
               (root_entries * 32ull + sector - 1) / sector * sector;
    }
    uint64_t cluster_at(uint32_t cluster) const
    {
        return data_start() + uint64_t(cluster - 2) * cluster_bytes;
    }
};

std::string bytes_at(const std::string &file, uint64_t at, size_t length)
{
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    return bytes;
}

uint32_t number_at(const std::string &bytes, size_t at, int size)
{
    uint32_t n = 0;
    for (int i = size - 1; i >= 0; i--)
        n = n << 8 | static_cast<uint8_t>(bytes[at + i]);
    return n;
}

std::string little(uint32_t n, int size)
{
    std::string bytes;
    for (int i = 0; i < size; i++)
        bytes += static_cast<char>(n >> 8 * i);
    return bytes;
}

geometry geometry_of(const std::string &file, int bits, uint64_t base = 0)
{
    const std::string boot = bytes_at(file, base, 512);
    geometry g;
    g.base = base;
    g.sector = number_at(boot, 11, 2);
    g.cluster_bytes = g.sector * static_cast<uint8_t>(boot[13]);
    g.reserved = number_at(boot, 14, 2);
    g.fats = static_cast<uint8_t>(boot[16]);
    g.root_entries = number_at(boot, 17, 2);
    g.fat_sectors = bits == 32 ? number_at(boot, 36, 4) : number_at(boot, 22, 2);
    g.bits = bits;
    return g;
}

// The first FAT as bytes, changed entry by entry and written to every copy.
struct fat_table {
    geometry g;
    std::string bytes;

    void set(uint32_t cluster, uint32_t value)
    {
        if (g.bits == 32) {
            bytes.replace(cluster * 4ull, 4, little(value, 4));
        } else if (g.bits == 16) {
            bytes.replace(cluster * 2ull, 2, little(value, 2));
        } else {
            const size_t at = cluster + cluster / 2;
            uint32_t pair = number_at(bytes, at, 2);
            pair = cluster & 1 ? (pair & 0x000F) | value << 4 : (pair & 0xF000) | value;
            bytes.replace(at, 2, little(pair, 2));
        }
    }
    void save(const std::string &file) const
    {
        for (uint32_t copy = 0; copy < g.fats; copy++)
            write_bytes(file, g.fat_start() + uint64_t(copy) * g.fat_sectors * g.sector, bytes);
    }
};

fat_table fat_of(const std::string &file, const geometry &g)
{
    return {g, bytes_at(file, g.fat_start(), size_t(g.fat_sectors) * g.sector)};
}

uint32_t end_of_chain(int bits)
{
    return bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

// An 8.3 entry, "NAME    EXT" blank-padded, stamped 2024-05-01 12:00:00.
std::string short_entry(const std::string &name83, uint8_t attributes, uint32_t cluster,
                        uint32_t size = 0)
{
    const std::string time = little(12 << 11, 2), date = little((2024 - 1980) << 9 | 5 << 5 | 1, 2);
    return name83 + std::string(1, static_cast<char>(attributes)) + std::string(2, '\0') + time +
           date + date + little(cluster >> 16, 2) + time + date + little(cluster & 0xFFFF, 2) +
           little(size, 4);
}

uint8_t checksum_of(const std::string &name83)
{
    uint8_t sum = 0;
    for (char c : name83)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
    return sum;
}

// The entries of a long name (UTF-16 units) before its 8.3 entry.
std::string long_entries(const std::u16string &name, const std::string &name83)
{
    std::u16string units = name;
    if (units.size() % 13 != 0)
        units += u'\0';
    while (units.size() % 13 != 0)
        units += u'\xFFFF';
    const size_t parts = units.size() / 13;
    std::string out;
    for (size_t part = parts; part >= 1; part--) {
        std::string e(32, '\0');
        e[0] = static_cast<char>(part | (part == parts ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = static_cast<char>(checksum_of(name83));
        const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < 13; i++)
            e.replace(at[i], 2, little(units[(part - 1) * 13 + i], 2));
        out += e;
    }
    return out;
}

// A directory of its own from cluster on, in as many clusters as its
// entries need, one after the other: ".", "..", then entries. The next
// free cluster after it.
uint32_t put_directory(const std::string &file, const geometry &g, fat_table *fat, uint32_t cluster,
                       uint32_t parent, const std::string &entries)
{
    const std::string bytes = short_entry(".          ", 0x10, cluster) +
                              short_entry("..         ", 0x10, parent) + entries;
    const uint32_t count =
        static_cast<uint32_t>((bytes.size() + g.cluster_bytes - 1) / g.cluster_bytes);
    write_bytes(file, g.cluster_at(cluster), bytes);
    for (uint32_t i = 0; i + 1 < count; i++)
        fat->set(cluster + i, cluster + i + 1);
    fat->set(cluster + count - 1, end_of_chain(g.bits));
    return cluster + count;
}

// One cluster fewer free in a FAT32 volume's FSInfo count, so fsck.fat
// finds it in step with a directory placed by hand.
void count_one_cluster_used(const std::string &file, const geometry &g)
{
    const uint64_t info = uint64_t(number_at(bytes_at(file, 0, 512), 48, 2)) * g.sector;
    write_bytes(file, info + 488, little(number_at(bytes_at(file, info + 488, 4), 0, 4) - 1, 4));
}

// An image of the kind with nothing in it.
std::string empty_image(const std::string &dir, const image_kind &kind)
{
    const std::string path = dir + "/" + kind.name + "-empty.img";
    std::filesystem::remove(path);
    std::string make = kind.make;
    make.replace(make.find("IMG"), 3, path);
    EXPECT_EQ(shell(make), 0) << make;
    return path;
}

// A part numbered 0 after a complete long name, with the same checksum:
// once stored 13 units before the name's buffer. It is no part of any
// name, so the entry after it keeps its 8.3 name.
TEST_F(fat_tool_images, a_long_name_part_numbered_0_is_no_part)
{
    std::string image_arg;
    const std::string file = make_image(image_kinds[0], &image_arg);
    const fat_entry named = entry_of(image_arg, "A long file name.txt");
    const uint64_t first_part = named.offset - 2 * fat_entry_size; // 0x42, then 0x01
    std::string second = bytes_at(file, first_part + fat_entry_size, fat_entry_size);
    second[0] = 0x41; // the name's first 13 units, complete
    std::string orphan = second;
    orphan[0] = 0x20; // part 0, not the last
    write_bytes(file, first_part, second + orphan);

    const run_result listed = fat_tool({"-l", image_arg});
    EXPECT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> paths = listed_paths(listed.out);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/ALONGF~1.TXT"), 1)
        << testing::PrintToString(paths);
    EXPECT_EQ(paths.size(), mtools_paths(image_arg).size());
    EXPECT_EQ(fat_tool({image_arg, "ALONGF~1.TXT", "471949312"}).status, 0);
    EXPECT_EQ(fat_tool({"-c", "471949312", image_arg}).status, 0);
}

// A FAT32 volume of one-cluster directories and files put in by hand,
// each case with one fault of its chains; all refused before anything is
// listed or written.
TEST_F(fat_tool_images, chains_that_loop_or_share_clusters_are_refused)
{
    struct chain_case {
        const char *what;
        std::vector<std::pair<uint32_t, uint32_t>> links; // FAT entries changed
        uint32_t file_cluster;                            // of /FILE.BIN
        uint32_t second_dir;                              // of /TWO, 0 for none
    };
    // The root is cluster 2; /ONE is cluster 3 and holds X.TXT in 4.
    const chain_case cases[] = {
        {"the root's chain back on itself", {{2, 2}}, 5, 0},
        {"a directory's chain back on itself", {{3, 3}}, 5, 0},
        {"a directory's chain into the root", {{3, 2}}, 5, 0},
        {"a directory reached twice", {}, 5, 3},
        {"a file that starts in a directory", {}, 3, 0},
        {"a file whose chain runs into the root", {{5, 2}}, 5, 0},
        {"a file whose chain runs into a directory", {{5, 6}, {6, 3}}, 5, 0},
        {"two files that share a cluster", {}, 4, 0},
        {"a file's chain back on itself", {{5, 5}}, 5, 0},
    };
    for (const chain_case &c : cases) {
        SCOPED_TRACE(c.what);
        // 2 MiB: FAT32 by its boot sector, small enough to compare whole.
        const std::string file =
            empty_image(dir, {"fat32_2MiB", "mkfs.fat -F 32 -s 1 -C IMG 2048", 0});
        const std::string &image_arg = file;
        const geometry g = geometry_of(file, 32);
        fat_table fat = fat_of(file, g);
        const auto put_root = [&](uint32_t file_cluster, uint32_t second_dir) {
            std::string root = short_entry("ONE        ", 0x10, 3) +
                               short_entry("FILE    BIN", 0x20, file_cluster, 100);
            if (second_dir != 0)
                root += short_entry("TWO        ", 0x10, second_dir);
            write_bytes(file, g.cluster_at(2), root);
        };
        put_root(5, 0);
        put_directory(file, g, &fat, 3, 0, short_entry("X       TXT", 0x20, 4, 10));
        fat.set(4, end_of_chain(32));
        fat.set(5, end_of_chain(32));
        fat.save(file);
        ASSERT_EQ(fat_tool({"-l", image_arg}).status, 0) << "sound before the fault";
        put_root(c.file_cluster, c.second_dir);
        for (const auto &[cluster, next] : c.links)
            fat.set(cluster, next);
        fat.save(file);
        expect_refusals(image_arg, file,
                        {{"list", {"-l", "IMG"}, "damaged"},
                         {"clamp", {"-c", "1", "IMG"}, "damaged"},
                         {"set", {"IMG", "ONE/X.TXT", "1"}, "damaged"}});
    }
}

// The FAT32 root, one cluster of deleted entries, chained to itself on a
// volume that claims 32 GiB, in a sparse file that stores a few KiB:
// refused at once, where a walk with a budget of the volume's clusters
// reads 64 million of them first (and is killed as hung here).
TEST_F(fat_tool_images, a_loop_costs_nothing_however_large_the_volume_claims)
{
    const std::string file = dir + "/claims-32GiB.img";
    const uint64_t sectors = 64ull << 20; // 512 bytes each
    const uint32_t fat_sectors = static_cast<uint32_t>((sectors + 2) * 4 / 512 + 1);
    std::string boot(512, '\0');
    boot.replace(0, 3, "\xEB\x58\x90");
    boot.replace(11, 2, little(512, 2));
    boot[13] = 1;                       // a sector per cluster
    boot.replace(14, 2, little(32, 2)); // reserved
    boot[16] = 1;                       // one FAT
    boot[21] = static_cast<char>(0xF8);
    boot.replace(32, 4, little(static_cast<uint32_t>(sectors), 4));
    boot.replace(36, 4, little(fat_sectors, 4));
    boot.replace(44, 4, little(2, 4)); // the root's cluster
    boot.replace(510, 2, "\x55\xAA");
    {
        std::ofstream(file, std::ios::binary) << boot;
    }
    std::filesystem::resize_file(file, sectors * 512);
    write_bytes(file, 32 * 512, little(0x0FFFFFF8, 4) + little(0x0FFFFFFF, 4) + little(2, 4));
    // Deleted entries fill the cluster, so a reader goes on to the next.
    std::string deleted = short_entry("\xE5OLD    TXT", 0x20, 0);
    for (int i = 0; i < 4; i++)
        deleted += deleted;
    write_bytes(file, (32ull + fat_sectors) * 512, deleted);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-l", file}, std::vector<std::string>{"-c", "1", file},
          std::vector<std::string>{file, "A.TXT", "1"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const run_result r = fat_tool(args);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    }
}

// Sound trees deeper and longer than a fixed path buffer holds: 2,100
// nested directories on a floppy, and six levels of 255-character long
// names of three UTF-8 bytes each (a path of 4,603 bytes), both
// fsck.fat-clean.
TEST_F(fat_tool_images, deep_trees_and_long_paths_are_sound)
{
    struct depth_case {
        const char *what;
        int levels;
        std::u16string long_name; // "" for 8.3 names only
    };
    const depth_case cases[] = {
        {"2,100 levels", 2100, u""},
        {"six 255-character names", 6, std::u16string(255, u'\u65E5')},
    };
    for (const depth_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = empty_image(dir, image_kinds[0]);
        const geometry g = geometry_of(file, 12);
        fat_table fat = fat_of(file, g);
        std::string shown = c.long_name.empty() ? "D" : "";
        for (size_t i = 0; i < c.long_name.size(); i++)
            shown += "\xE6\x97\xA5";
        const std::string entry =
            (c.long_name.empty() ? "" : long_entries(c.long_name, "D          "));
        uint32_t parent = 0, cluster = 2;
        std::vector<std::string> expected;
        std::string path;
        // Each directory holds the next, the last a file.
        std::vector<uint32_t> clusters;
        for (int level = 0; level < c.levels; level++) {
            clusters.push_back(cluster);
            cluster += static_cast<uint32_t>((64 + entry.size() + 32 + g.cluster_bytes - 1) /
                                             g.cluster_bytes);
        }
        for (int level = 0; level < c.levels; level++) {
            const bool last = level + 1 == c.levels;
            const std::string inside =
                last ? short_entry("LAST    TXT", 0x20, 0)
                     : entry + short_entry("D          ", 0x10, clusters[level + 1]);
            put_directory(file, g, &fat, clusters[level], parent, inside);
            path += "/" + shown;
            expected.push_back(path + "/");
            parent = clusters[level];
        }
        expected.push_back(path + "/LAST.TXT");
        write_bytes(file, g.data_start() - g.root_entries * 32ull,
                    entry + short_entry("D          ", 0x10, clusters[0]));
        fat.save(file);
        ASSERT_TRUE(fsck_clean(file));

        const run_result r = fat_tool({"-l", file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listed_paths(r.out), expected);
        EXPECT_EQ(fat_tool({"-c", "471949312", file}).status, 0);
        EXPECT_EQ(word_at(entry_of(file, expected.back()).raw, 24), 471949312 >> 16);
        EXPECT_TRUE(fsck_clean(file));
    }
}

// What mkfs.fat -F 32 makes for small partitions with 4096-byte sectors:
// FAT32 by its boot sector, with fewer clusters than FAT16 could hold
// (mtools takes it for FAT16 and cannot write it, so the entries are put
// in by hand).
TEST_F(fat_tool_images, small_fat32_volumes_are_fat32)
{
    const std::string file = dir + "/esp.img";
    ASSERT_EQ(shell("truncate -s 100M '" + file + "' && mkfs.fat -F 32 -S 4096 '" + file + "'"), 0);
    fat_volume v;
    ASSERT_EQ(open_volume(file, &v), fat_ok);
    EXPECT_EQ(v.bits, 32);
    EXPECT_LT(v.cluster_count, 65525u);
    close_fat_volume(v);
    const geometry g = geometry_of(file, 32);
    fat_table fat = fat_of(file, g);
    write_bytes(file, g.cluster_at(2),
                short_entry("EFI        ", 0x10, 3) + short_entry("LOWER   TXT", 0x20, 0));
    const std::string name83 = "BOOTX~1 EFI";
    put_directory(file, g, &fat, 3, 0,
                  long_entries(u"bootx64.efi", name83) + short_entry(name83, 0x20, 0));
    fat.save(file);
    count_one_cluster_used(file, g);
    ASSERT_TRUE(fsck_clean(file));

    const run_result r = fat_tool({"-l", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed_paths(r.out),
              (std::vector<std::string>{"/EFI/", "/EFI/bootx64.efi", "/LOWER.TXT"}));
    EXPECT_EQ(fat_tool({file, "efi/BOOTX64.EFI", "471949312"}).status, 0);
    EXPECT_EQ(word_at(entry_of(file, "efi/bootx64.efi").raw, 24), 471949312 >> 16);
    EXPECT_EQ(fat_tool({"-c", "450953216", file}).status, 0); // 1993-07-01
    EXPECT_EQ(word_at(entry_of(file, "LOWER.TXT").raw, 24), 450953216 >> 16);
    EXPECT_TRUE(fsck_clean(file));
}

// A chain of 30,000 one-cluster directories, each holding the next: far
// deeper than any real tree, walked without recursion or a path buffer.
TEST_F(fat_tool_images, a_tree_30000_directories_deep_is_walked)
{
    const std::string file = empty_image(dir, image_kinds[2]);
    const geometry g = geometry_of(file, 32);
    fat_table fat = fat_of(file, g);
    const uint32_t levels = 30000;
    std::string data = short_entry("D          ", 0x10, 3); // the root, cluster 2
    data.resize(g.cluster_bytes, '\0');
    for (uint32_t cluster = 3; cluster < 3 + levels; cluster++) {
        const uint32_t parent = cluster == 3 ? 0 : cluster - 1;
        std::string d = short_entry(".          ", 0x10, cluster) +
                        short_entry("..         ", 0x10, parent) +
                        (cluster + 1 < 3 + levels ? short_entry("D          ", 0x10, cluster + 1)
                                                  : short_entry("LAST    TXT", 0x20, 0));
        d.resize(g.cluster_bytes, '\0');
        data += d;
        fat.set(cluster, end_of_chain(32));
    }
    write_bytes(file, g.cluster_at(2), data);
    fat.save(file);

    // 10,000 levels down: as long a path as a Windows command line holds.
    std::string path = "D";
    for (uint32_t i = 0; i < 10000; i++)
        path += "/D";
    EXPECT_EQ(fat_tool({file, path, "100000000"}).status, 0);
    const run_result r = fat_tool({"-c", "471949312", file});
    EXPECT_EQ(r.status, 0) << r.err;

    struct deepest {
        uint32_t depth = 0;
        int entries = 0;
        int later = 0;
    } seen;
    fat_volume v;
    ASSERT_EQ(open_volume(file, &v), fat_ok);
    const auto look = [](const fat_entry &e, void *context) {
        auto &s = *static_cast<deepest *>(context);
        s.depth = std::max(s.depth, e.depth);
        s.entries++;
        s.later += number_from_stamp(read_entry_stamps(e).written) > 471949312u;
        return 0;
    };
    EXPECT_EQ(visit_fat_entries(v, look, &seen), fat_ok);
    close_fat_volume(v);
    EXPECT_EQ(seen.depth, levels);
    EXPECT_EQ(seen.entries, 3 * static_cast<int>(levels) + 1);
    EXPECT_EQ(seen.later, 0);
    const fat_entry last = entry_of(file, path);
    EXPECT_EQ(word_at(last.raw, 24), 100000000 >> 16) << "set, then kept";
    EXPECT_EQ(last.depth, 10000u);
}

// A sparse 8 GiB FAT32 volume with a directory placed 5 GiB in: its
// entries listed, set and clamped at offsets beyond 32 bits, on every
// build, the 32-bit one too.
TEST_F(fat_tool_images, entries_past_4_GiB)
{
    const std::string file = dir + "/8GiB.img";
    ASSERT_EQ(shell("truncate -s 8G '" + file + "' && mkfs.fat -F 32 '" + file + "'"), 0);
    const geometry g = geometry_of(file, 32);
    const uint32_t far =
        2 + static_cast<uint32_t>(((5ull << 30) - g.data_start()) / g.cluster_bytes);
    fat_table fat = fat_of(file, g);
    write_bytes(file, g.cluster_at(2), short_entry("FAR        ", 0x10, far));
    const std::string name83 = "AFILEF~1TXT";
    put_directory(file, g, &fat, far, 0,
                  long_entries(u"A file far away.txt", name83) + short_entry(name83, 0x20, 0));
    fat.save(file);
    count_one_cluster_used(file, g);
    ASSERT_TRUE(fsck_clean(file));

    const run_result r = fat_tool({"-l", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1486970880\t2024-05-01 12:00:00\t/FAR/\n"
                     "1486970880\t2024-05-01 12:00:00\t/FAR/A file far away.txt\n");
    const std::string path = "FAR/A file far away.txt";
    const uint64_t at = entry_of(file, path).offset;
    EXPECT_EQ(at, g.cluster_at(far) + 64 + 64);
    EXPECT_GT(at, 4ull << 30);
    EXPECT_EQ(fat_tool({file, path, "471949312"}).status, 0);
    EXPECT_EQ(number_at(bytes_at(file, at + 22, 4), 0, 4), 471949312u);
    EXPECT_EQ(fat_tool({"-c", "450953216", file}).status, 0);
    EXPECT_EQ(number_at(bytes_at(file, at + 22, 4), 0, 4), 450953216u);
    EXPECT_EQ(number_at(bytes_at(file, at + 14, 4), 0, 4), 450953216u) << "created, clamped";
    EXPECT_NE(shell_output("mdir -i '" + file + "' ::/FAR").find("1993-07-01"), std::string::npos);
    EXPECT_TRUE(fsck_clean(file));
}

// The same for a volume that starts 5 GiB into its file, as FILE@@OFFSET:
// a directory near the volume's start is still past 4 GiB in the file.
TEST_F(fat_tool_images, a_volume_past_4_GiB_in_its_file)
{
    const std::string file = dir + "/disk.img";
    const uint64_t base = 5ull << 30;
    ASSERT_EQ(shell("truncate -s 6G '" + file + "' && mkfs.fat -F 32 --offset " +
                    std::to_string(base / 512) + " '" + file + "' 1048576"),
              0);
    const std::string image_arg = file + "@@" + std::to_string(base);
    const geometry g = geometry_of(file, 32, base);
    fat_table fat = fat_of(file, g);
    write_bytes(file, g.cluster_at(2), short_entry("FAR        ", 0x10, 3));
    put_directory(file, g, &fat, 3, 0, short_entry("FILE    TXT", 0x20, 0));
    fat.save(file);

    const run_result r = fat_tool({"-l", image_arg});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listed_paths(r.out), (std::vector<std::string>{"/FAR/", "/FAR/FILE.TXT"}));
    const uint64_t at = g.cluster_at(3) + 64;
    EXPECT_EQ(entry_of(image_arg, "FAR/FILE.TXT").offset, at);
    EXPECT_EQ(fat_tool({image_arg, "far/file.txt", "471949312"}).status, 0);
    EXPECT_EQ(number_at(bytes_at(file, at + 22, 4), 0, 4), 471949312u);
    EXPECT_EQ(fat_tool({"-c", "450953216", image_arg}).status, 0);
    EXPECT_EQ(number_at(bytes_at(file, at + 22, 4), 0, 4), 450953216u);
    EXPECT_NE(shell_output("mdir -i '" + image_arg + "' ::/FAR").find("1993-07-01"),
              std::string::npos);
}

} // namespace

namespace
{

// Long names that hold what a listing line is made of: each is shown
// escaped, so that every line is exactly one entry, and each is found by
// its name as stored (by its 8.3 name where it holds a path separator).
TEST_F(fat_tool_images, listed_names_are_escaped_one_entry_a_line)
{
    struct name_case {
        std::u16string stored;
        const char *name83;
        std::string shown;
        std::string find; // the PATH argument that names it
    };
    const name_case cases[] = {
        {u"x\n2149646336\t2044-01-01 00:00:00\t/forged.txt", "FORGED1 TXT",
         "x\\n2149646336\\t2044-01-01 00:00:00\\t\\057forged.txt", "FORGED1.TXT"},
        {u"a/b", "AB         ", "a\\057b", "AB"},
        {u"back\\slash", "BACKSL~1   ", "back\\\\slash", "BACKSL~1"},
        {u"bell\a del\x7F", "BELL       ", "bell\\007 del\\177", "bell\a del\x7F"},
        {u"tab\there", "TAB        ", "tab\\there", "tab\there"},
        {u"caf\u00E9 \u65E5", "CAF        ", "caf\xC3\xA9 \xE6\x97\xA5",
         "caf\xC3\xA9 \xE6\x97\xA5"},
    };
    const std::string file = empty_image(dir, image_kinds[0]);
    const geometry g = geometry_of(file, 12);
    std::string root;
    for (const name_case &c : cases)
        root += long_entries(c.stored, c.name83) + short_entry(c.name83, 0x20, 0);
    write_bytes(file, g.data_start() - g.root_entries * 32ull, root);
    ASSERT_TRUE(fsck_clean(file));

    const run_result r = fat_tool({"-l", file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected;
    for (const name_case &c : cases)
        expected.push_back("1486970880\t2024-05-01 12:00:00\t/" + c.shown);
    EXPECT_EQ(lines_of(r.out), expected);

    for (const name_case &c : cases) {
        SCOPED_TRACE(c.find);
        EXPECT_EQ(fat_tool({file, c.find, "471949312"}).status, 0);
        EXPECT_EQ(word_at(entry_of(file, c.find).raw, 24), 471949312 >> 16);
    }
}

} // namespace

// OFFSET in the forms mtools reads, on a real image made with an offset:
// each names the same volume; a leading 0 stays decimal.
TEST_F(fat_tool_images, offsets_as_mtools_writes_them)
{
    std::string image_arg;
    const std::string file = make_image(image_kinds[3], &image_arg);
    ASSERT_EQ(image_kinds[3].offset, 1048576u);
    const std::string listing = fat_tool({"-l", image_arg}).out;
    ASSERT_NE(listing, "");
    for (const char *offset : {"1M", "1m", "1024K", "1024k", "2048s", "2048S", "0x100000",
                               "0X100000", "0x800s", "01048576", "0x400K"}) {
        SCOPED_TRACE(offset);
        const run_result r = fat_tool({"-l", file + "@@" + offset});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, listing);
    }
    const struct {
        const char *offset;
        const char *why;
    } refused[] = {
        {"1MB", "the offset after @@ is not a number of bytes"},
        {"1 M", "the offset after @@ is not a number of bytes"},
        {"0x", "the offset after @@ is not a number of bytes"},
        {"M", "the offset after @@ is not a number of bytes"},
        {"17M", "the offset after @@ is at or past the end of the file"},
        {"1G", "the offset after @@ is at or past the end of the file"},
        {"2M", "not a FAT file system"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.offset);
        const std::string arg = file + "@@" + c.offset;
        const run_result r = fat_tool({"-l", arg});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "datomark-fat: " + arg + ": " + c.why + "\n");
    }
}

// A whole-disk image is no FAT file system: the refusal is followed by a
// line per partition, with the FILE@@OFFSET that opens it (in MiB where it
// is whole ones), its size and type; those holding FAT then list. Tables
// written by sfdisk, volumes by mkfs.fat --offset.
TEST_F(fat_tool_images, a_disk_image_lists_its_partitions)
{
    if (shell("command -v sfdisk >/dev/null") != 0)
        GTEST_SKIP() << "no sfdisk (fdisk) to write partition tables";
    const std::string gpt_disk = dir + "/gpt.img";
    const std::string mbr_disk = dir + "/mbr.img";
    const std::string no_table = dir + "/zeros.img";
    const struct {
        const char *what;
        std::string file;
        std::string make;
        std::vector<std::string> lines; // after the refusal, each "ARG, SIZE, TYPE"
        std::vector<std::string> fat;   // the FILE@@OFFSETs that hold FAT
    } cases[] = {
        {"MBR, with a logical partition",
         mbr_disk,
         "truncate -s 40M '" + mbr_disk +
             "' && printf 'label: dos\\nstart=2048, size=20480, type=e\\n"
             "start=22528, size=30000, type=83\\ntype=5\\nstart=60000, size=2000, type=1\\n' | "
             "sfdisk -q '" +
             mbr_disk + "' && mkfs.fat -F 16 --offset 2048 '" + mbr_disk +
             "' 10240 && mkfs.fat -F 12 --offset 60000 '" + mbr_disk + "' 1000",
         {"partition 1: " + mbr_disk + "@@1M, 10 MiB, MBR type 0x0e",
          "partition 2: " + mbr_disk + "@@11M, 15360000 bytes, MBR type 0x83",
          "partition 5: " + mbr_disk + "@@30720000, 1024000 bytes, MBR type 0x01"},
         {mbr_disk + "@@1M", mbr_disk + "@@30720000"}},
        {"GPT",
         gpt_disk,
         "truncate -s 40M '" + gpt_disk +
             "' && printf 'label: gpt\\nstart=2048, size=20480, type=U\\n"
             "start=22528, size=20480, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n"
             "start=43008, size=1000, type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F\\n' | "
             "sfdisk -q '" +
             gpt_disk + "' && mkfs.fat -F 16 --offset 22528 '" + gpt_disk + "' 10240",
         {"partition 1: " + gpt_disk + "@@1M, 10 MiB, GPT type EFI system",
          "partition 2: " + gpt_disk + "@@11M, 10 MiB, GPT type Microsoft basic data",
          "partition 3: " + gpt_disk +
              "@@21M, 512000 bytes, GPT type 0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"},
         {gpt_disk + "@@11M"}},
        {"no table", no_table, "truncate -s 4M '" + no_table + "'", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(shell("sh -c \"" + c.make + "\""), 0) << c.make;
        for (const std::string &arg : {c.file, c.file + "@@2M"}) {
            const run_result r = fat_tool({"-l", arg});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            std::string expected = "datomark-fat: " + arg + ": not a FAT file system\n";
            for (const std::string &line : c.lines)
                expected += "datomark-fat: " + line + "\n";
            EXPECT_EQ(r.err, expected);
        }
        for (const std::string &arg : c.fat) {
            const run_result r = fat_tool({"-l", arg});
            EXPECT_EQ(r.status, 0) << arg << ": " << r.err;
        }
    }
}
