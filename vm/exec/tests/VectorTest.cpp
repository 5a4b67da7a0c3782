// Typed vectors in the booted builtin world: storage and conversion per element type,
// the index rules and their errors, the methods, the classes and type application, and
// programs that make and use vectors.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorEntryPoints.h"
#include "vm/builtins/VectorNatives.h"
#include "vm/builtins/VectorObject.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Verifier.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// The numbers go to toplevel->builtinClass and must match the order of the builtin classes there.
// These two serve only as type arguments, in the table that maps a type argument to its vector
// class.
constexpr int32_t kIntClass = 6, kUIntClass = 7;
// kVector is the class that takes type arguments and is cast to VectorClass where it is used. The
// other four are concrete vector classes and go through vectorClass(). Those casts are unchecked,
// so a wrong number here would give undefined behaviour instead of a clear test failure.
constexpr int32_t kVector = 10, kObjectVector = 11, kIntVector = 12, kUIntVector = 13, kDoubleVector = 14;

// Code of a given compatibility version running while it lives.
class AtVersion {
public:
    // The context keeps the address of m_bugs, so the flags can be filled in after it is built,
    // but they must be set before the frame is entered. From then on code that asks the running
    // frame for its compatibility flags finds those of the given version.
    AtVersion(AvmCore* core, int32_t version) : m_core(core), m_context(nullptr, &m_bugs) {
        m_bugs.flags = BugCompatibility::flagsForVersion(version);
        m_frame.enter(core, &m_context);
    }
    // Frames must be left in the reverse order of entry, so an AtVersion has to be a named local
    // in its own block. An unnamed temporary would leave its frame at the end of the statement.
    // Leaving a test early through an ASSERT still runs this.
    ~AtVersion() { m_frame.exit(m_core); }

private:
    AvmCore* m_core;
    // Declared before m_context, which points at it: members are built in this order and destroyed
    // in reverse, so the flags outlive the pointer. A copy of the whole object would still point
    // at the first one's flags.
    BugCompatibility m_bugs;
    BootContext m_context;
    MethodFrame m_frame;
};

// Only named here because runCase takes it by reference; the definition stands with the programs
// that use it.
struct ProgramCase;

// The helpers reduce values and errors to short strings, so that most tests can be tables of plain
// text and a failure prints something readable.
class VectorTest : public BootedWorldTest {
protected:
    // Runs a program whose script body leaves its result on the stack.
    void runCase(const ProgramCase& c);

    // The world is booted before the test body runs because the helpers below reach the classes
    // through toplevel and make their atoms through core.
    void SetUp() override {
        BootedWorldTest::SetUp();
        boot();
    }

    // Takes only the numbers of the four concrete vector classes. The cast is not checked.
    TypedVectorClass* vectorClass(int32_t number) {
        return static_cast<TypedVectorClass*>(toplevel->builtinClass(number));
    }
    // Each value is written at the index equal to the current length, which appends it and
    // converts it to the element type. The fixed flag has to come last: on a vector that is
    // already fixed the very first append would raise RangeError 1125.
    TypedVectorObject* makeOf(int32_t number, std::initializer_list<Atom> values, bool fixed = false) {
        TypedVectorObject* v = vectorClass(number)->createVector(0, false);
        for (Atom a : values) v->setUintProperty(v->getLength(), a);
        v->setFixed(fixed);
        return v;
    }
    // The same for plain integers, which still pass through the element conversion, so
    // make(kDoubleVector, {2}) holds the double 2. Again the vector becomes fixed only once it is
    // filled.
    TypedVectorObject* make(int32_t number, std::initializer_list<int32_t> values, bool fixed = false) {
        TypedVectorObject* v = vectorClass(number)->createVector(0, false);
        for (int32_t i : values) v->setUintProperty(v->getLength(), core->intToAtom(i));
        v->setFixed(fixed);
        return v;
    }
    Atom num(double d) { return core->doubleToAtom(d); }
    Atom str(const char* s) { return core->internStringLatin1(s)->toAtom(); }
    // Built on the vector's own join, so an empty vector reads as "" and a null element as "null".
    std::string show(TypedVectorObject* v) { return text(v->join(core->internStringLatin1(","))); }
    // Vectors and arrays show their elements: their script toString may not be bound.
    std::string show(Atom a) {
        // The vector test comes first and covers each element type through the common base.
        // Objects that are neither vectors nor arrays fall through to the ordinary string
        // conversion at the end.
        if (isObjectAtom(a)) {
            if (auto* v = dynamic_cast<TypedVectorObject*>(objectOf(a))) return show(v);
            if (ArrayObject* array = objectOf(a)->asArrayObject()) {
                std::string out;
                // Elements are shown recursively, with a comma before all but the first. Nesting
                // is therefore not visible: an array holding 1 and the array 2,3 reads "1,2,3",
                // the same as a flat one.
                for (uint32_t i = 0; i < array->getLength(); i++)
                    out += (i ? "," : "") + show(array->getUintProperty(i));
                return out;
            }
        }
        return text(core->string(a));
    }

    // "RangeError 1125" and the like for what f throws; "" when nothing is thrown.
    template <class F>
    std::string errorOf(F f) {
        // thrownBy gives a zero atom when f finishes normally. Otherwise the name and the errorID
        // are joined, as in "RangeError 1125". An errorID that is not an integer atom prints as
        // -1, so an unexpected kind of error shows up as a mismatch in the table.
        Atom e = thrownBy(f);
        if (!e) return "";
        Atom id = property(e, "errorID");
        return textOf(property(e, "name")) + " " + std::to_string(atomIsIntptr(id) ? atomGetIntptr(id) : -1);
    }
};

// Each element type converts what it stores and reads it back in its own form.
TEST_F(VectorTest, StoresConvertToTheElementType) {
    // 4294967295 is 2^32 - 1, all 32 bits set, so it reads back as -1 from an int vector and
    // unchanged from a uint vector; -1 makes the opposite trip. Fractions are cut off, 1.5 to 1.
    // Text that is no number becomes 0 in an int vector, while undefined becomes NaN in a double
    // vector and null in an object vector.
    const struct {
        int32_t cls;
        Atom value;
        const char* read;
    } cases[] = {
        {kIntVector, num(4294967295.0), "-1"},   {kUIntVector, num(4294967295.0), "4294967295"},
        {kIntVector, num(1.5), "1"},             {kIntVector, str("3"), "3"},
        {kIntVector, str("x"), "0"},             {kUIntVector, num(-1), "4294967295"},
        {kDoubleVector, str("2.5"), "2.5"},      {kDoubleVector, undefinedAtom, "NaN"},
        {kObjectVector, undefinedAtom, "null"},  {kObjectVector, str("s"), "s"},
    };
    for (const auto& c : cases) {
        // Every row starts from an empty growable vector, so the write at index 0 is an append and
        // tests growth and conversion together.
        TypedVectorObject* v = make(c.cls, {});
        v->setUintProperty(0, c.value);
        EXPECT_EQ(show(v->getUintProperty(0)), c.read) << c.cls << " " << c.read;
    }
    // New entries from growth are zero, and null in an object vector.
    TypedVectorObject* objects = vectorClass(kObjectVector)->createVector(2, false);
    EXPECT_EQ(objects->getUintProperty(1), nullObjectAtom);
    EXPECT_EQ(show(vectorClass(kDoubleVector)->createVector(2, false)), "0,0");
    // The element storage counts in the object's size.
    EXPECT_GE(vectorClass(kDoubleVector)->createVector(1000, false)->bytesUsed(), 8000u);
}

TEST_F(VectorTest, IndexChecksRaiseRangeErrorsAndLeaveTheVectorAlone) {
    // With three elements, index 3 is the one place past the end that a write may use, and only
    // while the vector can grow; index 4 would leave a gap. A read never reaches past the last
    // element. 0xFFFFFFFF is the largest index, where a check computed as index + 1 would wrap to
    // 0 and let it through.
    const struct {
        bool fixed, write;
        uint32_t index;
        const char* error;
        const char* after;
    } cases[] = {
        {false, true, 3, "", "1,2,3,9"},
        {false, true, 4, "RangeError 1125", "1,2,3"},
        {true, true, 3, "RangeError 1125", "1,2,3"},
        {true, true, 2, "", "1,2,9"},
        {false, false, 3, "RangeError 1125", "1,2,3"},
        {false, false, 0xFFFFFFFF, "RangeError 1125", "1,2,3"},
    };
    for (const auto& c : cases) {
        // A new vector for each row, so the contents compared below show the effect of this one
        // operation. In the failing rows they must still be 1,2,3.
        TypedVectorObject* v = make(kIntVector, {1, 2, 3}, c.fixed);
        std::string e = errorOf([&] {
            if (c.write)
                v->setUintProperty(c.index, core->intToAtom(9));
            else
                v->getUintProperty(c.index);
        });
        EXPECT_EQ(e, c.error) << c.index << c.fixed;
        EXPECT_EQ(show(v), c.after) << c.index << c.fixed;
    }
    TypedVectorObject* v = make(kIntVector, {1, 2, 3});
    // A fixed vector refuses a new length, even the one it has.
    v->setFixed(true);
    // The error number tells the two rules apart: 1126 is for changing the length of a fixed
    // vector, 1125 for an index out of range. An attempt to append by index to a fixed vector
    // counts as the latter.
    EXPECT_EQ(errorOf([&] { v->setLength(3); }), "RangeError 1126");
    v->setFixed(false);
    // Growing from 3 to 5 fills the new places with zeros, and shrinking to 1 then drops the tail.
    // Both work only because the fixed flag was cleared just before.
    v->setLength(5);
    EXPECT_EQ(show(v), "1,2,3,0,0");
    v->setLength(1);
    EXPECT_EQ(show(v), "1");
}

// Names: indices reach the elements; other numbers are errors whose kind depends on the
// compatibility version; anything else is an ordinary (missing) property.
TEST_F(VectorTest, NameRulesFollowTheCompatibilityVersion) {
    TypedVectorObject* v = make(kIntVector, {10, 20, 30});
    // Strict versions treat "1.5", "-1" and "4294967296", which is 2^32 and one too large for a
    // 32-bit index, as bad indices. Version 1 treats them as names that do not exist: 1069 on
    // reading, 1056 on writing. " 1" and "+1" would convert to 1 but are not written as a number
    // prints, so they are ordinary names in both. "3" equals the length, so reading it fails while
    // writing it appends.
    const struct {
        const char* name;
        const char* strictRead;
        const char* laxRead;
        const char* strictWrite;
        const char* laxWrite;
    } cases[] = {
        {"1", "", "", "", ""},
        {"1.5", "RangeError 1125", "ReferenceError 1069", "RangeError 1125", "ReferenceError 1056"},
        {"-1", "RangeError 1125", "ReferenceError 1069", "RangeError 1125", "ReferenceError 1056"},
        {"4294967296", "RangeError 1125", "ReferenceError 1069", "RangeError 1125", "ReferenceError 1056"},
        {" 1", "ReferenceError 1069", "ReferenceError 1069", "ReferenceError 1056", "ReferenceError 1056"},
        {"+1", "ReferenceError 1069", "ReferenceError 1069", "ReferenceError 1056", "ReferenceError 1056"},
        {"foo", "ReferenceError 1069", "ReferenceError 1069", "ReferenceError 1056", "ReferenceError 1056"},
        {"3", "RangeError 1125", "RangeError 1125", "", ""},
    };
    for (const auto& c : cases) {
        // One version from each side of the boundary at 2, where the rules change.
        for (int32_t version : {34, 1}) {
            AtVersion at(core, version);
            const bool strict = version >= 2;
            // v is only read in this loop, so all rows can share it. The writes go to new vectors,
            // since the rows "1" and "3" succeed and change their target.
            EXPECT_EQ(errorOf([&] { v->getAtomProperty(str(c.name)); }), strict ? c.strictRead : c.laxRead)
                << c.name << " " << version;
            TypedVectorObject* w = make(kIntVector, {10, 20, 30});
            EXPECT_EQ(errorOf([&] { w->setAtomProperty(str(c.name), core->intToAtom(7)); }),
                      strict ? c.strictWrite : c.laxWrite)
                << c.name << " " << version;
            // A public multiname of that text writes by the same rules.
            TypedVectorObject* m = make(kIntVector, {10, 20, 30});
            // A name can arrive as an atom or as a multiname, and the two take different entry
            // points. Both must raise the same error here and, as the comparison below checks,
            // leave the same contents: for "3" that is 10,20,30,7 on either way.
            Multiname byName(core->findPublicNamespace(), core->internStringLatin1(c.name));
            EXPECT_EQ(errorOf([&] { m->setMultinameProperty(&byName, core->intToAtom(7)); }),
                      strict ? c.strictWrite : c.laxWrite)
                << c.name << " " << version;
            EXPECT_EQ(show(m), show(w)) << c.name << " " << version;
        }
    }
    // v still holds its three elements, since the loop above never wrote to it. Asking whether a
    // property exists answers false for "3", although a write there would append, and also for
    // "1.5", where a strict read would raise an error.
    EXPECT_EQ(v->getAtomProperty(str("2")), core->intToAtom(30));
    EXPECT_TRUE(v->hasAtomProperty(str("2")));
    EXPECT_FALSE(v->hasAtomProperty(str("3")));
    EXPECT_FALSE(v->hasAtomProperty(str("1.5")));
    // The multiname form of the question must agree with the atom form for a present index, the
    // index just past the end, a fraction and a plain name.
    for (const char* name : {"2", "3", "1.5", "foo"}) {
        Multiname byName(core->findPublicNamespace(), core->internStringLatin1(name));
        EXPECT_EQ(v->hasMultinameProperty(&byName), v->hasAtomProperty(str(name))) << name;
    }
    // Below version 2 a negative name is looked up on the prototype chain.
    {
        // This has to follow the table. Once the prototype owns "-1", a version 1 read of that
        // name succeeds, and the row that expects ReferenceError 1069 would fail.
        AtVersion at(core, 1);
        v->vectorClass()->prototypePtr()->setAtomProperty(str("-1"), str("found"));
        EXPECT_EQ(show(v->getAtomProperty(str("-1"))), "found");
    }
    // Enumeration gives the indices and the elements.
    std::string names;
    // Position 0 both starts the walk and ends it, so the element at index 0 must be reached
    // through a nonzero position. nextName turns the position back into the index, which is why
    // the names still begin at 0.
    for (int32_t i = v->nextNameIndex(0); i; i = v->nextNameIndex(i))
        names += show(v->nextName(i)) + "=" + show(v->nextValue(i)) + " ";
    EXPECT_EQ(names, "0=10 1=20 2=30 ");
}

TEST_F(VectorTest, DoubleIndicesUseTheirOwnFailurePaths) {
    TypedVectorObject* v = make(kIntVector, {1, 2, 3});
    // checkedDoubleIndex only checks the index and stores nothing, so the rows share one vector of
    // length 3. Writing 3.0 passes as an append, while 5.0 is out of range in either version. A
    // fraction follows the version. In version 1, 4294967295 fails as a missing property when read
    // but as a range error when written, which is the odd pair to preserve.
    const struct {
        double index;
        bool write;
        int32_t version;
        const char* error;
    } cases[] = {
        {1.0, false, 34, ""},
        {3.0, true, 34, ""},
        {1.5, false, 1, "ReferenceError 1069"},
        {1.5, true, 1, "ReferenceError 1056"},
        {4294967295.0, false, 1, "ReferenceError 1069"},
        {4294967295.0, true, 1, "RangeError 1125"},
        {1.5, false, 34, "RangeError 1125"},
        {5.0, true, 34, "RangeError 1125"},
        {5.0, false, 1, "RangeError 1125"},
    };
    for (const auto& c : cases) {
        AtVersion at(core, c.version);
        EXPECT_EQ(errorOf([&] { v->checkedDoubleIndex(c.index, c.write); }), c.error) << c.index;
    }
}

// The entry points of compiled code: each index form with its checks, atoms converted,
// raw values stored as they are.
TEST_F(VectorTest, CompiledCodeEntryPoints) {
    // The rows below share these three vectors and run in order, so a row sees what earlier rows
    // stored. For example, ints has become 1,2,3,7 by the time the write at index 9 is tried.
    auto* ints = static_cast<IntVectorObject*>(make(kIntVector, {1, 2, 3}));
    // Left growable so that a later row can append at index 2, after the two initial zeros.
    auto* doubles = static_cast<DoubleVectorObject*>(vectorClass(kDoubleVector)->createVector(2, false));
    // Fixed at length 1, so storing at index 0 works and index 1 must fail.
    auto* objects = static_cast<ObjectVectorObject*>(vectorClass(kObjectVector)->createVector(1, true));
    // Uint, Int and Double in the names give the form of the index, while Native gives the form of
    // the value. So the native uint store writes the double -1 at unsigned index 2. The fraction
    // 0.5 raises 1125, the strict outcome, as no AtVersion is in force. Atoms are converted, 7.9
    // to 7 and undefined to null. Appending to the fixed vector reports the index error 1125, not
    // 1126.
    const struct {
        const char* what;
        std::function<std::string()> op;
        const char* result;
    } cases[] = {
        {"uint read", [&] { return show(IntVectorObject_getUintProperty(ints, 2)); }, "3"},
        {"int read, negative", [&] { return show(IntVectorObject_getIntProperty(ints, -1)); }, "RangeError 1125"},
        {"double read", [&] { return show(IntVectorObject_getDoubleProperty(ints, 1.0)); }, "2"},
        {"double read, fraction", [&] { return show(IntVectorObject_getDoubleProperty(ints, 0.5)); }, "RangeError 1125"},
        {"int write appends", [&] { IntVectorObject_setIntProperty(ints, 3, num(7.9)); return show(ints); }, "1,2,3,7"},
        {"double write past the end", [&] { IntVectorObject_setDoubleProperty(ints, 9, num(1)); return std::string(); }, "RangeError 1125"},
        {"native int", [&] { return std::to_string(IntVectorObject_getNativeIntProperty(ints, 0)); }, "1"},
        {"native double store", [&] { DoubleVectorObject_setNativeDoubleProperty(doubles, 1.0, 2.25); return show(doubles); }, "0,2.25"},
        {"native uint store", [&] { DoubleVectorObject_setNativeUintProperty(doubles, 2, -1); return show(doubles); }, "0,2.25,-1"},
        {"uint vector native", [&] { auto* u = static_cast<UIntVectorObject*>(vectorClass(kUIntVector)->createVector(1, false)); UIntVectorObject_setUintProperty(u, 0, core->intToAtom(-1)); return std::to_string(UIntVectorObject_getNativeUintProperty(u, 0)); }, "4294967295"},
        {"object coercion", [&] { ObjectVectorObject_setUintProperty(objects, 0, undefinedAtom); return show(ObjectVectorObject_getIntProperty(objects, 0)); }, "null"},
        {"object known store", [&] { ObjectVectorObject_setKnownDoubleProperty(objects, 0, str("k")); return show(objects); }, "k"},
        {"fixed object append", [&] { ObjectVectorObject_setKnownUintProperty(objects, 1, str("k")); return std::string(); }, "RangeError 1125"},
    };
    for (const auto& c : cases) {
        std::string result;
        // An operation either returns its text or throws, and the one column holds whichever is
        // expected. Those that should throw return an empty string, so a missing error shows up as
        // a mismatch.
        std::string error = errorOf([&] { result = c.op(); });
        EXPECT_EQ(error.empty() ? result : error, c.result) << c.what;
    }
}

// The methods on int vectors, as tables of (start, operation, contents after, result).
TEST_F(VectorTest, MethodsOnIntVectors) {
    using Op = std::function<std::string(TypedVectorObject*)>;
    // The brackets keep an empty vector, "[]", apart from an operation that returns nothing, "".
    auto vec = [this](TypedVectorObject* r) { return "[" + show(r) + "]"; };
    // In an int vector these two become 1 and 2, so the rows that add them also check the
    // conversion.
    Atom items[] = {num(1.5), str("2")};
    // Negative positions count from the end. insertAt clamps: 10 becomes 3, -1 becomes 2, and -9
    // becomes 0. removeAt does not, so 5 is an error. slice(-2) starts at 1, its huge end is cut
    // to 3, NaN counts as 0 and 1.9 as 1. splice(-1, 5) starts at 2, where only one element is
    // left to delete. indexOf from -1 starts at index 2 and misses the value at 1; lastIndexOf
    // from 1 searches backwards and misses the value at 2.
    const struct {
        const char* what;
        Op op;
        const char* after;
        const char* result;
    } cases[] = {
        {"push converts", [&](TypedVectorObject* v) { return std::to_string(v->push(VectorItems(items, 2))); }, "1,2,3,1,2", "5"},
        {"unshift", [&](TypedVectorObject* v) { return std::to_string(v->unshift(VectorItems(items, 2))); }, "1,2,1,2,3", "5"},
        {"pop", [&](TypedVectorObject* v) { return show(v->popAtom()); }, "1,2", "3"},
        {"shift", [&](TypedVectorObject* v) { return show(v->shiftAtom()); }, "2,3", "1"},
        {"insertAt end", [&](TypedVectorObject* v) { static_cast<IntVectorObject*>(v)->insertAt(10, 7); return std::string(); }, "1,2,3,7", ""},
        {"insertAt -1", [&](TypedVectorObject* v) { static_cast<IntVectorObject*>(v)->insertAt(-1, 7); return std::string(); }, "1,2,7,3", ""},
        {"insertAt -9", [&](TypedVectorObject* v) { static_cast<IntVectorObject*>(v)->insertAt(-9, 7); return std::string(); }, "7,1,2,3", ""},
        {"removeAt -1", [&](TypedVectorObject* v) { return std::to_string(static_cast<IntVectorObject*>(v)->removeAt(-1)); }, "1,2", "3"},
        {"removeAt 5", [&](TypedVectorObject* v) { return errorOf([&] { static_cast<IntVectorObject*>(v)->removeAt(5); }); }, "1,2,3", "RangeError 1125"},
        {"reverse", [&](TypedVectorObject* v) { v->reverseList(); return std::string(); }, "3,2,1", ""},
        {"slice -2", [&](TypedVectorObject* v) { return vec(v->slice(-2, 0x7FFFFFFF)); }, "1,2,3", "[2,3]"},
        {"slice 2,1", [&](TypedVectorObject* v) { return vec(v->slice(2, 1)); }, "1,2,3", "[]"},
        {"slice NaN", [&](TypedVectorObject* v) { return vec(v->slice(std::nan(""), 1.9)); }, "1,2,3", "[1]"},
        {"splice 1,1", [&](TypedVectorObject* v) { return vec(v->splice(1, 1, VectorItems(static_cast<const Atom*>(nullptr), 0))); }, "1,3", "[2]"},
        {"splice inserts", [&](TypedVectorObject* v) { return vec(v->splice(-1, 5, VectorItems(items, 2))); }, "1,2,1,2", "[3]"},
        {"indexOf 2,-1", [&](TypedVectorObject* v) { return std::to_string(int(v->indexOf(core->intToAtom(2), -1))); }, "1,2,3", "-1"},
        {"indexOf 3", [&](TypedVectorObject* v) { return std::to_string(int(v->indexOf(core->intToAtom(3), 0))); }, "1,2,3", "2"},
        {"lastIndexOf 1", [&](TypedVectorObject* v) { return std::to_string(int(v->lastIndexOf(core->intToAtom(1), 1e9))); }, "1,2,3", "0"},
        {"lastIndexOf 3,1", [&](TypedVectorObject* v) { return std::to_string(int(v->lastIndexOf(core->intToAtom(3), 1))); }, "1,2,3", "-1"},
        {"join", [&](TypedVectorObject* v) { return text(v->join(core->internStringLatin1(" + "))); }, "1,2,3", "1 + 2 + 3"},
        {"filter null", [&](TypedVectorObject* v) { return vec(v->_filter(nullObjectAtom, nullObjectAtom)); }, "1,2,3", "[]"},
        {"map null", [&](TypedVectorObject* v) { return vec(v->_map(nullObjectAtom, nullObjectAtom)); }, "1,2,3", "[0,0,0]"},
        {"self splice", [&](TypedVectorObject* v) { v->_spliceHelper(0, 2, 0, v->toAtom(), 1); return std::string(); }, "2,3,1,2,3", ""},
    };
    for (const auto& c : cases) {
        // A new vector per row, since many of the operations change it. The self splice row
        // inserts the vector's own elements from offset 1, 2 and 3, at its front. The source moves
        // while it is being copied, yet the result must be 2,3,1,2,3, as if the values had been
        // read beforehand.
        TypedVectorObject* v = make(kIntVector, {1, 2, 3});
        std::string result;
        Atom e = thrownBy([&] { result = c.op(v); });
        // No row may let an error escape; the removeAt row catches its own and returns it as text.
        // A failure here ends the whole test, so later rows do not run.
        ASSERT_EQ(e, 0u) << c.what << ": " << describeError(e);
        EXPECT_EQ(show(v), c.after) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
    }
    TypedVectorObject* empty = make(kIntVector, {});
    // An int vector's pop returns a native integer, which cannot express undefined, so an empty
    // one gives 0. popAtom on an empty object vector can and does give undefined. removeAt has no
    // such default and raises an error instead.
    EXPECT_EQ(static_cast<IntVectorObject*>(empty)->pop(), 0);
    EXPECT_EQ(empty->lastIndexOf(core->intToAtom(0), 0), -1);
    EXPECT_EQ(errorOf([&] { static_cast<IntVectorObject*>(empty)->removeAt(0); }), "RangeError 1125");
    EXPECT_EQ(make(kObjectVector, {})->popAtom(), undefinedAtom);
    // A null element is written out as "null", unlike in an ECMAScript array's join, where it
    // gives an empty string.
    EXPECT_EQ(show(makeOf(kObjectVector, {nullObjectAtom, str("a")})), "null,a");
}

// Whatever changes the length fails on a fixed vector before anything changes; the
// reversal and the splice helper, which keep the length, do not care.
TEST_F(VectorTest, FixedVectorsKeepTheirLength) {
    Atom one[] = {core->intToAtom(1)};
    // For splice the net change decides. Deleting one element and inserting none would leave 1 of
    // 2 elements and is refused, while deleting one and inserting one ends at 2 again and passes.
    const struct {
        const char* what;
        std::function<void(TypedVectorObject*)> op;
        const char* error;
    } cases[] = {
        {"push", [&](TypedVectorObject* v) { v->push(VectorItems(one, 1)); }, "RangeError 1126"},
        {"unshift", [&](TypedVectorObject* v) { v->unshift(VectorItems(one, 1)); }, "RangeError 1126"},
        {"pop", [&](TypedVectorObject* v) { v->popAtom(); }, "RangeError 1126"},
        {"shift", [&](TypedVectorObject* v) { v->shiftAtom(); }, "RangeError 1126"},
        {"insertAt", [&](TypedVectorObject* v) { static_cast<IntVectorObject*>(v)->insertAt(0, 1); }, "RangeError 1126"},
        {"removeAt", [&](TypedVectorObject* v) { static_cast<IntVectorObject*>(v)->removeAt(0); }, "RangeError 1126"},
        {"splice shrinking", [&](TypedVectorObject* v) { v->splice(0, 1, VectorItems(static_cast<const Atom*>(nullptr), 0)); }, "RangeError 1126"},
        {"splice replacing", [&](TypedVectorObject* v) { v->splice(0, 1, VectorItems(one, 1)); }, ""},
        {"reverse", [&](TypedVectorObject* v) { v->reverseList(); }, ""},
        {"splice helper", [&](TypedVectorObject* v) { v->_spliceHelper(0, 1, 1, v->toAtom(), 1); }, ""},
    };
    for (const auto& c : cases) {
        TypedVectorObject* v = make(kIntVector, {5, 6}, true);
        EXPECT_EQ(errorOf([&] { c.op(v); }), c.error) << c.what;
        // Checked in the rows that succeed as well as in those that fail.
        EXPECT_EQ(v->getLength(), 2u) << c.what;
    }
}

TEST_F(VectorTest, ConcatOrderAndMapResultFollowTheCompatibilityVersion) {
    TypedVectorObject* a = make(kIntVector, {1});
    // One element in each argument makes their order visible in the result. From version 2 the
    // arguments follow in the order given, 1,2,3; version 1 appends them from last to first,
    // 1,3,2. The same receiver is used for both calls, so concat must return a new vector and
    // leave this one as 1.
    Atom items[] = {make(kIntVector, {2})->toAtom(), make(kIntVector, {3})->toAtom()};
    {
        AtVersion at(core, 2);
        EXPECT_EQ(show(a->concat(VectorItems(items, 2))), "1,2,3");
    }
    {
        AtVersion at(core, 1);
        EXPECT_EQ(show(a->concat(VectorItems(items, 2))), "1,3,2");
    }
    // The element type of the argument decides, not its values: the double vector is refused
    // although its 2 would fit an int vector.
    Atom wrong[] = {make(kDoubleVector, {2})->toAtom()};
    EXPECT_EQ(errorOf([&] { a->concat(VectorItems(wrong, 1)); }), "TypeError 1034");
    {
        AtVersion at(core, 3);
        // With a null callback, map returns undefined up to version 3. From version 4 it returns a
        // new vector of the same length with untouched entries, a single 0 here. The block ends
        // the version 3 frame before the next one is entered.
        EXPECT_EQ(VectorNatives::map(nullptr, a, nullptr, nullObjectAtom), undefinedAtom);
    }
    AtVersion at(core, 4);
    Atom mapped = VectorNatives::map(nullptr, a, nullptr, nullObjectAtom);
    EXPECT_EQ(show(static_cast<TypedVectorObject*>(atomPtr(mapped))), "0");
}

TEST_F(VectorTest, ClassesApplyConstructAndConvert) {
    auto* vector = static_cast<VectorClass*>(toplevel->builtinClass(kVector));
    ClassClosure* stringClass = toplevel->builtinClass(Toplevel::kStringClass);
    Atom arg[1] = {stringClass->toAtom()};
    Atom first = vector->applyTypeArgs(1, arg);
    // Compared as atoms, so this must be the same class object and not merely an equal one. Two
    // applications of Vector to the same type have to agree for type tests and conversions to
    // work.
    EXPECT_EQ(vector->applyTypeArgs(1, arg), first);
    auto* strings = static_cast<TypedVectorClass*>(atomPtr(first));
    EXPECT_EQ(text(strings->vectorTypeName()), "Vector.<String>");
    // All that scripts find or set on one prototype is therefore seen by both classes.
    EXPECT_EQ(strings->prototypePtr(), vectorClass(kObjectVector)->prototypePtr());

    // A null type argument stands for the untyped vector. The three number classes must give the
    // builtin classes that already exist, not new specialised ones.
    const struct {
        Atom argument;
        int32_t cls;
    } builtins[] = {{nullObjectAtom, kObjectVector},
                    {toplevel->builtinClass(kIntClass)->toAtom(), kIntVector},
                    {toplevel->builtinClass(kUIntClass)->toAtom(), kUIntVector},
                    {toplevel->builtinClass(Toplevel::kNumberClass)->toAtom(), kDoubleVector}};
    for (const auto& b : builtins) {
        Atom a[1] = {b.argument};
        EXPECT_EQ(vector->applyTypeArgs(1, a), vectorClass(b.cls)->toAtom()) << b.cls;
    }

    // A new Vector.<*> of length 2 holds two nulls; Vector.<String> converts its elements.
    Atom lengthTwo[2] = {nullObjectAtom, core->intToAtom(2)};
    auto* two = static_cast<TypedVectorObject*>(atomPtr(vectorClass(kObjectVector)->construct(1, lengthTwo)));
    EXPECT_EQ(show(two), "null,null");
    TypedVectorObject* s = vector->newVector(stringClass, 0);
    s->setUintProperty(0, core->intToAtom(5));
    // The kind is checked, not the text, because an unconverted integer 5 would also print as "5".
    EXPECT_TRUE(atomKind(s->getUintProperty(0)) == kStringType);

    // Calling the int class on an array converts each element.
    auto* arrays = static_cast<ArrayClass*>(toplevel->builtinClass(Toplevel::kArrayClass));
    Atom values[] = {core->intToAtom(1), num(2.7), str("3")};
    Atom callArgs[2] = {nullObjectAtom, arrays->newArrayFromAtoms(values, 3)->toAtom()};
    EXPECT_EQ(show(static_cast<TypedVectorObject*>(atomPtr(vectorClass(kIntVector)->call(1, callArgs)))), "1,2,3");
    Atom same[2] = {nullObjectAtom, s->toAtom()};
    // A vector that already has the wanted type is returned as it is, not copied. The vector was
    // made through newVector and the class through applyTypeArgs, so this also needs both ways to
    // reach the same class.
    EXPECT_EQ(strings->call(1, same), s->toAtom());

    // Two arguments after the receiver slot, used where the count itself should be refused. A
    // vector's constructor accepts two, which is why the constructor row needs the longer array
    // with three. A length of -1 is expected to fail as a memory error, not as a range error.
    Atom bad[3] = {nullObjectAtom, core->intToAtom(1), trueAtom};
    Atom four[4] = {nullObjectAtom, core->intToAtom(1), trueAtom, trueAtom};
    Atom notObject[2] = {nullObjectAtom, core->intToAtom(3)};
    Atom negative[2] = {nullObjectAtom, core->intToAtom(-1)};
    Atom notClass[1] = {str("x")};
    const struct {
        const char* what;
        std::function<void()> op;
        const char* error;
    } errors[] = {
        {"two type arguments", [&] { vector->applyTypeArgs(2, bad); }, "TypeError 1128"},
        {"a non-class argument", [&] { vector->applyTypeArgs(1, notClass); }, "VerifyError 1107"},
        {"new Vector", [&] { vector->construct(0, bad); }, "TypeError 1007"},
        {"three constructor arguments", [&] { vectorClass(kIntVector)->construct(3, four); }, "ArgumentError 1063"},
        {"a call with two arguments", [&] { vectorClass(kIntVector)->call(2, bad); }, "ArgumentError 1112"},
        {"a call on a number", [&] { vectorClass(kIntVector)->call(1, notObject); }, "TypeError 1034"},
        {"a negative length", [&] { vectorClass(kIntVector)->construct(1, negative); }, "MemoryError 1000"},
    };
    for (const auto& e : errors) EXPECT_EQ(errorOf(e.op), e.error) << e.what;

    // A fixed vector from the constructor.
    Atom fixedArgs[3] = {nullObjectAtom, core->intToAtom(2), trueAtom};
    auto* fixed = static_cast<TypedVectorObject*>(atomPtr(vectorClass(kDoubleVector)->construct(2, fixedArgs)));
    EXPECT_TRUE(fixed->isFixed());
    EXPECT_EQ(fixed->getLength(), 2u);
}

// The prototype functions' common native: it checks the receiver, fills in missing
// arguments and forwards to the methods.
TEST_F(VectorTest, PrototypeCallsCheckTheReceiverAndDefaultTheirArguments) {
    auto* arrays = static_cast<ArrayClass*>(toplevel->builtinClass(Toplevel::kArrayClass));
    auto* vector = static_cast<VectorClass*>(toplevel->builtinClass(kVector));
    // The two sort rows on strings share this vector and depend on their order. The first fails
    // for want of an argument and must leave b,a; the second then sorts it to a,b.
    TypedVectorObject* strings = vector->newVector(toplevel->builtinClass(Toplevel::kStringClass), 0);
    strings->setUintProperty(0, str("b"));
    strings->setUintProperty(1, str("a"));
    Atom letterA = str("a");
    // An array with the single element "a" prints as "a", so the vector that keeps it can be
    // compared as text.
    const Atom holdsA = arrays->newArrayFromAtoms(&letterA, 1)->toAtom();
    // An object that is not a function, to tell the check for a callable value from the check for
    // an object.
    const Atom notAFunction = arrays->newArray(0)->toAtom();
    // cls is the class on which the function is called and may differ from the receiver's, as in
    // the last rows, where that is the error. A null separator means the comma, but 0 is used as
    // text and gives "102". An undefined start counts as 0. Sorting 3,1,2 with 16 orders the
    // vector itself; with 8 added the answer is the index order 1,2,0, because the smallest value
    // is at index 1, and the vector stays as it was.
    const struct {
        int32_t cls;
        std::function<Atom()> receiver;
        const char* name;
        std::vector<Atom> args;
        const char* result;  // the result's text, or the error
        const char* after;   // the receiver's elements afterwards
    } cases[] = {
        {kIntVector, [&] { return make(kIntVector, {1, 2})->toAtom(); }, "push", {num(3.5), str("4")}, "4", "1,2,3,4"},
        {kIntVector, [&] { return make(kIntVector, {1, 2})->toAtom(); }, "join", {nullObjectAtom}, "1,2", "1,2"},
        {kIntVector, [&] { return make(kIntVector, {1, 2})->toAtom(); }, "join", {core->intToAtom(0)}, "102", "1,2"},
        {kIntVector, [&] { return make(kIntVector, {5, 6, 5})->toAtom(); }, "indexOf", {str("5")}, "0", "5,6,5"},
        {kIntVector, [&] { return make(kIntVector, {5, 6, 5})->toAtom(); }, "lastIndexOf", {core->intToAtom(5)}, "2", "5,6,5"},
        {kIntVector, [&] { return make(kIntVector, {1, 2, 3})->toAtom(); }, "slice", {undefinedAtom, core->intToAtom(2)}, "1,2", "1,2,3"},
        {kIntVector, [&] { return make(kIntVector, {1, 2, 3})->toAtom(); }, "splice", {core->intToAtom(1), core->intToAtom(1), num(9.9)}, "2", "1,9,3"},
        {kIntVector, [&] { return make(kIntVector, {1, 2})->toAtom(); }, "map", {}, "0,0", "1,2"},
        {kIntVector, [&] { return make(kIntVector, {1, 2})->toAtom(); }, "filter", {undefinedAtom}, "", "1,2"},
        {kIntVector, [&] { return make(kIntVector, {3, 1, 2})->toAtom(); }, "sort", {core->intToAtom(16)}, "1,2,3", "1,2,3"},
        {kIntVector, [&] { return make(kIntVector, {3, 1, 2})->toAtom(); }, "sort", {core->intToAtom(16 | 8)}, "1,2,0", "3,1,2"},
        {kIntVector, [&] { return make(kIntVector, {1, 2})->toAtom(); }, "reverse", {}, "2,1", "2,1"},
        {kIntVector, [&] { return make(kIntVector, {1, 2})->toAtom(); }, "every", {core->intToAtom(1)}, "TypeError 1034", "1,2"},
        // An object that is no function fails every's coercion before any element is seen.
        {kIntVector, [&] { return make(kIntVector, {})->toAtom(); }, "every", {notAFunction}, "TypeError 1034", ""},
        {kIntVector, [&] { return make(kIntVector, {1, 2})->toAtom(); }, "filter", {notAFunction}, "TypeError 1034", "1,2"},
        // some's callback is untyped: a value that is no object finds nothing.
        {kIntVector, [&] { return make(kIntVector, {1, 2})->toAtom(); }, "some", {core->intToAtom(1)}, "false", "1,2"},
        // Each argument is stored on its own: the failing one ends the push, and the
        // vector keeps only what came before it.
        {kObjectVector, [&] { return vector->newVector(arrays, 0)->toAtom(); }, "push", {holdsA, str("x"), holdsA},
         "TypeError 1034", "a"},
        {kIntVector, [&] { return make(kDoubleVector, {1})->toAtom(); }, "pop", {}, "TypeError 1034", "1"},
        {kIntVector, [&] { return arrays->newArray(0)->toAtom(); }, "pop", {}, "TypeError 1034", ""},
        {kObjectVector, [&] { return strings->toAtom(); }, "sort", {}, "TypeError 1034", "b,a"},
        {kObjectVector, [&] { return strings->toAtom(); }, "sort", {core->intToAtom(0)}, "a,b", "a,b"},
        {kObjectVector, [&] { return make(kIntVector, {1})->toAtom(); }, "shift", {}, "TypeError 1034", "1"},
    };
    for (const auto& c : cases) {
        // Made before the call and kept, so its contents can be examined afterwards even when the
        // call fails.
        const Atom receiver = c.receiver();
        ArrayObject* args = arrays->newArrayFromAtoms(c.args.data(), int32_t(c.args.size()));
        Atom result = 0;
        std::string error = errorOf([&] {
            result = VectorNatives::prototypeCall(nullptr, vectorClass(c.cls), core->internStringLatin1(c.name),
                                                  receiver, args);
        });
        // When the call throws, result is still 0 and must not be shown; the error text is
        // compared instead.
        EXPECT_EQ(error.empty() ? show(result) : error, c.result) << c.name;
        // The array receiver in the table is no vector, so its contents are not compared.
        if (auto* v = dynamic_cast<TypedVectorObject*>(objectOf(receiver))) {
            EXPECT_EQ(show(v), c.after) << c.name;
        }
    }
}

// The strings are not owned, so they must outlive the call to runCase. A body must leave exactly
// one value on the stack, which becomes the result, and may use the local register 1.
struct ProgramCase {
    const char* what;
    const char* body;
    // "!text": the program throws an error whose description contains text.
    const char* result;
};

// Programs that apply Vector to element types and use the vectors through their
// methods and their index names.
TEST_F(VectorTest, ProgramsMakeAndUseVectors) {
    // In the first program 5, 2.7 and "9" are stored as 5, 2 and 9, and index 1 is then set to 40.
    // The join gives "5-40-9"; after ":" the additions are textual, so the length 3 and the
    // element 9 end it as ":39". In the class program true plus the length 2 is numeric, 3. The
    // last program must fail at the store, so its final "stored" would appear only if the check
    // did not work.
    const ProgramCase cases[] = {
        {"int vector", R"(
        getlex "__AS3__.vec"::Vector
        getlex int
        applytype 1
        pushbyte 0
        construct 1
        coerce TypeName("__AS3__.vec"::Vector, int)
        setlocal1
        getlocal1
        pushbyte 5
        pushdouble 2.7
        pushstring "9"
        callpropvoid vecAS3::push, 3
        getlocal1
        pushbyte 1
        pushbyte 40
        setproperty MultinameL([PackageNamespace("")])
        getlocal1
        pushstring "-"
        callproperty vecAS3::join, 1
        pushstring ":"
        add
        getlocal1
        getproperty length
        add
        getlocal1
        pushbyte 2
        getproperty MultinameL([PackageNamespace("")])
        add
)",
         "5-40-9:39"},
        {"index out of range", R"(
        getlex "__AS3__.vec"::Vector
        getlex Number
        applytype 1
        pushbyte 2
        construct 1
        pushbyte 2
        getproperty MultinameL([PackageNamespace("")])
)",
         "!(1125)"},
        {"class element type", R"(
        getlex "__AS3__.vec"::Vector
        getlex Point
        applytype 1
        construct 0
        setlocal1
        getlocal1
        getlex Point
        construct 0
        callpropvoid vecAS3::push, 1
        getlocal1
        pushnull
        callpropvoid vecAS3::push, 1
        getlocal1
        pushbyte 0
        getproperty MultinameL([PackageNamespace("")])
        getlex Point
        istypelate
        getlocal1
        getproperty length
        add
)",
         "3"},
        {"length and fixed accessors", R"(
        getlex "__AS3__.vec"::Vector
        getlex Number
        applytype 1
        construct 0
        setlocal1
        getlocal1
        pushbyte 2
        setproperty length
        getlocal1
        pushtrue
        setproperty fixed
        getlocal1
        getproperty length
        pushstring ","
        add
        getlocal1
        getproperty fixed
        add
        pushstring ","
        add
        getlocal1
        pushbyte 1
        getproperty MultinameL([PackageNamespace("")])
        add
)",
         "2,true,0"},
        {"push onto a fixed vector", R"(
        getlex "__AS3__.vec"::Vector
        getlex int
        applytype 1
        pushbyte 1
        pushtrue
        construct 2
        pushbyte 1
        callproperty vecAS3::push, 1
)",
         "!(1126)"},
        {"a value of another type", R"(
        getlex "__AS3__.vec"::Vector
        getlex Point
        applytype 1
        pushbyte 1
        construct 1
        pushbyte 0
        pushstring "x"
        setproperty MultinameL([PackageNamespace("")])
        pushstring "stored"
)",
         "!(1034)"},
    };
    for (const auto& c : cases) runCase(c);
}

// The prototype functions check their receiver and forward to the methods.
TEST_F(VectorTest, PrototypeFunctionsServeEveryVector) {
    // Names without vecAS3 reach the prototype functions, the others the methods. The second
    // program adds the new length 2 and the index 1 of the null. In the third, unshift gives
    // 2.5,7,1, splice removes the 7 and returns it, and the numeric sort leaves 1,2.5. The last
    // takes push from a uint vector and assigns it to an int vector: the name exists on the
    // prototype, yet the instance accepts no new property.
    const ProgramCase cases[] = {
        {"String vector through the prototype", R"(
        getlex "__AS3__.vec"::Vector
        getlex String
        applytype 1
        construct 0
        setlocal1
        getlocal1
        pushbyte 7
        pushnull
        callpropvoid push, 2
        getlocal1
        pushstring "a"
        callpropvoid push, 1
        getlocal1
        callpropvoid reverse, 0
        getlocal1
        pushstring "/"
        callproperty join, 1
)",
         "a/null/7"},
        {"a specialised vector shares Vector.<*>'s prototype", R"(
        getlex "__AS3__.vec"::Vector
        getlex Point
        applytype 1
        construct 0
        setlocal1
        getlocal1
        getlex Point
        construct 0
        pushnull
        callproperty push, 2
        getlocal1
        pushnull
        callproperty indexOf, 1
        add
)",
         "3"},
        {"numbers through the prototype", R"(
        getlex "__AS3__.vec"::Vector
        getlex Number
        applytype 1
        construct 0
        setlocal1
        getlocal1
        pushdouble 2.5
        pushbyte 7
        pushstring "1"
        callpropvoid unshift, 3
        getlocal1
        pushbyte 1
        pushbyte 1
        callproperty splice, 2
        callproperty toString, 0
        pushstring " "
        add
        getlocal1
        pushbyte 16
        callproperty sort, 1
        callproperty toString, 0
        add
)",
         "7 1,2.5"},
        {"a named property cannot be created", R"(
        getlex "__AS3__.vec"::Vector
        getlex int
        applytype 1
        construct 0
        getlex "__AS3__.vec"::Vector
        getlex uint
        applytype 1
        construct 0
        getproperty push
        setproperty push
        pushstring "unreachable"
)",
         "!(1056)"},
    };
    for (const auto& c : cases) runCase(c);

    // The iterators and the sort with callbacks, on 1, 2, 3, 4.
    const std::string fill = R"(
        getlex "__AS3__.vec"::Vector
        getlex int
        applytype 1
        construct 0
        setlocal1
        getlocal1
        pushbyte 1
        pushbyte 2
        pushbyte 3
        pushbyte 4
        callpropvoid vecAS3::push, 4
        getlocal1
)";
    // For 1, 2, 3, 4 every stops at 1, which is odd, while some finds 2. @descending returns its
    // second argument minus its first, so larger values come first. The null pushed after a
    // callback is the object it is called on; the prototype forms leave it out.
    const struct {
        const char* what;
        const char* call;
        const char* result;
    } iterators[] = {
        {"filter", "newfunction @isEven\n pushnull\n callproperty vecAS3::filter, 2\n callproperty vecAS3::toString, 0", "2,4"},
        {"map", "newfunction @timesTen\n pushnull\n callproperty vecAS3::map, 2\n callproperty vecAS3::toString, 0", "10,20,30,40"},
        {"every", "newfunction @isEven\n pushnull\n callproperty vecAS3::every, 2", "false"},
        {"some", "newfunction @isEven\n callproperty some, 1", "true"},
        // The AS3 some takes its callback untyped, unlike every.
        {"some without a function", "pushbyte 5\n pushnull\n callproperty vecAS3::some, 2", "false"},
        {"every without a function", "pushbyte 5\n pushnull\n callproperty vecAS3::every, 2", "!(1034)"},
        {"sort", "newfunction @descending\n callproperty vecAS3::sort, 1\n callproperty vecAS3::join, 0", "4,3,2,1"},
        {"prototype map", "newfunction @timesTen\n callproperty map, 1\n callproperty join, 0", "10,20,30,40"},
    };
    for (const auto& it : iterators) {
        // The case only borrows the text, so this string has to live until runCase returns.
        std::string body = fill + it.call + "\n";
        runCase({it.what, body.c_str(), it.result});
    }
    // Every prototype property is hidden from enumeration.
    ScriptObject* proto = vectorClass(kIntVector)->prototypePtr();
    // Presence is checked as well, because a property that is absent could also count as not
    // enumerable and would hide a missing function.
    for (const char* name : VectorNatives::kPrototypeFunctionNames) {
        EXPECT_TRUE(proto->hasAtomProperty(str(name))) << name;
        EXPECT_FALSE(proto->getAtomPropertyIsEnumerable(str(name))) << name;
    }
}

// Wraps the body in a complete program, runs it and compares what it left behind. Each call builds
// the whole source again, so cases share no script state through it, and Point is defined before
// the body so that any body can name it.
void VectorTest::runCase(const ProgramCase& c) {
    {
        // By the time the body starts, the class definition has used up everything it pushed.
        // After the body its result lies alone on the stack; findproperty puts the target object
        // above it, and swap brings the two into the order that setproperty needs. A body that
        // left two values or none would break this.
        std::string source = R"(
namespace vecAS3 = Namespace("kestrel:as3")
; Callbacks for the iterators.
method @isEven (x:*, i:*, v:*) : * {
    getlocal1
    pushbyte 2
    modulo
    pushbyte 0
    strictequals
    returnvalue
}
method @timesTen (x:*, i:*, v:*) : * {
    getlocal1
    pushbyte 10
    multiply
    returnvalue
}
method @descending (a:*, b:*) : * {
    getlocal2
    getlocal1
    subtract
    returnvalue
}
class Point extends Object {
    iinit {
        getlocal0
        constructsuper 0
        returnvoid
    }
    cinit { returnvoid }
}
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
)" + std::string(c.body) + R"(
        findproperty result
        swap
        setproperty result
        returnvoid
    }
    class Point slot 1
    var result slot 2
}
)";
        Atom result = 0;
        Atom thrown = runProgram(source, &result);
        // The text after the mark is searched for within the description, so "!(1125)" passes for
        // any message that contains "(1125)".
        if (c.result[0] == '!') {
            std::string d = describeError(thrown);
            EXPECT_NE(d.find(c.result + 1), std::string::npos) << c.what << ": " << d;
            return;
        }
        // This returns from runCase only, so the caller's loop still goes on to its next program.
        ASSERT_EQ(thrown, 0u) << c.what << ": " << describeError(thrown);
        EXPECT_EQ(show(result), c.result) << c.what;
    }
}

// Reading a vector of a class by a numeric index gives the verifier the element type,
// where the content's version asks for it; the other vectors' rules stay.
TEST_F(VectorTest, VerifierKnowsTheElementTypeOfObjectVectors) {
    // The parameter of @firstOf is declared as Vector.<String>, which is what lets the verifier
    // know the element type; its index is numeric, as the rule requires. The script builds such a
    // vector holding "a" and passes it in, so the method is really verified and run.
    const std::string source = R"(
namespace elemAS3 = Namespace("kestrel:as3")
method @firstOf (v:TypeName("__AS3__.vec"::Vector, String)) : * {
    getlocal1
    pushbyte 0
    getproperty MultinameL([PackageNamespace("")])
    returnvalue
}
script {
    init {
        getlocal0
        pushscope
        findproperty result
        newfunction @firstOf
        pushnull
        getlex "__AS3__.vec"::Vector
        getlex String
        applytype 1
        construct 0
        dup
        pushstring "a"
        callpropvoid elemAS3::push, 1
        call 1
        setproperty result
        returnvoid
    }
    var result : *
}
)";
    // The flag of version 6 on.
    constexpr uint32_t kElementTypeFlag = 0x20000;
    // This object belongs to the core and is shared by the code that runs in it, so the changed
    // flags stay in force until they are put back at the end.
    BugCompatibility* bugs = core->builtinBugCompatibility();
    const uint32_t saved = bugs->flags;
    for (bool flagged : {true, false}) {
        // Only this one bit differs between the two passes. It must be set before runProgram,
        // because the program is verified in there.
        bugs->flags = flagged ? saved | kElementTypeFlag : saved & ~kElementTypeFlag;
        // A new buffer for each pass, so the trace holds the output of one run only.
        StringBuilder sb(gc.get());
        core->console.setSink(&sb);
        core->config.verbose = Verifier::kVerboseVerify;
        Atom result = 0;
        const Atom thrown = runProgram(source, &result);
        core->config.verbose = 0;
        // The buffer goes away at the end of the pass, so the console must stop pointing at it
        // before then.
        core->console.setSink(nullptr);
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        EXPECT_EQ(show(result), "a");
        const std::string trace = sb.c_str();
        // The instructions of @firstOf take 1, 2 and 2 bytes, so returnvalue stands at offset 5.
        // The state traced just before it is that of the value read from the vector. It must be
        // String with the flag on and must not be so with it off, although both runs return "a".
        EXPECT_EQ(trace.find("} (String[S])\n  5:returnvalue") != std::string::npos, flagged) << trace;
    }
    // The checks inside the loop are all EXPECTs, which do not return, so a failing pass still
    // reaches this line.
    bugs->flags = saved;
}

}  // namespace
}  // namespace corvex
