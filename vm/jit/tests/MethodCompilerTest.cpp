// Script methods run compiled and in the interpreter: every case must give the same value
// or the same error both ways, and the methods meant to compile must have compiled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gc/FixedMalloc.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodFrame.h"
#include "vm/builtins/FunctionObject.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/MethodSignature.h"
#include "vm/exec/OpcodeInfo.h"
#include "vm/exec/OsrDescriptor.h"
#include "vm/jit/Arena.h"
#include "vm/jit/tests/CodeMemoryChecks.h"
#include "vm/jit/tests/CompilingWorldTest.h"

namespace corvex {
namespace {

// The methods the cases call, each through a function closure: body "newfunction @f,
// pushnull, arguments..., call n".
const char* const kCompilerMethods = R"(
method @sumTo (n:int) : int {
    pushbyte 0
    setlocal2
    pushbyte 0
    setlocal3
    jump test
loop:
    label
    getlocal2
    getlocal3
    add_i
    setlocal2
    inclocal_i 3
test:
    getlocal3
    getlocal1
    iflt loop
    getlocal2
    returnvalue
}
method @harmonic (n:int) : Number {
    pushdouble 0
    setlocal2
    pushbyte 1
    setlocal3
    jump test
loop:
    label
    getlocal2
    pushbyte 1
    getlocal3
    divide
    add
    setlocal2
    inclocal_i 3
test:
    getlocal3
    getlocal1
    ifle loop
    getlocal2
    returnvalue
}
method @less (a:Number, b:Number) : Boolean {
    getlocal1
    getlocal2
    lessthan
    returnvalue
}
method @notLessBranch (a:Number, b:Number) : int {
    getlocal1
    getlocal2
    ifnlt no
    pushbyte 1
    returnvalue
no:
    pushbyte 2
    returnvalue
}
method @uintLess (a:uint, b:uint) : Boolean {
    getlocal1
    getlocal2
    lessthan
    returnvalue
}
method @inverseOfRemainder (a:Number, b:Number) : Number {
    pushbyte 1
    getlocal1
    getlocal2
    modulo
    divide
    returnvalue
}
method @inverseOfRemainderBySeven (a:Number) : Number {
    pushbyte 1
    getlocal1
    pushbyte 7
    modulo
    divide
    returnvalue
}
method @intRemainder (a:int, b:int) : Number {
    getlocal1
    getlocal2
    modulo
    returnvalue
}
method @uintRemainder (a:uint, b:int) : Number {
    getlocal1
    getlocal2
    modulo
    returnvalue
}
method @negated (a:Number) : Number {
    getlocal1
    negate
    returnvalue
}
method @shifts (a:int, b:int) : * {
    getlocal1
    getlocal2
    lshift
    getlocal1
    getlocal2
    urshift
    add
    returnvalue
}
method @notOf (b:Boolean) : Boolean {
    getlocal1
    not
    returnvalue
}
method @intOfNumber (d:Number) : int {
    getlocal1
    convert_i
    returnvalue
}
method @voidAsInt () : int {
    returnvoid
}
method @voidAsNumber () : Number {
    returnvoid
}
method @sieve (flags:*, n:int) : int {
    pushbyte 0
    setlocal3
    pushbyte 2
    setlocal 4
    jump outerTest
outer:
    label
    getlocal1
    getlocal 4
    getproperty MultinameL([PackageNamespace("")])
    iftrue next
    inclocal_i 3
    getlocal 4
    getlocal 4
    add_i
    setlocal 5
    jump innerTest
inner:
    label
    getlocal1
    getlocal 5
    pushtrue
    setproperty MultinameL([PackageNamespace("")])
    getlocal 5
    getlocal 4
    add_i
    setlocal 5
innerTest:
    getlocal 5
    getlocal2
    iflt inner
next:
    inclocal_i 4
outerTest:
    getlocal 4
    getlocal2
    iflt outer
    getlocal3
    returnvalue
}
method @joined (a:*) : * {
    getlocal1
    pushstring "-"
    callproperty AS3::join, 1
    returnvalue
}
method @lengthOf (a:*) : * {
    getlocal1
    getproperty length
    returnvalue
}
method @sumAtoms (a:*, b:*) : * {
    getlocal1
    getlocal2
    add
    returnvalue
}
method @compareAtoms (a:*, b:*) : * {
    getlocal1
    getlocal2
    ifge yes
    pushfalse
    returnvalue
yes:
    pushtrue
    returnvalue
}
method @errorOf (m:*) : * {
    findpropstrict Error
    getlocal1
    callproperty Error, 1
    getproperty message
    returnvalue
}
method @intOf (m:*) : int {
    findpropstrict int
    getlocal1
    callproperty int, 1
    returnvalue
}
method @pair (a:int, b:Number) : * {
    getlocal1
    getlocal2
    newarray 2
    returnvalue
}
method @record (v:int) : * {
    pushstring "k"
    getlocal1
    newobject 1
    getproperty k
    returnvalue
}
method @thrower (v:*) : * {
    getlocal1
    throw
}
method @optional (a:int, b:int = 5, c:Number = 2.5) : Number {
    getlocal1
    getlocal2
    add
    getlocal3
    add
    returnvalue
}
; Number runs stored into locals by the short and the long store, the second run's cell
; read back before the long store is dispatched again in the loop.
method @runsIntoLocals (a:*, b:*) : * {
    pushbyte 0
    setlocal 5
    pushbyte 3
    setlocal 4
loop:
    label
    getlocal1
    getlocal2
    multiply
    pushdouble 0.5
    add
    setlocal3
    getlocal 5
    getlocal3
    getlocal1
    subtract
    add
    setlocal 5
    declocal_i 4
    getlocal 4
    pushbyte 0
    ifgt loop
    getlocal3
    pushstring ","
    add
    getlocal 5
    add
    returnvalue
}
method @untypedThree (a:*, b:*, c:*) : * {
    getlocal1
    pushstring "/"
    add
    getlocal2
    add
    pushstring "/"
    add
    getlocal3
    add
    returnvalue
}
method @typedDefaults (a:int, b:Boolean = true, s:String = "d", x:Number = 1.5, u:uint = 7) : String {
    getlocal1
    pushstring ","
    add
    getlocal2
    add
    pushstring ","
    add
    getlocal3
    add
    pushstring ","
    add
    getlocal 4
    add
    pushstring ","
    add
    getlocal 5
    add
    coerce_s
    returnvalue
}
method @limitOf (limit:* = undefined) : uint {
    getlocal1
    dup
    pushundefined
    ifstrictne given
    pop
    pushuint 4294967295
given:
    convert_u
    returnvalue
}
method @loopFromTheStart (n:int) : int {
start:
    label
    getlocal1
    decrement_i
    dup
    setlocal1
    pushbyte 0
    ifgt start
    getlocal1
    returnvalue
}
method @tests (a:*) : * {
    getlocal1
    istype Array
    getlocal1
    getlex Array
    istypelate
    getlocal1
    astype Array
    pushnull
    strictequals
    getlocal1
    getlex Array
    instanceof
    pushstring "length"
    getlocal1
    in
    newarray 5
    returnvalue
}
method @caughtAt (n:int) : int {
    pushbyte 0
    setlocal2
from:
    jump check
body:
    label
    getlocal2
    getlocal1
    ifne next
    pushnull
    getproperty length
    pop
next:
    inclocal_i 2
check:
    getlocal2
    pushbyte 10
    iflt body
to:
    pushbyte -1
    returnvalue
catch:
    pop
    getlocal2
    pushbyte 100
    add_i
    returnvalue
    .try from from to to target catch
}
method @rangeErrorsOnly () : * {
from:
    pushnull
    getproperty length
    returnvalue
to:
    returnvoid
catch:
    returnvalue
    .try from from to to target catch type RangeError
}
method @halvedUntilError (x:Number) : Number {
from:
    getlocal1
    pushdouble 0.5
    multiply
    setlocal1
    pushnull
    getproperty length
    pop
to:
    getlocal1
    returnvalue
catch:
    pop
    getlocal1
    returnvalue
    .try from from to to target catch
}
method @inActivation (n:int) : * need_activation {
    newactivation
    pushscope
    getlocal1
    returnvalue
    var v
}
method @typeName (a:*) : * {
    getlocal1
    typeof
    returnvalue
}
method @inXmlNamespace (a:*) : * set_dxns {
    dxns "urn:x"
    getlocal1
    typeof
    returnvalue
}
method @runtimeNamed (o:*) : * {
    getlocal1
    pushstring "toString"
    callproperty MultinameL([PackageNamespace("")]), 0
    returnvalue
}
method @withOfANumber (o:*) : * {
    getlocal0
    pushscope
    pushbyte 5
    pushwith
    popscope
    getlocal1
    returnvalue
}
method @scopeOfTyped (n:Number, b:Boolean, u:uint) : * {
    getlocal1
    pushwith
    getlocal2
    pushscope
    getlocal3
    pushwith
    findpropstrict toFixed
    pushbyte 1
    callproperty toFixed, 1
    getscopeobject 1
    getscopeobject 2
    newarray 3
    returnvalue
}
method @scopeAcrossJoin (i:int, v:*) : * {
    getlocal1
    pushwith
    getlocal2
    iftrue other
    getscopeobject 0
    returnvalue
other:
    getscopeobject 0
    getlocal1
    add_i
    returnvalue
}
method @scopeInLoop (i:int) : int {
    getlocal1
    pushwith
    pushbyte 0
    setlocal2
    jump test
loop:
    label
    inclocal_i 2
test:
    getlocal2
    getscopeobject 0
    iflt loop
    getlocal2
    returnvalue
}
method @nestedCatch (n:int) : * {
    pushstring "s"
    setlocal2
outerFrom:
    getlocal1
    pushbyte 0
    ifne set
    pushnull
    getproperty length
    pop
set:
    pushbyte 5
    setlocal2
innerFrom:
    getlocal1
    pushbyte 3
    ifne plain
    getlex RangeError
    construct 0
    throw
plain:
    getlocal1
    pushbyte 1
    ifne done
    pushnull
    getproperty length
    pop
done:
    pushstring "none"
    returnvalue
innerTo:
    returnvoid
outerTo:
    returnvoid
innerCatch:
    pop
    getlocal2
    pushbyte 100
    add_i
    returnvalue
outerCatch:
    pop
    getlocal2
    returnvalue
    .try from innerFrom to innerTo target innerCatch type RangeError
    .try from outerFrom to outerTo target outerCatch
}
method @stringOfInt (i:int) : * {
    getlocal1
    coerce String
    returnvalue
}
method @stringOfNumber (n:Number) : * {
    getlocal1
    coerce String
    returnvalue
}
method @arrayOfBoolean (b:Boolean) : * {
    getlocal1
    coerce Array
    returnvalue
}
)";

// One row of a table: an assembled body, the text its result or error renders to, and whether
// running it under the compiler has to raise the count of compiled methods. The text in what
// appears in failure messages alone, so rows can be renamed freely.
struct CompilerCase {
    const char* what;
    const char* body;
    // Values and errors share this one text form: "499500" for a result, "error 1009" for an error
    // the runtime raises by number, and "RangeError:  (0)" for an error object thrown by the
    // script itself.
    const char* expected;
    // Compared for equality with "the count rose", so true demands a new compilation and false
    // would demand that none happened.
    bool compiles;
};

// Adds a text log to the world of the base class, so that a failed check on the compile counters
// can print what the compiler reported. The two helpers run the same source and body and differ in
// a single flag, which keeps the way of execution the one thing that varies between two results.
class MethodCompilerTest : public testing::CompilingWorldTest {
protected:
    // The base class sets its world up first; the log is attached afterwards and stays attached
    // for the whole test.
    void SetUp() override {
        CompilingWorldTest::SetUp();
        jit.setTrace(&trace);
    }
    std::string interpreted(const char* body) { return outcome(kCompilerMethods, body, false); }
    std::string compiled(const char* body) { return outcome(kCompilerMethods, body, true); }
    StringJitLog trace;
};

TEST_F(MethodCompilerTest, CompiledMethodsGiveTheInterpretersResults) {
    // Some values worked out: 0 + ... + 99999 is 4999950000, which less 2^32 is 704982704. A shift
    // count of 33 acts as 1, so -8 gives -16 and 2147483644, together 2147483628. In
    // runsIntoLocals 1.5 * 3 + 0.5 is 5, and three turns each add 5 - 1.5, giving 10.5. Dividing 1
    // by a remainder tells -0 from 0, as the quotient is -Infinity or Infinity. In scopeOfTyped
    // the innermost scope, the uint, supplies toFixed, hence "4294967295.0".
    const CompilerCase cases[] = {
        {"an int loop", "newfunction @sumTo\npushnull\npushint 1000\ncall 1", "499500", true},
        {"int addition wraps", "newfunction @sumTo\npushnull\npushint 100000\ncall 1", "704982704", true},
        {"a Number loop", "newfunction @harmonic\npushnull\npushbyte 4\ncall 1", "2.083333333333333", true},
        {"less than", "newfunction @less\npushnull\npushbyte 1\npushbyte 2\ncall 2", "true", true},
        {"less than NaN", "newfunction @less\npushnull\npushnan\npushbyte 2\ncall 2", "false", true},
        {"not less branch", "newfunction @notLessBranch\npushnull\npushbyte 3\npushbyte 2\ncall 2", "2", true},
        {"not less branch on NaN", "newfunction @notLessBranch\npushnull\npushnan\npushbyte 2\ncall 2", "2", true},
        {"not less branch taken", "newfunction @notLessBranch\npushnull\npushbyte 1\npushbyte 2\ncall 2", "1", true},
        {"uint compare above 2^31", "newfunction @uintLess\npushnull\npushuint 4294967295\npushbyte 1\ncall 2",
         "false", true},
        {"the remainder keeps the dividend's sign",
         "newfunction @inverseOfRemainder\npushnull\npushbyte -4\npushbyte 2\ncall 2", "-Infinity", true},
        {"remainder by zero", "newfunction @inverseOfRemainder\npushnull\npushbyte 4\npushbyte 0\ncall 2", "NaN",
         true},
        // A Number by an int: the int remainder where the Number is a positive int.
        {"a Number by an int", "newfunction @inverseOfRemainderBySeven\npushnull\npushbyte 23\ncall 1", "0.5", true},
        {"a Number by an int, no remainder",
         "newfunction @inverseOfRemainderBySeven\npushnull\npushbyte 14\ncall 1", "Infinity", true},
        {"-0 by an int", "newfunction @inverseOfRemainderBySeven\npushnull\npushdouble -0.0\ncall 1", "-Infinity",
         true},
        {"a negative Number by an int",
         "newfunction @inverseOfRemainderBySeven\npushnull\npushbyte -21\ncall 1", "-Infinity", true},
        {"a fraction by an int", "newfunction @inverseOfRemainderBySeven\npushnull\npushdouble 2.5\ncall 1", "0.4",
         true},
        {"past the int range by an int",
         "newfunction @inverseOfRemainderBySeven\npushnull\npushdouble 10000000000\ncall 1", "0.25", true},
        {"the largest int by an int",
         "newfunction @inverseOfRemainderBySeven\npushnull\npushint 2147483647\ncall 1", "1", true},
        {"NaN by an int", "newfunction @inverseOfRemainderBySeven\npushnull\npushnan\ncall 1", "NaN", true},
        // Ints: the helper takes a dividend below 0 and a divisor not above 0, on
        // operands of its own path.
        {"an int by an int", "newfunction @intRemainder\npushnull\npushbyte 7\npushbyte 3\ncall 2", "1", true},
        {"a negative int keeps its sign", "newfunction @intRemainder\npushnull\npushbyte -7\npushbyte 3\ncall 2", "-1",
         true},
        {"a negative int to -0",
         "pushbyte 1\nnewfunction @intRemainder\npushnull\npushbyte -4\npushbyte 2\ncall 2\ndivide", "-Infinity", true},
        {"an int by a negative int", "newfunction @intRemainder\npushnull\npushbyte 7\npushbyte -3\ncall 2", "1", true},
        {"an int by int zero", "newfunction @intRemainder\npushnull\npushbyte 7\npushbyte 0\ncall 2", "NaN", true},
        {"a uint above the ints", "newfunction @uintRemainder\npushnull\npushuint 4294967295\npushbyte 7\ncall 2", "3",
         true},
        {"a uint by a negative int",
         "newfunction @uintRemainder\npushnull\npushuint 4294967295\npushbyte -7\ncall 2", "3", true},
        {"negated zero", "pushbyte 1\nnewfunction @negated\npushnull\npushbyte 0\ncall 1\ndivide", "-Infinity", true},
        {"shift counts use five bits", "newfunction @shifts\npushnull\npushbyte -8\npushbyte 33\ncall 2",
         "2147483628", true},
        {"not", "newfunction @notOf\npushnull\npushfalse\ncall 1", "true", true},
        {"int of a large Number", "newfunction @intOfNumber\npushnull\npushdouble 4294967297.5\ncall 1", "1", true},
        {"int of NaN", "newfunction @intOfNumber\npushnull\npushnan\ncall 1", "0", true},
        {"returnvoid as int", "newfunction @voidAsInt\npushnull\ncall 0", "0", true},
        {"returnvoid as Number", "newfunction @voidAsNumber\npushnull\ncall 0", "NaN", true},
        {"indexed reads and writes", "newfunction @sieve\npushnull\nnewarray 0\npushbyte 100\ncall 2", "25", true},
        {"a call by name", "newfunction @joined\npushnull\npushbyte 1\npushbyte 2\nnewarray 2\ncall 1", "1-2", true},
        {"a read by name", "newfunction @lengthOf\npushnull\npushstring \"abc\"\ncall 1", "3", true},
        {"a read of null", "newfunction @lengthOf\npushnull\npushnull\ncall 1", "error 1009", true},
        {"a read of undefined", "newfunction @lengthOf\npushnull\npushundefined\ncall 1", "error 1010", true},
        {"untyped addition", "newfunction @sumAtoms\npushnull\npushstring \"a\"\npushbyte 1\ncall 2", "a1", true},
        {"untyped int addition", "newfunction @sumAtoms\npushnull\npushbyte 2\npushbyte 1\ncall 2", "3", true},
        {"untyped comparison", "newfunction @compareAtoms\npushnull\npushstring \"b\"\npushstring \"a\"\ncall 2",
         "true", true},
        {"untyped comparison with NaN", "newfunction @compareAtoms\npushnull\npushnan\npushbyte 1\ncall 2", "false",
         true},
        // The verifier writes a call of a class with one argument as a conversion; both
        // ways make the call, and calling Error constructs one.
        {"a call of Error", "newfunction @errorOf\npushnull\npushstring \"m\"\ncall 1", "m", true},
        {"a call of int", "newfunction @intOf\npushnull\npushstring \"12\"\ncall 1", "12", true},
        {"an array of typed values", "newfunction @pair\npushnull\npushbyte 1\npushdouble 2.5\ncall 2", "1,2.5", true},
        {"an object", "newfunction @record\npushnull\npushbyte 7\ncall 1", "7", true},
        {"a thrown error", "newfunction @thrower\npushnull\ngetlex RangeError\nconstruct 0\ncall 1", "RangeError:  (0)", true},
        {"optional arguments left out", "newfunction @optional\npushnull\npushbyte 1\ncall 1", "8.5", true},
        {"optional arguments given", "newfunction @optional\npushnull\npushbyte 1\npushbyte 2\ncall 2", "5.5", true},
        {"too few arguments", "newfunction @optional\npushnull\ncall 0", "error 1063", true},
        {"Number runs into locals", "newfunction @runsIntoLocals\npushnull\npushdouble 1.5\npushbyte 3\ncall 2",
         "5,10.5", true},
        {"Number runs of a string into locals", "newfunction @runsIntoLocals\npushnull\npushstring \"2\"\npushnan\ncall 2",
         "NaN,NaN", true},
        // Every parameter of an untyped closure is optional, each left out undefined; the
        // defaults of typed ones in each form a direct entry takes.
        {"an untyped closure given nothing", "newfunction @untypedThree\npushnull\ncall 0",
         "undefined/undefined/undefined", true},
        {"an untyped closure given one", "newfunction @untypedThree\npushnull\npushbyte 1\ncall 1",
         "1/undefined/undefined", true},
        {"an untyped closure given all", "newfunction @untypedThree\npushnull\npushbyte 1\npushnull\npushdouble 2.5\ncall 3",
         "1/null/2.5", true},
        {"an untyped closure given more", "newfunction @untypedThree\npushnull\npushbyte 1\npushbyte 2\npushbyte 3\npushbyte 4\ncall 4",
         "1/2/3", true},
        {"typed defaults left out", "newfunction @typedDefaults\npushnull\npushbyte 1\ncall 1", "1,true,d,1.5,7", true},
        {"typed defaults in part", "newfunction @typedDefaults\npushnull\npushbyte 1\npushfalse\npushstring \"e\"\ncall 3",
         "1,false,e,1.5,7", true},
        {"typed defaults given", "newfunction @typedDefaults\npushnull\npushbyte 1\npushfalse\npushnull\npushbyte 3\npushbyte 9\ncall 5",
         "1,false,null,3,9", true},
        // A value falls through into a join where the other edge brings an untyped one.
        {"a uint falling into an untyped join", "newfunction @limitOf\npushnull\ncall 0", "4294967295", true},
        {"an untyped value at that join", "newfunction @limitOf\npushnull\npushbyte 7\ncall 1", "7", true},
        {"a loop at the first instruction", "newfunction @loopFromTheStart\npushnull\npushbyte 5\ncall 1", "0",
         true},
        {"type tests of an array", "newfunction @tests\npushnull\nnewarray 0\ncall 1", "true,true,false,true,true",
         true},
        {"type tests of a number", "newfunction @tests\npushnull\npushbyte 1\ncall 1",
         "false,false,true,false,false", true},
        // Handlers: entered again with the locals as they were at the throw, in their forms.
        {"an int local seen by a handler", "newfunction @caughtAt\npushnull\npushbyte 4\ncall 1", "104", true},
        {"a loop that never throws", "newfunction @caughtAt\npushnull\npushbyte 20\ncall 1", "-1", true},
        {"a handler of another type", "newfunction @rangeErrorsOnly\npushnull\ncall 0", "error 1009", true},
        {"a Number local seen by a handler", "newfunction @halvedUntilError\npushnull\npushbyte 3\ncall 1",
         "1.5", true},
        {"an activation", "newfunction @inActivation\npushnull\npushbyte 3\ncall 1", "3", true},
        {"typeof", "newfunction @typeName\npushnull\npushbyte 1\ncall 1", "number", true},
        {"a method that sets the default XML namespace", "newfunction @inXmlNamespace\npushnull\npushbyte 1\ncall 1",
         "number", true},
        {"a call by a name with run-time parts", "newfunction @runtimeNamed\npushnull\npushbyte 5\ncall 1", "5",
         true},
        // Scopes of values that are no objects.
        {"a with scope of an int", "newfunction @withOfANumber\npushnull\npushbyte 5\ncall 1", "5", true},
        {"scopes of a Number, a Boolean and a uint",
         "newfunction @scopeOfTyped\npushnull\npushdouble 2.25\npushtrue\npushuint 4294967295\ncall 3",
         "4294967295.0,true,4294967295", true},
        {"a typed scope across a join", "newfunction @scopeAcrossJoin\npushnull\npushbyte 3\npushtrue\ncall 2",
         "6", true},
        {"a typed scope on the other edge", "newfunction @scopeAcrossJoin\npushnull\npushbyte 3\npushfalse\ncall 2",
         "3", true},
        {"a typed scope read in a loop", "newfunction @scopeInLoop\npushnull\npushbyte 9\ncall 1", "9", true},
        // An int local the inner handler holds as such, the outer one untyped.
        {"a throw only the outer handler covers", "newfunction @nestedCatch\npushnull\npushbyte 0\ncall 1", "s",
         true},
        {"a throw the inner handler takes", "newfunction @nestedCatch\npushnull\npushbyte 3\ncall 1", "105", true},
        {"a throw the inner handler passes on", "newfunction @nestedCatch\npushnull\npushbyte 1\ncall 1", "5",
         true},
        {"no throw past nested handlers", "newfunction @nestedCatch\npushnull\npushbyte 2\ncall 1", "none", true},
        // Class coercions of typed values.
        {"an int coerced to String", "newfunction @stringOfInt\npushnull\npushbyte -7\ncall 1", "-7", true},
        {"a Number coerced to String", "newfunction @stringOfNumber\npushnull\npushdouble 0.5\ncall 1", "0.5",
         true},
        {"a Boolean coerced to Array", "newfunction @arrayOfBoolean\npushnull\npushtrue\ncall 1", "error 1034",
         true},
    };
    // The rows with handlers depend on where the throw happens. nestedCatch(0) throws before local
    // 2 changes and returns "s"; nestedCatch(3) throws a RangeError after it became 5, so the
    // inner handler returns 105; nestedCatch(1) reads a property of null, which is no RangeError,
    // so the outer handler returns 5. A handler given stale locals, or one chosen by range alone,
    // would change these answers.
    for (const CompilerCase& c : cases) {
        // The interpreter goes first and its answer is also held against the literal, so two ways
        // that agree on a wrong value still fail.
        const std::string reference = interpreted(c.body);
        EXPECT_EQ(reference, c.expected) << c.what;
        // The counter runs on over all rows, so each row takes its own starting point; a total at
        // the end could not tell which row failed to compile.
        const uint32_t before = jit.stats().compiled;
        // Held against the interpreter's answer instead of the literal: a failure here means the
        // two ways disagree, while a wrong literal shows up in the check above.
        EXPECT_EQ(compiled(c.body), reference) << c.what;
        EXPECT_EQ(jit.stats().compiled > before, c.compiles) << c.what << "\n" << trace.text();
    }
    // Checked once for the whole table. A row may compile one method while another it calls is
    // declined, which the count of compiled methods alone would not show.
    EXPECT_EQ(jit.stats().declined, 0u);
    // Turns each recorded reason into a failure of its own with its count, so the output says why
    // methods were declined. An empty map adds nothing.
    for (const auto& [why, count] : jit.stats().reasons) ADD_FAILURE() << count << " declined: " << why;
    // After every compilation, no chunk of code memory is left writable.
    testing::expectNoWritableChunk(core);
}

// A method is compiled once, on its first call, and later calls run that code.
TEST_F(MethodCompilerTest, AMethodIsCompiledOnceAndCalledAgain) {
    // evaluate() has no parameter that picks the way of running, so the compiler is handed to the
    // ExecMgr before the body runs.
    core->execMgr()->setCompiler(&jit);
    // dup keeps a second reference to the same closure under the first call's operands, and swap
    // brings it back above the first result. Both calls thus go to one method: 0 + ... + 9 is 45,
    // 0 + ... + 19 is 190, and the sum is 235. Two newfunction instructions would not show as
    // plainly that a single closure is being called again.
    Outcome o = evaluate(kCompilerMethods,
                         "newfunction @sumTo\ndup\npushnull\npushbyte 10\ncall 1\nswap\npushnull\npushbyte 20\ncall 1\n"
                         "add");
    EXPECT_EQ(o.text, "235");
    // Exactly 1, not at least 1: a second compilation on the second call would give the same 235
    // and would be noticed here alone.
    EXPECT_EQ(jit.stats().compiled, 1u);
}

// Bytes of the compiler partition each time the compiler writes its listing, that is while
// a compilation's arenas hold what it built.
class CompilerPartitionSampler : public JitLog {
public:
    // Ignores the text and records the partition's usage at the moment of the call. Its use as a
    // probe rests on the compiler writing its listing before it gives the arenas back.
    void write(const char*) override { during.push_back(bytes()); }
    // Static, so the test reads the usage before and after a compilation by the same measure the
    // samples use.
    static uint64_t bytes() { return FixedMalloc::getFixedMalloc(FixedMalloc::kCompiler)->getUsage(); }
    // One entry for each write, in the order they came; empty if no listing was written.
    std::vector<uint64_t> during;
};

TEST_F(MethodCompilerTest, ACompilationsArenasComeFromTheCompilerPartitionAndGoBack) {
    core->execMgr()->setCompiler(&jit);
    CompilerPartitionSampler sampler;
    jit.setListing(&sampler);
    // Read after the sampler is installed and before anything is compiled, so that it is the level
    // the usage has to return to.
    const uint64_t before = CompilerPartitionSampler::bytes();
    Outcome o = evaluate(kCompilerMethods, "newfunction @sumTo\npushnull\npushbyte 10\ncall 1");
    // The sampler is a local of this test while the compiler belongs to the fixture and outlives
    // it, so the pointer is taken back before the sampler goes.
    jit.setListing(nullptr);
    EXPECT_EQ(o.text, "45");
    // Without a sample the loop below would have nothing to check and would pass, so an empty list
    // ends the test.
    ASSERT_FALSE(sampler.during.empty());
    // Usage above the starting level at every sample shows that the arenas draw on this partition;
    // if they took their memory elsewhere the samples would equal the baseline.
    for (uint64_t during : sampler.during) EXPECT_GT(during, before);
    // Equality, because a single chunk kept after the compilation would leave the usage above the
    // starting level.
    EXPECT_EQ(CompilerPartitionSampler::bytes(), before);
}

// A verify error part way through a body (here after the entry and two instructions) lets
// the code writer give both its arenas back at once, before the writer itself goes; a
// second release, the destructor's, finds nothing left.
TEST_F(MethodCompilerTest, AVerifyErrorGivesTheWritersArenasBackAtOnce) {
    // A local count of 2 gives registers 0, the receiver, and 1, the parameter n. The instructions
    // before getlocal 7 are valid, so the verifier has already driven the writer through some of
    // the body when it meets the register that does not exist.
    const char* const broken = R"(
method @broken (n:int) : int {
    .localcount 2
    getlocal1
    pushbyte 1
    add_i
    getlocal 7
    returnvalue
}
)";
    Atom fn = 0;
    // The body creates the closure and does not call it, so the method has not been run when the
    // test verifies it by hand. A result of 0 means nothing was thrown.
    ASSERT_EQ(runBody(broken, "newfunction @broken", &fn), 0u);
    // The closure leads to its environment, the environment to the method and the method to its
    // signature; verifyMethod below needs all of these, with the toplevel and the ABC environment
    // taken from the same env.
    MethodEnv* env = static_cast<FunctionObject*>(objectOf(fn))->callEnv();
    MethodInfo* m = env->method();
    MethodSignature* ms = m->getMethodSignature();
    // Built directly instead of through a MethodJit, which gives the test a writer whose arenas it
    // can look at after the failure.
    LirCodegen writer(m, ms, env->toplevel());
    // Both arenas own chunks as soon as the writer exists. These two checks give the zeros further
    // down their meaning: something was there to give back.
    ASSERT_GT(writer.codeArena()->chunkCount(), 0u);
    ASSERT_GT(writer.pipelineArena()->chunkCount(), 0u);
    // The verifier walks the body and drives the writer as it goes. The error leaves verifyMethod
    // as a thrown script value, which thrownBy catches and returns; 0 would mean that verification
    // went through.
    const Atom thrown = thrownBy([&] { core->execMgr()->verifyMethod(m, ms, env->toplevel(), env->abcEnv(), &writer); });
    ASSERT_NE(thrown, 0u);
    // 1025: a register past the local count.
    EXPECT_EQ(errorIdOf(thrown), 1025) << describeError(thrown);
    // The writer is still in scope here, so its destructor cannot be what emptied the arenas.
    EXPECT_EQ(writer.codeArena()->chunkCount(), 0u);
    EXPECT_EQ(writer.pipelineArena()->chunkCount(), 0u);
    // Calls the release explicitly a second time, so that a double release would show inside the
    // test and not at the end of the scope.
    writer.cleanup();
    EXPECT_EQ(writer.codeArena()->chunkCount(), 0u);
}

TEST_F(MethodCompilerTest, ACompileThatRunsOutOfMemoryLeavesTheMethodToTheInterpreter) {
    core->execMgr()->setCompiler(&jit);
    // The heads of both frame chains are noted before the failure. Running out of memory leaves
    // the compiler part way through, and a chain left pointing at an abandoned frame would break
    // whatever throws or returns next.
    ExceptionFrame* const frames = core->exceptionFrame;
    MethodFrame* const methodFrames = core->currentMethodFrame;
    // Makes the next arena chunk request fail, and just that one. It is armed after the compiler
    // is installed and right before the evaluation, so that the failure falls into the compilation
    // of sumTo.
    arenaFailNextChunks(1);
    // The first call meets the failure and still has to return 45; the second has to return 190
    // whatever became of the compilation, so the body again gives 235.
    Outcome o = evaluate(kCompilerMethods,
                         "newfunction @sumTo\ndup\npushnull\npushbyte 10\ncall 1\nswap\npushnull\npushbyte 20\ncall 1\n"
                         "add");
    // Disarms the failure before the checks, which would otherwise leave it pending for a later
    // arena if the evaluation had not used it up.
    arenaFailNextChunks(0);
    EXPECT_EQ(o.text, "235");
    const auto& reasons = jit.stats().reasons;
    // Reasons are keyed by their exact text, so rewording the message in the compiler means
    // changing it here too. The comparison with end() comes before the entry is read.
    const auto outOfMemory = reasons.find("the compiler ran out of memory");
    ASSERT_NE(outOfMemory, reasons.end());
    // Two calls and one count: the failure is recorded once for the method, not once for each
    // call.
    EXPECT_EQ(outOfMemory->second, 1u);
    // The chains must start at the very frames they started at before, which shows that everything
    // entered for the failed compilation was left again.
    EXPECT_EQ(core->exceptionFrame, frames);
    EXPECT_EQ(core->currentMethodFrame, methodFrames);
    testing::expectNoWritableChunk(core);
}

// A method the compiler declines (a frame of more cells than compiled code keeps) runs in
// the interpreter with the same result; it is counted once with its reason and is not
// offered to the compiler again on its next call, even where everything is compiled.
TEST_F(MethodCompilerTest, ADeclinedMethodRunsInTheInterpreterAndIsCountedOnce) {
    // Registers run from 0 to 4099 here, so the body stores and reads the last one. The value
    // makes its way through the far end of the frame, and a frame cut short would not give n + 1
    // back.
    const char* const wide = R"(
method @wide (n:int) : int {
    .localcount 4100
    getlocal1
    setlocal 4099
    getlocal 4099
    pushbyte 1
    add_i
    returnvalue
}
)";
    // One closure called twice through dup and swap: 5 + 1 is 6, 20 + 1 is 21, and together 27.
    // The second call is there to show whether a declined method is offered to the compiler again.
    const char* const body = "newfunction @wide\ndup\npushnull\npushbyte 5\ncall 1\nswap\npushnull\npushbyte 20\ncall 1\nadd";
    EXPECT_EQ(outcome(wide, body, false), "27");
    // Set after the interpreted run and before the compiled one, so that the second evaluation
    // runs under the mode in which the refusal matters most.
    core->config.runMode = ExecMgr::kCompileAll;
    EXPECT_EQ(outcome(wide, body, true), "27");
    // A method offered again on its second call would be declined again and make this 2.
    EXPECT_EQ(jit.stats().declined, 1u) << trace.text();
    const auto& reasons = jit.stats().reasons;
    // The text is the key, as it is for the other reasons, and is compared whole.
    const auto tooLarge = reasons.find("the frame is too large");
    ASSERT_NE(tooLarge, reasons.end());
    EXPECT_EQ(tooLarge->second, 1u);
    // The refusal must also reach the log, which is where someone tuning a script would look for
    // it; the counter alone does not prove that.
    EXPECT_NE(trace.text().find("jit declined"), std::string::npos);
    testing::expectNoWritableChunk(core);
}

// Instructions that reach the method's environment, constants of the pool, the Object
// coercion, the instructions that do nothing and switches of more cases than a byte
// counts: each method compiles (with jump tables and without) and gives the interpreter's
// value or error.
// A switch of `cases` cases named name: case k answers 10 * (k mod 7), the last ten cases
// and the default -1.
std::string wideSwitch(const char* name, int cases) {
    // The default target is written first and the list of case targets after it. The switch takes
    // the int parameter straight from local 1.
    std::string wide = std::string("method @") + name + " (i:int) : int {\n    getlocal1\n    lookupswitch other, [";
    // With 300 cases, 0 to 289 go to c0 to c6 by k % 7 and 290 to 299 go to the default's block.
    // So 262 goes to c3 and answers 30, while 295 answers -1 although it is a valid index. Many
    // cases share few targets, which keeps the body small however wide the switch is.
    for (int k = 0; k < cases; k++)
        wide += (k ? ", " : "") + (k >= cases - 10 ? std::string("other") : "c" + std::to_string(k % 7));
    wide += "]\n";
    // One block for each of the seven targets, each ending in returnvalue so that none runs on
    // into the next. The largest answer is 60, within what pushbyte can hold.
    for (int j = 0; j < 7; j++) wide += "c" + std::to_string(j) + ":\n    pushbyte " + std::to_string(10 * j) + "\n    returnvalue\n";
    // The block for the default comes last and serves the trailing cases as well.
    return wide + "other:\n    pushbyte -1\n    returnvalue\n}\n";
}

// A function and not a constant, because the text of the wide switch is generated. Its 300 cases
// lie beyond the 256 a byte can count.
std::string environmentMethods() {
    return wideSwitch("wide", 300) + R"(
method @inNamespaceOf (u:*) : * set_dxns {
    getlocal1
    dxnslate
    findpropstrict XML
    pushstring "<m/>"
    constructprop XML, 1
    callproperty toXMLString, 0
    returnvalue
}
method @mathPi () : * {
    finddef Math
    getproperty Math
    getproperty PI
    returnvalue
}
method @nowhere () : * {
    finddef nowhere
    returnvalue
}
method @namespaceUri () : * {
    pushnamespace Namespace("urn:q")
    getproperty uri
    returnvalue
}
method @objectOf (v:*) : * {
    getlocal1
    coerce_o
    returnvalue
}
method @quiet (a:int) : int {
    bkpt
    bkptline 3
    timestamp
    getlocal1
    returnvalue
}
)";
}

TEST_F(MethodCompilerTest, EnvironmentInstructionsAndWideSwitchesCompile) {
    // The switch rows sit around the edges: the first case, one past 256, one in the trailing ten,
    // the first index beyond the list and a negative index. The last two both have to reach the
    // default, so a bounds check that treated -1 as a small index would fail here. For coerce_o,
    // undefined becomes null and a number stays as it is.
    const CompilerCase cases[] = {
        {"dxnslate", "newfunction @inNamespaceOf\npushnull\npushstring \"urn:n\"\ncall 1", "<m xmlns=\"urn:n\"/>", true},
        {"finddef", "newfunction @mathPi\npushnull\ncall 0", "3.141592653589793", true},
        {"finddef of a name no script defines", "newfunction @nowhere\npushnull\ncall 0", "error 1065", true},
        {"pushnamespace", "newfunction @namespaceUri\npushnull\ncall 0", "urn:q", true},
        {"coerce_o of undefined", "newfunction @objectOf\npushnull\npushundefined\ncall 1", "null", true},
        {"coerce_o of a number", "newfunction @objectOf\npushnull\npushbyte 3\ncall 1", "3", true},
        {"bkpt, bkptline and timestamp", "newfunction @quiet\npushnull\npushbyte 4\ncall 1", "4", true},
        {"a wide switch's first case", "newfunction @wide\npushnull\npushbyte 0\ncall 1", "0", true},
        {"a wide switch's case past 256", "newfunction @wide\npushnull\npushshort 262\ncall 1", "30", true},
        {"a wide switch's trailing case", "newfunction @wide\npushnull\npushshort 295\ncall 1", "-1", true},
        {"past a wide switch's cases", "newfunction @wide\npushnull\npushshort 300\ncall 1", "-1", true},
        {"a negative index", "newfunction @wide\npushnull\npushbyte -1\ncall 1", "-1", true},
    };
    // More cases than one table in code memory may have: several tables, or compares.
    const CompilerCase hugeCases[] = {
        {"a case of a huge switch", "newfunction @huge\npushnull\npushshort 8989\ncall 1", "10", true},
        {"past a huge switch's cases", "newfunction @huge\npushnull\npushshort 8990\ncall 1", "-1", true},
    };
    // A second compiler with jump tables turned off, so the same switches go through the code that
    // compares instead. It has its own counters, which keeps the two sets of checks apart.
    MethodJit compares;
    compares.setJumpTables(false);
    // Both sources are built once, ahead of the loops, and used for the interpreter and for both
    // compilers.
    const std::string methods = environmentMethods();
    // With 9000 cases the trailing ten start at 8990. Index 8989 is therefore the last that
    // answers by remainder: 8989 % 7 is 1, which gives 10. Index 8990 goes to the default's block
    // and gives -1. The pair would expose an entry that is off by one near the end of the last
    // table.
    const std::string huge = wideSwitch("huge", 9000);
    // The full set of rows runs once with each compiler, and the interpreter's answer is worked
    // out afresh each time, so neither round relies on the other.
    for (MethodJit* compiler : {&jit, &compares}) {
        for (const CompilerCase& c : hugeCases) {
            // A null compiler stands for the interpreter in outcomeWith.
            const std::string reference = outcomeWith(nullptr, huge, c.body);
            EXPECT_EQ(reference, c.expected) << c.what;
            // No count is taken around these rows; a refusal of the huge method would show in the
            // declined check at the end of the round.
            EXPECT_EQ(outcomeWith(compiler, huge, c.body), reference) << c.what;
        }
        for (const CompilerCase& c : cases) {
            const std::string reference = outcomeWith(nullptr, methods, c.body);
            EXPECT_EQ(reference, c.expected) << c.what;
            // Taken from the compiler of this round, since the two keep separate statistics.
            const uint32_t before = compiler->stats().compiled;
            EXPECT_EQ(outcomeWith(compiler, methods, c.body), reference) << c.what;
            EXPECT_EQ(compiler->stats().compiled > before, c.compiles) << c.what << "\n" << trace.text();
        }
        // Inside the outer loop, so that it covers both the huge and the ordinary rows of the
        // compiler just used.
        EXPECT_EQ(compiler->stats().declined, 0u);
        for (const auto& [why, count] : compiler->stats().reasons) ADD_FAILURE() << count << " declined: " << why;
    }
}

// A method moved into compiled code at its loop reads its rest array's length and elements
// there: the array is the one the interpreter made.
TEST_F(MethodCompilerTest, RestArgumentsReadInCodeEnteredAtALoop) {
    // Local 1 holds the rest array, local 2 the sum and local 3 the index. The length is read at
    // the loop's test and an element in its body, so compiled code entered at the label has to
    // find the array in the frame it takes over on its very first turn.
    const char* methods = R"(
method @restSum (...) : int {
    pushbyte 0
    setlocal2
    pushbyte 0
    setlocal3
    jump test
loop:
    label
    getlocal2
    getlocal1
    getlocal3
    getproperty MultinameL([PackageNamespace("")])
    convert_i
    add_i
    setlocal2
    inclocal_i 3
test:
    getlocal3
    getlocal1
    getproperty length
    iflt loop
    getlocal2
    returnvalue
}
)";
    // Four arguments, none of them declared: 1 + 2 + 3 + 4 is 10.
    const char* body = "newfunction @restSum\npushnull\npushbyte 1\npushbyte 2\npushbyte 3\npushbyte 4\ncall 4";
    EXPECT_EQ(outcomeWith(nullptr, methods, body), "10");
    // Compiled on its first call, then moved at its loop.
    EXPECT_EQ(outcomeWith(&jit, methods, body), "10");
    // Shows that this run went through compiled code from the call on; the result of 10 would be
    // the same without it.
    EXPECT_EQ(jit.stats().compiled, 1u) << trace.text();
    // A fresh compiler, so that its count of moves at loops starts from 0 and owes nothing to the
    // run before.
    MethodJit atLoops;
    atLoops.setTrace(&trace);
    // Changed only after the run above, which needs the settings under which a method is compiled
    // on its first call. From here on a method starts in the interpreter and moves at a loop
    // early, so that a short loop is enough.
    ExecMgr::applyEarlyOsr(core->config);
    EXPECT_EQ(outcomeWith(&atLoops, methods, body), "10");
    // Without this check the test could pass with the loop finished in the interpreter. At least
    // 1, because the exact number of moves is not what matters here.
    EXPECT_GE(atLoops.stats().replaced, 1u) << trace.text();
    // The two counts are added so that one check covers both compilers.
    EXPECT_EQ(jit.stats().declined + atLoops.stats().declined, 0u) << trace.text();
}

// The interpreter's typed scope entry moves into compiled code at a loop that reads it.
TEST_F(MethodCompilerTest, ATypedScopeEnteredAtALoop) {
    // The int 12 is pushed as a scope and read back by getscopeobject at each test of the loop,
    // while local 2 counts up from 0. The loop ends at 12 just when the scope entry kept both its
    // value and its form over the move; a raw int taken for an atom, or the reverse, would end it
    // elsewhere.
    const char* body = "newfunction @scopeInLoop\npushnull\npushbyte 12\ncall 1";
    // Runs before the early move is switched on and without a compiler, as the plain answer to
    // compare with.
    EXPECT_EQ(outcomeWith(nullptr, kCompilerMethods, body), "12");
    MethodJit atLoops;
    atLoops.setTrace(&trace);
    // Comes before the run that depends on it; the loop makes only 12 turns, too few to count on
    // under other settings.
    ExecMgr::applyEarlyOsr(core->config);
    EXPECT_EQ(outcomeWith(&atLoops, kCompilerMethods, body), "12");
    // Proves that compiled code took over the scope entry and that the interpreter did not simply
    // finish the loop.
    EXPECT_GE(atLoops.stats().replaced, 1u) << trace.text();
    EXPECT_EQ(atLoops.stats().declined, 0u) << trace.text();
}

// A method with handlers moved at its loop (the interpreter moves none, so the compiler is
// asked as the interpreter would ask it, with the interpreter's frame at the loop header):
// a throw after the move reaches the method's own handler, with the locals the loop left.
TEST_F(MethodCompilerTest, ThrowsAfterAMoveAtALoopReachTheMethodsHandler) {
    // The locals of caughtAt at the moment of the move. With n = 4 and i = 2 the loop goes on
    // through 3 to 4, throws, and the handler returns 4 + 100. With n = 1 and i = 2 the counter is
    // already past n, so nothing throws and the loop runs to 10 and returns -1. Starting again
    // from 0 would make the second case return 101, so it also shows that i was carried over.
    const struct {
        int32_t n, i;
        const char* expected;
    } cases[] = {{4, 2, "104"}, {1, 2, "-1"}};
    for (const auto& c : cases) {
        Atom fn = 0;
        // Creates the closure without calling it; the frame that a call would have made is put
        // together by hand below.
        ASSERT_EQ(runBody(kCompilerMethods, "newfunction @caughtAt", &fn), 0u);
        MethodEnv* env = static_cast<FunctionObject*>(objectOf(fn))->callEnv();
        MethodSignature* ms = env->method()->getMethodSignature();
        // pushbyte 0, setlocal2, jump: the loop's label follows.
        const uint8_t* header = ms->code + 7;
        // Guards the offset counted by hand: a wrong one would enter the method in the middle of
        // an instruction.
        ASSERT_EQ(*header, OP_label);
        // All the cells the signature asks for, not just the three locals set below, each starting
        // as a valid atom so that none holds garbage when the frame is taken over.
        std::vector<Atom> frame(size_t(ms->frameSize), undefinedAtom);
        // Register 0 is the receiver. caughtAt does not read it, so the closure itself will do.
        frame[0] = fn;
        // Registers 1 and 2 are n and the loop counter, written as atoms because that is how the
        // interpreter's frame holds them.
        frame[1] = core->intToAtom(c.n);
        frame[2] = core->intToAtom(c.i);
        // Made after the cells are filled, and given the vector's own storage, so the vector must
        // not be resized while the descriptor is in use.
        OsrDescriptor osr(header, frame.data());
        Atom result = 0;
        bool finished = false;
        // A new compiler for each case, which is why the count of moves below can be checked as
        // exactly 1.
        MethodJit atLoops;
        atLoops.setTrace(&trace);
        // The call is wrapped so that an error escaping the method's own handler becomes a value
        // to check and does not unwind through the test.
        const Atom thrown = thrownBy([&] {
            finished = atLoops.runFromLoop(core->execMgr(), env, ms, env->toplevel(), env->abcEnv(), &osr, &result);
        });
        // Stands ahead of the assertions, which can leave the function early, and outside the
        // wrapped call, so it runs whether or not something was thrown.
        osr.releaseFrameState();
        // Nothing may come out: the throw for n = 4 has to end in the handler inside the method.
        ASSERT_EQ(thrown, 0u) << describeError(thrown);
        // Checked apart from the result, which would still be its initial 0 if compiled code had
        // not carried the call to its end.
        EXPECT_TRUE(finished) << trace.text();
        EXPECT_EQ(render(result), c.expected);
        EXPECT_EQ(atLoops.stats().replaced, 1u);
        // The manager must not go on holding the descriptor, which is a local of this loop and
        // gone after this turn.
        EXPECT_EQ(core->execMgr()->currentOsr(), nullptr);
    }
}

// The default XML namespace a method set before its loop holds in the compiled code it moves
// into there: the call goes on as the same frame.
TEST_F(MethodCompilerTest, AMoveAtALoopKeepsTheDefaultXmlNamespace) {
    // The text carries no xmlns, so its elements take the default namespace in force when XML is
    // called, which is after the loop. The element b is then looked up in "urn:dx". Had the move
    // lost the default set before the loop, b would lie in another namespace and the lookup would
    // find nothing instead of 2.
    const char* const methods = R"(
method @namespacedAfterLoop (n:int) : * set_dxns {
    dxns "urn:dx"
    pushbyte 0
    setlocal2
    jump test
loop:
    label
    inclocal_i 2
test:
    getlocal2
    getlocal1
    iflt loop
    findpropstrict XML
    pushstring "<a><b>2</b></a>"
    callproperty XML, 1
    getproperty QName(Namespace("urn:dx"), "b")
    returnvalue
}
)";
    const char* body = "newfunction @namespacedAfterLoop\npushnull\npushbyte 3\ncall 1";
    // The plain answer, taken before the settings change.
    EXPECT_EQ(outcomeWith(nullptr, methods, body), "2");
    ExecMgr::applyEarlyOsr(core->config);
    MethodJit atLoops;
    atLoops.setTrace(&trace);
    EXPECT_EQ(outcomeWith(&atLoops, methods, body), "2");
    // There is one loop and one call, so exactly one move. Without it the interpreter's own frame
    // would have kept the namespace and the test would prove nothing.
    EXPECT_EQ(atLoops.stats().replaced, 1u) << trace.text();
}

// Branches on an untyped value's truth: iftrue and iffalse forward (3 for a true value, 0
// for a false one, anything else a branch gone wrong) and iftrue as a loop's back edge
// (the turns while v, then w, were true: 1, 2 or 3).
const char* const kTruthMethods = R"(
method @truthOf (v:*) : int {
    pushbyte 0
    setlocal2
    getlocal1
    iftrue isTrue
    jump second
isTrue:
    pushbyte 1
    setlocal2
second:
    getlocal1
    iffalse done
    getlocal2
    pushbyte 2
    add_i
    setlocal2
done:
    getlocal2
    returnvalue
}
method @turnsWhile (v:*, w:*) : int {
    pushbyte 0
    setlocal3
turn:
    label
    inclocal_i 3
    getlocal3
    pushbyte 3
    ifge out
    getlocal1
    getlocal2
    setlocal1
    pushfalse
    coerce_a
    setlocal2
    iftrue turn
out:
    getlocal3
    returnvalue
}
)";

// Every kind of atom: the compiled branches test most tags inline and leave strings and
// doubles to the helper; both must answer as the interpreter does.
TEST_F(MethodCompilerTest, BranchesOnAnUntypedValuesTruthGiveTheInterpretersAnswer) {
    // Each row gives an instruction that pushes a value and the truth it has in script. The pairs
    // that are easy to confuse are both here: -0 and NaN are false while 1e-300 is true, and the
    // empty string is false while "0" and "false" are true. 9007199254740993 is past 2^53, where
    // doubles no longer hold every integer.
    const struct {
        const char* push;
        bool truth;
    } values[] = {
        {"pushundefined", false},
        {"pushnull", false},
        {"pushfalse", false},
        {"pushtrue", true},
        {"pushbyte 0", false},
        {"pushbyte 1", true},
        {"pushbyte -1", true},
        {"pushint -2147483648", true},
        {"pushuint 4294967295", true},
        {"pushdouble -0.0", false},
        {"pushnan", false},
        {"pushdouble 0.5", true},
        {"pushdouble 1e-300", true},
        {"pushdouble 9007199254740993", true},
        {"pushstring \"\"", false},
        {"pushstring \"0\"", true},
        {"pushstring \"false\"", true},
        {"newobject 0", true},
        {"newarray 0", true},
        {"pushnamespace Namespace(\"urn:x\")", true},
        {"getlex Object", true},
    };
    for (const auto& v : values) {
        const std::string push = v.push;
        const std::string forward = "newfunction @truthOf\npushnull\n" + push + "\ncall 1";
        const std::string interpretedForward = outcome(kTruthMethods, forward.c_str(), false);
        // truthOf adds 1 when iftrue jumps and 2 when iffalse does not, so the answer also names
        // the faulty branch: 1 means iffalse jumped for a true value, 2 that iftrue failed to jump
        // for one.
        EXPECT_EQ(interpretedForward, v.truth ? "3" : "0") << push;
        EXPECT_EQ(outcome(kTruthMethods, forward.c_str(), true), interpretedForward) << push;
        // v decides whether there is a second turn and w whether there is a third. A false v gives
        // 1, a true v with a false w gives 2, and two true values give 3, where the test of the
        // counter ends the loop. The coerce_a makes w untyped before it is passed.
        for (const char* other : {"pushtrue", "pushfalse"}) {
            const std::string loop = "newfunction @turnsWhile\npushnull\n" + push + "\n" + other + "\ncoerce_a\ncall 2";
            // Compared with the interpreter alone, without a literal, since the truth of each
            // value was already settled by the forward case.
            EXPECT_EQ(outcome(kTruthMethods, loop.c_str(), true), outcome(kTruthMethods, loop.c_str(), false))
                << push << " " << other;
        }
    }
    // Ints at the ends of the atoms' range, which script arithmetic does not reach.
    core->execMgr()->setCompiler(&jit);
    Atom f = 0;
    // One closure serves all the values below, which are passed to it from C++ because no
    // instruction pushes them.
    ASSERT_EQ(runBody(kTruthMethods, "newfunction @truthOf", &f), 0u);
    const uint32_t before = jit.stats().compiled;
    // The two ends of the range, -1, 0 and 2^40. The last has its low 32 bits all zero, so a test
    // that looked at just those bits would call it false.
    for (const int64_t i : {kAtomMaxInt, kAtomMinInt, int64_t(-1), int64_t(0), int64_t(1) << 40}) {
        // The receiver comes first and the argument second; the count passed to call() is 1
        // because it leaves the receiver out.
        Atom argv[2] = {nullObjectAtom, atomFromIntptr(i)};
        Atom r = 0;
        // Any error is caught as a value, so a failed call reports the number it was made with.
        ASSERT_EQ(thrownBy([&] { r = objectOf(f)->call(1, argv); }), 0u) << i;
        // The runtime's own conversion to Boolean decides the expected answer, 3 or 0. Whole atoms
        // are compared, so the result has to have the right tag as well as the right value.
        EXPECT_EQ(r, atomFromIntptr(AvmCore::boolean(argv[1]) ? 3 : 0)) << i;
    }
    // Taken out again now that the direct calls are done.
    core->execMgr()->setCompiler(nullptr);
    // Five calls and one compilation: all five values went through the same code, not through
    // versions made for each.
    EXPECT_EQ(jit.stats().compiled, before + 1);
}

// The collector tells the compiler before every sweep (and the pools' code managers, whose
// binding caches forget the vtables they do not keep alive); a site used after it
// specialises again.
class SweepCountingJit : public MethodJit {
public:
    // Passes the notice on to the real compiler before counting it. Leaving that out would keep
    // the compiler from dropping what the sweep is about to free, and the second evaluation below
    // would no longer test what it is meant to.
    void presweep() override {
        MethodJit::presweep();
        sweeps++;
    }
    int sweeps = 0;
};

TEST_F(MethodCompilerTest, TheCompilerHearsOfEverySweep) {
    // A local of the test that the ExecMgr knows by pointer, so it has to be taken out again
    // before the function ends.
    SweepCountingJit counting;
    core->execMgr()->setCompiler(&counting);
    const char* body = "newfunction @lengthOf\npushnull\npushstring \"abc\"\ncall 1";
    // Compiles lengthOf and reads a property through it, so the site has been used before the
    // collection.
    EXPECT_EQ(evaluate(kCompilerMethods, body).text, "3");
    gc->collect();
    // At least 1, because a collection set off by allocation in the evaluation would add to the
    // count.
    EXPECT_GE(counting.sweeps, 1);
    // The same read after the sweep must still answer 3; a cache entry left over for something the
    // collector freed would show up here.
    EXPECT_EQ(evaluate(kCompilerMethods, body).text, "3");
    EXPECT_GE(counting.stats().compiled, 1u);
    // Detached while the object still exists, so that no later sweep or call reaches a compiler
    // that is gone.
    core->execMgr()->setCompiler(nullptr);
}

}  // namespace
}  // namespace corvex
