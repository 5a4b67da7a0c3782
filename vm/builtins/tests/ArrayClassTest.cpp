// The natives behind the Array class methods: sorting with every option, the
// element-moving methods on arrays and on other objects with a length, and the
// callback iterators.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ArraySortJob.h"
#include "vm/builtins/String.h"
#include "vm/builtins/tests/ArrayTestBase.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ScriptObject.h"

namespace corvex {

class MethodClosure;

namespace {

// A callable object whose body is a plain function, as a script function stands in
// the calls that the natives make.
class TestFunction : public ScriptObject {
public:
    typedef Atom (*Body)(TestFunction* self, int32_t argc, Atom* argv);
    TestFunction(VTable* vtable, Body body) : ScriptObject(vtable, nullptr), body(body) {}
    Atom call(int32_t argc, Atom* argv) override {
        calls++;
        receiver = argv[0];
        return body(this, argc, argv);
    }
    // Only whether there is a closure is read.
    MethodClosure* asMethodClosure() override {
        return boundMethod ? reinterpret_cast<MethodClosure*>(this) : nullptr;
    }

    Body body;
    int32_t calls = 0;
    Atom receiver = undefinedAtom;
    bool boundMethod = false;
    int32_t stopAfter = -1;  // throws a TypeError on that call
};

constexpr Atom kHole = 0;  // marks a hole in the element lists below

class ArrayClassTest : public ArrayTestBase {
protected:
    void SetUp() override {
        ArrayTestBase::SetUp();
        makeFunctionType();
    }
    void makeFunctionType() {
        functionVT = keep(newNativeTestVTable(core, holder->toplevel, uint16_t(sizeof(TestFunction)), "Function"));
        // Compare functions are coerced to Function: this type stands for it.
        core->setBuiltinTraits(BUILTIN_function, functionVT->traits);
    }

    Atom str(const char* s) { return core->internStringLatin1(s)->toAtom(); }
    Atom dbl(double d) { return core->doubleToAtom(d); }

    // A simple array of the values; kHole entries become holes.
    ArrayObject* arr(std::initializer_list<Atom> values) { return arr(std::vector<Atom>(values)); }
    ArrayObject* arr(const std::vector<Atom>& values) {
        ArrayObject* a = keep(arrayClass->newArray(0));
        for (uint32_t i = 0; i < values.size(); i++)
            if (values[i] != kHole) a->setUintProperty(i, values[i]);
        a->setLength(uint32_t(values.size()));
        return a;
    }
    // A plain dynamic object holding the values at their indices and a length.
    ScriptObject* plain(std::initializer_list<Atom> values) {
        ScriptObject* o = newObject();
        uint32_t i = 0;
        for (Atom v : values) {
            if (v != kHole) o->setUintProperty(i, v);
            i++;
        }
        o->setAtomProperty(str("length"), core->uintToAtom(i));
        return o;
    }
    ScriptObject* newObject() {
        return keep(::new (gc->allocExtra(Traits::kPlainObjectSize, 16, ScriptObject::kAllocFlags))
                        ScriptObject(objectVT, nullptr));
    }
    // An object with the dynamic properties given as name, value pairs.
    Atom record(std::initializer_list<std::pair<const char*, Atom>> fields) {
        ScriptObject* o = newObject();
        for (auto& f : fields) o->setAtomProperty(str(f.first), f.second);
        return o->toAtom();
    }
    TestFunction* function(TestFunction::Body body) {
        return keep(new (gc.get(), ScriptObject::kAllocFlags) TestFunction(functionVT, body));
    }

    // The elements of any object below its length, "_" for holes (objects as "#").
    std::string show(Atom o) {
        if (!isObjectAtom(o)) return isNull(o) ? "null" : text(core->string(o));
        ScriptObject* obj = static_cast<ScriptObject*>(atomPtr(o));
        std::string out;
        const uint32_t n = obj->getLengthProperty();
        for (uint32_t i = 0; i < n; i++) {
            if (i) out += ",";
            if (!obj->hasUintProperty(i)) {
                out += "_";
                continue;
            }
            const Atom v = obj->getUintProperty(i);
            out += isObjectAtom(v) ? "#" : text(core->string(v));
        }
        return out;
    }
    // The value of field f of each element (objects only), "-" for others.
    std::string fieldOf(ArrayObject* a, const char* f) {
        std::string out;
        for (uint32_t i = 0; i < a->getLength(); i++) {
            if (i) out += ",";
            const Atom v = a->getUintProperty(i);
            out += isObjectAtom(v) ? text(core->string(static_cast<ScriptObject*>(atomPtr(v))->getAtomProperty(str(f))))
                                   : "-";
        }
        return out;
    }
    Atom sort(Atom o, std::initializer_list<Atom> args) { return arrayClass->_sort(o, arr(args)); }
    CaughtError sortError(Atom o, std::initializer_list<Atom> args) {
        ArrayObject* a = arr(args);
        return catchScriptError(core, [&] { arrayClass->_sort(o, a); });
    }
    void setCompatibility(uint32_t bit, bool on) {
        BugCompatibility* b = core->currentBugCompatibility();
        b->flags = on ? (b->flags | bit) : (b->flags & ~bit);
    }

    VTable* functionVT = nullptr;
};

constexpr int32_t kCI = ArrayClass::kCaseInsensitive;
constexpr int32_t kDesc = ArrayClass::kDescending;
constexpr int32_t kUnique = ArrayClass::kUniqueSort;
constexpr int32_t kIndexed = ArrayClass::kReturnIndexedArray;
constexpr int32_t kNum = ArrayClass::kNumeric;

// ---- sort

TEST_F(ArrayClassTest, SortOptionsOnMixedValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<Atom> values;
        int32_t options;
        std::string sorted;  // the array afterwards
        std::string result;  // "o" for the array itself, else the result shown
    };
    const Case cases[] = {
        {{num(3), num(1), num(2)}, 0, "1,2,3", "o"},
        {{num(10), num(9), num(1)}, 0, "1,10,9", "o"},
        {{num(10), num(9), num(1)}, kNum, "1,9,10", "o"},
        {{num(10), num(9), num(1)}, kNum | kDesc, "10,9,1", "o"},
        {{str("b"), str("C"), str("a")}, 0, "C,a,b", "o"},
        {{str("b"), str("C"), str("a")}, kCI, "a,b,C", "o"},
        {{str("b"), str("C"), str("a")}, kCI | kDesc, "C,b,a", "o"},
        {{str("ab"), str("a"), str(""), str("b")}, 0, ",a,ab,b", "o"},
        // Undefined values follow the sorted ones, holes come last, also descending.
        {{num(3), undefinedAtom, num(1), kHole, str("x")}, 0, "1,3,x,undefined,_", "o"},
        {{kHole, undefinedAtom, str("a"), str("b")}, kDesc, "b,a,undefined,_", "o"},
        {{nullObjectAtom, str("m"), str("o")}, 0, "m,null,o", "o"},
        // NaN after every number; descending puts it first.
        {{dbl(nan), num(2), num(-1), dbl(-inf)}, kNum, "-Infinity,-1,2,NaN", "o"},
        {{dbl(nan), num(2), num(-1)}, kNum | kDesc, "NaN,2,-1", "o"},
        {{str("10"), dbl(9.5), num(-3)}, kNum, "-3,9.5,10", "o"},
        // UNIQUESORT: 0 and no change on equal neighbours; sorts otherwise.
        {{num(1), num(2), num(2)}, kUnique, "1,2,2", "0"},
        {{num(2), num(1)}, kUnique, "1,2", "o"},
        {{num(2), dbl(2.0), num(1)}, kUnique | kNum, "2,2,1", "0"},
        {{str("a"), str("A")}, kUnique | kCI, "a,A", "0"},
        {{undefinedAtom, num(1), undefinedAtom}, kUnique, "undefined,1,undefined", "0"},
        // RETURNINDEXEDARRAY: the old indices in sorted order; the array unchanged.
        {{str("b"), str("a")}, kIndexed, "b,a", "1,0"},
        {{num(5), kHole, undefinedAtom, num(4)}, kIndexed, "5,_,undefined,4", "3,0,2,1"},
        {{num(20), num(3), num(100)}, kIndexed | kNum | kDesc, "20,3,100", "2,0,1"},
        {{num(2), num(2)}, kIndexed | kUnique, "2,2", "0"},
    };
    for (const Case& c : cases) {
        ArrayObject* a = arr(c.values);
        const Atom r = sort(a->toAtom(), {num(c.options)});
        const std::string what = "options " + std::to_string(c.options) + " -> " + c.sorted;
        EXPECT_EQ(show(a->toAtom()), c.sorted) << what;
        EXPECT_EQ(c.result == "o" ? (r == a->toAtom() ? "o" : show(r)) : show(r), c.result) << what;
        EXPECT_EQ(a->getLength(), c.values.size()) << what;
    }
    // Without arguments: string order.
    ArrayObject* a = arr({num(10), num(9), num(1)});
    EXPECT_EQ(arrayClass->_sort(a->toAtom(), arr({})), a->toAtom());
    EXPECT_EQ(show(a->toAtom()), "1,10,9");
}

TEST_F(ArrayClassTest, SortArgumentsAndNumericElementsAreChecked) {
    const struct {
        std::vector<Atom> values;
        int32_t options;
    } rejected[] = {
        {{num(3), undefinedAtom, num(1)}, kNum},
        {{num(3), kHole, num(1)}, kNum},
        {{num(3), str("x")}, kNum | kDesc},
    };
    for (const auto& c : rejected) {
        ArrayObject* a = arr(c.values);
        const std::string before = show(a->toAtom());
        CaughtError e = sortError(a->toAtom(), {num(c.options)});
        EXPECT_EQ(e.classNumber, Toplevel::kTypeErrorClass);
        EXPECT_EQ(e.id, 1034);
        EXPECT_EQ(show(a->toAtom()), before);
    }
    ArrayObject* a = arr({num(2), num(1)});
    TestFunction* f = function([](TestFunction*, int32_t, Atom*) { return zeroIntAtom; });
    // A first argument that is no object must be a number, the second must be one.
    for (Atom bad : {str("16"), nullObjectAtom, undefinedAtom}) {
        EXPECT_EQ(sortError(a->toAtom(), {bad}).id, 1034);
        EXPECT_EQ(sortError(a->toAtom(), {f->toAtom(), bad}).id, 1034);
    }
    // An object that is no function.
    EXPECT_EQ(sortError(a->toAtom(), {newObject()->toAtom()}).id, 1034);
    EXPECT_FALSE(sortError(a->toAtom(), {f->toAtom(), dbl(16.0)}).thrown);
    EXPECT_EQ(show(a->toAtom()), "2,1");
    // A receiver that is no object is answered unchanged.
    EXPECT_EQ(sort(num(7), {}), num(7));
}

TEST_F(ArrayClassTest, CompareFunctionsAndTheirResults) {
    // b - a, divided by ten: results of magnitude below one.
    auto tenth = [](TestFunction* self, int32_t, Atom* argv) {
        return self->core()->doubleToAtom((AvmCore::number(argv[2]) - AvmCore::number(argv[1])) / 10);
    };
    ArrayObject* a = arr({num(1), num(2), num(5), num(3)});
    TestFunction* f = function(tenth);
    EXPECT_EQ(sort(a->toAtom(), {f->toAtom()}), a->toAtom());
    EXPECT_EQ(show(a->toAtom()), "5,3,2,1");
    EXPECT_EQ(f->receiver, a->toAtom());
    EXPECT_GT(f->calls, 0);
    // Descending reverses the function's order; indexed leaves the array.
    EXPECT_EQ(show(sort(a->toAtom(), {f->toAtom(), num(kDesc | kIndexed)})), "3,2,1,0");
    sort(a->toAtom(), {f->toAtom(), num(kDesc)});
    EXPECT_EQ(show(a->toAtom()), "1,2,3,5");
    // Older content truncates the result: every fraction is 0, nothing moves.
    setCompatibility(0x100, false);
    ArrayObject* b = arr({num(1), num(2)});
    sort(b->toAtom(), {f->toAtom()});
    EXPECT_EQ(show(b->toAtom()), "1,2");
    setCompatibility(0x100, true);
    sort(b->toAtom(), {f->toAtom()});
    EXPECT_EQ(show(b->toAtom()), "2,1");
}

TEST_F(ArrayClassTest, LegacyIntegerCompareUsesTheTruncatedWordDifference) {
    // 2^29 apart: the tagged difference is 2^32, which truncates to 0.
    ArrayObject* a = arr({num(1 << 29), num(0)});
    setCompatibility(0x40, false);
    sort(a->toAtom(), {num(kNum)});
    EXPECT_EQ(show(a->toAtom()), "536870912,0");
    EXPECT_EQ(show(sort(a->toAtom(), {num(kNum | kUnique)})), "0");
    setCompatibility(0x40, true);
    sort(a->toAtom(), {num(kNum)});
    EXPECT_EQ(show(a->toAtom()), "0,536870912");
}

// Long arrays: the index table moves to the side stack; the result must match a
// reference sort, and an error from the compare function leaves the array and the
// side stack as they were.
TEST_F(ArrayClassTest, LongSortsMatchAReferenceAndUnwindCleanly) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return int32_t((seed >> 8) % 500) - 250;
    };
    for (uint32_t n : {4u, 5u, 17u, 1000u, 1001u, 5000u}) {
        std::vector<Atom> values;
        std::vector<int32_t> ints;
        for (uint32_t i = 0; i < n; i++) {
            ints.push_back(next());
            values.push_back(num(ints.back()));
        }
        for (int32_t options : {kNum, kNum | kDesc}) {
            ArrayObject* a = arr(values);
            std::vector<int32_t> expected = ints;
            if (options & kDesc) std::sort(expected.begin(), expected.end(), std::greater<int32_t>());
            else std::sort(expected.begin(), expected.end());
            char* top = gc->allocaTop();
            sort(a->toAtom(), {num(options)});
            EXPECT_EQ(gc->allocaTop(), top);
            bool same = a->getLength() == n;
            for (uint32_t i = 0; same && i < n; i++) same = a->getUintProperty(i) == num(expected[i]);
            EXPECT_TRUE(same) << n << " elements, options " << options;
            // The indexed form gives the permutation of the values.
            ArrayObject* b = arr(values);
            Atom r = sort(b->toAtom(), {num(options | kIndexed)});
            ArrayObject* indices = static_cast<ScriptObject*>(atomPtr(r))->asArrayObject();
            ASSERT_NE(indices, nullptr);
            same = indices->getLength() == n;
            for (uint32_t i = 0; same && i < n; i++)
                same = values[uint32_t(atomGetIntptr(indices->getUintProperty(i)))] == num(expected[i]);
            EXPECT_TRUE(same) << n << " elements, indexed";
        }
    }
    // A compare function that fails on its hundredth call.
    std::vector<Atom> values;
    for (int32_t i = 0; i < 3000; i++) values.push_back(num((i * 7919) % 3000));
    ArrayObject* a = arr(values);
    TestFunction* f = function([](TestFunction* self, int32_t, Atom* argv) {
        if (self->calls == 100) self->toplevel()->throwRangeError(1125);
        return self->core()->intToAtom(AvmCore::integer(argv[1]) - AvmCore::integer(argv[2]));
    });
    char* top = gc->allocaTop();
    CaughtError e = catchScriptError(core, [&] { sort(a->toAtom(), {f->toAtom()}); });
    EXPECT_EQ(e.id, 1125);
    EXPECT_EQ(gc->allocaTop(), top);
    bool unchanged = true;
    for (uint32_t i = 0; unchanged && i < values.size(); i++) unchanged = a->getUintProperty(i) == values[i];
    EXPECT_TRUE(unchanged);
}

TEST_F(ArrayClassTest, SortWorksOnAnyObjectWithALength) {
    ScriptObject* o = plain({str("c"), kHole, str("a"), undefinedAtom, str("b")});
    EXPECT_EQ(sort(o->toAtom(), {}), o->toAtom());
    EXPECT_EQ(show(o->toAtom()), "a,b,c,undefined,_");
    EXPECT_FALSE(o->hasUintProperty(4));
}

// What the sort reads or makes (texts, interned field names, compare results) must
// survive a collection at every allocation.
TEST_F(ArrayClassTest, SortsSurviveACollectionAtEveryAllocation) {
    remake(GCConfig::kGreedy);
    makeFunctionType();
    auto fresh = [&](int32_t i) { return core->newStringLatin1(std::to_string(i).c_str())->toAtom(); };
    // Stored at once: a vector's atoms would not keep the strings alive.
    ArrayObject* a = arr({});
    for (int32_t i = 0; i < 60; i++) {
        const Atom v = fresh((i * 37) % 60);
        a->push(&v, 1);
    }
    sort(a->toAtom(), {num(kNum | kDesc)});
    TestFunction* halfDifference = function([](TestFunction* self, int32_t, Atom* argv) {
        return self->core()->doubleToAtom((AvmCore::number(argv[1]) - AvmCore::number(argv[2])) * 0.5);
    });
    sort(a->toAtom(), {halfDifference->toAtom()});
    bool ordered = true;
    for (uint32_t i = 0; ordered && i < 60; i++) ordered = text(core->string(a->getUintProperty(i))) == std::to_string(i);
    EXPECT_TRUE(ordered);
    // The second name is interned by the sort alone; no record has it.
    std::vector<Atom> rows;
    for (int32_t i = 0; i < 30; i++) rows.push_back(record({{"k", fresh((i * 7) % 30)}}));
    ArrayObject* r = arr(rows);
    arrayClass->_sortOn(r->toAtom(), arr({fresh(0), core->doubleToAtom(987654.5)})->toAtom(), num(0));
    arrayClass->_sortOn(r->toAtom(), arr({str("k"), core->doubleToAtom(987654.5)})->toAtom(),
                        arr({num(kNum), num(0)})->toAtom());
    EXPECT_EQ(fieldOf(r, "k").substr(0, 11), "0,1,2,3,4,5");
}

// ---- sortOn

TEST_F(ArrayClassTest, SortOnOneField) {
    auto people = [&] {
        return arr({record({{"name", str("bob")}, {"age", num(30)}}), record({{"name", str("Al")}, {"age", num(4)}}),
                    record({{"name", str("cy")}, {"age", num(100)}})});
    };
    struct Case {
        const char* field;
        int32_t options;
        const char* names;
    };
    const Case cases[] = {
        {"name", 0, "Al,bob,cy"},       {"name", kCI | kDesc, "cy,bob,Al"}, {"age", 0, "cy,bob,Al"},
        {"age", kNum, "Al,bob,cy"},     {"age", kNum | kDesc, "cy,bob,Al"},
    };
    for (const Case& c : cases) {
        ArrayObject* a = people();
        EXPECT_EQ(arrayClass->_sortOn(a->toAtom(), str(c.field), num(c.options)), a->toAtom());
        EXPECT_EQ(fieldOf(a, "name"), c.names) << c.field << " " << c.options;
    }
    ArrayObject* a = people();
    EXPECT_EQ(show(arrayClass->_sortOn(a->toAtom(), str("age"), num(kNum | kIndexed))), "1,0,2");
    EXPECT_EQ(fieldOf(a, "name"), "bob,Al,cy");
    // With an options array the job takes the first field's options.
    Atom indexed = arrayClass->_sortOn(a->toAtom(), arr({str("age"), str("name")})->toAtom(),
                                       arr({num(kNum | kIndexed), num(0)})->toAtom());
    EXPECT_EQ(show(indexed), "1,0,2");
    // Objects sort by their field; numbers, which have none, stay after them unsorted.
    ArrayObject* mixed = arr({num(9), record({{"v", num(2)}}), num(1), record({{"v", num(1)}}), kHole});
    arrayClass->_sortOn(mixed->toAtom(), str("v"), num(kNum));
    EXPECT_EQ(fieldOf(mixed, "v"), "1,2,-,-,-");
    EXPECT_EQ(show(mixed->toAtom()), "#,#,9,1,_");
    // Equal field values under UNIQUESORT.
    ArrayObject* twins = arr({record({{"v", num(1)}}), record({{"v", num(1)}})});
    EXPECT_EQ(arrayClass->_sortOn(twins->toAtom(), str("v"), num(kUnique)), zeroIntAtom);
}

TEST_F(ArrayClassTest, SortOnSeveralFields) {
    auto rows = [&] {
        return arr({record({{"a", str("x")}, {"b", num(10)}}), record({{"a", str("X")}, {"b", num(50)}}),
                    record({{"a", str("y")}, {"b", num(1)}}), record({{"a", str("x")}, {"b", num(9)}})});
    };
    auto both = [&](ArrayObject* a) { return fieldOf(a, "a") + "|" + fieldOf(a, "b"); };
    ArrayObject* names = arr({str("a"), str("b")});
    struct Case {
        Atom options;
        const char* sorted;
    };
    const Case cases[] = {
        // As strings "10" sorts before "9".
        {num(0), "X,x,x,y|50,10,9,1"},
        {arr({num(0), num(kNum)})->toAtom(), "X,x,x,y|50,9,10,1"},
        {arr({num(kCI), num(kNum)})->toAtom(), "x,x,X,y|9,10,50,1"},
        {arr({num(kCI | kDesc), num(kNum | kDesc)})->toAtom(), "y,X,x,x|1,50,10,9"},
        // Every field numeric: the texts of a all compare equal as NaN.
        {num(kNum), "y,x,x,X|1,9,10,50"},
        // An options array of another length: every field 0.
        {arr({num(kDesc)})->toAtom(), "X,x,x,y|50,10,9,1"},
    };
    for (const Case& c : cases) {
        ArrayObject* a = rows();
        arrayClass->_sortOn(a->toAtom(), names->toAtom(), c.options);
        EXPECT_EQ(both(a), c.sorted);
    }
    // A missing field sorts after a present one; an element without the field at all
    // after one that has it as undefined.
    ArrayObject* a = arr({record({{"a", str("m")}}), record({{"b", num(1)}}), record({{"a", undefinedAtom}}),
                          record({{"a", str("k")}})});
    arrayClass->_sortOn(a->toAtom(), arr({str("a"), str("c")})->toAtom(), num(0));
    EXPECT_EQ(fieldOf(a, "a"), "k,m,undefined,undefined");
    EXPECT_EQ(fieldOf(a, "b"), "undefined,undefined,undefined,1");
    // Several fields with non-objects: objects first; DESCENDING of the job flips that.
    ArrayObject* m = arr({num(5), record({{"a", str("z")}, {"b", num(0)}}), undefinedAtom});
    arrayClass->_sortOn(m->toAtom(), names->toAtom(), num(0));
    EXPECT_EQ(show(m->toAtom()), "#,5,undefined");
    arrayClass->_sortOn(m->toAtom(), names->toAtom(), num(kDesc));
    EXPECT_EQ(show(m->toAtom()), "5,#,undefined");
    // A long field list moves to the side stack and leaves it as it was.
    std::vector<Atom> many = {str("b")};
    for (int32_t i = 0; i < 300; i++) many.push_back(str(("f" + std::to_string(i)).c_str()));
    many.push_back(str("a"));
    ArrayObject* longNames = arr(many);
    ArrayObject* l = rows();
    char* top = gc->allocaTop();
    arrayClass->_sortOn(l->toAtom(), longNames->toAtom(), num(kNum));
    EXPECT_EQ(gc->allocaTop(), top);
    EXPECT_EQ(both(l), "y,x,x,X|1,9,10,50");
    // No usable names: nothing compares, the array keeps its order.
    ArrayObject* n = arr({num(3), num(1)});
    EXPECT_EQ(arrayClass->_sortOn(n->toAtom(), num(1), num(0)), n->toAtom());
    EXPECT_EQ(show(n->toAtom()), "3,1");
}

// ---- element moving, on arrays and on other objects

TEST_F(ArrayClassTest, SliceBounds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double start, end;
        const char* result;
    } cases[] = {
        {0, 4294967295.0, "0,1,2,3,4"}, {1, 3, "1,2"},    {-2, 4294967295.0, "3,4"}, {-10, 2, "0,1"},
        {3, 1, ""},                     {nan, nan, ""},   {2.9, 4.1, "2,3"},         {-2.5, -1, "2,3"},
        {5, 9, ""},                     {1, -1, "1,2,3"},
    };
    for (const auto& c : cases) {
        const std::initializer_list<Atom> values = {num(0), num(1), num(2), num(3), num(4)};
        EXPECT_EQ(show(arrayClass->_slice(arr(values)->toAtom(), c.start, c.end)->toAtom()), c.result)
            << c.start << " " << c.end;
        EXPECT_EQ(show(arrayClass->_slice(plain(values)->toAtom(), c.start, c.end)->toAtom()), c.result)
            << "plain " << c.start << " " << c.end;
    }
    EXPECT_EQ(show(arrayClass->_slice(arr({num(1), kHole})->toAtom(), 0, 2)->toAtom()), "1,undefined");
    EXPECT_EQ(arrayClass->_slice(num(3), 0, 1), nullptr);
}

TEST_F(ArrayClassTest, SpliceEdgeIndexes) {
    const struct {
        std::vector<Atom> args;
        const char* removed;
        const char* after;
    } cases[] = {
        {{num(1)}, "1,2,3,4", "0"},
        {{num(-2), num(1), str("x"), str("y")}, "3", "0,1,2,x,y,4"},
        {{num(1), num(-1), str("x")}, "", "0,x,1,2,3,4"},
        {{num(0), num(2)}, "0,1", "2,3,4"},
        {{num(9), num(1), str("x")}, "", "0,1,2,3,4,x"},
        {{dbl(1.7), dbl(2.9)}, "1,2", "0,3,4"},
        {{str("3"), num(100)}, "3,4", "0,1,2"},
        {{undefinedAtom, dbl(4294967297.0)}, "0", "1,2,3,4"},
        {{num(1), num(3), str("x")}, "1,2,3", "0,x,4"},
        {{num(4), num(0), str("x"), str("y"), str("z")}, "", "0,1,2,3,x,y,z,4"},
    };
    for (const auto& c : cases) {
        const std::initializer_list<Atom> values = {num(0), num(1), num(2), num(3), num(4)};
        for (ScriptObject* o : {static_cast<ScriptObject*>(arr(values)), plain(values)}) {
            ArrayObject* removed = arrayClass->_splice(o->toAtom(), arr(c.args));
            ASSERT_NE(removed, nullptr);
            EXPECT_EQ(show(removed->toAtom()), c.removed) << c.after;
            EXPECT_EQ(show(o->toAtom()), c.after) << (o->asArrayObject() ? "array" : "plain");
        }
    }
    // No arguments: null and no change; a receiver that is no object: null.
    ArrayObject* a = arr({num(1)});
    EXPECT_EQ(arrayClass->_splice(a->toAtom(), arr({})), nullptr);
    EXPECT_EQ(show(a->toAtom()), "1");
    EXPECT_EQ(arrayClass->_splice(str("s"), arr({num(0)})), nullptr);
    // The generic path reads holes as undefined and deletes the vacated tail.
    ScriptObject* o = plain({num(0), kHole, num(2), num(3)});
    arrayClass->_splice(o->toAtom(), arr({num(0), num(2)}));
    EXPECT_EQ(show(o->toAtom()), "2,3");
    EXPECT_FALSE(o->hasUintProperty(2));
}

TEST_F(ArrayClassTest, ConcatJoinAndTheSimpleMethods) {
    // concat: arrays are spread, other values pushed whole; a plain receiver adds nothing.
    ArrayObject* a = arr({num(1), kHole});
    ArrayObject* r = arrayClass->_concat(a->toAtom(), arr({arr({num(3)})->toAtom(), str("x"), num(4)}));
    EXPECT_EQ(show(r->toAtom()), "1,_,3,x,4");
    EXPECT_EQ(show(arrayClass->_concat(plain({num(7)})->toAtom(), arr({num(8)}))->toAtom()), "8");
    EXPECT_EQ(show(arrayClass->_concat(undefinedAtom, arr({}))->toAtom()), "");
    // A sparse receiver: elements come through the property operations.
    ArrayObject* sparse = arr({num(1)});
    sparse->setUintProperty(100, num(2));
    if (sparse->isDense()) sparse->convertToSparse();
    EXPECT_EQ(arrayClass->_concat(sparse->toAtom(), arr({}))->getUintProperty(100), num(2));

    // join: holes, null and undefined give empty fields; nested arrays use toString.
    EXPECT_EQ(text(arrayClass->_join(arr({num(1), nullObjectAtom, undefinedAtom, num(2)})->toAtom(), str("-"))),
              "1---2");
    EXPECT_EQ(text(arrayClass->_join(arr({num(1), kHole, dbl(2.5)})->toAtom(), undefinedAtom)), "1,,2.5");
    EXPECT_EQ(text(arrayClass->_join(arr({num(1), num(2)})->toAtom(), nullObjectAtom)), "1null2");
    EXPECT_EQ(text(arrayClass->_join(plain({str("a"), str("b")})->toAtom(), str(""))), "ab");
    EXPECT_EQ(text(arrayClass->_join(arr({})->toAtom(), str("-"))), "");
    EXPECT_EQ(catchScriptError(core, [&] { arrayClass->_join(nullObjectAtom, str("-")); }).id, 1009);
    TestFunction* toString = function([](TestFunction* self, int32_t, Atom* argv) {
        ArrayClass* c = static_cast<ArrayClass*>(self->toplevel()->builtinClass(Toplevel::kArrayClass));
        return c->_join(argv[0], undefinedAtom)->toAtom();
    });
    arrayClass->prototypePtr()->setAtomProperty(str("toString"), toString->toAtom());
    ArrayObject* nested = arr({num(1), arr({num(2), arr({num(3), num(4)})->toAtom()})->toAtom(), kHole});
    EXPECT_EQ(text(arrayClass->_join(nested->toAtom(), str(";"))), "1;2,3,4;");

    // pop, shift, reverse on a plain object go through its properties.
    ScriptObject* o = plain({num(1), kHole, num(3)});
    EXPECT_EQ(arrayClass->_reverse(o->toAtom()), o->toAtom());
    EXPECT_EQ(show(o->toAtom()), "3,_,1");
    EXPECT_EQ(arrayClass->_pop(o->toAtom()), num(1));
    EXPECT_EQ(arrayClass->_shift(o->toAtom()), num(3));
    EXPECT_EQ(show(o->toAtom()), "undefined");
    EXPECT_EQ(arrayClass->_shift(o->toAtom()), undefinedAtom);
    EXPECT_EQ(arrayClass->_pop(o->toAtom()), undefinedAtom);
    EXPECT_EQ(o->getLengthProperty(), 0u);
    ScriptObject* bare = newObject();
    EXPECT_EQ(arrayClass->_pop(bare->toAtom()), undefinedAtom);
    EXPECT_EQ(bare->getAtomProperty(str("length")), num(0));
    // ... and on arrays through their fast paths, holes kept.
    ArrayObject* b = arr({num(1), kHole, num(3), num(4)});
    arrayClass->_reverse(b->toAtom());
    EXPECT_EQ(show(b->toAtom()), "4,3,_,1");
    EXPECT_EQ(arrayClass->_shift(b->toAtom()), num(4));
    EXPECT_EQ(arrayClass->_pop(b->toAtom()), num(1));
    EXPECT_EQ(arrayClass->_unshift(b->toAtom(), arr({str("a"), str("b")})), 4u);
    EXPECT_EQ(show(b->toAtom()), "a,b,3,_");
    // A sparse array takes the arguments one by one.
    ArrayObject* c = arr({str("x")});
    c->convertToSparse();
    EXPECT_EQ(arrayClass->_unshift(c->toAtom(), arr({num(1), num(2)})), 3u);
    EXPECT_EQ(show(c->toAtom()), "1,2,x");
    // Receivers that are no objects get the neutral results.
    EXPECT_EQ(arrayClass->_pop(num(1)), undefinedAtom);
    EXPECT_EQ(arrayClass->_shift(nullObjectAtom), undefinedAtom);
    EXPECT_EQ(arrayClass->_reverse(str("ab")), str("ab"));
}

TEST_F(ArrayClassTest, IndexSearches) {
    const std::initializer_list<Atom> values = {num(1), str("1"), dbl(1.0), kHole, num(1)};
    const struct {
        Atom search;
        int32_t from;
        int32_t first, last;
    } cases[] = {
        {num(1), 0, 0, 0},          {num(1), 1, 2, 0},         {num(1), -1, 4, 4},       {num(1), -100, 0, 0},
        {num(1), 100, -1, 4},       {str("1"), 0, 1, -1},      {undefinedAtom, 0, 3, -1}, {num(2), 0, -1, -1},
        {num(1), 0x7FFFFFFF, -1, 4},
    };
    for (const auto& c : cases) {
        for (ScriptObject* o : {static_cast<ScriptObject*>(arr(values)), plain(values)}) {
            EXPECT_EQ(arrayClass->_indexOf(o->toAtom(), c.search, c.from), c.first) << show(c.search) << c.from;
            EXPECT_EQ(arrayClass->_lastIndexOf(o->toAtom(), c.search, c.from), c.last) << show(c.search) << c.from;
        }
    }
    EXPECT_EQ(arrayClass->_lastIndexOf(arr({})->toAtom(), undefinedAtom, 0x7FFFFFFF), -1);
    EXPECT_EQ(arrayClass->_indexOf(num(5), num(5), 0), -1);
}

// ---- callback iterators

TEST_F(ArrayClassTest, CallbackIterators) {
    // true for elements above 1, 1 (not true) for the others.
    TestFunction* above1 = function([](TestFunction*, int32_t argc, Atom* argv) {
        EXPECT_EQ(argc, 3);
        return AvmCore::number(argv[1]) > 1 ? trueAtom : oneIntAtom;
    });
    ArrayObject* a = arr({num(1), num(2), num(3), kHole});
    EXPECT_EQ(show(arrayClass->_filter(a->toAtom(), above1, str("self"))->toAtom()), "2,3");
    EXPECT_EQ(above1->receiver, str("self"));
    EXPECT_EQ(above1->calls, 4);
    EXPECT_EQ(show(arrayClass->_map(a->toAtom(), above1, nullObjectAtom)->toAtom()), "1,true,true,1");
    above1->calls = 0;
    EXPECT_FALSE(arrayClass->_every(a->toAtom(), above1, nullObjectAtom));
    EXPECT_EQ(above1->calls, 1);
    above1->calls = 0;
    EXPECT_TRUE(arrayClass->_some(a->toAtom(), above1, nullObjectAtom));
    EXPECT_EQ(above1->calls, 2);
    // Only exactly true counts.
    TestFunction* one = function([](TestFunction*, int32_t, Atom*) { return oneIntAtom; });
    EXPECT_EQ(show(arrayClass->_filter(a->toAtom(), one, nullObjectAtom)->toAtom()), "");
    EXPECT_FALSE(arrayClass->_some(a->toAtom(), one, nullObjectAtom));
    // Arguments: element, index, receiver; forEach on a plain object with a length.
    TestFunction* record = function([](TestFunction* self, int32_t, Atom* argv) {
        ScriptObject* log = static_cast<ScriptObject*>(atomPtr(argv[3]));
        AvmCore* c = self->core();
        String* entry = c->concatStrings(c->string(argv[1]), c->string(argv[2]));
        Atom seen = log->getAtomProperty(c->internStringLatin1("seen")->toAtom());
        String* all = seen == undefinedAtom ? entry : c->concatStrings(c->string(seen), entry);
        log->setAtomProperty(c->internStringLatin1("seen")->toAtom(), all->toAtom());
        return trueAtom;
    });
    ScriptObject* o = plain({str("a"), kHole, str("c")});
    arrayClass->_forEach(o->toAtom(), record, nullObjectAtom);
    EXPECT_EQ(text(core->string(o->getAtomProperty(str("seen")))), "a0undefined1c2");
    EXPECT_TRUE(arrayClass->_every(o->toAtom(), record, nullObjectAtom));
    // Neutral results: no callback, or a receiver that is no object.
    EXPECT_TRUE(arrayClass->_every(a->toAtom(), nullptr, nullObjectAtom));
    EXPECT_FALSE(arrayClass->_some(a->toAtom(), nullptr, nullObjectAtom));
    EXPECT_EQ(arrayClass->_map(a->toAtom(), nullptr, nullObjectAtom)->getLength(), 0u);
    EXPECT_TRUE(arrayClass->_every(num(3), above1, nullObjectAtom));
    EXPECT_EQ(arrayClass->_filter(undefinedAtom, above1, nullObjectAtom)->getLength(), 0u);
    // A method closure takes no other receiver; map does not check.
    above1->boundMethod = true;
    for (Atom self : {undefinedAtom, str("x")}) {
        EXPECT_EQ(catchScriptError(core, [&] { arrayClass->_every(a->toAtom(), above1, self); }).id, 1510);
        EXPECT_EQ(catchScriptError(core, [&] { arrayClass->_filter(a->toAtom(), above1, self); }).id, 1510);
        EXPECT_EQ(catchScriptError(core, [&] { arrayClass->_forEach(a->toAtom(), above1, self); }).id, 1510);
        EXPECT_EQ(catchScriptError(core, [&] { arrayClass->_some(a->toAtom(), above1, self); }).id, 1510);
        EXPECT_FALSE(catchScriptError(core, [&] { arrayClass->_map(a->toAtom(), above1, self); }).thrown);
    }
    EXPECT_FALSE(catchScriptError(core, [&] { arrayClass->_every(a->toAtom(), above1, nullObjectAtom); }).thrown);
}

}  // namespace
}  // namespace corvex
