// new of a class the verifier knows: the compiled method finds the class in its global's
// slot and makes the instance without a name lookup, with the interpreter's results, by
// the instance vtable's creator (a script class's, Array's, a native class's) or, for new
// Object(), as Object's class object does; a class object that constructs its own way, or
// a value whose class is not known, is constructed by the late-bound helper.
#include <gtest/gtest.h>

#include <string>

#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

const char* const kConstructedClasses = R"(
class Point extends Object {
    iinit (x:int, y:int) {
        getlocal0
        constructsuper 0
        getlocal0
        getlocal1
        getlocal2
        subtract_i
        setproperty x
        returnvoid
    }
    cinit {
        returnvoid
    }
    var x : int
}
)";

const char* const kConstructingScript = R"(
script {
    init {
        getlocal0
        pushscope
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass Point
        popscope
        initproperty Point
        findproperty result
        findpropstrict make
        callproperty make, 0
        setproperty result
        returnvoid
    }
    var result : * slot 1
    class Point
    method make () : * {
        getlocal0
        pushscope
)";

class ConstructionTest : public testing::ListingWorldTest {
protected:
    std::string run(const std::string& makeBody, bool compile) {
        return programOutcome(std::string(kConstructedClasses) + kConstructingScript + makeBody + "    }\n}\n", compile);
    }
};

TEST_F(ConstructionTest, KnownClassesAreConstructedWithoutNameLookups) {
    struct Case {
        const char* what;
        const char* body;
        const char* expected;
        // Whether the construction is inline: no lookup helper in the method's LIR, and
        // this call of the initializer.
        bool inlined;
        const char* init;
    };
    const Case cases[] = {
        {"a script class by its global slot", "findpropstrict Point\npushbyte 9\npushbyte 4\nconstructprop Point, 2\n"
                                             "getproperty x\nreturnvalue\n",
         "5", true, "direct_call"},
        // Arguments of other types than the parameters' are converted by the initializer.
        {"arguments converted", "findpropstrict Point\npushdouble 9.75\npushstring \"4\"\nconstructprop Point, 2\n"
                                "getproperty x\nreturnvalue\n",
         "5", true, "enterInitializer"},
        {"construct of a class value", "getlex Point\npushbyte 2\npushbyte 7\nconstruct 2\ngetproperty x\nreturnvalue\n",
         "-5", true, "direct_call"},
        // A native class object constructs its own way (here: converting its argument).
        {"a native class value", "getlex Object\npushbyte 5\nconstruct 1\nreturnvalue\n", "5", false, nullptr},
        {"a native class value, Boolean", "getlex Boolean\npushbyte 5\nconstruct 1\nreturnvalue\n", "true", false, nullptr},
        // Another script's class: Array's class object makes its instance with its own
        // creator, then enters its initializer.
        {"Array", "findpropstrict Array\npushbyte 3\nconstructprop Array, 1\ngetproperty length\nreturnvalue\n", "3",
         true, "enterInitializer"},
        {"Object without a value", "findpropstrict Object\nconstructprop Object, 0\ngetproperty constructor\n"
                                   "getlex Object\nstrictequals\nreturnvalue\n",
         "true", true, nullptr},
        {"Object with a value", "findpropstrict Object\npushbyte 5\nconstructprop Object, 1\nreturnvalue\n", "5", false,
         nullptr},
        // Native classes whose class objects construct as a script class's do.
        {"ByteArray", "findpropstrict \"kestrel.utils\"::ByteArray\nconstructprop \"kestrel.utils\"::ByteArray, 0\n"
                      "getproperty length\nreturnvalue\n",
         "0", true, "direct_call"},
        {"Dictionary with weak keys", "findpropstrict \"kestrel.utils\"::Dictionary\npushtrue\n"
                                      "constructprop \"kestrel.utils\"::Dictionary, 1\nreturnvalue\n",
         "[object Dictionary]", true, "direct_call"},
        // Native class objects that construct their own way.
        {"Date", "findpropstrict Date\npushbyte 7\nconstructprop Date, 1\ngetproperty time\nreturnvalue\n", "7", false,
         nullptr},
        {"Number", "findpropstrict Number\npushstring \"2.5\"\nconstructprop Number, 1\nreturnvalue\n", "2.5", false,
         nullptr},
        {"int", "findpropstrict int\npushstring \"7\"\nconstructprop int, 1\nreturnvalue\n", "7", false, nullptr},
        {"String", "findpropstrict String\npushbyte 5\nconstructprop String, 1\nreturnvalue\n", "5", false, nullptr},
        {"RegExp", "findpropstrict RegExp\npushstring \"a+\"\nconstructprop RegExp, 1\ngetproperty source\n"
                   "returnvalue\n",
         "a+", false, nullptr},
        {"Namespace", "findpropstrict Namespace\npushstring \"u\"\nconstructprop Namespace, 1\ngetproperty uri\n"
                      "returnvalue\n",
         "u", false, nullptr},
        {"QName", "findpropstrict QName\npushstring \"n\"\nconstructprop QName, 1\ngetproperty localName\n"
                  "returnvalue\n",
         "n", false, nullptr},
        {"XML", "findpropstrict XML\npushstring \"<a>b</a>\"\nconstructprop XML, 1\ncallproperty toString, 0\n"
                "returnvalue\n",
         "b", false, nullptr},
        {"Math", "findpropstrict Math\nconstructprop Math, 0\nreturnvalue\n", "error TypeError: Error #1076 (1076)", false,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reference = run(c.body, false);
        EXPECT_EQ(reference, c.expected);
        listing = StringJitLog();
        EXPECT_EQ(run(c.body, true), reference);
        const std::string& text = listing.text();
        const std::string lir = lirOf("global/make");
        ASSERT_FALSE(lir.empty()) << text;
        if (c.inlined) {
            EXPECT_EQ(lir.find("#findproperty ("), std::string::npos) << lir;
            // The general construct stays only on the path of a class other than the one known.
            EXPECT_LE(testing::occurrences(lir, "#construct_late ("), 1u) << lir;
            if (!c.init) {
                // new Object(): the plain object its class object makes, and no initializer.
                EXPECT_NE(lir.find("newPlainObject"), std::string::npos) << lir;
                EXPECT_EQ(lir.find("enterInitializer"), std::string::npos) << lir;
                continue;
            }
            // A script class's creator is called directly, any other through the creator
            // the instance vtable holds.
            EXPECT_NE(lir.find("createPlainInstance"), std::string::npos) << lir;
            EXPECT_NE(lir.find("createInstanceProc"), std::string::npos) << lir;
            EXPECT_NE(lir.find(c.init), std::string::npos) << lir;
            // Object's empty initializer is not called from Point's.
            const std::string initLir = lirOf("Point");
            if (initLir.empty()) continue;
            EXPECT_EQ(initLir.find("constructSuper"), std::string::npos) << initLir;
        } else {
            // Only the late-bound helper constructs.
            EXPECT_EQ(lir.find("createInstanceProc"), std::string::npos) << lir;
            EXPECT_EQ(lir.find("createPlainInstance"), std::string::npos) << lir;
            EXPECT_EQ(lir.find("newPlainObject"), std::string::npos) << lir;
        }
    }
}

}  // namespace
}  // namespace corvex
