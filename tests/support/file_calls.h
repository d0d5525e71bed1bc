// A file layer for tests: records every commit to disk and every rename that the staged writes
// make, in order, and can make the commits fail as a failing disk would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "os/os_file.h"

struct RecordedFileCalls {
    std::vector<std::string> events;  // "fsync <path>" and "rename <from> <to>", paths resolved
    bool fail_fsync = false;          // commits fail with EIO (after being recorded)
    int write_error = 0;              // when set, writes fail with this errno, as on a full disk
    std::vector<std::string> written; // the file of every write, in order (not in `events`)
    // Called at every write before it happens, with the file written to.
    std::function<void(const std::string&)> on_write;
};

// Puts the recording layer in place for its lifetime, then restores the previous one.
struct FileCallRecorder {
    RecordedFileCalls calls;
    FileCallRecorder();
    ~FileCallRecorder();
    FileCallRecorder(const FileCallRecorder&) = delete;
    FileCallRecorder& operator=(const FileCallRecorder&) = delete;

  private:
    OTFileSystemCalls previous_;
};
