// The few operating-system file operations persistence needs beyond the C library, and the one
// staged write every persistent file goes through. It knows neither SDL nor the machine, so the
// runtime (savestate files) and the host (battery, clock and preferences files) both stand on it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The system calls a durable replace rests on. Tests put their own in place to watch the order
// of the calls or to make one of them fail.
struct OTFileSystemCalls {
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    ssize_t (*write)(int fd, const void* data, size_t size);
};
extern OTFileSystemCalls g_os_file_calls;

// Forces a written, flushed stream's data to the storage device.
bool os_commit_file(FILE* file);

// Moves `from` onto `to`, replacing it in one step; returns only once the rename is durable.
// On failure `error` receives the system's text for the error.
bool os_replace_file(const char* from, const char* to, std::string* error);

// Whether the directory exists and a file can really be created in it (the permission bits do
// not tell: the superuser passes them, and a read-only file system refuses whatever they say).
bool os_directory_writable(const char* path);

// Opens a file for reading only when it is a regular file (symbolic links followed). The open
// never waits: a pipe without a writer or a device is refused at once instead of blocking the
// program. Null when the file cannot be opened or is no regular file; `error` then receives the
// reason ("not a regular file", or the system's text) and `missing` whether nothing is there.
FILE* os_open_regular_file(const char* path, std::string* error, bool* missing = nullptr);

// Opens an output file (a log, a trace, a recording) for writing from its start. A regular file
// is created or emptied; anything else there (a device, a pipe with a reader) is written as it
// is, never emptied or removed, and the open never waits for a pipe's reader. Null on failure,
// with the system's text in `error`.
FILE* os_open_output_file(const char* path, std::string* error);

// The file a write to `path` must reach: `path` itself, or, when it is a symbolic link (or a
// chain of them), the file the last link names, so that a save kept elsewhere through a link
// keeps receiving the saves. A link that points nowhere yields the path it names.
std::string os_write_target(const char* path);

// Keeps the file at `path` (a link followed to the file it names) under a new name beside it,
// `suffix` and the first number from 1 on that no file has: an earlier file kept is never
// replaced. `kept` receives the new name; on failure `error` the system's text and the file
// stays where it was.
bool os_set_aside_file(const char* path, const char* suffix, std::string* kept, std::string* error);

// Whether something other than a regular file (a directory, a device, a pipe, a socket) lies at
// `path`, links followed. A missing file is no obstacle.
bool os_is_special_file(const char* path);

enum OTStagedWriteResult {
    OT_STAGED_WRITTEN = 0,
    OT_STAGED_OPEN_FAILED,     // the staged file could not be created
    OT_STAGED_WRITE_FAILED,    // a write, the commit to disk or the close failed
    OT_STAGED_REPLACE_FAILED,  // the target is no regular file, or the move onto it failed
};

struct OTStagedWrite {
    OTStagedWriteResult result = OT_STAGED_WRITTEN;
    size_t written = 0;       // bytes that reached the staged file
    std::string error;        // the system's text for the failure
    std::string staged_path;  // the staged file this write used (or tried to create)
};

// Replaces the file at `final_path` with `data`. Links at `final_path` are followed to the file
// they name (os_write_target). The staged file is created exclusively beside that file under a
// name of its own (the target, `staged_suffix`, the process id and a count), so two writes, in
// one program or in two, never share a staged file. It is written, committed to the storage
// device, closed and moved onto the target durably. A target that is no regular file is refused
// and left as it is. On any failure the staged file is removed and whatever lies at the target
// is left as it was; the caller reports the outcome.
OTStagedWrite os_write_file_staged(const char* final_path, const char* staged_suffix, const void* data, size_t size);

// Removes the staged files a write to `final_path` with `staged_suffix` left behind when its
// process died between creating and renaming them: beside `final_path` and beside the file a
// link there names. Only files whose process is no longer running go; a file of a running
// program (another instance writing its own save) is left alone.
void os_remove_abandoned_staged_files(const char* final_path, const char* staged_suffix);

// The same staged write for a file produced on a stream (text written line by line): `write`
// puts the content on `file` and returns false if any of its writes failed; the text then goes
// through os_write_file_staged. A failed `write` gives OT_STAGED_WRITE_FAILED with `written` 0.
OTStagedWrite os_write_file_staged_with(const char* final_path, const char* staged_suffix,
                                        bool (*write)(FILE* file, void* user), void* user);
