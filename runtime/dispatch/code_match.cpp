// The load-time check: a translated instruction runs only where its bytes are the cartridge's
// bytes. An instruction's effect depends only on its bytes and the mapped bank, so a listed
// instruction that equals the image at its bank:address does what the console does there; every
// other one is left to the interpreter, which runs the real bytes. The check is per instruction,
// so each matching instruction of a reconstructed routine still runs translated.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/dispatch/dispatch.h"

namespace {

// A routine of the report (an entry to the next entry of its native function) that does not
// wholly match.
struct Mismatch {
    uint16_t bank;
    uint16_t address;
    const char* name;
    bool reconstructed;
    uint32_t matching;
    uint32_t instructions;
    uint16_t differs_at;      // first differing byte of the first instruction that does not match
    uint8_t listing_byte;
    int image_byte;           // -1: the image ends before it
};

OTCodeMatch g_summary;
std::vector<Mismatch> g_mismatches;
bool g_checked_any = false;

constexpr uint64_t kBankSize = 0x4000;

// Where an instruction of `bank` at `address` lies in the image; false for code outside ROM.
bool image_offset(uint16_t bank, uint16_t address, uint64_t* offset) {
    if (address >= 0x8000) return false;
    *offset = bank * kBankSize + (address & (kBankSize - 1));
    return true;
}

bool bytes_match(const uint8_t* image, uint64_t size, uint16_t bank, uint16_t address, const uint8_t* bytes,
                 uint8_t length) {
    uint64_t at = 0;
    if (!image_offset(bank, address, &at)) return true;
    if (at + length > size) return false;  // an image shorter than the bank: never read past it
    for (uint8_t i = 0; i < length; i++)
        if (image[at + i] != bytes[i]) return false;
    return true;
}

// The alternatives of one group, from `first` on in the routine's list: keeps the first whose
// instructions all match, else the one with the most matching instructions (the first on a
// tie), and clears `runs` and `counted` for the others.
size_t choose_alternative(const OTRoutineInfo& info, size_t first, std::vector<uint8_t>* counted) {
    size_t end = first;
    while (end < info.alternative_count && info.alternatives[end].group == info.alternatives[first].group) end++;
    size_t chosen = first;
    uint32_t best = 0;
    for (size_t a = first; a < end; a++) {
        const OTAlternativeInfo& alt = info.alternatives[a];
        uint32_t matching = 0;
        for (uint32_t k = alt.first; k < alt.first + alt.count; k++) matching += info.runs[k];
        if (matching == alt.count) {
            chosen = a;
            break;
        }
        if (matching > best) {
            chosen = a;
            best = matching;
        }
    }
    for (size_t a = first; a < end; a++) {
        if (a == chosen) continue;
        const OTAlternativeInfo& alt = info.alternatives[a];
        for (uint32_t k = alt.first; k < alt.first + alt.count; k++) {
            info.runs[k] = 0;
            (*counted)[k] = 0;
        }
    }
    return end;
}

// Counts one routine of the report into the summary; records it when it does not wholly match.
void count_routine(const Mismatch& m) {
    bool whole = m.matching == m.instructions;
    bool none = m.matching == 0;
    uint32_t* tally = whole ? &g_summary.routines_whole : none ? &g_summary.routines_none : &g_summary.routines_partly;
    (*tally)++;
    if (m.reconstructed) {
        (whole ? g_summary.reconstructed_whole : none ? g_summary.reconstructed_none : g_summary.reconstructed_partly)++;
    }
    if (!whole) g_mismatches.push_back(m);
}

void check_routine(const OTRoutineInfo& info, const uint8_t* image, uint64_t size) {
    std::vector<uint32_t> offsets(info.address_count);
    uint32_t offset = 0;
    for (uint32_t k = 0; k < info.address_count; k++) {
        offsets[k] = offset;
        info.runs[k] = bytes_match(image, size, info.bank, info.addresses[k], info.bytes + offset, info.lengths[k]);
        offset += info.lengths[k];
    }
    // Instructions outside ROM (the routine copied to HRAM) are guarded when they are entered
    // and take no part in the counts; nor do the alternatives the image does not hold.
    std::vector<uint8_t> counted(info.address_count, 1);
    for (uint32_t k = 0; k < info.address_count; k++) counted[k] = info.addresses[k] < 0x8000;
    for (size_t a = 0; a < info.alternative_count;) a = choose_alternative(info, a, &counted);
    // A routine that is all the cartridge's code runs as translated; any other is stepped.
    bool whole = true;
    for (uint32_t k = 0; k < info.address_count; k++) whole &= !counted[k] || info.runs[k];
    if (info.run) *info.run = whole ? info.routine : otrt_back_to_dispatcher;

    // Each instruction belongs to the last entry at or before its address (the entries come in
    // address order; code before the first one counts under it).
    std::vector<Mismatch> routines;
    for (uint32_t e = 0; e < info.entry_count; e++) {
        const OTEntryInfo& entry = info.entries[e];
        routines.push_back(Mismatch{info.bank, entry.address, entry.name, entry.reconstructed != 0, 0, 0, 0, 0, -1});
    }
    if (routines.empty()) return;
    for (uint32_t k = 0; k < info.address_count; k++) {
        if (!counted[k]) continue;
        uint16_t address = info.addresses[k];
        uint32_t low = 0, high = info.entry_count;  // the last entry at or before address
        while (high - low > 1) {
            uint32_t mid = (low + high) / 2;
            if (info.entries[mid].address <= address) low = mid;
            else high = mid;
        }
        Mismatch& m = routines[low];
        bool first_difference = m.matching == m.instructions;
        m.instructions++;
        m.matching += info.runs[k];
        if (info.runs[k] || !first_difference) continue;
        // The first byte that differs, or the first one the image lacks.
        uint64_t at = 0;
        image_offset(info.bank, address, &at);
        for (uint8_t i = 0; i < info.lengths[k]; i++) {
            int byte = at + i < size ? image[at + i] : -1;
            if (byte != info.bytes[offsets[k] + i]) {
                m.differs_at = static_cast<uint16_t>(address + i);
                m.listing_byte = info.bytes[offsets[k] + i];
                m.image_byte = byte;
                break;
            }
        }
    }
    for (const Mismatch& m : routines) {
        if (m.instructions == 0) continue;
        g_summary.instructions += m.instructions;
        g_summary.matching += m.matching;
        count_routine(m);
    }
}

std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

void ot_dispatch_match_image(const uint8_t* image, uint64_t size) {
    g_summary = OTCodeMatch{};
    g_mismatches.clear();
    g_checked_any = false;
    size_t count = 0;
    const OTRoutineInfo* routines = otrt_dispatch_registered(&count);
    for (size_t i = 0; i < count; i++) {
        if (!routines[i].lengths) continue;
        g_checked_any = true;
        check_routine(routines[i], image, image ? size : 0);
    }
    otrt_dispatch_rebuild_lookups();
}

OTCodeMatch ot_dispatch_code_match(void) {
    return g_summary;
}

bool ot_dispatch_image_holds_translated_code(const uint8_t* image, uint64_t size) {
    ot_dispatch_match_image(image, size);
    return g_summary.instructions != 0 && g_summary.matching * 2 > g_summary.instructions;
}

void ot_dispatch_report_code_match(FILE* out, bool per_routine) {
    if (!g_checked_any) return;
    const OTCodeMatch& s = g_summary;
    std::fprintf(out,
                 "[OTRT] Translated code: %s of %s instructions match the cartridge (routines: %u whole, %u partly, "
                 "%u not at all; reconstructed: %u whole, %u partly, %u not at all)\n",
                 grouped(s.matching).c_str(), grouped(s.instructions).c_str(), s.routines_whole, s.routines_partly,
                 s.routines_none, s.reconstructed_whole, s.reconstructed_partly, s.reconstructed_none);
    if (!per_routine) return;
    for (const Mismatch& m : g_mismatches) {
        char image_byte[32];
        if (m.image_byte < 0) std::snprintf(image_byte, sizeof image_byte, "past the end of the image");
        else std::snprintf(image_byte, sizeof image_byte, "%02X", m.image_byte);
        std::fprintf(out,
                     "[OTRT] Translated routine %02X:%04X %s%s: %u of %u instructions match; first difference at "
                     "%02X:%04X: listing %02X, cartridge %s\n",
                     m.bank, m.address, m.name, m.reconstructed ? " (reconstructed)" : "", m.matching,
                     m.instructions, m.bank, m.differs_at, m.listing_byte, image_byte);
    }
}
