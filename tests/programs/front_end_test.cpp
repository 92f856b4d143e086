// The command line that the tools share through their front end: --help,
// -h and --version, and the usage for every call that fits no mode, for
// each program in one table; and their output past the file-size limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace
{

struct tool_calls {
    const char *program;
    const char *name;       // as --version names it
    const char *usage_head; // how the usage begins
    std::vector<std::vector<std::string>> wrong_calls;
};

const std::vector<tool_calls> &tools()
{
    static const std::vector<tool_calls> all = {
        {DATOMARK_FAT_PATH,
         "datomark-fat",
         "Usage: datomark-fat IMAGE PATH NUMBER",
         {{},
          {"-l"},
          {"img", "path"},
          {"-x", "a", "b"},
          {"-c", "1"},
          {"img", "p", "1", "x"},
          {"-V"},
          {"--version", "x"},
          {"--help", "x"},
          {"-help"}}},
        {DATOMARK_ZIP_PATH,
         "datomark-zip",
         "Usage: datomark-zip ",
         {{},
          {"-l"},
          {"-x", "a.zip"},
          {"-l", "a.zip", "extra"},
          {"-V"},
          {"--version", "a.zip"},
          {"-h", "a.zip"}}},
        {DATOMARK_CAB_PATH,
         "datomark-cab",
         "Usage: datomark-cab CABINET MEMBER NUMBER",
         {{},
          {"-L"},
          {"-x", "a.cab"},
          {"-c", "1"},
          {"-r", "l.txt", "a.cab", "extra"},
          {"a.cab", "member"},
          {"-k", "-l", "a.cab"},
          {"--version", "a.cab"}}},
        {DATOMARK_NUMBER_PATH,
         "datomark-number",
         "Usage: datomark-number DATE [TIME]",
         {{},
          {"-x"},
          {"-d"},
          {"-f"},
          {"-d", "1", "2"},
          {"1994-01-01", "12:00", "x"},
          {"@0", "12:00"},
          {"--version", "x"},
          {"-V"}}},
#ifdef DATOMARK_TREE_PATH
        {DATOMARK_TREE_PATH,
         "datomark-tree",
         "Usage: datomark-tree -l DIR ",
         {{}, {"-l"}, {"-x", "dir"}, {"-l", "dir", "extra"}, {"-c", "1"}, {"dir", "x"}, {"-V"}}},
#endif
    };
    return all;
}

// --help and -h: the usage that a wrong call gets, on standard output;
// --version: the program and the project's version. Status 0.
TEST(front_end, help_and_version)
{
    for (const tool_calls &tool : tools()) {
        SCOPED_TRACE(tool.name);
        const std::string usage = run_program(tool.program, {}).err;
        ASSERT_EQ(usage.rfind(tool.usage_head, 0), 0u) << usage;
        // One line per sentence or form, each within a terminal's width.
        std::istringstream lines(usage);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 90u) << line;
        const struct {
            const char *arg;
            std::string out;
        } cases[] = {
            {"--help", usage},
            {"-h", usage},
            {"--version", std::string(tool.name) + " " + DATOMARK_VERSION + "\n"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.arg);
            const run_result r = run_program(tool.program, {c.arg});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        }
    }
}

// A call that fits no mode, or --help and --version with more: the usage
// alone, on standard error, status 1.
TEST(front_end, wrong_calls_print_the_usage)
{
    for (const tool_calls &tool : tools()) {
        SCOPED_TRACE(tool.name);
        const std::string usage = run_program(tool.program, {}).err;
        ASSERT_EQ(usage.rfind(tool.usage_head, 0), 0u) << usage;
        for (const auto &args : tool.wrong_calls) {
            SCOPED_TRACE(testing::PrintToString(args));
            const run_result r = run_program(tool.program, args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, usage);
        }
    }
}

// Output to a file that runs past the file-size limit (RLIMIT_FSIZE, set
// in the child; the first bytes go out, the rest is cut short) fails as a
// failed write does, with status 2, and SIGXFSZ ends no tool.
TEST(front_end, output_past_the_file_size_limit_fails_and_never_kills)
{
    char pattern[] = "/tmp/datomark-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::ofstream(dir + "/file") << "a file\n";
    const std::string to_file = "exec \"$0\" \"$@\" >" + dir + "/out";
    const std::string number = "datomark-number: cannot write the result\n";
    const struct {
        const char *program;
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {DATOMARK_NUMBER_PATH, {"2020-01-01"}, number},
        {DATOMARK_NUMBER_PATH, {"-d", "471949312"}, number},
        {DATOMARK_NUMBER_PATH, {"--help"}, number},
        {DATOMARK_FAT_PATH, {"--version"}, "datomark-fat: cannot write the result\n"},
#ifdef DATOMARK_TREE_PATH
        {DATOMARK_TREE_PATH, {"-l", dir}, "datomark-tree: cannot write the listing\n"},
        {DATOMARK_TREE_PATH, {"-L", dir}, "datomark-tree: cannot write the listing\n"},
#endif
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        std::vector<std::string> args = {"-c", to_file, row.program};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const run_result r =
            run_program("/bin/sh", args, "UTC", static_cast<uid_t>(-1), nullptr, 4);
        EXPECT_EQ(r.status, 2) << "a signal ends a run with no status";
        EXPECT_EQ(r.err, row.err);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
