#include "os/os_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

OTFileSystemCalls g_os_file_calls = {fsync, rename};

bool os_commit_file(FILE* file) {
    return file && g_os_file_calls.fsync(fileno(file)) == 0;
}

bool os_replace_file(const char* from, const char* to, std::string* error) {
    if (g_os_file_calls.rename(from, to) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    // The rename is only durable once the directory entry itself reached the disk.
    std::filesystem::path dir = std::filesystem::path(to).parent_path();
    if (dir.empty()) dir = ".";
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    int rc = g_os_file_calls.fsync(fd);
    int saved = errno;
    close(fd);
    if (rc != 0) {
        if (error) *error = std::strerror(saved);
        return false;
    }
    return true;
}

bool os_directory_writable(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::string probe = std::string(path) + "/.vesperline-write-test-XXXXXX";
    int fd = mkstemp(&probe[0]);
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

namespace {

struct BufferWrite {
    const void* data;
    size_t size;
    size_t written;
};

bool write_buffer(FILE* file, void* user) {
    BufferWrite* buffer = static_cast<BufferWrite*>(user);
    buffer->written = buffer->size ? std::fwrite(buffer->data, 1, buffer->size, file) : 0;
    return buffer->written == buffer->size;
}

}  // namespace

OTStagedWrite os_write_file_staged_with(const char* final_path, const char* staged_path,
                                        bool (*write)(FILE* file, void* user), void* user) {
    OTStagedWrite outcome;
    FILE* file = std::fopen(staged_path, "wb");
    if (!file) {
        outcome.result = OT_STAGED_OPEN_FAILED;
        outcome.error = std::strerror(errno);
        return outcome;
    }
    // The data must be on the storage device before the rename makes it the file: otherwise a
    // power cut can leave an empty file under the final name.
    bool ok = write(file, user) && std::fflush(file) == 0 && os_commit_file(file);
    bool closed = std::fclose(file) == 0;
    if (!ok || !closed) {
        std::remove(staged_path);
        outcome.result = OT_STAGED_WRITE_FAILED;
        return outcome;
    }
    if (!os_replace_file(staged_path, final_path, &outcome.error)) {
        std::remove(staged_path);
        outcome.result = OT_STAGED_REPLACE_FAILED;
    }
    return outcome;
}

OTStagedWrite os_write_file_staged(const char* final_path, const char* staged_path, const void* data, size_t size) {
    BufferWrite buffer = {data, size, 0};
    OTStagedWrite outcome = os_write_file_staged_with(final_path, staged_path, write_buffer, &buffer);
    outcome.written = buffer.written;
    return outcome;
}
