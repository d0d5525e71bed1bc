/*
 * Swaps the program's table of file calls for functions that note each call and then either fail
 * it on request or pass it on. The replacements reach the live recorder through g_calls and the
 * saved table through g_real. Both are single globals, so only one recorder may exist at a time.
 */
#include "tests/support/file_calls.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace {

RecordedFileCalls* g_calls = nullptr;
OTFileSystemCalls g_real;

std::string resolved(const std::string& path) {
    std::error_code ec;
    // Accepts a path whose last parts do not exist yet, such as a rename's target.
    std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : full.string();
}

std::string file_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink adds no terminator, so its result gives the length; a failure yields an empty name.
    ssize_t n = readlink(link, target, sizeof target - 1);
    return std::string(target, n > 0 ? size_t(n) : 0);
}

int recording_fsync(int fd) {
    g_calls->events.push_back("fsync " + file_of(fd));
    if (g_calls->fail_fsync) {
        errno = EIO;
        return -1;
    }
    return g_real.fsync(fd);
}

int recording_rename(const char* from, const char* to) {
    g_calls->events.push_back("rename " + resolved(from) + " " + resolved(to));
    return g_real.rename(from, to);
}

ssize_t recording_write(int fd, const void* data, size_t size) {
    std::string file = file_of(fd);
    g_calls->written.push_back(file);
    // Runs before write_error is tested, so the callback can make this very write fail.
    if (g_calls->on_write) g_calls->on_write(file);
    if (g_calls->write_error != 0) {
        errno = g_calls->write_error;
        return -1;
    }
    return g_real.write(fd, data, size);
}

}  // namespace

FileCallRecorder::FileCallRecorder() : previous_(g_os_file_calls) {
    g_real = previous_;
    g_calls = &calls;
    g_os_file_calls = OTFileSystemCalls{recording_fsync, recording_rename, recording_write};
}

FileCallRecorder::~FileCallRecorder() {
    g_os_file_calls = previous_;
    g_calls = nullptr;
}
