// The command line: arguments separated by NUL bytes, parsed as the program parses them. The
// parser's immediate actions (limits, traces, scripts, dump lists) are undone after each input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/frame_dump.h"
#include "platform/input_script.h"
#include "platform/persistence_files.h"
#include "runtime/core/settings.h"
#include "runtime/core/trace.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kMaxArguments = 64;

// The recording file is opened at once; whatever the input names, it goes to the scratch
// directory.
void contain_record_file(std::vector<std::string>* args) {
    static const std::string kRecordFile = fuzz_scratch_file("record.txt");
    for (size_t i = 0; i + 1 < args->size(); ++i) {
        if ((*args)[i] == "--record-input") (*args)[i + 1] = kRecordFile;
    }
}

void undo_immediate_actions() {
    otrt_trace_enabled = 0;
    otrt_instruction_limit = 0;
    otrt_test_breakpoint_enabled = 0;
    otrt_set_trace_file(nullptr);
    input_script_install(nullptr);
    input_record_set_file(nullptr);
    frame_dump_set_frames("");
    frame_dump_set_present_frames("");
    frame_dump_set_prefix("screenshot");
    ot_platform_set_persistence_dir("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"vesperline"};
    size_t start = 0;
    for (size_t i = 0; i <= size && args.size() < kMaxArguments; ++i) {
        if (i == size || data[i] == 0) {
            args.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
            start = i + 1;
        }
    }
    contain_record_file(&args);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    OTRunOptions options = ot_default_run_options();
    ot_parse_run_options(static_cast<int>(args.size()), argv.data(), &options);
    undo_immediate_actions();
    return 0;
}
