// A text field tells the listeners on its list of its changes and its scrolling: the field
// itself is the first of them, others come and go through addListener and removeListener.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/avm1/tests/FieldMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/text/field/EditText.h"

namespace {

using fieldtest::FieldMovie;
using swftest::ActionAssembler;

constexpr uint8_t kSetMember = 0x4F, kGetMember = 0x4E, kCallMethod = 0x52, kAdd2 = 0x47,
                  kEquals2 = 0x49, kNewObject = 0x40, kSetVariable = 0x1D;

// on.name = function (f) { trace(prefix + f._name + " " + f.<shown>); <more> }
void Handler(ActionAssembler& a, const char* on, const char* name, const char* prefix, const char* shown,
             const ActionAssembler* more = nullptr)
{
    ActionAssembler body;
    body.Str(prefix).GetVar("f").Str("_name").Op(kGetMember).Op(kAdd2).Str(" ").Op(kAdd2);
    body.GetVar("f").Str(shown).Op(kGetMember).Op(kAdd2).Trace();
    if (more)
        body.Raw(more->Bytes(false));
    a.GetVar(on).Str(name).DefineFunction("", {"f"}, body).Op(kSetMember);
}

// on.method(arg) traced.
void CallTraced(ActionAssembler& a, const char* on, const char* method, const char* arg)
{
    a.GetVar(arg).Int(1).GetVar(on).Str(method).Op(kCallMethod).Trace();
}

TEST(TextFieldListenersTest, ChangesAndScrollsReachTheFieldAndItsListeners)
{
    ActionAssembler a;
    // The field's methods are the broadcaster's, and its list starts with the field itself.
    a.GetVar("fld").Str("addListener").Op(kGetMember).GetVar("AsBroadcaster").Str("addListener").Op(kGetMember);
    a.Op(kEquals2).Trace();
    a.GetVar("fld").Str("_listeners").Op(kGetMember).Int(0).Op(kGetMember).GetVar("fld").Op(kEquals2).Trace();
    a.Str("l").Int(0).Str("Object").Op(kNewObject).Op(kSetVariable);
    // l hears one change, then leaves the list from inside its handler.
    ActionAssembler leave;
    leave.GetVar("l").Int(1).GetVar("f").Str("removeListener").Op(kCallMethod).Trace();
    Handler(a, "l", "onChanged", "l changed ", "text", &leave);
    Handler(a, "l", "onScroller", "l scroller ", "scroll");
    Handler(a, "fld", "onChanged", "own changed ", "length");
    Handler(a, "fld", "onScroller", "own scroller ", "scroll");
    // Added twice, held once.
    CallTraced(a, "fld", "addListener", "l");
    CallTraced(a, "fld", "addListener", "l");
    a.GetVar("fld").Str("_listeners").Op(kGetMember).Str("length").Op(kGetMember).Trace();
    a.GetVar("fld").Str("text").Str("a\rb\rc\rd\re").Op(kSetMember);
    a.GetVar("fld").Str("scroll").Int(3).Op(kSetMember);
    // The scroll set by the script is heard once its frame's actions have run, once: by the
    // field first.
    MoviePlayer<> p(FieldMovie(a));
    EXPECT_EQ(p.out, "true\ntrue\ntrue\ntrue\n2\nown scroller fld 3\nl scroller fld 3\n");
    p.out.clear();
    p.runner.RunQueued();
    p.runner.RunQueued();
    EXPECT_EQ(p.out, "");

    // The user's edit: the field first, then l, which leaves.
    SObject* node = p.At(1);
    ASSERT_TRUE(node && node->TextField());
    node->TextField()->SetText(u"typed", false);
    p.runner.TextFieldEdited(node, true);
    EXPECT_EQ(p.out, "own changed fld 5\nl changed fld typed\ntrue\n");
    p.out.clear();
    // One line left: the field scrolled back to the top, heard with the next actions by the
    // field alone, as l left.
    p.runner.RunQueued();
    EXPECT_EQ(p.out, "own scroller fld 1\n");
    p.out.clear();
    node->TextField()->SetText(u"again", false);
    p.runner.TextFieldEdited(node, true);
    EXPECT_EQ(p.out, "own changed fld 5\n");
}

TEST(TextFieldListenersTest, TheFieldOffItsOwnListHearsNothing)
{
    ActionAssembler a;
    Handler(a, "fld", "onChanged", "own changed ", "length");
    Handler(a, "fld", "onScroller", "own scroller ", "scroll");
    CallTraced(a, "fld", "removeListener", "fld");
    CallTraced(a, "fld", "removeListener", "fld");
    a.GetVar("fld").Str("text").Str("a\rb\rc\rd\re").Op(kSetMember);
    a.GetVar("fld").Str("scroll").Int(2).Op(kSetMember);
    MoviePlayer<> p(FieldMovie(a));
    EXPECT_EQ(p.out, "true\nfalse\n");
    p.out.clear();
    SObject* node = p.At(1);
    ASSERT_TRUE(node && node->TextField());
    node->TextField()->SetText(u"x", false);
    p.runner.TextFieldEdited(node, true);
    p.runner.RunQueued();
    EXPECT_EQ(p.out, "");
}

// Movies before version 6 hear of no scrolling.
TEST(TextFieldListenersTest, OldMoviesHearOfNoScroll)
{
    for (int version : {5, 6}) {
        SCOPED_TRACE(version);
        ActionAssembler a;
        Handler(a, "fld", "onScroller", "own scroller ", "scroll");
        a.GetVar("fld").Str("text").Str("a\rb\rc\rd\re").Op(kSetMember);
        a.GetVar("fld").Str("scroll").Int(2).Op(kSetMember);
        MoviePlayer<> p(FieldMovie(a, version));
        p.runner.RunQueued();
        EXPECT_EQ(p.out, version >= 6 ? "own scroller fld 2\n" : "");
    }
}

} // namespace
