// Asking the desktop for a cartridge image when "--rom" is absent.
#pragma once

#include <string>

// Runs the desktop's file chooser. True with the chosen path of an existing file; false after
// printing one line (cancelled, or no chooser available so "--rom" is needed).
bool ot_ask_rom_path(std::string* path);
