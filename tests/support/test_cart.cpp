// Test cartridge builder and temporary directories.
#include "tests/support/test_cart.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/state/persistence.h"

// A stand-in for the header logo: any fixed, non-blank 48-byte pattern does for test images.
const uint8_t test_cart_logo[48] = {
    0x5A, 0x3C, 0x7E, 0x18, 0x24, 0x42, 0x81, 0x99, 0xA5, 0xC3, 0x0F, 0xF0, 0x11, 0x22, 0x33, 0x44,
    0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
    0xDE, 0xF1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC,
};

// Only the low 14 bits of the address count, so bank 3 at 0x4100 gives 0xC000 + 0x100 = 0xC100.
uint64_t test_cart_offset(uint16_t bank, uint16_t address) {
    if (bank == 0) return address & 0x3FFF;
    return (uint64_t)bank * 0x4000 + (address & 0x3FFF);
}

static uint8_t rom_size_code_for(uint64_t size) {
    // Picks the smallest code whose size, 0x8000 shifted left by the code, holds the image: 0x8000
    // gives 0 and 0x18000 gives 2. The search stops at 8.
    uint8_t code = 0;
    while (code < 8 && ((uint64_t)0x8000 << code) < size) code++;
    return code;
}

std::vector<uint8_t> build_test_cart(const TestCart& cart) {
    std::vector<uint8_t> image(cart.size, 0);
    // Bytes past the end are dropped, so an image too small for its header or blocks is cut short
    // instead of written out of bounds.
    auto put = [&](uint64_t offset, uint8_t value) {
        if (offset < image.size()) image[offset] = value;
    };
    if (cart.logo) {
        for (int i = 0; i < 48; i++) put(0x104 + i, test_cart_logo[i]);
    }
    for (size_t i = 0; i < cart.title.size() && i < 16; i++) put(0x134 + i, (uint8_t)cart.title[i]);
    // This address is also the sixteenth title byte; written later, the flag wins.
    put(0x143, cart.color_flag);
    put(0x144, (uint8_t)cart.new_licensee[0]);
    put(0x145, (uint8_t)cart.new_licensee[1]);
    put(0x147, cart.cart_type);
    put(0x148, cart.rom_size_code == 0xFF ? rom_size_code_for(cart.size) : cart.rom_size_code);
    put(0x149, cart.ram_size_code);
    put(0x14B, cart.old_licensee);
    if (image.size() >= 0x14E) {
        uint8_t sum = 0;
        // Each of the 25 bytes takes its value plus one off the sum, modulo 256, so a range of
        // zeros would give 0xE7.
        for (int i = 0x134; i <= 0x14C; i++) sum = (uint8_t)(sum - image[i] - 1);
        image[0x14D] = sum;
    }
    for (const TestCartBlock& block : cart.blocks) {
        uint64_t start = test_cart_offset(block.bank, block.address);
        for (size_t i = 0; i < block.bytes.size(); i++) put(start + i, block.bytes[i]);
    }
    return image;
}

TestTempDir::TestTempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/vesperline-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back('\0');
    // On failure the path stays empty, which the destructor and write_file test for.
    if (mkdtemp(buffer.data())) path = buffer.data();
}

// The base constructor has already made the directory, and the final 1 replaces a value set
// before.
TestDataHome::TestDataHome() { setenv("XDG_DATA_HOME", path.c_str(), 1); }

TestTempDir::~TestTempDir() {
    if (path.empty()) return;
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string TestTempDir::write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    if (path.empty()) return std::string();
    std::string full = file(name);
    FILE* f = std::fopen(full.c_str(), "wb");
    if (!f) return std::string();
    // An empty vector skips fwrite and still counts as success, leaving an empty file.
    size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    bool ok = written == bytes.size();
    // Buffered bytes may reach the disk only on closing, so a write error can first show here.
    if (std::fclose(f) != 0) ok = false;
    return ok ? full : std::string();
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t count = 0;
    // Moving on by one character finds "aa" twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    // Subdirectories are listed by name but not entered, and a directory that cannot be opened
    // throws. The iteration order is unspecified, hence the sort.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
