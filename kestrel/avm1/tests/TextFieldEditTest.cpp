// Scripts scroll a text field, read its limits, give it the focus and a selection, replace the
// selection and ranges of its text, and set its restrict text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kestrel/avm1/tests/FieldMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"

namespace {

using fieldtest::FieldMovie;
using swftest::ActionAssembler;
using swftest::SwfBuilder;

constexpr uint8_t kSetMember = 0x4F, kGetMember = 0x4E, kCallMethod = 0x52, kPop = 0x17;

ActionAssembler& Member(ActionAssembler& a, const char* name) {
    return a.GetVar("fld").Str(name).Op(kGetMember).Trace();
}

ActionAssembler& SetMember(ActionAssembler& a, const char* name, int32_t v) {
    return a.GetVar("fld").Str(name).Int(v).Op(kSetMember);
}

TEST(TextFieldEditTest, ScrollMembersFollowTheLines) {
    ActionAssembler a;
    a.GetVar("fld").Str("text").Str("a\rb\rc\rd\re").Op(kSetMember);
    Member(a, "scroll");
    Member(a, "maxscroll");
    Member(a, "bottomScroll");
    SetMember(a, "scroll", 3);
    Member(a, "scroll");
    SetMember(a, "scroll", 100);
    Member(a, "scroll");
    Member(a, "bottomScroll");
    SetMember(a, "scroll", -7);
    Member(a, "scroll");
    SetMember(a, "maxscroll", 1);  // read only
    Member(a, "maxscroll");
    SetMember(a, "hscroll", 5);  // nothing to scroll sideways
    Member(a, "hscroll");
    Member(a, "maxhscroll");
    MoviePlayer<> p(FieldMovie(a));
    EXPECT_EQ(p.out, "1\n4\n2\n3\n4\n5\n1\n4\n0\n0\n");
}

TEST(TextFieldEditTest, SelectionAndReplacement) {
    ActionAssembler a;
    a.GetVar("fld").Str("text").Str("a\rb\rc\rd\re").Op(kSetMember);
    auto selection = [&a](const char* method) { a.Int(0).GetVar("Selection").Str(method).Op(kCallMethod).Trace(); };
    selection("getBeginIndex");  // no field has the focus
    a.GetVar("fld").Int(1).GetVar("Selection").Str("setFocus").Op(kCallMethod).Trace();
    selection("getBeginIndex");  // the whole text on first focus
    selection("getEndIndex");
    a.Int(3).Int(8).Int(2).GetVar("Selection").Str("setSelection").Op(kCallMethod).Op(kPop);
    selection("getBeginIndex");
    selection("getEndIndex");
    selection("getCaretIndex");
    a.Str("XY").Int(1).GetVar("fld").Str("replaceSel").Op(kCallMethod).Op(kPop);
    Member(a, "text");
    a.Str("zz").Int(1).Int(0).Int(3).GetVar("fld").Str("replaceText").Op(kCallMethod).Op(kPop);
    Member(a, "text");
    // Bad ranges change nothing.
    a.Str("q").Int(2).Int(-1).Int(3).GetVar("fld").Str("replaceText").Op(kCallMethod).Op(kPop);
    a.Str("q").Int(1).Int(2).Int(3).GetVar("fld").Str("replaceText").Op(kCallMethod).Op(kPop);
    a.Str("q").Int(1).Int(3).GetVar("fld").Str("replaceText").Op(kCallMethod).Op(kPop);
    Member(a, "text");
    // Past the end means the end.
    a.Str("!").Int(99999).Int(99).Int(3).GetVar("fld").Str("replaceText").Op(kCallMethod).Op(kPop);
    Member(a, "text");
    MoviePlayer<> p(FieldMovie(a));
    // The selection was made from 8 back to 3: the caret is at 3.
    EXPECT_EQ(p.out, "-1\ntrue\n0\n9\n3\n8\n3\na\rbXYe\nzz\rbXYe\nzz\rbXYe\nzz\rbXYe!\n");
}

// setFocus of a text that names no clip gives the focus to the field showing the variable it
// names; an object stands for its text first.
TEST(TextFieldEditTest, SetFocusFindsAFieldByItsVariable) {
    using namespace avm1test;
    const struct {
        const char* name;
        Code target;
        const char* expect;
    } cases[] = {
        {"the variable's name", S("v"), "true\n0\n"},
        {"an object whose text names it", Obj({{"toString", Fn({}, Return(S("v")))}}), "true\n0\n"},
        {"a name of nothing", S("w"), "false\n-1\n"},
    };
    for (const auto& c : cases) {
        ActionAssembler a;
        Seq({Out(Call(Var("Selection"), "setFocus", {c.target})), Out(Call(Var("Selection"), "getBeginIndex"))})(a);
        MoviePlayer<> p(FieldMovie(a, 8, "v"));
        EXPECT_EQ(p.out, c.expect) << c.name;
    }
}

// replaceText reads its positions as integers: NaN and the infinities are 0, numbers past 32
// bits wrap; what then is negative or reversed changes nothing.
TEST(TextFieldEditTest, ReplaceTextPositionsAreIntegers) {
    const struct {
        const char* name;
        double begin, end;
        const char* expect;
    } cases[] = {
        {"NaN begins at 0", std::nan(""), 2, "xcd"},
        {"an infinite end is 0", 0, INFINITY, "xabcd"},
        {"an end past 32 bits wraps", 1, 4294967298.0, "axcd"},
        {"a begin that wraps negative", 4294967295.0, 2, "abcd"},
        {"fractions are cut", 1.9, 2.9, "axcd"},
    };
    for (const auto& c : cases) {
        ActionAssembler a;
        a.GetVar("fld").Str("text").Str("abcd").Op(kSetMember);
        a.Str("x").Double(c.end).Double(c.begin).Int(3).GetVar("fld").Str("replaceText").Op(kCallMethod).Op(kPop);
        Member(a, "text");
        MoviePlayer<> p(FieldMovie(a));
        EXPECT_EQ(p.out, std::string(c.expect) + "\n") << c.name;
    }
}

TEST(TextFieldEditTest, RestrictReadsBackAndNoneLiftsIt) {
    ActionAssembler a;
    Member(a, "restrict");
    a.GetVar("fld").Str("restrict").Str("a-z").Op(kSetMember);
    Member(a, "restrict");
    a.GetVar("fld").Str("restrict").Null().Op(kSetMember);
    Member(a, "restrict");
    MoviePlayer<> p(FieldMovie(a));
    EXPECT_EQ(p.out, "null\na-z\nnull\n");
}

// The text getters leave a soft break (13, from "sbr") out and give line feeds as CR; a CR
// that a script inserts is a line end that reads back, as one the text setter takes.
TEST(TextFieldEditTest, GettersLeaveSoftBreaksOutAndInsertedBreaksReadBack) {
    ActionAssembler a;
    a.GetVar("fld").Str("html").Bool(true).Op(kSetMember);
    a.GetVar("fld").Str("htmlText").Str("a<sbr>b").Op(kSetMember);
    Member(a, "text");
    Member(a, "length");
    a.Str("\rc").Int(3).Int(3).Int(3).GetVar("fld").Str("replaceText").Op(kCallMethod).Op(kPop);
    Member(a, "text");
    Member(a, "length");
    a.GetVar("fld").Str("html").Bool(false).Op(kSetMember);
    Member(a, "htmlText");
    MoviePlayer<> p(FieldMovie(a));
    EXPECT_EQ(p.out, "ab\n3\nab\rc\n5\nab\rc\n");
    const EditText* f = p.At(1)->TextField();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetText(), u"a\rb\rc");
    EXPECT_EQ(f->LineCount(), 3);
    EXPECT_EQ(f->Line(0).chars.back().code, 13);
    EXPECT_EQ(f->Line(1).chars.back().code, 10);
}

}  // namespace
