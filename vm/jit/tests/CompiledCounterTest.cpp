// A loop's counter in untyped code starts at an int and is incremented as a Number, which
// the verifier types Number: the compiled code holds it as a 64-bit integer, which agrees
// with the double within 2^53 of zero. Each case must give the interpreter's answer where
// the integer and the double could part: past 2^31, at 2^53 (where the double's increment
// stops), a bound that stops being an int mid-loop, -0 and fractions (which no integer
// holds), an index past the int range.
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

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

class CompiledCounterTest : public testing::ListingWorldTest {};

TEST_F(CompiledCounterTest, ACounterHeldAsAnIntegerKeepsTheNumbersValue) {
    struct Case {
        const char* what;
        std::string method;
        const char* args;
        const char* expected;
        // What the compiled code must show (the counter read as an integer), and not show.
        const char* shows;
        const char* never;
    };
    const Case cases[] = {
        // The sum is no counter: it goes back to a double, the counter stays an integer.
        {"past 2^31, its int the low 32 bits",
         counter("pushint 2147483640", "getlocal3\ngetlocal2\npushbyte 7\nbitand\nadd\nsetlocal3",
                 "getlocal2\npushstring \" \"\nadd\ngetlocal3\nadd"),
         "pushdouble 2147483650", "2147483650 29", " = q2i ", " = d2i "},
        {"past 2^32, its int wrapped",
         counter("pushdouble 4294967290", "getlocal3\ngetlocal2\nconvert_i\nadd\nsetlocal3",
                 "getlocal2\npushstring \" \"\nadd\ngetlocal3\nadd"),
         "pushdouble 4294967300", "4294967300 -15", " = q2i ", " = d2i "},
        {"held at 2^53 as the double is", counted("pushdouble 9007199254740989", "getlocal2\nincrement\nsetlocal2",
                                                  "getlocal2"),
         "pushbyte 6", "9007199254740992", " = cmovq ", " = ldd.v "},
        {"held at -2^53 as the double is",
         counted("pushdouble -9007199254740989", "getlocal2\ndecrement\nsetlocal2", "getlocal2"), "pushbyte 6",
         "-9007199254740992", " = cmovq ", " = ldd.v "},
        {"a bound that turns into a String",
         counter("pushbyte 0", "getlocal2\npushbyte 3\nifne same\npushstring \"5\"\nsetlocal1\nsame:",
                 "getlocal2"),
         "pushbyte 100", "5", " = q2d ", " = ldd.v "},
        {"a bound that turns into a fraction",
         counter("pushbyte 0", "getlocal2\npushbyte 2\nifne same\npushdouble 6.5\nsetlocal1\nsame:", "getlocal2"),
         "pushstring \"100\"", "7", " = q2d ", " = ldd.v "},
        {"an index past the int range",
         counter("pushdouble 4294967297",
                 "pushbyte 10\npushbyte 20\nnewarray 2\ngetlocal2\n"
                 "getproperty MultinameL([PackageNamespace(\"\")])\nsetlocal3",
                 "getlocal3"),
         "pushdouble 4294967298", "undefined", " = q2i ", nullptr},
        {"an index in range",
         counter("pushbyte 0",
                 "pushbyte 10\npushbyte 20\nnewarray 2\ngetlocal2\n"
                 "getproperty MultinameL([PackageNamespace(\"\")])\nsetlocal3",
                 "getlocal3"),
         "pushbyte 2", "20", " = q2i ", nullptr},
        // No integer holds these: the local is a double again.
        {"a fraction", counter("pushbyte 0", "getlocal2\npushdouble 0.25\nadd\nsetlocal2", "getlocal2"),
         "pushbyte 3", "3.75", " = ldd.v ", nullptr},
        {"-0", counted("pushdouble -0.0", "getlocal2\npushbyte 2\nmultiply\nsetlocal2", "pushbyte 1\ngetlocal2\ndivide"),
         "pushbyte 1", "-Infinity", " = ldd.v ", nullptr},
        {"-0 kept", counted("pushbyte 1", "pushdouble -0.0\nsetlocal2", "pushbyte 1\ngetlocal2\ndivide"),
         "pushbyte 1", "-Infinity", " = ldd.v ", nullptr},
    };
    for (const Case& c : cases) {
        const std::string body = "newfunction @m\npushnull\n" + std::string(c.args) + "\ncall 1";
        expectLowering(c.method, {c.what, body.c_str(), c.expected, c.shows, c.never});
    }
}

}  // namespace
}  // namespace corvex
