// FAT images made in the tests with mkfs.fat and filled with mcopy, and
// the bytes of image files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"

// mtools refuses images whose sizes it finds odd unless told not to check.
inline int shell(const std::string &command)
{
    const std::string line = "MTOOLS_SKIP_CHECK=1 TZ=UTC " + command + " >/dev/null 2>&1";
    return std::system(line.c_str());
}

inline std::string shell_output(const std::string &command)
{
    return command_output("MTOOLS_SKIP_CHECK=1 TZ=UTC " + command + " 2>/dev/null");
}

inline void write_bytes(const std::string &path, uint64_t offset, const std::string &bytes)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct image_kind {
    const char *name;
    const char *make; // with IMG for the file; the tree goes in at MTOOLS_IMG
    uint64_t offset;  // of the file system in the file
};

// clang-format off
const image_kind image_kinds[] = {
    {"fat12", "mkfs.fat -C IMG 1440", 0},
    {"fat16", "mkfs.fat -F 16 -C IMG 16384", 0},
    {"fat32", "mkfs.fat -F 32 -s 1 -C IMG 40000", 0},
    // A partition 1 MiB into a disk image.
    {"fat16_at_1MiB", "truncate -s 17M IMG && mkfs.fat -F 16 --offset 2048 IMG 16384", 1048576},
};
// clang-format on

class fat_images : public scratch_dir
{
  protected:
    // A tree with long names, a UTF-8 long name, lower-case 8.3 names,
    // nested directories, and directories of many entries, which span
    // several clusters.
    void SetUp() override
    {
        scratch_dir::SetUp();
        tree = dir + "/tree";
        namespace fs = std::filesystem;
        fs::create_directories(tree + "/sub/deeper");
        fs::create_directories(tree + "/many");
        const std::vector<std::string> files = {"A long file name.txt",
                                                "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt",
                                                "lower.txt",
                                                "sub/deeper/x.TXT",
                                                "sub/MixedCase.Txt",
                                                "UPPER.TXT"};
        for (const std::string &f : files)
            std::ofstream(tree + "/" + f) << f << "\n";
        for (int i = 0; i < 70; i++)
            std::ofstream(tree + "/many/F" + std::to_string(i) + ".TXT") << i << "\n";
    }

    // The image file, and the name the programs take for it.
    std::string make_image(const image_kind &kind, std::string *image_arg)
    {
        const std::string path = dir + "/" + kind.name + ".img";
        std::filesystem::remove(path); // mkfs.fat -C makes a new file only
        std::string make = kind.make;
        for (size_t at; (at = make.find("IMG")) != std::string::npos;)
            make.replace(at, 3, path);
        EXPECT_EQ(shell(make), 0) << make;
        *image_arg = kind.offset == 0 ? path : path + "@@" + std::to_string(kind.offset);
        EXPECT_EQ(shell("mcopy -s -m -i '" + *image_arg + "' '" + tree + "'/* ::"), 0);
        return path;
    }

    std::string tree;
};
