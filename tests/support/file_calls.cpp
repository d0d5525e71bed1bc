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
    std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : full.string();
}

int recording_fsync(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    ssize_t n = readlink(link, target, sizeof target - 1);
    g_calls->events.push_back("fsync " + std::string(target, n > 0 ? size_t(n) : 0));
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

}  // namespace

FileCallRecorder::FileCallRecorder() : previous_(g_os_file_calls) {
    g_real = previous_;
    g_calls = &calls;
    g_os_file_calls = OTFileSystemCalls{recording_fsync, recording_rename};
}

FileCallRecorder::~FileCallRecorder() {
    g_os_file_calls = previous_;
    g_calls = nullptr;
}
