#pragma once
// Running a program with a time limit: its output, its exit code, and the
// whole process group killed when the time is up. No shell is involved
// unless the argv names one (the terminal runs "/bin/sh -c command").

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
// standard input from /dev/null, in a session of its own. When the time is
// up, or when the program has ended but something it started still holds
// its output open, the whole process group is killed.
Outcome<ProcessResult> run_process(const std::vector<std::string>& argv,
                                   const ProcessOptions& options);

}  // namespace bc::agent
