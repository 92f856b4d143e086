// The exFAT image builder against the tools that know the format: the
// volumes it saves pass fsck.exfat, and the Sleuth Kit and datomark-fat
// list the same tree in them, so tests can trust its images as sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exfat_image_builder.h"
#include "fat_images.h"
#include "run_program.h"

namespace
{

class exfat_image_builder_test : public scratch_dir
{
};

// The tree the tests share: nested FAT-chained and NoFatChain directories,
// a directory of many sets that cross cluster boundaries, files with data
// both ways, names of 255 units and non-ASCII case.
std::vector<std::string> build_tree(exfat_image_builder &b)
{
    const uint32_t root = b.root();
    b.add(root, {.name = u"README.TXT", .written = 0x1C216000, .data_clusters = 2});
    b.add(root,
          {.name = u"row.bin", .written = 0x1C216000, .data_clusters = 3, .no_fat_chain = true});
    const auto sub = b.add_directory(root, {.name = u"Sub dir"});
    const auto row =
        b.add_directory(root, {.name = u"\u00c9t\u00e9 \u0391\u03b2", .no_fat_chain = true}, 2);
    b.add(row.cluster, {.name = u"caf\u00e9 \u65e5\u672c.txt"});
    b.add(sub.cluster, {.name = std::u16string(255, u'\u044f')});
    for (int i = 0; i < 40; i++)
        b.add(sub.cluster, {.name = u"a file named " + std::u16string(20, u'x') + u"." +
                                    static_cast<char16_t>(u'A' + i % 26) +
                                    static_cast<char16_t>(u'a' + i / 26)});
    std::vector<std::string> paths = {
        "/README.TXT", "/row.bin", "/Sub dir/", "/\xc3\x89t\xc3\xa9 \xce\x91\xce\xb2/",
        "/\xc3\x89t\xc3\xa9 \xce\x91\xce\xb2/caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt"};
    std::string long_name = "/Sub dir/";
    for (int i = 0; i < 255; i++)
        long_name += "\xd1\x8f";
    paths.push_back(long_name);
    for (int i = 0; i < 40; i++)
        paths.push_back("/Sub dir/a file named " + std::string(20, 'x') + "." +
                        static_cast<char>('A' + i % 26) + static_cast<char>('a' + i / 26));
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> sorted_paths(const std::string &listing)
{
    std::vector<std::string> paths;
    for (const std::string &line : lines_of(listing))
        paths.push_back(line.substr(line.rfind('\t') + 1));
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_F(exfat_image_builder_test, volumes_pass_fsck_and_list_alike_in_the_sleuth_kit)
{
    struct kind {
        const char *name;
        exfat_geometry geometry;
    };
    // clang-format off
    const kind kinds[] = {
        {"512_byte_clusters", {}},
        // fsck.exfat sums the boot region of an image file in 512-byte
        // sectors whatever the volume's own are: checked by the others only.
        {"4096_byte_sectors_two_fats", {.sector_shift = 12, .clusters = 300, .fat_count = 2}},
        {"32KiB_clusters", {.cluster_shift = 6, .clusters = 100}},
        {"at_1MiB", {.start = 1 << 20}},
    };
    // clang-format on
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        exfat_image_builder b(k.geometry);
        const std::vector<std::string> expected = build_tree(b);
        const std::string file = dir + "/" + k.name + ".img";
        ASSERT_TRUE(b.image.save(file));
        std::string image_arg = file, checked = file;
        if (k.geometry.start != 0) {
            image_arg = file + "@@" + std::to_string(k.geometry.start);
            checked = file + ".part";
            ASSERT_EQ(shell("dd if='" + file + "' of='" + checked + "' bs=1M skip=1 2>/dev/null"),
                      0);
        }
        if (k.geometry.sector_shift == 9) {
            EXPECT_EQ(shell("fsck.exfat -n '" + checked + "' >/dev/null 2>&1"), 0)
                << shell_output("fsck.exfat -n '" + checked + "' 2>&1");
        }

        std::vector<std::string> sleuth;
        for (const std::string &line : lines_of(shell_output("fls -r -p '" + checked + "'"))) {
            const std::string path = line.substr(line.find('\t') + 1);
            if (path[0] == '$')
                continue;
            sleuth.push_back("/" + path + (line[0] == 'd' ? "/" : ""));
        }
        std::sort(sleuth.begin(), sleuth.end());
        EXPECT_EQ(sleuth, expected);
        const run_result listed = run_program(DATOMARK_FAT_PATH, {"-l", image_arg});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(sorted_paths(listed.out), expected);
    }
}

} // namespace
