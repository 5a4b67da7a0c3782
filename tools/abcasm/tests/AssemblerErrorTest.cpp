// Faulty sources: each is refused with its place and what is wrong, and no source, however
// cut short, makes the assembler fail in any other way.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tools/abcasm/AsmError.h"
#include "tools/abcasm/Assembler.h"

namespace abcasm {
namespace {

// Turns both outcomes into a string, so one table can hold refused and accepted sources. Only
// AsmError is caught; any other exception escapes and fails the test.
std::string errorOf(const std::string& source) {
    try {
        assemble("t.abs", source);
    } catch (const AsmError& e) {
        return e.what();
    }
    return "(assembled)";
}

std::string inBody(const std::string& lines) { return "method @m() {\n" + lines + "}\n"; }

// Each source is assembled on its own and the start of its message compared, with file, line and
// column. Changing the wording or the reported place of an error means changing its row here.
TEST(AssemblerErrorTest, FaultsAreReportedWithTheirPlace) {
    struct Case {
        std::string source;
        std::string message;
    };
    // Columns count from 1: in "    jump nowhere" the operand follows four spaces and five
    // characters, so it is reported at column 10. Rows expecting "(assembled)" mark the limits of
    // a check. A lone pop underflows when the heights have to be computed, yet the same pop is
    // accepted once .maxstack and .maxscope are given.
    const Case cases[] = {
        {inBody("    bogus\n"), "t.abs:2:5: error: unknown opcode 'bogus'"},
        {inBody("    jump nowhere\n"), "t.abs:2:10: error: undefined label 'nowhere'"},
        {inBody("    pushbyte 300\n"), "t.abs:2:14: error: a byte 300 is out of range -128..255"},
        {inBody("    getlocal\n    returnvoid\n"), "t.abs:2:13: error: opcode 'getlocal' needs an operand"},
        {inBody("    getlocal x\n"), "t.abs:2:14: error: expected a register, found 'x'"},
        {inBody("    returnvoid 5\n"), "t.abs:2:16: error: expected the end of the line, found number 5"},
        {inBody("    callproperty foo\n"), "t.abs:2:21: error: expected ',' between the operands of callproperty, found the end of the line"},
        {inBody("    callsuperid\n"), "t.abs:2:5: error: opcode 'callsuperid' is not accepted in input code; write its bytes with .bytes"},
        {inBody("a:\na:\n    returnvoid\n"), "t.abs:3:1: error: label 'a' is already defined"},
        {inBody("    newfunction @nope\n    returnvoid\n"), "t.abs:2:18: error: undefined method @nope"},
        {inBody("    getlocal0\n    newclass Missing\n    returnvoid\n"), "t.abs:3:14: error: undefined class 'Missing'"},
        {inBody("    pushstring \"abc\n"), "t.abs:2:16: error: unterminated string"},
        {inBody("    pushstring \"\\q\"\n"), "t.abs:2:17: error: unknown escape \\q"},
        {inBody("    pop\n"), "t.abs:2:5: error: the operand stack underflows; the heights cannot be computed, give .maxstack and .maxscope"},
        {inBody("    getlocal0\n    iftrue a\n    pushnull\na:\n    returnvoid\n"),
         "t.abs:6:5: error: paths join here with different heights (stack 0 and 1, scope 0 and 0); the heights cannot be computed, give .maxstack and .maxscope"},
        {inBody("    .maxstack 1\n    .maxscope 0\n    pop\n    returnvoid\n"), "(assembled)"},
        {inBody("    .frob 1\n"), "t.abs:2:5: error: unknown body directive '.frob'"},
        {inBody("    .try from a to b target c\n    returnvoid\n"), "t.abs:2:5: error: undefined label 'a'"},
        {inBody("    getproperty nons::x\n"), "t.abs:2:17: error: unknown namespace 'nons'"},
        {inBody("    pushint 4294967296\n"), "t.abs:2:13: error: an int 4294967296 is out of range -2147483648..2147483647"},
        {"method @m(...", "t.abs:1:14: error: expected ')' after '...' (the rest parameter comes last), found the end of the file"},
        {"method @m(a:*, *)\n", "t.abs:1:16: error: either every parameter is named or none is"},
        {"method @m(a:* = 1, b:*)\n", "t.abs:1:20: error: a parameter without a default follows one with a default"},
        {"method @m() native \"a;b\"\n", "t.abs:1:13: error: 'a;b' is not a C++ qualified name"},
        {"method @m()\nmethod @m()\n", "t.abs:2:9: error: method @m is already defined"},
        {"class A {\n    cinit = @c\n}\nmethod @c()\n", "t.abs:1:7: error: class 'A' has no iinit"},
        {"class A native \"x\" instancesize \"1; int y\" {\n}\n", "t.abs:1:33: error: '1; int y' is not a plain C++ constant expression"},
        {"script {\n    var x = @\n}\n", "t.abs:2:13: error: expected a value, found '@'"},
        {"script {\n    init = @i\n    class Nope\n}\nmethod @i()\n", "t.abs:3:11: error: undefined class 'Nope'"},
        {"script {\n    init = @i\n    var x meta @none\n}\nmethod @i()\n", "t.abs:3:17: error: undefined metadata @none"},
        {"script {\n    var x\n}\n", "t.abs:1:8: error: script has no init"},
        {"frob\n", "t.abs:1:1: error: expected a declaration (namespace, metadata, method, class, script), found 'frob'"},
        {"method @m() {\n    returnvoid\n", "t.abs:1:13: error: method body is not closed"},
        {"\x01", "t.abs:1:1: error: unexpected byte 0x01"},
        {"namespace QName = PackageNamespace(\"\")\nnamespace QName = PackageNamespace(\"\")\n",
         "t.abs:2:11: error: namespace alias 'QName' is already defined"},
        {inBody("    pushdouble 1e\n"), "t.abs:2:16: error: malformed number '1e'"},
        {inBody("    .maxstack 1\n    .maxscope 0\n    pushdouble 0x123456789ABCDEF0123456789\n    returnvoid\n"), "(assembled)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        std::string got = errorOf(c.source);
        // Only as many characters as the expected message has are compared, so a row may leave out
        // the tail of a long message. An empty expected message would match anything. If the
        // actual text is shorter, substr returns all of it and the comparison fails; the full text
        // is printed on a mismatch.
        EXPECT_EQ(got.substr(0, c.message.size()), c.message) << got;
    }
}

// A name nested 200 deep has to end in an ordinary error, so the assembler's nesting limit must
// stay below that depth.
TEST(AssemblerErrorTest, DeeplyNestedNamesAreRefused) {
    std::string name = "x";
    // Each round wraps the name as the first argument: x becomes TypeName(x, x), then
    // TypeName(TypeName(x, x), x), and so on.
    for (int i = 0; i < 200; i++) name = "TypeName(" + name + ", x)";
    std::string got = errorOf(inBody("    getproperty " + name + "\n"));
    // Searches within the message because the column where the limit is hit is not part of what is
    // tested.
    EXPECT_NE(got.find("error: names nested too deeply"), std::string::npos) << got;
}

// Every prefix of the sample program either assembles or is refused with an AsmError.
TEST(AssemblerErrorTest, TruncatedSourcesNeverFailOtherwise) {
    // ABCASM_FIXTURES must be defined when this is built and name the directory holding
    // sample.abs. Binary mode keeps the bytes as stored, so the cuts fall at the file's real byte
    // positions.
    std::ifstream in(std::string(ABCASM_FIXTURES) + "/sample.abs", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string source = s.str();
    // A file that fails to open leaves the source empty, and the loop would then try only the
    // empty text. This stops the test instead.
    ASSERT_GT(source.size(), 100u);
    int refused = 0;
    // The bounds include both the empty source and the whole file. Every length is assembled from
    // scratch, so the time grows roughly with the square of the sample's size; keep the sample
    // small.
    for (size_t n = 0; n <= source.size(); n++) {
        try {
            // Success is as good as an AsmError here, since a cut between declarations can leave a
            // valid program. Any other exception leaves the loop and fails the test.
            assemble("t.abs", source.substr(0, n));
        } catch (const AsmError&) {
            refused++;
        }
    }
    // At least one cut must be refused, or the loop would also pass with an assembler that accepts
    // everything.
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace abcasm
