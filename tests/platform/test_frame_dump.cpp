// Frame dumps: the number lists, the image files byte for byte, the hash and the printed lines.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/frame_dump.h"
#include "tests/support/test_cart.h"

namespace {

// The PPM stores three bytes for each of these 23040 pixels, which gives the 69120 in the size
// checks below.
constexpr int kPixels = 160 * 144;

// A file that cannot be opened gives an empty vector, so a missing image shows up as a wrong size
// in the caller's check. Binary mode keeps every byte as it is on disk.
std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies only the counted entries; whatever an earlier, longer list left behind them in the array
// does not matter.
std::vector<int32_t> frames_list() { return std::vector<int32_t>(g_dump_frames, g_dump_frames + g_dump_count); }

TEST(FrameDumpList, parses_comma_separated_numbers) {
    struct Case {
        const char* text;
        std::vector<int32_t> expected;
    } cases[] = {
        {"1,60", {1, 60}},
        {",,5,,7,", {5, 7}},
        {"abc,3x,4", {0, 3, 4}},
        {"", {}},
        {"12", {12}},
        {"99999999999", {-1}},
        // Blanks and a plus sign before the digits, as an unsigned decimal allows.
        {"1, 60,\t7, +8", {1, 60, 7, 8}},
        {"1, ,2", {1, 0, 2}},
    };
    // The rows share one global list, so each also shows that a call replaces the list before it:
    // "" has to empty what "abc,3x,4" left. An empty field is skipped, while a field without
    // digits counts as 0. A number too large for 32 bits ends up as -1 rather than as its low
    // bits, which would be 1215752191.
    for (const Case& c : cases) {
        frame_dump_set_frames(c.text);
        EXPECT_EQ(c.expected, frames_list()) << c.text;
    }
}

TEST(FrameDumpList, keeps_the_first_hundred_and_null_changes_nothing) {
    std::string text;
    for (int i = 1; i <= 150; ++i) text += std::to_string(i) + ",";
    // The text ends in a comma, and that last empty field is not counted: of 150 numbers 100 are
    // kept, and the return value is the 50 that found no room.
    EXPECT_EQ(50, frame_dump_set_present_frames(text.c_str()));
    ASSERT_EQ(100, g_dump_present_count);
    EXPECT_EQ(1, g_dump_present_frames[0]);
    EXPECT_EQ(100, g_dump_present_frames[99]);
    frame_dump_set_present_frames(nullptr);
    EXPECT_EQ(100, g_dump_present_count);
    frame_dump_set_present_frames("3");
    EXPECT_EQ(1, g_dump_present_count);
}

TEST(FrameHash, multiplies_by_33_and_xors_each_pixel) {
    std::vector<uint32_t> p(kPixels, 0);
    EXPECT_EQ(0u, frame_hash(p.data()));
    // The hash starts at 0 and stays 0 through the black pixels before this one, so the result is
    // the last pixel itself.
    p[kPixels - 1] = 0xABCDEF01u;
    EXPECT_EQ(0xABCDEF01u, frame_hash(p.data()));
    // Fixes the order of the two operations and the wrap at 32 bits: 0x80000001 times 33 wraps to
    // 0x80000021, and the xor with 0xABCDEF01 then gives 0x2BCDEF20.
    p[kPixels - 2] = 0x80000001u;
    EXPECT_EQ((0x80000001u * 33u) ^ 0xABCDEF01u, frame_hash(p.data()));
}

TEST(SavePpm, writes_header_and_rgb_rows_then_reports) {
    TestTempDir dir;
    std::vector<uint32_t> p(kPixels, 0xFF000000u);
    p[0] = 0x12345678u;            // alpha 0x12 is not stored
    p[159] = 0xFFA0B0C0u;          // end of the first row
    p[160 * 143] = 0xFF010203u;    // start of the last row
    // The folder has to exist for a path through sub/.. to resolve on disk. The expected line
    // shows the path printed with that detour taken out.
    std::filesystem::create_directory(dir.path + "/sub");
    std::string path = dir.path + "/sub/../shot.ppm";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(save_ppm(path.c_str(), p.data(), 42));
    std::string out = testing::internal::GetCapturedStdout();
    char hash[16];
    std::snprintf(hash, sizeof(hash), "%08X", frame_hash(p.data()));
    EXPECT_EQ("[AUTO] Frame 42 hash: " + std::string(hash) + "\n[AUTO] Saved screenshot: " + dir.path +
                  "/shot.ppm\n",
              out);
    std::vector<uint8_t> bytes = read_all(dir.path + "/shot.ppm");
    // The header takes 3 + 8 + 4 = 15 bytes, and 160 * 144 * 3 = 69120 bytes of pixels follow it.
    ASSERT_EQ(15u + 69120u, bytes.size());
    EXPECT_EQ("P6\n160 144\n255\n", std::string(bytes.begin(), bytes.begin() + 15));
    const uint8_t* px = bytes.data() + 15;
    EXPECT_EQ((std::vector<uint8_t>{0x34, 0x56, 0x78, 0, 0, 0}), std::vector<uint8_t>(px, px + 6));
    EXPECT_EQ((std::vector<uint8_t>{0xA0, 0xB0, 0xC0}), std::vector<uint8_t>(px + 159 * 3, px + 160 * 3));
    // A row is 160 * 3 = 480 bytes with no padding, so the last one starts 68640 bytes after the
    // header.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), std::vector<uint8_t>(px + 480 * 143, px + 480 * 143 + 3));
}

TEST(SavePpm, failed_writes_print_the_hash_and_a_failure_with_its_reason_instead_of_saved) {
    TestTempDir dir;
    std::vector<uint32_t> p(kPixels, 0);
    std::string pipe = dir.file("pipe.ppm");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string folder = dir.file("folder.ppm");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct Case {
        std::string path;
        bool limit_file_size;  // the open succeeds and the buffered rows fail when written out
        const char* reason;
    };
    // A pipe without a reader would make a plain open wait forever; it, a device and a directory
    // are no image files and are refused before anything is opened.
    const Case cases[] = {
        {dir.path + "/missing/shot.ppm", false, "No such file or directory"},
        {dir.file("big.ppm"), true, "File too large"},
        {pipe, false, "not a regular file"},
        {"/dev/full", false, "not a regular file"},
        {folder, false, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        struct rlimit old_limit;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With
        // the signal ignored, the write fails with "File too large" instead.
        void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        if (c.limit_file_size) {
            struct rlimit small = old_limit;
            // Only the soft limit goes down, because a process without privileges could not raise
            // a lowered hard limit again. 1000 bytes is far less than the 69135 of a whole image,
            // yet leaves room for the captured lines, which also go through files.
            small.rlim_cur = 1000;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool saved = save_ppm(c.path.c_str(), p.data(), 7);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        // The limit and the handler belong to the whole process, so they are put back before the
        // checks, whose reports may be written to a file too.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_FALSE(saved);
        EXPECT_EQ("[AUTO] Frame 7 hash: 00000000\n", out);
        EXPECT_EQ("[AUTO] Failed to save screenshot: " + c.path + " (" + c.reason + ")\n", err);
    }
    struct stat st;
    EXPECT_NE(stat(dir.file("big.ppm").c_str(), &st), 0);  // no cut image is left
    // What was refused must still be there with its own type; clearing up after a failure may not
    // delete something the call did not create.
    EXPECT_TRUE(stat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

TEST(FrameDumpPresent, names_guest_frames_and_presents_with_the_prefix) {
    TestTempDir dir;
    std::vector<uint32_t> p(kPixels, 0xFFE0F8D0u);
    frame_dump_set_prefix((dir.path + "/run").c_str());
    // Null keeps the prefix set just before, as the names starting with "run" show further down.
    frame_dump_set_prefix(nullptr);
    frame_dump_set_frames("1,60,60");
    // Both lists are matched against the guest frame number. Guest frame 5 is therefore written at
    // presents 9 and 10, new or repeated, while frames 1 and 60 are written only when they are
    // new.
    frame_dump_set_present_frames("5");
    testing::internal::CaptureStdout();
    frame_dump_on_present(p.data(), true, 1, 1);
    frame_dump_on_present(p.data(), false, 1, 2);   // a re-present of frame 1 is not a new guest frame
    frame_dump_on_present(p.data(), true, 5, 9);
    frame_dump_on_present(p.data(), false, 5, 10);
    frame_dump_on_present(p.data(), true, 60, 70);
    std::string out = testing::internal::GetCapturedStdout();
    const char* expected[] = {"run_00001.ppm", "run_guest_00005_present_000009.ppm",
                              "run_guest_00005_present_000010.ppm", "run_00060.ppm"};
    std::string saved;
    for (const char* name : expected) {
        EXPECT_EQ(15u + 69120u, read_all(dir.path + "/" + name).size()) << name;
        saved += "Saved screenshot: " + dir.path + "/" + name + "\n";
    }
    std::string lines;
    // Cuts out the text from each "Saved" to the end of its line, which leaves the hash lines
    // aside. Comparing the joined text also checks the order of the files.
    for (size_t pos = out.find("Saved"); pos != std::string::npos; pos = out.find("Saved", pos + 1)) {
        lines += out.substr(pos, out.find('\n', pos) + 1 - pos);
    }
    EXPECT_EQ(saved, lines);  // frame 60 listed twice is written once
    // The lists and the prefix are global, so they are set again here to keep later tests from
    // writing images.
    frame_dump_set_frames("");
    frame_dump_set_present_frames("");
    frame_dump_set_prefix("screenshot");
}

}  // namespace
