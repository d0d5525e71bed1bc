// The sprite writers of bank 0x01 (figures, digits, the stale-entry and whole clears, the flip
// writer) and the two object renderers of banks 0x03 and 0x19, on synthetic sprite tables: each
// test reads oam_shadow back as entries. Every run is in lockstep, translated against interpreted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

using Records = std::vector<KitSpriteRecord>;

// An address in the 0x2000-0x3FFF range, where a write selects the ROM bank. The figure writer's
// test watches this one address; the flip writer's test watches the whole range, because there no
// write at all may appear.
constexpr uint16_t kBankRegister = 0x2100;
constexpr uint8_t kUnwritten = 0xEE;  // oam_shadow before a run: an entry nobody wrote reads so

// Home-bank callers for the writers that are entered with their bank mapped already (as the
// home-bank screen routine 0x28D0 does for the figure writer).
const char* const kCallers = R"(
.section 00:3f00
func_3f00:
        call func_01_5297
        ret
func_3f04:
        call func_01_5e42
        ret
)";

// Figure numbers of the tables below.
constexpr uint8_t kFigure = 0x10, kFigure81 = 0x81, kFlipFigure = 0x05;

// The figure writer's table 01:4000 (lists from 01:4200), the flip writer's 01:5E95 (lists from
// 01:6000), the main renderer's two tables 03:40B1 and 03:4F11 (lists from 03:4400 and 03:5200),
// the alternative renderer's 19:6092 (lists from 19:6400). Each figure a test draws is given to
// it by its own row; figures 0x20-0x2F of every table are tagged.
struct SpriteTables {
    // A pointer takes two bytes, so figure n has its pointer at table + 2 * n: 0x81 is at 0x4102.
    // All 256 pointers fill 0x4000-0x41FF, just below the lists at 0x4200.
    KitPointerTable figures{0x01, 0x4000, 0x4200};
    // The lists start sooner after the table here than in the others: only figures up to 0xB4 have
    // both pointer bytes below 0x6000. A test that needs a higher figure number would make its
    // pointer overlap the lists.
    KitPointerTable flip{0x01, 0x5E95, 0x6000};
    KitPointerTable main0{0x03, 0x40B1, 0x4400};
    KitPointerTable main1{0x03, 0x4F11, 0x5200};
    KitPointerTable alt{0x19, 0x6092, 0x6400};
    SpriteTables() {
        figures.tagged(0x20, 0x2F);
        // Lists in this table end with 0xFF, not 0x80, because the flip writer takes 0x80 as an
        // ordinary offset. Every list added to this table needs that terminator passed along.
        flip.tagged(0x20, 0x2F, 0xFF);
        main0.tagged(0x20, 0x2F);
        // The 0x80 is the usual terminator, spelled out only to reach the attribute argument. The
        // same figure number has the same tile in both main tables, so the attribute, 0x01 here
        // and 0x00 in main0, is what tells them apart.
        main1.tagged(0x20, 0x2F, 0x80, 0x01);  // the second set tags its attribute bits
        alt.tagged(0x20, 0x2F);
    }
};

// Puts the two home-bank callers and all five tables on one cartridge, so any writer or renderer
// can run on it. The tests give t their own rows first and only then call this.
KitCart sprite_cart(const SpriteTables& t) {
    KitCart cart;
    cart.listings = {kCallers};
    for (const KitPointerTable* table : {&t.figures, &t.flip, &t.main0, &t.main1, &t.alt}) table->add_to(cart);
    return cart;
}

// Machine set-up: bank 0x01 mapped, oam_shadow (the whole page) unwritten.
void prepare(KitMachine& m) {
    // The tests call the bank 0x01 routines directly or through the callers at 0x3F00, and neither
    // way maps the bank beforehand, so it has to be in place here. Tests that want another value
    // in current_bank set it after this.
    m.after_start_up(0x01);
    kit_fill_oam(m, kUnwritten);
}

// The metasprite writer -------------------------------------------------------------------------

struct WriterRow {
    const char* what;
    // fill is a byte offset into oam_shadow, four bytes an entry, so 0x24 is entry 9. front is
    // only tested for zero: 0 puts the figure behind the background, while 1 and 0x40 both leave
    // the records' own bit 7 alone.
    uint8_t fill, y, x, attr, front;
    Records records;              // the figure's list, ended by 0x80
    KitOamEntries entries;        // written from 0xA100 + fill on
    // The offset is a single byte, so it wraps: 0xFC plus two entries is 0x104, kept as 0x04.
    uint8_t fill_after;
};

// Positions are 8-bit sums: 0x10 + 0xF8 = 0x108 leaves Y 0x08, and 0xFC + 0x08 = 0x104 leaves X
// 0x04. sprite_draw_attr is not merged in as it stands: 0x05 changes only bit 4 of the record's
// attributes, taking 0x20 to 0x30.
const WriterRow kWriterRows[] = {
    {"a list starting 0x80 writes nothing", 0x08, 0x50, 0x40, 0, 1, {}, {}, 0x08},
    {"Y 0x10 + dy 0xF8 and X 0xFC + dx 0x08 wrap", 0x00, 0x10, 0xFC, 0, 1,
     {{0xF8, 0x08, 0x31, 0x00}}, {{0x08, 0x04, 0x31, 0x00}}, 0x04},
    {"sprite_draw_attr 0x05 turns attributes 0x20 into 0x30", 0x00, 0x50, 0x40, 0x05, 1,
     {{0x00, 0x00, 0x31, 0x20}}, {{0x50, 0x40, 0x31, 0x30}}, 0x04},
    {"front 0 sets bit 7 on every entry", 0x00, 0x50, 0x40, 0, 0,
     {{0x00, 0x00, 0x31, 0x00}, {0x00, 0x08, 0x32, 0x20}},
     {{0x50, 0x40, 0x31, 0x80}, {0x50, 0x48, 0x32, 0xA0}}, 0x08},
    {"front non-zero keeps each record's bit 7", 0x00, 0x50, 0x40, 0, 0x40,
     {{0x00, 0x00, 0x31, 0x80}, {0x00, 0x08, 0x32, 0x00}},
     {{0x50, 0x40, 0x31, 0x80}, {0x50, 0x48, 0x32, 0x00}}, 0x08},
    {"three records from 0x24 end at 0x30", 0x24, 0x50, 0x40, 0, 1,
     {{0xF0, 0xF8, 0x31, 0x01}, {0xF0, 0x00, 0x32, 0x02}, {0x00, 0xF8, 0x33, 0x03}},
     {{0x40, 0x38, 0x31, 0x01}, {0x40, 0x40, 0x32, 0x02}, {0x50, 0x38, 0x33, 0x03}}, 0x30},
    // The writer checks no limit: from 0xFC the second entry goes to 0xA200 (cartridge RAM
    // beyond oam_shadow's page), as the cartridge does; the offset keeps the low byte 0x04.
    {"a figure from 0xFC runs on into 0xA200", 0xFC, 0x50, 0x40, 0, 1,
     {{0x00, 0x00, 0x31, 0x00}, {0x00, 0x08, 0x32, 0x00}},
     {{0x50, 0x40, 0x31, 0x00}, {0x50, 0x48, 0x32, 0x00}}, 0x04},
};

TEST(GameSprites, the_figure_writer_appends_one_entry_per_record_and_maps_bank_1) {
    for (const WriterRow& row : kWriterRows) {
        SCOPED_TRACE(row.what);
        SpriteTables t;
        // Only this row's list differs from cartridge to cartridge, which is why the program is
        // built anew for each row.
        t.figures.figure(kFigure, row.records);
        KitProgram prog;
        ASSERT_TRUE(prog.build(sprite_cart(t)));
        KitMachine m(prog);
        prepare(m);
        m.set8("current_bank", 0x05);  // bank 0x01 is mapped, but the writer sets both itself
        m.set8("oam_fill_offset", row.fill);
        m.set8("sprite_draw_y", row.y);
        m.set8("sprite_draw_x", row.x);
        m.set8("sprite_draw_attr", row.attr);
        m.set8("sprite_draw_front", row.front);
        m.set8("sprite_draw_id", kFigure);
        uint16_t cb = prog.symbol("current_bank");
        // The log is narrowed to these two addresses so that the comparison below sees the bank
        // change and nothing else.
        m.log_bus({{cb, cb}, {kBankRegister, kBankRegister}});
        ASSERT_TRUE(m.call("func_3f00"));
        // KitWrites is compared in order: current_bank must be written before the bank register,
        // once each. Swapping the two in the writer would fail here even though the end state is
        // the same.
        EXPECT_EQ(bus_writes(m), (KitWrites{{cb, 0x01}, {kBankRegister, 0x01}}));
        EXPECT_EQ(m.get8("current_bank"), 0x01);
        EXPECT_EQ(m.bank(), 0x01);
        EXPECT_EQ(m.get8("oam_fill_offset"), row.fill_after);
        // The entries from the fill offset on (as 16-bit addresses); nothing else changed.
        for (size_t n = 0; n < row.entries.size(); n++) {
            // Reads by address instead of through kit_oam_entries, because an entry may lie past
            // the page: with fill 0xFC the second one is at 0xA100 + 0xFC + 4 = 0xA200.
            uint16_t at = (uint16_t)(0xA100 + row.fill + 4 * n);
            KitOamEntry e{m.peek(at), m.peek((uint16_t)(at + 1)), m.peek((uint16_t)(at + 2)), m.peek((uint16_t)(at + 3))};
            EXPECT_EQ(e, row.entries[n]) << n;
        }
        size_t written = 0;
        for (const KitOamEntry& e : kit_oam_entries(m, 0, 64))
            written += (e != KitOamEntry{kUnwritten, kUnwritten, kUnwritten, kUnwritten});
        // Counts the entries expected inside 0xA100-0xA1FF. Three from 0x24 end at 0x30, so all
        // three count; two from 0xFC would end at 0x104, so only (0x100 - 0xFC) / 4 = 1 does.
        size_t on_page = row.fill + 4 * row.entries.size() <= 0x100 ? row.entries.size() : (0x100 - row.fill) / 4;
        EXPECT_EQ(written, on_page);
        // The writer leaves position and figure number as it found them, so a caller can draw
        // again from the same point. The digit routines differ: they move sprite_draw_x on.
        EXPECT_EQ(m.get8("sprite_draw_y"), row.y);
        EXPECT_EQ(m.get8("sprite_draw_x"), row.x);
        EXPECT_EQ(m.get8("sprite_draw_id"), kFigure);
    }
}

TEST(GameSprites, figure_0x81_is_found_at_0x4102_and_behind_the_background_each_attribute_is_stored_twice) {
    SpriteTables t;
    // The first record carries bit 4 so that the two stores of its attribute, 0x10 and then 0x90,
    // can be told from those of the second, 0x00 and then 0x80.
    t.figures.figure(kFigure81, {{0x00, 0x00, 0x31, 0x10}, {0x00, 0x08, 0x32, 0x00}});
    KitProgram prog;
    ASSERT_TRUE(prog.build(sprite_cart(t)));
    KitMachine m(prog);
    prepare(m);
    m.set8("oam_fill_offset", 0x00);
    m.set8("sprite_draw_y", 0x50);
    m.set8("sprite_draw_x", 0x40);
    m.set8("sprite_draw_attr", 0x00);
    m.set8("sprite_draw_front", 0x00);
    m.set8("sprite_draw_id", kFigure81);
    // Two windows: the whole pointer table, to see which pointer is fetched, and the oam_shadow
    // page, to see each store in order. The lists from 0x4200 on stay out of the log.
    m.log_bus({{0x4000, 0x41FF}, {0xA100, 0xA1FF}});
    ASSERT_TRUE(m.call("func_01_5297"));
    std::vector<uint16_t> table_reads;
    for (const KitBusAccess& a : m.bus_log())
        if (!a.write && a.address < 0x4200) table_reads.push_back(a.address);
    // 2 * 0x81 = 0x102. Doubling in 8 bits would drop the carry and fetch the pointer of figure
    // 0x01 at 0x4002.
    EXPECT_EQ(table_reads, (std::vector<uint16_t>{0x4102, 0x4103}));  // the index doubled in 16 bits
    KitWrites page;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) page.push_back({a.address, a.value});
    // The order and the repeats matter here. Memory afterwards holds only the second attribute
    // value, so the plain store that comes before the one with bit 7 set shows up in the log
    // alone.
    EXPECT_EQ(page, (KitWrites{{0xA100, 0x50}, {0xA101, 0x40}, {0xA102, 0x31}, {0xA103, 0x10}, {0xA103, 0x90},
                               {0xA104, 0x50}, {0xA105, 0x48}, {0xA106, 0x32}, {0xA107, 0x00}, {0xA107, 0x80}}));
}

// Digits and the clears ---------------------------------------------------------------------------

TEST(GameSprites, two_digits_go_side_by_side_and_one_digit_keeps_its_tile_in_screen_props) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(sprite_cart(SpriteTables{})));
    KitMachine m(prog);
    prepare(m);
    m.set8("oam_fill_offset", 0x10);
    m.set8("sprite_draw_y", 0x30);
    m.set8("sprite_draw_x", 0x50);
    m.set8("sprite_draw_attr", 0x01);
    m.set8("sprite_draw_front", 0x00);  // not used by the digits
    m.set8("sprite_draw_id", 0x47);
    ASSERT_TRUE(m.call("func_01_5267"));
    // Fill offset 0x10 is entry 4. The third entry is read as well, to show that two digits write
    // two entries and no more.
    EXPECT_EQ(kit_oam_entries(m, 4, 3),
              (KitOamEntries{{0x30, 0x50, 0x84, 0x01}, {0x30, 0x58, 0x87, 0x01}, {kUnwritten, kUnwritten, kUnwritten, kUnwritten}}));
    EXPECT_EQ(m.get8("sprite_draw_x"), 0x60);
    EXPECT_EQ(m.get8("oam_fill_offset"), 0x18);
    // screen_props ends up holding the tile of the last digit drawn, the low one. Whatever it held
    // before the call is lost.
    EXPECT_EQ(m.get8("screen_props"), 0x87);

    // The high nibble 3 is ignored and 0xC is not limited to a decimal digit: the tile is 0x80 +
    // 0x0C = 0x8C. Position and fill offset carry on from the first call, so this digit lands in
    // entry 6 at X 0x60.
    m.set8("sprite_draw_id", 0x3C);  // one digit: the low nibble, above 9
    m.set8("sprite_draw_attr", 0x00);
    ASSERT_TRUE(m.call("func_01_5272"));
    EXPECT_EQ(kit_oam_entries(m, 6, 1), (KitOamEntries{{0x30, 0x60, 0x8C, 0x00}}));
    EXPECT_EQ(m.get8("screen_props"), 0x8C);
    EXPECT_EQ(m.get8("sprite_draw_x"), 0x68);
    EXPECT_EQ(m.get8("oam_fill_offset"), 0x1C);
}

TEST(GameSprites, the_stale_clear_zeroes_from_this_frames_end_to_the_previous_one) {
    struct Row {
        uint8_t fill, previous;
        // Both 0 stands for nothing zeroed, since no address lies below an end of 0.
        uint16_t first, end;  // zeroed: [first, end)
    };
    // The three cases are a shorter, a longer and an equally long frame. With equal offsets one
    // byte is still zeroed, the Y of the first free entry at 0xA118; with a longer frame nothing
    // is, so the entries just drawn survive.
    const Row rows[] = {{0x10, 0x20, 0xA110, 0xA120}, {0x20, 0x10, 0, 0}, {0x18, 0x18, 0xA118, 0xA119}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(sprite_cart(SpriteTables{})));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "fill 0x" << std::hex << (int)row.fill << ", previous 0x" << (int)row.previous);
        // A fresh machine for each row, since the clear changes both the page and oam_prev_fill.
        // The program can be shared because the cartridge is the same for every row.
        KitMachine m(prog);
        prepare(m);
        m.set8("oam_fill_offset", row.fill);
        m.set8("oam_prev_fill", row.previous);
        ASSERT_TRUE(m.call("func_01_52e7"));
        // Walks the whole page, so a byte zeroed too early or too late fails as well as one left
        // over.
        for (uint32_t a = 0xA100; a < 0xA200; a++) {
            bool zeroed = a >= row.first && a < row.end;
            ASSERT_EQ(m.peek((uint16_t)a), zeroed ? 0x00 : kUnwritten) << std::hex << a;
        }
        // This frame's end becomes the previous end for the next clear. The fill offset itself is
        // not rewound, so starting the next frame at 0 is left to the caller.
        EXPECT_EQ(m.get8("oam_prev_fill"), row.fill);
        EXPECT_EQ(m.get8("oam_fill_offset"), row.fill);
    }
}

TEST(GameSprites, the_whole_clear_zeroes_exactly_the_forty_entries) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(sprite_cart(SpriteTables{})));
    KitMachine m(prog);
    prepare(m);
    m.set8("oam_fill_offset", 0x24);
    m.set8("oam_prev_fill", 0x38);
    ASSERT_TRUE(m.call("func_01_5302"));
    // Forty entries of four bytes are 0xA0 bytes, so the clear stops before 0xA1A0 and the rest of
    // the page keeps its contents.
    for (uint32_t a = 0xA100; a < 0xA200; a++)
        ASSERT_EQ(m.peek((uint16_t)a), a < 0xA1A0 ? 0x00 : kUnwritten) << std::hex << a;
    // Neither offset is reset by the whole clear: entries appended after it still go to where the
    // fill offset pointed before.
    EXPECT_EQ(m.get8("oam_fill_offset"), 0x24);
    EXPECT_EQ(m.get8("oam_prev_fill"), 0x38);
}

// The flip writer -------------------------------------------------------------------------------

TEST(GameSprites, the_flip_writer_mirrors_by_its_attribute_mask_and_ends_at_0xff) {
    struct Row {
        const char* what;
        uint8_t attr;
        Records records;  // then 0xFF
        KitOamEntries entries;
    };
    // Bit 6 of the attribute mirrors Y and bit 5 mirrors X, each turning an offset d into 0xF8 -
    // d, which allows for the 8 pixels of the tile. In the first row dy 0x00 becomes 0xF8 and Y
    // 0x50 becomes 0x48; dx 0x08 becomes 0xF0 and X 0x40 becomes 0x30; the attributes are 0x20 ^
    // 0x60 = 0x40.
    const Row rows[] = {
        {"attr 0x60 mirrors both axes and toggles both flip bits", 0x60, {{0x00, 0x08, 0x31, 0x20}},
         {{0x48, 0x30, 0x31, 0x40}}},
        {"attr 0x00 draws plain offsets; a dy of 0x80 is an offset", 0x00,
         {{0x80, 0x08, 0x31, 0x20}, {0xF0, 0x00, 0x32, 0x91}}, {{0xD0, 0x48, 0x31, 0x20}, {0x40, 0x40, 0x32, 0x91}}},
        {"attr 0x95 is XORed whole into the attributes", 0x95, {{0x00, 0x00, 0x31, 0x11}}, {{0x50, 0x40, 0x31, 0x84}}},
        {"a list starting 0xFF writes nothing", 0x60, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SpriteTables t;
        t.flip.figure(kFlipFigure, row.records, 0xFF);
        KitProgram prog;
        ASSERT_TRUE(prog.build(sprite_cart(t)));
        KitMachine m(prog);
        prepare(m);
        // Differs on purpose from the mapped bank 0x01: had the flip writer stored its own bank
        // number here, as the figure writer does, the value would change.
        m.set8("current_bank", 0x07);
        m.set8("oam_fill_offset", 0x08);
        m.set8("sprite_draw_y", 0x50);
        m.set8("sprite_draw_x", 0x40);
        m.set8("sprite_draw_attr", row.attr);
        m.set8("sprite_draw_id", kFlipFigure);
        uint16_t cb = prog.symbol("current_bank");
        m.log_bus({{cb, cb}, {0x2000, 0x3FFF}});
        ASSERT_TRUE(m.call("func_3f04"));
        EXPECT_TRUE(bus_writes(m).empty());  // the bank bytes are the caller's
        EXPECT_EQ(m.get8("current_bank"), 0x07);
        EXPECT_EQ(m.get8("oam_fill_offset"), 0x08 + 4 * row.entries.size());
        KitOamEntries drawn = kit_oam_entries(m, 2, row.entries.size());
        EXPECT_EQ(drawn, row.entries);
        // The entry after the last must be untouched, which shows that the 0xFF terminator is not
        // drawn as the start of another record.
        EXPECT_EQ(kit_oam_entries(m, 2 + row.entries.size(), 1)[0], (KitOamEntry{kUnwritten, kUnwritten, kUnwritten, kUnwritten}));
        EXPECT_EQ(m.get8("sprite_draw_attr"), row.attr);
    }
}

// The main object renderer ----------------------------------------------------------------------

// cur_object and the engine bytes the renderers read.
struct RenderObject {
    uint8_t status = 2, hide = 0x00, stop = 0, table = 0;
    uint8_t y_low = 0x40, x_low = 0x48, scroll_y = 0x00, scroll_x = 0x00;  // screen (0x50, 0x50)
    // The three bytes are XORed together into engine_attr, so a bit set in two of them cancels
    // out.
    uint8_t attr[3] = {0x00, 0x00, 0x00};
    uint8_t sprite = kFigure;
};

void put_object(KitMachine& m, const RenderObject& o) {
    m.set8("object_status", o.status);
    m.set8("object_hide", o.hide);
    m.set8("engine_stop", o.stop);
    m.set8("engine_sprite_table", o.table);
    m.set8("object_y", 0x7E);  // the high bytes never matter
    // Positions are two bytes with the high one first, so the low byte that counts is at offset 1.
    m.set8("object_y", o.y_low, 1);
    m.set8("object_x", 0x5D);
    m.set8("object_x", o.x_low, 1);
    m.set8("scroll_y", o.scroll_y);
    m.set8("scroll_x", o.scroll_x);
    for (int k = 0; k < 3; k++) m.set8("object_attr", o.attr[k], k);
    m.set8("object_sprite", o.sprite);
}

// Values a run that does not compute them must leave.
constexpr uint8_t kOldScreenY = 0x3A, kOldScreenX = 0x3B, kOldEngineAttr = 0x3C;

struct RendererRow {
    const char* what;
    RenderObject object;
    Records records;                // the object's list (table 0), ended by 0x80
    // When false, the renderer must return before storing anything, and the three old values are
    // expected instead of the fields below. Hidden and stopped objects still have this true: they
    // skip the drawing, not the computing.
    bool computes;                  // screen position and engine_attr recomputed
    uint8_t screen_y, screen_x, engine_attr;
    KitOamEntries entries;          // from the fill offset 0x08 on
    uint8_t fill_after;
    // The default lets a row leave this field out. It is given only where an entry hidden for its
    // X is the last one and its Y of 0 stays behind in the free slot.
    uint8_t left_at_fill = kUnwritten;  // the Y byte at 0xA100 + fill afterwards
};

// Takes a plain function pointer, so the lambdas in the table cannot capture anything; each starts
// from the default object and alters a few fields.
RenderObject object_with(void (*change)(RenderObject&)) {
    RenderObject o;
    change(o);
    return o;
}

// Must stay above kRendererRows: objects at this level are initialised in the order they are
// defined in the file, and the rows copy these two.
const Records kOneEntry = {{0x00, 0x00, 0x31, 0x00}};
const KitOamEntries kOneEntryAt5050 = {{0x50, 0x50, 0x31, 0x00}};

// The object and its entries are tested separately. At screen Y 0xB8 nothing is drawn, although dy
// 0xE0 would bring the entry back to 0x98. An entry too far right gets Y 0 but does not advance
// the fill offset, so the next drawn entry reuses its slot. Mirroring is again 0xF8 - d: with X
// mirrored, dx 0x10 becomes 0xE8, and 0x50 + 0xE8 wraps to 0x38.
const RendererRow kRendererRows[] = {
    {"status 1 touches nothing", object_with([](RenderObject& o) { o.status = 1; }), kOneEntry, false, 0, 0, 0, {}, 0x08},
    {"status 3 touches nothing", object_with([](RenderObject& o) { o.status = 3; }), kOneEntry, false, 0, 0, 0, {}, 0x08},
    {"status 2 draws at (Y low + 0x10 - scroll_y, X low + 8 - scroll_x)",
     object_with([](RenderObject& o) { o.y_low = 0x60; o.x_low = 0x70; o.scroll_y = 0x20; o.scroll_x = 0x30; }), kOneEntry,
     true, 0x50, 0x48, 0x00, {{0x50, 0x48, 0x31, 0x00}}, 0x0C},
    {"hide 0x80 recomputes but draws nothing", object_with([](RenderObject& o) { o.hide = 0x80; o.attr[0] = 0x10; }),
     kOneEntry, true, 0x50, 0x50, 0x10, {}, 0x08},
    {"hide 0x81 draws", object_with([](RenderObject& o) { o.hide = 0x81; }), kOneEntry, true, 0x50, 0x50, 0x00,
     kOneEntryAt5050, 0x0C},
    {"engine_stop recomputes but draws nothing", object_with([](RenderObject& o) { o.stop = 1; o.attr[2] = 0x20; }),
     kOneEntry, true, 0x50, 0x50, 0x20, {}, 0x08},
    {"screen Y 0xB7 draws (each entry tested on its own)", object_with([](RenderObject& o) { o.y_low = 0xA7; }),
     {{0xE0, 0x00, 0x31, 0x00}}, true, 0xB7, 0x50, 0x00, {{0x97, 0x50, 0x31, 0x00}}, 0x0C},
    {"screen Y 0xB8 draws nothing", object_with([](RenderObject& o) { o.y_low = 0xA8; }), {{0xE0, 0x00, 0x31, 0x00}}, true,
     0xB8, 0x50, 0x00, {}, 0x08},
    {"screen X 0xB7 draws", object_with([](RenderObject& o) { o.x_low = 0xAF; }), {{0x00, 0xE0, 0x31, 0x00}}, true, 0x50,
     0xB7, 0x00, {{0x50, 0x97, 0x31, 0x00}}, 0x0C},
    {"screen X 0xB8 draws nothing", object_with([](RenderObject& o) { o.x_low = 0xB0; }), {{0x00, 0xE0, 0x31, 0x00}}, true,
     0x50, 0xB8, 0x00, {}, 0x08},
    {"Y low 0xF8 with scroll 0 gives screen Y 0x08", object_with([](RenderObject& o) { o.y_low = 0xF8; }),
     {{0x10, 0x00, 0x31, 0x00}}, true, 0x08, 0x50, 0x00, {{0x18, 0x50, 0x31, 0x00}}, 0x0C},
    {"an entry whose Y wraps to 0xF5 is skipped", object_with([](RenderObject& o) { o.y_low = 0xF5; }),
     {{0xF0, 0x00, 0x31, 0x00}, {0x10, 0x00, 0x32, 0x00}}, true, 0x05, 0x50, 0x00, {{0x15, 0x50, 0x32, 0x00}}, 0x0C},
    {"an entry at X 0xA8 or more leaves Y 0 that the next entry overwrites", RenderObject{},
     {{0x08, 0x58, 0x31, 0x00}, {0x10, 0x00, 0x32, 0x00}}, true, 0x50, 0x50, 0x00, {{0x60, 0x50, 0x32, 0x00}}, 0x0C},
    {"a last entry at X 0xA8 or more leaves Y 0 at the fill offset", RenderObject{},
     {{0x00, 0x00, 0x31, 0x00}, {0x08, 0x58, 0x32, 0x00}}, true, 0x50, 0x50, 0x00, kOneEntryAt5050, 0x0C, 0x00},
    {"a list starting 0x80 draws nothing", RenderObject{}, {}, true, 0x50, 0x50, 0x00, {}, 0x08},
    {"bit 6 mirrors dy: 0 becomes 0xF8 and 0xF8 becomes 0", object_with([](RenderObject& o) { o.attr[1] = 0x40; }),
     {{0x00, 0x00, 0x31, 0x00}, {0xF8, 0x08, 0x32, 0x40}}, true, 0x50, 0x50, 0x40,
     {{0x48, 0x50, 0x31, 0x40}, {0x50, 0x58, 0x32, 0x00}}, 0x10},
    {"0x60 (0x20 ^ 0x50 ^ 0x10) mirrors both axes and toggles both flip bits",
     object_with([](RenderObject& o) { o.attr[0] = 0x20; o.attr[1] = 0x50; o.attr[2] = 0x10; }),
     {{0x00, 0x00, 0x31, 0x00}, {0xF8, 0x10, 0x32, 0x60}}, true, 0x50, 0x50, 0x60,
     {{0x48, 0x48, 0x31, 0x60}, {0x50, 0x38, 0x32, 0x00}}, 0x10},
    {"bits 7 and 4 of engine_attr toggle the same attribute bits", object_with([](RenderObject& o) { o.attr[2] = 0x90; }),
     {{0x00, 0x00, 0x31, 0x10}, {0x00, 0x08, 0x32, 0x85}}, true, 0x50, 0x50, 0x90,
     {{0x50, 0x50, 0x31, 0x80}, {0x50, 0x58, 0x32, 0x15}}, 0x10},
};

TEST(GameSprites, the_main_renderer_draws_an_active_object_at_its_scrolled_position) {
    for (const RendererRow& row : kRendererRows) {
        SCOPED_TRACE(row.what);
        SpriteTables t;
        t.main0.figure(kFigure, row.records);
        KitProgram prog;
        ASSERT_TRUE(prog.build(sprite_cart(t)));
        KitMachine m(prog);
        prepare(m);
        put_object(m, row.object);
        // Marker values that no row expects as a result, so a store by a run that should leave
        // early cannot pass unnoticed.
        m.set8("object_screen_y", kOldScreenY);
        m.set8("object_screen_x", kOldScreenX);
        m.set8("engine_attr", kOldEngineAttr);
        m.set8("oam_fill_offset", 0x08);
        ASSERT_TRUE(m.call("func_03_4000"));
        EXPECT_EQ(m.get8("object_screen_y"), row.computes ? row.screen_y : kOldScreenY);
        EXPECT_EQ(m.get8("object_screen_x"), row.computes ? row.screen_x : kOldScreenX);
        EXPECT_EQ(m.get8("engine_attr"), row.computes ? row.engine_attr : kOldEngineAttr);
        EXPECT_EQ(m.get8("oam_fill_offset"), row.fill_after);
        // The fill offset 0x08 is entry 2. Entries 0 and 1 lie below it and are checked in the
        // loop that follows, with the rest of the page.
        EXPECT_EQ(kit_oam_entries(m, 2, row.entries.size()), row.entries);
        KitOamEntries rest = kit_oam_entries(m, 0, 64);
        for (size_t n = 0; n < rest.size(); n++) {
            if (n >= 2 && n < 2 + row.entries.size()) continue;
            KitOamEntry unwritten{kUnwritten, kUnwritten, kUnwritten, kUnwritten};
            // The entry at the final fill offset is the first free one. Only its Y byte may differ
            // from the unwritten value; X, tile and attributes must still read as before the run.
            if (n == row.fill_after / 4u) unwritten.y = row.left_at_fill;
            EXPECT_EQ(rest[n], unwritten) << "entry " << n;
        }
    }
}

TEST(GameSprites, the_main_renderer_takes_the_second_table_by_engine_sprite_table_and_reads_sprite_0x90_at_0x41d1) {
    SpriteTables t;
    // Figure 0x90 is at or above 0x80, so doubling its number needs a ninth bit. 8-bit doubling
    // would give 0x20 and fetch from 0x40D1 instead.
    t.main0.figure(0x90, kOneEntry);
    KitProgram prog;
    ASSERT_TRUE(prog.build(sprite_cart(t)));
    {
        KitMachine m(prog);
        prepare(m);
        RenderObject o;
        o.sprite = 0x90;
        put_object(m, o);
        m.set8("oam_fill_offset", 0x00);
        // Covers exactly the 256 pointers, 0x40B1 + 0x200 bytes. The lists start at 0x4400, so
        // only the pointer fetch can appear among the reads.
        m.log_bus({{0x40B1, 0x42B0}});
        ASSERT_TRUE(m.call("func_03_4000"));
        std::vector<uint16_t> reads;
        for (const KitBusAccess& a : m.bus_log())
            if (!a.write) reads.push_back(a.address);
        EXPECT_EQ(reads, (std::vector<uint16_t>{0x41D1, 0x41D2}));  // 0x40B1 + 2 * 0x90, in 16 bits
        EXPECT_EQ(kit_oam_drawn(m), kOneEntryAt5050);
    }
    // Two values without a common bit: together they show that the choice does not hang on bit 0
    // alone or bit 7 alone.
    for (uint8_t table : {0x01, 0x80}) {
        KitMachine m(prog);
        prepare(m);
        RenderObject o;
        // Tagged in both tables with tile 0x23, so drawing from the wrong one would still give the
        // right tile and show only in the attribute, 0x00 instead of 0x01.
        o.sprite = 0x23;
        o.table = table;
        put_object(m, o);
        m.set8("oam_fill_offset", 0x00);
        ASSERT_TRUE(m.call("func_03_4000"));
        // Figure 0x23 of the second set, its tag attribute 0x01.
        EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{0x50, 0x50, 0x23, 0x01}})) << (int)table;
    }
}

// The alternative object renderer ---------------------------------------------------------------

TEST(GameSprites, the_alternative_renderer_draws_where_the_object_stands_and_applies_the_0x88_prefix_only_mirrored) {
    struct Row {
        const char* what;
        uint8_t stop, attr1, screen_y;
        // Raw bytes with the terminator written out, because the two-byte prefix does not fit the
        // four-byte records that figure() takes.
        std::vector<uint8_t> list;
        KitOamEntries entries;
        uint8_t engine_attr;
    };
    // In the mirrored row dy 0x00 becomes 0xF8, the prefix adds 4, and 0x50 + 0xFC wraps to 0x4C.
    // The row with a later 0x88 stands at Y 0x90 so that the sum wraps to a visible 0x18; from
    // 0x50 it would be 0xD8, below the screen. Under engine_stop even engine_attr keeps its old
    // value, whereas the main renderer still recomputes it.
    const Row rows[] = {
        {"no prefix", 0, 0x00, 0x50, {0x00, 0x00, 0x31, 0x00, 0x80}, {{0x50, 0x40, 0x31, 0x00}}, 0x00},
        {"prefix 0x88, 4 with bit 6 clear has no effect", 0, 0x00, 0x50, {0x88, 0x04, 0x00, 0x00, 0x31, 0x00, 0x80},
         {{0x50, 0x40, 0x31, 0x00}}, 0x00},
        {"prefix 0x88, 4 with bit 6 set moves the figure 4 rows down", 0, 0x40, 0x50,
         {0x88, 0x04, 0x00, 0x00, 0x31, 0x00, 0x80}, {{0x4C, 0x40, 0x31, 0x40}}, 0x40},
        {"a later 0x88 is an ordinary dy", 0, 0x00, 0x90, {0x00, 0x00, 0x31, 0x00, 0x88, 0x04, 0x32, 0x00, 0x80},
         {{0x90, 0x40, 0x31, 0x00}, {0x18, 0x44, 0x32, 0x00}}, 0x00},
        {"engine_stop changes nothing", 1, 0x40, 0x50, {0x00, 0x00, 0x31, 0x00, 0x80}, {}, kOldEngineAttr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SpriteTables t;
        t.alt.list(kFigure, row.list);
        KitProgram prog;
        ASSERT_TRUE(prog.build(sprite_cart(t)));
        KitMachine m(prog);
        prepare(m);
        RenderObject o;
        o.status = 0;      // not read here
        o.hide = 0x80;     // not read here
        o.y_low = 0xC0;    // neither the level position nor the scroll is read
        o.stop = row.stop;
        o.attr[1] = row.attr1;
        put_object(m, o);
        // For this renderer the screen position is an input, so the test has to supply it; the
        // main renderer computes and stores these bytes itself.
        m.set8("object_screen_y", row.screen_y);
        m.set8("object_screen_x", 0x40);
        m.set8("engine_attr", kOldEngineAttr);
        m.set8("oam_fill_offset", 0x08);
        ASSERT_TRUE(m.call("func_19_6000"));
        EXPECT_EQ(m.get8("engine_attr"), row.engine_attr);
        // The prefix shifts only the entries being drawn; the stored screen position must come
        // back unchanged.
        EXPECT_EQ(m.get8("object_screen_y"), row.screen_y);
        EXPECT_EQ(m.get8("object_screen_x"), 0x40);
        EXPECT_EQ(m.get8("oam_fill_offset"), 0x08 + 4 * row.entries.size());
        EXPECT_EQ(kit_oam_entries(m, 2, row.entries.size()), row.entries);
        EXPECT_EQ(kit_oam_entries(m, 2 + row.entries.size(), 1)[0], (KitOamEntry{kUnwritten, kUnwritten, kUnwritten, kUnwritten}));
    }
}

// What is read once and what anew ---------------------------------------------------------------

// The reads of one address in the bus-access log.
size_t reads_of(const KitMachine& m, uint16_t address) {
    size_t n = 0;
    for (const KitBusAccess& a : m.bus_log()) n += !a.write && a.address == address;
    return n;
}

TEST(GameSprites, the_reference_point_is_read_once_and_the_per_entry_arguments_anew_for_each_entry) {
    SpriteTables t;
    const Records two = {{0x00, 0x00, 0x31, 0x00}, {0x00, 0x08, 0x32, 0x00}};
    t.figures.figure(kFigure, two);
    t.flip.figure(kFlipFigure, two, 0xFF);
    // A complete entry, one skipped (Y 0xB0), one hidden (X 0xA8), another complete one.
    const Records four = {{0x00, 0x00, 0x31, 0x00}, {0x60, 0x00, 0x32, 0x00}, {0x00, 0x58, 0x33, 0x00}, {0x08, 0x00, 0x34, 0x00}};
    t.main0.figure(kFigure, four);
    t.alt.figure(kFigure, four);
    KitProgram prog;
    ASSERT_TRUE(prog.build(sprite_cart(t)));
    // y to attr are four neighbouring bytes, so the single range from y to attr in the log below
    // covers all of them. The front byte lies apart and needs its own range.
    const uint16_t y = 0xFFC4, x = 0xFFC5, id = 0xFFC6, attr = 0xFFC7, front = 0xFFBB, engine_attr = 0xAF2B;

    for (const char* writer : {"func_3f00", "func_3f04"}) {
        SCOPED_TRACE(writer);
        bool flip = std::string(writer) == "func_3f04";
        KitMachine m(prog);
        prepare(m);
        m.set8("oam_fill_offset", 0x00);
        m.set8("sprite_draw_y", 0x50);
        m.set8("sprite_draw_x", 0x40);
        m.set8("sprite_draw_attr", 0x00);
        m.set8("sprite_draw_front", 0x00);
        m.set8("sprite_draw_id", flip ? kFlipFigure : kFigure);
        m.log_bus({{front, front}, {y, attr}});
        ASSERT_TRUE(m.call(writer));
        EXPECT_EQ(reads_of(m, y), 1u);
        EXPECT_EQ(reads_of(m, x), 1u);
        EXPECT_EQ(reads_of(m, id), 1u);
        // The figure writer: the palette and the front test once per record; the flip writer:
        // its mask for the Y mirror, the X mirror and the attributes of each record.
        EXPECT_EQ(reads_of(m, attr), flip ? 6u : 2u);
        EXPECT_EQ(reads_of(m, front), flip ? 0u : 2u);
        EXPECT_EQ(m.get8("oam_fill_offset"), 0x08);
    }

    // The renderers read engine_attr at each use: three for a complete entry, one for a skipped,
    // two for a hidden one; it is written once, before the list.
    for (const char* renderer : {"func_03_4000", "func_19_6000"}) {
        SCOPED_TRACE(renderer);
        KitMachine m(prog);
        prepare(m);
        put_object(m, RenderObject{});
        // Read by the alternative renderer only. The main one works out the same 0x50 from the
        // default object, so both can share the expectations below.
        m.set8("object_screen_y", 0x50);
        m.set8("object_screen_x", 0x50);
        m.set8("oam_fill_offset", 0x00);
        m.log_bus({{engine_attr, engine_attr}});
        ASSERT_TRUE(m.call(renderer));
        EXPECT_EQ(reads_of(m, engine_attr), 3u + 1u + 2u + 3u);
        // The single write is the XOR of the three zero attribute bytes.
        EXPECT_EQ(bus_writes(m), (KitWrites{{engine_attr, 0x00}}));
        // Two entries remain of the four: the hidden one left its Y of 0 in the second slot, and
        // the fourth record then overwrote it.
        EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{0x50, 0x50, 0x31, 0x00}, {0x58, 0x50, 0x34, 0x00}}));
    }
}

// A frame's sprites ------------------------------------------------------------------------------

TEST(GameSprites, one_frame_draws_a_figure_digits_and_two_objects_then_clears_what_a_longer_frame_left) {
    SpriteTables t;
    KitProgram prog;
    ASSERT_TRUE(prog.build(sprite_cart(t)));
    KitMachine m(prog);
    prepare(m);
    // Must come after prepare, which fills the whole page. 0x40 bytes of 0x77 stand for old
    // sprites, distinct from both the unwritten value and the zeros of the clear.
    m.fill(0xA100, 0x40, 0x77);  // the previous frame's sixteen entries
    m.set8("oam_prev_fill", 0x40);
    m.set8("oam_fill_offset", 0x00);
    m.set8("sprite_draw_y", 0x20);
    m.set8("sprite_draw_x", 0x30);
    m.set8("sprite_draw_attr", 0x00);
    m.set8("sprite_draw_front", 0x01);
    m.set8("sprite_draw_id", 0x21);
    ASSERT_TRUE(m.call("func_01_5297"));
    // Position, attribute and front carry over from the figure. Since the figure writer leaves
    // sprite_draw_x at 0x30, the digits start there too and give tiles 0x89 and 0x85 at X 0x30 and
    // 0x38.
    m.set8("sprite_draw_id", 0x95);
    ASSERT_TRUE(m.call("func_01_5267"));
    RenderObject first;
    first.sprite = 0x22;
    put_object(m, first);
    ASSERT_TRUE(m.call("func_03_4000"));
    RenderObject second;
    second.sprite = 0x24;
    second.y_low = 0x10;
    second.x_low = 0x18;
    put_object(m, second);
    ASSERT_TRUE(m.call("func_03_4000"));
    // Has to come last: it clears from the current fill offset, so anything drawn later would not
    // be counted. One figure entry, two digits and two objects make five entries, hence 0x14.
    ASSERT_TRUE(m.call("func_01_52e7"));
    EXPECT_EQ(kit_oam_entries(m, 0, 6), (KitOamEntries{{0x20, 0x30, 0x21, 0x00},
                                                       {0x20, 0x30, 0x89, 0x00},
                                                       {0x20, 0x38, 0x85, 0x00},
                                                       {0x50, 0x50, 0x22, 0x00},
                                                       {0x20, 0x20, 0x24, 0x00},
                                                       {0x00, 0x00, 0x00, 0x00}}));
    for (uint16_t a = 0xA114; a < 0xA140; a++) ASSERT_EQ(m.peek(a), 0x00) << std::hex << a;
    // The first byte past the previous frame's end: the clear stops at oam_prev_fill and does not
    // run on through the page.
    EXPECT_EQ(m.peek(0xA140), kUnwritten);
    EXPECT_EQ(m.get8("oam_fill_offset"), 0x14);
    EXPECT_EQ(m.get8("oam_prev_fill"), 0x14);
}

// The listings ----------------------------------------------------------------------------------

TEST(GameSprites, the_operand_and_data_bytes_the_stretches_name_start_no_instruction) {
    KitProgram prog;
    // An empty cart adds no callers and no tables, so the checks look at the program's own
    // listings only.
    ASSERT_TRUE(prog.build(KitCart{}));
    // Ranges include both ends, so a pair of equal addresses names one byte. 0x5298, for example,
    // comes right after the figure writer's entry at 0x5297 and must belong to that instruction,
    // not begin another.
    EXPECT_TRUE(kit_operand_bytes(prog, 0x01, {{0x527D, 0x527D}, {0x5298, 0x5298}, {0x52D7, 0x52D7}, {0x52E8, 0x52E8},
                                               {0x52FF, 0x5300}, {0x5304, 0x5304}, {0x5E43, 0x5E43}, {0x5E7E, 0x5E7E}}));
    // Data on either side of the code: the first range ends just before the two-digit routine at
    // 0x5267, the second begins at the flip writer's pointer table.
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x01, {{0x525C, 0x5266}, {0x5E95, 0x5EC5}}));
    EXPECT_TRUE(kit_operand_bytes(prog, 0x03, {{0x4001, 0x4001}, {0x4003, 0x4003}, {0x4006, 0x4007}, {0x400A, 0x400A},
                                               {0x400C, 0x400C}, {0x4026, 0x4026}, {0x4030, 0x4030}, {0x4050, 0x4050},
                                               {0x4056, 0x4056}, {0x405C, 0x405D}, {0x405F, 0x405F}, {0x406D, 0x406D},
                                               {0x4070, 0x4070}, {0x4079, 0x4079}, {0x4084, 0x4084}, {0x4091, 0x4092}}));
    // The start of the main renderer's first pointer table, which must not be taken for code.
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x03, {{0x40B1, 0x40C7}}));
    EXPECT_TRUE(kit_operand_bytes(prog, 0x19, {{0x6001, 0x6002}, {0x6006, 0x6007}, {0x6011, 0x6011}, {0x603B, 0x603B},
                                               {0x603E, 0x603F}, {0x604D, 0x604D}, {0x6064, 0x6064}, {0x6067, 0x6067},
                                               {0x6070, 0x6070}, {0x607B, 0x607B}, {0x6088, 0x6088}, {0x6090, 0x6090}}));
    // These bytes run right up to the alternative renderer's entry at 0x6000, so an instruction
    // starting among them could run into its first byte.
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x19, {{0x5FB0, 0x5FFF}}));
}

}  // namespace
