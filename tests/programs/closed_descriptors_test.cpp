// Every program that writes a file, run with standard input, output or
// error closed in turn, on a success and on a refusal: no image, archive or
// file it opens may take the closed descriptor's place, so the target's
// bytes are those of a run with all three open, and a refusal leaves them
// as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cab_builder.h"
#include "exfat_image_builder.h"
#include "fat_image_builder.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace
{

// Where two states first differ, as a failure shows it: images are too
// long to print whole.
std::string difference(const std::string &got, const std::string &expected)
{
    if (got == expected)
        return "";
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        at++;
    return "byte " + std::to_string(at) + " of " + std::to_string(expected.size()) +
           " differs; from there: " + testing::PrintToString(got.substr(at, 60));
}

constexpr uint32_t year_2001 = (21u << 9 | 1u << 5 | 1u) << 16; // 2001-01-01 00:00:00
constexpr uint32_t year_2020 = (40u << 9 | 1u << 5 | 1u) << 16; // 2020-01-01 00:00:00

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class closed_descriptors : public scratch_dir
{
  public:
    // Each target made afresh: an image, an archive, a file or a tree.
    std::string fat_image(bool damaged)
    {
        fat_image_builder b({});
        fat_entry_fields file = {"A~1.TXT", 0x20};
        file.written = stamp_from_number(year_2020);
        b.add(b.root(), file, u"a file.txt");
        const auto sub = b.add_directory(b.root(), {"SUB", 0x10});
        if (damaged)
            b.set_fat(sub.cluster, 0); // the directory's chain meets a free cluster
        const std::string path = dir + "/fat.img";
        EXPECT_TRUE(b.image.save(path));
        return path;
    }

    std::string exfat_image(bool stale)
    {
        exfat_image_builder b;
        exfat_file_fields file = {u"a file.txt"};
        file.written = year_2020;
        const uint64_t entry = b.add(b.root(), file);
        if (stale)
            b.image.put8(entry + 2, b.image.read(entry + 2, 1)[0] ^ 0xFF); // its checksum
        const std::string path = dir + "/exfat.img";
        EXPECT_TRUE(b.image.save(path));
        return path;
    }

    std::string zip_archive(bool damaged)
    {
        const std::string path = dir + "/a.zip";
        const std::string make = "python3 -c \"import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                 "    z.writestr(zipfile.ZipInfo('a.txt', (2020, 1, 1, 0, 0, 0)),"
                                 " 'text')\" " +
                                 path;
        EXPECT_EQ(std::system(make.c_str()), 0);
        if (damaged) // the local header's signature
            std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).put('X');
        return path;
    }

    std::string cabinet(bool damaged)
    {
        const std::string path = dir + "/a.cab";
        cab_plan s;
        s.members = {{"a.txt"}};
        std::string bytes = build_cabinet(s).bytes;
        if (damaged) // the signature
            bytes[0] = 'X';
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string file()
    {
        return make_file("file", 0644);
    }

    std::string tree()
    {
        const std::string top = dir + "/tree";
        std::filesystem::create_directories(top);
        write_text(top + "/f", "tree file\n");
        set_times(top + "/f", 1600000000, 1600000000);
        return top;
    }

    // What a run may change: an image's or archive's bytes; a file's and a
    // tree's mtime, with their bytes, which no program writes.
    static std::string state_of(const std::string &target)
    {
        const bool tree = std::filesystem::is_directory(target);
        const std::string file = tree ? target + "/f" : target;
        if (!tree && !file.ends_with("/file"))
            return contents_of(file);
        struct stat st = {};
        stat(file.c_str(), &st);
        return contents_of(file) + "\nmtime " + std::to_string(st.st_mtim.tv_sec);
    }
};

struct call {
    const char *name;
    const char *program;
    std::function<std::string(closed_descriptors *)> make; // the target, afresh
    std::vector<std::string> args; // TARGET stands for it, LISTING for the listing's file
    std::string input;             // the listing, read from "-" or LISTING; or none
    int status;                    // with all three open; 0 is a success that changes the target
};

} // namespace

TEST_F(closed_descriptors, leave_no_file_in_the_place_of_one)
{
    const std::string malformed = "not a listing line\n";
    const auto fat = [](bool damaged) {
        return [damaged](closed_descriptors *t) { return t->fat_image(damaged); };
    };
    const auto exfat = [](bool stale) {
        return [stale](closed_descriptors *t) { return t->exfat_image(stale); };
    };
    const auto zip = [](bool damaged) {
        return [damaged](closed_descriptors *t) { return t->zip_archive(damaged); };
    };
    const auto cab = [](bool damaged) {
        return [damaged](closed_descriptors *t) { return t->cabinet(damaged); };
    };
    const auto file = [](closed_descriptors *t) { return t->file(); };
    const auto tree = [](closed_descriptors *t) { return t->tree(); };
    // Listings that put back other stamps than the targets hold.
    const std::string fat_listing = "992083968\t2009-09-02 00:00:00\ta file.txt\n";
    const std::string zip_listing = "992083968\t2009-09-02 00:00:00\ta.txt\n";
    const std::string tree_listing = "992083968\t2009-09-02 00:00:00\tf\n";
    // clang-format off
    const std::vector<call> calls = {
        {"datomark, set", DATOMARK_PATH, file, {"TARGET", "471949312"}, "", 0},
        {"datomark, no such file", DATOMARK_PATH, file, {"TARGET/x", "471949312"}, "", 2},
        {"FAT, set", DATOMARK_FAT_PATH, fat(false), {"TARGET", "a file.txt", "1"}, "", 0},
        {"FAT, set of no entry", DATOMARK_FAT_PATH, fat(false), {"TARGET", "none", "1"}, "", 2},
        {"FAT, clamp", DATOMARK_FAT_PATH, fat(false), {"-c", "@1262304000", "TARGET"}, "", 0},
        {"FAT, clamp of a damaged image", DATOMARK_FAT_PATH, fat(true), {"-c", "1", "TARGET"}, "", 2},
        {"FAT, restore", DATOMARK_FAT_PATH, fat(false), {"-r", "-", "TARGET"}, fat_listing, 0},
        {"FAT, restore refused", DATOMARK_FAT_PATH, fat(false), {"-r", "-", "TARGET"}, malformed, 2},
        {"FAT, restore of a listing file refused", DATOMARK_FAT_PATH, fat(false),
         {"-r", "LISTING", "TARGET"}, malformed, 2},
        {"exFAT, set", DATOMARK_FAT_PATH, exfat(false), {"TARGET", "a file.txt", "1"}, "", 0},
        {"exFAT, set of no entry", DATOMARK_FAT_PATH, exfat(false), {"TARGET", "none", "1"}, "", 2},
        {"exFAT, clamp", DATOMARK_FAT_PATH, exfat(false), {"-c", "@1262304000", "TARGET"}, "", 0},
        {"exFAT, clamp of a stale set", DATOMARK_FAT_PATH, exfat(true),
         {"-c", "@1262304000", "TARGET"}, "", 2},
        {"exFAT, restore", DATOMARK_FAT_PATH, exfat(false), {"-r", "-", "TARGET"}, fat_listing, 0},
        {"exFAT, restore refused", DATOMARK_FAT_PATH, exfat(false), {"-r", "-", "TARGET"},
         malformed, 2},
        {"exFAT, restore of a listing file refused", DATOMARK_FAT_PATH, exfat(false),
         {"-r", "LISTING", "TARGET"}, malformed, 2},
        {"ZIP, set", DATOMARK_ZIP_PATH, zip(false), {"TARGET", "a.txt", "471949312"}, "", 0},
        {"ZIP, set of no entry", DATOMARK_ZIP_PATH, zip(false), {"TARGET", "none", "1"}, "", 2},
        {"ZIP, clamp", DATOMARK_ZIP_PATH, zip(false), {"-c", "@1262304000", "TARGET"}, "", 0},
        {"ZIP, clamp of a damaged archive", DATOMARK_ZIP_PATH, zip(true),
         {"-c", "@1262304000", "TARGET"}, "", 2},
        {"ZIP, restore", DATOMARK_ZIP_PATH, zip(false), {"-r", "-", "TARGET"}, zip_listing, 0},
        {"ZIP, restore refused", DATOMARK_ZIP_PATH, zip(false), {"-r", "-", "TARGET"}, malformed, 2},
        {"ZIP, restore of a listing file refused", DATOMARK_ZIP_PATH, zip(false),
         {"-r", "LISTING", "TARGET"}, malformed, 2},
        {"cabinet, set", DATOMARK_CAB_PATH, cab(false), {"TARGET", "a.txt", "471949312"}, "", 0},
        {"cabinet, set of no member", DATOMARK_CAB_PATH, cab(false), {"TARGET", "none", "1"}, "", 2},
        {"cabinet, clamp", DATOMARK_CAB_PATH, cab(false), {"-c", "@1262304000", "TARGET"}, "", 0},
        {"cabinet, clamp of a damaged cabinet", DATOMARK_CAB_PATH, cab(true),
         {"-c", "@1262304000", "TARGET"}, "", 2},
        {"cabinet, restore", DATOMARK_CAB_PATH, cab(false), {"-r", "-", "TARGET"}, zip_listing, 0},
        {"cabinet, restore refused", DATOMARK_CAB_PATH, cab(false), {"-r", "-", "TARGET"},
         malformed, 2},
        {"cabinet, restore of a listing file refused", DATOMARK_CAB_PATH, cab(false),
         {"-r", "LISTING", "TARGET"}, malformed, 2},
        {"tree, clamp", DATOMARK_TREE_PATH, tree, {"-c", "@1262304000", "TARGET"}, "", 0},
        {"tree, restore", DATOMARK_TREE_PATH, tree, {"-r", "-", "TARGET"}, tree_listing, 0},
        {"tree, restore refused", DATOMARK_TREE_PATH, tree, {"-r", "-", "TARGET"}, malformed, 2},
        {"tree, restore of a listing file refused", DATOMARK_TREE_PATH, tree,
         {"-r", "LISTING", "TARGET"}, malformed, 2},
    };
    // clang-format on
    const std::string input = dir + "/listing";
    for (const call &c : calls) {
        SCOPED_TRACE(c.name);
        write_text(input, c.input);
        const bool from_stdin = std::find(c.args.begin(), c.args.end(), "-") != c.args.end();
        const auto run = [&](const std::vector<int> &closed, std::string *target) {
            *target = c.make(this);
            std::vector<std::string> args = c.args;
            for (std::string &a : args)
                if (a.rfind("TARGET", 0) == 0)
                    a = *target + a.substr(6);
                else if (a == "LISTING")
                    a = input;
            return run_program(c.program, args, {from_stdin ? input : "/dev/null", closed});
        };
        std::string target;
        const std::string pristine = state_of(c.make(this));
        const run_result all_open = run({}, &target);
        ASSERT_EQ(all_open.status, c.status) << all_open.err;
        const std::string done = state_of(target);
        if (c.status == 0)
            ASSERT_NE(done, pristine) << "the run changed nothing";
        else
            ASSERT_EQ(difference(done, pristine), "");
        // Each in turn, and output and error together: a listing file
        // opened first would take 1, and the image 2.
        for (const std::vector<int> &closed : {std::vector<int>{0}, {1}, {2}, {1, 2}}) {
            SCOPED_TRACE("closed: " + testing::PrintToString(closed));
            const run_result r = run(closed, &target);
            // With standard input closed there is no listing to read.
            const bool no_listing = closed[0] == 0 && from_stdin;
            EXPECT_EQ(r.status, no_listing ? 2 : c.status) << r.err;
            EXPECT_EQ(difference(state_of(target), no_listing ? pristine : done), "");
        }
    }
}
