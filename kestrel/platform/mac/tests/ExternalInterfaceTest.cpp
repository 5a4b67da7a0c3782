// ExternalInterface in a player that no page hosts: the bridge natives answer as without a page,
// the text escapes are the bridge's own, and functions a movie registers are reached through the
// host's call-in, replaced by a second registration and gone with their movie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"
#include "kestrel/swf/tests/support/ActionAssembler.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace externalinterfacetest {

using swftest::ActionAssembler;

// These action codes are below 0x80, so each is a bare byte without a payload and Op takes the
// code alone. An action at 0x80 or above carries data, as the 0x9A that loads the child movie
// further down does.
constexpr uint8_t kActionGetMember = 0x4E;
constexpr uint8_t kActionCallMethod = 0x52;
constexpr uint8_t kActionCallFunction = 0x3D;
constexpr uint8_t kActionStringAdd = 0x21;
constexpr uint8_t kActionReturn = 0x3E;

// kestrel.external.ExternalInterface.<method>(args...), its result left on the stack.
ActionAssembler& CallBridge(ActionAssembler& a, const char* method, const std::vector<std::string>& args,
                            const ActionAssembler* function = nullptr) {
    // The arguments lie on the stack with the first one on top, so the function, which is the last
    // argument, has to be pushed before the others. An empty name makes the definition an
    // expression whose value stays on the stack.
    if (function) a.DefineFunction("", {"request"}, *function);
    // Pushing runs from last to first: {"nothing", "not a function"} goes down as "not a
    // function", then "nothing", and the method sees "nothing" as its first argument.
    for (auto it = args.rbegin(); it != args.rend(); ++it) a.Str(*it);
    // The count has to take in the function. If it were left out, the call would leave one value
    // behind on the stack and every later step would read shifted operands.
    a.Int(int32_t(args.size() + (function ? 1 : 0)));
    a.GetVar("kestrel").Str("external").Op(kActionGetMember).Str("ExternalInterface").Op(kActionGetMember);
    // The call takes the name, the object, the count and then that many arguments, and pushes one
    // result. A caller has to consume that result, which the tests do with Trace.
    return a.Str(method).Op(kActionCallMethod);
}

// function(request) { return prefix + request; }
ActionAssembler Answering(const std::string& prefix) {
    ActionAssembler body;
    // The string add joins the lower operand to the front of the upper one, so the prefix has to
    // be pushed first: "second " and "x" give "second x".
    body.Str(prefix).GetVar("request").Op(kActionStringAdd).Op(kActionReturn);
    return body;
}

// The version is a parameter because the natives answer differently by it: an empty escape is ""
// in a version 9 movie and null in a version 8 one. The actions have to come before the ShowFrame
// of the frame they belong to.
std::vector<uint8_t> MovieOf(int version, const ActionAssembler& actions) {
    swftest::SwfBuilder b(uint8_t(version), {0, 2000, 0, 2000});
    b.DoAction(actions.Bytes());
    b.ShowFrame().End();
    return b.Build();
}

class ExternalInterfaceBridge : public LoadingPlayer {
protected:
    // Plays the host's part by calling straight into the script side. `found` is needed beside the
    // reply because an empty reply is ambiguous: a registered function that fails gives "" just as
    // an unknown name does.
    std::string CallIn(const std::string& name, const std::string& request, bool* found) {
        std::string reply;
        *found = scripts_.CallExternalCallback(name, request, &reply);
        return reply;
    }
};

TEST_F(ExternalInterfaceBridge, WithoutAPageTheNativesAnswerAsTheyMust) {
    ActionAssembler a;
    // `available` is a property, so it is read as a member and can't go through CallBridge, which
    // would call it.
    a.GetVar("kestrel").Str("external").Op(kActionGetMember).Str("ExternalInterface").Op(kActionGetMember);
    a.Str("available").Op(kActionGetMember).Trace();
    CallBridge(a, "_initJS", {}).Trace();
    CallBridge(a, "_evalJS", {"1 + 1"}).Trace();
    CallBridge(a, "_callOut", {"<invoke name=\"f\" returntype=\"xml\"><arguments></arguments></invoke>"}).Trace();
    CallBridge(a, "_objectID", {}).Trace();
    CallBridge(a, "_useSetReturnValueHack", {}).Trace();
    // Holds all five characters that have an entity. The quoted ampersand has to come out as
    // "&quot;&amp;&quot;"; escaping the ampersands after the quotes would turn each "&quot;" into
    // "&amp;quot;".
    CallBridge(a, "_escapeXML", {"<a href='x'>\"&\"</a>"}).Trace();
    // One pass: "&amp;lt;" gives "&lt;", not "<".
    CallBridge(a, "_unescapeXML", {"&amp;lt; &quot;&apos;&gt; &nbsp;"}).Trace();
    // The newline, the quotes, the carriage return and the backslash each become a two-character
    // escape, and no quotes are put around the result, so whoever builds a script from it has to
    // add them.
    CallBridge(a, "_jsQuoteString", {"a\n\"b\"\r\\"}).Trace();
    CallBridge(a, "_escapeXML", {""}).Trace();
    Play(MovieOf(9, a));
    // Traces come in the order of the calls above, so a new call needs its answer at the same
    // place here. "&nbsp;" comes back as it went in, since it is not among the entities that are
    // undone.
    EXPECT_EQ(traces, (std::vector<std::string>{"false", "null", "null", "null", "null", "false",
                                                "&lt;a href=&apos;x&apos;&gt;&quot;&amp;&quot;&lt;/a&gt;",
                                                "&lt; \"'> &nbsp;", "a\\n\\\"b\\\"\\r\\\\", ""}));
}

// The class's native table answers null at an index that names no method, as its methods
// do when they have nothing to give.
TEST_F(ExternalInterfaceBridge, AnIndexThatNamesNoMethodAnswersNull) {
    ActionAssembler a;
    for (int32_t index : {9, 50, 99}) {
        // ASnative(14, index)(), called as the function itself.
        a.Int(0);
        // The 0 pushed before this is the argument count of the outer call. It waits beneath while
        // ASnative(14, index) takes its own two arguments and leaves the function on top of it.
        a.Int(index).Int(14).Int(2).Str("ASnative").Op(kActionCallFunction);
        // An empty method name calls the object on the stack itself, here with the waiting count
        // of 0.
        a.Str("").Op(kActionCallMethod).Trace();
    }
    Play(MovieOf(9, a));
    EXPECT_EQ(traces, (std::vector<std::string>{"null", "null", "null"}));
}

TEST_F(ExternalInterfaceBridge, AnEmptyEscapeIsNullBeforeVersionNine) {
    ActionAssembler a;
    // The same call gives "" in the version 9 movie above. The second call shows that text which
    // isn't empty is still answered in version 8.
    CallBridge(a, "_escapeXML", {""}).Trace();
    CallBridge(a, "_jsQuoteString", {"x"}).Trace();
    Play(MovieOf(8, a));
    EXPECT_EQ(traces, (std::vector<std::string>{"null", "x"}));
}

TEST_F(ExternalInterfaceBridge, RegisteredFunctionsAreCalledInReplacedAndRefused) {
    ActionAssembler a;
    const ActionAssembler first = Answering("first "), second = Answering("second ");
    CallBridge(a, "_addCallback", {"echo"}, &first).Trace();
    // Replacing a registration is reported as success, the same as making it, so the movie can't
    // tell the two apart by the result.
    CallBridge(a, "_addCallback", {"echo"}, &second).Trace();
    // A name is needed, and a function.
    CallBridge(a, "_addCallback", {""}, &first).Trace();
    // Here the second string stands where the function would, so the argument count is right and
    // the refusal comes from the value's type.
    CallBridge(a, "_addCallback", {"nothing", "not a function"}).Trace();
    Play(MovieOf(9, a));
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "true", "false", "false"}));
    bool found = false;
    // A function registered through the native gets the request text as it stands, neither parsed
    // nor unescaped, and its result is the reply without any wrapping. The prefix tells which of
    // the two registrations answered.
    EXPECT_EQ(CallIn("echo", "<invoke name=\"echo\"/>", &found), "second <invoke name=\"echo\"/>");
    EXPECT_TRUE(found);
    // The refused registration left no trace: the name is unknown to the host, not known with
    // nothing to call.
    EXPECT_EQ(CallIn("nothing", "x", &found), "");
    EXPECT_FALSE(found);
    // The replaced one waits with its movie; a reset takes every callback.
    EXPECT_EQ(player_.GetExternalInterfaceState().retired.size(), 1u);
    player_.ResetPlayer(true);
    EXPECT_TRUE(player_.GetExternalInterfaceState().callbacks.empty());
    EXPECT_TRUE(player_.GetExternalInterfaceState().retired.empty());
    CallIn("echo", "x", &found);
    EXPECT_FALSE(found);
}

// A movie of the newer machine registers a method: the host's request gives it its arguments, and
// its result is the reply, in the bridge's value text; a second registration of the name by the
// same movie replaces the first; a reset takes it.
TEST_F(ExternalInterfaceBridge, AMethodOfTheNewerMachineAnswersInValueText) {
    kestrel_api_test::MovieSpec spec;
    // Template for one registration in the constructor: the class is the receiver, then come the
    // name "echo" and the method read from `this` (local 0). The %s stands for the method's name.
    const std::string add = R"(        getlex "kestrel.external"::ExternalInterface
        pushstring "echo"
        getlocal0
        getproperty %s
        callpropvoid addCallback, 2
)";
    auto adding = [&](const char* method) {
        std::string text = add;
        text.replace(text.find("%s"), 2, method);
        return text;
    };
    // Both methods register under "echo", `first` and then `pair`, so the replies below, which are
    // arrays of two, can come from `pair` alone. The trace at the end is reached if neither
    // registration throws.
    spec.source = kestrel_api_test::DocumentSource(adding("first") + adding("pair") + R"(        findpropstrict trace
        pushstring "added"
        callpropvoid trace, 1
)",
                                                   R"(    method first() : * {
        pushstring "first"
        returnvalue
    }
    method pair(a:*, b:*) : * {
        getlocal1
        getlocal2
        newarray 2
        returnvalue
    }
)");
    Play(kestrel_api_test::BuildMovie(spec));
    ASSERT_EQ(traces, (std::vector<std::string>{"added"}));
    struct CallCase {
        const char* request;
        const char* reply;
    };
    // Unlike the raw callbacks above, these requests are parsed into arguments and the result is
    // written back as value text. The first case calls pair("a & b", 3), and the returned array
    // lists its elements as properties "0" and "1", with the ampersand escaped again.
    for (const CallCase& c : {
             CallCase{"<invoke name=\"echo\" returntype=\"xml\"><arguments><string>a &amp; b</string><number>3"
                      "</number></arguments></invoke>",
                      "<array><property id=\"0\"><string>a &amp; b</string></property><property id=\"1\"><number>"
                      "3</number></property></array>"},
             CallCase{"<invoke name=\"echo\" returntype=\"xml\"><arguments><array><property id=\"0\"><true/>"
                      "</property></array><null/></arguments></invoke>",
                      "<array><property id=\"0\"><array><property id=\"0\"><true/></property></array></property>"
                      "<property id=\"1\"><null/></property></array>"},
             // Too few arguments for the method: its error stays the movie's, and there is no reply.
             CallCase{"<invoke name=\"echo\" returntype=\"xml\"><arguments></arguments></invoke>", ""},
             // Damaged arguments call nothing.
             CallCase{"<invoke name=\"echo\" returntype=\"xml\"><arguments><string>open</arguments></invoke>", ""},
         }) {
        bool found = false;
        EXPECT_EQ(CallIn("echo", c.request, &found), c.reply) << c.request;
        // Holds for the two failing cases as well: `found` says that the name is registered, not
        // that the call succeeded.
        EXPECT_TRUE(found);
    }
    // The one retired entry is `first`, displaced by `pair`.
    EXPECT_EQ(player_.GetExternalInterfaceState().retired.size(), 1u);
    player_.ResetPlayer(true);
    bool found = false;
    CallIn("echo", "<invoke name=\"echo\"/>", &found);
    EXPECT_FALSE(found);
}

// A movie loaded into a level registers a function; once it is unloaded, the host finds none.
TEST_F(ExternalInterfaceBridge, ACallbackGoesWithItsMovie) {
    ActionAssembler child;
    const ActionAssembler answer = Answering("child ");
    CallBridge(child, "_addCallback", {"fromChild"}, &answer).Trace();
    const std::string childUrl = Write("child.swf", MovieOf(9, child));
    ActionAssembler parent;
    // Action 0x9A takes the target from the top of the stack and the URL from beneath it, hence
    // the push order. Its flag byte of 0 asks for a plain movie load: no variables are sent and
    // none are loaded.
    parent.Str(childUrl).Str("_level1").Op(0x9A, {0});
    Play(MovieOf(9, parent));
    // The child loads after the parent has played, so its registration has to be waited for. Its
    // trace is the signal, as the parent traces nothing.
    ServeUntil([&] { return !traces.empty(); });
    ASSERT_EQ(traces, (std::vector<std::string>{"true"}));
    bool found = false;
    // Calling successfully before the unload matters: it proves that the later miss comes from the
    // unload and not from a registration that never took.
    EXPECT_EQ(CallIn("fromChild", "hi", &found), "child hi");
    EXPECT_TRUE(found);
    player_.UnloadTarget(LoadTarget::Level(1), nullptr);
    CallIn("fromChild", "hi", &found);
    EXPECT_FALSE(found);
}

// A page, where a platform has one: the prelude reaches it once, and while its script runs the
// movie cannot be replaced.
class RecordingPage : public ExternalPage {
public:
    explicit RecordingPage(CorePlayer& player) : player_(player) {}
    bool EvaluateScript(const std::string& script, std::string* reply) override {
        scripts.push_back(script);
        // Runs inside the movie's own call to the page, which is the moment the rule is about.
        // Each script overwrites both results, so the test sees those of the last one.
        replacedLevel0 = player_.LoadURL("other.swf", LoadTarget::Level(0), 0, nullptr, nullptr, false, {}, "");
        // Variables loaded into level 0 replace no movie: they still go.
        variablesIntoLevel0 = player_.LoadURL(variablesUrl, LoadTarget::Level(0), loadflags::kVariables, nullptr,
                                              nullptr, false, {}, "");
        *reply = "42";
        return true;
    }
    bool CallOut(const std::string& request, std::string* reply) override {
        *reply = "<string>" + request + "</string>";
        return true;
    }
    void AddCallback(const std::string& name) override { names.push_back(name); }
    bool UseSetReturnValueHack() override { return true; }
    std::vector<std::string> scripts, names;
    // Starts as a pointer that isn't null and is never followed, so that finding null afterwards
    // proves LoadURL refused. The next field starts null for the opposite reason.
    URLStream* replacedLevel0 = reinterpret_cast<URLStream*>(1);
    URLStream* variablesIntoLevel0 = nullptr;
    std::string variablesUrl;

private:
    CorePlayer& player_;
};

TEST_F(ExternalInterfaceBridge, APageGetsThePreludeOnceAndKeepsTheMovieInPlace) {
    RecordingPage page(player_);
    page.variablesUrl = Write("vars.txt", {'a', '=', '1'});
    player_.externalPage = &page;
    ActionAssembler a;
    CallBridge(a, "_initJS", {}).Trace();
    // The second call must not send the prelude again: the page ends up with two scripts, the
    // prelude and "6 * 7", where a repeat would make three.
    CallBridge(a, "_initJS", {}).Trace();
    CallBridge(a, "_evalJS", {"6 * 7"}).Trace();
    CallBridge(a, "_callOut", {"ping"}).Trace();
    const ActionAssembler answer = Answering("");
    CallBridge(a, "_addCallback", {"f"}, &answer).Trace();
    CallBridge(a, "_useSetReturnValueHack", {}).Trace();
    Play(MovieOf(9, a));
    // The page is a local that is destroyed before the fixture's player, so the pointer has to be
    // cleared while the page still lives.
    player_.externalPage = nullptr;
    // Both _initJS calls trace null although the page answered "42" to the prelude: that reply
    // isn't passed on to the movie. The replies to _evalJS and _callOut arrive as raw text.
    EXPECT_EQ(traces, (std::vector<std::string>{"null", "null", "42", "<string>ping</string>", "true", "true"}));
    ASSERT_EQ(page.scripts.size(), 2u);
    EXPECT_EQ(page.scripts[0], ExternalInterface::kPagePrelude);
    EXPECT_EQ(page.scripts[1], "6 * 7");
    EXPECT_EQ(page.replacedLevel0, nullptr);
    EXPECT_NE(page.variablesIntoLevel0, nullptr);
    EXPECT_EQ(page.names, (std::vector<std::string>{"f"}));
    // The mark that a call to the page is running has to be down again by now, as it would
    // otherwise outlast the call it stands for.
    EXPECT_FALSE(player_.inExternalInterfaceCall);
}


// A page that answers script text only when asked to, and call requests always.
class AnsweringPage : public ExternalPage {
public:
    bool EvaluateScript(const std::string& script, std::string* reply) override {
        scripts.push_back(script);
        // The script is recorded even when it is declined. Returning false is what sends the
        // movie's call on to CallOut, so an empty `evalReply` selects the second road.
        if (evalReply.empty()) return false;
        *reply = evalReply;
        return true;
    }
    bool CallOut(const std::string& request, std::string* reply) override {
        requests.push_back(request);
        *reply = "<object><property id=\"got\"><string>yes</string></property></object>";
        return true;
    }
    void AddCallback(const std::string& name) override { names.push_back(name); }
    bool UseSetReturnValueHack() override { return hack; }
    std::string evalReply;
    bool hack = false;
    std::vector<std::string> scripts, requests, names;
};

// kestrel.external.ExternalInterface.call("f", 1, "a<b"), traced as its member "got" or itself.
ActionAssembler CallF() {
    ActionAssembler a;
    // "r" lies beneath the three arguments and the call doesn't touch it. It waits there as the
    // variable name that SetVariable needs under the value, and storing the result lets it be
    // traced twice.
    a.Str("r").Str("a<b").Int(1).Str("f").Int(3);
    a.GetVar("kestrel").Str("external").Op(kActionGetMember).Str("ExternalInterface").Op(kActionGetMember);
    a.Str("call").Op(kActionCallMethod);
    a.Op(0x1D /* SetVariable */).GetVar("r").Trace();
    a.GetVar("r").Str("got").Op(kActionGetMember).Trace();
    return a;
}

TEST_F(ExternalInterfaceBridge, ACallGoesToThePageAsScriptThenAsARequest) {
    AnsweringPage page;
    player_.externalPage = &page;
    Play(MovieOf(9, CallF()));
    player_.externalPage = nullptr;
    // The movie never calls _initJS here, yet the prelude comes first: `call` sends it by itself,
    // because its script relies on the __kestrel__toXML function.
    ASSERT_EQ(page.scripts.size(), 2u);
    EXPECT_EQ(page.scripts[0], ExternalInterface::kPagePrelude);
    EXPECT_EQ(page.scripts[1],
              "try { __kestrel__toXML(f(1,\"a<b\")) ; } catch (e) { \"<undefined/>\"; }");
    // The same argument is written differently on each road: a quoted literal "a<b" in the script,
    // but a&lt;b in the request.
    EXPECT_EQ(page.requests, (std::vector<std::string>{"<invoke name=\"f\" returntype=\"xml\"><arguments>"
                                                       "<number>1</number><string>a&lt;b</string></arguments></invoke>"}));
    // The page's <object> reply is turned into a real object, so its member "got" can be read.
    EXPECT_EQ(traces, (std::vector<std::string>{"[object Object]", "yes"}));
}

TEST_F(ExternalInterfaceBridge, APageThatAnswersTheScriptAndReturnsByTheObject) {
    AnsweringPage page;
    page.evalReply = "<number>5</number>";
    page.hack = true;
    player_.externalPage = &page;
    Play(MovieOf(9, CallF()));
    player_.externalPage = nullptr;
    ASSERT_EQ(page.scripts.size(), 2u);
    // The object has no id here: the return goes by the script's value.
    EXPECT_EQ(page.scripts[1], "try { __kestrel__toXML(f(1,\"a<b\")) ; } catch (e) { \"<undefined/>\"; }");
    // A script that was answered settles the call. Sending the request too would run the page's
    // function twice.
    EXPECT_TRUE(page.requests.empty());
    // The reply became the number 5, which has no member "got", hence the undefined.
    EXPECT_EQ(traces, (std::vector<std::string>{"5", "undefined"}));
}

TEST_F(ExternalInterfaceBridge, ACallbackAnswersThePagesRequestsInItsFormat) {
    AnsweringPage page;
    player_.externalPage = &page;
    // addCallback("sum", {base: 100}, function (a, b) { return this.base + a + b; })
    ActionAssembler sum;
    // 0x47 is the typed add, which sums numbers but joins as soon as one side is a string. It
    // works from the left: (base + a) + b.
    sum.GetVar("this").Str("base").Op(kActionGetMember).GetVar("a").Op(0x47).GetVar("b").Op(0x47).Op(kActionReturn);
    ActionAssembler a;
    a.DefineFunction("", {"a", "b"}, sum);
    // The object initializer takes the count of pairs from the top, then each value with its name
    // beneath, so this builds {base: 100}. It goes on the stack after the function and before the
    // name because it is the middle argument.
    a.Str("base").Int(100).Int(1).Op(0x43 /* InitObject */);
    a.Str("sum").Int(3);
    a.GetVar("kestrel").Str("external").Op(kActionGetMember).Str("ExternalInterface").Op(kActionGetMember);
    a.Str("addCallback").Op(kActionCallMethod).Trace();
    // A falsy method registers nothing.
    a.Int(0).Null().Str("none").Int(3);
    a.GetVar("kestrel").Str("external").Op(kActionGetMember).Str("ExternalInterface").Op(kActionGetMember);
    a.Str("addCallback").Op(kActionCallMethod).Trace();
    Play(MovieOf(9, a));
    EXPECT_EQ(traces, (std::vector<std::string>{"true", "false"}));
    // The refused "none" is missing, so the page hears of a name only when its registration
    // succeeded.
    EXPECT_EQ(page.names, (std::vector<std::string>{"sum"}));
    bool found = false;
    // 100 + 1 + 2 makes 103, which shows both that `this` is the object given at registration and
    // that the arguments arrive as numbers; as strings they would give "10012".
    EXPECT_EQ(CallIn("sum",
                     "<invoke name=\"sum\" returntype=\"xml\"><arguments><number>1</number><number>2</number>"
                     "</arguments></invoke>",
                     &found),
              "<number>103</number>");
    EXPECT_TRUE(found);
    // The request's return type picks the reply's format, here a quoted script literal in place of
    // a tagged value. With one argument `b` is undefined, so 100 + "x" + undefined joins to
    // 100xundefined; a missing argument is no error for this kind of function.
    EXPECT_EQ(CallIn("sum", "<invoke name=\"sum\" returntype=\"javascript\"><arguments><string>x</string>"
                            "</arguments></invoke>", &found),
              "\"100xundefined\"");
    player_.externalPage = nullptr;
}

}  // namespace externalinterfacetest
