// A movie's wrapping field breaks a word wider than the field where the movie's version says:
// from version 9 each line of it is filled up to the right edge; before, it ends where the
// guess from the average character width of the text put it.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

using swftest::ActionAssembler;
using swftest::SwfBuilder;

constexpr uint8_t kOpSetMember = 0x4F, kOpGetMember = 0x4E;

// A wrapping HTML field "fld" 4000 twips wide showing one line at a time, in a font "W" of
// wide letters m (400 twips at the field's size) and a font "N" of narrow letters i (100
// twips). The script runs in the first frame.
std::vector<uint8_t> WrapMovie(int32_t version, const ActionAssembler& script)
{
    SwfBuilder swf{uint8_t(version)};
    swftest::FontSpec wide;
    wide.id = 1;
    wide.flags = 0x80;
    wide.name = "W";
    wide.glyphs = swftest::SquareGlyphs({'m'}, 900, 1024);
    swf.Tag(stagDefineFont2, swftest::DefineFont2Body(wide));
    swftest::FontSpec narrow;
    narrow.id = 3;
    narrow.flags = 0x80;
    narrow.name = "N";
    narrow.glyphs = swftest::SquareGlyphs({'i'}, 200, 256);
    swf.Tag(stagDefineFont2, swftest::DefineFont2Body(narrow));
    swftest::EditTextSpec field;
    field.id = 2;
    field.bounds = {0, 4000, 0, 600};
    field.flags = 0x0100 | 0x0200 | 0x0020 | 0x0040; // outlines, HTML, multiline, word wrap
    field.fontId = 1;
    field.height = 400;
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(field));
    const std::string name = "fld";
    swf.PlaceObject2(1, 2, nullptr, &name);
    swf.DoAction(script.Bytes()).ShowFrame();
    return swf.Build();
}

TEST(TextFieldWrap, ALongWordFillsItsLinesFromVersion9)
{
    // Nine wide letters make the average width 360 twips (the return counts as a letter):
    // ten letters are guessed to fit a line. The word of 150 narrow letters fits 39 to a
    // line.
    const std::string html = "<p>mmmmmmmmm</p><p><font face='N'>" + std::string(150, 'i') + "</font></p>";
    ActionAssembler a;
    a.GetVar("fld").Str("htmlText").Str(html).Op(kOpSetMember);
    a.GetVar("fld").Str("maxscroll").Op(kOpGetMember).Trace();
    for (const int32_t version : {8, 9, 10}) {
        SCOPED_TRACE(version);
        MoviePlayer<> p(WrapMovie(version, a));
        // One line shows at a time: the last first line is the last line, the empty one
        // after the final return. From version 9: the wide line, four filled lines of the
        // word (39, 39, 39 and 33 letters) and the empty one. Before, the word's lines end
        // at the guess, far short of the edge: more than ten of them.
        if (version >= 9)
            EXPECT_EQ(p.out, "6\n");
        else
            EXPECT_GT(std::stoi(p.out), 12) << p.out;
    }
}

} // namespace
