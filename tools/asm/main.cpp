// otasm: assembles guest listings, reports every problem as "file:line: message", and writes the
// synthetic cartridge and a map of what was placed where.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/asm/asm.h"

// Returns the exit status, so main can end with it directly.
static int usage() {
    std::fprintf(stderr,
                 "usage: otasm [-o cartridge] [--map file] [--data BB:AAAA:file]... listing...\n");
    return 1;
}

// Replaces the previous contents of bytes. An empty file counts as read and gives no bytes.
static bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A failed open leaves the stream in a failed state, so the test at the end reports that too.
static bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return (bool)out;
}

// Items appear in program order, not sorted by address, and every alternative is shown, although
// the cartridge holds just the first of each group.
static std::string map_text(const AsmProgram& program) {
    std::string out;
    char buf[64];
    for (const AsmItem& item : program.items) {
        for (const std::string& label : item.labels) out += label + ":\n";
        std::snprintf(buf, sizeof buf, "%02X:%04X ", item.bank, item.address);
        out += buf;
        std::string hex;
        for (size_t i = 0; i < item.bytes.size(); i++) {
            // Eight bytes take 24 characters and the ".." makes 26, the column width padded to
            // below, so the instruction text lines up for long data too.
            if (i == 8) {
                hex += "..";
                break;
            }
            std::snprintf(buf, sizeof buf, "%02X ", item.bytes[i]);
            hex += buf;
        }
        hex.resize(std::max<size_t>(hex.size(), 26), ' ');
        out += hex + item.text;
        if (!item.note.empty()) out += "  ; " + item.note;
        out += "\n";
    }
    return out;
}

int main(int argc, char** argv) {
    std::string output, map;
    std::vector<std::string> listings;
    std::vector<AsmCartData> data;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // One check for all options that take a value, so the ++i below cannot step past the last
        // argument.
        if ((arg == "-o" || arg == "--map" || arg == "--data") && i + 1 >= argc) return usage();
        if (arg == "-o") {
            output = argv[++i];
        } else if (arg == "--map") {
            map = argv[++i];
        } else if (arg == "--data") {
            std::string arg_data = argv[++i];
            unsigned bank = 0, address = 0;
            int used = 0;
            // %n stores how many characters were consumed and does not count towards the result of
            // 2. For "01:4000:data.bin" used becomes 8 and the rest is the path; without the
            // second colon it stays 0.
            if (std::sscanf(arg_data.c_str(), "%x:%x:%n", &bank, &address, &used) != 2 || used == 0) {
                std::fprintf(stderr, "otasm: cannot read --data %s (write BB:AAAA:file)\n", arg_data.c_str());
                return 1;
            }
            AsmCartData d;
            d.bank = (uint16_t)bank;
            d.address = (uint16_t)address;
            if (!read_file(arg_data.substr(used), &d.bytes)) {
                std::fprintf(stderr, "otasm: cannot read %s\n", arg_data.substr(used).c_str());
                return 1;
            }
            data.push_back(d);
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            listings.push_back(arg);
        }
    }
    if (listings.empty()) return usage();

    AsmProgram program;
    std::vector<std::string> errors;
    // All problems are printed together, and neither output file is written when there is one.
    if (!asm_assemble_files(listings, &program, &errors)) {
        for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        return 1;
    }
    // Without -o no cartridge is built, so the placement of --data is not checked either.
    if (!output.empty()) {
        std::vector<uint8_t> image;
        std::string error;
        if (!asm_build_cartridge(program, data, AsmCartHeader(), &image, &error)) {
            std::fprintf(stderr, "otasm: %s\n", error.c_str());
            return 1;
        }
        // Building the string from a range keeps the zero bytes of the image, which a C string
        // would end at.
        if (!write_file(output, std::string(image.begin(), image.end()))) {
            std::fprintf(stderr, "otasm: cannot write %s\n", output.c_str());
            return 1;
        }
    }
    // The map comes after the cartridge: a cartridge error leaves no new map, while a map error
    // leaves the cartridge already written.
    if (!map.empty() && !write_file(map, map_text(program))) {
        std::fprintf(stderr, "otasm: cannot write %s\n", map.c_str());
        return 1;
    }
    return 0;
}
