// The built Windows programs run as children on real files under wine:
// messages to the byte with CR LF, exit statuses, and a stamp that changes
// the last-write time and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <windows.h>

#include "clock_rule_cases.h"
#include "run_child_windows.h"

namespace
{

namespace fs = std::filesystem;

const std::string usage_line = "Usage: DATOMARK <file-name> <special-number>\r\n";
// The length is given because the text holds a NUL: 8 + 2 + 1 + 4 = 15 bytes.
const std::string sample_contents("contents\r\n\0kept", 15);
// The odd 0.1234567 s at the end tells a kept creation time from one cut to whole seconds.
const long long created_ticks = (900000000LL + 11644473600LL) * 10000000LL + 1234567;
const std::string non_ascii = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt"; // café 日本.txt

long long ticks_of(time_t when)
{
    // A FILETIME counts units of 100 ns from 1601, and 11644473600 s lie between that and 1970.
    return (static_cast<long long>(when) + 11644473600LL) * 10000000LL;
}

FILETIME filetime_of(long long ticks)
{
    return {static_cast<DWORD>(ticks),
            static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32)};
}

long long ticks_in(FILETIME ft)
{
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    return static_cast<long long>(static_cast<unsigned long long>(ft.dwHighDateTime) << 32 |
                                  ft.dwLowDateTime);
}

struct file_times {
    long long created, accessed, written;
};

file_times times_of(const std::string &path)
{
    // Asks for the attributes only, so looking at the times does not read the file's data and move
    // its access time.
    const HANDLE h = CreateFileW(wide_from_utf8(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    FILETIME c = {}, a = {}, w = {};
    EXPECT_TRUE(GetFileTime(h, &c, &a, &w)) << path;
    CloseHandle(h);
    return {ticks_in(c), ticks_in(a), ticks_in(w)};
}

std::string contents_of(const std::string &path)
{
    std::ifstream in(fs::path(wide_from_utf8(path)), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class windows_program : public testing::Test
{
  protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        // Tests of one process share the counter, and the process id keeps programs running side
        // by side apart.
        static int serial = 0;
        dir = utf8_from_wide(temp) + "datomark-test-" + std::to_string(GetCurrentProcessId()) +
              "-" + std::to_string(serial++);
        ASSERT_TRUE(CreateDirectoryW(wide_from_utf8(dir).c_str(), nullptr)) << dir;
    }
    void TearDown() override
    {
        // A read-only file would refuse to be deleted, so the attribute is cleared first. One
        // level is enough, as the tests make files directly in dir.
        for (const auto &entry : fs::directory_iterator(fs::path(wide_from_utf8(dir))))
            SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(fs::path(wide_from_utf8(dir)));
    }

    // A file with known contents and known creation, access and write times.
    std::string make_file(const std::string &name)
    {
        const std::string path = dir + "\\" + name;
        // The stream is a temporary, closed at the end of this statement. The times must be set
        // after that, or writing the contents would move the last-write time, and the open below,
        // which shares nothing, would fail.
        std::ofstream(fs::path(wide_from_utf8(path)), std::ios::binary)
            << sample_contents << std::flush;
        const HANDLE h = CreateFileW(wide_from_utf8(path).c_str(), FILE_WRITE_ATTRIBUTES, 0,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        const FILETIME c = filetime_of(created_ticks);
        // Access and write times get different fractions of a second, so a swapped, rounded or
        // rewritten time shows up in a comparison.
        const FILETIME a = filetime_of(ticks_of(1000000000) + 2345678);
        const FILETIME w = filetime_of(ticks_of(1100000000) + 3456789);
        EXPECT_TRUE(SetFileTime(h, &c, &a, &w));
        CloseHandle(h);
        return path;
    }

    std::string dir;
};

child_result datomark(const std::vector<std::string> &args)
{
    // The build supplies a path of the host, which the child needs in its Windows form.
    return run_child(windows_path(DATOMARK_PATH), args);
}

child_result datomark_number(const std::vector<std::string> &args)
{
    return run_child(windows_path(DATOMARK_NUMBER_PATH), args);
}

TEST_F(windows_program, wrong_argument_count_prints_usage_and_touches_nothing)
{
    const std::string file = make_file("f");
    // No, one and three arguments: the counts around the two that are accepted.
    const std::vector<std::vector<std::string>> calls = {{}, {file}, {file, "471949312", "extra"}};
    for (const auto &args : calls) {
        SCOPED_TRACE(testing::Message() << args.size() << " arguments");
        const child_result r = datomark(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_line);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(times_of(file).written, ticks_of(1100000000) + 3456789);
    }
}

TEST_F(windows_program, unopenable_names_fail_with_status_2)
{
    const std::string read_only = make_file("readonly");
    ASSERT_TRUE(SetFileAttributesW(wide_from_utf8(read_only).c_str(), FILE_ATTRIBUTE_READONLY));
    const std::string names[] = {
        dir + "\\missing",      // no such file
        dir + "\\no\\such",     // no such path
        "",                     // empty name
        dir,                    // a directory
        read_only,              // the read-only attribute, which wine as root would let through
        "NUL",                  // a device: it opens, but is no file
        dir + "\\100%s%n%d",    // printed as received, never read as a format
        dir + "\\" + non_ascii, // missing, and printed as the same UTF-8 bytes
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(testing::Message() << "name \"" << name << "\"");
        // The number is a valid one, so the name alone causes the failure.
        const child_result r = datomark({name, "471949312"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "Cannot open file " + name + "\r\n");
        EXPECT_EQ(r.err, "");
    }
    // A refused file keeps its time, and a missing one is not created by the attempt.
    EXPECT_EQ(times_of(read_only).written, ticks_of(1100000000) + 3456789);
    EXPECT_FALSE(fs::exists(fs::path(wide_from_utf8(dir + "\\missing"))));
}

struct stamp_case {
    // Kept as text, because the cases also cover what is not a plain number.
    const char *number;
    time_t written; // in UTC
};

TEST_F(windows_program, stamps_the_last_write_time_and_nothing_else)
{
    // 471949312 is 0x1C216000. The high word 0x1C21 is the date: 14 years after 1980, month 1, day
    // 1. The low word 0x6000 is the time: 12 << 11, so 12:00:00. For -1 the fields read 2107,
    // month 15, day 31, 31:63:62, and carrying them over gives 2108-04-01 08:04:02. "abc" has no
    // digits and counts as 0, while blanks before a number and text after it are ignored.
    const stamp_case cases[] = {
        {"471949312", 757425600},   // 1994-01-01 12:00:00
        {"2149646336", 2335219200}, // 2044-01-01 00:00:00
        {"-6307971", 4354819198},   // 2107-12-31 23:59:58
        {"abc", 312768000},         // both words 0: 1979-11-30 00:00:00
        {"-1", 4362710642},         // every field at its top: 2108-04-01 08:04:02
        {"\t 471949312 and more", 757425600},
    };
    for (const std::string &name : {std::string("target"), non_ascii})
        for (const stamp_case &c : cases) {
            SCOPED_TRACE(testing::Message() << name << ", number " << c.number);
            // Made anew for each case: the contents are rewritten and the times set back, so no
            // case builds on the stamp of the one before.
            const std::string file = make_file(name);
            // Read back instead of assumed, since the file system decides which times it keeps.
            const file_times before = times_of(file);
            const child_result r = datomark({file, c.number});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            // Taken before the contents are read below, as that reading could itself move the
            // access time.
            const file_times after = times_of(file);
            // The expected value is a whole second, so the fraction make_file set must be gone.
            EXPECT_EQ(after.written, ticks_of(c.written));
            // Wine on Linux keeps no creation time (it shows the last-write
            // time), so that can be checked only where one was kept.
            if (before.created == created_ticks) {
                EXPECT_EQ(after.created, before.created);
            }
            EXPECT_EQ(after.accessed, before.accessed);
            EXPECT_EQ(contents_of(file), sample_contents);
            EXPECT_EQ(fs::file_size(fs::path(wide_from_utf8(file))), sample_contents.size());
        }
}

TEST_F(windows_program, number_program_encodes_decodes_and_reads_files)
{
    struct output_case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string file = make_file("f");
    // 828988458 is 0x31695C2A: the date word 0x3169 holds 24, 11 and 9, the time word 0x5C2A holds
    // 11, 33 and 10, and the seconds are stored halved, so 10 means 20. The fraction of the file's
    // time is dropped. An empty expected output means that only the line end is compared.
    const output_case cases[] = {
        {{"1994-01-01", "12:00"}, "471949312\r\n"},
        {{"-d", "471949312"}, "1994-01-01 12:00:00\r\n"},
        {{"-d", "0"}, "1980-00-00 00:00:00 (sets 1979-11-30 00:00:00)\r\n"},
        {{"-f", file}, "828988458\r\n"}, // 2004-11-09 11:33:20, the file's time in UTC
        {{"-f", dir}, ""},               // a directory has a date too; checked below
    };
    for (const output_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const child_result r = datomark_number(c.args);
        EXPECT_EQ(r.status, 0);
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        } else
            EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
        EXPECT_EQ(r.err, "");
    }
    for (const std::string &name : {std::string("NUL"), dir + "\\missing"}) {
        SCOPED_TRACE(name);
        const child_result r = datomark_number({"-f", name});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // rfind from position 0 tests for a prefix. The system's own reason follows it, and its
        // wording is left open.
        EXPECT_EQ(r.err.rfind("datomark-number: cannot read the date of " + name + ": ", 0), 0u)
            << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - 2), "\r\n");
    }
    const child_result usage = datomark_number({});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err.rfind("Usage: datomark-number DATE [TIME]", 0), 0u);
    size_t lines = 0, crlf = 0;
    for (size_t i = 0; i < usage.err.size(); i++)
        if (usage.err[i] == '\n') {
            lines++;
            // Counts the line feeds that have a CR right before them; equal counts mean that none
            // stands alone. The check of i keeps the first byte from looking before the text.
            crlf += i > 0 && usage.err[i - 1] == '\r';
        }
    EXPECT_GT(lines, 1u);
    EXPECT_EQ(crlf, lines) << "every line ends in CR LF";
}

// Registered once per zone: a child's zone comes from the test's, not from
// its environment block.
TEST_F(windows_program, clock_changes_follow_the_offset_before_the_change)
{
    // Stays empty when TZ is not set, and then matches no named zone.
    char zone[64] = "";
    GetEnvironmentVariableA("TZ", zone, sizeof zone);
    const std::string file = make_file("f");
    int rows = 0;
    for (const rule_case &c : rule_cases) {
        // Windows knows the zones' rules from 2008 on, not their history.
        if (zone != std::string(c.zone) || c.wall.year < 2008)
            continue;
        rows++;
        const std::string number = number_of(c.wall);
        SCOPED_TRACE(testing::Message() << c.zone << " " << shown_by_decode(c));
        // Stamping and decoding are checked against the same row, so both programs must agree on
        // how a time that a clock change skips or repeats is read.
        EXPECT_EQ(datomark({file, number}).status, 0);
        EXPECT_EQ(times_of(file).written, ticks_of(c.utc));
        const child_result decode = datomark_number({"-d", number});
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.out, shown_by_decode(c) + "\r\n");
    }
    // Without this check, a zone that matches no row would pass with nothing tested.
    EXPECT_GT(rows, 0) << "no cases for TZ=" << zone;
}

} // namespace
