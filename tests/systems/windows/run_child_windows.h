// Running a built Windows program as a child process under the test, with
// UTF-16 arguments, and collecting its exit code and output bytes.
#pragma once

#include <string>
#include <vector>

struct child_result {
    int status = -1; // the exit code, or -1 when it could not start or hung
    std::string out;
    std::string err;
};

std::wstring wide_from_utf8(const std::string &text);
std::string utf8_from_wide(const std::wstring &text);

// The Windows name of a path of the machine the tests run on (wine's Z:).
std::string windows_path(const std::string &host_path);

// The longest a run may take before it counts as hung: minutes, so that a
// busy machine never makes a sound run fail.
constexpr int run_limit_seconds = 300;

// Runs program (a UTF-8 Windows path) with args; one still running after
// run_limit_seconds is killed and fails the test with its command line.
child_result run_child(const std::string &program, const std::vector<std::string> &args);
