#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bc::agent {
namespace {

using Clock = std::chrono::steady_clock;

Outcome<RunAs> from_passwd(const passwd& pw) {
    RunAs as;
    as.uid = pw.pw_uid;
    as.gid = pw.pw_gid;
    as.name = pw.pw_name;
    as.home = pw.pw_dir ? pw.pw_dir : "/";
    as.shell = pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh";
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count);
    }
    groups.resize(static_cast<std::size_t>(count));
    as.groups = groups;
    return as;
}

void append_capped(std::string& to, const char* data, std::size_t n, std::size_t cap, bool& cut) {
    if (to.size() >= cap) {
        cut = true;
        return;
    }
    const std::size_t take = std::min(n, cap - to.size());
    to.append(data, take);
    if (take < n) cut = true;
}

}  // namespace

Outcome<RunAs> lookup_user(const std::string& user) {
    std::vector<char> buffer(16384);
    passwd pw{}, *found = nullptr;
    if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return Error{500, "No such user account: " + user};
    return from_passwd(pw);
}

RunAs current_user() {
    std::vector<char> buffer(16384);
    passwd pw{}, *found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found) {
        auto as = from_passwd(pw);
        if (as) return as.value();
    }
    RunAs as;
    as.uid = geteuid();
    as.gid = getegid();
    as.name = std::to_string(as.uid);
    as.home = "/";
    return as;
}

Outcome<ProcessResult> run_process(const std::vector<std::string>& argv,
                                   const ProcessOptions& options) {
    if (argv.empty()) return Error{500, "No program to run"};
    const RunAs who = options.as ? *options.as : current_user();
    const bool switch_user =
        options.as.has_value() && (who.uid != geteuid() || who.gid != getegid());
    if (switch_user && geteuid() != 0)
        return Error{403,
                     "The agent does not run as root, so it cannot run programs as " + who.name};

    struct stat st {};
    std::string cwd = options.cwd;
    if (cwd.empty()) {
        // The user's home, or "/" for accounts without one ("nobody").
        cwd = ::stat(who.home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? who.home : "/";
    }
    if (::stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Error{400, "The working folder does not exist: " + cwd};

    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls are allowed in a threaded program.
    std::vector<std::string> env = {
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME=" + who.home,
        "USER=" + who.name,
        "LOGNAME=" + who.name,
        "SHELL=" + who.shell,
        "LANG=C.UTF-8",
        "PWD=" + cwd};
    env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    // A bare name is found on the child's PATH, here, before fork.
    std::string program = argv[0];
    if (program.find('/') == std::string::npos) {
        for (const char* dir :
             {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
            const std::string candidate = std::string(dir) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0) {
                program = candidate;
                break;
            }
        }
    }

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return Error{500, std::strerror(errno)};
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return Error{500, std::strerror(errno)};
    }
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], devnull}) ::close(fd);
        return Error{500, std::string("Cannot start the program: ") + std::strerror(err)};
    }
    if (pid == 0) {
        setsid();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (switch_user) {
            if (setgroups(who.groups.size(), who.groups.data()) != 0 || setgid(who.gid) != 0 ||
                setuid(who.uid) != 0) {
                static const char msg[] = "cannot switch to the command's user\n";
                (void)!::write(2, msg, sizeof msg - 1);
                _exit(126);
            }
        }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(program.c_str(), args.data(), envp.data());
        static const char msg[] = "cannot run the program\n";
        (void)!::write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(devnull);

    ProcessResult result;
    const auto deadline = Clock::now() + options.timeout;
    std::optional<Clock::time_point> ended_at;
    int status = 0;
    bool reaped = false;  // ended (still a zombie until the waitpid below)
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_pipes = 2;
    char buffer[16384];
    while (open_pipes > 0) {
        if (!reaped) {
            // Seen as ended but not reaped, so its pid (the group's id) stays
            // ours until the group has been killed below.
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid) {
                reaped = true;
                ended_at = Clock::now();
            }
        }
        const auto now = Clock::now();
        // Something the program left behind keeps the pipes open: stop
        // waiting for it shortly after the program itself ended.
        if (ended_at && now - *ended_at > std::chrono::milliseconds(200)) break;
        if (now >= deadline) {
            result.timed_out = !reaped;
            break;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const int ms = static_cast<int>(std::min<long long>(wait.count(), reaped ? 50 : 100));
        const int ready = poll(fds, 2, ms);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                append_capped(i == 0 ? result.out : result.err, buffer, static_cast<std::size_t>(n),
                              options.max_output, result.truncated);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    kill(-pid, SIGKILL);  // the group: whatever the program left behind
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    return result;
}

}  // namespace bc::agent
