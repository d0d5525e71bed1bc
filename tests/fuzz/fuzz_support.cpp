/*
 * Builds the small machine-code cartridge, creates the contexts that run it under a fixed clock,
 * and handles the harnesses' scratch files and failure check. The image, the shared context and
 * the scratch directory are function-local statics, made on first use and then kept. Nothing here
 * resets the shared context, so its state carries over from one use to the next.
 */
#include "tests/fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/persistence_files.h"
#include "runtime/state/persistence.h"
#include "tests/support/test_cart.h"

namespace {

std::vector<uint8_t> build_fuzz_cart() {
    TestCart cart;
    cart.cart_type = 0x10;     // bank controller with clock, RAM and battery
    cart.ram_size_code = 0x02;  // 8 KiB
    cart.title = "FUZZCART";
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    // Jump offsets count from the next instruction: 0xF8 is -8 from 0x017D and 0xF3 is -13 from
    // 0x0182, both reaching the loop at 0x0175. Bytes added between the loop and either jump need
    // new offsets.
    cart.blocks.push_back({0, 0x0150, {
        0x3E, 0x0A, 0xEA, 0x00, 0x00,  // enable cartridge RAM and the clock
        0x3E, 0x08, 0xEA, 0x00, 0x40,  // map the clock's seconds
        0xAF, 0xEA, 0x00, 0x60,        // latch: write 0, then 1
        0x3C, 0xEA, 0x00, 0x60,
        0xFA, 0x00, 0xA0, 0x47,        // B = latched seconds
        0xAF, 0xEA, 0x00, 0x40,        // map RAM bank 0
        0x3E, 0x91, 0xE0, 0x40,        // LCD on
        0x3E, 0x80, 0xE0, 0x26,        // sound on
        0x21, 0x00, 0xA0,              // HL = 0xA000
        0x7E, 0x80, 0x22,              // loop: (HL+) += B
        0x7C, 0xFE, 0xC0, 0x20, 0xF8,  // until HL reaches 0xC000
        0x21, 0x00, 0xA0, 0x18, 0xF3,  // then start over
    }});
    return build_test_cart(cart);
}

std::string make_scratch_dir() {
    std::string base = "/dev/shm";
    if (access(base.c_str(), W_OK) != 0) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    }
    std::string pattern = base + "/vesperline-fuzz-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return name.data();
}

void remove_scratch_dir() {
    std::error_code ec;
    std::filesystem::remove_all(fuzz_scratch_dir(), ec);
}

}  // namespace

const std::vector<uint8_t>& fuzz_cart_image() {
    static const std::vector<uint8_t> image = build_fuzz_cart();
    return image;
}

OTConfig fuzz_config() {
    OTConfig config = *Quenmarsh_default_config();
    config.rtc_override_enabled = 1;
    config.rtc_override_unix_time = 1700000000;
    return config;
}

OTContext* fuzz_create_context(bool persistence) {
    OTConfig config = fuzz_config();
    OTContext* ctx = ot_context_create(&config);
    if (ctx == nullptr) return nullptr;
    ot_context_set_save_id(ctx, "Quenmarsh");
    // The callbacks must be in place before Quenmarsh_init, because the battery and clock files
    // are read while the cartridge loads.
    if (persistence) {
        OTPlatformCallbacks table = {};
        table.load_battery_ram = sdl_load_battery_ram;
        table.save_battery_ram = sdl_save_battery_ram;
        table.load_rtc = sdl_load_rtc_data;
        table.save_rtc = sdl_save_rtc_data;
        ot_set_platform_callbacks(ctx, &table);
    }
    const std::vector<uint8_t>& image = fuzz_cart_image();
    if (!Quenmarsh_init(ctx, image.data(), image.size())) {
        ot_context_destroy(ctx);
        return nullptr;
    }
    return ctx;
}

OTContext* fuzz_shared_context() {
    static OTContext* const ctx = fuzz_create_context(false);
    fuzz_require(ctx != nullptr, "context created");
    return ctx;
}

const std::string& fuzz_scratch_dir() {
    static const std::string dir = [] {
        std::string made = make_scratch_dir();
        return made;
    }();
    // Registered after dir is constructed, so at exit the handler runs before dir is destroyed and
    // can still read the path. The static keeps it to one registration.
    static const bool cleanup_registered = std::atexit(remove_scratch_dir) == 0;
    (void)cleanup_registered;
    return dir;
}

std::string fuzz_scratch_file(const char* name) { return fuzz_scratch_dir() + "/" + name; }

bool fuzz_write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // Empty data skips fwrite, since its pointer may be null, but still leaves an empty file. The
    // result of fclose counts too, because buffered bytes may fail only then.
    bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

std::vector<uint8_t> fuzz_read_file(const std::string& path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fuzz_text(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    return text.substr(0, text.find('\0'));
}

void fuzz_require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}
