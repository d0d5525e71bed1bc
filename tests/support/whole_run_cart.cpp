// The whole run's cartridge (whole_run_cart.h).
#include "tests/support/whole_run_cart.h"

#include <array>
#include <utility>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/sound_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

// The sound driver's effect tables: the words of the start and update handlers of each effect
// (one-based), channel by channel: pulse start and update, wave start and update, noise start and
// update.
struct EffectTable {
    uint16_t address;
    std::vector<std::pair<int, uint16_t>> words;
};
const EffectTable kEffectTables[] = {
    {0x407E, {{1, 0x4127}, {2, 0x413A}, {3, 0x415E}, {4, 0x4188}, {5, 0x41A9}, {6, 0x41F3}, {7, 0x4217}, {8, 0x4238},
              {9, 0x4271}, {10, 0x42B0}, {11, 0x42B2}, {12, 0x42E2}, {13, 0x434E}, {14, 0x438E}, {15, 0x43DC},
              {16, 0x4408}, {17, 0x4465}, {18, 0x446B}, {19, 0x449C}, {20, 0x44D8}, {21, 0x4560}, {22, 0x459B},
              {23, 0x45F1}, {24, 0x462C}}},
    {0x40AE, {{1, 0x412D}, {2, 0x4140}, {3, 0x416A}, {4, 0x4193}, {5, 0x41B4}, {6, 0x41F9}, {7, 0x421D}, {8, 0x423E},
              {9, 0x427F}, {10, 0x42B1}, {11, 0x42B8}, {12, 0x42F0}, {13, 0x435C}, {14, 0x4399}, {15, 0x43E5},
              {16, 0x4419}, {17, 0x44AA}, {18, 0x4471}, {19, 0x44AA}, {20, 0x44DE}, {21, 0x456E}, {22, 0x45A1},
              {23, 0x45FF}, {24, 0x463A}}},
    {0x46FA, {{1, 0x475A}, {2, 0x480A}, {3, 0x489C}, {4, 0x48F7}, {5, 0x4932}, {6, 0x4994}, {7, 0x49F9}, {8, 0x4A34},
              {9, 0x4AAF}, {10, 0x4AEA}, {11, 0x4AEA}, {12, 0x4B95}, {13, 0x4BC2}, {14, 0x4C2F}, {15, 0x4B1A},
              {16, 0x4C48}, {17, 0x4C72}, {18, 0x4C8F}, {19, 0x4E42}, {20, 0x4CE1}, {21, 0x4D38}, {22, 0x4D6C},
              {23, 0x4DAE}, {24, 0x4DEB}}},
    {0x472A, {{1, 0x4768}, {2, 0x4813}, {3, 0x48AA}, {4, 0x4908}, {5, 0x4943}, {6, 0x49B2}, {7, 0x4A0A}, {8, 0x4A45},
              {9, 0x4AC0}, {10, 0x4AF6}, {11, 0x4AF6}, {12, 0x4B9D}, {13, 0x4BD6}, {14, 0x4C3B}, {15, 0x4B2B},
              {16, 0x4C5B}, {17, 0x4C78}, {18, 0x4C98}, {19, 0x4E42}, {20, 0x4CF5}, {21, 0x4D41}, {22, 0x4D7D},
              {23, 0x4DC2}, {24, 0x4D41}}},
    {0x4E64, {{1, 0x4EB3}, {2, 0x4EEB}, {3, 0x4F4B}, {4, 0x4F6A}, {5, 0x4F82}, {6, 0x4FC5}, {7, 0x5008}, {8, 0x5030},
              {9, 0x5086}, {10, 0x50DC}, {11, 0x511C}}},
    {0x4E7A, {{1, 0x4EB9}, {2, 0x4EF6}, {3, 0x4F56}, {4, 0x4F76}, {5, 0x4F88}, {6, 0x4FCB}, {7, 0x5014}, {8, 0x5036},
              {9, 0x508C}, {10, 0x50E7}, {11, 0x5122}}},
};


void add_level(KitCart& cart) {
    // Level 0x18, the last level, has the same record and object list.
    for (uint8_t level : {kLevel, kLastLevel}) {
        cart.data.push_back({0x01, (uint16_t)(0x55CB + 2 * level), {(uint8_t)kLevelRecord, (uint8_t)(kLevelRecord >> 8)}});
        cart.data.push_back({0x03, (uint16_t)(0x6037 + 2 * level), {0x00, 0x7F}});
    }
    cart.data.push_back({0x01, kLevelRecord,
                         {0x80, 0x00,              // player start Y
                          0x40, 0x00,              // player start X
                          0x78, 0x00,              // camera start Y
                          0x30, 0x00,              // camera start X
                          0x00, 0x00, 0x00,
                          0x00, 0x40,              // block definitions at 08:4000
                          kLevelBank,
                          0x01,                    // music
                          0xE4, 0xD0, 0x38,        // palettes
                          0x00,                    // level_data_index: stream 0, tables 0, main objects
                          0x03}});                 // time 3xx
    cart.data.push_back({kLevelBank, 0x4000, {0x00, 0x41, 0x30, 0x41}});  // the 48-byte tables
    cart.data.push_back({kLevelBank, 0x4100, std::vector<uint8_t>(0x60, 0x00)});
    cart.data.push_back({kLevelBank, 0x42F0, {0x00, 0x44}});              // stream 0 at 0x4400
    std::vector<uint8_t> stream;
    for (int row = 0; row < 48; row++) {
        if (row >= kFloorRow) {
            stream.insert(stream.end(), {(uint8_t)(0x80 | kFloorBlock), 0x00});  // the whole row
            continue;
        }
        stream.insert(stream.end(), {(uint8_t)(0x80 | kAirBlock), kGoalColumn - 1, kGoalBlock,
                                     (uint8_t)(0x80 | kAirBlock), 0x00});
    }
    cart.data.push_back({kLevelBank, 0x4400, stream});
    cart.data.push_back({0x03, 0x7F00, {0xFF}});                            // no objects
    cart.data.push_back({0x00, 0x1F54, std::vector<uint8_t>(0x60, 0x00)});  // scroll-up, autoscroll, player flags
    // The normal player's air motion table: two pixels down a frame while falling (indices
    // 0x00-0x18), two up while rising.
    std::vector<uint8_t> air(0x4C, 0x02);
    for (int k = 0x19; k < 0x4C; k++) air[k] = 0xFE;
    cart.data.push_back({0x00, 0x18B2, air});
    // The speed step tables (index player_x_speed + frame_counter AND 7, the speed biased by
    // 0x80): one pixel a frame either way once the speed is 8 or more from standing still.
    std::vector<uint8_t> steps(0x100, 0x00);
    for (int k = 0; k < 0x100; k++) steps[k] = k >= 0x88 ? 0x01 : k < 0x78 ? 0xFF : 0x00;
    cart.data.push_back({0x00, 0x1A02, steps});
    cart.data.push_back({0x00, 0x1B02, steps});
    // The object pass's first two instructions, which the game lists from 02:4006 on: the
    // activation margin (its operand, cartridge data), then the camera's low byte.
    cart.listings.push_back(".section 02:4000\nfunc_02_4000:\n        ld de,0x0060\n        ld a,(camera_x)\n");
}

// The story cut-scene's data: its wave (16 SCX values), its figure's eight frames and a short
// text of one page: a row, a blank row, a row, a blank row, then the end mark.

std::vector<uint8_t> scene_text() {
    std::vector<uint8_t> text;
    for (const char* row : kTextRows) {
        text.insert(text.end(), row, row + 20);
        text.push_back(0xFF);  // a blank row
    }
    text.push_back(0xFE);
    return text;
}

void add_cutscene(KitCart& cart) {
    cart.data.push_back({0x1A, 0x444F, {0x00, 0x01, 0x02, 0x03, 0x03, 0x02, 0x01, 0x00,
                                        0x00, 0xFF, 0xFE, 0xFD, 0xFD, 0xFE, 0xFF, 0x00}});
    cart.data.push_back({0x1A, 0x4518, {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}});
    cart.data.push_back({0x1A, kSceneText, scene_text()});
}

// The ladder screen's list: sixteen sprite records, all hidden (id 0xFF) until the screen shows
// them; records 1-4 the prize figures over the four ladders (X base 0x20 apart, the fourth at
// 0x80 so that the figure under its ladder, X 0x88, stands beneath it), record 14 the marker's
// start; then the end record and the thirteen blocks (0-8 the candidates, 9-12 the jump's).
void add_ladder_screen(KitCart& cart) {
    std::vector<uint8_t> list;
    for (int r = 0; r < 16; r++) {
        uint8_t x = r >= 1 && r <= 4 ? (uint8_t)(0x20 * r) : 0x00;
        uint8_t y = r >= 1 && r <= 4 ? kLadderPrizeY : r == 14 ? kLadderMarkerY : 0x00;
        list.insert(list.end(), {x, y, 0xFF});
    }
    list.insert(list.end(), {0xFF, 0xFF, 0xFF});
    for (int b = 0; b < 13; b++) list.insert(list.end(), {(uint8_t)(2 + 2 * (b % 9)), (uint8_t)(2 + 2 * (b / 9)), 0xFF});
    list.push_back(0xFF);
    cart.data.push_back({0x0F, 0x6761, list});
    // The screen's block shapes 0 (the candidates' blocks cleared) and 1 (the block hit): two
    // tiles each.
    cart.data.push_back({0x18, 0x5213, {0x00, 0x7F, 0x07, 0x7F}});
    cart.data.push_back({0x18, 0x7F00, {0x00, 0x00, 0x30, 0x01, 0x00, 0x31, 0xFF,
                                        0x00, 0x00, 0x32, 0x01, 0x00, 0x33, 0xFF}});
}

// The catch screen's list: record 1 the carriage, record 2 the grabber under it (open, list
// 0x21), no blocks; its three lane sequences hold only the empty place (kind 5), which the
// grabber cannot take.
void add_catch_screen(KitCart& cart) {
    cart.data.push_back({0x0F, 0x6734, {0x00, 0x00, 0xFF, 0x50, 0x30, 0x20, 0x50, kGrabberY, 0x21,
                                        0xFF, 0xFF, 0xFF, 0xFF}});
    for (uint16_t sequence : {0x4A1A, 0x4A2F, 0x4A58}) cart.data.push_back({0x18, sequence, {0x05, 0x06}});
}

// The bonus screen of node 0x6E: its records (1 the pointer, 2 the start count one short of 7,
// 3 the trigger one short of 0x0A, 4 the prize figure), the jump (eight steps of four pixels up,
// eight down, the end), one strip step a spin frame, a prize table whose every symbol gives code
// 5 (three lives) with its pulse sound 9, the marker's four places; then the list of area screen
// 8, which follows it: no records, no blocks.
void add_bonus_screen(KitCart& cart) {
    cart.data.push_back({0x0F, 0x66EC, {0x00, 0x00, 0xFF, 0x20, 0x40, 0x02, 0x30, 0x20, 0x06, 0x40, 0x20, 0x09,
                                        0x20, 0x38, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}});
    cart.data.push_back({0x0F, 0x66BC, {0xFF, 0xFF, 0xFF, 0xFF}});
    cart.data.push_back({0x18, 0x4F5A, {0x20, 0x30, 0x40, 0x50}});
    cart.data.push_back({0x18, 0x4F6A, std::vector<uint8_t>(12, 0x09)});
    cart.data.push_back({0x18, 0x4F76, {0x00, 0x7E, 0x00, 0x7E, 0x00, 0x7E, 0x00, 0x7E}});
    cart.data.push_back({0x18, 0x4F7E, std::vector<uint8_t>(0x2A, 0x00)});
    std::vector<uint8_t> jump(8, 0xFC);
    jump.insert(jump.end(), 8, 0x04);
    jump.push_back(0x80);
    cart.data.push_back({0x18, 0x4FA8, jump});
    cart.data.push_back({0x18, 0x4FCD, std::vector<uint8_t>(0x78, 0x01)});
    cart.data.push_back({0x18, 0x7E00, std::vector<uint8_t>(0x100, kBonusPrize)});
}

// The cartridge: every game listing, a bank controller with battery-backed RAM.
// The song every song number names when the run has music: a pulse melody on channel 1, a slower
// line on channel 2, the wave channel on a pattern of its own and a noise beat, each looping; the
// note-frequency table (pairs from 04:5AF4 by the note byte) and the noise note 0x04 it plays.
uint16_t lay_playing_song(SongTables& songs, KitCart& cart) {
    uint16_t lengths = songs.place({0x01, 0x02, 0x04, 0x06, 0x08, 0x0C, 0x10, 0x18, 0x20, 0x30, 0x40, 0x03, 0x05,
                                    0x07, 0x09, 0x0A});
    uint16_t wave = songs.place({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54,
                                 0x32, 0x10});
    std::array<std::vector<SongOrder>, 4> channels = {{
        {song_pattern({0x9D, 0xA7, 0x00, 0x80, 0xA6, 0x20, 0x24, 0x28, 0x2C, 0x28, 0x24, 0x00}), song_jump(0)},
        {song_pattern({0x9D, 0x87, 0x00, 0x40, 0xA8, 0x10, 0x18, 0x00}), song_jump(0)},
        {song_pattern({0x9D, (uint8_t)wave, (uint8_t)(wave >> 8), 0x20, 0xA7, 0x30, 0x34, 0x38, 0x00}), song_jump(0)},
        {song_pattern({0xA4, 0x04, 0x04, 0x04, 0x00}), song_jump(0)},
    }};
    LaidSong laid = lay_song(songs, channels);
    SongHeader header;
    header.lengths = header.alt_lengths = lengths;
    header.orders = laid.order;
    std::vector<uint8_t> freq;
    for (int n = 0; n < 0x98; n += 2) {
        uint16_t f = (uint16_t)(0x400 + 4 * n);
        freq.push_back((uint8_t)f), freq.push_back((uint8_t)(f >> 8));
    }
    cart.data.push_back({0x04, 0x5AF4, freq});
    cart.data.push_back({0x04, 0x5C0A, {0xA1, 0x00, 0x00, 0x44, 0x00}});
    return songs.song(1, header, SongPanning{0, 0, {0xFF, 0xFF, 0xFF, 0xFF}});
}

// The program of a cart, assembled the first time it is asked for.
KitProgram& built_once(KitProgram& prog, bool& built, KitCart (*make)()) {
    if (!built) {
        built = true;
        ::testing::AssertionResult ok = prog.build(make());
        if (!ok) ADD_FAILURE() << ok.message();
    }
    return prog;
}

}  // namespace

KitCart whole_run_cart(bool music) {
    KitCart cart;
    cart.header.cart_type = 0x13;  // bank controller, cartridge RAM, battery
    cart.header.min_banks = 32;
    // The figures of bank 0x01's sprite writers: every number one entry, its tile the number.
    KitPointerTable figures(0x01, 0x4000, 0x4200);
    figures.tagged(0x00, 0xFF);
    figures.add_to(cart);
    for (const EffectTable& t : kEffectTables)
        for (const auto& w : t.words)
            cart.data.push_back({0x04, (uint16_t)(t.address + 2 * (w.first - 1)), {(uint8_t)w.second, (uint8_t)(w.second >> 8)}});
    // Every song the same: silent (one header whose four channels are left out) or playing;
    // centre panning.
    SongTables songs;
    uint16_t song = music ? lay_playing_song(songs, cart) : songs.song(1, SongHeader{}, SongPanning{0, 0, {0xFF, 0xFF, 0xFF, 0xFF}});
    for (int n = 2; n <= 42; n++) {
        songs.header_word(n, song);
        songs.panning(n, SongPanning{0, 0, {0xFF, 0xFF, 0xFF, 0xFF}});
    }
    songs.add_to(cart);
    // The world map: node 0 leads Right to node 1, the node of the level; no node has a flag byte.
    std::vector<uint8_t> levels = map_node_table(0xFE), flags = map_node_table(0xFE);
    levels[kLevelNode] = kLevel;
    levels[kCheckNode] = 0xFF;  // the progress check
    levels[kCatchNode] = kLevel;
    cart.data.push_back({0x0F, 0x4218, levels});
    cart.data.push_back({0x0F, 0x650E, flags});
    MapPaths paths;
    paths.add(0x00, kMapRight, {0x01}, kLevelNode);
    paths.add(kLevelNode, kMapRight, {0x01}, kCheckNode);
    paths.add(kLevelNode, kMapUp, {0x04}, kCatchNode);
    paths.add(kCatchNode, kMapDown, {0x08}, kLevelNode);
    paths.add(kCheckNode, kMapRight, {0x01}, kBonusNode);
    paths.add_to(cart);
    cart.data.push_back({0x18, (uint16_t)(0x5EE6 + 8 * kCatchNode),
                         {0x00, 0x00, 0x00, 0x00, (uint8_t)(kNode0Figure + 8), (uint8_t)((kNode0Figure >> 8) - 8), 0x00, 0x00}});
    cart.data.push_back({0x18, (uint16_t)(0x5EE6 + 8 * kBonusNode),
                         {0x00, 0x00, 0x00, 0x00, (uint8_t)(kNode0Figure + 24), (uint8_t)(kNode0Figure >> 8), 0x00, 0x00}});
    cart.data.push_back({0x18, (uint16_t)(0x5EE6 + 8 * kCheckNode),
                         {0x00, 0x00, 0x00, 0x00, (uint8_t)(kNode0Figure + 16), (uint8_t)(kNode0Figure >> 8), 0x00, 0x00}});
    // The node records: view origin 0, the figure's place.
    cart.data.push_back({0x18, 0x5EE6, {0x00, 0x00, 0x00, 0x00, (uint8_t)kNode0Figure, (uint8_t)(kNode0Figure >> 8), 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, (uint8_t)(kNode0Figure + 8), (uint8_t)(kNode0Figure >> 8), 0x00, 0x00}});
    add_level(cart);
    add_cutscene(cart);
    add_ladder_screen(cart);
    add_catch_screen(cart);
    add_bonus_screen(cart);
    // The award of level 1: its flag byte is the first progress flag (offset 0x05 from 0xA848);
    // its figure stops at Y 0x10, X 0x50, and stays as metasprite 0x30.
    cart.data.push_back({0x0C, (uint16_t)(0x44F1 + kLevel), {kAwardFlagOffset}});
    cart.data.push_back({0x0C, (uint16_t)(0x4985 + kLevel), {0x50}});
    cart.data.push_back({0x0C, (uint16_t)(0x499D + kLevel), {kAwardStopY}});
    cart.data.push_back({0x0C, (uint16_t)(0x49B5 + kLevel), {0x30}});
    return cart;
}

KitCart game_bench_cart() {
    KitCart cart = whole_run_cart(true);
    cart.data.push_back({0x01, 0x55CB, {(uint8_t)kGameDemoLevelRecord, (uint8_t)(kGameDemoLevelRecord >> 8)}});
    cart.data.push_back({0x01, kGameDemoLevelRecord, bench_level_header(kGameDemoLevelBank)});
    add_bench_level_data(cart, kGameDemoLevelBank);
    // Every demo plays level 0; its script holds Right, then ends.
    cart.data.push_back({0x05, 0x411A, {0x00, 0x00, 0x00, 0x00}});
    std::vector<uint8_t> script;
    for (int k = 0; k < kGameDemoRightPairs; k++) script.insert(script.end(), {0x10, 0xFF});
    script.push_back(0xFF);
    for (uint16_t page : {0x7C00, 0x7D00, 0x7E00, 0x7F00}) cart.data.push_back({0x05, page, script});
    return cart;
}

KitProgram& whole_run_program() {
    static KitProgram prog;
    static bool built = false;
    return built_once(prog, built, [] { return whole_run_cart(); });
}

KitProgram& game_bench_program() {
    static KitProgram prog;
    static bool built = false;
    return built_once(prog, built, game_bench_cart);
}
