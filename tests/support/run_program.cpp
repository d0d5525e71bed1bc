#include "tests/support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

ProgramRun run_program(const ProgramLaunch& launch) {
    ProgramRun run;
    std::vector<std::string> argv_texts;
    argv_texts.push_back(launch.program);
    argv_texts.insert(argv_texts.end(), launch.args.begin(), launch.args.end());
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
    env_texts.swap(kept);
    std::vector<char*> argv = c_strings(argv_texts);
    std::vector<char*> envp = c_strings(env_texts);

    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return run;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return run;
    }
    int stalled_pipe[2] = {-1, -1};
    if (launch.stalled_output && pipe2(stalled_pipe, O_CLOEXEC) != 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &action, nullptr);
        action.sa_handler = SIG_IGN;
        for (int signal : launch.ignored_signals) sigaction(signal, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (launch.stalled_output) {
            dup2(stalled_pipe[1], STDOUT_FILENO);
            dup2(stalled_pipe[1], STDERR_FILENO);
            dup2(out_pipe[1], 3);
            fcntl(3, F_SETFD, 0);
        } else if (launch.output_path.empty()) {
            dup2(out_pipe[1], STDOUT_FILENO);
            dup2(err_pipe[1], STDERR_FILENO);
        } else {
            int file = open(launch.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0) _exit(124);
            dup2(file, STDOUT_FILENO);
            dup2(file, STDERR_FILENO);
            // A copy of the pipe's end that stays open in the program until it ends, so that the
            // wait below still ends with it.
            dup2(out_pipe[1], 3);
            fcntl(3, F_SETFD, 0);
        }
        int null_in = open("/dev/null", O_RDONLY);
        if (null_in >= 0) dup2(null_in, STDIN_FILENO);
        if (chdir(launch.working_dir.c_str()) != 0) _exit(126);
        if (launch.unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (stalled_pipe[1] >= 0) close(stalled_pipe[1]);
    if (pid < 0) {
        if (stalled_pipe[0] >= 0) close(stalled_pipe[0]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return run;
    }

    long long start = now_ms();
    long long deadline = start + static_cast<long long>(launch.timeout_seconds) * 1000;
    std::vector<bool> sent(launch.signals.size(), false);
    long long signals_start = -1;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    while (open_count > 0) {
        long long left = deadline - now_ms();
        if (left <= 0) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (launch.kill_when && !run.killed && launch.kill_when()) {
            run.killed = true;
            kill(pid, launch.kill_signal);
            if (launch.kill_signal == SIGKILL) break;
        }
        if (signals_start < 0 && (!launch.signals_from || launch.signals_from())) signals_start = now_ms();
        bool signals_due = false;
        for (size_t i = 0; i < launch.signals.size(); ++i) {
            if (sent[i]) continue;
            if (signals_start >= 0 && now_ms() - signals_start >= launch.signals[i].after_ms) {
                kill(pid, launch.signals[i].signal);
                sent[i] = true;
            } else {
                signals_due = true;
            }
        }
        if ((signals_due || (launch.kill_when && !run.killed)) && left > 10) left = 10;
        int ready = poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    if (stalled_pipe[0] >= 0) close(stalled_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (!run.timed_out && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}
