// Program entry and start-up: the image, the configuration record, the model, the host and the
// cartridge, up to the first frame.
#pragma once

#include <cstdint>

#include "app/options.h"
#include "runtime/core/context.h"

// The biggest cartridge the bank controllers address: 512 banks of 16 KiB.
constexpr uint64_t OT_MAX_ROM_SIZE = 8ull * 1024 * 1024;

// Reads the whole image into a new buffer (free with std::free). False after printing why.
bool ot_read_rom_image(const char* path, uint8_t** image, uint64_t* size);

// Sets cartridge_supports_mk2 and cartridge_requires_mk2 from header byte 0x143 when the image
// holds it; a shorter image supports neither.
void ot_apply_header_facts(const uint8_t* image, uint64_t size, OTConfig* config);

// Sets model and mk2_compatibility_mode from the "--model" value and the header facts. False
// after printing why the model is refused.
bool ot_choose_model(const char* model_name, OTConfig* config);

// The whole program: log redirection, options, start-up, the run and its end; the exit code.
int Quenmarsh_main(int argc, char** argv);
