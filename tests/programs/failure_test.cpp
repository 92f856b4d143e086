// Every failure status brought about by a real failure: strace fails a
// system call of the real program with EIO, or standard output is
// /dev/full. Each directory entry stays whole: all old or all new stamps.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fat_images.h"
#include "formats/fat/fat_volume.h"
#include "run_program.h"
#include "sys/image_access.h"

namespace
{

// strace where it is installed and may trace here, or why not.
std::string strace_path(std::string *why)
{
    std::string path = shell_output("command -v strace");
    while (!path.empty() && path.back() == '\n')
        path.pop_back();
    if (path.empty()) {
        *why = "strace is not installed";
        return "";
    }
    const run_result probe = run_program(path, {"-qq", "-o", "/dev/null", "/bin/true"});
    if (probe.status != 0) {
        *why = "strace cannot trace here (ptrace not permitted?): " + probe.err;
        return "";
    }
    return path;
}

// The program run with the when-th call of calls failing with EIO
// (strace's syntax: "3" is the third call, "2+" the second and later).
// A sanitizer build's leak check cannot run under ptrace: it is left out.
run_result run_failing(const std::string &strace, const std::string &calls, const std::string &when,
                       const std::string &program, const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
    all.insert(all.end(), {"-e", "trace=" + calls, "-e",
                           "inject=" + calls + ":error=EIO:when=" + when, program});
    all.insert(all.end(), args.begin(), args.end());
    return run_program(strace, all);
}

// The program with standard output on /dev/full.
run_result run_to_full_device(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" >/dev/full", program};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("/bin/sh", all);
}

// The file-size limit, real (set in a child): a write that would straddle
// it fails whole, writing nothing, where the system would write the part
// below it and leave a header half new; a write below it is made.
TEST(image_access, a_write_past_the_file_size_limit_fails_whole)
{
    char path[] = "/tmp/datomark-limit-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string before(300, 'o');
    std::ofstream(path, std::ios::binary) << before;
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit = {100, 100};
        image_file image;
        sys_error error;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
            open_image(path, strlen(path), true, &image, &error) != image_ok)
            _exit(10);
        const bool straddling = write_image(image, 90, "NNNNNNNNNNNNNNNNNNNN", 20) == image_failed;
        const bool below = write_image(image, 60, "nnnnnnnnnnnnnnnnnnnn", 20) == image_ok;
        const bool past = write_image(image, 200, "N", 1) == image_failed;
        close_image(image);
        _exit(straddling && below && past ? 0 : 11);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string after = before;
    after.replace(60, 20, std::string(20, 'n'));
    EXPECT_EQ(contents_of(path), after);
    std::filesystem::remove(path);
}

class failures : public fat_images
{
  protected:
    void SetUp() override
    {
        fat_images::SetUp();
        std::string why;
        strace = strace_path(&why);
        if (strace.empty())
            GTEST_SKIP() << why;
    }
    std::string strace;
};

TEST_F(failures, datomark_reports_a_refused_stamp_with_status_3)
{
    const std::string file = make_file("f", 0644);
    const run_result r =
        run_failing(strace, "/utimensat.*", "1", DATOMARK_PATH, {file, "471949312"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "Cannot set date and time of file " + file + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(stat_of(file).st_mtim.tv_nsec, 456);
}

// Output is datomark-number's whole job: every kind of result that cannot
// be written is status 2 with one line on standard error.
TEST_F(failures, datomark_number_reports_output_that_cannot_be_written)
{
    const std::string file = make_file("f", 0644);
    const std::vector<std::vector<std::string>> calls = {{"1994-01-01", "12:00"},
                                                         {"@757425600"},
                                                         {"-d", "471949312"},
                                                         {"-f", file},
                                                         {"--help"},
                                                         {"--version"}};
    const std::string message = "datomark-number: cannot write the result\n";
    for (const auto &args : calls) {
        SCOPED_TRACE(testing::PrintToString(args));
        const run_result full = run_to_full_device(DATOMARK_NUMBER_PATH, args);
        EXPECT_EQ(full.status, 2);
        EXPECT_EQ(full.err, message);
        const run_result failed = run_failing(strace, "writev", "1", DATOMARK_NUMBER_PATH, args);
        EXPECT_EQ(failed.status, 2);
        EXPECT_EQ(failed.out, "");
        EXPECT_EQ(failed.err, message);
    }
}

TEST_F(failures, image_tools_report_help_and_version_that_cannot_be_written)
{
    for (const char *program : {DATOMARK_FAT_PATH, DATOMARK_ZIP_PATH}) {
        const std::string name = std::filesystem::path(program).filename().string();
        for (const char *arg : {"--help", "--version"}) {
            SCOPED_TRACE(name + " " + arg);
            const run_result r = run_to_full_device(program, {arg});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, name + ": cannot write the result\n");
        }
    }
}

TEST_F(failures, datomark_fat_reports_a_listing_that_cannot_be_written)
{
    std::string image_arg;
    make_image(image_kinds[0], &image_arg);
    const run_result r = run_to_full_device(DATOMARK_FAT_PATH, {"-l", image_arg});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "datomark-fat: cannot write the listing\n");
}

// The 32-byte entries of an image in which some writes failed: each is
// as it was before or as the run without failures left it, never a mix,
// and the count of entries already new.
int new_entries(const std::string &before, const std::string &done, const std::string &failed)
{
    EXPECT_EQ(failed.size(), before.size());
    int count = 0;
    for (size_t at = 0; at + fat_entry_size <= failed.size(); at += fat_entry_size) {
        if (failed.compare(at, fat_entry_size, before, at, fat_entry_size) == 0)
            continue;
        if (failed.compare(at, fat_entry_size, done, at, fat_entry_size) != 0)
            ADD_FAILURE() << "a torn entry at byte " << at << ": "
                          << testing::PrintToString(failed.substr(at, fat_entry_size)) << ", was "
                          << testing::PrintToString(before.substr(at, fat_entry_size))
                          << ", clamped "
                          << testing::PrintToString(done.substr(at, fat_entry_size));
        count++;
    }
    return count;
}

int changed_entries(const std::string &before, const std::string &after)
{
    int count = 0;
    for (size_t at = 0; at + fat_entry_size <= after.size(); at += fat_entry_size)
        count += before.compare(at, fat_entry_size, after, at, fat_entry_size) != 0;
    return count;
}

class image_failures : public failures
{
  protected:
    // The image, a copy of it with the command run to its end, and the
    // bytes before and after.
    void prepare(const image_kind &kind, const std::vector<std::string> &command)
    {
        file = make_image(kind, &image_arg);
        before = contents_of(file);
        const std::string copy = file + ".done";
        std::filesystem::copy_file(file, copy);
        std::vector<std::string> args = command;
        for (std::string &a : args)
            if (a == "IMG")
                a = copy;
        ASSERT_EQ(run_program(DATOMARK_FAT_PATH, args).status, 0);
        done = contents_of(copy);
        std::filesystem::remove(copy);
        this->command = command;
        for (std::string &a : this->command)
            if (a == "IMG")
                a = image_arg;
    }

    // Status 3 with one line naming the image, and fsck.fat clean.
    void expect_write_failure(const run_result &r)
    {
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "datomark-fat: " + image_arg + ": a write failed\n");
        EXPECT_EQ(shell("fsck.fat -n '" + file + "'"), 0) << "fsck.fat finds damage";
    }

    std::string file, image_arg, before, done;
    std::vector<std::string> command;
};

TEST_F(image_failures, set_with_a_failing_write_changes_nothing)
{
    for (const image_kind &kind : {image_kinds[0], image_kinds[2]}) {
        SCOPED_TRACE(kind.name);
        prepare(kind, {"IMG", "sub/deeper/x.TXT", "471949312"});
        ASSERT_EQ(changed_entries(before, done), 1);
        expect_write_failure(run_failing(strace, "pwrite64", "1", DATOMARK_FAT_PATH, command));
        EXPECT_EQ(contents_of(file), before);
    }
}

// The writes (offset and length) that a clean run of the program makes,
// read from strace's record of its pwrite64 calls.
std::vector<std::pair<uint64_t, uint64_t>> traced_writes(const std::string &strace,
                                                         const std::string &record,
                                                         const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"-qq",
                                    "-o",
                                    record,
                                    "-E",
                                    "ASAN_OPTIONS=detect_leaks=0",
                                    "-e",
                                    "trace=pwrite64",
                                    DATOMARK_FAT_PATH};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_EQ(run_program(strace, all).status, 0);
    std::vector<std::pair<uint64_t, uint64_t>> writes;
    std::ifstream in(record);
    const std::regex call(R"(^pwrite64\(.*, ([0-9]+), ([0-9]+)\) += ([0-9]+)$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, call)) << line;
        if (m.empty())
            continue;
        EXPECT_EQ(m[1], m[3]) << "a short write: " << line;
        writes.emplace_back(std::stoull(m[2]), std::stoull(m[1]));
    }
    return writes;
}

// A clamp writes a directory block's changes in one write, block after
// block: the Nth write failing leaves the blocks of the writes
// before it clamped and the rest as it was, each entry whole, and a
// second run completes it.
TEST_F(image_failures, clamp_with_a_failing_write_leaves_every_entry_whole)
{
    for (const image_kind &kind : {image_kinds[0], image_kinds[2]}) {
        prepare(kind, {"-c", "471949312", "IMG"});
        // Files made now: every entry's written, created and accessed
        // stamps come down, so a write that ended inside an entry would
        // leave it torn.
        ASSERT_GT(changed_entries(before, done), 80);
        write_bytes(file, 0, before);
        const auto writes = traced_writes(strace, file + ".trace", command);
        ASSERT_EQ(contents_of(file), done);
        ASSERT_GE(writes.size(), 3u) << "no later write to fail";
        std::string partly = before; // with the writes before the failing one
        for (size_t when = 1; when <= writes.size(); when++) {
            SCOPED_TRACE(testing::Message() << kind.name << ", write " << when << " fails");
            write_bytes(file, 0, before);
            const run_result r =
                run_failing(strace, "pwrite64", std::to_string(when), DATOMARK_FAT_PATH, command);
            expect_write_failure(r);
            const std::string failed = contents_of(file);
            EXPECT_EQ(new_entries(before, done, failed), changed_entries(before, partly));
            EXPECT_TRUE(failed == partly) << "not the image of the writes before the failing one";
            EXPECT_EQ(run_program(DATOMARK_FAT_PATH, command).status, 0);
            EXPECT_EQ(contents_of(file), done) << "a second run completes the clamp";
            const auto [at, length] = writes[when - 1];
            partly.replace(at, length, done, at, length);
        }
    }
}

// A failing sync is a failed write too, after every entry was written.
TEST_F(image_failures, a_failing_sync_is_reported)
{
    const std::vector<std::vector<std::string>> commands = {
        {"IMG", "sub/deeper/x.TXT", "471949312"}, {"-c", "471949312", "IMG"}};
    for (const auto &command : commands) {
        SCOPED_TRACE(command[0]);
        prepare(image_kinds[0], command);
        expect_write_failure(run_failing(strace, "fsync", "1", DATOMARK_FAT_PATH, this->command));
        EXPECT_EQ(contents_of(file), done);
    }
}

} // namespace
