// The interpreter's kept lookups (scope searches, defining scripts, bindings and slot
// places) never answer for a state that has changed: programs that change what a
// name means between two executions of one instruction see the new meaning.
#include <set>
#include <string>

#include "vm/core/LookupCache.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/NameSites.h"
#include "vm/exec/tests/BootedWorld.h"
#include "vm/exec/tests/TraitsBindingsFixture.h"

namespace corvex {
namespace {

// Checks kept lookups in two ways: by running assembled programs and comparing what they compute,
// and by calling the core's caches, the collector and the place tables directly. SetUp boots a
// world before a test body starts, so the bodies use core, gc, toplevel and roots as they find
// them. Tests that need a chain of domains build the environments with domainEnvFor and then load
// blocks into them with loadInto; the others go through runProgram or load. What the two helpers
// make is put on the shared root list, where it stays for the later steps of the test.
class LookupCacheTest : public BootedWorldTest {
protected:
    // The base class sets itself up first and the boot follows. Code below relies on that finished
    // boot: it takes the toplevel and the domain environment of the first context the factory
    // made.
    void SetUp() override {
        BootedWorldTest::SetUp();
        boot();
    }

    // A block loaded into (domain, its environment); its main script's environment.
    ScriptEnv* loadInto(const std::string& source, Domain* domain, DomainEnv* domainEnv) {
        // The block's bytes live in this local vector, and the call below gets their address and
        // size. The vector therefore has to outlive handleActionBlock, which it does as a local of
        // the whole function.
        std::vector<uint8_t> bytes = abcasm::assemble("program.abs", source).block.bytes();
        // A new context is made for each load and carries the domain environment, while the domain
        // itself goes to handleActionBlock as a separate argument. The caller must pass a matching
        // pair, as the domain test does with (leaf, leafEnv) and (middle, middleEnv); nothing here
        // compares the two.
        CodeContext* context = factory.create(domainEnv, core->builtinBugCompatibility());
        // Stays null when the load throws, because the assignment in the lambda is then not
        // reached. Callers compare the returned environment with null before they go on.
        ScriptEnv* env = nullptr;
        // thrownBy runs the lambda and gives the atom that was thrown, or 0 when nothing was. An
        // error raised by the VM thus becomes a value that can be printed here instead of leaving
        // the function.
        Atom thrown = thrownBy([&] {
            env = core->handleActionBlock(CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size()), toplevel, domain,
                                          context, 76);
        });
        // EXPECT and not ASSERT: the fatal macros of GoogleTest return without a value and so
        // cannot be used in a function that returns one. The failure is recorded and the function
        // goes on to its return, which is why callers need their own check.
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        // The environment goes on the root list because the caller keeps using it after more
        // allocation. The domain test, for example, calls a method of the reader's global again
        // after it has loaded a second block.
        roots->objects.push_back(env);
        return env;
    }
    // Makes the environment that belongs to a domain, on top of the environment of that domain's
    // base. The two chains have to run in parallel: a leaf domain over a middle one needs an
    // environment whose base is the middle domain's environment, so environments are built from
    // the base outwards.
    DomainEnv* domainEnvFor(Domain* domain, DomainEnv* base) {
        DomainEnv* env = DomainEnv::create(core, domain, base);
        // Each environment made here gets the fixture's one toplevel, the same that loadInto
        // passes to handleActionBlock. Blocks in different domains of a test therefore share their
        // toplevel, and what differs between them is the domain chain.
        env->setToplevel(toplevel);
        // Rooted for the same reason as a loaded script's environment: a test holds the pointer in
        // a plain local while it goes on to allocate domains, contexts and blocks.
        roots->objects.push_back(env);
        return env;
    }
};

// The end of a method that writes the value on its stack over its holder's "c" and
// gives 1 when the write fails, else 0.
#define WRITES_C_GIVES_1_WHEN_IT_FAILS \
    "tryStart:\n" \
    "    setproperty c\n" \
    "tryEnd:\n" \
    "    pushbyte 0\n" \
    "    returnvalue\n" \
    "handler:\n" \
    "    pop\n" \
    "    pushbyte 1\n" \
    "    returnvalue\n" \
    "    .try from tryStart to tryEnd target handler\n" \
    "}\n"

// One row of the table below: a program and the text its "result" must render to. Most of the
// programs put the instruction under study in a small function or a loop body, because a lookup
// can be answered from what was kept only when the very same instruction runs a second time. Two
// getlex x written one after the other in an initializer are two instructions, so the repeated
// reads there go through a helper such as readX, callM or getV.
struct LookupProgram {
    // Says which change of meaning the program makes. It is used in the failure messages only, so
    // that a failing row can be told from the others of the same loop.
    const char* name;
    // Assembler text of a complete block. In rows with two scripts the last one is the entry that
    // runProgram's result comes from, and an earlier script is initialized when a lookup first
    // reaches one of its names. The failed-initializer rows depend on this order: "later" belongs
    // to the first script, and the second script's getlex is what sets its initializer going.
    const char* source;
    // Compared character for character with the rendered array. An undefined element or an empty
    // array leaves nothing between its commas: the deleted property gives "1,2,", and the slots
    // program, whose first element is an empty array, starts with a comma. Nested arrays run
    // together in the same way. The row of alternating closures builds a string instead, with a
    // comma after each value: 0+10, 1+20, 2+10, 3*100, 4+10 and 5*100 give "10,21,12,300,14,500,".
    const char* expected;
};

// The opening of a function that keeps its argument in the first slot of its activation,
// which it pushes as a scope, for the closures it makes.
#define KEEPS_ITS_ARGUMENT_IN_AN_ACTIVATION \
    "    getlocal0\n" \
    "    pushscope\n" \
    "    newactivation\n" \
    "    dup\n" \
    "    setlocal2\n" \
    "    pushscope\n" \
    "    getscopeobject 1\n" \
    "    getlocal1\n" \
    "    setslot 1\n"

// A factory @make(k) of closures @addK(x) that add the k they captured to x.
#define MAKE_AND_ADD_K \
    "method @make (k:*) : * need_activation {\n" KEEPS_ITS_ARGUMENT_IN_AN_ACTIVATION \
    "    newfunction @addK\n" \
    "    returnvalue\n" \
    "    var k : *\n" \
    "}\n" \
    "method @addK (x:*) : * {\n" \
    "    getlex k\n" \
    "    getlocal1\n" \
    "    add\n" \
    "    returnvalue\n" \
    "}\n"

// The end of a method whose code from tryStart on returns its last value, or "caught"
// when that code throws.
#define RETURNS_CAUGHT_FROM_THE_TRY \
    "tryEnd:\n" \
    "    returnvalue\n" \
    "handler:\n" \
    "    pop\n" \
    "    pushstring \"caught\"\n" \
    "    returnvalue\n" \
    "    .try from tryStart to tryEnd target handler\n"

// Pieces of the programs below that fail a script's initializer once: the initializer's
// part that counts its runs in "attempts" and throws on the first; the opening of the
// script that defines "attempts" up to its guarded code; the end of that code, whose
// handler drops the error, up to the find of "result".
#define COUNTS_RUNS_FAILS_FIRST \
    "        findpropstrict attempts\n" \
    "        getlex attempts\n" \
    "        increment\n" \
    "        setproperty attempts\n" \
    "        getlex attempts\n" \
    "        pushbyte 2\n" \
    "        ifge ok\n" \
    "        pushstring \"first attempt fails\"\n" \
    "        throw\n" \
    "    ok:\n"
// Opens a script, its initializer and a guarded range, and leaves all three open for the program
// to finish. Setting "attempts" to 0 must come before the range: the variable is untyped and
// starts undefined, which increments to NaN, and NaN is never at least 2, so the failing
// initializer would throw on each run instead of on the first alone. With 0 the first run counts 1
// and throws, and the second counts 2 and jumps to ok.
#define ATTEMPTS_SCRIPT_OPENING \
    "script {\n" \
    "    init {\n" \
    "        getlocal0\n" \
    "        pushscope\n" \
    "        findproperty attempts\n" \
    "        pushbyte 0\n" \
    "        setproperty attempts\n" \
    "    tryStart:\n"
// Entering a handler empties the scope stack and leaves the error as the one value on the operand
// stack. The handler therefore pops the error and pushes the global again, so that it reaches
// "after" with the same depths as the path that jumps there. The find of "result" stays on the
// stack for the setproperty at the end of the program, which puts its values and a newarray in
// between. The program itself supplies the .try line that names these labels, and the variables.
#define CAUGHT_THEN_RESULT \
    "    tryEnd:\n" \
    "        jump after\n" \
    "    handler:\n" \
    "        pop\n" \
    "        getlocal0\n" \
    "        pushscope\n" \
    "    after:\n" \
    "        findproperty result\n"

// Two functions, answering 1 and 2.
#define ONE_AND_TWO \
    "method @one () : * {\n" \
    "    pushbyte 1\n" \
    "    returnvalue\n" \
    "}\n" \
    "method @two () : * {\n" \
    "    pushbyte 2\n" \
    "    returnvalue\n" \
    "}\n"

// Each program leaves its observations in "result" (an array, rendered with commas).
const LookupProgram kPrograms[] = {
    {"a global variable assigned between two reads of one instruction", "\n" ONE_AND_TWO R"(script {
    init {
        getlocal0
        pushscope
        findproperty g
        pushbyte 5
        setproperty g
        findproperty first
        findpropstrict readG
        callproperty readG, 0
        setproperty first
        findproperty g
        pushbyte 7
        setproperty g
        findproperty f
        newfunction @one
        setproperty f
        findpropstrict callF
        callproperty callF, 0
        findproperty f
        newfunction @two
        setproperty f
        findpropstrict callF
        callproperty callF, 0
        setlocal2
        setlocal1
        findproperty result
        getlex first
        getlocal1
        getlocal2
        findpropstrict readG
        callproperty readG, 0
        newarray 4
        setproperty result
        returnvoid
    }
    method readG () : * {
        getlocal0
        pushscope
        getlex g
        returnvalue
    }
    method callF () : * {
        getlocal0
        pushscope
        findpropstrict f
        callproperty f, 0
        returnvalue
    }
    var g : *
    var f : *
    var first : *
    var result : *
}
)",
     "5,1,2,7"},

    {"a script whose initializer fails once is initialized again on the next lookup", R"(
script {
    init {
        getlocal0
        pushscope
)" COUNTS_RUNS_FAILS_FIRST R"(        findproperty later
        pushbyte 42
        setproperty later
        returnvoid
    }
    var later : *
}
)" ATTEMPTS_SCRIPT_OPENING R"(        getlex later
        pop
)" CAUGHT_THEN_RESULT R"(        getlex later
        getlex attempts
        newarray 2
        setproperty result
        returnvoid
        .try from tryStart to tryEnd target handler
    }
    var attempts : *
    var result : *
}
)",
     "42,2"},

    {"a name kept while its script's initializer ran, which then failed, runs it again", R"(
script {
    init {
        getlocal0
        pushscope
        findproperty later
        pushbyte 42
        setproperty later
        findpropstrict readLater
        callproperty readLater, 0
        pop
)" COUNTS_RUNS_FAILS_FIRST R"(        returnvoid
    }
    var later : *
}
)" ATTEMPTS_SCRIPT_OPENING R"(        findpropstrict readLater
        callproperty readLater, 0
        pop
)" CAUGHT_THEN_RESULT R"(        findpropstrict readLater
        callproperty readLater, 0
        getlex attempts
        newarray 2
        setproperty result
        returnvoid
        .try from tryStart to tryEnd target handler
    }
    method readLater () : * {
        getlocal0
        pushscope
        getlex later
        returnvalue
    }
    var attempts : *
    var result : *
}
)",
     "42,2"},

    {"a scope whose type binds the name shadows the global at the same instruction", R"(
class Holder extends Object {
    iinit {
        getlocal0
        pushscope
        getlocal0
        constructsuper 0
        getlocal0
        pushbyte 9
        initproperty x
        returnvoid
    }
    cinit {
        returnvoid
    }
    var x : *
}
method @readX (o:*) : * {
    getlocal0
    pushscope
    getlocal1
    pushscope
    findpropstrict x
    getproperty x
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass Holder
        popscope
        initproperty Holder
        findproperty x
        pushbyte 1
        setproperty x
        newfunction @readX
        setlocal1
        findproperty result
        getlocal1
        getlocal0
        newobject 0
        call 1
        getlocal1
        getlocal0
        findpropstrict Holder
        constructprop Holder, 0
        call 1
        getlocal1
        getlocal0
        newobject 0
        call 1
        newarray 3
        setproperty result
        returnvoid
    }
    class Holder
    var x : *
    var result : *
}
)",
     "1,9,1"},

    {"a function's bottom scope, pushed from its argument, shadows the global by its value's type", R"(
class Holder extends Object {
    iinit {
        getlocal0
        pushscope
        getlocal0
        constructsuper 0
        getlocal0
        pushbyte 9
        initproperty x
        returnvoid
    }
    cinit {
        returnvoid
    }
    var x : *
}
method @readX (o:*) : * {
    getlocal1
    pushscope
    getlex x
    findpropstrict x
    getproperty x
    add
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass Holder
        popscope
        initproperty Holder
        findproperty x
        pushbyte 1
        setproperty x
        newfunction @readX
        setlocal1
        findproperty result
        getlocal1
        getlocal0
        newobject 0
        call 1
        getlocal1
        getlocal0
        findpropstrict Holder
        constructprop Holder, 0
        call 1
        getlocal1
        getlocal0
        newobject 0
        call 1
        newarray 3
        setproperty result
        returnvoid
    }
    class Holder
    var x : *
    var result : *
}
)",
     "2,18,2"},

    {"a with scope answers by its properties, before and after one is deleted", R"(
method @readX (o:*) : * {
    getlocal0
    pushscope
    getlocal1
    pushwith
    findpropstrict x
    getproperty x
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        findproperty x
        pushbyte 1
        setproperty x
        newfunction @readX
        setlocal1
        pushstring "x"
        pushbyte 3
        newobject 1
        setlocal2
        getlocal1
        getlocal0
        getlocal2
        call 1
        getlocal2
        deleteproperty x
        pop
        getlocal1
        getlocal0
        getlocal2
        call 1
        setlocal3
        setlocal 4
        findproperty result
        getlocal 4
        getlocal3
        newarray 2
        setproperty result
        returnvoid
    }
    var x : *
    var result : *
}
)",
     "3,1"},

    {"one property instruction on instances of classes with different layouts", R"(
class A extends Object {
    iinit {
        getlocal0
        pushscope
        getlocal0
        constructsuper 0
        getlocal0
        pushbyte 1
        initproperty v
        returnvoid
    }
    cinit {
        returnvoid
    }
    var v : int
}
class B extends Object {
    iinit {
        getlocal0
        pushscope
        getlocal0
        constructsuper 0
        getlocal0
        pushstring "pad"
        initproperty pad
        getlocal0
        pushbyte 2
        initproperty v
        returnvoid
    }
    cinit {
        returnvoid
    }
    var pad : String
    var w : Number
    var v : *
}
method @getV (o:*) : * {
    getlocal1
    getproperty v
    returnvalue
}
method @setV (o:*, value:*) : * {
    getlocal1
    getlocal2
    setproperty v
    returnvoid
}
script {
    init {
        getlocal0
        pushscope
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass A
        popscope
        initproperty A
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass B
        popscope
        initproperty B
        findpropstrict A
        constructprop A, 0
        setlocal1
        findpropstrict B
        constructprop B, 0
        setlocal2
        newfunction @setV
        pushnull
        getlocal2
        pushstring "b"
        call 2
        pop
        newfunction @setV
        setlocal3
        getlocal3
        pushnull
        getlocal1
        pushdouble 4.5
        call 2
        pop
        newfunction @setV
        pushnull
        pushstring "v"
        pushbyte 0
        newobject 1
        dup
        setlocal 4
        pushbyte 9
        call 2
        pop
        newfunction @getV
        setlocal3
        findproperty result
        getlocal3
        pushnull
        getlocal1
        call 1
        getlocal3
        pushnull
        getlocal2
        call 1
        getlocal3
        pushnull
        getlocal1
        call 1
        getlocal3
        pushnull
        getlocal 4
        call 1
        getlocal3
        pushnull
        getlocal2
        call 1
        getlocal2
        getproperty pad
        newarray 6
        setproperty result
        returnvoid
    }
    class A
    class B
    var result : *
}
)",
     "4,b,4,9,b,pad"},

    {"one call site meets two classes' methods and a function-valued property, in turn", R"(
class A extends Object {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    method m() : * {
        pushstring "a"
        returnvalue
    }
}
class B extends Object {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    method pad() : * {
        pushstring "pad"
        returnvalue
    }
    method m() : * {
        pushstring "b"
        returnvalue
    }
}
method @plainM () : * {
    pushstring "plain"
    returnvalue
}
method @callM (o:*) : * {
    getlocal1
    callproperty m, 0
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass A
        popscope
        initproperty A
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass B
        popscope
        initproperty B
        findpropstrict A
        constructprop A, 0
        setlocal1
        findpropstrict B
        constructprop B, 0
        setlocal2
        pushstring "m"
        newfunction @plainM
        newobject 1
        setlocal3
        newfunction @callM
        setlocal 4
        findproperty result
        getlocal 4
        pushnull
        getlocal1
        call 1
        getlocal 4
        pushnull
        getlocal2
        call 1
        getlocal 4
        pushnull
        getlocal3
        call 1
        getlocal 4
        pushnull
        getlocal1
        call 1
        getlocal 4
        pushnull
        getlocal2
        call 1
        newarray 5
        setproperty result
        returnvoid
    }
    class A
    class B
    var result : *
}
)",
     "a,b,plain,a,b"},

    {"a global getter read by one instruction runs every time", R"(
method @read () : * {
    getlocal0
    pushscope
    getlex counter
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        findproperty n
        pushbyte 0
        setproperty n
        newfunction @read
        setlocal1
        findproperty result
        getlocal1
        getlocal0
        call 0
        getlocal1
        getlocal0
        call 0
        getlocal1
        getlocal0
        call 0
        newarray 3
        setproperty result
        returnvoid
    }
    getter counter () : * {
        getlocal0
        pushscope
        findproperty n
        getlex n
        increment
        setproperty n
        getlex n
        returnvalue
    }
    var n : *
    var result : *
}
)",
     "1,2,3"},

    {"one closure body reads the captured variable of each environment", R"(
method @make (v:*) : * need_activation {
)" KEEPS_ITS_ARGUMENT_IN_AN_ACTIVATION R"(    newfunction @reader
    returnvalue
    var k : *
}
method @reader () : * {
    getlex k
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        newfunction @make
        setlocal1
        getlocal1
        getlocal0
        pushbyte 1
        call 1
        setlocal2
        getlocal1
        getlocal0
        pushbyte 2
        call 1
        setlocal3
        findproperty result
        getlocal2
        pushnull
        call 0
        getlocal3
        pushnull
        call 0
        getlocal2
        pushnull
        call 0
        newarray 3
        setproperty result
        returnvoid
    }
    var result : *
}
)",
     "1,2,1"},

    // The closures' searches end at an outer scope, whose object their places keep: the
    // counter's search answers its getlex as well, the scoped reader's first guards the
    // type of its own scope, and a second activation's closures find its variable.
    {"closures of one activation share its variable through their outer scope", R"(
method @make () : * need_activation {
    getlocal0
    pushscope
    newactivation
    dup
    setlocal1
    pushscope
    getscopeobject 1
    pushbyte 10
    setslot 1
    findproperty lastRead
    newfunction @read
    setproperty lastRead
    findproperty lastCount
    newfunction @count
    setproperty lastCount
    newfunction @readScoped
    returnvalue
    var k : *
}
method @read () : * {
    getlex k
    returnvalue
}
method @count () : * {
    findproperty k
    getlex k
    increment
    setproperty k
    getlex k
    returnvalue
}
method @readScoped () : * {
    getlocal0
    pushscope
    getlex k
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        newfunction @make
        setlocal1
        getlocal1
        pushnull
        call 0
        setlocal 4
        getlex lastRead
        setlocal2
        getlex lastCount
        setlocal3
        findproperty result
        getlocal2
        pushnull
        call 0
        getlocal3
        pushnull
        call 0
        getlocal3
        pushnull
        call 0
        getlocal 4
        pushnull
        call 0
        getlocal2
        pushnull
        call 0
        getlocal1
        pushnull
        call 0
        setlocal 5
        getlex lastRead
        pushnull
        call 0
        getlex lastCount
        pushnull
        call 0
        getlocal2
        pushnull
        call 0
        getlocal 5
        pushnull
        call 0
        newarray 9
        setproperty result
        returnvoid
    }
    var lastRead : *
    var lastCount : *
    var result : *
}
)",
     "10,11,12,12,12,10,11,12,11"},

    {"one instruction reads the slot of each scope object, whatever its layout", R"(
class A extends Object {
    iinit {
        getlocal0
        pushscope
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit {
        returnvoid
    }
    var x : *
}
class B extends Object {
    iinit {
        getlocal0
        pushscope
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit {
        returnvoid
    }
    var pad : Number
    var x : *
}
method @readX (o:*) : * {
    getlocal0
    pushscope
    getlocal1
    pushscope
    getlex x
    returnvalue
}
method @make (c:*, v:*) : * {
    getlocal1
    construct 0
    dup
    getlocal2
    setproperty x
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass A
        popscope
        initproperty A
        getscopeobject 0
        getlex Object
        pushscope
        getlex Object
        newclass B
        popscope
        initproperty B
        newfunction @make
        setlocal2
        newfunction @readX
        setlocal1
        findproperty result
        getlocal1
        getlocal0
        getlocal2
        getlocal0
        getlex A
        pushbyte 1
        call 2
        call 1
        getlocal1
        getlocal0
        getlocal2
        getlocal0
        getlex A
        pushbyte 2
        call 2
        call 1
        getlocal1
        getlocal0
        getlocal2
        getlocal0
        getlex B
        pushbyte 3
        call 2
        call 1
        getlocal1
        getlocal0
        getlocal2
        getlocal0
        getlex A
        pushbyte 4
        call 2
        call 1
        newarray 4
        setproperty result
        returnvoid
    }
    class A
    class B
    var result : *
}
)",
     "1,2,3,4"},

    {"a dynamic property of the global read by one instruction, changed and deleted", R"(
method @read () : * {
    getlocal0
    pushscope
    findproperty d
    getproperty d
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        newfunction @read
        setlocal1
        getlocal0
        pushbyte 1
        setproperty d
        getlocal1
        getlocal0
        call 0
        getlocal0
        pushbyte 2
        setproperty d
        getlocal1
        getlocal0
        call 0
        getlocal0
        deleteproperty d
        pop
        getlocal1
        getlocal0
        call 0
        newarray 3
        setlocal2
        findproperty result
        getlocal2
        setproperty result
        returnvoid
    }
    var result : *
}
)",
     "1,2,"},
    {"typed top-level slots written and read by one instruction keep every value", R"(
script {
    init {
        getlocal0
        pushscope
        findproperty result
        findpropstrict roundTrip
        pushdouble 2.5
        callproperty roundTrip, 1
        findpropstrict roundTrip
        pushbyte 0
        negate
        callproperty roundTrip, 1
        findpropstrict roundTrip
        pushdouble 9007199254740992
        callproperty roundTrip, 1
        findpropstrict roundTrip
        pushint 2000000000
        dup
        add
        callproperty roundTrip, 1
        findpropstrict roundTrip
        pushnan
        callproperty roundTrip, 1
        findpropstrict roundTrip
        pushstring "7"
        callproperty roundTrip, 1
        findpropstrict roundTrip
        pushtrue
        callproperty roundTrip, 1
        newarray 7
        setproperty result
        returnvoid
    }
    ; "n/k/s" where n and k are what the Number and int slots read back and s whether
    ; the Number kept the sign of a zero.
    method roundTrip (v:*) : * {
        getlocal0
        pushscope
        findproperty n
        getlocal1
        setproperty n
        findproperty k
        getlocal1
        setproperty k
        getlex n
        convert_s
        pushstring "/"
        add
        getlex k
        add
        pushstring "/"
        add
        pushbyte 1
        getlex n
        divide
        pushbyte 0
        lessthan
        add
        returnvalue
    }
    var n : Number
    var k : int
    var result : *
}
)",
     "2.5/2/false,0/0/true,9007199254740992/0/false,4000000000/-294967296/false,NaN/0/false,7/7/false,1/1/false"},

    // The try range holds the write alone, and nothing before it in the turn publishes
    // its offset when its kept answer holds: the failing coercion of the kept write must.
    {"a kept write whose coercion fails is caught by the handler around that instruction", R"(
script {
    init {
        getlocal0
        pushscope
        pushbyte 0
        setlocal1
        pushnull
        setlocal2
        findproperty result
        pushstring "not caught"
        setproperty result
    again:
        label
        findproperty a
        getlocal2
    tryStart:
        setproperty a
    tryEnd:
        pushstring "no array"
        setlocal2
        inclocal_i 1
        getlocal1
        pushbyte 2
        iflt again
        returnvoid
    handler:
        pop
        getlocal0
        pushscope
        findproperty result
        getlocal1
        pushstring " caught"
        add
        setproperty result
        returnvoid
        .try from tryStart to tryEnd target handler
    }
    var a : Array
    var result : *
}
)",
     "1 caught"},

    {"a call that one instruction keeps coerces every argument to its declared type", R"(
script {
    init {
        getlocal0
        pushscope
        pushstring "7"
        pushdouble 2.5
        pushtrue
        pushbyte 5
        newarray 4
        setlocal1
        pushbyte 0
        setlocal2
        newarray 0
        setlocal3
        jump test
    body:
        label
        getlocal3
        getlocal2
        findpropstrict twice
        getlocal1
        getlocal2
        getproperty MultinameL([PackageNamespace("")])
        callproperty twice, 1
        setproperty MultinameL([PackageNamespace("")])
        inclocal_i 2
    test:
        getlocal2
        pushbyte 4
        iflt body
        findproperty result
        getlocal3
        setproperty result
        returnvoid
    }
    method twice (n:int) : int {
        getlocal1
        getlocal1
        add
        returnvalue
    }
    var result : *
}
)",
     "14,4,2,10"},

    // Each parameter kind on both sides of its check: Number and String parameters, an
    // untyped one between typed ones, and an int one past the sixteenth (the seventeenth
    // parameter of spread); every turn but the first takes the kept call.
    {"a kept method call coerces every declared parameter by its own type", R"(
script {
    init {
        getlocal0
        pushscope
        pushbyte 0
        setlocal1
        newarray 0
        setlocal2
        jump test
    body:
        label
        getlocal2
        getlocal1
        findpropstrict mixed
        getlocal1
        pushbyte 2
        modulo
        pushbyte 0
        ifeq plain
        pushstring "7"
        pushbyte 9
        pushnull
        pushdouble 2.5
        jump call
    plain:
        pushbyte 7
        pushstring "9"
        pushnull
        pushbyte 2
    call:
        callproperty mixed, 4
        getlocal1
        pushbyte 2
        modulo
        pushbyte 0
        ifeq plainSpread
        findpropstrict spread
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushdouble 3.75
        callproperty spread, 17
        jump both
    plainSpread:
        findpropstrict spread
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushnull
        pushbyte 3
        callproperty spread, 17
    both:
        add
        setproperty MultinameL([PackageNamespace("")])
        inclocal_i 1
    test:
        getlocal1
        pushbyte 4
        iflt body
        findproperty result
        getlocal2
        setproperty result
        returnvoid
    }
    method mixed (b:Number, c:String, d:*, e:int) : String {
        getlocal1
        pushbyte 1
        add
        getlocal2
        pushbyte 1
        add
        add
        getlocal 4
        add
        returnvalue
    }
    method spread (p1:*, p2:*, p3:*, p4:*, p5:*, p6:*, p7:*, p8:*, p9:*, p10:*, p11:*, p12:*, p13:*, p14:*, p15:*, p16:*, p17:int) : int {
        getlocal 17
        returnvalue
    }
    var result : *
}
)",
     "89123,89123,89123,89123"},

    {"a kept function call gives null and undefined receivers the global object, others their own", R"(
method @self () : * {
    getlocal0
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        newfunction @self
        setlocal1
        pushnull
        pushundefined
        newobject 0
        pushnull
        pushundefined
        newarray 5
        setlocal2
        newarray 0
        setlocal3
        pushbyte 0
        setlocal 4
        jump test
    body:
        label
        getlocal3
        getlocal 4
        getlocal1
        getlocal2
        getlocal 4
        getproperty MultinameL([PackageNamespace("")])
        call 0
        getlocal0
        strictequals
        setproperty MultinameL([PackageNamespace("")])
        inclocal_i 4
    test:
        getlocal 4
        pushbyte 5
        iflt body
        findproperty result
        getlocal3
        setproperty result
        returnvoid
    }
    var result : *
}
)",
     "true,true,false,true,true"},

    {"a kept method call fills left-out optional parameters and the rest array at every call", R"(
script {
    init {
        getlocal0
        pushscope
        pushbyte 0
        setlocal1
        newarray 0
        setlocal2
        jump test
    body:
        label
        getlocal2
        getlocal1
        findpropstrict withDefault
        getlocal1
        pushbyte 2
        modulo
        pushbyte 0
        ifeq one
        pushbyte 10
        pushbyte 20
        callproperty withDefault, 2
        jump rest
    one:
        pushbyte 10
        callproperty withDefault, 1
    rest:
        findpropstrict restCount
        pushbyte 1
        pushbyte 2
        pushbyte 3
        callproperty restCount, 3
        add
        setproperty MultinameL([PackageNamespace("")])
        inclocal_i 1
    test:
        getlocal1
        pushbyte 4
        iflt body
        findproperty result
        getlocal2
        setproperty result
        returnvoid
    }
    method withDefault (a:int, b:int = 5) : int {
        getlocal1
        getlocal2
        add
        returnvalue
    }
    method restCount (a:*, ...) : int need_rest {
        getlocal2
        getproperty length
        returnvalue
    }
    var result : *
}
)",
     "17,32,17,32"},

    // A search followed by a read of the same name is answered by the search's place,
    // as long as the slot reads without a call; the other values take the read apart.
    {"a top-level variable found and read by a pair of instructions, whatever it holds", R"(
script {
    init {
        getlocal0
        pushscope
        findproperty out
        newarray 0
        setproperty out
        findproperty values
        pushdouble 2.5
        pushbyte 0
        negate
        pushdouble 9007199254740992
        pushnan
        pushbyte 4
        newarray 5
        setproperty values
        findproperty n
        pushbyte 1
        setproperty n
        pushbyte 0
        setlocal1
    turn:
        label
        findproperty n
        getlex n
        findpropstrict step
        swap
        callproperty step, 1
        setproperty n
        findproperty k
        getlex k
        increment_i
        setproperty k
        inclocal_i 1
        getlocal1
        pushbyte 6
        iflt turn
        findproperty result
        getlex out
        getlex k
        callpropvoid push, 1
        getlex out
        setproperty result
        returnvoid
    }
    ; Notes the value read and whether it is negative or -0; gives the next one.
    method step (x:*) : * {
        getlocal0
        pushscope
        getlex out
        getlocal1
        callpropvoid push, 1
        getlex out
        pushbyte 1
        getlocal1
        divide
        pushbyte 0
        lessthan
        callpropvoid push, 1
        getlex values
        callproperty shift, 0
        returnvalue
    }
    var out : *
    var values : *
    var n : Number
    var k : int
    var result : *
}
)",
     "1,false,2.5,false,0,true,9007199254740992,false,NaN,false,4,false,6"},

    // Each statement runs three times from one instruction sequence, so that the later
    // turns take what the first kept: every kind of typed variable, a step into another
    // name, untyped variables (a string, integers that leave the integer atom's and the
    // int range on a later turn, a Boolean written over a string), another script's
    // variable, and a constant, whose write fails every time.
    {"top-level variables stepped by a search, getlex, step and write back", R"(
script {
    init {
        getlocal0
        pushscope
        returnvoid
    }
    var other : int
}
; Steps its variables three times over, each by a search of the name, its getlex, an
; increment or decrement and a setproperty, and leaves them in "result".
script {
    init {
        getlocal0
        pushscope
        findproperty k
        pushint 2147483646
        setproperty k
        findproperty kd
        pushint -2147483647
        setproperty kd
        findproperty n
        pushdouble 9007199254740991
        setproperty n
        findproperty h
        pushdouble 0.5
        setproperty h
        findproperty nn
        pushnan
        setproperty nn
        findproperty u
        pushstring "7"
        setproperty u
        findproperty kn
        pushint 2147483646
        setproperty kn
        findproperty big
        pushdouble 9007199254740990
        setproperty big
        findproperty u2
        getlex big
        setproperty u2
        findproperty u3
        pushint 2147483646
        setproperty u3
        findproperty u4
        pushstring "s"
        setproperty u4
        pushbyte 0
        setlocal1
        pushbyte 0
        setlocal2
        ; The first error made changes the name tables (its class is made): made here,
        ; the turns below keep what the first turn found.
    firstStart:
        findpropstrict bumpC
        callpropvoid bumpC, 0
    firstEnd:
        jump turn
    firstHandler:
        pop
        getlocal0
        pushscope
        inclocal_i 2
    turn:
        label
        findproperty k
        getlex k
        increment
        setproperty k
        findpropstrict kd
        getlex kd
        decrement_i
        setproperty kd
        findproperty n
        getlex n
        increment
        setproperty n
        findproperty h
        getlex h
        decrement
        setproperty h
        findproperty nn
        getlex nn
        increment
        setproperty nn
        findproperty other
        getlex other
        increment_i
        setproperty other
        findproperty u
        getlex u
        increment
        setproperty u
        findproperty k
        getlex k
        increment_i
        setproperty k2
        findproperty kn
        getlex kn
        increment_i
        setproperty kn
        findproperty kn
        getlex kn
        decrement
        setproperty kn
        findproperty u2
        getlex u2
        increment
        setproperty u2
        findproperty u3
        getlex u3
        increment_i
        setproperty u3
        findproperty u4
        pushtrue
        setproperty u4
    tryStart:
        findpropstrict bumpC
        callpropvoid bumpC, 0
    tryEnd:
        jump next
    handler:
        pop
        getlocal0
        pushscope
        inclocal_i 2
    next:
        inclocal_i 1
        getlocal1
        pushbyte 3
        iflt turn
        findproperty result
        getlex k
        getlex kd
        getlex n
        getlex h
        getlex nn
        getlex other
        getlex u
        getlex k2
        getlex kn
        getlex u2
        getlex u3
        getlex u4
        getlocal2
        getlex c
        newarray 14
        setproperty result
        returnvoid
        .try from firstStart to firstEnd target firstHandler
        .try from tryStart to tryEnd target handler
    }
    method bumpC () : * {
        getlocal0
        pushscope
        findproperty c
        getlex c
        increment
        setproperty c
        returnvoid
    }
    var k : int
    var kd : int
    var n : Number
    var h : Number
    var nn : Number
    var u : *
    var k2 : *
    var kn : int
    var big : Number
    var u2 : *
    var u3 : *
    var u4 : *
    const c : int = 5
    var result : *
}
)",
     "-2147483647,2147483646,9007199254740992,-2.5,NaN,3,10,-2147483646,"
     "2147483646,9007199254740992,-2147483647,true,4,5"},

    // The first two turns write g after its search and getlex; the last two jump into
    // the same instructions with another object below the value, which gets the write.
    // A Number takes a string through the same kind of write, and a constant refuses it,
    // each in a function of its own.
    {"a write after a search and getlex of its name meets the holder or another object", R"(
method @appendToN () : * {
    findproperty n
    getlex n
    pushstring "x"
    add
    setproperty n
    returnvoid
}
; 1 when the write fails, else 0.
method @addToC () : * {
    findproperty c
    getlex c
    pushbyte 3
    add
)" WRITES_C_GIVES_1_WHEN_IT_FAILS R"(script {
    init {
        getlocal0
        pushscope
        findproperty g
        pushbyte 1
        setproperty g
        findproperty n
        pushbyte 1
        setproperty n
        newobject 0
        setlocal2
        pushbyte 0
        setlocal1
        pushbyte 0
        setlocal3
        newfunction @appendToN
        setlocal 4
        newfunction @addToC
        setlocal 5
    turn:
        label
        getlocal 4
        pushnull
        call 0
        pop
        getlocal3
        getlocal 5
        pushnull
        call 0
        add
        setlocal3
        getlocal1
        pushbyte 2
        iflt viaSearch
        getlocal2
        pushbyte 10
        jump into
    viaSearch:
        findproperty g
        getlex g
    into:
        pushbyte 3
        add
        setproperty g
        inclocal_i 1
        getlocal1
        pushbyte 4
        iflt turn
        findproperty result
        getlex g
        getlocal2
        getproperty g
        getlex n
        getlocal3
        getlex c
        newarray 5
        setproperty result
        returnvoid
    }
    var g : int
    var n : Number
    const c : int = 5
    var result : *
}
)",
     "7,13,NaN,4,5"},

    // A dynamic language's compiler writes x = x + 1 at the top level as a search, a
    // second search and a read of the name: the first search's place answers all three
    // (and a step written back) while the slot reads without a call, for a value that
    // turns into a string, an untyped integer stepped out of the integer atom's range,
    // a Number that is no integer and a constant, whose write fails every time.
    {"a top-level variable found twice and read, as x = x + 1 compiles", R"(
; 1 when the write fails, else 0.
method @bumpC () : * {
    findproperty c
    findpropstrict c
    getproperty c
    increment
)" WRITES_C_GIVES_1_WHEN_IT_FAILS R"(script {
    init {
        getlocal0
        pushscope
        findproperty x
        pushshort 1
        setproperty x
        findproperty out
        newarray 0
        setproperty out
        findproperty u
        pushdouble 9007199254740990
        setproperty u
        findproperty d
        pushdouble 0.5
        setproperty d
        newfunction @bumpC
        setlocal2
        pushbyte 0
        setlocal3
        pushbyte 0
        setlocal1
    turn:
        label
        findproperty x
        findpropstrict x
        getproperty x
        pushbyte 1
        add
        setproperty x
        findproperty u
        findpropstrict u
        getproperty u
        increment
        setproperty u
        findproperty d
        findproperty d
        getproperty d
        pushdouble 1
        add
        setproperty d
        findpropstrict out
        findpropstrict out
        getproperty out
        getlex x
        callpropvoid push, 1
        pop
        getlocal3
        getlocal2
        pushnull
        call 0
        add
        setlocal3
        getlocal1
        pushbyte 1
        ifne kept
        findproperty x
        pushstring "s"
        setproperty x
    kept:
        inclocal_i 1
        getlocal1
        pushbyte 4
        iflt turn
        findproperty result
        getlex out
        dup
        getlex u
        callpropvoid push, 1
        dup
        getlex d
        callpropvoid push, 1
        dup
        getlocal3
        callpropvoid push, 1
        dup
        getlex c
        callpropvoid push, 1
        setproperty result
        returnvoid
    }
    var out : *
    var x : *
    var u : *
    var d : Number
    const c : int = 5
    var result : *
}
)",
     "2,3,s1,s11,9007199254740992,4.5,4,5"},

    // Slot instructions keep where their slot lies for the type of object they met, and
    // still coerce: a typed slot converts what it is given, a Number that is no integer
    // reads with a call, and a write whose coercion fails is caught around that
    // instruction every time. Each call makes a new activation for the same instructions.
    {"slot instructions on activations, typed slots coercing", R"(
script {
    init {
        getlocal0
        pushscope
        findproperty result
        newarray 0
        findpropstrict slots
        callproperty slots, 0
        findpropstrict slots
        callproperty slots, 0
        newarray 3
        setproperty result
        returnvoid
    }
    method slots () : * need_activation {
        getlocal0
        pushscope
        newactivation
        dup
        setlocal 4
        pushscope
        getscopeobject 1
        pushdouble 0.5
        setslot 2
        newarray 0
        setlocal 5
        pushbyte 0
        setlocal3
        pushbyte 0
        setlocal2
    turn:
        label
        getlocal 5
        getscopeobject 1
        getslot 2
        callpropvoid push, 1
        getscopeobject 1
        pushstring "4"
        setslot 1
        getscopeobject 1
        pushstring "z"
        setslot 4
    tryStart:
        getscopeobject 1
        pushstring "z"
        setslot 3
    tryEnd:
        jump counted
    handler:
        pop
        getlocal0
        pushscope
        getlocal 4
        pushscope
        getlocal3
        increment_i
        setlocal3
    counted:
        getscopeobject 1
        dup
        getslot 1
        increment_i
        setslot 1
        getscopeobject 1
        dup
        getslot 2
        pushdouble 1
        add
        setslot 2
        inclocal_i 2
        getlocal2
        pushbyte 3
        iflt turn
        getlocal 5
        dup
        getscopeobject 1
        getslot 1
        callpropvoid push, 1
        dup
        getlocal3
        callpropvoid push, 1
        dup
        getscopeobject 1
        getslot 2
        callpropvoid push, 1
        dup
        getscopeobject 1
        getslot 4
        callpropvoid push, 1
        returnvalue
        .try from tryStart to tryEnd target handler
        var a : int
        var b : Number
        var arr : Array
        var c : *
    }
    var result : *
}
)",
     ",0.5,1.5,2.5,5,3,3.5,z,0.5,1.5,2.5,5,3,3.5,z"},

    {"one closure body steps the typed captured variable of each environment", R"(
method @make (v:*) : * need_activation {
)" KEEPS_ITS_ARGUMENT_IN_AN_ACTIVATION R"(    newfunction @stepper
    returnvalue
    var k : int
}
method @stepper () : * {
    findproperty k
    getlex k
    increment_i
    setproperty k
    getlex k
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        newfunction @make
        setlocal1
        getlocal1
        getlocal0
        pushbyte 1
        call 1
        setlocal2
        getlocal1
        getlocal0
        pushbyte 10
        call 1
        setlocal3
        findproperty result
        getlocal2
        pushnull
        call 0
        getlocal3
        pushnull
        call 0
        getlocal2
        pushnull
        call 0
        getlocal2
        pushnull
        call 0
        getlocal3
        pushnull
        call 0
        newarray 5
        setproperty result
        returnvoid
    }
    var result : *
}
)",
     "2,11,3,4,12"},

    {"one call instruction meeting the function it kept again, then another", "\n" ONE_AND_TWO R"(method @callIt (f:*) : * {
    getlocal1
    pushnull
    call 0
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        newfunction @callIt
        setlocal1
        newfunction @one
        setlocal2
        findproperty result
        getlocal1
        pushnull
        getlocal2
        call 1
        getlocal1
        pushnull
        getlocal2
        call 1
        getlocal1
        pushnull
        newfunction @two
        call 1
        getlocal1
        pushnull
        newfunction @one
        call 1
        getlocal1
        pushnull
        getlocal2
        call 1
        newarray 5
        setproperty result
        returnvoid
    }
    var result : *
}
)",
     "1,1,2,1,1"},

    {"one call instruction meeting closures of other scopes, values of no function, a bound method, a throw and "
     "a wrong argument count between calls of the function it kept",
     R"(
)" MAKE_AND_ADD_K R"(method @thrower (x:*) : * {
    pushstring "thrown"
    throw
}
method @two (a:*, b:*) : * {
    pushbyte 2
    returnvalue
}
method @none () : * {
    pushbyte 0
    returnvalue
}
method @callIt (f:*, a:*) : * {
tryStart:
    getlocal1
    pushnull
    getlocal2
    call 1
)" RETURNS_CAUGHT_FROM_THE_TRY R"(}
script {
    init {
        getlocal0
        pushscope
        newfunction @callIt
        setlocal1
        newfunction @make
        setlocal2
        getlocal2
        pushnull
        pushbyte 10
        call 1
        setlocal3
        findproperty result
        getlocal1
        pushnull
        getlocal3
        pushbyte 1
        call 2
        getlocal1
        pushnull
        getlocal3
        pushbyte 2
        call 2
        getlocal1
        pushnull
        getlocal2
        pushnull
        pushbyte 20
        call 1
        pushbyte 1
        call 2
        getlocal1
        pushnull
        getlocal3
        pushbyte 3
        call 2
        getlocal1
        pushnull
        pushbyte 5
        pushbyte 1
        call 2
        getlocal1
        pushnull
        pushnull
        pushbyte 1
        call 2
        getlocal1
        pushnull
        getlocal3
        pushbyte 4
        call 2
        getlocal1
        pushnull
        getlex Math
        getproperty abs
        pushbyte -5
        call 2
        getlocal1
        pushnull
        newfunction @thrower
        pushbyte 1
        call 2
        getlocal1
        pushnull
        getlocal3
        pushbyte 5
        call 2
        getlocal1
        pushnull
        newfunction @two
        pushbyte 1
        call 2
        getlocal1
        pushnull
        newfunction @none
        pushbyte 1
        call 2
        getlocal1
        pushnull
        getlocal3
        pushbyte 6
        call 2
        newarray 13
        setproperty result
        returnvoid
    }
    var result : *
}
)",
     "11,12,21,13,caught,caught,14,5,caught,15,2,0,16"},

    {"one call instruction without arguments meeting receivers of every kind, a throw and a wrong argument "
     "count between calls of the function it kept",
     R"(
method @kind () : * {
    getlocal0
    typeof
    returnvalue
}
method @thrower () : * {
    pushstring "thrown"
    throw
}
method @needsOne (x:*) : * {
    pushbyte 1
    returnvalue
}
method @callWith (f:*, r:*) : * {
tryStart:
    getlocal1
    getlocal2
    call 0
)" RETURNS_CAUGHT_FROM_THE_TRY R"(}
script {
    init {
        getlocal0
        pushscope
        newfunction @callWith
        setlocal1
        newfunction @kind
        setlocal2
        findproperty result
        getlocal1
        pushnull
        getlocal2
        pushnull
        call 2
        getlocal1
        pushnull
        getlocal2
        pushundefined
        call 2
        getlocal1
        pushnull
        getlocal2
        pushbyte 5
        call 2
        getlocal1
        pushnull
        getlocal2
        pushstring "s"
        call 2
        getlocal1
        pushnull
        getlocal2
        newobject 0
        call 2
        getlocal1
        pushnull
        newfunction @thrower
        pushnull
        call 2
        getlocal1
        pushnull
        newfunction @needsOne
        pushnull
        call 2
        getlocal1
        pushnull
        getlocal2
        pushnull
        call 2
        newarray 8
        setproperty result
        returnvoid
    }
    var result : *
}
)",
     "object,object,number,string,object,caught,1,object"},

    {"one call instruction in a loop taking turns with closures of two scopes and a replaced one", R"(
)" MAKE_AND_ADD_K R"(method @times (x:*) : * {
    getlocal1
    pushbyte 100
    multiply
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        newfunction @make
        setlocal1
        getlocal1
        pushnull
        pushbyte 10
        call 1
        setlocal2
        getlocal1
        pushnull
        pushbyte 20
        call 1
        setlocal3
        pushstring ""
        setlocal 4
        pushbyte 0
        setlocal 5
    body:
        label
        getlocal 5
        pushbyte 3
        ifne turn
        newfunction @times
        setlocal2
    turn:
        getlocal 4
        getlocal2
        pushnull
        getlocal 5
        call 1
        add
        pushstring ","
        add
        setlocal 4
        getlocal2
        getlocal3
        setlocal2
        setlocal3
        getlocal 5
        increment_i
        setlocal 5
        getlocal 5
        pushbyte 6
        iflt body
        findproperty result
        getlocal 4
        setproperty result
        returnvoid
    }
    var result : *
}
)",
     "10,21,12,300,14,500,"},
};

// Runs the table row by row within one test. In a row the first execution of an instruction finds
// its answer the long way and may keep it, and later executions must notice what has changed
// since. In the shadowing row, for example, readX is given a plain object, then a Holder, then a
// plain object again: the same findpropstrict has to end at the global's 1, at the instance's 9
// and at the global again, hence "1,9,1". A first answer that was kept without a guard on the
// scope's type would give "1,1,1".
TEST_F(LookupCacheTest, ProgramsSeeTheCurrentMeaningOfAName) {
    // Several rows return to the first case after the second, as in A, B, A. This catches a place
    // that adapts to the new type but then answers the old one from stale data. In the call-site
    // row the five calls meet A, B, a plain object with a function in "m", A and B, so the answer
    // has to switch on each call and come out as "a,b,plain,a,b".
    for (const LookupProgram& c : kPrograms) {
        // Starts at 0 for each row, so that a value left by the row before cannot be taken for
        // this one's.
        Atom result = 0;
        // An error that the program does not catch itself comes back as the return value, and the
        // value of "result" through the pointer. Errors that belong to a row's subject are caught
        // in the program and show in its result, like the "caught" elements or the count of failed
        // writes to a constant.
        Atom thrown = runProgram(c.source, &result);
        // Fatal, since a program that threw has left no result worth rendering. The rows after it
        // are then not run in this pass; a mere mismatch, below, lets the loop go on.
        ASSERT_EQ(thrown, 0u) << c.name << ": " << describeError(thrown);
        // Numbers that look odd in a row usually come from coercion, which a kept answer must not
        // skip. The method "mixed" gets (7, "9", null, 2) on even turns and ("7", 9, null, 2.5) on
        // odd ones. Both become 8 + "91" + 2, that is "8912", and "spread" adds the 3 that its int
        // parameter makes of 3 or 3.75, so all four turns read "89123". Likewise k : int starts at
        // 2147483646 and after three steps has wrapped round to -2147483647.
        EXPECT_EQ(render(result), c.expected) << c.name;
    }
}

// A function whose step of a top-level variable two calls kept shows all four of its
// instructions in the verbose trace of the next call, and steps the variable once.
TEST_F(LookupCacheTest, AKeptStepRunsApartUnderTheVerboseTrace) {
    // Compiled code writes no trace of the interpreter's steps.
    if (bootedWorldCompiler()) GTEST_SKIP() << "the step runs compiled";
    // Receives the environment of the loaded script. Loading and running are separate here: the
    // script's initializer runs later, through runScript.
    ScriptEnv* env = nullptr;
    // The initializer calls the same function twice before it stores it in "result". The int
    // variable k starts at 0, so those calls take it to 1 and then 2, and by the second one the
    // function's instructions have met their names before. The dup in front of each call keeps the
    // function on the stack for the next use and for the final setproperty.
    ASSERT_EQ(load(R"(
method @step () : * {
    findproperty k
    getlex k
    increment_i
    setproperty k
    returnvoid
}
script {
    init {
        getlocal0
        pushscope
        findproperty result
        newfunction @step
        dup
        pushnull
        call 0
        pop
        dup
        pushnull
        call 0
        pop
        setproperty result
        returnvoid
    }
    var k : int
    var result : *
}
)",
                   &env),
              0u);
    // Holds the function that the program left in "result", so that the third call can be made
    // from here, with the trace switched on around that call alone.
    Atom step = 0;
    // Running the script and reading its variable are both inside the guarded lambda, as either
    // could throw. After it k is 2 and nothing has been traced yet.
    ASSERT_EQ(thrownBy([&] {
                  core->runScript(env);
                  step = property(env->global()->toAtom(), "result");
              }),
              0u);
    // The global is kept as an atom because k has to be read from it after the traced call.
    const Atom global = env->global()->toAtom();
    // Collects the text written to the console. It is a local object whose address the core holds
    // from the next line on, so the core must be given another stream before this function
    // returns.
    Capture console;
    core->setConsoleStream(&console);
    // Set after the two earlier calls on purpose. Those ran without the trace and could keep the
    // whole step; the point is that the next call, with the flag on, still goes through its
    // instructions one by one.
    core->config.verbose |= 0x10000000;
    Atom k = 0;
    // The error is caught into a value rather than left to end the test, so that the two lines
    // that undo the tracing run whatever the call does.
    const Atom thrown = thrownBy([&] {
        // The receiver sits in element 0 and is not part of the argument count, so a call without
        // arguments still needs an array of one.
        Atom argv[1] = {nullObjectAtom};
        objectOf(step)->call(0, argv);
        // Read within the same guarded lambda, straight after the call. It is a read from C++ and
        // not an instruction of the program, so it does not change the variable.
        k = property(global, "k");
    });
    // The flags and the stream are put back before the first check. A failing ASSERT returns from
    // the test at once, and the core would otherwise be left tracing into a Capture that no longer
    // exists.
    core->config.verbose = 0;
    // Detaches the core from the local Capture. The text collected so far stays in the object and
    // is what the checks below search.
    core->setConsoleStream(nullptr);
    // Checked before the text is searched: a call that threw would stop the trace early, and the
    // error tells more than the missing lines would.
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // Looks for each of the four instructions of the step. Had the step run as one, the later
    // instructions would be absent from the text. The getlex entry is matched up to the blank
    // after its opcode, the other three to the end of their line. The search asks for presence
    // only, not for order or number.
    for (const char* line : {":findproperty k\n", ":getlex ", ":increment_i\n", ":setproperty k\n"})
        EXPECT_NE(console.text.find(line), std::string::npos) << line << console.text;
    // The two calls of the initializer made 2 and the traced one makes 3. A result of 4 would mean
    // that the step had been carried out both as a whole and instruction by instruction, and 2
    // that its write was lost.
    EXPECT_EQ(render(k), "3");
}

// Kept answers move on by the instruction's own length: names numbered past 127 take
// two bytes of operand, and from 384 on their second byte is the throw opcode. Each
// script runs the same instructions twice over (the second turn takes every kept answer)
// on names of both lengths.
std::string topLevelNamesScript(int names) {
    // Sums that many top-level variables.
    std::string source = "script {\n init {\n getlocal0\n pushscope\n";
    // Gives variable vK the value K. The values are pushed with pushint because a pushbyte operand
    // is a single signed byte and ends at 127, while K goes on to names - 1.
    for (int k = 0; k < names; k++)
        source += " findproperty v" + std::to_string(k) + "\n pushint " + std::to_string(k) + "\n setproperty v" +
                  std::to_string(k) + "\n";
    // Local 1 counts the turns. The label instruction marks the target of the backward branch, and
    // the operand stack is empty there on both ways in, which the verifier needs in order to
    // accept the loop.
    source += " findproperty sum\n pushbyte 0\n setproperty sum\n pushbyte 0\n setlocal1\n turn:\n label\n";
    // One group per variable: find sum, read sum, read vK, add, write back. The search and read of
    // sum stand next to each other with one name, while the read of vK uses a new name each time.
    // If a kept answer moved on by the wrong number of bytes, the next instruction would be
    // decoded from the middle of an operand and the sum would be off or the run would fail.
    for (int k = 0; k < names; k++)
        source += " findproperty sum\n getlex sum\n getlex v" + std::to_string(k) + "\n add\n setproperty sum\n";
    // Goes back while the counter is below 2, so the body runs exactly twice. Since sum is not
    // reset between the turns, the result is twice the sum of 0 to names - 1; with 3 names it
    // would be 2 * (0 + 1 + 2) = 6.
    source += " inclocal_i 1\n getlocal1\n pushbyte 2\n iflt turn\n findproperty result\n getlex sum\n"
              " setproperty result\n returnvoid\n }\n var sum : *\n var result : *\n";
    // Declares the variables that the initializer above already uses. They are members of the
    // script, so they can follow the code, and without them the names would not be top-level
    // variables with slots of their own, which are what this script is meant to read.
    for (int k = 0; k < names; k++) source += " var v" + std::to_string(k) + " : *\n";
    source += "}\n";
    return source;
}

// The counterpart of the script above for getproperty, setproperty and callproperty on a dynamic
// object. Local 1 counts the turns, local 2 holds the object and local 3 the running sum.
std::string ownPropertiesScript(int names) {
    // Sums the own properties of a plain object, steps each one, and passes the sum
    // through a call of a script method, whose name comes after all of them.
    std::string source = "script {\n init {\n getlocal0\n pushscope\n newobject 0\n setlocal2\n";
    // Property pK starts as K. These are created on a plain object by assignment, without any
    // declaration, so the reads below go to dynamic properties and not to slots.
    for (int k = 0; k < names; k++)
        source += " getlocal2\n pushint " + std::to_string(k) + "\n setproperty p" + std::to_string(k) + "\n";
    // The counter and the sum are set once, before the label, so the sum carries over from the
    // first turn to the second.
    source += " pushbyte 0\n setlocal1\n pushbyte 0\n setlocal3\n turn:\n label\n";
    // For each property the read for the sum comes before the step. The first turn therefore adds
    // the starting value K, and only the second sees K + 1.
    for (int k = 0; k < names; k++) {
        const std::string p = "p" + std::to_string(k);
        // The object is pushed twice for the step: the lower copy is the target of the setproperty
        // and the upper one is used up by the getproperty. Both name the same property, so its
        // two-byte operand follows a read and a write within one group.
        source += " getlocal3\n getlocal2\n getproperty " + p +
                  "\n add\n setlocal3\n getlocal2\n getlocal2\n getproperty " + p + "\n increment\n setproperty " + p +
                  "\n";
    }
    // The sum goes through "same", which returns its argument, once at the end of each turn. The
    // value is unchanged if the call goes on at the right instruction. A callproperty has an
    // argument count after its name, so what must be skipped here is the opcode, a name operand of
    // two bytes and the count.
    source +=
        " findpropstrict same\n getlocal3\n callproperty same, 1\n setlocal3\n"
        " inclocal_i 1\n getlocal1\n pushbyte 2\n iflt turn\n findproperty result\n getlocal3\n"
        " setproperty result\n returnvoid\n }\n method same (x:*) : * {\n getlocal1\n returnvalue\n }\n"
        " var result : *\n}\n";
    return source;
}

// Runs both generated scripts and compares their sums with the closed formulas. The sums depend on
// each read having delivered its value in both turns, so an instruction skipped or decoded from
// the wrong byte shows in the total.
TEST_F(LookupCacheTest, KeptNamesWithLongOperandsGoOnAtTheNextInstruction) {
    // Enough distinct names for both limits to be crossed within one script. Operands are written
    // in groups of seven bits, lowest first: 127 is the one byte 7F, 128 is 80 01 and 384 is 80
    // 03. Four hundred names cannot all be numbered below 384, so some reads have an operand that
    // ends in 03. Lowering the count below that limit would leave the throw opcode case untested.
    constexpr int kNames = 400;
    // With 400 names the top-level script sums 0 to 399, which is 79800, twice and gives 159600.
    // In the script of own properties the second turn adds 1 more for each name: 79800 + 80200 =
    // 160000. The two totals differ by exactly the 400 steps, so a script whose stepped writes
    // were lost would give the first total in place of the second.
    const struct {
        const char* name;
        // Owned strings rather than pointers, as the sources and the expected totals are built at
        // run time and have to last until the loop below has used them.
        std::string source;
        std::string expected;
    } cases[] = {
        {"top-level variables", topLevelNamesScript(kNames), std::to_string(2 * (kNames * (kNames - 1) / 2))},
        // The first turn adds k, the second k + 1.
        {"own properties and a call", ownPropertiesScript(kNames), std::to_string(kNames * (kNames - 1) + kNames)},
    };
    for (const auto& c : cases) {
        Atom result = 0;
        Atom thrown = runProgram(c.source, &result);
        // A wrong continuation may well surface as an error of the program and not as a wrong sum,
        // for example when a 03 operand byte is taken for an instruction. The message names the
        // script it came from.
        ASSERT_EQ(thrown, 0u) << c.name << ": " << describeError(thrown);
        EXPECT_EQ(render(result), c.expected) << c.name;
    }
}

// Every name and property instruction of a body gets a place of its own; the other
// instructions and every operand byte (also one that reads as a name opcode: a pushbyte
// operand, a switch's offsets) get the empty place.
TEST_F(LookupCacheTest, EachNameInstructionHasAPlaceOfItsOwn) {
    ScriptEnv* env = nullptr;
    // Loaded for its constant pool, not to be run: the getlex and the variable put a name into the
    // pool, and the byte array below refers to name number 1.
    ASSERT_EQ(load("script {\n init {\n getlocal0\n pushscope\n getlex a\n pop\n returnvoid\n }\n var a : *\n}\n",
                   &env),
              0u);
    // The pool belongs to the loaded method. The table is built from this pool together with code
    // that is not the method's own.
    PoolObject* pool = env->method()->pool();
    // Built so that a scan by bytes and a scan by instructions give different answers. The switch
    // takes eight bytes: opcode, a three-byte default offset, a count of 0, which stands for one
    // case, and that case's three-byte offset. Both offsets begin with 60, the getlex opcode, and
    // so does the operand of the pushbyte. Only a builder that knows the length of each
    // instruction passes over them and finds names at 1, 11, 15 and 17.
    const uint8_t code[] = {
        0x09,                                            // 0: label
        0x60, 0x01,                                      // 1: getlex
        0x1B, 0x60, 0x01, 0x00, 0x00, 0x60, 0x01, 0x00,  // 3: lookupswitch, its default and one case
        0x66, 0x01,                                      // 11: getproperty
        0x24, 0x60,                                      // 13: pushbyte
        0x61, 0x01,                                      // 15: setproperty
        0x5D, 0x01,                                      // 17: findpropstrict
        0x47,                                            // 19: returnvoid
    };
    // The table is made for one stretch of code, given by its address and length, and is asked
    // afterwards with addresses inside that same stretch. The array is only read through here and
    // not executed.
    NameSiteTable* table = NameSiteTable::build(gc.get(), pool, code, sizeof code);
    // One place each for the getlex, getproperty, setproperty and findpropstrict. A count of 7
    // would mean that the three operand bytes of 60 had been taken for instructions too.
    EXPECT_EQ(table->placeCount(), 4u);
    // Gathers the addresses of the real places. A set drops duplicates, so its size at the end
    // shows whether two instructions were given the same place.
    std::set<const NameSite*> places;
    // Asks for each byte of the code and not just for the starts of instructions. In the last
    // round, offset + 1 points one past the end of the array, a pointer that may be formed but not
    // read.
    for (uint32_t offset = 0; offset < sizeof code; offset++) {
        const NameSite* place = table->at(code + offset);
        const bool named = offset == 1 || offset == 11 || offset == 15 || offset == 17;
        // isPlace tells a real place from the shared empty one. The lookup itself gives a pointer
        // that can be followed in both cases, as the check of the key below does, so a caller has
        // to ask the table and not compare with null.
        EXPECT_EQ(table->isPlace(place), named) << "offset " << offset;
        if (named) places.insert(place);
        // A new table has nothing kept: the key is null in the real places and in the empty one
        // alike. A lookup that compares its key with the place's therefore misses until something
        // has been kept there.
        EXPECT_EQ(place->key, nullptr) << "offset " << offset;
        // A handler past its opcode reaches the same place.
        EXPECT_EQ(table->atOperands(code + offset + 1), place) << "offset " << offset;
    }
    // The number of places alone does not show that they are distinct to the caller. This does:
    // four instructions, four different addresses.
    EXPECT_EQ(places.size(), 4u);
}

// A name that no script defines, looked up by a block in a grandchild domain, and then
// defined by a block loaded later into the domain between: the next lookup finds it.
TEST_F(LookupCacheTest, ADefinitionLoadedLaterIntoABaseDomainIsFound) {
    // The chain is builtin, middle, leaf, with the reader loaded into leaf and the later
    // definition into middle. A lookup from leaf passes through middle, so a kept "not found" in
    // leaf has to give way to a change in a domain other than its own.
    Domain* middle = Domain::create(core, core->builtinDomain());
    // Rests on the environment of the first context the factory made. The middle environment has
    // to exist before the leaf's, which takes it as its base.
    DomainEnv* middleEnv = domainEnvFor(middle, factory.made.at(0)->domainEnv());
    Domain* leaf = Domain::create(core, middle);
    DomainEnv* leafEnv = domainEnvFor(leaf, middleEnv);

    // The method probe tells "not found" from "found" without an error. findproperty gives the
    // global object when no scope or script has the name, whereas findpropstrict would throw. In a
    // script's method local 0 is that global, so a strict match means that the name is missing.
    // Once "late" is defined by another script the search ends at that script's global, the
    // comparison fails and the branch to "found" reads the value.
    ScriptEnv* reader = loadInto(R"(
script {
    init {
        getlocal0
        pushscope
        returnvoid
    }
    method probe () : * {
        getlocal0
        pushscope
        findproperty late
        getlocal0
        ifstrictne found
        pushstring "missing"
        returnvalue
    found:
        getlex late
        returnvalue
    }
}
)",
                                 leaf, leafEnv);
    ASSERT_NE(reader, nullptr);
    // Runs the reader's initializer, which does nothing but push its scope. The search for "late"
    // happens in probe alone, so that its two calls execute the same instructions.
    ASSERT_EQ(thrownBy([&] { core->runScript(reader); }), 0u);
    // Both calls of probe go through this one global, so they run the same method in the same
    // script environment.
    const Atom global = reader->global()->toAtom();
    Atom before = 0;
    // The first call has to come before the second block is loaded. It is the one that can leave a
    // negative answer behind for the instruction and for the name in the leaf domain.
    ASSERT_EQ(thrownBy([&] { before = callMethod(global, "probe"); }), 0u);
    // Confirms that the search really failed. Without this the second call could find "late"
    // without there having been an outdated answer to get rid of.
    EXPECT_EQ(textOf(before), "missing");

    // Loads the definition after the reader has already searched for it. The test does not run
    // this script: "late" has no initial value in its declaration, so the 5 can only come from the
    // initializer, which the lookup in probe has to set going.
    ASSERT_NE(loadInto(R"(
script {
    init {
        getlocal0
        pushscope
        findproperty late
        pushbyte 5
        setproperty late
        returnvoid
    }
    var late : *
}
)",
                       middle, middleEnv),
              nullptr);
    Atom after = 0;
    // The same method and the same instructions as before. Reading "late" also runs the other
    // script's initializer, so an error from there would show here as well.
    Atom thrown = thrownBy([&] { after = callMethod(global, "probe"); });
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // Compared as an atom and not as text, which also shows that the value arrived as an integer.
    // A kept failure would have produced the string "missing" instead.
    EXPECT_EQ(after, atomFromIntptr(5));
}

// Kept answers name collected objects without holding them: a collection empties them,
// and voids what the methods keep per instruction with the name tables' generation.
// A reap frees counted objects outside a sweep, so a kept call knows no function by its
// address across one: another function may take it. The entry stays, guarded by the
// function's environment, which only a sweep frees.
TEST_F(LookupCacheTest, AReapForgetsTheFunctionsOfKeptCalls) {
    // Only the addresses of these ints matter. In the call below the first is the instruction's,
    // the second is what the entry is guarded by and the third is the function's. Being static,
    // they remain valid for as long as the cache may hold them.
    static int keys[3];
    PropertySiteCache& cache = core->propertySiteCache();
    // Keeps a call by hand, without running a program. Afterwards the entry can be reached in two
    // ways: atSite takes the instruction alone, and find takes the instruction and its guard.
    cache.keepFunctionCall(&keys[0], &keys[1], nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, &keys[2]);
    ASSERT_NE(cache.atSite(&keys[0]), nullptr);
    // Shows that the function was recorded, so that the null found after the reap is a change made
    // by the reap.
    ASSERT_EQ(cache.atSite(&keys[0])->function, &keys[2]);
    // An object nothing counts, so that the reap has one to look at.
    (void)core->newStringLatin1("counted by nothing");
    // Taken after the string was made and before the reap, so the difference counts what this one
    // reap freed.
    const uint64_t reaped = gc->zct.reapedObjects();
    gc->zct.reap(false);
    // Proves that the reap did free something. One that found no object to free could leave the
    // entry alone, and the check on the function below would then say nothing about a real reap.
    ASSERT_GT(gc->zct.reapedObjects(), reaped);
    // Finds the entry by its guard, which the reap leaves in place. Checked as fatal because the
    // next line follows the pointer for the same site.
    ASSERT_NE(cache.find(&keys[0], &keys[1]), nullptr);
    // The function's address alone is dropped. Later calls can still use the rest of the entry,
    // but they cannot take a new function at the old address for the one that was kept.
    EXPECT_EQ(cache.atSite(&keys[0])->function, nullptr);
}

// A call instruction's place knows the function it kept by its address, so a reap (which
// may free the function, and another take its address) and a sweep void every such place.
TEST_F(LookupCacheTest, AReapAndASweepVoidTheKeptCalls) {
    // A generation is compared, not an entry: a place remembers the number under which it kept its
    // function, so changing the number voids all such places at once without visiting them.
    const uint64_t before = keptCallsGeneration();
    (void)core->newStringLatin1("counted by nothing");
    const uint64_t reaped = gc->zct.reapedObjects();
    gc->zct.reap(false);
    // As in the test before, the generation is looked at only once the reap is known to have freed
    // an object.
    ASSERT_GT(gc->zct.reapedObjects(), reaped);
    // Read before the collection, so that the effect of the reap and that of the sweep are checked
    // apart. Comparing the last value with the first alone would not show which of the two had
    // changed it.
    const uint64_t afterReap = keptCallsGeneration();
    EXPECT_NE(afterReap, before);
    // A sweep can free the function too, and so must change the number once more, even when a reap
    // has changed it just before.
    gc->collect(false);
    EXPECT_NE(keptCallsGeneration(), afterReap);
    EXPECT_NE(keptCallsGeneration(), 0u);
}

// Every call instruction gets a place, also one without arguments, whose operand is 0.
TEST_F(LookupCacheTest, EachCallInstructionHasAPlaceOfItsOwn) {
    ScriptEnv* env = nullptr;
    // Needed only for a pool to build the table with. The call instructions below carry argument
    // counts and no names, so an initializer without any name is enough.
    ASSERT_EQ(load("script {\n init {\n getlocal0\n pushscope\n returnvoid\n }\n}\n", &env), 0u);
    PoolObject* pool = env->method()->pool();
    // Two calls with different counts, a construct, and a pushbyte whose operand has the value of
    // the call opcode. The construct takes an argument count as well but gets no place, and
    // neither does the operand at offset 7.
    const uint8_t code[] = {
        0x41, 0x00,  // 0: call 0
        0x41, 0x02,  // 2: call 2
        0x42, 0x01,  // 4: construct 1
        0x24, 0x41,  // 6: pushbyte
        0x47,        // 8: returnvoid
    };
    NameSiteTable* table = NameSiteTable::build(gc.get(), pool, code, sizeof code);
    // The two call instructions and nothing else. A place for the construct or for the pushbyte's
    // operand would make it 3.
    EXPECT_EQ(table->placeCount(), 2u);
    // Goes through operand bytes as well as opcodes; offsets 0 and 2 are the calls. The byte at
    // offset 1 is the 0 of the call without arguments and must give the empty place like any other
    // operand.
    for (uint32_t offset = 0; offset < sizeof code; offset++)
        EXPECT_EQ(table->isPlace(table->at(code + offset)), offset == 0 || offset == 2) << "offset " << offset;
    // Two calls in a row must not share a place, or each would overwrite the function the other
    // had kept.
    EXPECT_NE(table->at(code), table->at(code + 2));
}

// Puts one entry into each of three caches, collects, and expects them all to be gone. The entries
// are made from bare addresses, so no object in the heap corresponds to them: they vanish because
// a collection empties the caches as a whole, not because something they name was freed.
TEST_F(LookupCacheTest, ACollectionEmptiesTheCaches) {
    static int keys[2];
    // claim gives the entry for this pair of keys by reference, to be filled in by the caller. Any
    // value will do here, since the checks ask only whether the pair is still found.
    core->bindingCache().claim(&keys[0], &keys[1]).value = 1;
    core->definerCache().claim(&keys[0], &keys[1]).value = 1;
    // Taken after the entries are made and directly before the checks and the collection, so that
    // a change of the number can be put down to the collection.
    const uint64_t generation = nameTablesGeneration();
    // This pointer refers to no Traits object. It may serve as a key to be compared, but anything
    // that read through it, in keep, in find or in the collection, would read an int as a type.
    const Traits* type = reinterpret_cast<const Traits*>(&keys[1]);
    core->propertySiteCache().keep(&keys[0], type, 8, 0, nullptr);
    // Shows that the entry can be found at all. A find that failed from the start would let the
    // null checks after the collection pass for the wrong reason.
    ASSERT_NE(core->bindingCache().find(&keys[0], &keys[1]), nullptr);
    ASSERT_NE(core->propertySiteCache().find(&keys[0], type), nullptr);
    // An ordinary collection asked for by the test, with no program running. The caches must be
    // emptied by the collection itself and not by some step of the interpreter.
    gc->collect(false);
    EXPECT_EQ(core->bindingCache().find(&keys[0], &keys[1]), nullptr);
    EXPECT_EQ(core->definerCache().find(&keys[0], &keys[1]), nullptr);
    // Besides the emptied caches the number has to move on, because the places of the individual
    // instructions lie outside these caches and are recognized as outdated only by comparing it.
    EXPECT_NE(nameTablesGeneration(), generation);
    // The same pair of site and type that was found before the collection. The site is still a
    // valid address, yet it must miss now, so that the next execution searches again.
    EXPECT_EQ(core->propertySiteCache().find(&keys[0], type), nullptr);
}

}  // namespace
}  // namespace corvex
