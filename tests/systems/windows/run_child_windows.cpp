/*
 * Runs a Windows program with its output and errors sent into two pipes, and converts text between
 * UTF-8 and UTF-16 on the way. The arguments are joined into one quoted command line, since that
 * is what CreateProcessW takes. The pipes are read only after the process has ended and the
 * parent's write ends are closed, so reading stops at the end of the data.
 */
#include "run_child_windows.h"

#include <gtest/gtest.h>

#include <windows.h>

std::wstring wide_from_utf8(const std::string &text)
{
    // The first call only measures. The length is passed explicitly, so no terminating NUL is
    // counted, and an empty text comes back empty.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string utf8_from_wide(const std::wstring &text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                        nullptr, nullptr);
    return narrow;
}

std::string windows_path(const std::string &host_path)
{
    // Expects an absolute path: /tmp/a becomes Z:\tmp\a.
    std::string path = "Z:" + host_path;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

namespace
{

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote (or the closing quote) doubled.
void append_quoted(std::wstring &line, const std::wstring &arg)
{
    // Quoting without exception keeps an empty argument, as "", and one with spaces in one piece.
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        // Backslashes are special only before a quote: a\"b is written a\\\"b, 2 * 1 + 1
        // backslashes, while a\b keeps its one.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

std::string read_all(HANDLE h)
{
    std::string text;
    char buffer[4096];
    DWORD n;
    // ReadFile fails once the pipe is drained and no write end is open, which ends the loop.
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    return text;
}

} // namespace

child_result run_child(const std::string &program, const std::vector<std::string> &args)
{
    std::wstring line;
    append_quoted(line, wide_from_utf8(program));
    for (const std::string &a : args) {
        line += L' ';
        append_quoted(line, wide_from_utf8(a));
    }

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    // Outputs are a few lines: buffers this large never fill before the exit.
    if (!CreatePipe(&out_read, &out_write, &inherit, 1 << 16) ||
        !CreatePipe(&err_read, &err_write, &inherit, 1 << 16))
        return {};
    // The pipes were created inheritable at both ends; the child needs only the write ends.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi = {};
    const std::wstring application = wide_from_utf8(program);
    // CreateProcessW may write into the command line, so it gets the string's own buffer. Handle
    // inheritance must be on for the pipes to reach the child.
    const BOOL started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &si, &pi);
    CloseHandle(out_write);
    CloseHandle(err_write);

    child_result r;
    if (started) {
        if (WaitForSingleObject(pi.hProcess, run_limit_seconds * 1000) != WAIT_OBJECT_0) {
            TerminateProcess(pi.hProcess, 1);
            ADD_FAILURE() << "killed after " << run_limit_seconds
                          << " s, still running: " << utf8_from_wide(line);
            // TerminateProcess returns before the process is gone; its pipe ends must be closed
            // before the reads below. The status stays -1.
            WaitForSingleObject(pi.hProcess, INFINITE);
        } else {
            DWORD code;
            if (GetExitCodeProcess(pi.hProcess, &code))
                r.status = static_cast<int>(code);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        r.out = read_all(out_read);
        r.err = read_all(err_read);
    }
    CloseHandle(out_read);
    CloseHandle(err_read);
    return r;
}
