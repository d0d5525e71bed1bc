// The few operating-system file operations persistence needs beyond the C library, and the one
// staged write every persistent file goes through. It knows neither SDL nor the machine, so the
// runtime (savestate files) and the host (battery, clock and preferences files) both stand on it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The system calls a durable replace rests on. Tests put their own in place to watch the order
// of the calls or to make one of them fail.
struct OTFileSystemCalls {
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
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

enum OTStagedWriteResult {
    OT_STAGED_WRITTEN = 0,
    OT_STAGED_OPEN_FAILED,     // the staged file could not be created
    OT_STAGED_WRITE_FAILED,    // a write, the flush, the commit to disk or the close failed
    OT_STAGED_REPLACE_FAILED,  // the move onto the final path failed
};

struct OTStagedWrite {
    OTStagedWriteResult result = OT_STAGED_WRITTEN;
    size_t written = 0;  // bytes that reached the staged file
    std::string error;   // the system's text for a failed open or move
};

// Writes `data` to `staged_path` (created or truncated), flushes it, commits it to the storage
// device, closes it and moves it onto `final_path` durably. On any failure the staged file is
// removed and whatever lies at `final_path` is left as it was; the caller reports the outcome.
OTStagedWrite os_write_file_staged(const char* final_path, const char* staged_path, const void* data, size_t size);

// The same staged write for a file produced on the open stream (text written line by line):
// `write` puts the content on `file` and returns false if any of its writes failed; `written`
// stays 0.
OTStagedWrite os_write_file_staged_with(const char* final_path, const char* staged_path,
                                        bool (*write)(FILE* file, void* user), void* user);
