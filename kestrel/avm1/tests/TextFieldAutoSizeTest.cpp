// Auto-size of ActionScript 1 and 2 text fields, frame by frame: a field made 200 by 30 pixels
// whose text grows and shrinks keeps the edge its mode names ("left" or true the left, "center"
// the centre, "right" the right; "none" or false nothing), its width that of its text and the
// two gutters (and, for an input field, room for a caret); with word wrap only its height
// follows. Switches that move characters between
// lines set one after another lay the text out once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/ActionRunner.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"

// Named, as the test files share translation units.
namespace avm1_text_field_auto_size_test {

using namespace avm1test;
using swftest::ActionAssembler;
using swftest::SwfBuilder;

Code SetT(const char* name, Code value) { return Do(Put(Var("t"), S(name), std::move(value))); }

std::vector<uint8_t> Frame(Code c)
{
    ActionAssembler a;
    c(a);
    return a.Bytes();
}

// The script field "t" at depth 1 of the root (script depths start at 16384).
EditText* FieldOf(MoviePlayer<>& p)
{
    SObject* n = p.At(1 + 16384);
    return n ? n->TextField() : nullptr;
}

TEST(TextFieldAutoSize, EdgesAndWidthFollowTheTextByMode)
{
    struct Case {
        const char* name;
        Code mode;
        int expected; // 0 none, 1 left, 2 centre, 3 right
        bool wordWrap;
        bool input = false;
    };
    const std::vector<Case> cases = {
        {"left", S("left"), 1, false},
        {"center", S("center"), 2, false},
        {"right", S("right"), 3, false},
        {"true", [](ActionAssembler& a) { a.Bool(true); }, 1, false},
        {"false", [](ActionAssembler& a) { a.Bool(false); }, 0, false},
        {"none", S("none"), 0, false},
        {"right, wrapped", S("right"), 3, true},
        {"left, input", S("left"), 1, false, true},
    };
    const char* texts[] = {"Auto size", "Auto size grows to hold all of this text", "A"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwfBuilder b(8, {0, 8000, 0, 6000});
        std::vector<Code> first = {Do(Call(Var("_root"), "createTextField", {S("t"), I(1), I(0), I(0), I(200), I(30)}))};
        if (c.wordWrap)
            first.push_back(SetT("wordWrap", [](ActionAssembler& a) { a.Bool(true); }));
        if (c.input)
            first.push_back(SetT("type", S("input")));
        first.push_back(SetT("autoSize", c.mode));
        first.push_back(SetT("text", S(texts[0])));
        b.DoAction(Frame(Seq(std::move(first)))).ShowFrame();
        b.DoAction(Frame(SetT("text", S(texts[1])))).ShowFrame();
        b.DoAction(Frame(SetT("text", S(texts[2])))).ShowFrame();
        b.End();
        MoviePlayer<> p(b.Build());
        EditText* f = FieldOf(p);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->autoSize, c.expected);
        ASSERT_EQ(f->IsReadOnly(), !c.input);
        // An input field keeps room for a caret after its text, the same for every text.
        int32_t caretRoom = -1;
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(texts[frame]);
            if (frame > 0)
                p.Frames(1);
            const SRECT r = f->definedBounds;
            const int32_t w = f->GetTextWidth() + 80, h = f->GetTextHeight() + 80;
            if (c.expected == 0) {
                EXPECT_EQ(r, SRECT::Make(0, 4000, 0, 600));
                continue;
            }
            EXPECT_EQ(r.ymin, 0);
            EXPECT_EQ(r.ymax, h);
            if (c.wordWrap) {
                EXPECT_EQ(r.xmin, 0);
                EXPECT_EQ(r.xmax, 4000);
            } else if (c.expected == 1 && c.input) {
                EXPECT_EQ(r.xmin, 0);
                EXPECT_GT(r.xmax, w);
                if (caretRoom < 0)
                    caretRoom = r.xmax - w;
                EXPECT_EQ(r.xmax - w, caretRoom);
            } else if (c.expected == 1) {
                EXPECT_EQ(r.xmin, 0);
                EXPECT_EQ(r.xmax, w);
            } else if (c.expected == 2) {
                // The centre stays at 100 pixels; halves are truncated.
                EXPECT_EQ(r.xmin, 2000 - w / 2);
                EXPECT_EQ(r.xmax, 2000 + w / 2);
            } else {
                EXPECT_EQ(r.xmax, 4000);
                EXPECT_EQ(r.xmin, 4000 - w);
            }
        }
    }
}

TEST(TextFieldAutoSize, SwitchesSetInARowLayTheTextOutOnceBeforeTheNextRead)
{
    SwfBuilder b(8, {0, 8000, 0, 6000});
    b.DoAction(Frame(Seq({Do(Call(Var("_root"), "createTextField", {S("t"), I(1), I(0), I(0), I(60), I(30)})),
                          SetT("text", S("aaa bbb ccc ddd eee fff"))})))
        .ShowFrame();
    auto on = [](ActionAssembler& a) { a.Bool(true); };
    b.DoAction(Frame(Seq({SetT("wordWrap", on), SetT("multiline", on), SetT("password", on),
                          SetT("selectable", [](ActionAssembler& a) { a.Bool(false); })})))
        .ShowFrame();
    b.DoAction(Frame(Out(Get(Var("t"), S("bottomScroll"))))).ShowFrame();
    b.End();
    MoviePlayer<> p(b.Build());
    EditText* f = FieldOf(p);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->LineCount(), 1);
    const int64_t before = f->LayoutPasses();
    p.Frames(1);
    // Four switches, one layout: the frame's look at the field's scroll limits laid it out.
    EXPECT_EQ(f->LayoutPasses(), before + 1);
    EXPECT_FALSE(f->relayoutPending);
    EXPECT_GT(f->LineCount(), 1);
    p.Frames(1);
    // The read finds the lines wrapped at 60 pixels, and lays nothing out again.
    EXPECT_EQ(p.out, std::to_string(f->BottomScrollV()) + "\n");
    EXPECT_EQ(f->LayoutPasses(), before + 1);
}

}  // namespace avm1_text_field_auto_size_test

namespace avm1_text_field_auto_size_test {

// A switch that waits for a layout moves an auto-sized field's edges: the clip's size read
// right after it is the one the field gets, the same as a frame later.
TEST(TextFieldAutoSize, ASizeReadAfterASwitchIsTheLaidOutOne)
{
    SwfBuilder b(8, {0, 8000, 0, 6000});
    auto on = [](ActionAssembler& a) { a.Bool(true); };
    auto size = Seq({Out(Get(Var("t"), S("_width"))), Out(Get(Var("t"), S("_height")))});
    b.DoAction(Frame(Seq({Do(Call(Var("_root"), "createTextField", {S("t"), I(1), I(0), I(0), I(60), I(30)})),
                          SetT("text", S("aaa bbb ccc ddd eee fff")), SetT("wordWrap", on), SetT("multiline", on),
                          SetT("autoSize", S("left")), size,
                          SetT("wordWrap", [](ActionAssembler& a) { a.Bool(false); }), size})))
        .ShowFrame();
    b.DoAction(Frame(size)).ShowFrame();
    b.End();
    MoviePlayer<> p(b.Build());
    p.Frames(1);
    std::vector<std::string> lines;
    for (size_t at = 0, next; at < p.out.size(); at = next + 1) {
        next = p.out.find('\n', at);
        lines.push_back(p.out.substr(at, next - at));
    }
    ASSERT_EQ(lines.size(), 6u) << p.out;
    // Wrapped at 60 pixels first, then one line as wide as the text.
    EXPECT_EQ(lines[0], "60");
    EXPECT_NE(lines[2], "60");
    EXPECT_EQ(lines[2], lines[4]);
    EXPECT_EQ(lines[3], lines[5]);
    EXPECT_NE(lines[1], lines[3]);
}

}  // namespace avm1_text_field_auto_size_test
