/*
 * Runs short assembled scripts and checks which built-in objects get reported to a notice sink as
 * they are made. Each table row pairs a script with the kinds it should report, in order. A helper
 * runs the script in an interpreter of its own with a recording sink attached, then hands the
 * recorded kinds back for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/interp/ActionCodes.h"
#include "kestrel/avm1/tests/QuietNoticeSink.h"
#include "kestrel/avm1/tests/ScriptCode.h"

using namespace avm1;
using namespace avm1test;

namespace {

// Hears the instances the built-in constructors hand to a debugger, by kind.
struct InstanceLog final : QuietNoticeSink {
    std::vector<int> kinds;
    // Keeps the kind, not the pointer, so the log stays readable after the object is gone; repeats
    // are kept, so two PrintJobs give two entries.
    void InstanceMade(ScriptObject* o) override { kinds.push_back(int(o->Kind())); }
};

// new TextField.StyleSheet(): the class is a member of TextField.
Code NewSheet()
{
    // The argument count goes deepest, then the object, then the member name on top.
    return [](ActionAssembler& a) { a.Int(0).GetVar("TextField").Str("StyleSheet").Op(kActionNewMethod); };
}

std::vector<int> InstancesShown(const Code& code, int version)
{
    Interpreter in([](const std::string&) {});
    InstanceLog log;
    in.SetNoticeSink(&log);
    ActionAssembler a;
    code(a);
    const std::vector<uint8_t> bytes = a.Bytes();
    // EXPECT, since gtest's ASSERT macros need a void function; after a failed run the kinds
    // logged so far are still compared.
    EXPECT_TRUE(in.RunBlock(bytes.data(), int32_t(bytes.size()), version, nullptr));
    // The log is declared after the interpreter and so destroyed before it; detaching leaves no
    // pointer to a dead sink.
    in.SetNoticeSink(nullptr);
    return log.kinds;
}

}  // namespace

TEST(InstanceNoticesTest, EachConstructorShowsTheInstanceItMade)
{
    struct Case {
        const char* name;
        Code code;
        std::vector<int> kinds;
    };
    const int sound = int(ObjectKind::kSound), node = int(ObjectKind::kXMLNode), xml = int(ObjectKind::kXML);
    // Parsing alone reports no nodes: "<a><b/></a>" gives just {xml}, while reading firstChild of
    // "<a/>" adds node after it.
    const std::vector<Case> cases = {
        {"TextField", Let("o", New("TextField", {})), {int(ObjectKind::kTextField)}},
        {"TextFormat", Let("o", New("TextFormat", {S("_sans"), I(12)})), {int(ObjectKind::kTextFormat)}},
        {"TextField.StyleSheet", Let("o", NewSheet()), {int(ObjectKind::kStyleSheet)}},
        {"XMLNode", Let("o", New("XMLNode", {I(1), S("a")})), {node}},
        {"XML", Let("o", New("XML", {S("<a><b/></a>")})), {xml}},
        {"an XML node's object when a script first reaches it",
         Seq({Let("o", New("XML", {S("<a/>")})), Let("c", Get(Var("o"), S("firstChild")))}),
         {xml, node}},
        {"Number", Let("o", New("Number", {I(3)})), {int(ObjectKind::kNumber)}},
        {"Boolean", Let("o", New("Boolean", {})), {int(ObjectKind::kBoolean)}},
        {"Number called without new", Let("o", Global("Number", {I(3)})), {}},
        {"Sound", Let("o", New("Sound", {})), {sound}},
        {"PrintJob", Let("o", New("PrintJob", {})), {int(ObjectKind::kPrintJob)}},
        {"MovieClipLoader", Let("o", New("MovieClipLoader", {})), {int(ObjectKind::kMovieClipLoader)}},
        {"a second PrintJob, which owns no job", Seq({Let("p", New("PrintJob", {})), Let("q", New("PrintJob", {}))}),
         {int(ObjectKind::kPrintJob), int(ObjectKind::kPrintJob)}},
        // What makes no instance shows none.
        {"Sound called without new", Let("o", Global("Sound", {})), {}},
        {"XMLNode without its value", Let("o", New("XMLNode", {I(1)})), {}},
        {"TextFormat called without new", Let("o", Global("TextFormat", {})), {}},
        {"XML called without new", Let("o", Global("XML", {S("<a/>")})), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InstancesShown(c.code, 9), c.kinds) << c.name;
}
