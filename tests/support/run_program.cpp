#include "tests/support/run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// The small clean environment of every run, with the launch's entries.
std::vector<std::string> environment_of(const ProgramLaunch& launch) {
    std::vector<std::string> env_texts;
    const char* path = std::getenv("PATH");
    env_texts.push_back(std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"));
    env_texts.push_back("HOME=" + launch.working_dir);
    env_texts.push_back("XDG_DATA_HOME=" + launch.working_dir + "/xdg-data");
    env_texts.push_back("XDG_CONFIG_HOME=" + launch.working_dir + "/xdg-config");
    for (const std::string& addition : launch.env) {
        std::string name = addition.substr(0, addition.find('=') + 1);
        for (std::string& existing : env_texts) {
            if (existing.compare(0, name.size(), name) == 0) existing.clear();
        }
        env_texts.push_back(addition);
    }
    std::vector<std::string> kept;
    for (std::string& text : env_texts) {
        if (!text.empty()) kept.push_back(text);
    }
    return kept;
}

// In a child before exec: every signal at its default action and none blocked, but the ignored ones.
void reset_signals(const std::vector<int>& ignored) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &action, nullptr);
    action.sa_handler = SIG_IGN;
    for (int signal : ignored) sigaction(signal, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// The processes of one run and the runner's ends of their outputs. Whatever ends the wait (a
// callback that throws included), whatever still runs is killed and everything is reaped, so no
// program outlives its test.
struct Children {
    pid_t program = -1;
    pid_t reader = -1;
    std::vector<int> fds;
    ~Children() {
        for (pid_t* pid : {&program, &reader}) {
            if (*pid <= 0) continue;
            kill(*pid, SIGKILL);
            while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        for (int& fd : fds) close_fd(&fd);
    }
    int keep(int fd) {
        fds.push_back(fd);
        return fd;
    }
    void close_one(int fd) {
        for (int& kept : fds) {
            if (kept == fd) close_fd(&kept);
        }
    }
};

// Waits for `*pid` without blocking; true (and the status in `run`) once it ended.
bool reaped(pid_t* pid, ProgramRun* run) {
    int status = 0;
    pid_t done = waitpid(*pid, &status, WNOHANG);
    if (done != *pid) return false;
    *pid = -1;
    if (run != nullptr && WIFEXITED(status)) run->exit_code = WEXITSTATUS(status);
    if (run != nullptr && WIFSIGNALED(status)) run->signal = WTERMSIG(status);
    return true;
}

// Reads what is there without waiting, at most `limit` bytes; false once the writing side closed.
bool read_available(int fd, std::string* sink, size_t limit = SIZE_MAX) {
    static thread_local char buffer[1 << 16];
    while (limit > 0) {
        ssize_t n = read(fd, buffer, std::min(sizeof(buffer), limit));
        if (n > 0) {
            sink->append(buffer, static_cast<size_t>(n));
            limit -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void set_non_blocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A process's or thread's stat file under /proc (`path`): its command name, and the fields after
// it, from its state on. False once the process is gone. Read with the system's calls, since the
// process may end while it is read; the name is in parentheses and may hold any character.
bool read_stat(const std::string& path, std::string* name, std::string* fields) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return false;
    std::string text(buffer, size_t(n));
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return false;
    *name = text.substr(open + 1, close - open - 1);
    *fields = text.substr(close + 2);
    return true;
}

// The children of `parent` running `name` (as /proc shows it: at most 15 characters).
pid_t child_running(pid_t parent, const std::string& name) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    pid_t found = -1;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string comm, fields;
        if (!read_stat(std::string("/proc/") + entry->d_name + "/stat", &comm, &fields)) continue;
        long ppid = std::strtol(fields.c_str() + 2, nullptr, 10);  // after the state
        if (ppid == parent && comm == name.substr(0, 15)) found = pid_t(std::atol(entry->d_name));
    }
    closedir(proc);
    return found;
}

}  // namespace

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

ProgramRun run_program(const ProgramLaunch& launch) {
    ProgramRun run;
    std::vector<std::string> argv_texts;
    argv_texts.push_back(launch.program);
    argv_texts.insert(argv_texts.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env_texts = environment_of(launch);
    std::vector<char*> argv = c_strings(argv_texts);
    std::vector<char*> envp = c_strings(env_texts);
    std::vector<std::string> reader_texts = launch.reader;
    std::vector<char*> reader_argv = c_strings(reader_texts);

    Children children;
    // The program's ends (closed here once it runs) and the runner's.
    int child_out = -1, child_err = -1;
    int read_out = -1, read_err = -1;
    int checked = -1;  // the runner's copy of the output's description, for its flags at the end
    int ends[2];
    switch (launch.output) {
        case ProgramOutput::kPipes:
            if (pipe2(ends, O_CLOEXEC) != 0) return run;
            read_out = children.keep(ends[0]);
            child_out = children.keep(ends[1]);
            if (pipe2(ends, O_CLOEXEC) != 0) return run;
            read_err = children.keep(ends[0]);
            child_err = children.keep(ends[1]);
            break;
        case ProgramOutput::kFile:
            child_out = children.keep(open(launch.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (child_out < 0) return run;
            break;
        case ProgramOutput::kStalled:
        case ProgramOutput::kPaused:
        case ProgramOutput::kReader:
            if (pipe2(ends, O_CLOEXEC) != 0) return run;
            read_out = children.keep(ends[0]);
            child_out = children.keep(ends[1]);
            break;
        case ProgramOutput::kSocket: {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return run;
            read_out = children.keep(pair[0]);
            child_out = children.keep(pair[1]);
            break;
        }
    }
    if (child_err < 0) child_err = child_out;
    bool own_group = launch.signal_group || launch.output == ProgramOutput::kReader;

    pid_t pid = fork();
    if (pid == 0) {
        reset_signals(launch.ignored_signals);
        if (own_group) setpgid(0, 0);
        dup2(child_out, STDOUT_FILENO);
        dup2(child_err, STDERR_FILENO);
        int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, STDIN_FILENO);
        for (int fd : launch.closed_descriptors) close(fd);
        if (chdir(launch.working_dir.c_str()) != 0) _exit(126);
        if (launch.unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) return run;
    children.program = pid;
    if (own_group) setpgid(pid, pid);  // also here, so that the group exists before any signal

    if (launch.output == ProgramOutput::kReader) {
        pid_t reader = fork();
        if (reader == 0) {
            reset_signals({});
            setpgid(0, pid);
            dup2(read_out, STDIN_FILENO);
            int null_out = open("/dev/null", O_WRONLY);
            if (null_out >= 0) dup2(null_out, STDOUT_FILENO);
            if (chdir(launch.working_dir.c_str()) != 0) _exit(126);
            execvp(reader_argv[0], reader_argv.data());
            _exit(127);
        }
        if (reader > 0) {
            children.reader = reader;
            setpgid(reader, pid);
        }
        children.close_one(read_out);
        read_out = -1;
    }
    // The runner keeps a copy of the program's end where it checks its flags at the end, and
    // where it looks whether the pipe is full. Close-on-exec, so that no program started
    // meanwhile (a reader, another test's run) holds the pipe open after this one ended.
    bool probes_fullness = launch.output == ProgramOutput::kStalled || launch.output == ProgramOutput::kPaused;
    if (probes_fullness || launch.output == ProgramOutput::kSocket) {
        checked = children.keep(fcntl(child_out, F_DUPFD_CLOEXEC, 0));
    }
    children.close_one(child_out);
    children.close_one(child_err);
    for (int fd : {read_out, read_err}) {
        if (fd >= 0) set_non_blocking(fd);
    }
    std::string* sinks[2] = {&run.out, &run.err};
    int sources[2] = {read_out, read_err};
    if (launch.output == ProgramOutput::kStalled) sources[0] = -1;

    long long start = now_ms();
    long long deadline = start + static_cast<long long>(launch.timeout_seconds) * 1000;
    std::vector<bool> sent(launch.signals.size(), false);
    long long signals_start = -1;
    long long slow_since = -1;  // when a slow reader first read
    size_t slow_taken = 0;
    run.pid = pid;
    while (children.program > 0) {
        long long now = now_ms();
        if (now >= deadline) {
            run.timed_out = true;
            break;  // the program is killed and reaped on the way out
        }
        if (probes_fullness && checked >= 0) {
            pollfd room = {checked, POLLOUT, 0};
            run.output_full = poll(&room, 1, 0) == 0;
        }
        if (launch.kill_when && !run.killed && launch.kill_when(run)) {
            run.killed = true;
            kill(pid, launch.kill_signal);
        }
        if (signals_start < 0 && (!launch.signals_from || launch.signals_from(run))) signals_start = now_ms();
        long long wait = 10;
        for (size_t i = 0; i < launch.signals.size(); ++i) {
            if (sent[i] || signals_start < 0) continue;
            long long due = signals_start + launch.signals[i].after_ms;
            if (now_ms() >= due) {
                kill(launch.signal_group ? -pid : pid, launch.signals[i].signal);
                sent[i] = true;
                ++run.signals_sent;
            } else {
                wait = std::min(wait, due - now_ms());
            }
        }
        bool paused = launch.output == ProgramOutput::kPaused && launch.reading && !launch.reading(run);
        // A slow reader takes its share of the time gone by each time round.
        bool slow = launch.output == ProgramOutput::kPaused && launch.reading_bytes_per_second > 0;
        if (slow && !paused && slow_since < 0) slow_since = now_ms();
        pollfd fds[2];
        int count = 0;
        for (int i = 0; i < 2; ++i) {
            if (sources[i] >= 0 && !paused && !slow) fds[count++] = {sources[i], POLLIN, 0};
        }
        poll(fds, nfds_t(count), int(std::max(0LL, wait)));
        for (int i = 0; i < 2; ++i) {
            if (sources[i] < 0 || paused) continue;
            size_t limit = SIZE_MAX;
            if (slow) limit = size_t(now_ms() - slow_since) * launch.reading_bytes_per_second / 1000 - slow_taken;
            size_t before = sinks[i]->size();
            if (!read_available(sources[i], sinks[i], limit)) sources[i] = -1;
            slow_taken += sinks[i]->size() - before;
        }
        reaped(&children.program, &run);
    }
    run.pid = -1;
    // What the program printed before it ended is all in the pipes by now.
    if (!run.timed_out) {
        for (int i = 0; i < 2; ++i) {
            if (sources[i] >= 0) read_available(sources[i], sinks[i]);
        }
    }
    if (checked >= 0) run.output_flags = fcntl(checked, F_GETFL);
    // The reader ends once the pipe has no writer left; one that does not is killed on the way out.
    for (long long until = now_ms() + 5000; children.reader > 0 && now_ms() < until;) {
        if (!reaped(&children.reader, nullptr)) usleep(5000);
    }
    return run;
}

namespace {

// The program's shell ends with the terminal and leaves the program to whoever reaps orphans:
// this process, while the run lasts, so that it learns how the program ended. Afterwards the
// test process is as it was, and the orphans of its other children go where they went before.
struct OrphansReapedHere {
    int before = 0;
    OrphansReapedHere() {
        if (prctl(PR_GET_CHILD_SUBREAPER, &before) != 0) before = 0;
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    ~OrphansReapedHere() { prctl(PR_SET_CHILD_SUBREAPER, before); }
};

}  // namespace

ProgramRun run_in_closing_terminal(const ProgramLaunch& launch, const std::function<bool()>& close_when) {
    ProgramRun run;
    OrphansReapedHere reaper;
    std::vector<std::string> env_texts = environment_of(launch);
    env_texts.push_back("TERM=dumb");
    std::vector<char*> envp = c_strings(env_texts);
    std::vector<std::string> shell_texts = {"/bin/bash", "--norc", "--noprofile", "-i"};
    std::vector<char*> shell_argv = c_strings(shell_texts);
    std::string command = shell_quoted(launch.program);
    for (const std::string& arg : launch.args) command += " " + shell_quoted(arg);
    command += " > " + shell_quoted(launch.output_path) + " 2>&1\n";

    Children children;
    int master = children.keep(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        return run;
    }
    pid_t shell = fork();
    if (shell == 0) {
        reset_signals({});
        setsid();
        int terminal = open(name, O_RDWR);  // the session's controlling terminal from now on
        if (terminal < 0) _exit(124);
        for (int fd = 0; fd <= 2; ++fd) dup2(terminal, fd);
        if (terminal > 2) close(terminal);
        if (chdir(launch.working_dir.c_str()) != 0) _exit(126);
        execve(shell_argv[0], shell_argv.data(), envp.data());
        _exit(127);
    }
    if (shell < 0) return run;
    children.reader = shell;
    set_non_blocking(master);
    if (write(master, command.data(), command.size()) != ssize_t(command.size())) return run;

    std::string program_name = launch.program.substr(launch.program.rfind('/') + 1);
    long long deadline = now_ms() + static_cast<long long>(launch.timeout_seconds) * 1000;
    std::string screen;  // what the shell shows, read so that it never waits on the terminal
    bool closed = false;
    while (children.program != 0) {
        if (now_ms() >= deadline) {
            run.timed_out = true;
            return run;
        }
        if (master >= 0) read_available(master, &screen);
        if (children.program < 0) {
            pid_t found = child_running(shell, program_name);
            if (found > 0) children.program = found;
        } else if (!closed && close_when()) {
            for (int& fd : children.fds) close_fd(&fd);
            master = -1;
            closed = true;
        }
        if (closed && children.reader > 0) reaped(&children.reader, nullptr);
        // Once its shell is gone the program is this process's to reap; one that ended while
        // the shell was still there was the shell's, and its status is lost.
        if (children.program > 0 && (reaped(&children.program, &run) || (kill(children.program, 0) != 0 && errno == ESRCH))) {
            children.program = 0;
        }
        usleep(2000);
    }
    return run;
}

bool lock_is_held(const std::string& path) {
    struct stat file;
    if (stat(path.c_str(), &file) != 0) return false;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%llu ", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string locks;
    read_available(fd, &locks);
    close(fd);
    size_t at = 0;
    for (size_t end; (end = locks.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = locks.substr(at, end - at);
        if (line.find(" FLOCK ") != std::string::npos && line.find(id) != std::string::npos) return true;
    }
    return false;
}

namespace {

bool thread_sleeps(pid_t pid, const std::string& thread) {
    std::string comm, fields;
    return read_stat("/proc/" + std::to_string(pid) + "/task/" + thread + "/stat", &comm, &fields) && fields[0] == 'S';
}

}  // namespace

bool main_thread_sleeps(pid_t pid) { return thread_sleeps(pid, std::to_string(pid)); }

bool every_thread_sleeps(pid_t pid) {
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr) return false;
    bool sleeps = true;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') sleeps = sleeps && thread_sleeps(pid, entry->d_name);
    }
    closedir(tasks);
    return sleeps;
}
