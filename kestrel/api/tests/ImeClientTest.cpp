// The input method's requests for a focused object of a script movie, served by the client an
// "imeStartComposition" listener names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/ImeClientBridge.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;
using kestrel_api::DisplayObjectObject;
using kestrel_api::ImeClause;
using kestrel_api::ImeClientBridge;

namespace {

// Stands in for the window's side of the input method and keeps a list of the calls made to it.
// The tests compare the lists as a whole, so a call too many fails them as surely as a missing
// one.
class RecordingImeWindow : public kestrel_api::ImeWindow {
public:
    bool OldMovieImeMode() const override { return oldMode; }
    void SetImeEnabled(bool on) override
    {
        // Recorded even when the state does not change, so that a needless switch shows up in the
        // list.
        enabled.push_back(on);
        isOn = on;
    }
    bool ImeEnabled() const override { return isOn; }
    void SetUpdatingComposition(bool on) override { updating.push_back(on); }
    // Starts switched on, so the first switch a test can expect is to off.
    bool isOn = true;
    std::vector<bool> updating;
    // Set by a test to make the window claim that it composes the movie's text itself.
    bool oldMode = false;
    std::vector<bool> enabled;
};

// In a method, register 0 is the object itself and the parameters follow from 1.
std::string ImeLocal(int n) { return "        getlocal " + std::to_string(n) + "\n"; }

// A getter of the client answering `value`.
std::string ImeIntGetter(const char* name, int value)
{
    // The value is pushed as a signed byte, so it has to lie between -128 and 127.
    return std::string("    getter ") + name + "() : int {\n        pushbyte " + std::to_string(value) +
           "\n        returnvalue\n    }\n";
}

// The document class hears "imeStartComposition" (naming itself the client when `names`)
// and "textInput", and answers as a client that traces what it is told.
std::string ImeClientMembers(bool names)
{
    // Pushes the first clause of the array in register 2. The index is a runtime value, hence the
    // multiname that takes its name from the stack. The clause's properties are read from it, so
    // "update" is traced in full only when there is at least one clause.
    const std::string first =
        "        getlocal2\n        pushbyte 0\n        getproperty MultinameL([PackageNamespace(\"\")])\n";
    // The number given with each label has to match the values pushed before it: "update" pushes
    // the text, the clause count, four fields of the first clause and the two positions, which
    // makes 8. The selection getters answer an anchor of 7 and an active end of 3, a selection
    // made backwards.
    return "    method onStart(e:*) : void {\n        getlocal0\n        pushscope\n" + TraceLabelled("start", "", 0) +
           (names ? "        getlocal1\n        getlocal0\n        setproperty imeClient\n" : "") +
           "        returnvoid\n    }\n"
           "    method onInput(e:*) : void {\n        getlocal0\n        pushscope\n" +
           TraceLabelled("input", "        getlocal1\n        getproperty text\n", 1) +
           "        returnvoid\n    }\n"
           "    method updateComposition(text:*, attributes:*, s:*, e:*) : void {\n        getlocal0\n        pushscope\n" +
           TraceLabelled("update",
                    ImeLocal(1) + "        getlocal2\n        getproperty length\n" + first +
                        "        getproperty relativeStart\n" + first + "        getproperty relativeEnd\n" + first +
                        "        getproperty selected\n" + first + "        getproperty converted\n" + ImeLocal(3) +
                        ImeLocal(4),
                    8) +
           "        returnvoid\n    }\n"
           "    method confirmComposition(text:*, preserve:*) : void {\n        getlocal0\n        pushscope\n" +
           TraceLabelled("confirm", ImeLocal(1) + ImeLocal(2), 2) + "        returnvoid\n    }\n" +
           "    method getTextBounds(s:*, e:*) : * {\n        getlocal0\n        pushscope\n"
           "        findpropstrict \"kestrel.geom\"::Rectangle\n        pushdouble 1.4\n        pushdouble 2.6\n"
           "        pushbyte 10\n        pushbyte 5\n        constructprop \"kestrel.geom\"::Rectangle, 4\n"
           "        returnvalue\n    }\n" +
           ImeIntGetter("compositionStartIndex", 2) + ImeIntGetter("compositionEndIndex", 5) +
           ImeIntGetter("selectionAnchorIndex", 7) + ImeIntGetter("selectionActiveIndex", 3) +
           "    method selectRange(a:*, b:*) : void {\n        getlocal0\n        pushscope\n" +
           TraceLabelled("select", ImeLocal(1) + ImeLocal(2), 2) + "        returnvoid\n    }\n" +
           "    method getTextInRange(s:*, e:*) : * {\n        getlocal0\n        pushscope\n" +
           TraceLabelled("range", ImeLocal(1) + ImeLocal(2), 2) + "        pushstring \"abc\"\n        returnvalue\n    }\n";
}

std::string ImeListenerSetup()
{
    // Both listeners are methods of the document object and are added to that same object, so the
    // events must be sent to it or be inherited by it.
    return "        getlocal0\n        pushstring \"imeStartComposition\"\n        getlocal0\n"
           "        getproperty onStart\n        callpropvoid addEventListener, 2\n"
           "        getlocal0\n        pushstring \"textInput\"\n        getlocal0\n"
           "        getproperty onInput\n        callpropvoid addEventListener, 2\n";
}

// A movie whose document object is the client (or only hears of compositions), with the focus.
struct ImeMovie {
    // Builds and starts the movie, then gives its document object the focus, as requests go to the
    // focused object. A missing document leaves `root` null, so the tests check it first.
    explicit ImeMovie(bool names, const std::string& more = "")
        : m(Build(names, more))
    {
        // The host's objects live on the movie's collected heap, which has to be entered before
        // they are touched from outside a script.
        corvex::GCEnterScope entered(&m.gc);
        root = m.host.RootClip();
        if (root)
            m.host.SetFocusObject(root);
    }
    // Static because it runs in the constructor's initializer list, before the members of the
    // object exist.
    static std::vector<uint8_t> Build(bool names, const std::string& more)
    {
        MovieSpec spec;
        spec.source = DocumentSource(ImeListenerSetup(), ImeClientMembers(names) + more);
        TestHeap();
        return BuildMovie(spec);
    }
    // Runs the request; false when the host had no focused object for it.
    bool Ask(const std::function<void(ImeClientBridge&, DisplayObjectObject*)>& request)
    {
        // The answer tells only whether the request was run; what came of it has to be carried out
        // through the lambda's captures.
        return m.host.ImeRequest(request);
    }
    Movie m;
    DisplayObjectObject* root = nullptr;
    RecordingImeWindow window;
};

TEST(ImeClient, ACompositionGoesToTheClientTheListenerNames)
{
    ImeMovie t(true);
    ASSERT_NE(t.root, nullptr);
    // Drops whatever loading the movie traced, so the list checked at the end begins with the
    // first request.
    t.m.lines.clear();
    // One clause over positions 0 to 2, selected and not converted; the client traces it as "0 2
    // true false".
    const std::vector<ImeClause> clauses = {{0, 2, true, false}};
    // The flags start as false and the numbers as 0, so the values expected below can only have
    // been written by the bridge.
    bool inRange = false, selected = false, bounded = false, text = false, hasClient = false;
    int32_t from = 0, to = 0, anchor = 0, active = 0;
    SRECT bounds;
    std::u16string got;
    // The requests share one bridge and their order matters: the first update finds the client,
    // the queries use it, and the confirmation lets it go.
    ASSERT_TRUE(t.Ask([&](ImeClientBridge& ime, DisplayObjectObject* target) {
        EXPECT_NE(t.m.host.core()->findClassByName("kestrel.text.ime.IIMEClient"), nullptr);
        EXPECT_EQ(target, t.root);
        EXPECT_TRUE(ime.WantsImeComposition(target));
        ime.UpdateComposition(target, t.window, u"ka", clauses, 1, 2);
        ime.UpdateComposition(target, t.window, u"kan", clauses, 3, 3);  // the client stays
        inRange = ime.GetCompositionRange(&from, &to);
        selected = ime.GetSelectionRange(target, t.window, &anchor, &active, &hasClient);
        bounded = ime.GetTextBounds(0, 2, &bounds);
        ime.SelectRange(4, 6);
        text = ime.GetTextInRange(0, 3, &got);
        // Confirming does two things, in this order: the client's confirmComposition is called,
        // then the text goes out as a "textInput" event. They show as "confirm kanji false" and
        // "input kanji".
        ime.ConfirmComposition(target, u"kanji", false);
        EXPECT_EQ(ime.Client(), nullptr);  // let go once confirmed
        // Text can be sent without a composition and without a client, since the event goes to the
        // focused object itself.
        EXPECT_TRUE(ime.DispatchTextInput(target, u"x"));
    }));
    EXPECT_TRUE(inRange);
    EXPECT_EQ(from, 2);
    EXPECT_EQ(to, 5);
    EXPECT_TRUE(selected && hasClient);
    // The client answered an anchor of 7 and an active end of 3, but the bridge hands back the
    // lower position first.
    EXPECT_EQ(anchor, 3);
    EXPECT_EQ(active, 7);
    EXPECT_TRUE(bounded);
    // Whole pixels, rounded: x 1.4 .. 11.4, y 2.6 .. 7.6.
    EXPECT_EQ(bounds.xmin, 1);
    EXPECT_EQ(bounds.xmax, 11);
    EXPECT_EQ(bounds.ymin, 3);
    EXPECT_EQ(bounds.ymax, 8);
    EXPECT_TRUE(text);
    EXPECT_EQ(got, u"abc");
    // A client was found, so the input method never had to be switched.
    EXPECT_TRUE(t.window.enabled.empty());
    // The window hears when each update of the client begins and ends.
    EXPECT_EQ(t.window.updating, (std::vector<bool>{true, false, true, false}));
    // "start" stands here once for two updates: the client named at the first is kept for the
    // second. The lines of selectRange and getTextInRange show that the positions arrive
    // unchanged.
    const std::vector<std::string> expected = {
        "start", "update ka 1 0 2 true false 1 2", "update kan 1 0 2 true false 3 3", "select 4 6", "range 0 3",
        "confirm kanji false", "input kanji", "input x"};
    EXPECT_EQ(t.m.lines, expected) << Joined(t.m.lines);
}

TEST(ImeClient, WithoutAClientTheInputMethodIsSwitchedOffAndNothingIsAnswered)
{
    ImeMovie t(false);
    ASSERT_NE(t.root, nullptr);
    t.m.lines.clear();
    // These start as true so that the false expected below has to be written by the failing
    // requests.
    bool selected = true, text = true, hasClient = true;
    int32_t a = 0, b = 0;
    std::u16string got;
    ASSERT_TRUE(t.Ask([&](ImeClientBridge& ime, DisplayObjectObject* target) {
        // The listener hears the event but names nobody, so the input method is switched off and
        // no update is begun.
        ime.UpdateComposition(target, t.window, u"ka", {}, 0, 2);
        selected = ime.GetSelectionRange(target, t.window, &a, &b, &hasClient);
        text = ime.GetTextInRange(0, 1, &got);
        ime.ConfirmComposition(target, u"ka", true);  // no client: no "textInput" either
    }));
    EXPECT_FALSE(selected || hasClient || text);
    // Both ends are -1 when there is no client to ask, which cannot be mistaken for an empty
    // selection at 0.
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    // Switched off once, although the listener was asked twice: the second search does not repeat
    // the call.
    EXPECT_EQ(t.window.enabled, std::vector<bool>{false});
    EXPECT_TRUE(t.window.updating.empty());  // no client, no update
    // With no client to keep, a later request asks the listener again.
    EXPECT_EQ(t.m.lines, (std::vector<std::string>{"start", "start"})) << Joined(t.m.lines);

    // The text of a movie the window composes itself asks nobody.
    t.m.lines.clear();
    // The bridge asks the window for this mode before it sends "imeStartComposition", so not even
    // "start" is traced.
    t.window.oldMode = true;
    t.Ask([&](ImeClientBridge& ime, DisplayObjectObject* target) {
        ime.UpdateComposition(target, t.window, u"ka", {}, 0, 2);
    });
    EXPECT_TRUE(t.m.lines.empty()) << Joined(t.m.lines);
}

// A client whose members throw: the errors stay inside the bridge, each request failing.
TEST(ImeClient, AClientsErrorsTakeTheFailureAnswer)
{
    // The getter throws a plain string, so an error that escaped into the trace could be found by
    // its text.
    const std::string throwing = "    getter verticalTextLayout() : * {\n        pushstring \"bad\"\n        throw\n    }\n";
    ImeMovie t(true, throwing);
    ASSERT_NE(t.root, nullptr);
    // Starts as true, so the false below is the failure answer and not a leftover.
    bool vertical = true;
    ASSERT_TRUE(t.Ask([&](ImeClientBridge& ime, DisplayObjectObject* target) {
        ime.UpdateComposition(target, t.window, u"ka", {}, 0, 2);
        vertical = ime.IsVerticalTextLayout();
    }));
    EXPECT_FALSE(vertical);
    // The error must not be reported either, so no traced line may contain it.
    for (const std::string& line : t.m.lines)
        EXPECT_EQ(line.find("bad"), std::string::npos) << Joined(t.m.lines);
}

// Only an interactive object that is not a text field has compositions of its own.
TEST(ImeClient, NoFocusedObjectNoRequest)
{
    ImeMovie t(true);
    ASSERT_NE(t.root, nullptr);
    {
        // A scope of its own, so that the heap is left again before the request below is made.
        corvex::GCEnterScope entered(&t.m.gc);
        t.m.host.SetFocusObject(nullptr);
    }
    bool ran = false;
    // A request without a focused object is not run at all; the flag shows that the lambda was
    // never entered.
    EXPECT_FALSE(t.Ask([&](ImeClientBridge&, DisplayObjectObject*) { ran = true; }));
    EXPECT_FALSE(ran);
}

}  // namespace

namespace {

// Works on the text field that the movie keeps in register 1.
std::string SetType(const char* type)
{
    return std::string("        getlocal1\n        pushstring \"") + type + "\"\n        setproperty type\n";
}

// The focused field's type switches the window's input method: off for dynamic text, on for
// input text, only when it is not already so, and never for a password field.
TEST(ImeClient, TheTypeOfTheFocusedFieldSwitchesTheInputMethod)
{
    // The type is set once before the field has the focus, which must not reach the window. With
    // the focus, "dynamic" and "input" follow twice each, so that the second of each pair has
    // nothing to change. In the end the field becomes a password field, and another change of type
    // must leave the window alone.
    const std::string body =
        "        findpropstrict \"kestrel.text\"::TextField\n        constructprop \"kestrel.text\"::TextField, 0\n"
        "        coerce_a\n        setlocal1\n        getlocal0\n        getlocal1\n        callpropvoid addChild, 1\n" +
        SetType("input") +
        "        getlocal0\n        getproperty stage\n        getlocal1\n        setproperty focus\n"
        "        findpropstrict trace\n        getlocal0\n        getproperty stage\n        getproperty focus\n"
        "        getlocal1\n        strictequals\n        callpropvoid trace, 1\n" +
        SetType("dynamic") + SetType("dynamic") + SetType("input") + SetType("input") +
        "        getlocal1\n        pushtrue\n        setproperty displayAsPassword\n" + SetType("dynamic");
    MovieSpec spec;
    spec.source = DocumentSource(body, "");
    TestHeap();
    const std::vector<uint8_t> swf = BuildMovie(spec);
    // Created empty, because the document's constructor runs while the movie loads and the window
    // has to be in place by then.
    Movie m;
    RecordingImeWindow window;
    m.host.inputMethod = &window;
    m.Load(swf);
    // The script found its field in `stage.focus`; without the focus the type changes would prove
    // nothing.
    EXPECT_EQ(m.lines, std::vector<std::string>{"true"}) << Joined(m.lines);
    // Eight property changes come down to two calls: off at the first "dynamic" with the focus, on
    // at the following "input".
    EXPECT_EQ(window.enabled, (std::vector<bool>{false, true}));
    // The window is declared after the movie and so is destroyed before it; the host must not keep
    // a pointer to it.
    m.host.inputMethod = nullptr;
}

}  // namespace
