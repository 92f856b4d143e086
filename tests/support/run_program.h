// Running a built program as a child process and collecting what it did.
#pragma once

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

struct run_result {
    int status = -1; // the exit status, or -1 when it did not exit
    bool timed_out = false;
    std::string out;
    std::string err;
};

// The status a child reports when it could not become the user or start.
constexpr int exec_failed = 126;

// The longest a run may take before it counts as hung: minutes, so that a
// busy machine never makes a sound run fail.
constexpr int run_limit_seconds = 300;

// Runs program with args and only TZ=zone in its environment (and TZDIR
// when tzdir is given), as another user when run_as is not -1, with a
// file-size limit (RLIMIT_FSIZE, in bytes) when one is given. A run still
// going after run_limit_seconds is killed with all it started, and fails
// the test with its command line.
run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const char *zone = "UTC", uid_t run_as = static_cast<uid_t>(-1),
                       const char *tzdir = nullptr, rlim_t file_size_limit = RLIM_INFINITY);

// What a child's standard descriptors are, beyond the pipes that collect
// its output.
struct child_descriptors {
    std::string input;       // a file for standard input; else the test's own
    std::vector<int> closed; // of 0, 1 and 2: closed when the program starts
};

// As above, in UTC, with standard input from a file or descriptors
// closed, as a careless script leaves them.
run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const child_descriptors &descriptors);

// What a shell command line prints on standard output.
std::string command_output(const std::string &command_line);

// A text's lines, without their line ends.
std::vector<std::string> lines_of(const std::string &text);
