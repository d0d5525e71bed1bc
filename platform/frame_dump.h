// Frame dumps: chosen guest frames written as binary PPM images, each with a hash line, for
// automated comparison. Works the same with and without a window.
#pragma once

#include <cstdint>
#include <string>

enum { OT_DUMP_LIST_MAX = 100 };

extern int32_t g_dump_frames[OT_DUMP_LIST_MAX];
extern int32_t g_dump_count;
extern int32_t g_dump_present_frames[OT_DUMP_LIST_MAX];
extern int32_t g_dump_present_count;
extern std::string g_screenshot_prefix;

// Replace a list from comma-separated decimal numbers (null changes nothing; the first 100 are
// kept). Return how many numbers after those were left out.
int32_t frame_dump_set_frames(const char* list);
int32_t frame_dump_set_present_frames(const char* list);
// Null keeps the current prefix.
void frame_dump_set_prefix(const char* prefix);

// h = (h * 33) XOR pixel over the 23040 pixels, 32-bit wrap-around.
uint32_t frame_hash(const uint32_t* picture);

// Prints the hash line, writes the image and prints the "Saved" line once the file is complete
// and closed; a failed write prints one failure line, removes the partial file and returns false.
bool save_ppm(const char* path, const uint32_t* picture, int32_t frame_number);

// Dumps due at one present: `frame_count` and `present_count` already include this present.
void frame_dump_on_present(const uint32_t* picture, bool guest_frame, int32_t frame_count, uint64_t present_count);
