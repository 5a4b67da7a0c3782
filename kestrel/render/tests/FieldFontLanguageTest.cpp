// The language of a field's font decides its break rules: language 0 breaks words and lines at
// spaces and hyphens only, also in Chinese or Japanese text; the others let the sets of those
// scripts break between ideographs. Word ends show which rule a field took.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/render/tests/NodeFixtures.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"

using namespace bmptest;

namespace {

constexpr uint16_t kFontId = 3;
const std::vector<uint16_t> kCodes = {' ', 'a', 0x4E2D, 0x6587};

// A version 9 movie whose frame shows a field in font 3, defined by `font`.
std::vector<uint8_t> FieldMovie(const std::function<void(swftest::SwfBuilder&)>& font)
{
    swftest::SwfBuilder b(9, {0, 4000, 0, 4000});
    font(b);
    swftest::EditTextSpec field;
    field.id = 2;
    field.bounds = {0, 3000, 0, 400};
    field.fontId = kFontId;
    field.height = 240;
    field.text = "";
    b.Tag(stagDefineEditText, swftest::DefineEditTextBody(field));
    b.PlaceObject2(1, 2).ShowFrame().End();
    return b.Build();
}

TEST(FieldFontLanguage, LanguageZeroBreaksIdeographsOnlyAtSpaces)
{
    const std::vector<swftest::Glyph> glyphs = swftest::SquareGlyphs(kCodes, 400, 500);
    auto font2 = [&](uint8_t language) {
        return [&glyphs, language](swftest::SwfBuilder& b) {
            swftest::FontSpec spec;
            spec.id = kFontId;
            spec.language = language;
            spec.glyphs = glyphs;
            b.Tag(stagDefineFont2, swftest::DefineFont2Body(spec));
        };
    };
    auto withInfo = [&](int tag, std::optional<uint8_t> language) {
        return [&glyphs, tag, language](swftest::SwfBuilder& b) {
            b.Tag(stagDefineFont, swftest::DefineFontBody(kFontId, glyphs));
            if (tag)
                b.Tag(uint16_t(tag), swftest::DefineFontInfoBody(kFontId, "Info", 0x01, kCodes, language));
        };
    };
    struct Case {
        const char* what;
        std::function<void(swftest::SwfBuilder&)> font;
        int32_t wordEnd; // of the word at the text's start
    } cases[] = {
        {"DefineFont2 in Chinese", font2(5), 1},
        {"DefineFont2 of language 0", font2(0), 2},
        {"DefineFontInfo2 of language 0", withInfo(stagDefineFontInfo2, uint8_t(0)), 2},
        {"DefineFontInfo2 in Japanese", withInfo(stagDefineFontInfo2, uint8_t(2)), 1},
        {"DefineFontInfo, no language of its own", withInfo(stagDefineFontInfo, std::nullopt), 1},
        {"DefineFont without info", withInfo(0, std::nullopt), 1},
    };
    for (const Case& c : cases) {
        ShownMovie shown(200, 200);
        shown.Load(FieldMovie(c.font));
        SObject* node = shown.movie->rootObject ? shown.movie->rootObject->firstChild : nullptr;
        ASSERT_NE(nullptr, node) << c.what;
        EditText* field = node->TextField();
        ASSERT_NE(nullptr, field) << c.what;
        field->SetText(u"\u4E2D\u6587 a", false);
        EXPECT_EQ(field->FindWordEndAfter(0), c.wordEnd) << c.what;
    }
}

} // namespace
