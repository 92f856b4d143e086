// Listings that travel between the tools: -l and -L of datomark-tree,
// datomark-fat (FAT and exFAT), datomark-zip and datomark-cab, each read back by -r of
// every one of them; and the cross-tool recipe on a tree shaped like a
// real one (dangling links, a directory the image lacks), with -k.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exfat_image_builder.h"
#include "packed_stamp.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace
{

enum kind { tree, fat, exfat, zip, cab };
const char *const kind_names[] = {"datomark-tree", "datomark-fat (FAT)", "datomark-fat (exFAT)",
                                  "datomark-zip", "datomark-cab"};
const char *const programs[] = {DATOMARK_TREE_PATH, DATOMARK_FAT_PATH, DATOMARK_FAT_PATH,
                                DATOMARK_ZIP_PATH, DATOMARK_CAB_PATH};

class listings_travel : public scratch_dir
{
  protected:
    void SetUp() override
    {
        scratch_dir::SetUp();
        if (std::system("command -v mcopy >/dev/null && command -v mkfs.fat >/dev/null && "
                        "command -v zip >/dev/null && command -v gcab >/dev/null") != 0) {
            if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
                FAIL() << "mtools, dosfstools, zip or gcab is missing";
            GTEST_SKIP() << "mtools, dosfstools, zip or gcab is missing";
        }
    }

    // a.txt, d/ and d/f.txt, all of mtime when (UTC), as a tree at path,
    // whose top has that mtime too.
    void make_tree(const std::string &path, time_t when)
    {
        fs::create_directories(path + "/d");
        std::ofstream(path + "/a.txt") << "a";
        std::ofstream(path + "/d/f.txt") << "f";
        for (const char *name : {"/a.txt", "/d/f.txt", "/d", ""})
            set_times(path + name, when, when);
    }

    // The same entries in a target of the kind, made from a tree of mtime
    // when: its path.
    std::string make_target(kind k, time_t when, const std::string &name)
    {
        // zip names an archive without a suffix NAME.zip.
        const std::string path = dir + "/" + name +
                                 (k == zip    ? ".zip"
                                  : k == cab  ? ".cab"
                                  : k == tree ? ""
                                              : ".img");
        const std::string from = dir + "/" + name + ".tree";
        fs::remove_all(path);
        fs::remove_all(from);
        make_tree(k == tree ? path : from, when);
        if (k == fat) {
            EXPECT_EQ(command_output("mkfs.fat -C -F 12 -n DISK '" + path +
                                     "' 1024 >/dev/null && cd '" + from +
                                     "' && TZ=UTC mcopy -s -m -i '" + path +
                                     "' a.txt d ::/ && echo made"),
                      "made\n");
        }
        if (k == zip) {
            EXPECT_EQ(command_output("cd '" + from + "' && TZ=UTC zip -q -r '" + path +
                                     "' a.txt d && echo made"),
                      "made\n");
        }
        // A cabinet holds no directories: its members are a.txt and d\f.txt.
        if (k == cab) {
            EXPECT_EQ(command_output("cd '" + from + "' && TZ=UTC gcab -c '" + path +
                                     "' a.txt d/f.txt && echo made"),
                      "made\n");
        }
        if (k == exfat) {
            struct tm t;
            gmtime_r(&when, &t);
            const file_stamp s =
                pack(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
            const uint32_t words = static_cast<uint32_t>(s.date_word) << 16 | s.time_word;
            exfat_image_builder b;
            b.add(b.root(), {.name = u"a.txt", .written = words});
            const auto d = b.add_directory(b.root(), {.name = u"d", .written = words});
            b.add(d.cluster, {.name = u"f.txt", .written = words});
            EXPECT_TRUE(b.image.save(path));
        }
        return path;
    }

    // The -l listing with the line of the tree's top, /, taken from other.
    static std::string with_top_of(const std::string &listed, const std::string &other)
    {
        std::string top, kept;
        for (const std::string &line : lines_of(other))
            if (line.substr(line.rfind('\t') + 1) == "/")
                top = line + "\n";
        for (const std::string &line : lines_of(listed))
            kept += line.substr(line.rfind('\t') + 1) == "/" ? top : line + "\n";
        return kept;
    }

    // The lines of an -l listing that name files, or those that name
    // directories (the tree's top, d, d/ or /d/), each kept in order.
    static std::string lines_naming(const std::string &listed, bool directories)
    {
        std::string kept;
        for (const std::string &line : lines_of(listed)) {
            const std::string name = line.substr(line.rfind('\t') + 1);
            const bool directory = name.back() == '/' || name == "d";
            if (directory == directories)
                kept += line + "\n";
        }
        return kept;
    }
    static std::string files_of(const std::string &listed)
    {
        return lines_naming(listed, false);
    }
    static std::string directories_of(const std::string &listed)
    {
        return lines_naming(listed, true);
    }

    run_result tool(kind k, const std::vector<std::string> &args)
    {
        return run_program(programs[k], args);
    }
};

constexpr time_t before = 981173106; // 2001-02-03 04:05:06 UTC
constexpr time_t after = 1275898150; // 2010-06-07 08:09:10 UTC

// Each listing, from a target of the later time, read back into each kind
// of target of the earlier one, gives it the later time's -l, as the page's
// table says: another tool's time lines and the entries that only FAT has
// (., .., the label) are passed over, and a tree path's leading / matches
// a ZIP entry or a cabinet member. A cabinet holds no directories: into a
// cabinet their lines are passed over, and from one the target's
// directories keep their times; a tree's top keeps its own but from a
// tree's listing.
TEST_F(listings_travel, each_tool_s_listing_serves_every_tool_s_restore)
{
    for (kind from : {tree, fat, exfat, zip, cab})
        for (const char *option : {"-l", "-L"}) {
            const std::string source = make_target(from, after, "source");
            const run_result listed = tool(from, {option, source});
            ASSERT_EQ(listed.status, 0) << listed.err;
            std::ofstream(dir + "/listing", std::ios::binary) << listed.out;
            for (kind to : {tree, fat, exfat, zip, cab}) {
                SCOPED_TRACE(std::string(kind_names[from]) + " " + option + " into " +
                             kind_names[to]);
                const std::string target = make_target(to, before, "target");
                const std::string was = tool(to, {"-l", target}).out;
                std::string wanted = tool(to, {"-l", make_target(to, after, "wanted")}).out;
                if (from == cab)
                    wanted = files_of(wanted) + directories_of(was);
                // Only a tree's listing names the tree's top.
                if (to == tree && from != tree)
                    wanted = with_top_of(wanted, was);
                ASSERT_NE(was, wanted);
                const run_result r = tool(to, {"-r", dir + "/listing", target});
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.err, "");
                std::string now = tool(to, {"-l", target}).out;
                if (from == cab)
                    now = files_of(now) + directories_of(now);
                EXPECT_EQ(now, wanted);
            }
        }
}

// The cross-tool recipe on a tree that mcopy copies only in part: its
// dangling links are skipped, and a directory made after the image is not
// in it. -r refuses those lines, naming each; -k passes over them in one
// line and restores the rest.
TEST_F(listings_travel, the_cross_tool_recipe_runs_with_k_on_a_real_tree)
{
    const std::string src = dir + "/esp-src", image = dir + "/esp.img";
    make_tree(src, after);
    fs::create_symlink("missing-target", src + "/d/dangling");
    fs::create_symlink("../nowhere", src + "/dangling");
    ASSERT_EQ(command_output("mkfs.fat -C -F 12 '" + image + "' 1024 >/dev/null && cd '" + src +
                             "' && TZ=UTC mcopy -s -m -i '" + image +
                             "' * ::/ 2>/dev/null; "
                             "echo made"),
              "made\n");
    fs::create_directory(src + "/later");
    set_times(src + "/later", after, after);
    set_times(src, after, after);
    const run_result listed = tool(tree, {"-l", src});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::ofstream(dir + "/listing", std::ios::binary) << listed.out;
    // Clamped, so that the restore has something to do.
    ASSERT_EQ(tool(fat, {"-c", "@315532800", image}).status, 0);
    const std::string clamped = contents_of(image);
    const run_result refused = tool(fat, {"-r", dir + "/listing", image});
    EXPECT_EQ(refused.status, 2);
    int named = 0;
    for (const std::string &line : lines_of(refused.err))
        named += line.find(": no such file or directory") != std::string::npos;
    EXPECT_EQ(named, 3) << refused.err;
    EXPECT_TRUE(contents_of(image) == clamped);
    const run_result kept = tool(fat, {"-k", "-r", dir + "/listing", image});
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.err, "datomark-fat: " + dir + "/listing: 3 lines name nothing in " + image +
                            "; passed over\n");
    // The image has the tree's numbers for all it holds.
    std::vector<std::string> held;
    for (const std::string &line : lines_of(listed.out))
        if (line.find("dangling") == std::string::npos &&
            line.find("/later/") == std::string::npos && line.substr(line.rfind('\t') + 1) != "/")
            held.push_back(line);
    std::vector<std::string> now = lines_of(tool(fat, {"-l", image}).out);
    std::sort(held.begin(), held.end());
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, held);
}

// -k goes before -r only; anywhere else it is a usage error, for every tool.
TEST_F(listings_travel, k_is_only_for_r)
{
    for (kind k : {tree, fat, zip, cab}) {
        SCOPED_TRACE(kind_names[k]);
        const std::string target = make_target(k, before, "target");
        for (const std::vector<std::string> &args : {std::vector<std::string>{"-k", "-l", target},
                                                     {"-r", "-k", dir + "/x", target},
                                                     {"-k", "-c", "5", target},
                                                     {"-k", target}})
            EXPECT_EQ(tool(k, args).status, 1);
    }
}

} // namespace
