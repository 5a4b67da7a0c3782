// Font and text definition tags: the font tables each tag version leaves, the movie's
// font-name tables and lookups, and malformed tags halting the player cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/LoadMovie.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

using namespace swftest;

namespace {

// The bits of the flags byte in DefineFont2 and DefineFont3 bodies. DefineFontInfo orders its
// flags differently: the test below passes 0x02 for bold and 0x04 for italic there, so these
// constants must not be used for that tag.
constexpr uint8_t kLayout = 0x80, kShiftJis = 0x40, kSmallText = 0x20, kAnsi = 0x10, kWideOffsets = 0x08,
                  kWideCodes = 0x04, kItalic = 0x02, kBold = 0x01;

// Builds a square that stands on the baseline. The y axis points down, so its top lies at -side,
// and bounds are in the order xmin, xmax, ymin, ymax: a side of 512 gives {0, 512, -512, 0}, the
// rectangle the layout checks expect back.
Glyph Square(uint16_t code, int32_t side, int16_t advance)
{
    Glyph g;
    g.contours = {{{0, 0}, {side, 0}, {side, -side}, {0, -side}}};
    g.code = code;
    g.advance = advance;
    g.bounds = {0, side, -side, 0};
    return g;
}

// The codes follow the flags: 0x3042 and 0x3044 need two bytes, so they are used with kWideCodes
// alone, and 'A' and 'B' fit the one-byte table. The sides and advances differ between the glyphs,
// so tables read in the wrong order show up.
FontSpec TwoGlyphFont(uint16_t id, uint8_t flags, const std::string& name = "Serif")
{
    FontSpec f;
    f.id = id;
    f.flags = flags;
    f.name = name;
    f.glyphs = {Square(flags & kWideCodes ? 0x3042 : 'A', 512, 600), Square(flags & kWideCodes ? 0x3044 : 'B', 300, 400)};
    // Both orders of the pair are given different values, -40 and 25, so a reader that swaps the
    // left and right code fails the kerning checks.
    f.kerning = {{f.glyphs[0].code, f.glyphs[1].code, -40}, {f.glyphs[1].code, f.glyphs[0].code, 25}};
    return f;
}

// Wraps the tags in a movie of one frame. The callback runs before this function returns, so the
// tests may capture their locals by reference.
std::unique_ptr<Loaded> LoadTags(uint8_t version, const std::function<void(SwfBuilder&)>& tags)
{
    SwfBuilder b(version);
    tags(b);
    b.ShowFrame().End();
    return Load(b.Build(), 0);
}

// Reads a little-endian 16-bit value byte by byte, so p needs no alignment: the bytes 04 00 give
// 4.
uint32_t Entry16(const uint8_t* p)
{
    return uint32_t(p[0] | p[1] << 8);
}

// Every DefineFont2 and DefineFont3 layout: offsets and codes narrow or wide, with and
// without the layout tables.
TEST(FontTags, DefineFont2AndFont3KeepTheirTables)
{
    struct Case {
        uint16_t code;
        uint8_t flags;
    } cases[] = {{stagDefineFont2, 0},
                 {stagDefineFont2, kLayout},
                 {stagDefineFont2, kLayout | kWideOffsets},
                 {stagDefineFont2, kLayout | kWideCodes | kBold},
                 {stagDefineFont3, kLayout | kWideOffsets | kWideCodes | kItalic},
                 {stagDefineFont3, kWideOffsets},
                 {stagDefineFont2, kLayout | kShiftJis | kWideCodes},
                 {stagDefineFont2, kAnsi | kSmallText | kBold}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " flags 0x" << std::hex << int(c.flags));
        // The spec's language is left at its default, which the check below expects to come back
        // as 1. The movie is version 10, where the tag's language byte counts.
        FontSpec spec = TwoGlyphFont(5, c.flags);
        auto l = LoadTags(10, [&](SwfBuilder& b) { b.Tag(c.code, DefineFont2Body(spec)); });
        ASSERT_FALSE(l->host.halted);
        CharacterDef* font = l->movie->FindCharacter(5);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->type, kCharFont);
        EXPECT_EQ(font->tagCode, c.code);
        EXPECT_EQ(font->font.flags, c.flags);
        EXPECT_EQ(font->font.glyphCount, 2);
        EXPECT_EQ(font->font.language, 1);
        // Expected to be 0 in all cases, the one with kSmallText included: the small-text flag of
        // a DefineFont2 does not raise the hint.
        EXPECT_EQ(font->font.csmHint, 0);
        // The distance from the name's length byte to the offset table: 1 for the length byte, the
        // name, and 2 for the glyph count. "Serif" gives 1 + 5 + 2 = 8.
        EXPECT_EQ(font->font.nameToGlyphs, int32_t(1 + spec.name.size() + 2));
        // The data range starts at the offset table.
        const std::vector<uint8_t> table = GlyphTable(spec.glyphs, c.flags & kWideOffsets, true);
        // The pointer and the length are asserted before the bytes are compared, so a failed load
        // cannot make memcmp read past the data. The length may exceed the table, because the code
        // table and any layout tables follow in the same range.
        ASSERT_NE(font->Data(), nullptr);
        ASSERT_GE(font->dataLength, int32_t(table.size()));
        EXPECT_EQ(0, std::memcmp(font->Data(), table.data(), table.size()));
        // The codes start right behind the glyph shapes, so their offset, counted from the offset
        // table, equals the size of the whole glyph table whether its offsets are 16 or 32 bits
        // wide.
        EXPECT_EQ(font->FontCodeTableOffset(), int64_t(table.size()));
        if (c.flags & kLayout) {
            ASSERT_EQ(font->font.glyphBounds.size(), 2u);
            EXPECT_EQ(font->font.glyphBounds[0], SRECT::Make(0, 512, -512, 0));
            EXPECT_EQ(font->font.glyphBounds[1], SRECT::Make(0, 300, -300, 0));
            ASSERT_TRUE(font->font.kerning.has_value());
            // A kerning key holds the left code in its upper 16 bits and the right code in the
            // lower: 'A' then 'B' is 0x00410042, and the reverse pair 0x00420041. The codes are
            // widened to uint32_t first so that the shift is unsigned.
            const uint32_t a = spec.glyphs[0].code, b = spec.glyphs[1].code;
            EXPECT_EQ(font->font.kerning->at(a << 16 | b), -40);
            EXPECT_EQ(font->font.kerning->at(b << 16 | a), 25);
        } else {
            // Without the layout flag the kerning table is absent, not empty, so code that uses it
            // has to test has_value() first.
            EXPECT_TRUE(font->font.glyphBounds.empty());
            EXPECT_FALSE(font->font.kerning.has_value());
        }
        // The Shift-JIS flag is part of the font's style key; the ANSI and small-text flags are not.
        const int style = c.flags & (kShiftJis | kBold | kItalic);
        EXPECT_EQ(l->movie->FindFont("Serif", style, false, false), font);
        // Flipping the Shift-JIS bit must miss: it takes the bit from a font that has it and adds
        // it to one that does not. The last argument is false, so no fallback style can hide a
        // wrong key.
        EXPECT_EQ(l->movie->FindFont("Serif", style ^ ScriptPlayer::kFontSmallOrJapanese, false, false), nullptr);
    }
}

TEST(FontTags, DefineFontWithFontInfoRegistersItsName)
{
    // DefineFont carries neither name nor glyph count. The name arrives with the font-info tags,
    // and the font cannot be found by name without them.
    const std::vector<Glyph> glyphs = {Square('x', 400, 0), Square('y', 200, 0)};
    auto l = LoadTags(6, [&](SwfBuilder& b) {
        b.Tag(stagDefineFont, DefineFontBody(3, glyphs));
        // Small-text and bold flags: style 0x40 | 1.
        b.Tag(stagDefineFontInfo, DefineFontInfoBody(3, "Mono", 0x20 | 0x02, {'x', 'y'}));
        // A second font-info tag keeps the first data but registers the new style too.
        b.Tag(stagDefineFontInfo2, DefineFontInfoBody(3, "Mono", 0x04, {'x', 'y'}, uint8_t(3)));
    });
    ASSERT_FALSE(l->host.halted);
    CharacterDef* font = l->movie->FindCharacter(3);
    ASSERT_NE(font, nullptr);
    // The count stays 0 for this tag version. The number of glyphs follows from the first table
    // entry instead: it is the table's size in bytes, so 4 means two 16-bit entries.
    EXPECT_EQ(font->font.glyphCount, 0);
    EXPECT_EQ(font->font.csmHint, 1);
    EXPECT_EQ(Entry16(font->Data()), 4u); // the offset table: two entries
    // infoOffset counts from the start of the movie buffer, not from the font's own data. It
    // points at the name's length byte, so the four letters lie at 1 to 4 and the flags at 5.
    ASSERT_GE(font->font.infoOffset, 0);
    const uint8_t* info = l->movie->Buffer()->data + font->font.infoOffset;
    EXPECT_EQ(info[0], 4);
    EXPECT_EQ(0, std::memcmp(info + 1, "Mono", 4));
    EXPECT_EQ(info[5], 0x22); // the first tag's flags
    // The two tags are mixed on purpose of the expectation: infoOffset still points at the first
    // tag's bytes, while the tag code and the language are those of the second.
    EXPECT_EQ(font->font.infoTag, stagDefineFontInfo2);
    EXPECT_EQ(font->font.language, 3);
    EXPECT_EQ(l->movie->FindFont("Mono", ScriptPlayer::kFontSmallOrJapanese | ScriptPlayer::kFontBold, false, false),
              font);
    EXPECT_EQ(l->movie->FindFont("Mono", ScriptPlayer::kFontItalic, false, false), font);
    // Neither tag gave the plain style, and without fallback a lookup for it finds nothing
    // although two other styles of the name exist.
    EXPECT_EQ(l->movie->FindFont("Mono", 0, false, false), nullptr);
}

// Movies before version 6 tell a Japanese font by its Shift-JIS flag alone.
TEST(FontTags, LanguageFollowsTheMovieVersion)
{
    struct Case {
        uint8_t version;
        uint8_t flags;
        uint8_t language;
        uint8_t expected;
    } cases[] = {{5, kShiftJis, 7, 2}, {5, 0, 7, 1}, {6, kShiftJis, 0, 1}, {6, 0, 3, 3}, {9, kShiftJis, 2, 2}};
    // Below version 6 the language byte, 7 here, is ignored: the flag gives 2 and its absence 1.
    // From version 6 on the byte decides and the flag does not: 3 stays 3, and 0 becomes 1 even
    // with the Shift-JIS flag set.
    for (const Case& c : cases) {
        FontSpec spec = TwoGlyphFont(1, c.flags);
        spec.language = c.language;
        auto l = LoadTags(c.version, [&](SwfBuilder& b) { b.Tag(stagDefineFont2, DefineFont2Body(spec)); });
        CharacterDef* font = l->movie->FindCharacter(1);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->font.language, c.expected) << "version " << int(c.version);
    }
}

TEST(FontTags, LookupsByNameAndStyle)
{
    // Font 1 enters the name table first, so font 2 with the same name and style does not replace
    // it. Font 4 is bold but compact, and so cannot answer an ordinary lookup for bold.
    auto tags = [](SwfBuilder& b) {
        b.Tag(stagDefineFont2, DefineFont2Body(TwoGlyphFont(1, kLayout, "Sans")));
        b.Tag(stagDefineFont2, DefineFont2Body(TwoGlyphFont(2, kLayout, "Sans"))); // same key: not entered
        b.Tag(stagDefineFont3, DefineFont2Body(TwoGlyphFont(3, kLayout | kItalic, "Sans")));
        b.Tag(stagDefineFont4, Writer().U16(4).U8(kBold).Str("Sans").bytes);
    };
    for (uint8_t version : {8, 9}) {
        SCOPED_TRACE(testing::Message() << "version " << int(version));
        auto l = LoadTags(version, tags);
        ASSERT_FALSE(l->host.halted);
        ScriptPlayer& m = *l->movie;
        CharacterDef* regular = m.FindCharacter(1);
        EXPECT_EQ(m.FindFont("Sans", 0, false, false), regular);
        EXPECT_EQ(m.FindFont("Sans", ScriptPlayer::kFontItalic, false, true), m.FindCharacter(3));
        // Bold falls back to regular from version 9 on.
        EXPECT_EQ(m.FindFont("Sans", ScriptPlayer::kFontBold, false, true), version >= 9 ? regular : nullptr);
        // With fallback switched off by the last argument, the missing bold style stays missing in
        // both versions.
        EXPECT_EQ(m.FindFont("Sans", ScriptPlayer::kFontBold, false, false), nullptr);
        // Bold italic tries bold italic, regular, bold, italic.
        EXPECT_EQ(m.FindFont("Sans", ScriptPlayer::kFontBold | ScriptPlayer::kFontItalic, false, true),
                  version >= 9 ? regular : nullptr);
        // The compact table holds the DefineFont4 font only.
        EXPECT_EQ(m.FindFont("Sans", ScriptPlayer::kFontBold, true, false), m.FindCharacter(4));
        // The compact table has the bold font alone, and a compact lookup does not turn to the
        // ordinary table, where a regular "Sans" exists.
        EXPECT_EQ(m.FindFont("Sans", 0, true, false), nullptr);
        EXPECT_EQ(m.FindCharacter(4)->font.compact, 1);
        EXPECT_EQ(m.FindFont("Other", 0, false, true), nullptr);
        EXPECT_EQ(m.FindFont(nullptr, 0, false, true), nullptr);
    }
}

// Script movies ask the host for font classes by "name style", in the fallback order.
TEST(FontTags, ScriptMoviesFindRegisteredFontClasses)
{
    SwfBuilder b(10);
    b.FileAttributes(0x08);
    b.Tag(stagDefineFont3, DefineFont2Body(TwoGlyphFont(7, kLayout, "Embedded")));
    b.ShowFrame().End();
    // The movie is put together by hand here, because the host must know its font classes before
    // the stream is pushed.
    auto l = std::make_unique<Loaded>();
    l->host.fontClasses["Classy regular"] = 7;
    l->movie = std::make_unique<ScriptPlayer>(&l->host);
    std::vector<uint8_t> bytes = b.Build();
    l->movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
    l->movie->FinishStreamData();
    l->movie->StreamComplete(true);
    ASSERT_TRUE(l->movie->isScript3);
    // The log is emptied so that the comparison sees nothing but the questions this lookup asks,
    // in their order.
    l->host.log.clear();
    // The italic class is unknown, so the regular one is asked for next and leads to character 7.
    // The font's own name, "Embedded", plays no part.
    EXPECT_EQ(l->movie->FindFont("Classy", ScriptPlayer::kFontItalic, false, true), l->movie->FindCharacter(7));
    EXPECT_EQ(l->host.log, "font class Classy italic\nfont class Classy regular\n");
    l->host.log.clear();
    // Without fallback there is one question, and a compact lookup marks it with a further word.
    EXPECT_EQ(l->movie->FindFont("Classy", ScriptPlayer::kFontBold, true, false), nullptr);
    EXPECT_EQ(l->host.log, "font class Classy bold compact\n");
}

TEST(FontTags, AlignZonesAreKeptByGlyphCode)
{
    FontSpec spec = TwoGlyphFont(2, kLayout | kWideCodes);
    // The body holds the font id, a hint byte, then one record for each glyph in glyph order: an
    // entry count, that many 32-bit entries and a mask byte. The records name no codes, so the
    // reader has to take those from the font's code table.
    Writer zones;
    zones.U16(2).U8(0xC0);
    zones.U8(2).U32(0x11112222).U32(0x33334444).U8(3);           // glyph 0x3042
    zones.U8(3).U32(0x55556666).U32(0x77778888).U32(9).U8(1);    // glyph 0x3044: third entry skipped
    auto l = LoadTags(10, [&](SwfBuilder& b) {
        b.Tag(stagDefineFont3, DefineFont2Body(spec));
        b.Tag(stagDefineFontAlignZones, zones.bytes);
    });
    ASSERT_FALSE(l->host.halted);
    CharacterDef* font = l->movie->FindCharacter(2);
    // The hint sits in the top two bits of its byte: 0xC0 >> 6 is 3.
    EXPECT_EQ(font->font.csmHint, 3);
    ASSERT_TRUE(font->font.alignZones.has_value());
    const auto& z = *font->font.alignZones;
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(uint32_t(z.at(0x3042).zone[0]), 0x11112222u);
    EXPECT_EQ(uint32_t(z.at(0x3042).zone[1]), 0x33334444u);
    EXPECT_EQ(z.at(0x3042).mask, 3);
    EXPECT_EQ(uint32_t(z.at(0x3044).zone[0]), 0x55556666u);
    // The mask shows that the third entry was stepped over. A reader that stopped after two
    // entries would take the first byte of the 32-bit 9 for the mask and get 9 instead of 1.
    EXPECT_EQ(z.at(0x3044).mask, 1);
}

TEST(FontTags, TextTagsDefineTextCharacters)
{
    Matrix m;
    m.tx = 100;
    auto l = LoadTags(10, [&](SwfBuilder& b) {
        b.Tag(stagDefineText, DefineTextBody(8, {0, 2000, -400, 100}, m, 1, 8, {}, false));
        b.Tag(stagDefineText2, DefineTextBody(9, {10, 20, 30, 40}, m, 1, 8, {}, true));
        // Edit text with use-outlines set, then one without.
        b.Tag(stagDefineEditText, Writer().U16(10).RectRec({0, 100, 0, 100}).U8(0).U8(0x01).U16(0).bytes);
        b.Tag(stagCSMSettings, Writer().U16(9).U32(1).U32(2).U32(3).U8(0).bytes);
        b.Tag(stagCSMSettings, Writer().U16(99).U32(1).bytes); // no such text: ignored
    });
    ASSERT_FALSE(l->host.halted);
    EXPECT_EQ(l->host.log.find("device text"), std::string::npos);
    CharacterDef* text = l->movie->FindCharacter(8);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->type, kCharText);
    EXPECT_EQ(text->tagCode, stagDefineText);
    EXPECT_EQ(text->bounds, SRECT::Make(0, 2000, -400, 100));
    EXPECT_EQ(text->edgeBounds, text->bounds);
    // Matrix (a translation of 100 in 8-bit fields: 3 bytes), the two widths and the end byte.
    EXPECT_EQ(text->dataLength, 3 + 2 + 1);
    // A text that no settings tag named has the offset -1.
    EXPECT_EQ(text->text.csmOffset, -1);
    CharacterDef* text2 = l->movie->FindCharacter(9);
    EXPECT_EQ(text2->tagCode, stagDefineText2);
    // The length leaves out the text's id: three 32-bit values and one byte make 4 + 4 + 4 + 1 =
    // 13.
    EXPECT_EQ(text2->text.csmLength, 13);
    CharacterDef* edit = l->movie->FindCharacter(10);
    EXPECT_EQ(edit->type, kCharEditText);
    EXPECT_EQ(edit->bounds, SRECT::Make(0, 100, 0, 100));

    // The same edit text without the use-outlines bit, in a movie of its own, so the message in
    // the log can come from no other tag.
    auto device = LoadTags(10, [&](SwfBuilder& b) {
        b.Tag(stagDefineEditText, Writer().U16(10).RectRec({0, 100, 0, 100}).U8(0).U8(0).U16(0).bytes);
    });
    EXPECT_NE(device->host.log.find("device text"), std::string::npos);
    EXPECT_EQ(l->movie->GetCSMTable(), l->movie->GetCSMTable());
}

// Bad font tags halt the player and leave nothing half made that a text could draw from.
TEST(FontTags, MalformedFontTagsHaltThePlayer)
{
    FontSpec good = TwoGlyphFont(1, kLayout);
    // Each body is made from a copy of the good font, so a change for one case does not reach the
    // next.
    auto body = [&](uint8_t flags) {
        FontSpec f = good;
        f.flags = flags;
        return DefineFont2Body(f);
    };
    // For "Serif" this is 2 + 2 + 1 + 5 + 2 = 12. With two glyphs and narrow offsets the glyph
    // entries lie at tableAt and tableAt + 2, and the code table's offset at tableAt + 4.
    const size_t tableAt = 2 + 2 + 1 + good.name.size() + 2; // id, flags, language, name, count
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
    } cases[] = {
        {"glyph offset past the tag end",
         [&] {
             std::vector<uint8_t> b = body(0);
             // Changes the low byte of the entry, which makes the offset at least 240.
             b[tableAt + 2] = 0xF0; // second entry
             return b;
         }()},
        {"offset table cut short", [&] {
             std::vector<uint8_t> b = body(0);
             // The low byte of the glyph count. 255 narrow entries would need 510 bytes, and the
             // body is then cut to leave 6.
             b[tableAt - 2] = 0xFF; // 255 glyphs claimed
             b.resize(tableAt + 6);
             return b;
         }()},
        {"code table offset past the glyph data",
         [&] {
             std::vector<uint8_t> b = body(kLayout);
             // Together the two bytes make the code table offset 0x7FFF, or 32767.
             b[tableAt + 4] = 0xFF;
             b[tableAt + 5] = 0x7F;
             return b;
         }()},
        {"layout tables cut short",
         [&] {
             std::vector<uint8_t> b = body(kLayout);
             // The same font without layout tables gives the size of everything up to the end of
             // the codes, so the cut lands inside the layout part whatever the name or the shapes
             // are.
             FontSpec plain = good;
             plain.flags = 0;
             b.resize(DefineFont2Body(plain).size() + 3); // codes, then half the metrics
             return b;
         }()},
        {"name longer than the tag", Writer().U16(1).U8(0).U8(1).U8(40).U8('a').bytes},
        {"no flags", Writer().U16(1).bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = LoadTags(10, [&](SwfBuilder& b) { b.Tag(stagDefineFont2, c.body); });
        EXPECT_TRUE(l->host.halted);
    }

    // A DefineFont4 whose name does not end in the tag, and alignment zones cut short (which
    // also take the font's glyphs away).
    Writer zones;
    // The record claims two entries and the tag ends after the first.
    zones.U16(1).U8(0).U8(2).U32(1);
    struct Other {
        const char* name;
        std::function<void(SwfBuilder&)> tags;
    } others[] = {
        {"DefineFont4 name", [&](SwfBuilder& b) { b.Tag(stagDefineFont4, Writer().U16(4).U8(0).U8('a').bytes); }},
        {"zones", [&](SwfBuilder& b) { b.Tag(stagDefineFont2, body(kLayout)).Tag(stagDefineFontAlignZones, zones.bytes); }},
    };
    for (const Other& o : others) {
        SCOPED_TRACE(o.name);
        auto l = LoadTags(10, o.tags);
        EXPECT_TRUE(l->host.halted);
    }
    // The zones case is loaded again to look at what remains: the character can still be found,
    // but it has no glyphs, no data and no zones, so nothing can be drawn from a half-read font.
    auto l = LoadTags(10, others[1].tags);
    CharacterDef* font = l->movie->FindCharacter(1);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->font.glyphCount, 0);
    EXPECT_EQ(font->Data(), nullptr);
    EXPECT_FALSE(font->font.alignZones.has_value());
}

} // namespace
