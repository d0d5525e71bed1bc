// Shared pieces of the fuzz harnesses: the one cartridge they run, a private scratch directory
// for the loaders that read files, and a check that stops the run when a property fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/context.h"

// A 32 KiB cartridge with a bank controller, battery-backed RAM and a clock: its code enables
// cartridge RAM, latches and reads the clock, turns the LCD and sound on and keeps rewriting RAM.
const std::vector<uint8_t>& fuzz_cart_image();

// The configuration every harness uses: the clock follows a fixed time, so runs repeat exactly.
OTConfig fuzz_config();

// A context with the fuzz cartridge loaded and reset, and the save id set; null on failure.
// Installs the host's persistence callbacks when `persistence` is set.
OTContext* fuzz_create_context(bool persistence);

// One such context for the whole run, made on first use, for harnesses whose loaders only need
// a machine to act on.
OTContext* fuzz_shared_context();

// A fresh directory (in memory when the system offers one) removed when the process exits.
const std::string& fuzz_scratch_dir();
std::string fuzz_scratch_file(const char* name);
bool fuzz_write_file(const std::string& path, const uint8_t* data, size_t size);
std::vector<uint8_t> fuzz_read_file(const std::string& path);

// The fuzz input as a NUL-terminated text (a NUL inside ends it early, as it would for a C string).
std::string fuzz_text(const uint8_t* data, size_t size);

// Aborts with the message when a property does not hold, so the fuzzer records the input.
void fuzz_require(bool holds, const char* what);
