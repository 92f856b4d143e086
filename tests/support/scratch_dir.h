// A fresh directory per test, and files in it with known contents,
// mode and times.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <time.h>

// The NUL and the CR LF show that nothing rewrites the bytes.
const std::string sample_contents("contents\r\n\0kept", 15);

inline struct stat stat_of(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// In one read: images run to tens of MB, too many for a byte at a time in
// a sanitizer build.
inline std::string contents_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void set_times(const std::string &path, time_t atime, time_t mtime)
{
    const timespec times[2] = {{atime, 123}, {mtime, 456}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class scratch_dir : public testing::Test
{
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/datomark-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
    }

    std::string make_file(const std::string &name, mode_t mode)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << sample_contents << std::flush;
        chmod(path.c_str(), mode);
        set_times(path, 1000000000, 1100000000);
        return path;
    }

    std::string dir;
};
