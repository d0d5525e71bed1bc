// The fight harness for the alternative object system of bank 0x02 (fight_kit.h).
#include "tests/support/fight_kit.h"

#include <algorithm>
#include <cstdio>

#include "tests/support/kind_update_kit.h"

namespace {

const uint16_t kKindTable = 0x52E8;  // 29 words, read by rst_28 after 02:52E7
const int kKinds = 29;
// Nine words take 0x12 bytes, so the words at 0x4E3F end where the records at 0x4E51 begin. The
// words at 0x4E9A likewise end at 0x4EAC, so a tenth set index would overrun the next table.
const uint16_t kCountsTable = 0x4E3F, kCountsRecords = 0x4E51;
const uint16_t kFirstTable = 0x4E9A, kMoreTable = 0x4EAC;
const uint16_t kBoxWords = 0x505B;  // alt_sprite_box_table
// Room for 16 records of 0x12 bytes: slot 0 and up to 15 more.
const size_t kSetBytes = 0x120;

void put_word(std::vector<uint8_t>& v, uint16_t w) {
    v.push_back((uint8_t)w);
    v.push_back((uint8_t)(w >> 8));
}

bool same_object(const FightObject& a, const FightObject& b) { return fight_record(a) == fight_record(b); }

// Compares the counts fields as well as the records, so sets that differ only in hit points get
// separate blocks. A last_slot of -1 also differs from the same count written out.
bool same_set(const FightSet& a, const FightSet& b) {
    if (a.hit_points != b.hit_points || a.sprite_preset != b.sprite_preset || a.last_slot != b.last_slot ||
        !same_object(a.first, b.first) || a.more.size() != b.more.size())
        return false;
    for (size_t k = 0; k < a.more.size(); k++)
        if (!same_object(a.more[k], b.more[k])) return false;
    return true;
}

}  // namespace

// Record byte k lands at slot offset 5 + k, so the order here is fixed: kind at 0x05, state at
// 0x0F, box at 0x13-0x16. The link goes high byte first, unlike the table words of put_word.
std::vector<uint8_t> fight_record(const FightObject& o) {
    return {o.kind,      (uint8_t)(o.link >> 8), (uint8_t)o.link, o.status, o.y,         o.x,
            o.sprite,    o.attr[0],              o.attr[1],       o.attr[2], o.state,     o.timer,
            o.saved_hide, o.hide,                o.box[0],        o.box[1],  o.box[2],    o.box[3]};
}

// The first byte differs for every sprite, so a box copied for the wrong sprite shows up. Sprite
// 0x09 gives F9 10 F1 01.
std::vector<uint8_t> fight_sprite_box(uint8_t s) {
    return {(uint8_t)(0xF0 ^ s), (uint8_t)(0x10 + (s >> 4)), (uint8_t)(0xE8 + (s & 0x0F)), (uint8_t)(0x08 ^ s)};
}

KitCart fight_cart(const FightCart& f) {
    KitCart cart;

    // The kind table, by name, so a handler's listed address follows its listing.
    std::string table = ".section 02:52E8\n";
    for (int kind = 0; kind < kKinds; kind++) {
        // Only kinds 0-28 are looked up, so a handler keyed above that never reaches the table.
        auto it = f.handlers.find((uint8_t)kind);
        char idle[16];
        std::snprintf(idle, sizeof idle, "func_02_%04x", kFightIdleHandler);
        table += "        .dw " + (it == f.handlers.end() ? std::string(idle) : it->second) + "\n";
    }
    cart.listings.push_back(table);

    // The set-up tables: one block of records for each distinct set.
    std::vector<FightSet> blocks;
    std::vector<uint8_t> counts, counts_words, first_words, more_words;
    for (int index = 0; index < 9; index++) {
        auto it = f.sets.find(index);
        const FightSet& s = it == f.sets.end() ? f.set : it->second;
        size_t block = 0;
        while (block < blocks.size() && !same_set(blocks[block], s)) block++;
        if (block == blocks.size()) blocks.push_back(s);
        // Indexes with equal sets share one block. Block 1 starts at 0x7440 + 0x120 = 0x7560, and
        // its records for slots 1 on start at 0x7572.
        uint16_t at = (uint16_t)(kFightRecords + kSetBytes * block);
        // The byte is a slot number, not a count of objects: two records in `more` give 2, for
        // slots 0-2. An explicit last_slot may disagree with the records laid in.
        counts.push_back((uint8_t)(s.last_slot < 0 ? s.more.size() : (size_t)s.last_slot));
        counts.push_back(s.hit_points);
        counts.push_back(s.sprite_preset);
        put_word(counts_words, (uint16_t)(kCountsRecords + 3 * index));
        put_word(first_words, at);
        put_word(more_words, (uint16_t)(at + 0x12));
    }
    // Six blocks end at 0x7B00; a seventh would end at 0x7C20, over the idle handler and the first
    // boxes. The failure is recorded but the cart is still built.
    if (kFightRecords + kSetBytes * blocks.size() > kFightIdleHandler)
        ADD_FAILURE() << "fight_cart: more distinct sets than the record area holds";
    cart.data.push_back({0x02, kCountsTable, counts_words});
    cart.data.push_back({0x02, kCountsRecords, counts});
    cart.data.push_back({0x02, kFirstTable, first_words});
    cart.data.push_back({0x02, kMoreTable, more_words});
    for (size_t block = 0; block < blocks.size(); block++) {
        std::vector<uint8_t> bytes = fight_record(blocks[block].first);
        for (const FightObject& o : blocks[block].more) {
            std::vector<uint8_t> r = fight_record(o);
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        if (bytes.size() > kSetBytes) ADD_FAILURE() << "fight_cart: a set of more than 16 records";
        cart.data.push_back({0x02, (uint16_t)(kFightRecords + kSetBytes * block), bytes});
    }

    // Contact boxes of every sprite.
    std::vector<uint8_t> words, boxes;
    for (int s = 0; s < 256; s++) {
        // The box of sprite 0xFF lies at 0x7FFC-0x7FFF, so the boxes exactly fill the bank to its
        // end.
        put_word(words, (uint16_t)(kFightBoxes + 4 * s));
        std::vector<uint8_t> b = fight_sprite_box((uint8_t)s);
        boxes.insert(boxes.end(), b.begin(), b.end());
    }
    cart.data.push_back({0x02, kBoxWords, words});
    cart.data.push_back({0x02, kFightBoxes, boxes});

    char idle[16];
    std::snprintf(idle, sizeof idle, "func_02_%04x", kFightIdleHandler);
    cart.stand_ins = {{idle}, {"func_19_6000"}};
    cart.stand_ins.insert(cart.stand_ins.end(), f.stand_ins.begin(), f.stand_ins.end());
    cart.listings.insert(cart.listings.end(), f.listings.begin(), f.listings.end());
    cart.data.insert(cart.data.end(), f.data.begin(), f.data.end());
    return cart;
}

void Fight::prepare(uint8_t level_number, uint8_t main_input_mode) {
    m.after_start_up(0x02);
    // 0x200 bytes are the 16 slots of 0x20 bytes each.
    m.fill(0xAD00, 0x200, 0x00);
    m.fill(0xAF00, 0x100, 0x00);
    m.set8("level_mode", 0xF0);
    m.set8("level_number", level_number);
    m.set8("main_input_mode", main_input_mode);
    m.set8("player_hurt_state", 0x00);
    m.set16("frame_timer", 0x0000);
    m.set8("time_stop_flag", 0x00);
    for (const char* name : {"sfx_request_pulse", "sfx_request_wave", "sfx_request_noise", "music_request"})
        m.set8(name, 0x00);
    m.set8("object_frame_counter", 0x00);
    log.clear();
    pending_contacts_.clear();
}

::testing::AssertionResult Fight::set_up() { return m.call("func_3c94"); }

::testing::AssertionResult Fight::start(uint8_t level_number, uint8_t main_input_mode, uint16_t phase) {
    prepare(level_number, main_input_mode);
    ::testing::AssertionResult r = set_up();
    if (!r) return r;
    // Set after the set-up so that the first frame starts from `phase` however long the set-up
    // ran. Moving the mark to the end of the timer log keeps the set-up's divider reads out of
    // frame 1.
    m.set_divider(phase);
    divider_reads_seen_ = m.timer_reads().size();
    return r;
}

// Bits for one slot add up until the next frame: 0x01 and then 0x80 leave 0x81.
void Fight::contact(int slot, uint8_t bits) { pending_contacts_[slot] |= bits; }

::testing::AssertionResult Fight::frame() {
    // The bits join what the slot already holds. Clearing the map afterwards makes each contact
    // count for one frame only.
    for (const auto& [slot, bits] : pending_contacts_) set_slot_byte(slot, 0x17, (uint8_t)(slot_byte(slot, 0x17) | bits));
    pending_contacts_.clear();
    m.clear_calls();
    std::vector<KitBusAccess> before = m.timer_reads();
    // Without this, a mark of 10 left over from before the clearing would make the loop below skip
    // the first 10 new reads.
    if (divider_reads_seen_ > before.size()) divider_reads_seen_ = before.size();  // the test cleared the log
    ::testing::AssertionResult r = m.call("func_3c9f");
    FightFrame f;
    f.calls = m.calls();
    std::vector<KitBusAccess> reads = m.timer_reads();
    for (size_t k = divider_reads_seen_; k < reads.size(); k++)
        if (reads[k].address == 0xFF04 && !reads[k].write) f.divider_reads.push_back(reads[k]);
    divider_reads_seen_ = reads.size();
    // The requests must be read before the loop below zeroes them, and zeroing them keeps one
    // frame's sounds from showing up in the next.
    f.pulse = m.get8("sfx_request_pulse");
    f.wave = m.get8("sfx_request_wave");
    f.noise = m.get8("sfx_request_noise");
    f.music = m.get8("music_request");
    for (const char* name : {"sfx_request_pulse", "sfx_request_wave", "sfx_request_noise", "music_request"})
        m.set8(name, 0x00);
    // The pass has already seen the old value: a timer of 1 is still 1 to the game in this frame
    // and 0 in the next. The test for 0 prevents a wrap to 0xFFFF.
    uint16_t timer = m.get16("frame_timer");
    if (timer != 0) m.set16("frame_timer", (uint16_t)(timer - 1));
    // Logged even when the call failed, so the failing frame can be inspected and the number in
    // the message counts from 1 since prepare().
    log.push_back(f);
    if (!r) return r << " (in frame " << log.size() << " of the fight)";
    return r;
}

::testing::AssertionResult Fight::frames(int count) {
    for (int k = 0; k < count; k++) {
        ::testing::AssertionResult r = frame();
        if (!r) return r;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Fight::frames_until(const std::function<bool()>& done, int limit) {
    // The condition is tested only after a frame, so at least one runs even if it already holds. A
    // limit of 0 fails at once.
    for (int k = 0; k < limit; k++) {
        ::testing::AssertionResult r = frame();
        if (!r) return r;
        if (done()) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the condition did not hold within " << limit << " frames";
}

std::vector<uint8_t> Fight::slot(int n) const {
    std::vector<uint8_t> v;
    for (int k = 0; k < 0x20; k++) v.push_back(slot_byte(n, k));
    return v;
}

void add_hit_reaction_end(FightCart& f) {
    if (game_lists("func_02_5725")) return;
    f.stand_ins.push_back({"func_02_5725", "xor a\nldh (object_hide),a\nld a,0x01\nldh (object_state),a\nret", false});
}

std::vector<FightWrite> handler_writes(const KitMachine& m, const std::vector<uint16_t>& watched) {
    const std::vector<KitBusAccess>& log = m.bus_log();
    size_t from = 0;
    // The last write to 0xFFEF wins, which drops the copies and handlers of earlier slots. If the
    // log holds no such write, the scan starts at its beginning.
    for (size_t k = 0; k < log.size(); k++)
        if (log[k].write && log[k].address == 0xFFEF) from = k + 1;
    std::vector<FightWrite> writes;
    for (size_t k = from; k < log.size(); k++)
        if (log[k].write && std::find(watched.begin(), watched.end(), log[k].address) != watched.end())
            writes.push_back({log[k].address, log[k].value});
    return writes;
}

void FightFixture::place(int slot, uint8_t kind, uint8_t state, uint8_t y, uint8_t x) {
    set(slot, 0x05, kind);
    set(slot, 0x0F, state);
    set(slot, 0x09, y);
    set(slot, 0x0A, x);
}

std::vector<uint8_t> FightFixture::mark_slot(int slot, uint8_t state) {
    // Offset 0x05 of slot 1 becomes 0x45. The cast to a byte makes the pattern repeat every four
    // slots. The state goes in after the loop, which would otherwise overwrite it.
    for (int o = 0; o < 0x20; o++) set(slot, o, (uint8_t)(0x40 * slot + o));
    set(slot, 0x0F, state);
    return fight.slot(slot);
}

// Works on its own copy, so the caller's bytes stay as they were. `before` must reach at least
// offset 0x16, as the 32 bytes from Fight::slot do.
std::vector<uint8_t> fight_end_record(std::vector<uint8_t> before) {
    before[0x05] = 0x04;
    before[0x0B] = 0x09;
    before[0x0F] = 0x00;
    before[0x10] = 0x00;
    before[0x12] = 0x00;
    const std::vector<uint8_t> box = fight_sprite_box(0x09);
    for (int k = 0; k < 4; k++) before[0x13 + k] = box[k];
    return before;
}

// Sprite 0 has a box that is not zero, F0 10 E8 08, so a cleared slot does not compare equal to 32
// zero bytes.
std::vector<uint8_t> fight_cleared_slot() {
    std::vector<uint8_t> r(0x20, 0x00);
    const std::vector<uint8_t> box = fight_sprite_box(0x00);
    for (int k = 0; k < 4; k++) r[0x13 + k] = box[k];
    return r;
}
