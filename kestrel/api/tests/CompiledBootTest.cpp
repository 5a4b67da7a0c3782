// What the boot code of movies from other compilers meets first: it sets properties of its own
// on builtin and player API class objects, extends Array.prototype, reads properties a class
// lacks, asks errors for their stack traces, and reads the names and loader info the player
// gives its objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/tests/support/DocumentMovie.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;

namespace {

// A boot class whose class initializer does what such a boot does before anything of the movie
// runs: Math.NaN = Number.NaN, Math.isFinite = a function of its own, String.tag = "s",
// Sprite.tag = "p" and Array.prototype.second = a function that answers this[1]. The document
// class then uses them.
const char kBootSource[] = R"(
method @isFinite (n:*) : * {
    findpropstrict isFinite
    getlocal1
    callproperty isFinite, 1
    returnvalue
}
method @second () : * {
    getlocal0
    pushbyte 1
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
class Boot extends Object {
    iinit () {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit {
        getlocal0
        pushscope
        getlex Math
        getlex Number
        getproperty NaN
        setproperty NaN
        getlex Math
        newfunction @isFinite
        setproperty isFinite
        getlex String
        pushstring "s"
        setproperty tag
        getlex "kestrel.display"::Sprite
        pushstring "p"
        setproperty tag
        getlex Array
        getproperty prototype
        newfunction @second
        setproperty second
        returnvoid
    }
}
class Main extends "kestrel.display"::MovieClip {
    iinit () {
        getlocal0
        pushscope
        getlocal0
        constructsuper 0
        findpropstrict trace
        getlex Math
        getproperty NaN
        getlex Math
        pushdouble 1.5
        callproperty isFinite, 1
        getlex String
        getproperty tag
        getlex "kestrel.display"::Sprite
        getproperty tag
        pushstring "a"
        pushstring "b"
        newarray 2
        callproperty second, 0
        getlex Math
        getproperty __isenum
        getlex "kestrel.display"::Sprite
        getproperty __meta__
        callpropvoid trace, 7
        returnvoid
    }
    cinit {
        returnvoid
    }
}
script {
    init {
        getlocal0
        pushscope
        getlocal0
        getlex Object
        pushscope
        getlex Object
        newclass Boot
        popscope
        initproperty Boot
        getlocal0
        getlex "kestrel.display"::MovieClip
        pushscope
        getlex "kestrel.display"::MovieClip
        newclass Main
        popscope
        initproperty Main
        returnvoid
    }
    class Boot
    class Main
}
)";

TEST(CompiledBoot, ABootThatSetsPropertiesOnClassObjectsRunsAndTheMovieUsesThem) {
    MovieSpec spec;
    spec.source = kBootSource;
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"NaN true s p b undefined undefined"}));
}

// Errors answer getStackTrace: the player keeps the trace of every error's method frames, so
// the error's text comes first and a line for each frame follows, for a caught error too.
TEST(CompiledBoot, ErrorsAnswerGetStackTrace) {
    const std::string made = "        findpropstrict Error\n" + Str("x") + "        constructprop Error, 1\n";
    const std::string caught =
        "    s9:\n        pushnull\n        getproperty foo\n        pop\n        jump d9\n"
        "    e9:\n    h9:\n        setlocal1\n        getlocal0\n        pushscope\n" +
        Trace("        getlocal1\n        callproperty getStackTrace, 0\n") +
        "    d9:\n        .try from s9 to e9 target h9\n";
    EXPECT_EQ(
        Play(Trace(made + "        getproperty getStackTrace\n        typeof\n") +
             Trace(made + "        callproperty getStackTrace, 0\n") + caught),
        (std::vector<std::string>{
            "function", "Error: x", "\tat Main()",
            "TypeError: Error #1009: Cannot access a property or method of a null object reference.", "\tat Main()"}));
}

// Objects a script makes are named by the player's instance counter, as placed ones are; the
// root's loader info knows the root as its content.
TEST(CompiledBoot, ScriptMadeObjectsAreNamedAndTheRootIsItsLoaderInfosContent) {
    const std::string sprite =
        "        findpropstrict \"kestrel.display\"::Sprite\n"
        "        constructprop \"kestrel.display\"::Sprite, 0\n";
    const std::string shape =
        "        findpropstrict \"kestrel.display\"::Shape\n"
        "        constructprop \"kestrel.display\"::Shape, 0\n";
    EXPECT_EQ(Play(Trace(sprite + "        getproperty name\n") + Trace(shape + "        getproperty name\n") +
                   Trace("        getlocal0\n        getproperty name\n") +
                   Trace("        getlocal0\n        getproperty loaderInfo\n        getproperty content\n"
                         "        getlocal0\n        strictequals\n")),
              (std::vector<std::string>{"instance1", "instance2", "root1", "true"}));
}

// The forms that compiler writes, run where a movie runs them: a frame script with an activation
// whose closure revives JSON with a dead jump after its first return, and a class initializer
// that makes one static Array from another through AS3::concat.
TEST(CompiledBoot, AFrameScriptRevivesJsonAndAClassInitializerConcatenatesItsStatics) {
    const std::string reviver = R"(
method @revive (k:*, v:*) : * {
    getlocal2
    typeof
    pushstring "number"
    ifne L
    getlocal2
    pushbyte 10
    multiply
    returnvalue
    jump END
L:
    getlocal2
    returnvalue
END:
}
namespace AS3 = Namespace("kestrel:as3")
class Statics extends Object {
    iinit () {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit {
        getlocal0
        pushscope
        getlocal0
        pushstring "1"
        pushstring "2"
        newarray 2
        setproperty C
        getlocal0
        getlocal0
        getproperty C
        pushstring "3"
        newarray 1
        callproperty Multiname("concat", [AS3, PackageNamespace("")]), 1
        setproperty B
        returnvoid
    }
    static var C : Array
    static var B : Array
}
)";
    const std::string frame = R"(    method frame1 () : * need_activation {
        getlocal0
        pushscope
        newactivation
        dup
        setlocal1
        pushscope
        findpropstrict trace
        getlex JSON
        pushstring "[1,2,3]"
        newfunction @revive
        callproperty parse, 2
        callproperty join, 0
        callpropvoid trace, 1
        findpropstrict trace
        getlex Statics
        getproperty B
        callpropvoid trace, 1
        returnvoid
    }
)";
    const std::string ctor =
        "        getlocal0\n        pushbyte 0\n        getlocal0\n        getproperty frame1\n"
        "        callpropvoid addFrameScript, 2\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, frame, reviver);
    // The class of the statics is made by the script with the document class.
    const std::string made = "        initproperty Main\n";
    spec.source.replace(spec.source.find(made), made.size(),
                        made +
                            "        getlocal0\n        getlex Object\n        pushscope\n        getlex Object\n"
                            "        newclass Statics\n        popscope\n        initproperty Statics\n");
    spec.source.replace(spec.source.find("    class Main\n"), 0, "    class Statics\n");
    Movie m(BuildMovie(spec));
    EXPECT_EQ(m.lines, (std::vector<std::string>{"10,20,30", "1,2,3"}));
}

}  // namespace
