// An untyped local that holds an int on one path and a Number (or a uint) on another joins
// as a Number, which the compiled code holds as a double: the int is converted on its edge
// and the loop no longer boxes at every turn. Each value must stay the interpreter's: -0,
// NaN, sums past 2^31, a uint's unsigned value, fractions and ints read back as atoms.
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// local 1 starts as <start> (an int) and gets <turn> once in a loop; <after> reads it.
std::string looped(const std::string& name, const std::string& start, const std::string& turn,
                   const std::string& after) {
    return "method @" + name + " () : * {\n" + start +
           "\nsetlocal1\npushbyte 0\nsetlocal2\njump test\nturn:\nlabel\n" + turn +
           "\nsetlocal1\ngetlocal2\nincrement_i\nsetlocal2\ntest:\ngetlocal2\npushbyte 1\niflt turn\n" + after +
           "\nreturnvalue\n}\n";
}

// local 1 is <a> when the argument is true, else <b>.
std::string branched(const std::string& name, const std::string& a, const std::string& b, const std::string& after) {
    return "method @" + name + " (c:*) : * {\ngetlocal1\niffalse other\n" + a + "\nsetlocal2\njump joined\nother:\n" +
           b + "\nsetlocal2\njoined:\n" + after + "\nreturnvalue\n}\n";
}

class NumericJoinTest : public testing::ListingWorldTest {};

TEST_F(NumericJoinTest, IntsAndNumbersJoinAsNumbersAndKeepTheirValues) {
    struct Case {
        const char* what;
        std::string method;
        const char* call;
        const char* expected;
        // How the loop reads the joined local: as a double, or as the integer that holds
        // it where every value it takes is one.
        const char* read = " = ldd.v ";
    };
    const Case cases[] = {
        {"-0 from an int 0", looped("m", "pushbyte 0", "getlocal1\npushbyte -1\nmultiply", "pushbyte 1\ngetlocal1\ndivide"),
         "pushnull\ncall 0", "-Infinity"},
        {"past 2^31", looped("m", "pushint 2147483647", "getlocal1\nincrement", "getlocal1\npushbyte 1\nadd"),
         "pushnull\ncall 0", "2147483649", " = q2d "},
        {"NaN", looped("m", "pushbyte 1", "getlocal1\npushnan\nmultiply", "getlocal1\ngetlocal1\nequals"),
         "pushnull\ncall 0", "false"},
        {"a fraction as an atom", looped("m", "pushbyte 3", "getlocal1\npushbyte 2\ndivide", "pushstring \"\"\ngetlocal1\nadd"),
         "pushnull\ncall 0", "1.5"},
        {"an int again as an atom",
         looped("m", "pushbyte 7", "getlocal1\npushbyte 2\nmultiply", "getlocal1\ntypeof\ngetlocal1\nadd"),
         "pushnull\ncall 0", "number14"},
        {"converted to int", looped("m", "pushbyte 5", "getlocal1\npushdouble 0.75\nadd", "getlocal1\nconvert_i"),
         "pushnull\ncall 0", "5"},
        {"a uint on the path taken", branched("m", "pushuint 4294967295", "pushbyte -1", "getlocal2\npushbyte 1\nadd"),
         "pushnull\npushtrue\ncall 1", "4294967296", " = q2d "},
        {"an int on the path taken", branched("m", "pushuint 4294967295", "pushbyte -1", "getlocal2\npushbyte 1\nadd"),
         "pushnull\npushfalse\ncall 1", "0", " = q2d "},
        {"a -0 Number on the other path", branched("m", "pushbyte 0", "pushdouble -0.0", "pushbyte 1\ngetlocal2\ndivide"),
         "pushnull\npushfalse\ncall 1", "-Infinity"},
    };
    for (const Case& c : cases) {
        const std::string body = "newfunction @m\n" + std::string(c.call);
        expectLowering(c.method, {c.what, body.c_str(), c.expected, c.read, nullptr});
    }
}

}  // namespace
}  // namespace corvex
