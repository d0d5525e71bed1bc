#include "os/os_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

OTFileSystemCalls g_os_file_calls = {fsync, rename, write};

namespace {

constexpr const char* kNotRegular = "not a regular file";

// Links followed at most this many times, as the system itself does before it gives up.
constexpr int kMaxLinks = 40;

std::atomic<uint64_t> g_staged_count{0};

// Writes every byte, resuming after interrupted or partial writes; false with errno set.
bool write_all(int fd, const uint8_t* data, size_t size, size_t* written) {
    *written = 0;
    while (*written < size) {
        ssize_t n = g_os_file_calls.write(fd, data + *written, size - *written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        *written += size_t(n);
    }
    return true;
}

// Creates a staged file nobody else uses: the name carries this process's id and a count, and
// the exclusive create refuses a name that is already taken (a file left by a process killed
// earlier under the same id), in which case the next count is tried.
int create_staged(const std::string& stem, std::string* path) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        *path = stem + "." + std::to_string(long(getpid())) + "-" + std::to_string(g_staged_count++);
        int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Makes the directory holding `path` durable (a rename or a new link in it reached the disk).
bool sync_directory_of(const std::string& path, std::string* error) {
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty()) dir = ".";
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    int rc = g_os_file_calls.fsync(fd);
    int saved = errno;
    close(fd);
    if (rc != 0 && error) *error = std::strerror(saved);
    return rc == 0;
}

// Gives `from` the name `to` only when nothing has that name yet. File systems without the
// no-replace rename get a new link and the old name removed, which never replaces either.
bool move_without_replacing(const char* from, const char* to, int* error) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        *error = errno;
        return false;
    }
    if (link(from, to) != 0) {
        *error = errno;
        return false;
    }
    unlink(from);
    return true;
}

}  // namespace

bool os_commit_file(FILE* file) {
    return file && g_os_file_calls.fsync(fileno(file)) == 0;
}

bool os_replace_file(const char* from, const char* to, std::string* error) {
    if (g_os_file_calls.rename(from, to) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    // The rename is only durable once the directory entry itself reached the disk.
    return sync_directory_of(to, error);
}

bool os_set_aside_file(const char* path, const char* suffix, std::string* kept, std::string* error) {
    std::string target = os_write_target(path);
    for (int n = 1; n < 10000; ++n) {
        std::string name = target + suffix + std::to_string(n);
        int failure = 0;
        if (move_without_replacing(target.c_str(), name.c_str(), &failure)) {
            if (kept) *kept = name;
            return sync_directory_of(name, error);
        }
        if (failure != EEXIST) {
            if (error) *error = std::strerror(failure);
            return false;
        }
    }
    if (error) *error = std::strerror(EEXIST);
    return false;
}

// The process id a staged file's name carries after `stem` ("<stem>.<pid>-<count>"); 0 when the
// name is not one of them.
static long staged_owner(const std::string& name, const std::string& stem) {
    if (name.size() <= stem.size() + 1 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.') return 0;
    const char* digits = name.c_str() + stem.size() + 1;
    char* end = nullptr;
    long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || pid <= 0) return 0;
    for (const char* c = end + 1; *c; ++c)
        if (*c < '0' || *c > '9') return 0;
    return end[1] ? pid : 0;
}

static bool process_running(long pid) { return kill(pid_t(pid), 0) == 0 || errno != ESRCH; }

static void remove_staged_in(const std::filesystem::path& dir, const std::string& stem) {
    std::error_code ec;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(dir.empty() ? std::filesystem::path(".") : dir, ec)) {
        long pid = staged_owner(entry.path().filename().string(), stem);
        if (pid == 0 || pid == long(getpid()) || process_running(pid)) continue;
        std::error_code type_ec;
        if (entry.is_symlink(type_ec) || !entry.is_regular_file(type_ec)) continue;
        unlink(entry.path().c_str());
    }
}

void os_remove_abandoned_staged_files(const char* final_path, const char* staged_suffix) {
    std::filesystem::path named(final_path);
    std::filesystem::path target(os_write_target(final_path));
    remove_staged_in(named.parent_path(), named.filename().string() + staged_suffix);
    if (target != named) remove_staged_in(target.parent_path(), target.filename().string() + staged_suffix);
}

FILE* os_open_output_file(const char* path, std::string* error) {
    if (!path || !*path) {
        if (error) *error = std::strerror(ENOENT);
        return nullptr;
    }
    // No O_TRUNC: only a regular file is emptied, below. The open never waits for a pipe's reader.
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0) &&
              fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    FILE* file = ok ? fdopen(fd, "w") : nullptr;
    if (!file) {
        if (error) *error = std::strerror(errno);
        close(fd);
    }
    return file;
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

FILE* os_open_regular_file(const char* path, std::string* error, bool* missing) {
    if (missing) *missing = false;
    if (!path || !*path) {
        if (missing) *missing = true;
        if (error) *error = std::strerror(ENOENT);
        return nullptr;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        if (error) *error = kNotRegular;
        return nullptr;
    }
    // Reads of a regular file never wait anyway; the stream works in the usual blocking mode.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        if (error) *error = std::strerror(errno);
        close(fd);
    }
    return file;
}

std::string os_write_target(const char* path) {
    std::string target = path ? path : "";
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::string link(size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = readlink(target.c_str(), &link[0], link.size());
        if (n <= 0 || size_t(n) >= link.size()) break;
        link.resize(size_t(n));
        // A relative link is relative to the directory holding the link. The joined path is not
        // tidied up: ".." after a directory that is itself a link means that link's parent, which
        // only the system resolves correctly.
        std::filesystem::path next(link);
        if (next.is_relative()) next = std::filesystem::path(target).parent_path() / next;
        target = next.string();
    }
    return target;
}

bool os_is_special_file(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

OTStagedWrite os_write_file_staged(const char* final_path, const char* staged_suffix, const void* data, size_t size) {
    OTStagedWrite outcome;
    std::string target = os_write_target(final_path);
    // A device, a pipe or a directory at the target is not a save: never replace it.
    if (os_is_special_file(target.c_str())) {
        outcome.result = OT_STAGED_REPLACE_FAILED;
        outcome.error = kNotRegular;
        return outcome;
    }
    int fd = create_staged(target + (staged_suffix ? staged_suffix : ".tmp"), &outcome.staged_path);
    if (fd < 0) {
        outcome.result = OT_STAGED_OPEN_FAILED;
        outcome.error = std::strerror(errno);
        return outcome;
    }
    // The data must be on the storage device before the rename makes it the file: otherwise a
    // power cut can leave an empty file under the final name.
    bool ok = write_all(fd, static_cast<const uint8_t*>(data), size, &outcome.written) &&
              g_os_file_calls.fsync(fd) == 0;
    int saved = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(outcome.staged_path.c_str());
        outcome.result = OT_STAGED_WRITE_FAILED;
        outcome.error = std::strerror(saved);
        return outcome;
    }
    if (!os_replace_file(outcome.staged_path.c_str(), target.c_str(), &outcome.error)) {
        unlink(outcome.staged_path.c_str());
        outcome.result = OT_STAGED_REPLACE_FAILED;
    }
    return outcome;
}

OTStagedWrite os_write_file_staged_with(const char* final_path, const char* staged_suffix,
                                        bool (*write)(FILE* file, void* user), void* user) {
    // The text is gathered in memory first, so the file itself gets the plain staged write
    // whatever the stream did.
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    bool ok = stream != nullptr && write(stream, user);
    int saved = errno;
    if (stream != nullptr && std::fclose(stream) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    OTStagedWrite outcome;
    if (ok) {
        outcome = os_write_file_staged(final_path, staged_suffix, text, size);
    } else {
        outcome.result = OT_STAGED_WRITE_FAILED;
        outcome.error = std::strerror(saved);
    }
    std::free(text);
    return outcome;
}
