// The open-file dialog on a desktop without the common dialogs: the desktop's own file chooser
// run as a child process with an argument vector (never through a shell), its answer read from
// a pipe.
#include "app/file_dialog.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace {

constexpr int kChooserMissing = 127;

void print_rom_needed() {
    std::fprintf(stderr, "No file chooser available; name the cartridge image with --rom <path>\n");
}

bool has_desktop() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

// Runs the chooser; returns its exit status (kChooserMissing when it could not be started)
// and what it printed.
int run_chooser(std::string* answer) {
    int out[2];
    if (pipe(out) != 0) return kChooserMissing;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    char* const argv[] = {
        const_cast<char*>("zenity"),
        const_cast<char*>("--file-selection"),
        const_cast<char*>("--title=Open cartridge image"),
        const_cast<char*>("--file-filter=Ostrel ROMs | *.ot *.otc *.ots"),
        const_cast<char*>("--file-filter=All Files | *"),
        nullptr,
    };
    pid_t pid = 0;
    int spawn_error = posix_spawnp(&pid, "zenity", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawn_error != 0) {
        close(out[0]);
        return kChooserMissing;
    }
    char buffer[512];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof(buffer))) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        answer->append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return kChooserMissing;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool ot_ask_rom_path(std::string* path) {
    if (!has_desktop()) {
        print_rom_needed();
        return false;
    }
    std::string answer;
    int status = run_chooser(&answer);
    if (status == kChooserMissing) {
        print_rom_needed();
        return false;
    }
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    struct stat info;
    if (status != 0 || answer.empty() || stat(answer.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "No ROM file selected. Exiting.\n");
        return false;
    }
    *path = answer;
    return true;
}
