// The level camera (func_0b2d), frame by frame: the closed edges and their pull-backs, the
// follow dead bands, the whole-screen pans with the player carried along, autoscroll, the
// unmasked vertical follow, the edge records for the map streaming and the end-of-pan switch.
// Every frame runs translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

const uint16_t kStepArg = 0xC100;  // where the func_14e6 stand-in keeps the B it was called with

KitCart camera_cart() {
    KitCart cart;
    cart.stand_ins = {{"func_0f0e", "xor a\nret"},  // the section-property call returns A = 0
                      {"func_14e6", "ld a,b\nld (0xc100),a\nret"},
                      {"func_0348"},
                      {"func_3c94"}};
    return cart;
}

// One level whose screen under the camera has the given property byte; everything else quiet.
struct Camera : ::testing::Test {
    KitProgram prog;
    KitMachine* m = nullptr;

    void SetUp() override {
        ASSERT_TRUE(prog.build(camera_cart()));
        reset();
    }
    void TearDown() override { delete m; }

    // A fresh machine for the next case of a table.
    void reset() {
        delete m;
        m = new KitMachine(prog);
        m->after_start_up();
        m->fill(prog.symbol("screen_props_table"), 48, 0x00);
        for (const char* name : {"level_mode", "screen_lock", "screen_transition", "autoscroll_mode",
                                 "scroll_up_mode", "scroll_request", "scroll_right_request",
                                 "scroll_left_request", "player_screen_x", "player_screen_y",
                                 "frame_counter", "main_input_mode", "level_number"})
            m->set8(name, 0);
        for (int k = 0; k < 4; k++) m->set8("carry_shift_accu", 0, k);
        m->set8("music_request", 0x77);
        m->set8("level_music", 0x77);
        m->set8("sfx_request_pulse", 0x00);
        m->poke(prog.symbol("level_header") + 0x0F, {0xE4, 0xD2, 0x93});
        m->set8("palette_bg", 0);
        m->set8("palette_obj0", 0);
        m->set8("palette_obj1", 0);
        m->poke(kStepArg, {0x00});
        m->clear_calls();
    }

    // The property byte of the screen at camera_y high / camera_x high.
    // The index is camera_y high with its nibbles swapped, ORed with camera_x high.
    void props_at(uint16_t camera_y, uint16_t camera_x, uint8_t props) {
        m->set16("camera_y", camera_y);
        m->set16("camera_x", camera_x);
        uint8_t high_y = camera_y >> 8;
        m->set8("screen_props_table", props, (uint8_t)((high_y << 4) | (high_y >> 4)) | (camera_x >> 8));
    }
    // The player standing still at (y, x) since the last frame.
    void player_at(uint16_t y, uint16_t x) {
        m->set16("player_y", y);
        m->set16("player_x", x);
        m->set8("camera_prev_player_y", y & 0xFF);
    }
    // A following frame consumed the two moves from byte `first` of carry_shift_accu on.
    void expect_followed_without_pan(int first) {
        EXPECT_EQ(m->get8("carry_shift_accu", first), 0);
        EXPECT_EQ(m->get8("carry_shift_accu", first + 1), 0);
        EXPECT_EQ(m->get8("screen_transition"), 0);
    }
    // One level frame: the camera, then the frame counter step of the VBlank handler.
    ::testing::AssertionResult frame() {
        ::testing::AssertionResult ran = m->call("func_0b2d");
        if (ran) m->set8("frame_counter", m->get8("frame_counter") + 1);
        return ran;
    }
};

// --- closed right edge ---------------------------------------------------------------------

TEST_F(Camera, a_closed_right_edge_holds_the_camera_and_pulls_back_one_pixel_per_frame) {
    props_at(0x0100, 0x03B3, 0x01);
    player_at(0x0180, 0x0390);
    m->set8("player_screen_x", 0xA0);  // short of the edge
    // Each row: camera_x after the frame. Beyond the limit it comes back one pixel per frame,
    // then holds at 0xB0 even while the player walks right.
    const uint16_t expected[] = {0x03B2, 0x03B1, 0x03B0, 0x03B0, 0x03B0};
    for (uint16_t x : expected) {
        m->set8("carry_shift_accu", 2, 0);
        m->set8("scroll_right_request", 0xFF);
        ASSERT_TRUE(frame());
        EXPECT_EQ(m->get16("camera_x"), x);
        EXPECT_EQ(m->get8("screen_props"), 0x01);
        EXPECT_EQ(m->get8("carry_shift_accu", 0), 0);  // consumed every frame
    }
    EXPECT_EQ(m->get8("scroll_request"), 0x00);
    EXPECT_EQ(m->get8("screen_transition"), 0x00);
    EXPECT_TRUE(m->calls().empty());
}

TEST_F(Camera, walking_off_a_closed_right_edge_starts_a_right_pan) {
    props_at(0x0000, 0x01B0, 0x01);
    player_at(0x0080, 0x01F0);
    m->set8("player_screen_x", 0xA1);
    ASSERT_TRUE(frame());
    EXPECT_EQ(m->get8("screen_transition"), 0x01);
    EXPECT_EQ(m->get16("camera_x"), 0x01B0);
    EXPECT_EQ(m->calls(), std::vector<std::string>{"func_0f0e"});
}

TEST_F(Camera, the_screen_property_byte_comes_from_the_screen_under_the_camera) {
    // Index (camera_y high << 4) | camera_x high: screen (2, 0x0A) is entry 0x2A.
    props_at(0x0290, 0x0A80, 0x0C);
    m->set8("screen_props_table", 0x55, 0x0A);
    m->set8("screen_props_table", 0x66, 0x20);
    player_at(0x02D0, 0x0A80);
    ASSERT_TRUE(frame());
    EXPECT_EQ(m->get8("screen_props"), 0x0C);
}

// --- follow dead bands -----------------------------------------------------------------------

struct FollowRow {
    const char* what;
    uint8_t props;
    uint16_t camera_x;
    uint8_t player_x_low;
    uint8_t right_moved, left_moved;      // carry_shift_accu bytes 0 and 1
    uint8_t right_request, left_request;  // scroll_right_request, scroll_left_request
    uint16_t camera_x_after;
    uint8_t scroll_request_after;
    uint8_t right_request_after, left_request_after;
};

TEST_F(Camera, the_horizontal_follow_keeps_the_player_in_its_dead_band) {
    // d = player_x low - camera_x low + 0x60, taken after the camera moved with the player.
    const FollowRow rows[] = {
        {"right, d 0x40: one more pixel", 0x00, 0x0280, 0x62, 2, 0, 0xFF, 0xFF, 0x0283, 0x10, 0xFF, 0x00},
        {"right, d 0x3F: in the band", 0x00, 0x0280, 0x61, 2, 0, 0xFF, 0xFF, 0x0282, 0x10, 0xFF, 0x00},
        {"right, d 0x3E: one pixel less", 0x00, 0x0280, 0x60, 2, 0, 0xFF, 0xFF, 0x0281, 0x10, 0xFF, 0x00},
        {"right, high byte masked", 0x00, 0x0FFF, 0xE0, 2, 0, 0xFF, 0xFF, 0x0001, 0x10, 0xFF, 0x00},
        {"right, inside a closed edge", 0x01, 0x02A0, 0x81, 2, 0, 0xFF, 0x00, 0x02A2, 0x10, 0xFF, 0x00},
        {"right, no request", 0x00, 0x0280, 0x62, 2, 0, 0x00, 0xFF, 0x0280, 0x00, 0x00, 0xFF},
        {"right, no movement", 0x00, 0x0280, 0x62, 0, 0, 0xFF, 0xFF, 0x0280, 0x00, 0xFF, 0xFF},
        {"left, d 0x70: in the band", 0x00, 0x0280, 0x8E, 0, 2, 0xFF, 0xFF, 0x027E, 0x20, 0x00, 0xFF},
        {"left, d 0x6F: one more pixel", 0x00, 0x0280, 0x8D, 0, 2, 0xFF, 0xFF, 0x027D, 0x20, 0x00, 0xFF},
        {"left, d 0x71: one pixel less", 0x00, 0x0280, 0x8F, 0, 2, 0xFF, 0xFF, 0x027F, 0x20, 0x00, 0xFF},
        {"left, high byte masked", 0x00, 0x0001, 0x0E, 0, 2, 0xFF, 0xFF, 0x0FFE, 0x20, 0x00, 0xFF},
        {"left, inside a closed edge", 0x02, 0x0260, 0x6E, 0, 2, 0x00, 0xFF, 0x025E, 0x20, 0x00, 0xFF},
        {"left, no request", 0x00, 0x0280, 0x8E, 0, 2, 0xFF, 0x00, 0x0280, 0x00, 0xFF, 0x00},
    };
    for (const FollowRow& r : rows) {
        SCOPED_TRACE(r.what);
        reset();
        props_at(0x0100, r.camera_x, r.props);
        player_at(0x0190, (r.camera_x & 0xFF00) | r.player_x_low);
        m->set8("carry_shift_accu", r.right_moved, 0);
        m->set8("carry_shift_accu", r.left_moved, 1);
        m->set8("scroll_right_request", r.right_request);
        m->set8("scroll_left_request", r.left_request);
        ASSERT_TRUE(frame());
        EXPECT_EQ(m->get16("camera_x"), r.camera_x_after);
        EXPECT_EQ(m->get8("scroll_request"), r.scroll_request_after);
        EXPECT_EQ(m->get8("scroll_right_request"), r.right_request_after);
        EXPECT_EQ(m->get8("scroll_left_request"), r.left_request_after);
        expect_followed_without_pan(0);
    }
}

TEST_F(Camera, a_closed_left_edge_pushes_a_camera_short_of_it_back_one_pixel) {
    props_at(0x0000, 0x024D, 0x02);
    player_at(0x0080, 0x0290);
    m->set8("player_screen_x", 0x40);
    const uint16_t expected[] = {0x024E, 0x024F, 0x0250, 0x0250};
    for (uint16_t x : expected) {
        m->set8("carry_shift_accu", 3, 1);
        m->set8("scroll_left_request", 0xFF);
        ASSERT_TRUE(frame());
        EXPECT_EQ(m->get16("camera_x"), x);
    }
    EXPECT_EQ(m->get8("scroll_request"), 0x00);
}

// --- whole-screen pans -----------------------------------------------------------------------

struct PanRow {
    const char* what;
    uint8_t props;
    uint16_t camera_y, camera_x;
    uint16_t player_y, player_x;
    int8_t player_dy;  // the player's vertical move in the starting frame
    uint8_t screen_x, screen_y;
    uint8_t direction;
    uint16_t player_y_started, player_x_started;  // after the starting frame
    int frames;
    uint16_t camera_y_end, camera_x_end;
    uint16_t player_y_end, player_x_end;
    uint8_t scroll_request;  // written whole on every pan frame
};

TEST_F(Camera, a_pan_moves_a_whole_screen_four_pixels_per_frame_carrying_the_player) {
    const PanRow rows[] = {
        // 0xA0 pixels in 40 frames, the player carried one pixel per frame
        {"right", 0x01, 0x0048, 0x01B0, 0x0080, 0x01F0, 0, 0xA1, 0x50, 0x01, 0x0080, 0x01F0,
         40, 0x0048, 0x0250, 0x0080, 0x0218, 0x10},
        // the player is put at the start of the next screen number, then carried back 40 pixels
        {"left", 0x02, 0x0048, 0x0250, 0x0080, 0x0208, 0, 0x0E, 0x50, 0x02, 0x0080, 0x0300,
         40, 0x0048, 0x01B0, 0x0080, 0x02D8, 0x20},
        // the player is put at the top of the camera's screen, then carried up 36 pixels
        {"up", 0x04, 0x0148, 0x0080, 0x0150, 0x0080, -2, 0x50, 0x1A, 0x04, 0x0100, 0x0080,
         36, 0x00B8, 0x0080, 0x00DC, 0x0080, 0x40},
        // 0x88 pixels in 34 frames, the player carried 1 or 2 pixels by the frame counter
        // (34 frames from counter 1: 17 of each)
        {"down", 0x08, 0x00C0, 0x0080, 0x00F0, 0x0080, 2, 0x50, 0x90, 0x08, 0x00F0, 0x0080,
         34, 0x0148, 0x0080, 0x0123, 0x0080, 0x80},
    };
    for (const PanRow& r : rows) {
        SCOPED_TRACE(r.what);
        reset();
        props_at(r.camera_y, r.camera_x, r.props);
        player_at(r.player_y, r.player_x);
        m->set8("camera_prev_player_y", (r.player_y - r.player_dy) & 0xFF);
        m->set8("player_screen_x", r.screen_x);
        m->set8("player_screen_y", r.screen_y);
        ASSERT_TRUE(frame());
        EXPECT_EQ(m->get8("screen_transition"), r.direction);
        EXPECT_EQ(m->get16("player_y"), r.player_y_started);
        EXPECT_EQ(m->get16("player_x"), r.player_x_started);
        EXPECT_EQ(m->calls(), std::vector<std::string>{"func_0f0e"});
        m->clear_calls();
        m->set8("scroll_request", 0x0F);
        for (int k = 1; k < r.frames; k++) {
            ASSERT_TRUE(frame());
            ASSERT_EQ(m->get8("screen_transition"), r.direction) << "frame " << k;
        }
        EXPECT_EQ(m->get8("scroll_request"), r.scroll_request);
        EXPECT_EQ(m->get8("sfx_request_pulse"), 0x00);
        ASSERT_TRUE(frame());
        EXPECT_EQ(m->get8("screen_transition"), 0x00);
        EXPECT_EQ(m->get16("camera_y"), r.camera_y_end);
        EXPECT_EQ(m->get16("camera_x"), r.camera_x_end);
        EXPECT_EQ(m->get16("player_y"), r.player_y_end);
        EXPECT_EQ(m->get16("player_x"), r.player_x_end);
        EXPECT_EQ(m->call_count("func_14e6"), r.frames);
        EXPECT_EQ(m->call_count("func_0f0e"), 0);
        EXPECT_EQ(m->peek(kStepArg), 0x01);
        // end of the pan: the pan sound and the level's palettes
        EXPECT_EQ(m->get8("sfx_request_pulse"), 0x05);
        EXPECT_EQ(m->get8("palette_bg"), 0xE4);
        EXPECT_EQ(m->get8("palette_obj0"), 0xD2);
        EXPECT_EQ(m->get8("palette_obj1"), 0x93);
        EXPECT_EQ(m->get8("music_request"), 0x77);
    }
}

TEST_F(Camera, starting_a_down_pan_also_records_the_top_edge_and_clears_the_up_distance) {
    props_at(0x00C0, 0x0080, 0x08);
    player_at(0x00F0, 0x0080);
    m->set8("camera_prev_player_y", 0xEE);
    m->set8("player_screen_y", 0x90);
    m->set8("carry_shift_accu", 0x33, 2);
    ASSERT_TRUE(frame());
    EXPECT_EQ(m->get8("screen_transition"), 0x08);
    EXPECT_EQ(m->get8("scroll_request"), 0xC0);
    EXPECT_EQ(m->get8("carry_shift_accu", 2), 0x00);
    EXPECT_EQ(m->get8("carry_shift_accu", 3), 0x00);
    EXPECT_EQ(m->get16("camera_y"), 0x00C0);
    EXPECT_EQ(m->get8("camera_prev_player_y"), 0xF0);
}

TEST_F(Camera, a_pan_takes_the_lowest_direction_bit_and_no_bit_does_nothing) {
    props_at(0x0148, 0x0180, 0x00);
    player_at(0x0190, 0x01A0);
    m->set8("screen_transition", 0x0C);  // up and down: up acts
    ASSERT_TRUE(frame());
    EXPECT_EQ(m->get16("camera_y"), 0x0144);
    EXPECT_EQ(m->get16("player_y"), 0x018F);
    EXPECT_EQ(m->get8("scroll_request"), 0x40);

    m->set8("screen_transition", 0x10);
    m->set8("scroll_request", 0x00);
    m->clear_calls();
    ASSERT_TRUE(frame());
    EXPECT_EQ(m->get16("camera_y"), 0x0144);
    EXPECT_EQ(m->get16("camera_x"), 0x0180);
    EXPECT_EQ(m->get8("scroll_request"), 0x00);
    EXPECT_EQ(m->get8("screen_transition"), 0x10);
    EXPECT_TRUE(m->calls().empty());
}

// --- autoscroll ------------------------------------------------------------------------------

TEST_F(Camera, autoscroll_moves_one_pixel_right_every_second_frame_and_ignores_the_player) {
    props_at(0x0048, 0x0180, 0x00);
    player_at(0x0090, 0x01C0);
    m->set8("autoscroll_mode", 0x01);
    m->set8("carry_shift_accu", 5, 0);
    m->set8("carry_shift_accu", 6, 1);
    m->set8("scroll_right_request", 0xFF);
    // counter 0, 1, 2, ...: the camera moves on the even frames
    const uint16_t expected[] = {0x0181, 0x0181, 0x0182, 0x0182, 0x0183, 0x0183};
    for (uint16_t x : expected) {
        m->set8("scroll_left_request", 0xFF);
        uint8_t counter = m->get8("frame_counter");
        ASSERT_TRUE(frame());
        EXPECT_EQ(m->get16("camera_x"), x);
        EXPECT_EQ(m->get8("scroll_left_request"), (counter & 1) ? 0xFF : 0x00);
    }
    EXPECT_EQ(m->get8("scroll_request"), 0x10);
    EXPECT_EQ(m->get8("carry_shift_accu", 0), 5);  // left for the player code
    EXPECT_EQ(m->get8("carry_shift_accu", 1), 6);
    EXPECT_EQ(m->get8("scroll_right_request"), 0xFF);
}

TEST_F(Camera, autoscroll_stops_at_a_closed_right_edge_and_pans_when_the_player_reaches_it) {
    props_at(0x0048, 0x01B0, 0x01);
    player_at(0x0090, 0x0200);
    m->set8("autoscroll_mode", 0x01);
    m->set8("player_screen_x", 0xA0);
    ASSERT_TRUE(frame());
    ASSERT_TRUE(frame());
    EXPECT_EQ(m->get16("camera_x"), 0x01B0);
    EXPECT_EQ(m->get8("scroll_request"), 0x00);
    EXPECT_TRUE(m->calls().empty());
    m->set8("player_screen_x", 0xA1);
    ASSERT_TRUE(frame());
    EXPECT_EQ(m->get8("screen_transition"), 0x01);
    EXPECT_EQ(m->calls(), std::vector<std::string>{"func_0f0e"});
}

TEST_F(Camera, autoscroll_keeps_the_vertical_follow) {
    props_at(0x0050, 0x0180, 0x00);
    player_at(0x00B0, 0x01C0);  // saved_ie 0x60 + 0x60 = 0xC0
    m->set8("autoscroll_mode", 0x01);
    m->set8("frame_counter", 0x01);  // no horizontal step this frame
    m->set8("camera_prev_player_y", 0xAD);
    ASSERT_TRUE(frame());
    EXPECT_EQ(m->get16("camera_y"), 0x0053);
    EXPECT_EQ(m->get16("camera_x"), 0x0180);
    EXPECT_EQ(m->get8("scroll_request"), 0x80);
    EXPECT_EQ(m->get8("camera_prev_player_y"), 0xB0);
}

// --- vertical follow -------------------------------------------------------------------------

struct VerticalRow {
    const char* what;
    uint8_t props, up_mode;
    uint16_t camera_y;
    uint8_t player_y_low, previous_y;
    uint16_t camera_y_after;
    uint8_t scroll_request_after;
};

TEST_F(Camera, the_vertical_follow_moves_by_the_players_distance_without_masking) {
    // saved_ie = player_y low - camera_y low + 0x60; the distance is player_y low - previous.
    const VerticalRow rows[] = {
        {"down, open, at 0x50", 0x00, 0, 0x0080, 0x70, 0x6D, 0x0083, 0x80},
        {"down, open, below 0x50", 0x00, 0, 0x0080, 0x6F, 0x6C, 0x0080, 0x80},
        {"down, open, carries into the high byte", 0x00, 0, 0x0FFE, 0x00, 0xFC, 0x1002, 0x80},
        {"down, closed, at 0x58", 0x08, 0, 0x0080, 0x78, 0x75, 0x0083, 0x80},
        {"down, closed, below 0x58", 0x08, 0, 0x0080, 0x77, 0x74, 0x0080, 0x80},
        {"down, closed, beyond the limit: masked", 0x08, 0, 0x10C5, 0xF0, 0xEF, 0x00C4, 0x80},
        {"up, open, below 0x28", 0x00, 0, 0x0080, 0x47, 0x4A, 0x007D, 0x40},
        {"up, open, at 0x28", 0x00, 0, 0x0080, 0x48, 0x4B, 0x0080, 0x40},
        {"up, open, mode 1, below 0x40", 0x00, 1, 0x0080, 0x5F, 0x62, 0x007D, 0x40},
        {"up, open, wraps below zero", 0x00, 0, 0x0002, 0xC0, 0xC3, 0xFFFF, 0x40},
        {"up, closed, below 0x38", 0x04, 0, 0x0080, 0x57, 0x5A, 0x007D, 0x40},
        {"up, closed, at 0x38", 0x04, 0, 0x0080, 0x58, 0x5B, 0x0080, 0x40},
        {"up, closed, mode 1, below 0x40", 0x04, 1, 0x0080, 0x5F, 0x62, 0x007D, 0x40},
        {"up, closed, short of the limit", 0x04, 0, 0x0146, 0x20, 0x22, 0x0147, 0x40},
        {"up, closed, at the limit", 0x04, 0, 0x0148, 0x20, 0x22, 0x0148, 0x40},
        {"standing still", 0x00, 0, 0x0080, 0x10, 0x10, 0x0080, 0x00},
    };
    for (const VerticalRow& r : rows) {
        SCOPED_TRACE(r.what);
        reset();
        props_at(r.camera_y, 0x0080, r.props);
        player_at((r.camera_y & 0xFF00) | r.player_y_low, 0x0080);
        m->set8("camera_prev_player_y", r.previous_y);
        m->set8("scroll_up_mode", r.up_mode);
        m->set8("player_screen_y", 0x50);
        ASSERT_TRUE(frame());
        EXPECT_EQ(m->get16("camera_y"), r.camera_y_after);
        EXPECT_EQ(m->get8("scroll_request"), r.scroll_request_after);
        EXPECT_EQ(m->get8("saved_ie"), (uint8_t)(r.player_y_low - (r.camera_y & 0xFF) + 0x60));
        EXPECT_EQ(m->get8("camera_prev_player_y"), r.player_y_low);
        expect_followed_without_pan(2);
    }
}

// --- edge records ----------------------------------------------------------------------------

TEST_F(Camera, following_adds_the_moved_edges_to_the_streaming_requests) {
    // Right and up in one frame; the bits already there stay.
    props_at(0x0080, 0x0280, 0x00);
    player_at(0x0047, 0x0262);
    m->set8("camera_prev_player_y", 0x4A);
    m->set8("carry_shift_accu", 2, 0);
    m->set8("scroll_right_request", 0xFF);
    m->set8("scroll_request", 0x01);
    ASSERT_TRUE(frame());
    EXPECT_EQ(m->get8("scroll_request"), 0x51);
    EXPECT_EQ(m->get16("camera_x"), 0x0283);
    EXPECT_EQ(m->get16("camera_y"), 0x007D);
}

// --- end of a pan ----------------------------------------------------------------------------

struct EndRow {
    const char* what;
    uint8_t level_mode, level_number, input_mode, lock;
    uint8_t level_mode_after, music, lock_after;
    std::vector<std::string> calls;
};

TEST_F(Camera, the_end_of_a_pan_switches_the_object_system_and_requests_the_music) {
    const EndRow rows[] = {
        {"plain level", 0x00, 0x03, 0x02, 0x00, 0x00, 0x77, 0x00, {"func_14e6"}},
        {"switch requested", 0x0F, 0x03, 0x02, 0x00, 0xF0, 0x20, 0x00,
         {"func_14e6", "func_0348", "func_3c94"}},
        {"switch in level 0x18", 0x0F, 0x18, 0x02, 0x00, 0xF0, 0x23, 0x00,
         {"func_14e6", "func_0348", "func_3c94"}},
        {"requested lock released", 0x00, 0x03, 0x00, 0xF3, 0x00, 0x77, 0x03, {"func_14e6"}},
    };
    for (const EndRow& r : rows) {
        SCOPED_TRACE(r.what);
        reset();
        props_at(0x0048, 0x024C, 0x00);  // one step before the end of a right pan
        player_at(0x0080, 0x0217);
        m->set8("screen_transition", 0x01);
        m->set8("level_mode", r.level_mode);
        m->set8("level_number", r.level_number);
        m->set8("main_input_mode", r.input_mode);
        m->set8("screen_lock", r.lock);
        m->set8("LCDC", 0x00);
        ASSERT_TRUE(frame());
        EXPECT_EQ(m->get16("camera_x"), 0x0250);
        EXPECT_EQ(m->get8("screen_transition"), 0x00);
        EXPECT_EQ(m->get8("level_mode"), r.level_mode_after);
        EXPECT_EQ(m->get8("music_request"), r.music);
        EXPECT_EQ(m->get8("level_music"), r.music);
        EXPECT_EQ(m->get8("screen_lock"), r.lock_after);
        EXPECT_EQ(m->get8("LCDC"), r.level_mode ? 0xC3 : 0x00);
        EXPECT_EQ(m->calls(), r.calls);
        EXPECT_EQ(m->get8("sfx_request_pulse"), 0x05);
    }
}

TEST_F(Camera, after_the_switch_and_while_frozen_the_camera_does_nothing) {
    struct Row {
        const char* what;
        uint8_t level_mode, lock;
        bool runs;
    };
    const Row rows[] = {
        {"alternative object system", 0xF0, 0x00, false},
        {"counting lock", 0x00, 0x05, false},
        {"requested lock", 0x00, 0xF5, true},
        {"switch pending", 0x0F, 0x00, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        reset();
        props_at(0x0048, 0x0150, 0x00);
        player_at(0x0080, 0x0150);
        m->set8("screen_transition", 0x01);
        m->set8("level_mode", r.level_mode);
        m->set8("screen_lock", r.lock);
        ASSERT_TRUE(frame());
        EXPECT_EQ(m->get16("camera_x"), r.runs ? 0x0154 : 0x0150);
        EXPECT_EQ(m->get8("scroll_request"), r.runs ? 0x10 : 0x00);
        EXPECT_EQ(m->call_count("func_14e6"), r.runs ? 1 : 0);
    }
}

}  // namespace
