#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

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

// What ends a command's leftovers. The agent is the subreaper of every
// process its commands start: whatever a command leaves behind (a double
// fork, nohup, a new session made with setsid) is handed to the agent when
// its parent ends, never to init, so the agent can always find it. Nothing
// of a command can join the agent's own session (setsid makes a new one and
// setpgid stays within the session), so a child of the agent in a session
// of another is a leftover, unless it is a running command itself.
//
// A per-command cgroup or systemd scope would need a delegated cgroup or a
// system bus, which containers and CI machines lack; a pid namespace would
// show the command other pids than ps and /proc do, so kill and pkill of a
// terminal command would miss. This works wherever the agent runs.
class Leftovers {
  public:
    static Leftovers& instance() {
        static Leftovers leftovers;
        return leftovers;
    }

    // Forks with the registry held, so that no sweep sees the child in a
    // session of its own before it is known as a command.
    template <typename Child>
    pid_t fork_command(Child&& child) {
        const std::lock_guard lock(mutex_);
        const pid_t pid = fork();
        if (pid == 0) child();  // never returns
        if (pid > 0) running_.insert(pid);
        return pid;
    }

    // Ends the session of `command` (still unreaped, so its pid and session
    // id stay its own) and every leftover without a running command, then
    // forgets `command`.
    void end(pid_t command) {
        const std::lock_guard lock(mutex_);
        running_.erase(command);
        sweep(command);
    }

  private:
    Leftovers() {
        // Orphans then come to the agent, not to init.
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    }

    struct Process {
        pid_t pid = 0;
        pid_t parent = 0;
        pid_t session = 0;
        char state = '?';
    };

    // Every process of the machine with its parent and session, from /proc.
    static std::vector<Process> processes() {
        std::vector<Process> found;
        DIR* proc = opendir("/proc");
        if (!proc) return found;
        while (const dirent* entry = readdir(proc)) {
            const char* name = entry->d_name;
            if (*name < '1' || *name > '9') continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d/stat", std::atoi(name));
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;  // ended meanwhile
            char buffer[1024];
            const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
            ::close(fd);
            if (n <= 0) continue;
            buffer[n] = '\0';
            // "pid (name) state ppid pgrp session ...": the name may hold
            // anything, even ") ", so the fields start after the last ')'.
            const char* close = std::strrchr(buffer, ')');
            Process p;
            int parent = 0, group = 0, session = 0;
            if (!close ||
                std::sscanf(close + 1, " %c %d %d %d", &p.state, &parent, &group, &session) != 4)
                continue;
            p.pid = static_cast<pid_t>(std::atoi(name));
            p.parent = parent;
            p.session = session;
            found.push_back(p);
        }
        closedir(proc);
        return found;
    }

    // Signals `p` only while it is still the process seen in /proc: a pid
    // file descriptor pins it, then its session is read again.
    static void kill_checked(const Process& p) {
        // Glibc 2.36's <sys/pidfd.h> cannot be used from C++ (no extern "C").
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, p.pid, 0));
        if (fd < 0) return;  // gone
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(p.pid));
        const int stat_fd = ::open(path, O_RDONLY | O_CLOEXEC);
        char buffer[1024];
        const ssize_t n = stat_fd < 0 ? -1 : ::read(stat_fd, buffer, sizeof buffer - 1);
        if (stat_fd >= 0) ::close(stat_fd);
        if (n > 0) {
            buffer[n] = '\0';
            const char* close = std::strrchr(buffer, ')');
            char state = 0;
            int parent = 0, group = 0, session = 0;
            if (close &&
                std::sscanf(close + 1, " %c %d %d %d", &state, &parent, &group, &session) == 4 &&
                session == p.session)
                syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        }
        ::close(fd);
    }

    void sweep(pid_t command) {
        const pid_t self = getpid();
        const pid_t own_session = getsid(0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (true) {
            const std::vector<Process> all = processes();
            std::set<pid_t> sessions;
            if (command > 0) sessions.insert(command);
            for (const Process& p : all)
                if (p.parent == self && p.session != own_session && !running_.count(p.pid) &&
                    !running_.count(p.session))
                    sessions.insert(p.session);
            bool pending = false;
            for (const Process& p : all) {
                if (!sessions.count(p.session) || p.pid == command || p.pid == self ||
                    running_.count(p.pid))
                    continue;
                if (p.state == 'Z') {
                    // Ours to reap once orphaned; else its parent, a
                    // leftover too, is ended first.
                    if (p.parent == self) waitpid(p.pid, nullptr, WNOHANG);
                } else {
                    kill_checked(p);
                }
                pending = true;
            }
            if (!pending || std::chrono::steady_clock::now() > until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::mutex mutex_;
    std::set<pid_t> running_;
};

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
    // Where close_range is missing, every descriptor up to the limit is closed.
    rlimit files{};
    const int max_fd = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                           ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                           : 1 << 16;

    Leftovers& leftovers = Leftovers::instance();
    const pid_t pid = leftovers.fork_command([&] {
        setsid();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The agent holds consoles' connections, its listening sockets and
        // files; a command sees none of them, close-on-exec or not.
        if (close_range(3, ~0U, 0) != 0)
            for (int fd = 3; fd < max_fd; ++fd) ::close(fd);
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
    });
    if (pid < 0) {
        const int err = errno;
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], devnull}) ::close(fd);
        return Error{500, std::string("Cannot start the program: ") + std::strerror(err)};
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
    kill(-pid, SIGKILL);
    leftovers.end(pid);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    return result;
}

}  // namespace bc::agent
