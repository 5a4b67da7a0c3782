// An image of HTML text in a text field an ActionScript 1 movie makes: the library symbol the
// tag names (a sprite showing a lossless bitmap) is drawn where the field's layout puts it,
// the lines beside it start past it and those below it at the field's edge, and the image
// goes when its text does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "tools/swfshot/SwfShot.h"
#include "tools/swfshot/tests/SceneFixture.h"

namespace {

using swftest::ActionAssembler;
using swftest::SwfBuilder;
using swftest::Writer;

constexpr uint16_t kTagExportImageAssets = 56;

const char kImageWords[] = "The quick brown fox jumps over the lazy dog while five wizards box quickly. "
                      "Pack my bag with twelve dozen jugs of liquor and then jump over it again. "
                      "Sphinx of black quartz, judge my vow, and wave at the lazy dogs below them.";

// t.name = value, for the field "t" of the main timeline.
ActionAssembler& SetImageFieldFlag(ActionAssembler& a, const std::string& name, bool value)
{
    return a.GetVar("t").Str(name).Bool(value).Op(avm1::kActionSetMember);
}

// Sprite 2, exported as "redbox", shows a 40 by 30 red lossless bitmap (through shape 1).
void DefineRedBox(SwfBuilder& b)
{
    scene::Bitmap red;
    red.width = 40;
    red.height = 30;
    red.argb.assign(size_t(40 * 30), 0xFFFF0000);
    uint16_t code = 0;
    const std::vector<uint8_t> bitmap = scene::BitmapTag(scene::kFirstBitmapId, red, &code);
    b.Tag(code, bitmap, true);
    scene::Shape shape;
    scene::Fill fill;
    fill.kind = scene::Fill::kBitmap;
    fill.matrix = scene::Mat{20, 0, 0, 20, 0, 0};
    fill.repeat = false;
    fill.smooth = false;
    shape.fills.push_back(fill);
    shape.polygons.push_back(scene::Rect(0, 0, 800, 600));
    b.Tag(32, scene::ShapeTag(1, shape));
    SwfBuilder inner(8);
    inner.PlaceObject2(1, 1).ShowFrame();
    b.DefineSprite(2, inner);
    b.Tag(kTagExportImageAssets, Writer().U16(1).U16(2).Str("redbox").bytes);
}

// A version 8 movie, 400 by 300 pixels: sprite "redbox" shows a 40 by 30 red lossless bitmap;
// its first frame makes a 300 by 200 field "t" at (20, 20) whose HTML text opens with the
// symbol's image, and traces the image's size as the script sees it; `more` runs after.
std::vector<uint8_t> ImageFieldMovie(const ActionAssembler& more)
{
    SwfBuilder b(8, {0, 8000, 0, 6000});
    b.SetBackgroundColor(255, 255, 255);
    DefineRedBox(b);
    ActionAssembler a;
    a.Int(200).Int(300).Int(20).Int(20).Int(1).Str("t").Int(6).GetVar("_root").Str("createTextField")
        .Op(avm1::kActionCallMethod).Op(avm1::kActionPop);
    SetImageFieldFlag(a, "html", true);
    SetImageFieldFlag(a, "multiline", true);
    SetImageFieldFlag(a, "wordWrap", true);
    a.GetVar("t").Str("htmlText").Str(std::string("<img src='redbox' id='pic'>") + kImageWords).Op(avm1::kActionSetMember);
    a.GetVar("t").Str("pic").Op(avm1::kActionGetMember).Str("_width").Op(avm1::kActionGetMember).Trace();
    a.GetVar("t").Str("pic").Op(avm1::kActionGetMember).Str("_height").Op(avm1::kActionGetMember).Trace();
    a.Raw(more.Bytes());
    a.Op(avm1::kActionStop);
    b.DoAction(a.Bytes()).ShowFrame().End();
    return b.Build();
}

bool IsImageRed(uint32_t c) { return ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && (c & 0xFF) < 60; }
// Text: dark and grey, not red.
bool IsTextInk(uint32_t c)
{
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, bl = c & 0xFF;
    return r < 160 && g < 160 && bl < 160;
}

int CountPixels(const swfshot::FramePlayer& p, int x0, int x1, int y0, int y1, bool (*test)(uint32_t))
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += test(p.Pixel(x, y));
    return n;
}

TEST(InlineImagePixels, ALibrarySymbolIsDrawnBesideTheTextThatFlowsAroundIt)
{
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(ImageFieldMovie(ActionAssembler()), 1.0, &error)) << error;
    p.Render();
    // The image is the field's child named by its id, at the symbol's size.
    EXPECT_EQ(p.Trace(), (std::vector<std::string>{"40", "30"}));
    // A version 8 field puts it its side space (8 pixels) in from the field's corner:
    // (28, 28) to (68, 58) on the stage.
    EXPECT_EQ(CountPixels(p, 29, 67, 29, 57, IsImageRed), 38 * 28);
    EXPECT_EQ(CountPixels(p, 20, 28, 20, 220, IsImageRed), 0);
    EXPECT_EQ(CountPixels(p, 69, 320, 20, 220, IsImageRed), 0);
    // The text beside it starts past its right side space: the lines from the field's top to
    // the image's bottom space (30 + 2 x 8 pixels) hold no ink left of 76 pixels, and do
    // right of it.
    EXPECT_EQ(CountPixels(p, 20, 76, 20, 66, IsTextInk), 0);
    EXPECT_GT(CountPixels(p, 76, 320, 22, 60, IsTextInk), 200);
    // Lower lines start at the field's edge again.
    EXPECT_GT(CountPixels(p, 22, 60, 80, 200, IsTextInk), 200);
}

TEST(InlineImagePixels, TheImageGoesWithItsText)
{
    ActionAssembler clear;
    clear.GetVar("t").Str("htmlText").Str("plain text only").Op(avm1::kActionSetMember);
    clear.GetVar("t").Str("pic").Op(avm1::kActionGetMember).Op(avm1::kActionTypeOf).Trace();
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(ImageFieldMovie(clear), 1.0, &error)) << error;
    p.Render();
    EXPECT_EQ(p.Trace(), (std::vector<std::string>{"40", "30", "undefined"}));
    EXPECT_EQ(CountPixels(p, 0, 400, 0, 300, IsImageRed), 0);
    EXPECT_GT(CountPixels(p, 22, 200, 20, 40, IsTextInk), 50);
}

// The mask follows the field's rectangle: narrowed to 30 pixels, the field shows only the
// image's first 22 pixels (it stands 8 pixels in).
TEST(InlineImagePixels, TheImagesMaskFollowsTheFieldsRectangle)
{
    ActionAssembler narrow;
    narrow.GetVar("t").Str("_width").Int(30).Op(avm1::kActionSetMember);
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(ImageFieldMovie(narrow), 1.0, &error)) << error;
    p.Render();
    EXPECT_EQ(CountPixels(p, 29, 49, 29, 57, IsImageRed), 20 * 28);
    EXPECT_EQ(CountPixels(p, 51, 70, 20, 70, IsImageRed), 0);
}

// A field of the timeline (a DefineEditText whose HTML text holds the image) shows it from
// its first frame.
TEST(InlineImagePixels, AFieldOfTheTimelineShowsTheImagesOfItsText)
{
    SwfBuilder b(8, {0, 8000, 0, 6000});
    b.SetBackgroundColor(255, 255, 255);
    DefineRedBox(b);
    swftest::EditTextSpec field;
    field.id = 3;
    field.bounds = {0, 6000, 0, 4000};
    field.flags = 0x0080 | 0x0040 | 0x0020 | 0x0200 | 0x0008; // text, word wrap, multiline, HTML, read-only
    field.text = std::string("<img src='redbox'>") + kImageWords;
    b.Tag(37, swftest::DefineEditTextBody(field));
    swftest::Matrix m;
    m.tx = 400;
    m.ty = 400;
    b.PlaceObject2(1, 3, &m).ShowFrame().End();
    swfshot::FramePlayer p;
    std::string error;
    ASSERT_TRUE(p.Load(b.Build(), 1.0, &error)) << error;
    p.Render();
    EXPECT_EQ(CountPixels(p, 29, 67, 29, 57, IsImageRed), 38 * 28);
    EXPECT_EQ(CountPixels(p, 20, 76, 20, 66, IsTextInk), 0);
    EXPECT_GT(CountPixels(p, 76, 320, 22, 60, IsTextInk), 200);
}

} // namespace
