// The command line that the tools share through their front end: --help,
// -h and --version, and the usage for every call that fits no mode, for
// each program in one table.
#include <gtest/gtest.h>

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

} // namespace
