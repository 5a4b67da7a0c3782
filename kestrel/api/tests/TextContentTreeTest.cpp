// The content tree of the script text engine edited by script: a group's children grouped,
// ungrouped, merged, split and replaced, with their group and block links and the errors of
// each edit; a text element's replaceText; and the block's queries over its lines (the first
// invalid line, the line at a text index, atom and word boundaries) and which lines an edit of
// the tree makes invalid.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrel/api/tests/support/TextBlockScript.h"
#include "kestrel/api/tests/support/TextEngineCase.h"

using namespace kestrel_api_test;

namespace content_tree_test {
namespace {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string Get(int reg, const std::string& property) { return GetLocal(reg) + "        getproperty " + property + "\n"; }

std::string Call(int reg, const std::string& method, const std::string& arguments, int count)
{
    return GetLocal(reg) + arguments + "        callproperty " + method + ", " + std::to_string(count) + "\n";
}

std::string CallVoid(int reg, const std::string& method, const std::string& arguments, int count)
{
    return GetLocal(reg) + arguments + "        callpropvoid " + method + ", " + std::to_string(count) + "\n";
}

std::string SetLocal(int reg) { return "        coerce_a\n        setlocal " + std::to_string(reg) + "\n"; }

std::string Same(const std::string& a, const std::string& b) { return a + b + "        strictequals\n"; }

// Pushes a new TextElement of `text` in the format that `format` pushes.
std::string NewText(const std::string& text, const std::string& format = "        pushnull\n")
{
    return "        findpropstrict \"kestrel.text.engine\"::TextElement\n" + Str(text.c_str()) + format +
           "        constructprop \"kestrel.text.engine\"::TextElement, 2\n";
}

// A new Vector.<ContentElement> of what each push leaves, in local `reg`.
std::string NewVector(int reg, const std::vector<std::string>& pushes)
{
    std::string s = "        getlex \"__AS3__.vec\"::Vector\n        getlex \"kestrel.text.engine\"::ContentElement\n"
                    "        applytype 1\n        construct 0\n" +
                    SetLocal(reg);
    for (const std::string& p : pushes)
        s += CallVoid(reg, "push", p, 1);
    return s;
}

std::string NewGroup(int reg, int vectorReg)
{
    return "        findpropstrict \"kestrel.text.engine\"::GroupElement\n" + GetLocal(vectorReg) +
           "        constructprop \"kestrel.text.engine\"::GroupElement, 1\n" + SetLocal(reg);
}

std::string Ints(int a, int b) { return PushInt(a) + PushInt(b); }

using TextContentTree = TextEngineCase;

// Locals: 2 the group, 3 the vector it was made of, 4 an element of no group, 5 a vector,
// 6 what an edit gave back, 7 a block; local 1 holds caught errors.
TEST_F(TextContentTree, GroupEditsKeepTheLinksOfTheTreeAndRefuseWhatWouldBreakIt)
{
    std::string s = NewVector(3, {NewText("ab"), NewText("cd"), NewText("ef")}) + NewGroup(2, 3);
    s += TraceValues({Get(2, "rawText"), Get(2, "elementCount")});
    // An empty vector leaves the children; one element twice, or one of another group, is refused.
    s += NewVector(5, {}) + CallVoid(2, "setElements", GetLocal(5), 1) + TraceValues({Get(2, "elementCount")});
    s += NewText("z") + SetLocal(4) + NewVector(5, {GetLocal(4), GetLocal(4)});
    s += TryErrorId(1, CallVoid(2, "setElements", GetLocal(5), 1));
    s += NewVector(5, {Call(2, "getElementAt", PushInt(0), 1)});
    s += TryErrorId(2, CallVoid(2, "setElements", GetLocal(5), 1));
    // The group keeps its own vector: what the script pushes to its vector later is not a child.
    s += CallVoid(3, "push", NewText("gh"), 1) + TraceValues({Get(2, "rawText"), Get(2, "elementCount")});
    // An empty group at index 1; a range that ends before it begins.
    s += Call(2, "groupElements", Ints(1, 1), 2) + SetLocal(6);
    s += TraceValues({Get(2, "elementCount"), Same(Call(2, "getElementAt", PushInt(1), 1), GetLocal(6)),
                      Get(6, "elementCount"), Same(Get(6, "groupElement"), GetLocal(2)), Get(2, "rawText")});
    s += TryErrorId(3, Call(2, "groupElements", Ints(2, 1), 2) + "        pop\n");
    // Ungrouping an empty group changes nothing; a text element is no group.
    s += CallVoid(2, "ungroupElements", PushInt(1), 1) + TraceValues({Get(2, "elementCount")});
    s += TryErrorId(4, CallVoid(2, "ungroupElements", PushInt(0), 1));
    // "cd" and "ef" become one element; a range over the group is refused and changes nothing.
    s += Call(2, "mergeTextElements", Ints(2, 4), 2) + SetLocal(6);
    s += TraceValues({Get(6, "text"), Get(2, "elementCount"), Same(Call(2, "getElementAt", PushInt(2), 1), GetLocal(6)),
                      Get(2, "rawText")});
    s += TryErrorId(5, Call(2, "mergeTextElements", Ints(0, 2), 2) + "        pop\n");
    s += TraceValues({Get(2, "elementCount"), Get(2, "rawText")});
    // Splitting at 0 puts an empty element before the one split, which keeps its text.
    s += Call(2, "splitTextElement", Ints(0, 0), 2) + SetLocal(6);
    s += TraceValues({Get(6, "text"), Get(2, "elementCount"),
                      Call(2, "getElementAt", PushInt(0), 1) + "        getproperty text\n        getproperty length\n",
                      Same(Call(2, "getElementAt", PushInt(1), 1), GetLocal(6))});
    s += TryErrorId(6, Call(2, "splitTextElement", Ints(1, 2), 2) + "        pop\n");
    // Nothing to replace gives null; the removed elements leave the group.
    s += TraceValues({Same(Call(2, "replaceElements", Ints(0, 0) + "        pushnull\n", 3), "        pushnull\n"),
                      Get(2, "elementCount")});
    s += NewVector(5, {NewText("XY")}) + Call(2, "replaceElements", Ints(0, 2) + GetLocal(5), 3) + SetLocal(6);
    s += TraceValues({Get(6, "length"), Same(Call(6, "pop", "", 0) + "        getproperty groupElement\n",
                                              "        pushnull\n"),
                      Get(2, "rawText"), Get(2, "elementCount")});
    // Children by text index and by identity.
    s += TraceValues({Call(2, "getElementAtCharIndex", PushInt(2), 1) + "        getproperty text\n",
                      Call(2, "getElementIndex", Call(2, "getElementAt", PushInt(2), 1), 1),
                      Call(2, "getElementIndex", GetLocal(4), 1)});
    s += TryErrorId(7, Call(2, "getElementAtCharIndex", PushInt(6), 1) + "        pop\n");
    // The first two children become a group of their own, which cannot take its own parent.
    s += Call(2, "groupElements", Ints(0, 2), 2) + SetLocal(6);
    s += TraceValues({Get(2, "elementCount"), Same(Get(6, "groupElement"), GetLocal(2)),
                      Same(Call(6, "getElementAt", PushInt(0), 1) + "        getproperty groupElement\n", GetLocal(6)),
                      Get(2, "rawText")});
    s += NewVector(5, {GetLocal(2)});
    s += TryErrorId(8, Call(6, "replaceElements", Ints(0, 0) + GetLocal(5), 3) + "        pop\n");
    // In a block: text indexes and the block reach every child; a child cannot be the content.
    s += "        findpropstrict \"kestrel.text.engine\"::TextBlock\n" + GetLocal(2) +
         "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n" + SetLocal(7);
    s += TraceValues({Call(2, "getElementAt", PushInt(1), 1) + "        getproperty textBlockBeginIndex\n",
                      Get(4, "textBlockBeginIndex"),
                      Same(Call(6, "getElementAt", PushInt(0), 1) + "        getproperty textBlock\n", GetLocal(7))});
    s += TryErrorId(9, GetLocal(7) + Call(2, "getElementAt", PushInt(1), 1) + "        setproperty content\n");
    // Ungrouping brings the inner group's children back as the outer group's, in the block.
    s += CallVoid(2, "ungroupElements", PushInt(0), 1);
    s += TraceValues({Get(2, "elementCount"),
                      Same(Call(2, "getElementAt", PushInt(0), 1) + "        getproperty groupElement\n", GetLocal(2)),
                      Same(Call(2, "getElementAt", PushInt(0), 1) + "        getproperty textBlock\n", GetLocal(7)),
                      Get(6, "textBlock")});
    EXPECT_EQ(TracesOf(s), (std::vector<std::string>{
                               "abcdef 3", "3", "2004", "2004", "abcdef 3",         // vectors
                               "4 true 0 true abcdef", "2006", "4", "2004",         // group, ungroup
                               "cdef 3 true abcdef", "2004", "3 abcdef",            // merge
                               "ab 4 0 true", "2006",                               // split
                               "true 4", "2 true XYcdef 3",                         // replace
                               "cdef 2 -1", "2006",                                 // lookups
                               "2 true true XYcdef", "2004",                        // group, loop
                               "2 -1 true", "2004", "3 true true null"}));          // in a block
}

TEST_F(TextContentTree, ReplaceTextKeepsTheCharactersBetweenReversedIndexesTwice)
{
    const std::string text = "        getproperty text\n";
    std::string s = NewText("abc") + SetLocal(4);
    s += CallVoid(4, "replaceText", Ints(0, 0) + Str(""), 3) + TraceValues({Get(4, "text")});
    s += CallVoid(4, "replaceText", Ints(1, 2) + Str("XY"), 3) + TraceValues({Get(4, "text")});
    s += GetLocal(4) + Str("abc") + "        setproperty text\n";
    s += CallVoid(4, "replaceText", Ints(2, 1) + Str(""), 3) + TraceValues({Get(4, "text")});
    s += TryErrorId(1, CallVoid(4, "replaceText", Ints(0, 5) + Str(""), 3));
    s += "        findpropstrict \"kestrel.text.engine\"::TextElement\n"
         "        constructprop \"kestrel.text.engine\"::TextElement, 0\n" +
         SetLocal(5);
    s += TryErrorId(2, CallVoid(5, "replaceText", Ints(0, 1) + Str("x"), 3));
    s += CallVoid(5, "replaceText", Ints(0, 0) + Str("x"), 3) + TraceValues({Get(5, "text")});
    EXPECT_EQ(TracesOf(s), (std::vector<std::string>{"abc", "aXYc", "abbc", "2006", "2006", "x"}));
}

// Turned runs do not nest: text in a turned group, or a group around turned text, keeps its
// rotation whatever is asked; an unknown name and null are refused as such.
TEST_F(TextContentTree, TextRotationsDoNotNest)
{
    auto rotate = [](int reg, const char* value) {
        return GetLocal(reg) + (value ? Str(value) : std::string("        pushnull\n")) +
               "        setproperty textRotation\n";
    };
    std::string s = NewText("a") + SetLocal(4) + NewVector(3, {GetLocal(4)}) + NewGroup(2, 3);
    s += TryErrorId(1, rotate(4, "auto")) + TryErrorId(2, rotate(4, nullptr));
    s += rotate(2, "rotate90") + TryErrorId(3, rotate(4, "rotate0"));
    s += NewText("b") + SetLocal(6) + rotate(6, "rotate270") + NewVector(5, {GetLocal(6)});
    s += TryErrorId(4, CallVoid(2, "setElements", GetLocal(5), 1));
    s += NewGroup(7, 5) + TryErrorId(5, rotate(7, "rotate0"));
    s += TraceValues({Get(2, "textRotation"), Get(4, "textRotation"), Get(6, "textRotation"), Get(7, "textRotation")});
    EXPECT_EQ(TracesOf(s), (std::vector<std::string>{"2008", "2007", "2004", "2004", "2004",
                                                     "rotate90 rotate0 rotate270 rotate0"}));
}

// Locals: 8 the format (DejaVu Sans, 16 pixels), 3 the group's vector, 2 the group, 7 the
// block, 9 a line; local 1 holds caught errors.
std::string BlockOfThreeTexts(int width,
                              const std::vector<std::string>& texts = {"one two ", "three four ", "five six"})
{
    const std::string format = GetLocal(8);
    std::string s = "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n"
                    "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" +
                    Str("DejaVu Sans") +
                    "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n        pushshort 16\n"
                    "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n" +
                    SetLocal(8);
    std::vector<std::string> pushes;
    for (const std::string& text : texts)
        pushes.push_back(NewText(text, format));
    s += NewVector(3, pushes);
    s += NewGroup(2, 3) + "        findpropstrict \"kestrel.text.engine\"::TextBlock\n" + GetLocal(2) +
         "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n" + SetLocal(7);
    const std::string w = "        pushshort " + std::to_string(width) + "\n";
    s += Call(7, "createTextLine", "        pushnull\n" + w, 2) + SetLocal(9) + "        jump maketest\n" +
         "    make:\n        label\n" + Call(7, "createTextLine", GetLocal(9) + w, 2) + SetLocal(9) +
         "    maketest:\n" + GetLocal(9) + "        iftrue make\n";
    return s;
}

// Traces each line of the block in local 7 as its first text index and validity.
std::string TraceLines(const std::string& label)
{
    return Get(7, "firstLine") + SetLocal(9) + "        jump " + label + "test\n    " + label + ":\n        label\n" +
           TraceValues({Get(9, "textBlockBeginIndex"), Get(9, "validity")}) + Get(9, "nextLine") + SetLocal(9) +
           "    " + label + "test:\n" + GetLocal(9) + "        iftrue " + label + "\n";
}

TEST_F(TextContentTree, BlocksFindTheirLinesAndBoundariesAndAnInsertionInvalidatesFromTheLineBefore)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    // Lines of "one two three four five six" at 80 pixels.
    std::string s = BlockOfThreeTexts(80);
    s += TraceLines("before");
    s += TraceValues({Same(Get(7, "firstInvalidLine"), "        pushnull\n"),
                      Same(Call(7, "getTextLineAtCharIndex", PushInt(0), 1), Get(7, "firstLine")),
                      Same(Call(7, "getTextLineAtCharIndex", PushInt(26), 1), Get(7, "lastLine"))});
    s += TryErrorId(1, Call(7, "getTextLineAtCharIndex", PushInt(27), 1) + "        pop\n");
    s += TraceValues({Call(7, "findNextAtomBoundary", PushInt(0), 1), Call(7, "findPreviousAtomBoundary", PushInt(5), 1),
                      Call(7, "findNextWordBoundary", PushInt(0), 1), Call(7, "findPreviousWordBoundary", PushInt(6), 1),
                      Call(7, "findNextWordBoundary", PushInt(9), 1)});
    s += TryErrorId(2, "        findpropstrict \"kestrel.text.engine\"::TextBlock\n"
                       "        constructprop \"kestrel.text.engine\"::TextBlock, 0\n" +
                           std::string("        pushint 0\n        callproperty findNextWordBoundary, 1\n        pop\n"));
    // "x " goes in before "five six": the line before the one holding index 19 and all after it
    // are invalid, the lines before stay.
    s += NewVector(5, {NewText("x ", GetLocal(8))}) + Call(2, "replaceElements", Ints(2, 2) + GetLocal(5), 3) +
         "        pop\n";
    s += TraceLines("after");
    s += TraceValues({Get(7, "firstInvalidLine") + "        getproperty textBlockBeginIndex\n"});
    // A boundary inside an invalid line cannot be read; one in a valid line can, in the new text.
    s += TryErrorId(3, Call(7, "findNextAtomBoundary", PushInt(20), 1) + "        pop\n");
    s += TraceValues({Call(7, "findNextWordBoundary", PushInt(0), 1)});
    // New content: every line is invalid.
    s += GetLocal(7) + NewText("new", GetLocal(8)) + "        setproperty content\n";
    s += TraceValues({Same(Get(7, "firstInvalidLine"), Get(7, "firstLine"))});
    // Word boundaries stand at both ends of a word, as ICU's word iterator finds them.
    EXPECT_EQ(TracesOf(s), (std::vector<std::string>{"0 valid", "8 valid", "19 valid", "true true true", "2006",
                                                     "1 4 3 4 13", "2006", "0 valid", "8 invalid", "19 invalid",
                                                     "8", "2160", "3", "true"}));
}

std::vector<std::string> TracesOfVersion(const std::string& ctor, uint8_t version)
{
    MovieSpec spec;
    spec.source = DocumentSource(ctor);
    spec.version = version;
    Movie m(BuildMovie(spec));
    return m.lines;
}

// A new format or rotation for an element of no characters leaves the lines as they are; a
// replaceText lays the whole block out again in newer content, from the line before the edit's
// in older content.
TEST_F(TextContentTree, EditsInvalidateByWhatTheyChangeAndTheVersion)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    std::string s = BlockOfThreeTexts(80, {"one two ", "", "three four ", "five six"});
    s += Call(2, "getElementAt", PushInt(1), 1) + GetLocal(8) + "        setproperty elementFormat\n";
    s += Call(2, "getElementAt", PushInt(1), 1) + Str("rotate0") + "        setproperty textRotation\n";
    s += TraceValues({Same(Get(7, "firstInvalidLine"), "        pushnull\n")});
    s += Call(2, "getElementAt", PushInt(3), 1) + Ints(0, 0) + Str("x") + "        callpropvoid replaceText, 3\n";
    s += TraceLines("after");
    const struct {
        uint8_t version;
        const char* first;
    } cases[] = {{25, "0 valid"}, {26, "0 invalid"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        EXPECT_EQ(TracesOfVersion(s, c.version), (std::vector<std::string>{"true", c.first, "8 invalid", "19 invalid"}));
    }
}

// Elements without text of their own answer null for both texts; a graphic answers its one
// character and an empty text.
TEST_F(TextContentTree, ElementsWithoutTextAnswerNull)
{
    std::string s = "        findpropstrict \"kestrel.text.engine\"::TextElement\n"
                    "        constructprop \"kestrel.text.engine\"::TextElement, 0\n" +
                    SetLocal(4) +
                    "        findpropstrict \"kestrel.text.engine\"::GroupElement\n"
                    "        constructprop \"kestrel.text.engine\"::GroupElement, 0\n" +
                    SetLocal(5) +
                    "        findpropstrict \"kestrel.text.engine\"::GraphicElement\n"
                    "        constructprop \"kestrel.text.engine\"::GraphicElement, 0\n" +
                    SetLocal(6);
    s += TraceValues({Get(4, "rawText"), Get(4, "text"), Get(5, "rawText"), Get(5, "text")});
    s += TraceValues({Get(6, "rawText") + "        pushint 0\n        callproperty charCodeAt, 1\n",
                      Same(Get(6, "text"), Str(""))});
    EXPECT_EQ(TracesOf(s), (std::vector<std::string>{"null null null null", "65007 true"}));
}

// Released lines leave the list and every line after them no longer holds; two lines given
// in the wrong order are taken in list order, and the list stays whole.
TEST_F(TextContentTree, ReleasedLinesLeaveTheListInEitherOrder)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    std::string s = BlockOfThreeTexts(80);
    s += Get(7, "firstLine") + SetLocal(4) + Get(4, "nextLine") + SetLocal(5) + Get(7, "lastLine") + SetLocal(6);
    s += CallVoid(7, "releaseLines", GetLocal(5) + GetLocal(5), 2);
    s += TraceValues({Same(Get(4, "nextLine"), GetLocal(6)), Same(Get(6, "previousLine"), GetLocal(4)),
                      Get(4, "validity"), Get(5, "validity"), Same(Get(5, "textBlock"), "        pushnull\n"),
                      Get(6, "validity")});
    s += CallVoid(7, "releaseLines", GetLocal(6) + GetLocal(4), 2);
    s += TraceValues({Same(Get(7, "firstLine"), "        pushnull\n"), Same(Get(7, "lastLine"), "        pushnull\n"),
                      Get(4, "validity"), Same(Get(4, "nextLine"), "        pushnull\n"),
                      Same(Get(6, "textBlock"), "        pushnull\n"), Same(Get(7, "firstInvalidLine"), "        pushnull\n")});
    // A line of no list of this block is refused.
    s += TryErrorId(1, CallVoid(7, "releaseLines", GetLocal(4) + GetLocal(4), 2));
    EXPECT_EQ(TracesOf(s), (std::vector<std::string>{"true true valid invalid true invalid",
                                                     "true true invalid true true true", "2004"}));
}

// Where two texts of a group meet, the second one's first character takes the boundary bits
// (here its kerning) of the group's format when the group has one, else of the first text:
// "A" and "V" set with kerning off kern where their group's format turns kerning on.
TEST_F(TextContentTree, WhereTwoTextsMeetTheirGroupsFormatDecidesTheKerning)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    auto newFormat = [](int reg, const char* kerning) {
        return "        findpropstrict \"kestrel.text.engine\"::ElementFormat\n"
               "        findpropstrict \"kestrel.text.engine\"::FontDescription\n" +
               Str("DejaVu Sans") +
               "        constructprop \"kestrel.text.engine\"::FontDescription, 1\n        pushshort 40\n"
               "        constructprop \"kestrel.text.engine\"::ElementFormat, 2\n" +
               SetLocal(reg) + GetLocal(reg) + Str(kerning) + "        setproperty kerning\n";
    };
    // The width of the line of "AV" whose group has a format of that kerning, or none.
    auto width = [&](const char* groupKerning) {
        std::string s = newFormat(8, "off");
        s += NewVector(3, {NewText("A", GetLocal(8)), NewText("V", GetLocal(8))});
        if (groupKerning) {
            s += newFormat(6, groupKerning);
            s += "        findpropstrict \"kestrel.text.engine\"::GroupElement\n" + GetLocal(3) + GetLocal(6) +
                 "        constructprop \"kestrel.text.engine\"::GroupElement, 2\n" + SetLocal(2);
        } else {
            s += NewGroup(2, 3);
        }
        s += "        findpropstrict \"kestrel.text.engine\"::TextBlock\n" + GetLocal(2) +
             "        constructprop \"kestrel.text.engine\"::TextBlock, 1\n" + SetLocal(7);
        s += Call(7, "createTextLine", "        pushnull\n        pushshort 1000\n", 2) + SetLocal(9);
        s += TraceValues({Get(9, "textWidth")});
        const std::vector<std::string> traces = TracesOf(s);
        EXPECT_EQ(traces.size(), 1u);
        return traces.empty() ? 0.0 : std::stod(traces[0]);
    };
    const double none = width(nullptr), off = width("off"), on = width("on");
    EXPECT_GT(none, 0);
    EXPECT_EQ(off, none);
    // DejaVu Sans kerns the pair by more than a pixel at 40 pixels.
    EXPECT_LT(on, off - 1);
}

}  // namespace
}  // namespace content_tree_test
