// The few operating-system file operations persistence needs beyond the C library.
#pragma once

#include <cstdio>
#include <string>

// Forces a written, flushed stream's data to the storage device.
bool os_commit_file(FILE* file);

// Moves `from` onto `to`, replacing it in one step; returns only once the rename is durable.
// On failure `error` receives the system's text for the error.
bool os_replace_file(const char* from, const char* to, std::string* error);

// Whether the directory exists and files can be created in it.
bool os_directory_writable(const char* path);
