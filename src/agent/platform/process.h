#pragma once
// Running a program with a time limit: its output, its exit code, and
// everything it started killed when it ends or its time is up. No shell is
// involved unless the argv names one (the terminal runs "/bin/sh -c command").

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "outcome.h"

namespace bc::agent {

// Who a program runs as. Switching needs the agent to run as root.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string name;
    std::string home;
    std::string shell = "/bin/sh";
};

// The account named `user`; fails when there is none.
Outcome<RunAs> lookup_user(const std::string& user);
// The account the agent itself runs as.
RunAs current_user();

struct ProcessOptions {
    std::optional<RunAs> as;  // none: as the agent itself, without switching
    std::string cwd;          // empty: the user's home, else "/"
    std::chrono::milliseconds timeout{4000};
    std::size_t max_output = 1 << 20;    // bytes kept of each of stdout and stderr
    std::vector<std::string> extra_env;  // "NAME=value"
};

struct ProcessResult {
    int exit_code = -1;  // the exit status, or 128 + the signal
    bool timed_out = false;
    std::string out;
    std::string err;
    bool truncated = false;  // more output than max_output was dropped
};

// Starts argv[0] (looked up on PATH when it has no "/") with a clean
// environment (PATH, HOME, USER, LOGNAME, SHELL, LANG and extra_env),
// standard input from /dev/null, no other descriptor of the agent, in a
// session of its own. When the time is up, or when the program has ended
// (after 200 ms while something it started still holds its output open),
// its session is killed and so is every process it left behind: the agent
// is the subreaper of what its programs start, and ends each of its
// children that is in a session of another and is not a running program.
// A process that leaves its program's session and loses its parent while
// another program runs can thus be ended when that other program ends.
Outcome<ProcessResult> run_process(const std::vector<std::string>& argv,
                                   const ProcessOptions& options);

}  // namespace bc::agent
