// Small test cartridges built in memory, and a temporary directory to put files in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestCartBlock {
    uint16_t bank;     // ROM bank; bank 0 is 0x0000-0x3FFF, bank n >= 1 appears at 0x4000-0x7FFF
    uint16_t address;  // guest address of the first byte
    std::vector<uint8_t> bytes;
};

struct TestCart {
    uint64_t size = 0x8000;         // total image size in bytes
    uint8_t color_flag = 0x00;      // header 0x143
    uint8_t cart_type = 0x00;       // header 0x147
    uint8_t rom_size_code = 0xFF;   // header 0x148; 0xFF: derived from size
    uint8_t ram_size_code = 0x00;   // header 0x149
    std::string title = "TESTCART";  // header 0x134-0x143 (at most 16 bytes)
    uint8_t old_licensee = 0x00;    // header 0x14B
    char new_licensee[2] = {0, 0};  // header 0x144-0x145
    bool logo = true;               // the header logo at 0x104-0x133
    std::vector<TestCartBlock> blocks;  // code or data, placed after the header is written
};

// The logo bytes build_test_cart writes at 0x104-0x133.
extern const uint8_t test_cart_logo[48];

// The image: header bytes, the header checksum at 0x14D, then the blocks (a block may overwrite
// any byte, header included; the checksum covers the header as written before the blocks).
std::vector<uint8_t> build_test_cart(const TestCart& cart);

// The image offset of a guest address in a ROM bank.
uint64_t test_cart_offset(uint16_t bank, uint16_t address);

// A fresh directory under the system's temporary directory, removed with its contents when the
// value is destroyed.
struct TestTempDir {
    std::string path;
    TestTempDir();
    ~TestTempDir();
    TestTempDir(const TestTempDir&) = delete;
    TestTempDir& operator=(const TestTempDir&) = delete;
    // Writes bytes to path/name; returns the full path, or an empty string on failure.
    std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// The whole file as text ("" when it cannot be read).
std::string read_text(const std::string& path);
// How often `what` occurs in `text`, overlapping occurrences included.
size_t count_of(const std::string& text, const std::string& what);
// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir);

// A temporary per-user data directory: SDL forms its preference path from XDG_DATA_HOME when it
// first asks, so a test file that touches preferences creates one of these as a global before
// any test runs, and no test ever reaches the user's own files.
struct TestDataHome : TestTempDir {
    TestDataHome();
};
