// The values ExternalInterface exchanges with a container, written and read by the class's own
// statics, and its public methods where no container hosts the player.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/tests/ScriptCode.h"

namespace {

using namespace avm1test;

// Code is a callable that appends actions, so each use of kBridge emits the whole lookup again.
// GetVar pushes the root object, and each name with its GetMember replaces the object on the stack
// by that member, which leaves the class on top.
const Code kBridge = [](ActionAssembler& a) {
    a.GetVar("kestrel").Str("external").Op(kActionGetMember).Str("ExternalInterface").Op(kActionGetMember);
};

Code Bridge(const char* method, std::vector<Code> args) { return Call(kBridge, method, std::move(args)); }

// The value of the XML value text `xml`, read back through _toAS.
Code FromXML(const char* xml)
{
    // ignoreWhite has to be set before parseXML, which reads it while building the tree;
    // firstChild is then the root element of the text, such as the number element. The code leaves
    // its result in the variable v, not on the stack, and overwrites d and v on each use, so a
    // case must trace v before it reads the next text.
    return Seq({Let("d", New("XML", {})), Put(Var("d"), S("ignoreWhite"), B(true)), Do(Call(Var("d"), "parseXML", {S(xml)})),
                Let("v", Bridge("_toAS", {Get(Var("d"), S("firstChild"))}))});
}

TEST(ExternalInterfaceValues, MovieValuesAsTheContainersXML)
{
    // A case holds its name, the movie's version, the script and the text it traces, with a line
    // end for each Out. The booleans are joined by one addition and so share a line. The second
    // argument of _argumentsToXML is the index to begin at: with 1, the leading "f" is left out
    // and 2 and null are written.
    RunCases({
        {"string", 8, Out(Bridge("_toXML", {S("a<b")})), "<string>a&lt;b</string>\n"},
        {"number", 8, Out(Bridge("_toXML", {D(1.5)})), "<number>1.5</number>\n"},
        {"undefined", 8, Out(Bridge("_toXML", {U})), "<undefined/>\n"},
        {"null", 8, Out(Bridge("_toXML", {N})), "<null/>\n"},
        {"booleans", 8, Out(Op2(Bridge("_toXML", {B(true)}), Bridge("_toXML", {B(false)}), kActionAdd2)),
         "<true/><false/>\n"},
        {"array", 8, Out(Bridge("_toXML", {Arr({I(1), S("a")})})),
         "<array><property id=\"0\"><number>1</number></property><property id=\"1\"><string>a</string></property>"
         "</array>\n"},
        {"object", 8, Out(Bridge("_toXML", {Obj({{"k", B(true)}})})),
         "<object><property id=\"k\"><true/></property></object>\n"},
        {"function", 8, Out(Bridge("_toXML", {Fn({}, [](ActionAssembler&) {})})), "<null/>\n"},
        // The escape of the empty text is null before version 9, and string addition shows it.
        {"empty string v8", 8, Out(Bridge("_toXML", {S("")})), "<string>null</string>\n"},
        {"empty string v9", 9, Out(Bridge("_toXML", {S("")})), "<string></string>\n"},
        {"arguments", 8,
         Out(Bridge("_argumentsToXML", {Arr({S("f"), I(2), N}), I(1)})),
         "<arguments><number>2</number><null/></arguments>\n"},
    });
}

TEST(ExternalInterfaceValues, MovieValuesAsScriptLiterals)
{
    // The string case expects its quotes to gain backslashes and its ampersand entity to become a
    // bare ampersand. An object's literal stands in parentheses, since a script would otherwise
    // read the opening brace as a block. In the last case only the index 0 is enumerated, so the
    // array's length does not appear as a member.
    RunCases({
        {"string", 8, Out(Bridge("_toJS", {S("say \"hi\"&amp;")})), "\"say \\\"hi\\\"&\"\n"},
        {"array", 8, Out(Bridge("_toJS", {Arr({I(1), Arr({S("x")}), B(true)})})), "[1,[\"x\"],true]\n"},
        {"object", 8, Out(Bridge("_toJS", {Obj({{"a", I(1)}})})), "({a:1})\n"},
        {"other", 8, Out(Op2(Bridge("_toJS", {U}), Bridge("_toJS", {N}), kActionAdd2)), "undefinednull\n"},
        // The two halves of _toJS the bridge also offers on their own: elements by length,
        // members by enumeration, whatever the value's class.
        {"array part", 8, Out(Bridge("_arrayToJS", {Obj({{"length", I(2)}, {"0", S("a")}, {"1", I(3)}})})),
         "[\"a\",3]\n"},
        {"object part", 8, Out(Bridge("_objectToJS", {Arr({I(4)})})), "({0:4})\n"},
    });
}

TEST(ExternalInterfaceValues, TheContainersXMLAsMovieValues)
{
    // This reads the variable when the script runs, so after each FromXML it gives the newest
    // value.
    const Code v = Var("v");
    // The array case lists id 1 before id 0 and still joins to "7|b": the id places an element,
    // not its order in the text. In the object case the child that is not a property is passed
    // over although it has an id, so y stays undefined. The class case looks its text up as a
    // variable, here Model, which holds 9.
    RunCases({
        {"number", 8, Seq({FromXML("<number>42.5</number>"), Out(TypeOf(v)), Out(v)}), "number\n42.5\n"},
        {"string", 8, Seq({FromXML("<string>a&amp;b</string>"), Out(v)}), "a&b\n"},
        {"empty string v9", 9, Seq({FromXML("<string></string>"), Out(TypeOf(v)), Out(Length(v))}), "string\n0\n"},
        {"empty string v8", 8, Seq({FromXML("<string></string>"), Out(v)}), "null\n"},
        {"constants", 8,
         Seq({FromXML("<true/>"), Out(v), FromXML("<false/>"), Out(v), FromXML("<null/>"), Out(v), FromXML("<undefined/>"),
              Out(TypeOf(v)), FromXML("<date>1</date>"), Out(TypeOf(v))}),
         "true\nfalse\nnull\nundefined\nundefined\n"},
        {"array", 8,
         Seq({FromXML("<array><property id=\"1\"><string>b</string></property><property id=\"0\"><number>7</number>"
                      "</property></array>"),
              Out(Length(v)), Out(Call(v, "join", {S("|")}))}),
         "2\n7|b\n"},
        {"object", 8,
         Seq({FromXML("<object><property id=\"x\"><number>3</number></property><other id=\"y\"/>"
                      "<property id=\"o\"><object><property id=\"z\"><true/></property></object></property></object>"),
              Out(Get(v, S("x"))), Out(TypeOf(Get(v, S("y")))), Out(Get(Get(v, S("o")), S("z")))}),
         "3\nundefined\ntrue\n"},
        {"class", 8, Seq({Let("Model", I(9)), FromXML("<class>Model</class>"), Out(v)}), "9\n"},
    });
}

TEST(ExternalInterfaceValues, WithoutAContainerNothingIsCalledOrRegistered)
{
    // The last case takes only the type of the member, which gives "undefined" for a missing one
    // without calling it.
    RunCases({
        {"available", 8, Out(Get(kBridge, S("available"))), "false\n"},
        {"call", 8, Out(Bridge("call", {S("f"), I(1)})), "null\n"},
        {"addCallback", 8, Out(Bridge("addCallback", {S("f"), N, Fn({}, [](ActionAssembler&) {})})), "false\n"},
        {"hidden before version 8", 7, Out(TypeOf(Get(kBridge, S("call")))), "undefined\n"},
    });
}

// A request of the container reaches the method with its arguments, and the answer goes back as
// the request asks.
TEST(ExternalInterfaceValues, RequestsFromTheContainerReachTheMethod)
{
    // The sum takes base from this, so 100 + 1 + 2 = 103 shows both that the method ran on the
    // instance and that the arguments arrived as numbers; as strings they would have been
    // appended, giving 10012.
    const Code sum = Fn({"a", "b"}, Return(Op2(Op2(Get(Var("this"), S("base")), Var("a"), kActionAdd2), Var("b"), kActionAdd2)));
    const Code instance = Obj({{"base", I(100)}});
    // The returntype attribute picks the form of the answer, XML or a script literal, and a
    // request without one is answered in XML. _callIn takes the instance, the method and the
    // request text in that order.
    RunCases({
        {"xml answer", 8,
         Out(Bridge("_callIn", {instance, sum,
                                S("<invoke name=\"sum\" returntype=\"xml\"><arguments><number>1</number><number>2</number>"
                                  "</arguments></invoke>")})),
         "<number>103</number>\n"},
        {"script answer", 8,
         Out(Bridge("_callIn", {instance, Fn({"s"}, Return(Arr({Var("s")}))),
                                S("<invoke name=\"f\" returntype=\"javascript\"><arguments><string>q</string>"
                                  "</arguments></invoke>")})),
         "[\"q\"]\n"},
        {"no arguments", 8,
         Out(Bridge("_callIn", {instance, Fn({}, Return(Get(Var("arguments"), S("length")))), S("<invoke name=\"f\"/>")})),
         "<number>0</number>\n"},
    });
}

// A value that holds itself stops the actions as a runaway recursion would, and the player lives.
TEST(ExternalInterfaceValues, AValueThatHoldsItselfStopsTheActions)
{
    const std::string out =
        RunProgram([] {
            ActionAssembler a;
            // The member self leads back to o, so writing its properties never reaches an end. The
            // trace of "after" stands in the same actions, behind the failing call, to show
            // whether they went on.
            Seq({Let("o", Obj({})), Put(Var("o"), S("self"), Var("o")), Out(Bridge("_toXML", {Var("o")})), Out(S("after"))})(a);
            return a;
        }(), 8);
    // The message is searched for within the output, so its full wording may change around this
    // phrase. Getting here at all shows that the recursion did not exhaust the native stack.
    EXPECT_NE(out.find("levels of recursion were exceeded"), std::string::npos) << out;
    EXPECT_EQ(out.find("after"), std::string::npos) << out;
}

} // namespace
