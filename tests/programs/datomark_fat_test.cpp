// datomark-fat and its FAT module on images made with mkfs.fat and filled
// with mcopy: listings against mtools, the exact bytes that set and clamp
// change, fsck.fat clean afterwards, the format's traps, and refusals that
// leave the image as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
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

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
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
// it was. A file's clusters are never followed, so any value shows it.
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

// The format's traps: the type comes from the count of clusters, not from
// the label text; the FAT32 root is a chain of clusters like any directory.
TEST_F(fat_tool_images, type_comes_from_the_cluster_count_not_the_label)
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

    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    expect_refusals(image_arg, file,
                    {{"set on a read-only image", {"IMG", "lower.txt", "1"}},
                     {"clamp on a read-only image", {"-c", "1", "IMG"}}});
    EXPECT_EQ(fat_tool({"-l", image_arg}).status, 0) << "listing only reads";
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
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

    // 1994-01-01 12:00:00 UTC is 13:00 in Berlin; "+" and "-" forms wrap as datomark's do.
    const struct {
        const char *zone, *number;
        uint32_t words;
    } sets[] = {{"UTC", "@757425600", 471949312u},
                {"Europe/Berlin", "@757425601", 471951360u},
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

TEST(fat_tool, wrong_calls_print_the_usage)
{
    const std::vector<std::vector<std::string>> calls = {
        {}, {"-l"}, {"img", "path"}, {"-x", "a", "b"}, {"-c", "1"}, {"img", "p", "1", "x"}};
    for (const auto &args : calls) {
        SCOPED_TRACE(testing::PrintToString(args));
        const run_result r = fat_tool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Usage: datomark-fat IMAGE PATH NUMBER", 0), 0u);
    }
}

} // namespace
