// The object serializer end to end: values written by ByteArray.writeObject compared
// with hand-computed bytes, round trips of every kind of value, the three reference
// tables, classes with sealed members, aliases and externalizable classes, the stream
// objects handed to script, and damaged input.
#include <sys/resource.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "vm/builtins/AmfTraitsInfo.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/CrossIsolateValue.h"
#include "vm/builtins/Isolate.h"
#include "vm/builtins/ObjectInput.h"
#include "vm/builtins/ObjectOutput.h"
#include "vm/builtins/DateObject.h"
#include "vm/builtins/DescribeTypeClass.h"
#include "vm/builtins/DictionaryObject.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/VectorObject.h"
#include "vm/builtins/XMLObject.h"
#include "vm/builtins/tests/PlainIsolate.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// Classes the script cases use:
// - Point: sealed, public variables x and y, a "Transient" variable, a constant, a
//   read-only and a read-write accessor, a private variable and a method.
// - Dyn: dynamic, one variable.
// - Ext: externalizable; writes its variable v with writeObject and a marker int, and
//   keeps the stream object it was given in the global "kept".
// - Bare: externalizable with no alias registered in the cases that need one.
// - Thrower: sealed, its setter of "bad" throws.
constexpr const char* kClasses = R"(
namespace AS3 = Namespace("kestrel:as3")
method @noop () : * {
    returnvoid
}
; Whether the alias "x" names this program's Point for code of this program.
method @aliasIsPoint () : * {
    findpropstrict "kestrel.net"::getClassByAlias
    pushstring "x"
    callproperty "kestrel.net"::getClassByAlias, 1
    getlex Point
    strictequals
    returnvalue
}
namespace priv = PrivateNamespace("Point")
metadata @transient "Transient" ()
class Point extends Object sealed {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    var x : *
    var y : *
    var skipped : * meta @transient
    const c : * = 5
    var priv::hidden : *
    getter ro() : * {
        pushbyte 1
        returnvalue
    }
    getter rw() : * {
        getlocal0
        getproperty y
        returnvalue
    }
    setter rw(v:*) : void {
        returnvoid
    }
    method m() : * {
        returnvoid
    }
}
class Dyn extends Object {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    var a : *
}
class Ext extends Object implements "kestrel.utils"::IExternalizable sealed {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    var v : *
    method writeExternal(out:*) : void {
        findproperty kept
        getlocal1
        setproperty kept
        getlex hook
        pushnull
        getlocal1
        call 1
        pop
        getlocal1
        getlocal0
        getproperty v
        callpropvoid writeObject, 1
        getlocal1
        pushbyte 7
        callpropvoid writeInt, 1
        returnvoid
    }
    method readExternal(inp:*) : void {
        findproperty kept
        getlocal1
        setproperty kept
        getlocal0
        getlocal1
        callproperty readObject, 0
        setproperty v
        getlocal1
        callproperty readInt, 0
        pushbyte 7
        ifeq ok
        pushstring "bad marker"
        throw
    ok:
        returnvoid
    }
}
class Thrower extends Object sealed {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    getter bad() : * {
        pushbyte 1
        returnvalue
    }
    setter bad(v:*) : void {
        pushstring "no bad for you"
        throw
    }
    var after : *
}
class DynWriter extends Object implements "kestrel.net"::IDynamicPropertyWriter sealed {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
    method writeDynamicProperties(obj:*, out:*) : void {
        findproperty kept
        getlocal2
        setproperty kept
        getlocal2
        pushstring "z"
        getlocal1
        getproperty a
        callpropvoid writeDynamicProperty, 2
        returnvoid
    }
}
; Hooks that Ext's writeExternal calls with its stream object.
method @encodingOne (out:*) : * {
    getlocal1
    pushbyte 1
    setproperty objectEncoding
    returnvoid
}
method @encodingZero (out:*) : * {
    getlocal1
    pushbyte 0
    setproperty objectEncoding
    getlocal1
    getlocal1
    getproperty objectEncoding
    callpropvoid writeByte, 1
    returnvoid
}
method @littleEndian (out:*) : * {
    getlocal1
    pushstring "littleEndian"
    setproperty endian
    getlocal1
    pushbyte 1
    callpropvoid writeInt, 1
    returnvoid
}
method @middleEndian (out:*) : * {
    getlocal1
    pushstring "middleEndian"
    setproperty endian
    returnvoid
}
method @nullEndian (out:*) : * {
    getlocal1
    pushnull
    setproperty endian
    returnvoid
}
method @bytesFromTwo (out:*) : * {
    getlex "kestrel.utils"::ByteArray
    construct 0
    setlocal2
    getlocal2
    pushint 16909060
    callpropvoid writeInt, 1
    getlocal2
    pushbyte 5
    callpropvoid writeByte, 1
    getlocal1
    getlocal2
    pushbyte 2
    callpropvoid writeBytes, 2
    returnvoid
}
method @nullBytes (out:*) : * {
    getlocal1
    pushnull
    callpropvoid writeBytes, 1
    returnvoid
}
method @everyWriter (out:*) : * {
    getlocal1
    pushtrue
    callpropvoid writeBoolean, 1
    getlocal1
    pushshort 258
    callpropvoid writeShort, 1
    getlocal1
    pushdouble 1.5
    callpropvoid writeFloat, 1
    getlocal1
    pushstring "ab"
    callpropvoid writeUTF, 1
    getlocal1
    pushstring "c"
    callpropvoid writeUTFBytes, 1
    getlocal1
    getproperty endian
    pushstring "bigEndian"
    ifeq ok
    pushstring "bad endian"
    throw
ok:
    returnvoid
}
)";

// Script cases go through run, which assembles a small program around a piece of script, executes
// it and reports either the shown result or the error number. written, roundTrip and readHex wrap
// run for three directions: value to bytes, value to bytes and back, and bytes to value. Tests
// that need a certain encoding number or a raw stream call the toplevel directly on a byte array
// they hold.
class ObjectEncodingTest : public BootedWorldTest {
protected:
    void SetUp() override {
        BootedWorldTest::SetUp();
        boot();
    }

    // A program with the case classes defined and registered under aliases as aliases
    // says ("Point=pt,Ext=ext"), whose script runs body (one value on the stack) into
    // the global "result".
    // With bodySetsResult the body is the rest of the script's initializer and stores
    // the global "result" itself.
    Outcome run(const std::string& body, const std::string& aliases = "Point=pt,Dyn=dyn,Ext=ext,Thrower=th",
                bool bodySetsResult = false) {
        std::string define;
        // Ext's writeExternal calls hook without testing it, so hook must hold a function before a
        // body runs. The no-op serves until a case stores its own.
        define += "findproperty hook\n newfunction @noop\n setproperty hook\n";
        // The global object is pushed first and waits under the rest for initproperty. The first
        // Object goes on the scope stack, where the new class captures it, and the second is the
        // base class that newclass takes from the operand stack. A name in this list also needs
        // its class entry in the script's trait list below.
        for (const char* name : {"Point", "Dyn", "Ext", "Thrower", "DynWriter"}) {
            define += std::string("getscopeobject 0\n getlex Object\n pushscope\n getlex Object\n newclass ") + name +
                      "\n popscope\n initproperty " + name + "\n";
        }
        // Splits the alias list at commas. For "Point=pt,Dyn=dyn" the first comma is at 8, so pair
        // is "Point=pt", the part after the equals sign is the alias, the part before it the
        // class, and at moves to 9. An empty list skips the loop and registers nothing.
        // Registration follows the definitions because getlex needs the class in place.
        size_t at = 0;
        while (at < aliases.size()) {
            size_t end = aliases.find(',', at);
            if (end == std::string::npos) end = aliases.size();
            const std::string pair = aliases.substr(at, end - at);
            const size_t eq = pair.find('=');
            define += "findpropstrict \"kestrel.net\"::registerClassAlias\n pushstring \"" + pair.substr(eq + 1) +
                      "\"\n getlex " + pair.substr(0, eq) + "\n callpropvoid \"kestrel.net\"::registerClassAlias, 2\n";
            at = end + 1;
        }
        // In the usual form the object found for result sits under whatever the body pushes, so
        // the body must leave exactly one value for setproperty. A body that sets the result
        // itself gets no such wrapper and starts with an empty operand stack.
        const std::string init = bodySetsResult ? body : " findproperty result\n" + body + "\n setproperty result\n";
        const std::string source = std::string(kClasses) + "\nscript {\n init {\n getlocal0\n pushscope\n" + define +
                                   init + "\n returnvoid\n }\n var result : *\n var kept : *\n var hook : *\n"
                                   " class Point\n class Dyn\n class Ext\n class Thrower\n class DynWriter\n}\n";
        Atom result = 0;
        Atom thrown = runProgram(source, &result);
        Outcome out;
        if (thrown == 0) {
            last = result;
            // Showing a value can itself run script or fail, so it is guarded as well, and a
            // failure there is reported like one of the program. last is set before, so the raw
            // atom is there for hexOf and for identity checks.
            thrown = thrownBy([&] { out.text = show(result); });
        }
        if (thrown != 0) return failure(thrown);
        return out;
    }

    // The hex bytes that writing value gives.
    Outcome written(const std::string& value) {
        // The byte array stays in local 1 while value runs, so a case can write to the target
        // while it builds its value, and the last push of local 1 makes the array the program's
        // result. The value script must leave one value above the array already on the stack.
        Outcome o = run("getlex \"kestrel.utils\"::ByteArray\n construct 0\n coerce_a\n setlocal1\n getlocal1\n" + value +
                        "\n callpropvoid writeObject, 1\n getlocal1");
        if (o.errorId == 0) o.text = hexOf(last);
        return o;
    }

    // value written and read back, shown.
    Outcome roundTrip(const std::string& value, const std::string& after = "") {
        // The position is at the end after writing, so it goes back to 0 before the read. The
        // after script starts with the value read on top of the stack and must leave one value; it
        // can still reach the byte array in local 1, as the bytesAvailable case does.
        return run("getlex \"kestrel.utils\"::ByteArray\n construct 0\n coerce_a\n setlocal1\n getlocal1\n" + value +
                   "\n callpropvoid writeObject, 1\n getlocal1\n pushbyte 0\n setproperty position\n getlocal1\n"
                   " callproperty readObject, 0\n" + after);
    }

    // hex bytes read back as one value, shown; before runs first.
    Outcome readHex(const std::string& hex, const std::string& before = "") {
        // Takes two-digit bytes with one space between them, hence the step of 3. The bound i + 1
        // < size accepts a last byte without a trailing space: "0b 09" has size 5 and gives bytes
        // at 0 and 3. An empty string writes nothing, and the read then starts on an empty array.
        std::string body = before + "getlex \"kestrel.utils\"::ByteArray\n construct 0\n coerce_a\n setlocal1\n";
        for (size_t i = 0; i + 1 < hex.size(); i += 3)
            body += " getlocal1\n pushbyte " + std::to_string(std::stoi(hex.substr(i, 2), nullptr, 16)) +
                    "\n callpropvoid writeByte, 1\n";
        body += " getlocal1\n pushbyte 0\n setproperty position\n getlocal1\n callproperty readObject, 0\n";
        return run(body);
    }

    // A fresh byte array, kept alive by the test.
    ByteArrayObject* newBytes() {
        Atom argv[1] = {nullObjectAtom};
        auto* bytes =
            static_cast<ByteArrayObject*>(objectOf(toplevel->builtinClass(Toplevel::kByteArrayClass)->construct(0, argv)));
        roots->objects.push_back(bytes);
        return bytes;
    }

    // The hex bytes that writing value (made by script) gives in the older format.
    Outcome amf0Written(const std::string& value) {
        Outcome o = run(value);
        if (o.errorId != 0) return o;
        ByteArrayObject* bytes = newBytes();
        const Atom thrown = thrownBy([&] { toplevel->writeObjectInEncoding(0, &bytes->byteArray(), last); });
        return thrown ? failure(thrown) : Outcome{hexOf(bytes->toAtom()), 0};
    }

    // value written in the older format and read back, shown.
    Outcome amf0RoundTrip(const std::string& value) {
        Outcome o = run(value);
        if (o.errorId != 0) return o;
        ByteArrayObject* bytes = newBytes();
        const Atom thrown = thrownBy([&] { toplevel->writeObjectInEncoding(0, &bytes->byteArray(), last); });
        if (thrown) return failure(thrown);
        return amf0ReadFrom(bytes);
    }

    // hex bytes read back as one value of the older format, shown.
    Outcome amf0Read(const std::string& hex) {
        ByteArrayObject* bytes = newBytes();
        for (size_t i = 0; i + 1 < hex.size(); i += 3) {
            const uint8_t b = uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16));
            bytes->byteArray().write(&b, 1);
        }
        return amf0ReadFrom(bytes);
    }

    Outcome amf0ReadFrom(ByteArrayObject* bytes) {
        ByteArray& b = bytes->byteArray();
        b.position = 0;
        Outcome out;
        Atom thrown = thrownBy([&] {
            last = toplevel->readObjectInEncoding(0, &b);
            out.text = show(last);
        });
        if (thrown) return failure(thrown);
        if (b.available() != 0) out.text += " (" + std::to_string(b.available()) + " bytes left)";
        return out;
    }

    Outcome failure(Atom thrown) {
        Outcome out;
        out.text = describeError(thrown);
        Atom id = 0;
        // Starts from -1, so a thrown value with no integer errorID, such as the string "bad
        // marker" that Ext throws, still differs from the 0 that means success. Reading errorID
        // may throw as well, and then -1 stays.
        out.errorId = -1;
        if (isObjectAtom(thrown) && !thrownBy([&] { id = property(thrown, "errorID"); }) && atomIsIntptr(id))
            out.errorId = int32_t(atomGetIntptr(id));
        return out;
    }

    std::string hexOf(Atom byteArray) {
        // An atom that is no object gives a marker text, which makes a failed comparison readable.
        // A caller that passes an object must pass a byte array, because the cast relies on it.
        if (!isObjectAtom(byteArray)) return "(not a byte array)";
        ByteArray& b = static_cast<ByteArrayObject*>(objectOf(byteArray))->byteArray();
        std::string out;
        char two[4];
        for (uint32_t i = 0; i < b.getLength(); i++) {
            std::snprintf(two, sizeof two, "%s%02x", i ? " " : "", b.readableBytes()[i]);
            out += two;
        }
        return out;
    }

    // A value's kind and content: i:5, n:1.5, s:text, [..] for arrays, Class{name=..}
    // for other objects (dynamic members only), and @ for an object already shown
    // on the way down.
    std::string show(Atom a) {
        std::set<ScriptObject*> path;
        return show(a, path);
    }
    std::string show(Atom a, std::set<ScriptObject*>& path) {
        if (a == undefinedAtom) return "undefined";
        if (isNull(a)) return "null";
        switch (atomKind(a)) {
            case kBooleanType: return a == trueAtom ? "true" : "false";
            // Integers and doubles carry different prefixes, so a test can tell 2 stored as an
            // integer, i:2, from the same number as a double, n:2.
            case kIntptrType: return "i:" + std::to_string(atomGetIntptr(a));
            case kDoubleType: return "n:" + text(core->string(a));
            case kStringType: return "s:" + text(core->string(a));
            case kNamespaceType: return "ns";
            default: break;
        }
        ScriptObject* o = objectOf(a);
        // insert fails when the object is already open further up, which ends cycles: an array
        // holding itself shows as [@]. Because path.erase runs at the end, an object that merely
        // appears twice side by side is shown in full both times, as in [xml:<a/>,xml:<a/>].
        if (!path.insert(o).second) return "@";
        std::string out;
        switch (ObjectEncodingClasses::kindOf(toplevel, o)) {
            case ObjectEncodingClasses::kArray: {
                out = "[";
                ArrayObject* arr = o->asArrayObject();
                for (uint32_t i = 0; i < arr->getLength(); i++) out += (i ? "," : "") + show(arr->getUintProperty(i), path);
                out += members(o, path, true) + "]";
                break;
            }
            case ObjectEncodingClasses::kDate:
                out = "date:" + text(core->string(core->doubleToAtom(static_cast<DateObject*>(o)->valueOf())));
                break;
            case ObjectEncodingClasses::kByteArray:
                out = "bytes:" + hexOf(a);
                break;
            case ObjectEncodingClasses::kXML:
                out = "xml:" + text(static_cast<XMLObject*>(o)->toXMLString());
                break;
            case ObjectEncodingClasses::kDictionary:
                out = std::string("dict") + (static_cast<DictionaryObject*>(o)->weakKeys() ? "(weak)" : "") + "{" +
                      members(o, path, false) + "}";
                break;
            case ObjectEncodingClasses::kVectorInt:
            case ObjectEncodingClasses::kVectorUint:
            case ObjectEncodingClasses::kVectorDouble:
            case ObjectEncodingClasses::kVectorObject: {
                auto* v = static_cast<TypedVectorObject*>(o);
                out = text(DescribeTypeClass::qualifiedName(core, o->traits())) + (v->isFixed() ? "(fixed)" : "") + "[";
                for (uint32_t i = 0; i < v->getLength(); i++) out += (i ? "," : "") + show(v->elementAtom(i), path);
                out += "]";
                break;
            }
            default:
                // Declared variables do not appear, as members walks the enumerable names; a Point
                // shows as Point{} whatever x holds. Cases about sealed members therefore read
                // them through an after script.
                out = text(DescribeTypeClass::qualifiedName(core, o->traits())) + "{" + members(o, path, false) + "}";
                break;
        }
        path.erase(o);
        return out;
    }
    // The enumerable names and values (index names of arrays left out), name=value,
    // sorted: the order of a hash table says nothing.
    std::string members(ScriptObject* o, std::set<ScriptObject*>& path, bool arrayExtras) {
        std::set<std::string> entries;
        for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
            const Atom name = o->nextName(i);
            if (arrayExtras && atomIsIntptr(name)) continue;
            entries.insert((isObjectAtom(name) ? show(name, path) : text(core->string(name))) + "=" +
                           show(o->nextValue(i), path));
        }
        std::string out;
        // For an array the comma comes before the first entry too, because elements precede it;
        // for other objects it goes between entries alone.
        for (const std::string& e : entries) out += (out.empty() && !arrayExtras ? "" : ",") + e;
        return out;
    }

    // The raw atom behind the latest result, for checks that need identity or bytes. The next run
    // overwrites it, so tests copy it and root the object when they need it later.
    Atom last = 0;
};

// ---- the variable-length integer, straight through the encoder and decoder

TEST_F(ObjectEncodingTest, VariableLengthIntegersAtEveryWidth) {
    // Values on both sides of the points where the length changes. The first three bytes carry 7
    // bits each and use the top bit to say that more follows; a fourth byte carries a full 8,
    // which makes 29. So 0x7F is one byte, 0x80 is 1 x 128 + 0 and becomes 81 00, and 0x200000
    // splits into 0, 64 and 0 for the leading bytes and 0 for the last: 80 c0 80 00.
    const struct {
        uint32_t value;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {0x7F, "7f"},
        {0x80, "81 00"},
        {0x3FFF, "ff 7f"},
        {0x4000, "81 80 00"},
        {0x1FFFFF, "ff ff 7f"},
        {0x200000, "80 c0 80 00"},
        {0x1FFFFFFF, "ff ff ff ff"},
    };
    Atom argv[1] = {nullObjectAtom};
    auto* bytes = static_cast<ByteArrayObject*>(objectOf(toplevel->builtinClass(Toplevel::kByteArrayClass)->construct(0, argv)));
    roots->objects.push_back(bytes);
    ByteArray& b = bytes->byteArray();
    for (const auto& c : cases) {
        b.clear();
        b.position = 0;
        uint32_t back = 0;
        Atom thrown;
        {
            ForwardingObjectOutput out(toplevel, &b);
            thrown = thrownBy([&] { out.writeU29(c.value); });
        }
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        EXPECT_EQ(hexOf(bytes->toAtom()), c.hex) << c.value;
        b.position = 0;
        {
            ForwardingObjectInput in(toplevel, &b);
            thrown = thrownBy([&] { back = in.readU29(); });
        }
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        EXPECT_EQ(back, c.value);
        // Nothing left over proves that the reader used as many bytes as the writer made, not just
        // that the value agreed.
        EXPECT_EQ(b.available(), 0u) << c.value;
    }
    // Past 29 bits nothing is written.
    b.clear();
    b.position = 0;
    Atom thrown;
    {
        ForwardingObjectOutput out(toplevel, &b);
        // 0x20000000 is 2^29, the first value that does not fit. The check has to come before the
        // first byte goes out, which the length of 0 confirms.
        thrown = thrownBy([&] { out.writeU29(0x20000000); });
    }
    EXPECT_EQ(describeError(thrown), "RangeError: Error #2006 (2006)");
    EXPECT_EQ(b.getLength(), 0u);
}

// ---- bytes written, against encodings worked out by hand

TEST_F(ObjectEncodingTest, BytesWrittenForATableOfValues) {
    // Lengths, counts and references share one integer whose low bit says inline. "hi" has 2
    // bytes, so its header is 2 x 2 + 1 = 5; a two-element array also starts with 05. Reference 0
    // is written as 00, which is why the second "a" in an array becomes 06 00. The empty string is
    // 01 and stays out of the table, so it is repeated in full. In an array the 01 before the
    // elements is the empty name that closes the named part.
    const struct {
        const char* name;
        // Script that leaves one value on the stack. The target array is under it and in local 1,
        // which the case writing the array into itself uses: 01 is already there and the marker 0c
        // has been added when the length is taken, so the header 05 is followed by the 2 bytes 01
        // and 0c.
        std::string value;
        // For objects the header adds 16 per sealed member to its flags: 3 for inline, 8 for
        // dynamic, 4 for externalizable. Point gives 3 x 16 + 3 = 0x33 for x, y and rw; the
        // transient variable, the constant, the read-only accessor and the private variable are
        // left out. Dyn gives 16 + 8 + 3 = 0x1b and Ext 4 + 3 = 07. A function is written as
        // undefined, and inside an array it ends the dense part: element 3 then goes out under the
        // name "3".
        const char* hex;
    } cases[] = {
        {"undefined", "pushundefined", "00"},
        {"null", "pushnull", "01"},
        {"false", "pushfalse", "02"},
        {"true", "pushtrue", "03"},
        {"zero", "pushbyte 0", "04 00"},
        {"one byte", "pushbyte 127", "04 7f"},
        {"two bytes", "pushshort 128", "04 81 00"},
        {"two bytes full", "pushshort 16383", "04 ff 7f"},
        {"three bytes", "pushint 16384", "04 81 80 00"},
        {"four bytes", "pushint 2097152", "04 80 c0 80 00"},
        {"largest integer", "pushint 268435455", "04 bf ff ff ff"},
        {"past the integer range", "pushint 268435456", "05 41 b0 00 00 00 00 00 00"},
        {"minus one", "pushbyte -1", "04 ff ff ff ff"},
        {"smallest integer", "pushint -268435456", "04 c0 80 80 00"},
        {"below the integer range", "pushint -268435457", "05 c1 b0 00 00 01 00 00 00"},
        {"double", "pushdouble 1.5", "05 3f f8 00 00 00 00 00 00"},
        {"empty string", "pushstring \"\"", "06 01"},
        {"string", "pushstring \"hi\"", "06 05 68 69"},
        {"string in UTF-8", "pushstring \"\\u{e9}\"", "06 05 c3 a9"},
        {"array", "pushbyte 1\n pushbyte 2\n newarray 2", "09 05 01 04 01 04 02"},
        {"repeated string is a reference", "pushstring \"a\"\n pushstring \"a\"\n newarray 2",
         "09 05 01 06 03 61 06 00"},
        {"empty string never a reference", "pushstring \"\"\n pushstring \"\"\n newarray 2", "09 05 01 06 01 06 01"},
        {"array with a function", "pushbyte 1\n pushbyte 2\n newfunction @noop\n pushbyte 4\n newarray 4",
         "09 05 03 33 04 04 01 04 01 04 02"},
        {"array with a name", "pushbyte 1\n newarray 1\n dup\n pushstring \"k\"\n setproperty k\n",
         "09 03 03 6b 06 00 01 04 01"},
        {"plain object", "newobject 0", "0a 0b 01 01"},
        {"plain object member", "pushstring \"a\"\n pushbyte 1\n newobject 1", "0a 0b 01 03 61 04 01 01"},
        {"two objects share traits", "newobject 0\n newobject 0\n newarray 2", "09 05 01 0a 0b 01 01 0a 01 01"},
        {"same object twice", "newobject 0\n dup\n newarray 2", "09 05 01 0a 0b 01 01 0a 02"},
        {"function", "newfunction @noop", "00"},
        {"date", "getlex Date\n pushbyte 0\n construct 1", "08 01 00 00 00 00 00 00 00 00"},
        {"byte array", "getlex \"kestrel.utils\"::ByteArray\n construct 0\n dup\n pushbyte 1\n callpropvoid writeByte, 1",
         "0c 03 01"},
        {"Vector.<int>", "getlex \"__AS3__.vec\"::Vector\n getlex int\n applytype 1\n pushbyte 2\n construct 1\n dup\n pushbyte 1\n"
                         " pushbyte -1\n setproperty MultinameL([PackageNamespace(\"\")])",
         "0d 05 00 00 00 00 00 ff ff ff ff"},
        {"byte array into itself", "getlocal1\n pushbyte 1\n callpropvoid writeByte, 1\n getlocal1", "01 0c 05 01 0c"},
        {"Vector.<Number> fixed", "getlex \"__AS3__.vec\"::Vector\n getlex Number\n applytype 1\n pushbyte 1\n pushtrue\n construct 2",
         "0f 03 01 00 00 00 00 00 00 00 00"},
        {"Vector.<*>", "getlex \"__AS3__.vec\"::Vector\n pushnull\n applytype 1\n construct 0", "10 01 00 03 2a"},
        {"Vector of an aliased class", "getlex \"__AS3__.vec\"::Vector\n getlex Point\n applytype 1\n construct 0",
         "10 01 00 05 70 74"},
        {"Vector of a class without alias", "getlex \"__AS3__.vec\"::Vector\n getlex Object\n applytype 1\n construct 0", "10 01 00 01"},
        {"dictionary", "getlex \"kestrel.utils\"::Dictionary\n pushtrue\n construct 1", "11 01 01"},
        {"dictionary int key", "getlex \"kestrel.utils\"::Dictionary\n construct 0\n dup\n pushbyte 5\n pushtrue\n"
                               " setproperty MultinameL([PackageNamespace(\"\")])",
         "11 03 00 06 03 35 03"},
        {"sealed class", "getlex Point\n construct 0\n dup\n pushbyte 1\n setproperty x",
         "0a 33 05 70 74 03 78 03 79 05 72 77 04 01 00 00"},
        {"dynamic class", "getlex Dyn\n construct 0\n dup\n pushbyte 2\n setproperty b",
         "0a 1b 07 64 79 6e 03 61 00 03 62 04 02 01"},
        {"externalizable", "getlex Ext\n construct 0\n dup\n pushstring \"v\"\n setproperty v",
         "0a 07 07 65 78 74 06 03 76 00 00 00 07"},
    };
    for (const auto& c : cases) {
        Outcome o = written(c.value);
        EXPECT_EQ(o.errorId, 0) << c.name << ": " << o.text;
        EXPECT_EQ(o.text, c.hex) << c.name;
    }
}

// ---- round trips

TEST_F(ObjectEncodingTest, EveryKindReadsBackAsWritten) {
    const char* bytes = "getlex \"kestrel.utils\"::ByteArray\n construct 0\n dup\n pushbyte 1\n callpropvoid writeByte, 1";
    // Some values return in another form. An integer outside the signed 29-bit range travels as a
    // double and becomes an integer again because it is integral, while negative zero must remain
    // a double. A date made from 1234.5 ends as 1234. An integer key of a dictionary comes back as
    // text, 5 as "5", and a vector of a class without an alias becomes a Vector.<Object>.
    const struct {
        const char* name;
        std::string value;
        // Runs on the value read back. Rows that check two members use dup and swap, so that both
        // results are left and the object itself is consumed.
        std::string after;
        const char* shown;
    } cases[] = {
        {"undefined", "pushundefined", "", "undefined"},
        {"null", "pushnull", "", "null"},
        {"true", "pushtrue", "", "true"},
        {"false", "pushfalse", "", "false"},
        {"int", "pushbyte -5", "", "i:-5"},
        {"int past 29 bits comes back an int", "pushint 268435456", "", "i:268435456"},
        {"double", "pushdouble 1.5", "", "n:1.5"},
        {"negative zero stays a double", "pushdouble 0\n negate", "", "n:0"},
        {"string", "pushstring \"h\\u{e9}\"", "", "s:h\xc3\xa9"},
        {"empty string", "pushstring \"\"", "", "s:"},
        {"array", "pushbyte 1\n pushstring \"a\"\n pushnull\n newarray 3", "", "[i:1,s:a,null]"},
        {"array with a name", "pushbyte 1\n newarray 1\n dup\n pushstring \"v\"\n setproperty k", "", "[i:1,k=s:v]"},
        {"object", "pushstring \"a\"\n pushbyte 1\n pushstring \"b\"\n pushstring \"x\"\n newobject 2", "",
         "Object{a=i:1,b=s:x}"},
        {"date", "getlex Date\n pushdouble 1234.5\n construct 1", "", "date:1234"},
        {"byte array", bytes, "", "bytes:01"},
        {"dictionary with an object key", "getlex \"kestrel.utils\"::Dictionary\n pushtrue\n construct 1\n dup\n"
                                          " newobject 0\n pushbyte 1\n setproperty MultinameL([PackageNamespace(\"\")])",
         "", "dict(weak){Object{}=i:1}"},
        {"dictionary int key becomes text", "getlex \"kestrel.utils\"::Dictionary\n construct 0\n dup\n pushbyte 5\n"
                                            " pushtrue\n setproperty MultinameL([PackageNamespace(\"\")])",
         "dup\n pushstring \"5\"\n getproperty MultinameL([PackageNamespace(\"\")])\n swap\n pop", "true"},
        {"Vector.<int>", "getlex \"__AS3__.vec\"::Vector\n getlex int\n applytype 1\n pushbyte 2\n construct 1\n dup\n pushbyte 1\n"
                         " pushbyte -1\n setproperty MultinameL([PackageNamespace(\"\")])", "",
         "__AS3__.vec::Vector.<int>[i:0,i:-1]"},
        {"Vector.<uint>", "getlex \"__AS3__.vec\"::Vector\n getlex uint\n applytype 1\n pushbyte 1\n construct 1\n dup\n pushbyte 0\n"
                          " pushuint 4294967295\n setproperty MultinameL([PackageNamespace(\"\")])", "",
         "__AS3__.vec::Vector.<uint>[i:4294967295]"},
        {"fixed Vector.<Number>", "getlex \"__AS3__.vec\"::Vector\n getlex Number\n applytype 1\n pushbyte 1\n pushtrue\n construct 2\n"
                                  " dup\n pushbyte 0\n pushdouble 1.5\n setproperty MultinameL([PackageNamespace(\"\")])",
         "", "__AS3__.vec::Vector.<Number>(fixed)[n:1.5]"},
        {"Vector.<*>", "getlex \"__AS3__.vec\"::Vector\n pushnull\n applytype 1\n construct 0\n dup\n pushstring \"s\"\n"
                       " callpropvoid AS3::push, 1", "", "__AS3__.vec::Vector.<*>[s:s]"},
        {"Vector of an aliased class", "getlex \"__AS3__.vec\"::Vector\n getlex Point\n applytype 1\n construct 0", "",
         "__AS3__.vec::Vector.<Point>[]"},
        {"Vector of a class without alias is a Vector.<Object>", "getlex \"__AS3__.vec\"::Vector\n getlex DynWriter\n applytype 1\n construct 0",
         "", "__AS3__.vec::Vector.<Object>[]"},
        {"sealed class", "getlex Point\n construct 0\n dup\n pushbyte 1\n setproperty x\n dup\n pushbyte 2\n setproperty y",
         "dup\n getproperty x\n swap\n getproperty y\n newarray 2", "[i:1,i:2]"},
        {"sealed class keeps its type", "getlex Point\n construct 0", "getlex Point\n istypelate", "true"},
        {"dynamic class", "getlex Dyn\n construct 0\n dup\n pushbyte 3\n setproperty a\n dup\n pushbyte 2\n setproperty b",
         "dup\n getproperty a\n swap\n getproperty b\n newarray 2", "[i:3,i:2]"},
        {"externalizable", "getlex Ext\n construct 0\n dup\n pushstring \"v\"\n setproperty v", "getproperty v", "s:v"},
        {"reading leaves the position after the value", "pushbyte 1\n pushbyte 2\n newarray 2",
         "pop\n getlocal1\n getproperty bytesAvailable", "i:0"},
        {"a failing store is reported and the rest still read",
         "getlex Thrower\n construct 0\n dup\n pushbyte 5\n setproperty after", "getproperty after", "i:5"},
    };
    for (const auto& c : cases) {
        Outcome o = roundTrip(c.value, c.after);
        // The Thrower row needs an errorId of 0 too: the setter of bad throws during the read, yet
        // the read goes on and stores 5 in after.
        EXPECT_EQ(o.errorId, 0) << c.name << ": " << o.text;
        EXPECT_EQ(o.text, c.shown) << c.name;
    }
}

// Collects what the core writes on its console.
class ConsoleCapture : public OutputStream {
public:
    void write(const char* t) override { text += t; }
    void write(const char* t, size_t length) override { text.append(t, length); }
    std::string text;
};

TEST_F(ObjectEncodingTest, AFailedStoreIsShownOnTheConsole) {
    ConsoleCapture console;
    core->setConsoleStream(&console);
    Outcome o = roundTrip("getlex Thrower\n construct 0\n dup\n pushbyte 5\n setproperty after", "getproperty after");
    // console is a local object, so the core must let go of it before this function ends.
    core->setConsoleStream(nullptr);
    EXPECT_EQ(o.text, "i:5");
    EXPECT_EQ(console.text, "no bad for you\n");
}

TEST_F(ObjectEncodingTest, ClassesWithoutAliasReadBackAsPlainObjects) {
    // The writer still names the members; the reader has no class for the empty alias.
    const std::string reregister = "findpropstrict \"kestrel.net\"::registerClassAlias\n pushstring \"pt\"\n"
                                   " getlex Point\n callpropvoid \"kestrel.net\"::registerClassAlias, 2\n";
    // With an empty alias list the class goes out under the empty name, yet its sealed names are
    // still written, undefined ones included. That is why rw and y appear although x alone was
    // set.
    const struct {
        const char* name;
        std::string value;
        const char* aliases;
        // Script placed between writing and reading, so the registry can change after the bytes
        // are fixed.
        std::string between;
        const char* shown;
    } cases[] = {
        {"sealed members become dynamic ones", "getlex Point\n construct 0\n dup\n pushbyte 1\n setproperty x", "", "",
         "Object{rw=undefined,x=i:1,y=undefined}"},
        {"dynamic members too", "getlex Dyn\n construct 0\n dup\n pushbyte 2\n setproperty b", "", "",
         "Object{a=undefined,b=i:2}"},
        {"the class registered when reading is the one made", "getlex Dyn\n construct 0", "Dyn=pt", reregister,
         "Point{}"},
    };
    for (const auto& c : cases) {
        Outcome r = run("getlex \"kestrel.utils\"::ByteArray\n construct 0\n coerce_a\n setlocal1\n getlocal1\n" + c.value +
                            "\n callpropvoid writeObject, 1\n" + c.between +
                            " getlocal1\n pushbyte 0\n setproperty position\n getlocal1\n callproperty readObject, 0\n",
                        c.aliases);
        // In the last row a Dyn goes out as "pt", the alias then moves to Point, and the reader
        // makes a Point. Dyn's variable a has no counterpart there, and the read still ends
        // without an error.
        EXPECT_EQ(r.errorId, 0) << c.name << ": " << r.text;
        EXPECT_EQ(r.text, c.shown) << c.name;
    }
}

TEST_F(ObjectEncodingTest, XMLValues) {
    // XML values come from the stream here: a script of this block cannot make one.
    EXPECT_EQ(readHex("0b 09 3c 61 2f 3e").text, "xml:<a/>");
    // The markers 0b and 07 give the same kind of value. The header 09 is 4 x 2 + 1 for the four
    // bytes of <a/>.
    EXPECT_EQ(readHex("07 09 3c 61 2f 3e").text, "xml:<a/>");
    // The array is object 0 and the XML value object 1, so the repeat is the reference 1 x 2 = 02.
    EXPECT_EQ(readHex("09 05 01 0b 09 3c 61 2f 3e 0b 02").text, "[xml:<a/>,xml:<a/>]");
    EXPECT_EQ(readHex("0b 07 3c 61 3e").errorId, 1085) << "unterminated element";
    // Read, then written again: the text does not enter the string table, the second
    // use is an object reference.
    std::string body = "getlex \"kestrel.utils\"::ByteArray\n construct 0\n coerce_a\n setlocal1\n";
    for (int byte : {0x0b, 0x09, 0x3c, 0x61, 0x2f, 0x3e})
        body += " getlocal1\n pushbyte " + std::to_string(byte) + "\n callpropvoid writeByte, 1\n";
    body += " getlocal1\n pushbyte 0\n setproperty position\n getlocal1\n callproperty readObject, 0\n setlocal2\n"
            " getlex \"kestrel.utils\"::ByteArray\n construct 0\n coerce_a\n setlocal3\n getlocal3\n getlocal2\n"
            " getlocal2\n newarray 2\n callpropvoid writeObject, 1\n getlocal3";
    Outcome o = run(body);
    EXPECT_EQ(o.errorId, 0) << o.text;
    EXPECT_EQ(hexOf(last), "09 05 01 0b 09 3c 61 2f 3e 0b 02");
}

TEST_F(ObjectEncodingTest, ValuesReadFromHandMadeBytes) {
    // ff ff ff fe is 0x1FFFFFFE, which as a signed 29-bit number is -2. The dates -2.5 and -0.5
    // are cut toward zero to -2 and 0, while 2^53 milliseconds lies beyond the 8.64e15 a date can
    // hold and gives NaN. In the row with the traits reference the second object's header is 01:
    // an inline object whose traits are entry 0.
    const struct {
        const char* name;
        const char* hex;
        // Marker 19 with reference 0 names the array that is still being read, so the result
        // contains itself and shows as [@]. An alias nobody registered gives an element type of
        // Object and keeps the fixed flag.
        const char* shown;
    } cases[] = {
        {"integer sign-extended from 29 bits", "04 ff ff ff fe", "i:-2"},
        {"integral double becomes an int", "05 40 00 00 00 00 00 00 00", "i:2"},
        {"date truncated toward zero", "08 01 c0 04 00 00 00 00 00 00", "date:-2"},
        {"date of minus a half is zero", "08 01 bf e0 00 00 00 00 00 00", "date:0"},
        {"date of infinity", "08 01 7f f0 00 00 00 00 00 00", "date:NaN"},
        {"date past the range", "08 01 43 40 00 00 00 00 00 00", "date:NaN"},
        {"marker 19 as a reference", "09 03 01 13 00", "[@]"},
        {"object read by a traits reference", "09 05 01 0a 1b 01 03 61 04 01 01 0a 01 04 02 01",
         "[Object{a=i:1},Object{a=i:2}]"},
        {"dictionary with a string key", "11 03 00 06 03 6b 04 01", "dict{k=i:1}"},
        {"weak dictionary", "11 01 01", "dict(weak){}"},
        {"vector of uint", "0e 03 00 ff ff ff ff", "__AS3__.vec::Vector.<uint>[i:4294967295]"},
        {"vector of an unknown alias", "10 03 01 07 6e 6f 70 04 05", "__AS3__.vec::Vector.<Object>(fixed)[i:5]"},
    };
    for (const auto& c : cases) {
        Outcome o = readHex(c.hex);
        EXPECT_EQ(o.errorId, 0) << c.name << ": " << o.text;
        EXPECT_EQ(o.text, c.shown) << c.name;
    }
}

TEST_F(ObjectEncodingTest, AnAliasOfAnInterface) {
    const std::string registerInterface = "findpropstrict \"kestrel.net\"::registerClassAlias\n pushstring \"iface\"\n"
                                          " getlex \"kestrel.utils\"::IExternalizable\n"
                                          " callpropvoid \"kestrel.net\"::registerClassAlias, 2\n";
    // A vector typed by the interface.
    Outcome o = readHex("10 03 00 0b 69 66 61 63 65 01", registerInterface);
    EXPECT_EQ(o.errorId, 0) << o.text;
    // A search instead of an equality keeps the test free of the interface's full qualified name;
    // the single element is null.
    EXPECT_NE(o.text.find("IExternalizable>[null]"), std::string::npos) << o.text;
    // An object of it cannot be made: the class's error, nothing worse.
    o = readHex("0a 03 0b 69 66 61 63 65", registerInterface);
    EXPECT_NE(o.errorId, 0) << o.text;
}

TEST_F(ObjectEncodingTest, ReferencesAndCyclesComeBackAsTheSameObjects) {
    // Makes three references to the array: one is kept as the result, one is the object written to
    // and one is the value stored at index 0. The swap puts the index between object and value, as
    // setproperty expects.
    const char* arrayInItself = "newarray 0\n dup\n dup\n pushbyte 0\n swap\n setproperty MultinameL([PackageNamespace(\"\")])";
    const char* objectInItself = "newobject 0\n dup\n dup\n setproperty self";
    const char* sharedTwice = "newobject 0\n dup\n newarray 2";
    const char* sharedDate = "getlex Date\n pushbyte 0\n construct 1\n dup\n newarray 2";
    const char* sharedBytes = "getlex \"kestrel.utils\"::ByteArray\n construct 0\n dup\n newarray 2";
    const char* sharedVector = "getlex \"__AS3__.vec\"::Vector\n getlex int\n applytype 1\n construct 0\n dup\n newarray 2";
    // Fetches elements 0 and 1 and compares them with strictequals, which is identity for objects,
    // so two equal copies would give false.
    const std::string firstIsSecond = "dup\n pushbyte 0\n getproperty MultinameL([PackageNamespace(\"\")])\n swap\n"
                                      " pushbyte 1\n getproperty MultinameL([PackageNamespace(\"\")])\n strictequals";
    // For a self-reference to resolve, the reader has to enter an object in its table before it
    // reads the contents. Dates, byte arrays and vectors need an entry as well, and the last row
    // checks that a second object of one class still comes back as a Point.
    const struct {
        const char* name;
        std::string value;
        std::string after;
        const char* shown;
    } cases[] = {
        {"array holding itself", arrayInItself,
         "dup\n pushbyte 0\n getproperty MultinameL([PackageNamespace(\"\")])\n strictequals", "true"},
        {"array holding itself shown", arrayInItself, "", "[@]"},
        {"object holding itself", objectInItself, "dup\n getproperty self\n strictequals", "true"},
        {"object shared", sharedTwice, firstIsSecond, "true"},
        {"date shared", sharedDate, firstIsSecond, "true"},
        {"byte array shared", sharedBytes, firstIsSecond, "true"},
        {"vector shared", sharedVector, firstIsSecond, "true"},
        {"two objects of one class", "getlex Point\n construct 0\n getlex Point\n construct 0\n newarray 2",
         "pushbyte 1\n getproperty MultinameL([PackageNamespace(\"\")])\n getlex Point\n istypelate", "true"},
    };
    for (const auto& c : cases) {
        Outcome o = roundTrip(c.value, c.after);
        EXPECT_EQ(o.errorId, 0) << c.name << ": " << o.text;
        EXPECT_EQ(o.text, c.shown) << c.name;
    }
}

// ---- errors

TEST_F(ObjectEncodingTest, ValuesThatCannotBeWritten) {
    // The dup at the start keeps the byte array within reach, so the third case can dup it again
    // and set objectEncoding on the very array it writes to. Setting 0 is accepted; the refusal
    // comes from writeObject.
    const struct {
        const char* name;
        std::string value;
        const char* aliases;
        int32_t errorId;
    } cases[] = {
        {"namespace", "pushnamespace Namespace(\"urn:x\")", "", 2004},
        {"externalizable without alias", "getlex Ext\n construct 0", "", 2004},
        {"encoding 0 is for an embedder that knows it", "dup\n pushbyte 0\n setproperty objectEncoding\n pushnull",
         "", 1508},
    };
    for (const auto& c : cases) {
        Outcome o = run("getlex \"kestrel.utils\"::ByteArray\n construct 0\n dup\n" + c.value +
                            "\n callpropvoid writeObject, 1",
                        c.aliases);
        EXPECT_EQ(o.errorId, c.errorId) << c.name << ": " << o.text;
    }
}

// This toplevel knows only the newer format: every other encoding number, above it as
// well as below, is refused both ways and leaves the bytes as they were.
TEST_F(ObjectEncodingTest, TheBaseToplevelTakesOnlyTheNewerEncoding) {
    ByteArray& b = newBytes()->byteArray();
    // A complete value in the newer format, so a refusal can be due to the encoding number alone.
    const uint8_t one[] = {kAmf3Null};
    // 3 is left out of the list and tried at the end on the same byte, which shows that the
    // refusals left the array usable.
    for (uint32_t encoding : {0u, 1u, 2u, 4u, 5u, 255u}) {
        b.clear();
        b.position = 0;
        b.write(one, 1);
        b.position = 0;
        Atom thrown = thrownBy([&] { toplevel->readObject(encoding, &b); });
        EXPECT_EQ(describeError(thrown), "ArgumentError: Error #1508 (1508)") << encoding;
        EXPECT_EQ(b.position, 0u) << encoding;
        thrown = thrownBy([&] { toplevel->writeObject(encoding, &b, nullObjectAtom); });
        EXPECT_EQ(describeError(thrown), "ArgumentError: Error #1508 (1508)") << encoding;
        EXPECT_EQ(b.getLength(), 1u) << encoding;
    }
    EXPECT_EQ(thrownBy([&] { EXPECT_EQ(toplevel->readObject(3, &b), nullObjectAtom); }), Atom(0));
}

TEST_F(ObjectEncodingTest, DamagedInputRaisesTheStreamErrors) {
    // A reference to an absent table entry, or an unknown marker, gives 2006: in 06 02 the low bit
    // is clear and the index is 1, with an empty table. Input that ends early gives 2030, and so
    // do the huge claims: ff ff ff ff is 2^29 - 1, and dropping its low bit leaves 2^28 - 1. For
    // traits the four low bits are flags, so the count is 2^25 - 1.
    const struct {
        const char* name;
        const char* hex;
        // 2004 marks a form that is not accepted in its place, such as a number where a dictionary
        // key belongs. 2173 comes when the alias names Point, a class that does not implement
        // IExternalizable.
        int32_t errorId;
    } cases[] = {
        {"nothing", "", 2030},
        {"string reference past the table", "06 02", 2006},
        {"object reference past the table", "09 02", 2006},
        {"traits reference past the table", "0a 05", 2006},
        {"date reference past the table", "08 00", 2006},
        {"marker 18 inline", "12 03", 2004},
        {"marker 19 reference past the table", "13 00", 2006},
        {"marker 20", "14", 2006},
        {"marker 255", "ff", 2006},
        {"truncated string", "06 05 68", 2030},
        {"truncated integer", "04 81", 2030},
        {"truncated double", "05 3f f8", 2030},
        {"truncated array", "09 05 01 04", 2030},
        {"string claiming 2^28 - 1 bytes", "06 ff ff ff ff", 2030},
        {"array claiming 2^28 - 1 elements", "09 ff ff ff ff", 2030},
        {"byte array claiming 2^28 - 1 bytes", "0c ff ff ff ff", 2030},
        {"int vector claiming 2^28 - 1 elements", "0d ff ff ff ff 00", 2030},
        {"number vector claiming 2^28 - 1 elements", "0f ff ff ff ff 00", 2030},
        {"object vector claiming 2^28 - 1 elements", "10 ff ff ff ff 00 03 2a", 2030},
        {"dictionary claiming 2^28 - 1 entries", "11 ff ff ff ff 00", 2030},
        {"traits claiming 2^25 - 1 names", "0a ff ff ff f3 01", 2030},
        {"xml claiming 2^28 - 1 bytes", "0b ff ff ff ff", 2030},
        {"dictionary with a number key", "11 03 00 04 01 01", 2004},
        {"externalizable alias of a class that is not", "0a 07 05 70 74", 2173},
    };
    for (const auto& c : cases) {
        Outcome o = readHex(c.hex);
        EXPECT_EQ(o.errorId, c.errorId) << c.name << ": " << o.text;
    }
}

// The peak memory of the process, in kilobytes.
long peakKilobytes() {
    // ru_maxrss is a high-water mark that does not go down again, so a buffer allocated and freed
    // at once would still be seen in a later reading.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(ObjectEncodingTest, ClaimedSizesAreNeverAllocated) {
    // Each claims 2^28 - 1 units that are not there: the reader gives the end-of-file
    // error before it makes anything of that size, so the process's peak memory stays
    // where it was (a string buffer alone would take 256 MB).
    const std::vector<std::vector<uint8_t>> claims = {
        {kAmf3String, 0xff, 0xff, 0xff, 0xff},       {kAmf3XML, 0xff, 0xff, 0xff, 0xff},
        {kAmf3Array, 0xff, 0xff, 0xff, 0xff},        {kAmf3ByteArray, 0xff, 0xff, 0xff, 0xff},
        {kAmf3VectorInt, 0xff, 0xff, 0xff, 0xff, 0}, {kAmf3VectorDouble, 0xff, 0xff, 0xff, 0xff, 0},
        {kAmf3VectorObject, 0xff, 0xff, 0xff, 0xff, 0, 0x03, 0x2a},
        {kAmf3Dictionary, 0xff, 0xff, 0xff, 0xff, 0},
    };
    Atom argv[1] = {nullObjectAtom};
    auto* bytes = static_cast<ByteArrayObject*>(objectOf(toplevel->builtinClass(Toplevel::kByteArrayClass)->construct(0, argv)));
    roots->objects.push_back(bytes);
    ByteArray& b = bytes->byteArray();
    // The same claims in the older format: 2^28 bytes or values.
    const std::vector<std::vector<uint8_t>> olderClaims = {
        {kAmf0LongString, 0x10, 0, 0, 0}, {kAmf0StrictArray, 0x10, 0, 0, 0}, {kAmf0EcmaArray, 0x10, 0, 0, 0},
        {kAmf0XMLDocument, 0x10, 0, 0, 0}, {kAmf0SwitchToAmf3, kAmf3String, 0xff, 0xff, 0xff, 0xff},
    };
    const long before = peakKilobytes();
    for (uint32_t encoding : {3u, 0u}) {
        // The older format has its own markers and plain four-byte sizes, 0x10000000 being 2^28.
        // Its last row switches to the newer format and repeats the string claim there.
        for (const auto& claim : encoding == 3 ? claims : olderClaims) {
            b.clear();
            b.position = 0;
            b.write(claim.data(), uint32_t(claim.size()));
            b.position = 0;
            Atom thrown = thrownBy([&] { toplevel->readObjectInEncoding(encoding, &b); });
            EXPECT_EQ(describeError(thrown), "EOFError: Error #2030 (2030)") << encoding << ": " << int(claim[0]);
        }
    }
    // The limit is 64 MB, which leaves room for the test's own allocations and lies well under the
    // 256 MB that one honoured claim would need.
    EXPECT_LT(peakKilobytes() - before, 64 * 1024);
}

TEST_F(ObjectEncodingTest, DeepNestingIsTheStackOverflowError) {
    // Its address marks the current stack depth. The limit is set 512 KB below it, as the stack
    // grows downward, so the recursion is stopped about that far beyond this frame.
    char here;
    // Armed right before the call under test and cleared with setStackLimit(0) after it, so that
    // building the data and describing the error run without the limit.
    auto arm = [&] {
        static_cast<BootCore*>(core)->throwOnStackOverflow = true;
        core->setStackLimit(reinterpret_cast<uintptr_t>(&here) - 512 * 1024);
    };
    ByteArray& b = newBytes()->byteArray();
    // 100,000 arrays each holding the next as its one element, in either format.
    const struct {
        uint32_t encoding;
        // One level of nesting. In the newer format 03 is the count 1 x 2 + 1 and 01 ends the
        // named part; in the older one the count 1 takes four bytes.
        std::vector<uint8_t> level;
        uint8_t last;
    } formats[] = {
        {3, {kAmf3Array, 0x03, 0x01}, kAmf3Null},
        {0, {kAmf0StrictArray, 0, 0, 0, 1}, kAmf0Null},
    };
    for (const auto& f : formats) {
        b.clear();
        b.position = 0;
        for (int i = 0; i < 100000; i++) b.write(f.level.data(), uint32_t(f.level.size()));
        b.write(&f.last, 1);
        b.position = 0;
        arm();
        Atom thrown = thrownBy([&] { toplevel->readObjectInEncoding(f.encoding, &b); });
        core->setStackLimit(0);
        EXPECT_EQ(describeError(thrown), "Error: Error #1023 (1023)") << f.encoding;
    }

    // Writing a structure that deep ends the same way.
    auto* arrays = static_cast<ArrayClass*>(toplevel->builtinClass(Toplevel::kArrayClass));
    ScriptObject* outer = arrays->newArray(0);
    // Built from the inside out in a loop, so making the structure needs no recursion. outer must
    // be stored in next before it moves on, or the chain would break; the array that ends as outer
    // reaches the others, and rooting it alone keeps them.
    for (int i = 0; i < 100000; i++) {
        ScriptObject* next = arrays->newArray(1);
        next->setUintProperty(0, outer->toAtom());
        outer = next;
    }
    roots->objects.push_back(outer);
    for (uint32_t encoding : {3u, 0u}) {
        b.clear();
        b.position = 0;
        arm();
        Atom thrown = thrownBy([&] { toplevel->writeObjectInEncoding(encoding, &b, outer->toAtom()); });
        core->setStackLimit(0);
        EXPECT_EQ(describeError(thrown), "Error: Error #1023 (1023)") << encoding;
    }
}

// ---- the stream objects

TEST_F(ObjectEncodingTest, StreamObjectsHandedToExternalizableClasses) {
    // Stores a chosen function in hook, writes a fresh Ext and leaves the byte array as the
    // result. HOOK in capitals is a placeholder that the lambda below fills in, and the
    // case-sensitive search does not confuse it with the global hook.
    const std::string ext = "getlex \"kestrel.utils\"::ByteArray\n construct 0\n coerce_a\n setlocal1\n"
                            " findproperty hook\n newfunction @HOOK\n setproperty hook\n"
                            " getlocal1\n getlex Ext\n construct 0\n callpropvoid writeObject, 1\n getlocal1";
    auto with = [&](const char* hook) {
        std::string s = ext;
        s.replace(s.find("HOOK"), 4, hook);
        return s;
    };
    // What precedes writeExternal's own output: the object marker, the externalizable header 07
    // and the alias ext with its length header 3 x 2 + 1 = 07.
    const char* head = "0a 07 07 65 78 74 ";
    // After the hook's bytes come 00 for the undefined v and 00 00 00 07 for the marker int. With
    // encodingZero the extra leading 00 is the objectEncoding read back, while v keeps its form.
    // littleEndian affects the later writeInt too, so 7 becomes 07 00 00 00. bytesFromTwo holds
    // 16909060 = 0x01020304 and 5, so from offset 2 the bytes are 03 04 05.
    const struct {
        const char* name;
        std::string body;
        std::string hex;
        // 2007 stands for null arguments, and also for a stream used after its writeExternal or
        // readExternal has returned or one that script constructed itself: neither is bound to a
        // writer or reader.
        int32_t errorId;
    } cases[] = {
        {"object encoding 1 refused", with("encodingOne"), "", 2008},
        {"object encoding 0 taken, values still written the same way", with("encodingZero"),
         std::string(head) + "00 00 00 00 00 07", 0},
        {"little-endian", with("littleEndian"), std::string(head) + "01 00 00 00 00 07 00 00 00", 0},
        {"byte order by another name", with("middleEndian"), "", 2008},
        {"byte order null", with("nullEndian"), "", 2007},
        {"writeBytes from an offset takes the rest", with("bytesFromTwo"), std::string(head) + "03 04 05 00 00 00 00 07",
         0},
        {"writeBytes of null", with("nullBytes"), "", 2007},
        {"every writer", with("everyWriter"),
         std::string(head) + "01 01 02 3f c0 00 00 00 02 61 62 63 00 00 00 00 07", 0},
        {"kept output used later", with("noop") + "\n getlex kept\n pushbyte 1\n callpropvoid writeInt, 1", "", 2007},
        {"kept input used later", with("noop") + "\n dup\n pushbyte 0\n setproperty position\n callproperty readObject, 0\n pop\n"
                                        " getlex kept\n callproperty readInt, 0",
         "", 2007},
        {"output made by script", "getlex \"kestrel.utils\"::ObjectOutput\n construct 0\n dup\n pushbyte 1\n"
                                  " callpropvoid writeInt, 1",
         "", 2007},
        {"input made by script", "getlex \"kestrel.utils\"::ObjectInput\n construct 0\n callproperty readInt, 0", "",
         2007},
    };
    for (const auto& c : cases) {
        Outcome o = run(c.body);
        EXPECT_EQ(o.errorId, c.errorId) << c.name << ": " << o.text;
        if (c.errorId == 0) {
            EXPECT_EQ(hexOf(last), c.hex) << c.name;
        }
    }
}

TEST_F(ObjectEncodingTest, AnExceptionFromWriteExternalUnbindsItsStream) {
    // writeExternal keeps its stream and then fails; the failure is caught, and the
    // kept stream refuses to write into the writer that no longer exists.
    const std::string body = R"(
 getlex "kestrel.utils"::ByteArray
 construct 0
 coerce_a
 setlocal1
 findproperty hook
 newfunction @encodingOne
 setproperty hook
start:
 getlocal1
 getlex Ext
 construct 0
 callpropvoid writeObject, 1
end:
 jump after
handler:
 pop
 getlocal0
 pushscope
after:
 findproperty result
 getlex kept
 pushbyte 1
 callpropvoid writeInt, 1
 pushnull
 setproperty result
.try from start to end target handler
)";
    // The last argument is true because an exception empties the operand stack: an object pushed
    // for result before the body would be gone in the handler. The scope stack is emptied as well,
    // which is why the handler pushes local 0 again.
    Outcome o = run(body, "Ext=ext", true);
    // The hook's own failure is 2008, as the table above shows. Getting 2007 means that it was
    // caught and that the later writeInt on the kept stream is what failed.
    EXPECT_EQ(o.errorId, 2007) << o.text;
}

TEST_F(ObjectEncodingTest, DynamicPropertyWriterTakesOverDynamicMembers) {
    // The writer is set on the ObjectEncoding class and not on a byte array, so it applies to the
    // writeObject calls that follow, in later programs too.
    const std::string setWriter = "getlex \"kestrel.net\"::ObjectEncoding\n getlex DynWriter\n construct 0\n"
                                  " setproperty dynamicPropertyWriter\n";
    const std::string write = "getlex \"kestrel.utils\"::ByteArray\n construct 0\n coerce_a\n setlocal1\n getlocal1\n"
                              " pushstring \"a\"\n pushbyte 9\n newobject 1\n callpropvoid writeObject, 1\n";
    // The writer's name and value replace the object's own; the end mark follows.
    Outcome o = run(setWriter + write + " getlocal1");
    EXPECT_EQ(o.errorId, 0) << o.text;
    // DynWriter sends one member, z with the value of the object's a. Between the header 0a 0b 01
    // and the closing 01 stand the name 03 7a and the value 04 09; the name a does not appear.
    EXPECT_EQ(hexOf(last), "0a 0b 01 03 7a 04 09 01");
    // A kept output writes nothing afterwards and raises nothing.
    o = run(setWriter + write + " getlex kept\n pushstring \"q\"\n pushbyte 1\n callpropvoid writeDynamicProperty, 2\n"
                                " getlocal1");
    // Unlike a kept ObjectOutput, which raises 2007, this stream ignores a late
    // writeDynamicProperty, so neither an error nor the name q may show up.
    EXPECT_EQ(o.errorId, 0) << o.text;
    EXPECT_EQ(hexOf(last), "0a 0b 01 03 7a 04 09 01");
    // The constants.
    o = run("getlex \"kestrel.net\"::ObjectEncoding\n dup\n getproperty AMF0\n swap\n dup\n getproperty AMF3\n swap\n"
            " getproperty DEFAULT\n newarray 3");
    EXPECT_EQ(o.text, "[i:0,i:3,i:3]");
}

// The writer lives in the class object's own counted field: what script stores there is
// what the object writer finds, kept alive by the class object alone.
TEST_F(ObjectEncodingTest, DynamicPropertyWriterLivesInTheClassObject) {
    auto* encoding =
        static_cast<ObjectEncodingClass*>(toplevel->builtinClass(ObjectEncodingClasses::kObjectEncodingClass));
    ASSERT_NE(encoding, nullptr);
    EXPECT_EQ(encoding->dynamicPropertyWriter(), nullptr);
    const std::string readBack = " getlex \"kestrel.net\"::ObjectEncoding\n getproperty dynamicPropertyWriter\n";
    Outcome o = run("getlex \"kestrel.net\"::ObjectEncoding\n getlex DynWriter\n construct 0\n"
                    " setproperty dynamicPropertyWriter\n" + readBack);
    ASSERT_EQ(o.errorId, 0) << o.text;
    ASSERT_NE(encoding->dynamicPropertyWriter(), nullptr);
    EXPECT_EQ(encoding->dynamicPropertyWriter()->toAtom(), last);

    // Held by nothing but the class object, the writer outlives a collection and still
    // takes over the dynamic members.
    last = 0;
    // last was cleared first, so the collection cannot find the writer through the test's own
    // field.
    gc->collect(false);
    const std::string write = "getlex \"kestrel.utils\"::ByteArray\n construct 0\n coerce_a\n setlocal1\n getlocal1\n"
                              " pushstring \"a\"\n pushbyte 9\n newobject 1\n callpropvoid writeObject, 1\n getlocal1";
    // This run defines classes of its own, DynWriter among them, but sets no writer; the bytes
    // with z come from the object installed by the earlier program.
    o = run(write);
    ASSERT_EQ(o.errorId, 0) << o.text;
    EXPECT_EQ(hexOf(last), "0a 0b 01 03 7a 04 09 01");

    // A value that is no writer is refused and changes nothing; null removes the writer.
    ScriptObject* kept = encoding->dynamicPropertyWriter();
    o = run("getlex \"kestrel.net\"::ObjectEncoding\n pushstring \"w\"\n setproperty dynamicPropertyWriter\n pushnull");
    EXPECT_EQ(o.errorId, 1034);
    // The setter must check the type before it lets go of the old writer, which the unchanged
    // pointer confirms.
    EXPECT_EQ(encoding->dynamicPropertyWriter(), kept);
    o = run("getlex \"kestrel.net\"::ObjectEncoding\n pushnull\n setproperty dynamicPropertyWriter\n" + readBack);
    EXPECT_EQ(o.text, "null");
    EXPECT_EQ(encoding->dynamicPropertyWriter(), nullptr);
    o = run(write);
    ASSERT_EQ(o.errorId, 0) << o.text;
    EXPECT_EQ(hexOf(last), "0a 0b 01 03 61 04 09 01");
}

TEST_F(ObjectEncodingTest, ClassAliasRegistry) {
    const std::string get = "findpropstrict \"kestrel.net\"::getClassByAlias\n";
    const std::string reg = "findpropstrict \"kestrel.net\"::registerClassAlias\n";
    // Lookup and registration refuse unusable arguments with separate errors: 1014 for an alias
    // nobody registered, 2085 for an empty one and 2007 for null, be it the alias or the class.
    const struct {
        const char* name;
        std::string body;
        const char* shown;
        int32_t errorId;
    } cases[] = {
        {"registered class", get + " pushstring \"pt\"\n callproperty \"kestrel.net\"::getClassByAlias, 1\n getlex Point\n"
                                   " strictequals",
         "true", 0},
        {"never registered", get + " pushstring \"nope\"\n callproperty \"kestrel.net\"::getClassByAlias, 1", "", 1014},
        {"empty alias looked up", get + " pushstring \"\"\n callproperty \"kestrel.net\"::getClassByAlias, 1", "", 2085},
        {"null alias looked up", get + " pushnull\n callproperty \"kestrel.net\"::getClassByAlias, 1", "", 2007},
        {"empty alias registered", reg + " pushstring \"\"\n getlex Point\n callproperty \"kestrel.net\"::registerClassAlias, 2",
         "", 2085},
        {"null class registered", reg + " pushstring \"x\"\n pushnull\n callproperty \"kestrel.net\"::registerClassAlias, 2",
         "", 2007},
        {"registering again moves the alias",
         reg + " pushstring \"pt\"\n getlex Dyn\n callpropvoid \"kestrel.net\"::registerClassAlias, 2\n" + get +
             " pushstring \"pt\"\n callproperty \"kestrel.net\"::getClassByAlias, 1\n getlex Dyn\n strictequals",
         "true", 0},
    };
    for (const auto& c : cases) {
        // run registers its default aliases before the body, so pt already names Point when the
        // last row moves it to Dyn.
        Outcome o = run(c.body);
        EXPECT_EQ(o.errorId, c.errorId) << c.name << ": " << o.text;
        if (c.errorId == 0) {
            EXPECT_EQ(o.text, c.shown) << c.name;
        }
    }
}

// ---- values that workers hand to each other

TEST_F(ObjectEncodingTest, WorkersPassStringsNullAndObjectsSerialized) {
    // Declared first and so destroyed last, since the aggregate was given a pointer to it.
    PlainIsolateFactory factory;
    FixedHeapRef<Aggregate> aggregate(newFixed<Aggregate>(&factory));
    FixedHeapRef<Isolate> isolate(aggregate->newIsolate(nullptr));
    // A value carried through the worker's conversion and made again, shown.
    auto carried = [&](Atom value, Atom* made) {
        CrossIsolateValue* v = nullptr;
        Atom thrown = thrownBy([&] { v = isolate->toCrossIsolateValue(toplevel, value); });
        if (thrown) return describeError(thrown);
        // Null without an exception means that the value has no form to carry, as with undefined,
        // and is reported as "nothing" to keep it apart from an error.
        if (!v) return std::string("nothing");
        thrown = thrownBy([&] { *made = v->toAtom(toplevel); });
        delete v;
        return thrown ? describeError(thrown) : show(*made);
    };
    Atom made = 0;
    EXPECT_EQ(carried(core->newStringUTF8("h\xc3\xa9")->toAtom(), &made), "s:h\xc3\xa9");
    EXPECT_EQ(carried(core->emptyString()->toAtom(), &made), "s:");
    EXPECT_EQ(carried(nullObjectAtom, &made), "null");
    EXPECT_EQ(carried(undefinedAtom, &made), "nothing");
    EXPECT_EQ(carried(trueAtom, &made), "true");
    ASSERT_EQ(run("pushstring \"a\"\n pushbyte 1\n pushstring \"b\"\n pushbyte 2\n pushstring \"c\"\n newarray 2\n"
                  " newobject 2").errorId, 0);
    const Atom object = last;
    roots->objects.push_back(objectOf(object));
    EXPECT_EQ(carried(object, &made), "Object{a=i:1,b=[i:2,s:c]}");
    // Equal contents but another atom: the value was serialized and rebuilt, not handed over by
    // pointer.
    EXPECT_NE(made, object);
    // A namespace cannot be written: the error comes before anything is made.
    EXPECT_EQ(carried(core->newPublicNamespace(core->internConstantStringLatin1("urn:x"))->toAtom(), &made),
              "ArgumentError: Error #2004 (2004)");

    // A shared property holding an object gives a new, separate object on every read.
    const uint8_t key[] = {'k'};
    CrossIsolateValue* v = nullptr;
    ASSERT_EQ(thrownBy([&] { v = isolate->toCrossIsolateValue(toplevel, object); }), 0u);
    // From here on the test leaves v alone: there is no delete, unlike in carried, and the
    // property is emptied by storing null below.
    isolate->setSharedProperty(key, 1, v);
    Atom first = 0, second = 0;
    ASSERT_EQ(thrownBy([&] {
                  first = isolate->getSharedProperty(key, 1, toplevel);
                  second = isolate->getSharedProperty(key, 1, toplevel);
              }),
              0u);
    EXPECT_EQ(show(first), "Object{a=i:1,b=[i:2,s:c]}");
    EXPECT_EQ(show(second), show(first));
    EXPECT_NE(first, second);
    isolate->setSharedProperty(key, 1, nullptr);
    // The exit is announced and waited for before the references at the top go out of scope.
    aggregate->isolateExit(isolate.get());
    aggregate->waitAllDone();
}

TEST_F(ObjectEncodingTest, EachDomainSeesItsOwnRegistration) {
    // Two programs, each in a domain of its own, register one alias for their own
    // classes. Code of the first still finds its class; code elsewhere finds the latest.
    ASSERT_EQ(run("newfunction @aliasIsPoint", "Point=x").errorId, 0);
    const Atom firstsCheck = last;
    // The next run overwrites last, so the function was copied first. Rooting it also keeps the
    // first program's code, on whose domain the lookup depends.
    roots->objects.push_back(objectOf(firstsCheck));
    Outcome second = run("findpropstrict \"kestrel.net\"::getClassByAlias\n pushstring \"x\"\n"
                         " callproperty \"kestrel.net\"::getClassByAlias, 1\n getlex Dyn\n strictequals",
                         "Dyn=x");
    EXPECT_EQ(second.text, "true");
    Atom argv[1] = {nullObjectAtom};
    Atom result = 0;
    // Called from C++ after its program has ended, the function still looks up x as code of the
    // first domain and finds its Point. argv holds just the receiver, so the count is 0.
    ASSERT_EQ(thrownBy([&] { result = objectOf(firstsCheck)->call(0, argv); }), 0u);
    EXPECT_EQ(result, trueAtom);
    // A lookup from C++ has no calling script, so it gives the class registered last.
    ClassClosure* latest = toplevel->classByAlias(core->internConstantStringLatin1("x"));
    EXPECT_EQ(text(DescribeTypeClass::qualifiedName(core, latest->ivtable()->traits)), "Dyn");
}

// The class an alias names, as a weak reference; nothing of it stays on this frame.
__attribute__((noinline)) GCWeakReference* weakClassByAlias(Toplevel* t, AvmCore* core, const char* alias) {
    // The raw pointer lives in this frame alone, and noinline keeps the frame separate from the
    // test's. A copy left on the test's stack could be found by a stack scan and keep the class
    // alive.
    ClassClosure* cls = t->classByAlias(core->internConstantStringLatin1(alias));
    return GC::getGC(cls)->getWeakReference(cls);
}

TEST_F(ObjectEncodingTest, ARegistrationKeepsItsClassNoLongerThanItsProgram) {
    ASSERT_EQ(run("pushnull", "Point=gone").errorId, 0);
    // The program's domain was the last thing the test kept: it is let go.
    roots->objects.pop_back();
    last = 0;
    GCWeakReference* registered = weakClassByAlias(toplevel, core, "gone");
    // An alias without a class gives Object's class object, so this first makes sure that Point
    // was still found.
    ASSERT_NE(registered->get(), static_cast<void*>(toplevel->objectClass()));
    // The weak reference is itself a collected object and needs a root to be readable after the
    // collection; it does not keep its class alive.
    roots->objects.push_back(registered);
    gc->collect(false);
    EXPECT_EQ(registered->get(), nullptr);
    // With the class gone the alias has nothing to name, and the lookup falls back to Object.
    EXPECT_EQ(toplevel->classByAlias(core->internConstantStringLatin1("gone")), toplevel->objectClass());
}

}  // namespace
}  // namespace corvex
