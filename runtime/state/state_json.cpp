// The JSON state dump, printed piece by piece in its fixed key order.
#include "runtime/state/state_json.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "os/os_file.h"
#include "runtime/video/ppu.h"

namespace {

const char* outcome_name(uint32_t outcome) {
    switch (outcome) {
        case 1: return "committed";
        case 2: return "aborted";
        case 3: return "validation_failed";
        case 4: return "commit_failed";
        default: return "none";
    }
}

// A text field of the configuration record as a JSON string body: read no further than the
// field's own bytes (it may lack its terminator, e.g. after a savestate load), and escape
// quotes, backslashes, control bytes and bytes above 0x7E so the document stays valid JSON.
std::string json_text(const char* field, size_t capacity) {
    std::string out;
    for (size_t i = 0; i < capacity && field[i] != '\0'; ++i) {
        unsigned char ch = (unsigned char)field[i];
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += (char)ch;
        } else if (ch < 0x20 || ch > 0x7E) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", ch);
            out += escaped;
        } else {
            out += (char)ch;
        }
    }
    return out;
}

// Stops at the first print that fails, so a full disk cannot leave half a document claimed whole.
struct JsonWriter {
    FILE* file;
    bool ok;

    template <typename... Args>
    void print(const char* format, Args... args) {
        if (!ok) return;
        if (std::fprintf(file, format, args...) <= 0) ok = false;
    }

    void text(const char* literal) {
        if (ok && std::fputs(literal, file) < 0) ok = false;
    }

    void bytes(const uint8_t* data, size_t count) {
        for (size_t i = 0; i < count; ++i) print("%s%u", i == 0 ? "" : ", ", (unsigned)data[i]);
    }
};

// The whole document onto `file`; false when any print failed.
bool write_state_document(FILE* file, void* user) {
    const OTContext* ctx = static_cast<const OTContext*>(user);
    JsonWriter w{file, true};

    unsigned f = (ctx->f_z ? 0x80u : 0u) | (ctx->f_n ? 0x40u : 0u) | (ctx->f_h ? 0x20u : 0u) | (ctx->f_c ? 0x10u : 0u);
    unsigned ly = ctx->ppu ? ctx->ppu->ly : 0;
    unsigned mode = ctx->ppu ? (unsigned)ctx->ppu->mode : 0;
    w.print("{\n  \"a\": %u,\n  \"f\": %u,\n  \"b\": %u,\n  \"c\": %u,\n  \"d\": %u,\n  \"e\": %u,\n  \"h\": %u,\n"
            "  \"l\": %u,\n  \"sp\": %u,\n  \"pc\": %u,\n  \"cycles\": %u,\n  \"total_cycles\": %llu,\n"
            "  \"completed_frames\": %llu,\n  \"ly\": %u,\n  \"ppu_mode\": %u,\n"
            "  \"rtc\": {\"seconds\": %u, \"minutes\": %u, \"hours\": %u, \"day_low\": %u, \"day_high\": %u, "
            "\"cycle_remainder\": %llu, \"active\": %s},\n  \"hram_ff80_ff90\": [",
            (unsigned)ctx->a, f, (unsigned)ctx->b, (unsigned)ctx->c, (unsigned)ctx->d, (unsigned)ctx->e,
            (unsigned)ctx->h, (unsigned)ctx->l, (unsigned)ctx->sp, (unsigned)ctx->pc, (unsigned)ctx->cycles,
            (unsigned long long)ctx->total_cycles, (unsigned long long)ctx->completed_frames, ly, mode,
            (unsigned)ctx->rtc.s, (unsigned)ctx->rtc.m, (unsigned)ctx->rtc.h, (unsigned)ctx->rtc.dl,
            (unsigned)ctx->rtc.dh, (unsigned long long)ctx->rtc.last_time, ctx->rtc.active ? "true" : "false");

    // A context missing a memory prints that memory as an empty array.
    w.bytes(ctx->hram, ctx->hram ? 17 : 0);
    w.text("],\n  \"hram_ff80_fffe\": [");
    w.bytes(ctx->hram, ctx->hram ? 127 : 0);
    w.text("],\n  \"wram_bank_0_c000_cfff\": [");
    w.bytes(ctx->wram, ctx->wram ? 4096 : 0);
    w.text("],\n  \"wram_bank_1_d000_dfff\": [");
    w.bytes(ctx->wram ? ctx->wram + 4096 : nullptr, ctx->wram ? 4096 : 0);
    w.text("],\n  \"eram_a000_a0ff\": [");
    w.bytes(ctx->eram, ctx->eram ? (ctx->eram_size < 256 ? (size_t)ctx->eram_size : 256) : 0);

    const OTConfig& cfg = ctx->config;
    std::string policy = cfg.present ? json_text(cfg.policy_id, sizeof(cfg.policy_id)) : std::string();
    std::string sha = cfg.present ? json_text(cfg.sha256, sizeof(cfg.sha256)) : std::string();
    const OTSemanticTransaction& tx = ctx->semantic_transaction;
    w.print("],\n  \"host_configuration\": {\"present\": %s, \"applied\": %s, \"enabled\": %s, \"policy_id\": \"%s\", "
            "\"sha256\": \"%s\"},\n  \"semantic_transaction\": {\"sequence\": %llu, \"outcome\": \"%s\", "
            "\"dirty_ranges\": [",
            cfg.present ? "true" : "false", cfg.applied ? "true" : "false", cfg.enabled ? "true" : "false",
            policy.c_str(), sha.c_str(), (unsigned long long)tx.sequence, outcome_name(tx.outcome));
    unsigned ranges = tx.range_count < 16 ? tx.range_count : 16;
    for (unsigned i = 0; i < ranges; ++i) {
        const OTDirtyRange& r = tx.dirty_ranges[i];
        w.print("%s{\"space\": %u, \"bank\": %u, \"address\": %u, \"width\": %u}", i == 0 ? "" : ", ",
                (unsigned)r.space, (unsigned)r.bank, (unsigned)r.address, (unsigned)r.width);
    }
    w.print("]},\n  \"dispatch_fallbacks\": %llu\n}\n", (unsigned long long)ctx->total_fallbacks);
    return w.ok;
}

}  // namespace

// The staged file a dump is written through: "<path>.tmp.<pid>-<count>".
static constexpr const char* kStagedSuffix = ".tmp";

void ot_remove_abandoned_state_json_staging(const char* path) {
    if (path && *path) os_remove_abandoned_staged_files(path, kStagedSuffix);
}

// Through the staged write: a dump that fails leaves whatever was at the path as it was, and a
// path that is no regular file (a device, a pipe) is refused, never replaced.
bool ot_context_write_state_json(const OTContext* ctx, const char* path, std::string* error) {
    if (!ctx || !path || !*path) {
        if (error) *error = "no path";
        return false;
    }
    OTStagedWrite outcome =
        os_write_file_staged_with(path, kStagedSuffix, write_state_document, const_cast<OTContext*>(ctx));
    if (outcome.result == OT_STAGED_WRITTEN) return true;
    if (error) *error = outcome.error.empty() ? "the document could not be written" : outcome.error;
    return false;
}
