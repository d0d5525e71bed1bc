/*
 * POSIX calls for replacing a file durably: commit the new file's data first, then rename it and
 * sync its directory.
 */
#include "platform/os_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

bool os_commit_file(FILE* file) {
    // Bytes still in the stdio buffer are missed, so the caller flushes first.
    return file && fsync(fileno(file)) == 0;
}

bool os_replace_file(const char* from, const char* to, std::string* error) {
    if (rename(from, to) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    // The rename is only durable once the directory entry itself reached the disk.
    std::filesystem::path dir = std::filesystem::path(to).parent_path();
    // A bare "a.sav" has an empty parent path, which open would reject.
    if (dir.empty()) dir = ".";
    // Failures from here on return false although `to` is already replaced.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    int rc = fsync(fd);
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
    // Creating entries needs search permission as well as write.
    return access(path, W_OK | X_OK) == 0;
}
