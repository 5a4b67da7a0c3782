// A text field bound to a variable shows the variable's value and follows it from frame to
// frame; a variable that does not exist yet takes the field's initial text.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/FontWriter.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "kestrel/text/field/EditText.h"

namespace {

using swftest::ActionAssembler;
using swftest::SwfBuilder;

std::vector<uint8_t> Set(const std::string& name, const std::string& value)
{
    ActionAssembler a;
    a.Str(name).Str(value).Op(0x1D); // SetVariable
    return a.Bytes();
}

std::string Text(EditText* f)
{
    const std::u16string t = f->GetText();
    return std::string(t.begin(), t.end());
}

TEST(BoundTextFieldTest, FieldFollowsItsVariableAcrossFrames)
{
    SwfBuilder swf(8);
    swftest::EditTextSpec bound;
    bound.id = 2;
    bound.bounds = {0, 2000, 0, 400};
    bound.variable = "score";
    bound.text = "start";
    swftest::EditTextSpec fresh = bound;
    fresh.id = 3;
    fresh.variable = "_root.label";
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(bound));
    swf.Tag(stagDefineEditText, swftest::DefineEditTextBody(fresh));
    swf.PlaceObject2(1, 2).PlaceObject2(2, 3);
    swf.DoAction(Set("score", "10")).ShowFrame();
    swf.ShowFrame();
    swf.DoAction(Set("score", "20")).ShowFrame();
    ActionAssembler trace;
    trace.GetVar("label").Trace();
    swf.DoAction(trace.Bytes()).ShowFrame();
    MoviePlayer<> p(swf.Build());
    EditText* score = p.At(1)->TextField();
    EditText* label = p.At(2)->TextField();
    ASSERT_TRUE(score && label);
    // The frame's script set the variable before the fields looked.
    EXPECT_EQ(Text(score), "10");
    // A variable that did not exist took the initial text.
    EXPECT_EQ(Text(label), "start");
    p.Frames(1);
    EXPECT_EQ(Text(score), "10");
    p.Frames(1);
    EXPECT_EQ(Text(score), "20");
    p.Frames(1);
    EXPECT_EQ(p.out, "start\n");
}

} // namespace
