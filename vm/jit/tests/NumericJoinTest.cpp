// An untyped local that holds an int on one path and a Number (or a uint) on another joins
// as a Number, which the compiled code holds as a double: the int is converted on its edge
// and the loop no longer boxes at every turn. Each value must stay the interpreter's: -0,
// NaN, sums past 2^31, a uint's unsigned value, fractions and ints read back as atoms.
//
// A loop's counter in untyped code starts at an int and is incremented as a Number: where
// every value a local takes is an integer, the compiled code holds it as a 64-bit integer,
// which agrees with the double within 2^53 of zero. Its cases give the interpreter's answer
// where the integer and the double could part: past 2^31, at 2^53 (where the double's
// increment stops), a bound that stops being an int mid-loop, -0 and fractions (which no
// integer holds), an index past the int range.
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

// m(n): local 2 starts as <start>, and while local 3 (an int from 0) is below n gets <turn>
// at each turn; <after> is the result.
std::string counted(const std::string& start, const std::string& turn, const std::string& after) {
    return "method @m (n:*) : * {\n" + start + "\nsetlocal2\npushbyte 0\nsetlocal3\njump test\nturn:\nlabel\n" + turn +
           "\ngetlocal3\nincrement_i\nsetlocal3\ntest:\ngetlocal3\ngetlocal1\niflt turn\n" + after +
           "\nreturnvalue\n}\n";
}

// m(n): local 2 counts from <start> while it is below n, <turn> run at each turn before the
// increment; <after> is the result.
std::string counter(const std::string& start, const std::string& turn, const std::string& after) {
    return "method @m (n:*) : * {\npushbyte 0\nsetlocal3\n" + start + "\nsetlocal2\njump test\nturn:\nlabel\n" + turn +
           "\ngetlocal2\nincrement\nsetlocal2\ntest:\ngetlocal2\ngetlocal1\niflt turn\n" + after +
           "\nreturnvalue\n}\n";
}

class NumericJoinTest : public testing::ListingWorldTest {
protected:
    struct Case {
        const char* what;
        std::string method;
        const char* call;
        const char* expected;
        // What the compiled code must show (how the local is read), and not show.
        const char* shows = " = ldd.v ";
        const char* never = nullptr;
    };
    void expectCases(std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            const std::string body = "newfunction @m\n" + std::string(c.call);
            expectLowering(c.method, {c.what, body.c_str(), c.expected, c.shows, c.never});
        }
    }
};

TEST_F(NumericJoinTest, IntsAndNumbersJoinAsNumbersAndKeepTheirValues) {
    // The joined local is read as a double, or as the integer that holds it where every
    // value it takes is one.
    expectCases({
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
    });
}

TEST_F(NumericJoinTest, ACounterHeldAsAnIntegerKeepsTheNumbersValue) {
    expectCases({
        // The sum is no counter: it goes back to a double, the counter stays an integer.
        {"past 2^31, its int the low 32 bits",
         counter("pushint 2147483640", "getlocal3\ngetlocal2\npushbyte 7\nbitand\nadd\nsetlocal3",
                 "getlocal2\npushstring \" \"\nadd\ngetlocal3\nadd"),
         "pushnull\npushdouble 2147483650\ncall 1", "2147483650 29", " = q2i ", " = d2i "},
        {"past 2^32, its int wrapped",
         counter("pushdouble 4294967290", "getlocal3\ngetlocal2\nconvert_i\nadd\nsetlocal3",
                 "getlocal2\npushstring \" \"\nadd\ngetlocal3\nadd"),
         "pushnull\npushdouble 4294967300\ncall 1", "4294967300 -15", " = q2i ", " = d2i "},
        {"held at 2^53 as the double is", counted("pushdouble 9007199254740989", "getlocal2\nincrement\nsetlocal2",
                                                  "getlocal2"),
         "pushnull\npushbyte 6\ncall 1", "9007199254740992", " = cmovq ", " = ldd.v "},
        {"held at -2^53 as the double is",
         counted("pushdouble -9007199254740989", "getlocal2\ndecrement\nsetlocal2", "getlocal2"),
         "pushnull\npushbyte 6\ncall 1",
         "-9007199254740992", " = cmovq ", " = ldd.v "},
        {"a bound that turns into a String",
         counter("pushbyte 0", "getlocal2\npushbyte 3\nifne same\npushstring \"5\"\nsetlocal1\nsame:",
                 "getlocal2"),
         "pushnull\npushbyte 100\ncall 1", "5", " = q2d ", " = ldd.v "},
        {"a bound that turns into a fraction",
         counter("pushbyte 0", "getlocal2\npushbyte 2\nifne same\npushdouble 6.5\nsetlocal1\nsame:", "getlocal2"),
         "pushnull\npushstring \"100\"\ncall 1", "7", " = q2d ", " = ldd.v "},
        {"an index past the int range",
         counter("pushdouble 4294967297",
                 "pushbyte 10\npushbyte 20\nnewarray 2\ngetlocal2\n"
                 "getproperty MultinameL([PackageNamespace(\"\")])\nsetlocal3",
                 "getlocal3"),
         "pushnull\npushdouble 4294967298\ncall 1", "undefined", " = q2i ", nullptr},
        {"an index in range",
         counter("pushbyte 0",
                 "pushbyte 10\npushbyte 20\nnewarray 2\ngetlocal2\n"
                 "getproperty MultinameL([PackageNamespace(\"\")])\nsetlocal3",
                 "getlocal3"),
         "pushnull\npushbyte 2\ncall 1", "20", " = q2i ", nullptr},
        // No integer holds these: the local is a double again.
        {"a fraction", counter("pushbyte 0", "getlocal2\npushdouble 0.25\nadd\nsetlocal2", "getlocal2"),
         "pushnull\npushbyte 3\ncall 1", "3.75", " = ldd.v ", nullptr},
        {"-0", counted("pushdouble -0.0", "getlocal2\npushbyte 2\nmultiply\nsetlocal2", "pushbyte 1\ngetlocal2\ndivide"),
         "pushnull\npushbyte 1\ncall 1", "-Infinity", " = ldd.v ", nullptr},
        {"-0 kept", counted("pushbyte 1", "pushdouble -0.0\nsetlocal2", "pushbyte 1\ngetlocal2\ndivide"),
         "pushnull\npushbyte 1\ncall 1", "-Infinity", " = ldd.v ", nullptr},
    });
}


}  // namespace
}  // namespace corvex
