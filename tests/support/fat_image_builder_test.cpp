// The FAT image builder against the tools that know the format: the
// volumes it saves pass fsck.fat, and mtools and datomark-fat list the same
// tree in them, so tests can trust its images as sound before they break them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fat_image_builder.h"
#include "fat_images.h"
#include "packed_stamp.h"
#include "run_program.h"

namespace
{

// Sorts so that two listings compare equal whatever order the tools print in. The first skip
// characters of each line are dropped, and skip is clamped to the line's length because substr
// throws when asked to start past the end.
std::vector<std::string> sorted_lines(const std::string &text, size_t skip)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(std::min(skip, line.size())));
    std::sort(lines.begin(), lines.end());
    return lines;
}

class fat_image_builder_test : public scratch_dir
{
};

TEST_F(fat_image_builder_test, volumes_pass_fsck_and_list_alike_in_mtools)
{
    struct kind {
        const char *name;
        fat_geometry geometry;
    };
    // clang-format off
    const kind kinds[] = {
        {"fat12", {.bits = 12}},
        {"fat16", {.bits = 16, .sectors_per_cluster = 4}},
        {"fat32", {.bits = 32}},
        {"fat32_4096_byte_sectors", {.bits = 32, .sector_size = 4096}},
        {"fat16_at_1MiB", {.bits = 16, .start = 1 << 20}},
    };
    // clang-format on
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        fat_image_builder b(k.geometry);
        const file_stamp when = pack(1994, 1, 1, 12, 0, 0);
        const uint32_t root = b.root();
        b.add(root, {.name = "README.TXT", .attributes = 0x20, .written = when, .created = when});
        // The stored name stays in capitals; the two flags alone make listings show it as
        // lower.txt, while README.TXT, without them, keeps its capitals.
        b.add(root, {.name = "LOWER.TXT",
                     .case_flags = fat_case_lower_name | fat_case_lower_extension,
                     .written = when});
        b.add(root, {.name = "ALONGF~1.TXT", .written = when}, u"A long file name.txt");
        const auto sub = b.add_directory(root, {.name = "SUBDIR~1", .written = when}, u"Sub dir");
        const auto deeper = b.add_directory(sub.cluster, {.name = "DEEPER", .written = when});
        b.add(deeper.cluster, {.name = "CAF~1.TXT", .written = when},
              u"caf\u00e9 \u65e5\u672c.txt");
        // With ".", ".." and DEEPER this makes 43 entries of 32 bytes. A 512-byte cluster holds
        // 16, so in the kinds with such clusters the directory has to grow to a chain of three.
        for (int i = 0; i < 40; i++)
            b.add(sub.cluster, {.name = numbered_name("F", i, ".TXT"), .written = when});
        const std::string file = dir + "/" + k.name + ".img";
        ASSERT_TRUE(b.image.save(file));
        const std::string image_arg =
            k.geometry.start == 0 ? file : file + "@@" + std::to_string(k.geometry.start);

        std::vector<std::string> expected = {
            "/A long file name.txt",
            "/README.TXT",
            "/Sub dir/",
            "/Sub dir/DEEPER/",
            "/Sub dir/DEEPER/caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt",
            "/lower.txt"};
        for (int i = 0; i < 40; i++)
            expected.push_back("/Sub dir/F" + std::to_string(i) + ".TXT");
        std::sort(expected.begin(), expected.end());
        // mdir -b starts each path with "::", which the skip of 2 removes.
        EXPECT_EQ(sorted_lines(shell_output("mdir -/ -b -i '" + image_arg + "' ::"), 2), expected);
        const run_result listed = run_program(DATOMARK_FAT_PATH, {"-l", image_arg});
        EXPECT_EQ(listed.status, 0);
        std::vector<std::string> paths;
        for (const std::string &line : sorted_lines(listed.out, 0))
            paths.push_back(line.substr(line.rfind('\t') + 1));
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, expected);

        std::string checked = file;
        // fsck.fat is given no offset, so the volume is first copied out to its own file. bs=1M
        // skip=1 drops exactly the 1 << 20 bytes before it; a kind with another start needs
        // another skip.
        if (k.geometry.start != 0) {
            checked = file + ".part";
            ASSERT_EQ(shell("dd if='" + file + "' of='" + checked + "' bs=1M skip=1"), 0);
        }
        // The second run happens only on failure, to put the complaints in the message; -n keeps
        // both from changing the image.
        EXPECT_EQ(shell("fsck.fat -n '" + checked + "'"), 0)
            << shell_output("fsck.fat -n '" + checked + "'");
    }
}

} // namespace
