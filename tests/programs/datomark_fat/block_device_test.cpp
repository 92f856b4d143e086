// datomark-fat on Linux block devices: loop devices that the tests make
// over their own images (root only), never any other device. An unmounted
// device works as its image does; a mounted or claimed one is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "fat_images.h"
#include "run_program.h"

namespace
{

namespace fs = std::filesystem;

run_result fat_tool(const std::vector<std::string> &args)
{
    return run_program(DATOMARK_FAT_PATH, args);
}

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

const char in_use[] = ": in use (mounted, or held open by another program)\n";

class loop_devices : public fat_images
{
  protected:
    void SetUp() override
    {
        fat_images::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "loop devices need root";
        if (!fs::exists("/dev/loop-control"))
            GTEST_SKIP() << "no loop devices here (no /dev/loop-control)";
        if (shell("command -v losetup") != 0)
            GTEST_SKIP() << "no losetup";
    }

    void TearDown() override
    {
        for (const int fd : held)
            close(fd);
        for (const std::string &point : mounts)
            shell("umount '" + point + "'");
        for (const std::string &device : devices)
            EXPECT_EQ(shell("losetup -d '" + device + "'"), 0) << device;
        fat_images::TearDown();
    }

    // A loop device over file, with its partitions when asked; "" when
    // losetup cannot make one.
    std::string attach(const std::string &file, bool partitions = false)
    {
        std::string device = first_line(shell_output(std::string("losetup -f --show ") +
                                                     (partitions ? "-P " : "") + "'" + file + "'"));
        if (device.rfind("/dev/", 0) != 0)
            return "";
        devices.push_back(device);
        return device;
    }

    // Claims a device as a mount does: an exclusive open.
    void hold(const std::string &device)
    {
        const int fd = open(device.c_str(), O_RDONLY | O_EXCL);
        ASSERT_GE(fd, 0) << device;
        held.push_back(fd);
    }

    void release_all()
    {
        for (const int fd : held)
            close(fd);
        held.clear();
    }

    // Each call refused as a device in use, the image file unchanged.
    void expect_in_use(const std::string &device, const std::string &file)
    {
        const std::string before = contents_of(file);
        const std::vector<std::vector<std::string>> calls = {
            {"-l", device}, {device, "lower.txt", "1"}, {"-c", "1", device}};
        for (const auto &args : calls) {
            SCOPED_TRACE(testing::PrintToString(args));
            const run_result r = fat_tool(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "datomark-fat: " + device + in_use);
        }
        EXPECT_EQ(contents_of(file), before);
    }

    std::vector<std::string> devices, mounts;
    std::vector<int> held;
};

TEST_F(loop_devices, an_unmounted_device_works_as_its_image)
{
    std::string image_arg;
    const std::string file = make_image(image_kinds[1], &image_arg);
    const std::string copy = dir + "/copy.img";
    fs::copy_file(file, copy);
    const std::string device = attach(file);
    if (device.empty())
        GTEST_SKIP() << "losetup cannot make a loop device here";

    const run_result listed = fat_tool({"-l", device});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.out, fat_tool({"-l", copy}).out);
    // The same set and clamp through the device and on the copy of its
    // image leave the same bytes.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"DEV", "sub/deeper/x.TXT", "471949312"},
          std::vector<std::string>{"-c", "100000000", "DEV"}}) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> on_device = args, on_copy = args;
        std::replace(on_device.begin(), on_device.end(), std::string("DEV"), device);
        std::replace(on_copy.begin(), on_copy.end(), std::string("DEV"), copy);
        const run_result r = fat_tool(on_device);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        ASSERT_EQ(fat_tool(on_copy).status, 0);
        EXPECT_EQ(contents_of(file), contents_of(copy));
    }
}

TEST_F(loop_devices, a_device_held_by_another_program_is_refused)
{
    std::string image_arg;
    const std::string file = make_image(image_kinds[1], &image_arg);
    const std::string device = attach(file);
    if (device.empty())
        GTEST_SKIP() << "losetup cannot make a loop device here";
    hold(device);
    expect_in_use(device, file);
    release_all();
    EXPECT_EQ(fat_tool({device, "lower.txt", "1"}).status, 0) << "free again";
}

// A mounted device, even one that holds no FAT: the refusal comes first.
TEST_F(loop_devices, a_mounted_device_is_refused)
{
    if (shell("command -v mkfs.ext2") != 0)
        GTEST_SKIP() << "no mkfs.ext2 (e2fsprogs) to make a file system to mount";
    const std::string file = dir + "/ext2.img";
    ASSERT_EQ(shell("truncate -s 4M '" + file + "' && mkfs.ext2 -q '" + file + "'"), 0);
    const std::string device = attach(file);
    if (device.empty())
        GTEST_SKIP() << "losetup cannot make a loop device here";
    const std::string point = dir + "/mnt";
    fs::create_directory(point);
    if (shell("mount -t ext2 '" + device + "' '" + point + "'") != 0)
        GTEST_SKIP() << "cannot mount ext2 here";
    mounts.push_back(point);
    expect_in_use(device, file);
}

// DISK@@OFFSET opens the whole disk, which the system will not hand out
// while one of its partitions is claimed; a partition itself is free as
// long as nothing claims it.
TEST_F(loop_devices, a_disk_with_a_partition_in_use_is_refused)
{
    // A partition table with the FAT16 partition at 1 MiB (sector 2048, 16
    // MiB) and a second one of 1 MiB after it.
    std::string image_arg;
    const std::string file = make_image(image_kinds[3], &image_arg);
    std::string table(66, '\0');
    const uint32_t starts[2] = {2048, 2048 + 32768}, sizes[2] = {32768, 2048};
    for (int p = 0; p < 2; p++) {
        table[16 * p + 4] = p == 0 ? '\x06' : '\x83';
        for (int i = 0; i < 4; i++) {
            table[16 * p + 8 + i] = static_cast<char>(starts[p] >> 8 * i);
            table[16 * p + 12 + i] = static_cast<char>(sizes[p] >> 8 * i);
        }
    }
    table[64] = '\x55';
    table[65] = '\xAA';
    write_bytes(file, 446, table);
    fs::resize_file(file, 18 << 20);
    const std::string disk = attach(file, true);
    if (disk.empty())
        GTEST_SKIP() << "losetup cannot make a loop device here";

    // Without udev the partitions may have no nodes in /dev: then make them here.
    const std::string name = disk.substr(5);
    std::vector<std::string> parts;
    for (int p = 1; p <= 2; p++) {
        const std::string sys =
            "/sys/block/" + name + "/" + name + "p" + std::to_string(p) + "/dev";
        unsigned major_number, minor_number;
        FILE *numbers = fopen(sys.c_str(), "r");
        if (numbers == nullptr)
            GTEST_SKIP() << "the system found no partitions on " << disk
                         << " (no partition table support?)";
        const bool read = fscanf(numbers, "%u:%u", &major_number, &minor_number) == 2;
        fclose(numbers);
        ASSERT_TRUE(read) << sys;
        const std::string node = dir + "/part" + std::to_string(p);
        if (fs::exists(disk + "p" + std::to_string(p))) {
            parts.push_back(disk + "p" + std::to_string(p));
            continue;
        }
        ASSERT_EQ(mknod(node.c_str(), S_IFBLK | 0600, makedev(major_number, minor_number)), 0);
        parts.push_back(node);
    }

    const std::string copy = dir + "/copy.img";
    fs::copy_file(file, copy);
    const std::string expected = fat_tool({"-l", copy + "@@1048576"}).out;
    EXPECT_EQ(fat_tool({"-l", disk + "@@1048576"}).out, expected) << "nothing in use yet";

    hold(parts[1]);
    expect_in_use(disk + "@@1048576", file);
    const run_result r = fat_tool({"-l", parts[0]});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);

    hold(parts[0]);
    expect_in_use(parts[0], file);
}

} // namespace
