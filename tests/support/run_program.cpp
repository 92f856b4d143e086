/*
 * Runs programs in a forked child and gathers their output and exit status. Both run_program
 * overloads lead to run_child, where the child half goes through start_child to set up its
 * descriptors, limit, user and environment before execve, while the parent polls the two pipes
 * until both end or time runs out, then reaps the child. command_output takes the simpler way of a
 * shell through popen, with neither a time limit nor an exit status.
 */
#include "run_program.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Runs in the child after fork and never returns. Failures leave by _exit, which does not flush
// the output buffers or run the exit handlers copied from the test process.
[[noreturn]] void start_child(const std::string &program, const std::vector<std::string> &args,
                              const char *zone, const char *tzdir, uid_t run_as,
                              rlim_t file_size_limit, const child_descriptors &descriptors,
                              int out_fd, int err_fd)
{
    setpgid(0, 0); // its own group, so that a kill ends what it started too
    // The copies made by dup2 lack close-on-exec, so 1 and 2 survive execve while the pipe's own
    // descriptors close.
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (!descriptors.input.empty()) { // else the test's own
        const int in = open(descriptors.input.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0 || dup2(in, 0) != 0)
            _exit(exec_failed);
    }
    // After the redirections, so that a descriptor listed here ends up closed even if it was just
    // set.
    for (const int fd : descriptors.closed)
        close(fd);
    const rlimit limit = {file_size_limit, file_size_limit};
    if (file_size_limit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &limit) != 0)
        _exit(exec_failed);
    // Groups go first: once setuid has given up root, the process may no longer change them.
    // run_as serves as both group and user id.
    if (run_as != static_cast<uid_t>(-1) &&
        (setgroups(0, nullptr) != 0 || setgid(run_as) != 0 || setuid(run_as) != 0))
        _exit(exec_failed);
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::string tz = std::string("TZ=") + zone;
    std::string dir = std::string("TZDIR=") + (tzdir != nullptr ? tzdir : "");
    // Without tzdir the second element is null and already ends the list.
    char *envp[] = {tz.data(), tzdir != nullptr ? dir.data() : nullptr, nullptr};
    execve(program.c_str(), argv.data(), envp);
    _exit(exec_failed);
}

double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s is 2 - 0.8 = 1.2.
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// The command line as a failure shows it, each argument quoted and cut to
// a readable length.
std::string command_line_of(const std::string &program, const std::vector<std::string> &args)
{
    std::string line = program;
    for (const std::string &a : args) {
        line.append(" ");
        if (a.size() <= 200) {
            line.append(testing::PrintToString(a));
        } else {
            line.append(testing::PrintToString(a.substr(0, 200)));
            line.append("... (").append(std::to_string(a.size())).append(" bytes)");
        }
    }
    return line;
}

run_result run_child(const std::string &program, const std::vector<std::string> &args,
                     const char *zone, uid_t run_as, const char *tzdir, rlim_t file_size_limit,
                     const child_descriptors &descriptors)
{
    int out_pipe[2], err_pipe[2];
    // Close-on-exec: the child gets the pipes as 1 and 2 only. A copy left
    // open would pass to whatever the program starts and outlives it (wine's
    // services stay a minute), and the run would wait for it to end.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        start_child(program, args, zone, tzdir, run_as, file_size_limit, descriptors, out_pipe[1],
                    err_pipe[1]);
    }
    setpgid(pid, pid); // here too, so the group exists before any kill below
    // The parent must drop its write ends, or its own copies would keep the reads below from ever
    // seeing the end of the streams.
    close(out_pipe[1]);
    close(err_pipe[1]);

    run_result r;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    // Ends when both streams have ended, not when the child exits, so output still in the pipes is
    // not lost.
    for (int open_streams = 2; open_streams > 0;) {
        const double left = run_limit_seconds - seconds_since(start);
        if (left <= 0) {
            r.timed_out = true;
            // A negative pid signals the whole group, which the child leads.
            kill(-pid, SIGKILL);
            ADD_FAILURE() << "killed after " << static_cast<long>(seconds_since(start))
                          << " s, still running: " << command_line_of(program, args);
            break;
        }
        // The added millisecond rounds up, so a remainder such as 0.0004 s waits instead of
        // spinning with a timeout of 0.
        const int ready = poll(fds, 2, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            ADD_FAILURE() << "cannot wait for " << command_line_of(program, args);
            kill(-pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; i++) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP,
            // and the read then returns 0.
            if (fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // poll ignores negative descriptors and clears their revents, so a finished stream
                // is not read again. The descriptor itself is closed after the loop through the
                // pipe array.
                fds[i].fd = -1;
                open_streams--;
            }
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A child ended by a signal, the kill above included, has no exit status and gives -1.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

} // namespace

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const char *zone, uid_t run_as, const char *tzdir, rlim_t file_size_limit)
{
    return run_child(program, args, zone, run_as, tzdir, file_size_limit, {});
}

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const child_descriptors &descriptors)
{
    return run_child(program, args, "UTC", static_cast<uid_t>(-1), nullptr, RLIM_INFINITY,
                     descriptors);
}

// Gives an empty string when popen fails, the same as for a command that prints nothing.
std::string command_output(const std::string &command_line)
{
    std::string out;
    if (FILE *p = popen(command_line.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, but blank lines between others are kept: "a\n\nb\n"
    // gives "a", "" and "b". A CR before the newline stays.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
