// The value word and the object's member table: encodings, the counts that stores keep on the
// heap, and the lookup, growth, index and attribute rules of members.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/GCElementArray.h"
#include "gc/GCRoot.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/object/NativeCall.h"
#include "kestrel/avm1/object/NumberRoutines.h"
#include "kestrel/avm1/object/ScriptObject.h"

namespace {

using avm1::AtomKind;
using avm1::ScriptAtom;
using avm1::ScriptObject;

class ScriptValues : public ::testing::Test {
protected:
    avm1::Interpreter in{[](const std::string&) {}};
    avm1::Interpreter::Entry entry{in.Heap()};

    ScriptAtom Value(ScriptObject* o) { return ScriptAtom::FromWord(uint64_t(reinterpret_cast<uintptr_t>(o)) | 6); }
    StringRep16* Member(int i) { return in.Name("m" + std::to_string(i)); }
    // Stores a new object into member i and keeps a weak reference to it in `weak`.
    void StoreNewObject(ScriptObject* o, int i, std::vector<corvex::GCWeakReference*>* weak) {
        ScriptObject* v = in.NewObject();
        ASSERT_NE(o->SetMember(Member(i), Value(v)), nullptr);
        weak->push_back(in.Heap()->getWeakReference(v));
    }
    // How many of the objects behind `weak` are alive, each one still member i of `o` (when
    // given).
    size_t Alive(const std::vector<corvex::GCWeakReference*>& weak, ScriptObject* o = nullptr) {
        size_t n = 0;
        for (size_t i = 0; i < weak.size(); ++i) {
            void* v = weak[i]->get();
            if (!v) continue;
            ++n;
            if (o) {
                avm1::ScriptVariable* s = o->FindVariable(Member(int(i)), true);
                EXPECT_TRUE(s && s->value.Get().AsObject() == v) << "member " << i;
            }
        }
        return n;
    }
};

using MemberArray = GCElementArray<avm1::ScriptVariable>;

TEST_F(ScriptValues, NumbersStayUnboxedInTheTwentyNineBitRange) {
    struct Case {
        const char* name;
        double value;
        bool integer;
    } cases[] = {
        {"minus zero", -0.0, true},
        {"a half", 0.5, false},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
        {"infinity", INFINITY, false},
        {"largest integer", 268435455, true},
        {"one past it", 268435456, false},
        {"smallest integer", -268435456, true},
        {"one below it", -268435457, false},
        {"one and a half", 1.5, false},
        {"two to the 29th", 536870912, false},
        {"seven", 7, true},
        {"minus one", -1, true},
    };
    for (const Case& c : cases) {
        const ScriptAtom a = ScriptAtom::Number(c.value);
        EXPECT_EQ(a.Kind(), c.integer ? AtomKind::kInteger : AtomKind::kNumber) << c.name;
        if (!std::isnan(c.value)) {
            EXPECT_EQ(a.AsNumber(), c.value) << c.name;
        }
    }
    EXPECT_EQ(ScriptAtom::Number(-0.0).Word(), 0u);
    ScriptAtom a;
    a.SetInt(268435455);
    EXPECT_EQ(a.Word(), 0x7FFFFFF8u);
    a.SetInt(268435456);
    EXPECT_EQ(a.Kind(), AtomKind::kNumber);
    a.SetUInt(0x0FFFFFFF);
    EXPECT_EQ(a.Kind(), AtomKind::kInteger);
    a.SetUInt(0x10000000);
    EXPECT_EQ(a.Kind(), AtomKind::kNumber);
    EXPECT_EQ(a.AsNumber(), 268435456.0);
}

TEST_F(ScriptValues, SpecialsAreTheirWords) {
    EXPECT_EQ(ScriptAtom::Boolean(true).Word(), 50u);
    EXPECT_EQ(ScriptAtom::Boolean(false).Word(), 18u);
    EXPECT_EQ(ScriptAtom::Boolean(true).Kind(), AtomKind::kBoolean);
    EXPECT_EQ(ScriptAtom::Boolean(false).Kind(), AtomKind::kBoolean);
    EXPECT_EQ(ScriptAtom().Word(), 2u);
    EXPECT_EQ(ScriptAtom::Null().Word(), 10u);
}

TEST_F(ScriptValues, AnAbsentTextIsUndefinedBeforeVersionSixAndEmptyFromIt) {
    EXPECT_TRUE(ScriptAtom::Utf8(nullptr, 5).IsUndefined());
    for (int32_t version : {6, 10}) {
        const ScriptAtom absent = ScriptAtom::Utf8(nullptr, version);
        ASSERT_EQ(absent.Kind(), AtomKind::kString) << version;
        EXPECT_TRUE(absent.AsString()->IsEmpty()) << version;
    }
    // An empty text is a string at every version.
    EXPECT_EQ(ScriptAtom::Utf8("", 5).Kind(), AtomKind::kString);
}

TEST_F(ScriptValues, IntegerConversionAndNumberTextRoutines) {
    EXPECT_EQ(in.ToInt32(ScriptAtom::Number(4294967297.5)), 1);
    EXPECT_EQ(in.ToInt32(ScriptAtom::Number(-1.5)), -1);
    EXPECT_EQ(in.ToInt32(ScriptAtom::Number(std::numeric_limits<double>::quiet_NaN())), 0);
    EXPECT_EQ(in.ToInt32(ScriptAtom::String(in.NewString("abc"))), 0);
    EXPECT_EQ(in.ToInt32(ScriptAtom()), 0);
    EXPECT_EQ(avm1::ParseIntRadix("  -ff", 16), -255);
    EXPECT_TRUE(std::isnan(avm1::ParseIntRadix("12", 37)));
    EXPECT_TRUE(std::isnan(avm1::ParseIntRadix("z", 10)));
    EXPECT_EQ(avm1::ParseIntRadix("12z", 10), 12);
    EXPECT_TRUE(avm1::IsOctalDigits("-017"));
    EXPECT_FALSE(avm1::IsOctalDigits("019"));
    EXPECT_TRUE(avm1::IsOctalDigits("0"));
    EXPECT_TRUE(avm1::HasHexPrefix("+0X1"));
    EXPECT_FALSE(avm1::HasHexPrefix("x0"));
}

TEST_F(ScriptValues, MemberStoresCountTheObjectsTheyHold) {
    ScriptObject* holder = in.NewObject();
    ScriptObject* held = in.NewObject();
    EXPECT_EQ(held->refCount(), 0u);
    EXPECT_TRUE(held->inZCT()) << "a new object waits in the zero-count table";
    holder->SetMember(in.Name("a"), Value(held));
    EXPECT_EQ(held->refCount(), 1u);
    EXPECT_FALSE(held->inZCT());
    // The same value stored again changes nothing.
    holder->SetMember(in.Name("a"), Value(held));
    EXPECT_EQ(held->refCount(), 1u);
    holder->SetMember(in.Name("b"), Value(held));
    EXPECT_EQ(held->refCount(), 2u);
    holder->DeleteMember(in.Name("b"));
    EXPECT_EQ(held->refCount(), 1u);
    // Its only holder cleared, the object enters the table again.
    holder->SetMember(in.Name("a"), ScriptAtom::Int(1));
    EXPECT_EQ(held->refCount(), 0u);
    EXPECT_TRUE(held->inZCT());
}

TEST_F(ScriptValues, ACountThatReachesItsLimitSticks) {
    ScriptObject* holder = in.NewObject();
    ScriptObject* held = in.NewObject();
    for (int i = 0; i < 254; ++i) holder->SetMember(in.IntName(i), Value(held));
    EXPECT_TRUE(held->isSticky());
    for (int i = 0; i < 254; ++i) holder->DeleteMember(in.IntName(i));
    EXPECT_TRUE(held->isSticky());
    EXPECT_FALSE(held->inZCT()) << "a sticky count never falls back to the table";
}

TEST_F(ScriptValues, MembersKeepTheirOrderThroughTheIndexDeletionsAndGrowth) {
    in.SetVersion(7);
    ScriptObject* o = in.NewObject();
    // Beyond 8 members the object looks names up through its index; deleting leaves holes that
    // growth removes; the order of creation stays.
    std::vector<std::string> expect;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "m" + std::to_string(i);
        ASSERT_NE(o->SetMember(in.Name(name), ScriptAtom::Int(i)), nullptr);
        expect.push_back(name);
        if (i % 3 == 0) {
            EXPECT_TRUE(o->DeleteMember(in.Name(name)));
            expect.pop_back();
        }
    }
    for (int i = 0; i < 40; ++i) {
        avm1::ScriptVariable* s = o->FindVariable(in.Name("m" + std::to_string(i)), true);
        if (i % 3 == 0) {
            EXPECT_EQ(s, nullptr) << i;
        } else {
            ASSERT_NE(s, nullptr) << i;
            EXPECT_EQ(s->value.Get().AsInt(), i);
        }
    }
    std::vector<std::string> order;
    for (uint32_t i = 0; i < o->SlotCount(); ++i) {
        avm1::ScriptVariable* s = o->Slot(i);
        if (!s->IsHole() && !(s->GetFlags() & avm1::kDontEnum)) order.push_back(s->Name()->ToUTF8());
    }
    EXPECT_EQ(order, expect);
}

TEST_F(ScriptValues, ASiteHintIsTriedFirstAndCheckedByTheSlotsName) {
    in.SetVersion(7);
    ScriptObject* o = in.NewObject();
    ASSERT_NE(o->SetMember(in.Name("x"), ScriptAtom::Int(1)), nullptr);
    ASSERT_NE(o->SetMember(in.Name("y"), ScriptAtom::Int(2)), nullptr);
    // Hints of any number: slots of other names, past the slots.
    for (uint32_t start : {0u, 1u, 7u, 0xFFFFFFFFu}) {
        uint32_t hint = start;
        avm1::ScriptVariable* s = o->FindVariableFast(in.Name("y"), &hint);
        ASSERT_NE(s, nullptr) << start;
        EXPECT_EQ(s->value.Get().AsInt(), 2) << start;
        EXPECT_EQ(o->Slot(hint), s) << start;
        EXPECT_EQ(o->FindVariableFast(in.Name("y"), &hint), s) << start;
    }
    // Two sites of two names keep their own slots; the object's one-entry cache follows the
    // last lookup.
    uint32_t hx = 0, hy = 0;
    EXPECT_EQ(o->FindVariableFast(in.Name("x"), &hx)->value.Get().AsInt(), 1);
    EXPECT_EQ(o->FindVariableFast(in.Name("y"), &hy)->value.Get().AsInt(), 2);
    EXPECT_EQ(o->FindVariableFast(in.Name("x"), &hx), o->FindVariableFast(in.Name("x")));
    // The slot a hint names becomes a hole, then the member moves when growth removes holes.
    EXPECT_TRUE(o->DeleteMember(in.Name("x")));
    EXPECT_EQ(o->FindVariableFast(in.Name("x"), &hx), nullptr);
    uint32_t missing = 5;
    EXPECT_EQ(o->FindVariableFast(in.Name("z"), &missing), nullptr);
    EXPECT_EQ(missing, 5u) << "a miss leaves the hint";
    ASSERT_NE(o->SetMember(in.Name("x"), ScriptAtom::Int(3)), nullptr);
    for (int i = 0; i < 6; ++i)
        ASSERT_NE(o->SetMember(in.Name("m" + std::to_string(i)), ScriptAtom::Int(i)), nullptr);
    avm1::ScriptVariable* x = o->FindVariableFast(in.Name("x"), &hx);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->value.Get().AsInt(), 3);
    EXPECT_EQ(o->Slot(hx), x);
    EXPECT_EQ(o->FindVariableFast(in.Name("y"), &hy)->value.Get().AsInt(), 2);
    EXPECT_EQ(o->Slot(hy)->Name(), in.Name("y"));
}

// The quick member paths trust the object's plain flags: each fact they stand for must turn
// them off when it starts to hold and back on when it stops.
TEST_F(ScriptValues, PlainMemberFlagsFollowKindLinksAndDestruction) {
    using avm1::ObjectKind;
    struct Case {
        const char* name;
        ObjectKind kind;
        bool reads, stores;
    } cases[] = {
        {"plain", ObjectKind::kPlain, true, true},
        {"date", ObjectKind::kDate, true, true},
        {"string", ObjectKind::kString, false, false},
        {"array", ObjectKind::kArray, true, false},
        {"shared data", ObjectKind::kSharedObjectData, true, false},
    };
    for (const Case& c : cases) {
        ScriptObject* o = in.NewObject(c.kind, in.ObjectPrototype());
        EXPECT_EQ(o->PlainReads(), c.reads) << c.name;
        EXPECT_EQ(o->PlainStores(), c.stores) << c.name;
        o->SetKind(ObjectKind::kPlain);
        EXPECT_TRUE(o->PlainReads() && o->PlainStores()) << c.name << " made plain";
    }
    ScriptObject* o = in.NewObject();
    ScriptObject* owner = in.NewObject(ObjectKind::kSharedObjectData, in.ObjectPrototype());
    o->AddSharedDataLink(owner);
    EXPECT_TRUE(o->PlainReads());
    EXPECT_FALSE(o->PlainStores()) << "linked to shared data";
    o->RemoveSharedDataLink(owner);
    EXPECT_TRUE(o->PlainStores()) << "unlinked";
    o->Destroy();
    EXPECT_FALSE(o->PlainStores()) << "destroyed";
}

TEST_F(ScriptValues, NamesIgnoreCaseBelowVersionSeven) {
    ScriptObject* o = in.NewObject();
    in.SetVersion(6);
    o->SetMember(in.Name("Width"), ScriptAtom::Int(1));
    o->SetMember(in.Name("WIDTH"), ScriptAtom::Int(2));
    avm1::ScriptVariable* s = o->FindVariable(in.Name("width"), false);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->value.Get().AsInt(), 2) << "one member under both spellings";
    EXPECT_EQ(s->Name()->ToUTF8(), "Width") << "the first spelling names it";
    in.SetVersion(7);
    o->SetMember(in.Name("width"), ScriptAtom::Int(3));
    EXPECT_EQ(o->FindVariable(in.Name("Width"), true)->value.Get().AsInt(), 2);
    EXPECT_EQ(o->FindVariable(in.Name("width"), true)->value.Get().AsInt(), 3);
}

TEST_F(ScriptValues, IntegerNamesAreTheDecimalNamesOfTheirText) {
    // Cached and uncached integers, both signs and the ends of the range.
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {{0, "0"},           {7, "7"},           {99, "99"},         {1000, "1000"},
                 {999999, "999999"}, {1000000, "1000000"}, {-1, "-1"},       {-2147483647 - 1, "-2147483648"},
                 {2147483647, "2147483647"}};
    for (const auto& c : cases) {
        StringRep16* n = in.IntName(c.value);
        EXPECT_EQ(n->ToUTF8(), c.text);
        EXPECT_EQ(n, in.Name(c.text)) << c.text << ": the interned name of the same text";
        ASSERT_TRUE(n->HasIntegerValue()) << c.text;
        EXPECT_EQ(n->IntegerValue(), c.value) << c.text;
        EXPECT_EQ(in.IntName(c.value), n) << c.text << ": made once";
    }
}

TEST_F(ScriptValues, AttributesRefuseStoresAndDeletesAndHideMembersByVersion) {
    in.SetVersion(7);
    ScriptObject* o = in.NewObject();
    o->SetMember(in.Name("fixed"), ScriptAtom::Int(1), avm1::kReadOnly | avm1::kDontDelete);
    EXPECT_EQ(o->SetMember(in.Name("fixed"), ScriptAtom::Int(2)), nullptr);
    EXPECT_NE(o->SetMember(in.Name("fixed"), ScriptAtom::Int(3), avm1::kWriteReadOnly), nullptr);
    EXPECT_EQ(o->FindVariable(in.Name("fixed"), true)->value.Get().AsInt(), 3);
    EXPECT_EQ(o->FindVariable(in.Name("fixed"), true)->GetFlags() & avm1::kWriteReadOnly, 0)
        << "the write-anyway bit is never recorded";
    EXPECT_FALSE(o->DeleteMember(in.Name("fixed")));
    o->SetMember(in.Name("late"), ScriptAtom::Int(1), avm1::kVersion8);
    EXPECT_EQ(o->FindVisible(in.Name("late"), 7), nullptr);
    EXPECT_NE(o->FindVisible(in.Name("late"), 8), nullptr);
    EXPECT_FALSE(ScriptObject::VisibleTo(avm1::kVersion6, 5));
    EXPECT_TRUE(ScriptObject::VisibleTo(avm1::kVersion6, 6));
    EXPECT_FALSE(ScriptObject::VisibleTo(avm1::kVersion10, 9));
}

// The member array and its index grow as the object fills: the array doubles only when three
// quarters of it is named (holes are squeezed out first), the index comes with the ninth
// member and doubles when used entries times 5 plus 5 reach 4 times its size.
TEST_F(ScriptValues, TheMemberArrayAndItsIndexGrowByTheirLoadRules) {
    in.SetVersion(7);
    auto make = [&](uint32_t capacity) {
        return new (in.Heap(), ScriptObject::kAllocFlags) ScriptObject(&in, capacity);
    };
    ScriptObject* o = make(0);
    EXPECT_EQ(o->Capacity(), 4u);
    for (int i = 0; i < 4; ++i) o->SetMember(in.Name("a" + std::to_string(i)), ScriptAtom::Int(i));
    EXPECT_EQ(o->Capacity(), 4u);
    o->SetMember(in.Name("a4"), ScriptAtom::Int(4));
    EXPECT_EQ(o->Capacity(), 8u);

    ScriptObject* holes = make(0);
    for (int i = 0; i < 4; ++i) holes->SetMember(in.Name("h" + std::to_string(i)), ScriptAtom::Int(i));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(holes->DeleteMember(in.Name("h" + std::to_string(i))));
    holes->SetMember(in.Name("h4"), ScriptAtom::Int(4));
    EXPECT_EQ(holes->Capacity(), 4u) << "the holes made room";
    EXPECT_EQ(holes->SlotCount(), 2u);
    ASSERT_NE(holes->FindVariable(in.Name("h3"), true), nullptr);
    EXPECT_EQ(holes->FindVariable(in.Name("h3"), true)->value.Get().AsInt(), 3);

    ScriptObject* big = make(0);
    for (int i = 0; i < 8; ++i) big->SetMember(in.Name("b" + std::to_string(i)), ScriptAtom::Int(i));
    EXPECT_EQ(big->IndexCapacity(), 0u) << "eight members are scanned";
    big->SetMember(in.Name("b8"), ScriptAtom::Int(8));
    EXPECT_EQ(big->IndexCapacity(), 16u);
    for (int i = 9; i < 12; ++i) big->SetMember(in.Name("b" + std::to_string(i)), ScriptAtom::Int(i));
    EXPECT_EQ(big->IndexCapacity(), 16u);
    big->SetMember(in.Name("b12"), ScriptAtom::Int(12));
    EXPECT_EQ(big->IndexCapacity(), 32u);
    for (int i = 0; i < 13; ++i) {
        avm1::ScriptVariable* s = big->FindVariable(in.Name("B" + std::to_string(i)), false);
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(s->value.Get().AsInt(), i);
    }

    // An object made for many members has its index from the start, of the next power of two.
    EXPECT_EQ(make(8)->IndexCapacity(), 8u);
    EXPECT_EQ(make(9)->IndexCapacity(), 16u);
    EXPECT_EQ(make(7)->IndexCapacity(), 0u);
}

// Members named by array indexes ("0", "1", ...) keep a table of their own beside the hash
// index. Stores and deletes in a random order, of indexes in the table, just past it and far
// beyond, of other texts of the same numbers and of letters, with the squeezes and rebuilds
// they cause: after each change every name finds exactly the member a plain model holds.
TEST_F(ScriptValues, ArrayIndexMembersAreFoundThroughEveryChangeOfTheirTable) {
    in.SetVersion(7);
    std::vector<StringRep16*> names;
    for (int i = 0; i < 200; ++i) names.push_back(in.IntName(i));
    for (int i : {4095, 4096, 65536, 1 << 22, 999999, 2147483647}) names.push_back(in.IntName(i));
    // Other texts of small numbers are other names.
    for (const char* text : {" 5", "05", "+5", "-5", "5.0", "00", "-0", "9999999999", "x", "length", "y7"})
        names.push_back(in.Name(text));

    ScriptObject* o = in.NewObject();
    std::map<StringRep16*, int32_t> model;
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto check = [&](StringRep16* n, int step) {
        avm1::ScriptVariable* s = o->FindVariable(n, true);
        const auto m = model.find(n);
        if (m == model.end()) {
            EXPECT_EQ(s, nullptr) << "step " << step;
            return;
        }
        ASSERT_NE(s, nullptr) << "step " << step;
        EXPECT_EQ(s->Name(), n) << "step " << step;
        EXPECT_EQ(s->value.Get().AsInt(), m->second) << "step " << step;
        EXPECT_EQ(o->FindVariable(n, false), s) << "step " << step;
    };
    for (int step = 0; step < 3000; ++step) {
        // Mostly the first indexes in order (an array filling up), then anything.
        StringRep16* n = step < 150 ? names[size_t(step)] : names[next(uint32_t(names.size()))];
        if (step >= 150 && next(3) == 0) {
            EXPECT_EQ(o->DeleteMember(n), model.erase(n) == 1) << "step " << step;
        } else {
            ASSERT_NE(o->SetMember(n, ScriptAtom::Int(step)), nullptr) << "step " << step;
            model[n] = step;
        }
        check(n, step);
        if (step % 100 == 99)
            for (StringRep16* each : names) check(each, step);
    }
    // Enumeration sees the slots as they were made, whichever table finds them.
    uint32_t named = 0;
    for (uint32_t i = 0; i < o->SlotCount(); ++i)
        if (!o->Slot(i)->IsHole() && model.count(o->Slot(i)->Name())) ++named;
    EXPECT_EQ(named, model.size());

    // An index the object lacks is read from its prototype, until the object has its own,
    // again once that is deleted, and from the new prototype after a change of it.
    ScriptObject* a = in.NewArray();
    for (int i = 0; i < 40; ++i)
        if (i != 30) a->SetMember(in.IntName(i), ScriptAtom::Int(i));
    ScriptObject* first = in.NewObject();
    ScriptObject* second = in.NewObject();
    first->SetMember(in.IntName(30), ScriptAtom::Int(-1));
    second->SetMember(in.IntName(30), ScriptAtom::Int(-2));
    a->SetProto(ScriptAtom::Object(first));
    auto read = [&] {
        ScriptAtom v;
        return in.GetMember(a, in.IntName(30), &v) ? v.AsInt() : 0;
    };
    EXPECT_EQ(read(), -1);
    a->SetMember(in.IntName(30), ScriptAtom::Int(30));
    EXPECT_EQ(read(), 30);
    EXPECT_TRUE(a->DeleteMember(in.IntName(30)));
    EXPECT_EQ(read(), -1);
    a->SetProto(ScriptAtom::Object(second));
    EXPECT_EQ(read(), -2);
}

// Stores of new names into a large object that also loses members meanwhile: every member
// stored is found afterwards by either case rule, a deleted one is not, and a name stored
// again by another case below version 7 takes the existing member. The prototype is found
// wherever its member lies, and not once that member is gone.
TEST_F(ScriptValues, ALargeObjectFindsEveryMemberItGainsAndLoses) {
    in.SetVersion(7);
    ScriptObject* o = in.NewObject();
    auto name = [&](const char* prefix, int i) { return in.Name(prefix + std::to_string(i)); };
    for (int i = 0; i < 60; ++i) {
        ASSERT_NE(o->SetMember(name("m", i), ScriptAtom::Int(i)), nullptr);
        if (i % 3 == 1) EXPECT_TRUE(o->DeleteMember(name("m", i - 1)));
    }
    for (int i = 0; i < 60; ++i) {
        avm1::ScriptVariable* s = o->FindVariable(name("m", i), true);
        if (i % 3 == 0 && i < 59) {
            EXPECT_EQ(s, nullptr) << i;
            continue;
        }
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(s->value.Get().AsInt(), i);
        EXPECT_EQ(o->FindVariable(name("M", i), false), s) << i;
    }
    in.SetVersion(6);
    const uint32_t slots = o->SlotCount();
    ASSERT_NE(o->SetMember(name("M", 5), ScriptAtom::Int(-5)), nullptr);
    EXPECT_EQ(o->SlotCount(), slots) << "the same member by another case";
    EXPECT_EQ(o->FindVariable(name("m", 5), true)->value.Get().AsInt(), -5);
    ASSERT_NE(o->SetMember(name("n", 1), ScriptAtom::Int(1)), nullptr);
    EXPECT_NE(o->FindVariable(name("N", 1), false), nullptr);

    in.SetVersion(7);
    ScriptObject* p = in.NewObject();
    ScriptObject* late = new (in.Heap(), ScriptObject::kAllocFlags) ScriptObject(&in, 0);
    for (int i = 0; i < 20; ++i) late->SetMember(name("x", i), ScriptAtom::Int(i));
    EXPECT_EQ(late->GetProto(), nullptr);
    late->SetProto(ScriptAtom::Object(p));
    EXPECT_EQ(late->GetProto(), p) << "a prototype member after many others";
    o->SetProto(ScriptAtom::Object(p));
    EXPECT_EQ(o->GetProto(), p);
    late->SetMember(in.Name("__proto__"), ScriptAtom::Int(0));
    EXPECT_EQ(late->GetProto(), nullptr) << "no object there";
}

// The member slots live in a collected element array that the marker traces 250 slots a
// step: an object of 1000 members keeps every member through collections, in the array its
// growth doubled up to 1024 slots, and lets them all go with it.
TEST_F(ScriptValues, TheMemberArrayIsTracedInStepsAndHoldsEveryMemberWhileItsObjectLives) {
    in.SetVersion(7);
    corvex::GC* gc = in.Heap();
    ScriptObject* o = in.NewObject();
    in.AddRoot(o);
    std::vector<corvex::GCWeakReference*> weak;
    weak.reserve(1000);
    corvex::GCRoot weakRoot(gc, weak.data(), weak.capacity() * sizeof(weak[0]));
    for (int i = 0; i < 1000; ++i) StoreNewObject(o, i, &weak);
    EXPECT_EQ(o->Capacity(), 1024u);
    const MemberArray* array = MemberArray::FromElements(o->Slot(0));
    ASSERT_EQ(array->Count(), 1024u);
    in.Collect();
    gc->startIncrementalMark();
    std::vector<bool> more;
    for (size_t cursor = 0; cursor < 5; ++cursor)
        more.push_back(const_cast<MemberArray*>(array)->gcTrace(gc, cursor));
    EXPECT_EQ(more, (std::vector<bool>{true, true, true, true, false}));
    gc->finishIncrementalMark(false, true);
    EXPECT_EQ(Alive(weak, o), 1000u);
    in.Collect();
    EXPECT_EQ(Alive(weak, o), 1000u);
    in.RemoveRoot(o);
    in.Collect();
    in.Collect();
    EXPECT_EQ(Alive(weak), 0u);
}

// Stores name the object to the barrier, not its member array: an object and its array both
// marked already are traced again, so that objects made during the mark and held only by
// members stored then survive it. So do members that make the array grow meanwhile.
TEST_F(ScriptValues, AMemberStoredWhileTheHeapMarksSurvivesTheCollection) {
    struct Case {
        const char* what;
        int members;  // members before the mark starts
        int stored;   // members 0 .. stored - 1 given new objects during the mark
    } cases[] = {
        {"over a member of a small object", 3, 1},
        {"a new member of a small object", 2, 3},
        {"over a member of a large object", 1000, 600},
        {"members that make the array grow", 4, 70},
    };
    in.SetVersion(7);
    corvex::GC* gc = in.Heap();
    for (const Case& c : cases) {
        ScriptObject* o = in.NewObject();
        in.AddRoot(o);
        for (int i = 0; i < c.members; ++i) ASSERT_NE(o->SetMember(Member(i), ScriptAtom::Int(i)), nullptr);
        const MemberArray* array = MemberArray::FromElements(o->Slot(0));
        std::vector<corvex::GCWeakReference*> weak;
        weak.reserve(size_t(c.stored));
        corvex::GCRoot weakRoot(gc, weak.data(), weak.capacity() * sizeof(weak[0]));
        // A mark of the heap's own may have begun; this one starts afresh.
        in.Collect();
        gc->startIncrementalMark();
        while (!(corvex::GC::isMarked(o) && corvex::GC::isMarked(array)) && gc->isMarking())
            gc->incrementalMarkSlice();
        ASSERT_TRUE(gc->isMarking()) << c.what;
        for (int i = 0; i < c.stored; ++i) StoreNewObject(o, i, &weak);
        gc->finishIncrementalMark(false, true);
        EXPECT_EQ(Alive(weak, o), size_t(c.stored)) << c.what;
        in.RemoveRoot(o);
        in.Collect();
        EXPECT_EQ(Alive(weak), 0u) << c.what;
    }
}

// A sweep keeps the array that growth replaced until a later sweep finalizes it: the members
// it moved to the new array are not let go a second time then.
TEST_F(ScriptValues, MembersMovedByGrowthDuringASweepAreReleasedOnce) {
    corvex::GC* gc = in.Heap();
    ScriptObject* o = in.NewObject();
    in.AddRoot(o);
    ScriptObject* held = in.NewObject();
    ASSERT_NE(o->SetMember(Member(0), Value(held)), nullptr);
    corvex::GCWeakReference* weak = gc->getWeakReference(held);
    corvex::GCRoot weakRoot(gc, &weak, sizeof weak);
    struct Grower : corvex::GCCallback {
        using GCCallback::GCCallback;
        void presweep() override {
            if (o) {
                for (StringRep16* name : names) o->SetMember(name, ScriptAtom::Int(1));
                o = nullptr;
            }
        }
        ScriptObject* o = nullptr;
        std::vector<StringRep16*> names;
    } grower(gc);
    for (int i = 1; i <= 4; ++i) grower.names.push_back(Member(i));
    const uint32_t before = o->Capacity();
    grower.o = o;
    in.Collect();
    ASSERT_EQ(grower.o, nullptr);
    EXPECT_GT(o->Capacity(), before) << "the array grew in the sweep";
    in.Collect();
    in.Collect();
    ASSERT_NE(weak->get(), nullptr);
    EXPECT_EQ(held->refCount(), 1u);
    EXPECT_EQ(o->FindVariable(Member(0), true)->value.Get().AsObject(), held);
    in.RemoveRoot(o);
}

// ---- the property table: watches and getter/setter properties

using HookTable = avm1::HeapScriptNameHashTable;

const HookTable* Hooks(const ScriptObject* o) { return o->Aux()->properties; }

// A record of the property table, what it holds and the table's array live while their
// object does, through collections, and go with it.
TEST_F(ScriptValues, AHookRecordAndWhatItHoldsLiveOnlyWhileTheirObjectDoes) {
    in.SetVersion(7);
    corvex::GC* gc = in.Heap();
    ScriptObject* o = in.NewObject();
    in.AddRoot(o);
    auto function = [&] { return ScriptAtom::Object(in.NewNative([](avm1::NativeCall&) { return ScriptAtom(); })); };
    std::vector<corvex::GCWeakReference*> weak;
    weak.reserve(8);
    corvex::GCRoot weakRoot(gc, weak.data(), weak.capacity() * sizeof(weak[0]));
    auto keep = [&](const ScriptAtom& v) { weak.push_back(gc->getWeakReference(v.AsObject())); };
    {
        const ScriptAtom callback = function(), data = Value(in.NewObject()), getter = function(), setter = function();
        ASSERT_TRUE(o->Watch(in.Name("w"), callback, data, true));
        ASSERT_TRUE(o->AddProperty(in.Name("p"), getter, setter, 0));
        for (const ScriptAtom& v : {callback, data, getter, setter}) keep(v);
    }
    avm1::ScriptPropertyRecord* watch = o->FindPropertyRecord(in.Name("w"), true);
    avm1::ScriptPropertyRecord* property = o->FindPropertyRecord(in.Name("p"), true);
    ASSERT_TRUE(watch && property);
    weak.push_back(gc->getWeakReference(watch));
    weak.push_back(gc->getWeakReference(property));
    weak.push_back(gc->getWeakReference(Hooks(o)->Array()));
    for (int round = 0; round < 2; ++round) {
        in.Collect();
        for (size_t i = 0; i < weak.size(); ++i) EXPECT_NE(weak[i]->get(), nullptr) << "round " << round << " item " << i;
    }
    EXPECT_EQ(o->FindPropertyRecord(in.Name("w"), true), watch);
    EXPECT_EQ(watch->watchData.Get().AsObject(), weak[1]->get());
    EXPECT_EQ(property->setter.Get().AsObject(), weak[3]->get());
    in.RemoveRoot(o);
    in.Collect();
    in.Collect();
    for (size_t i = 0; i < weak.size(); ++i) EXPECT_EQ(weak[i]->get(), nullptr) << "item " << i;
}

// Table stores name the auxiliary record, record stores the record: whatever is stored into
// a table and record the mark has passed already, new watches that make the table grow
// included, survives the collection.
TEST_F(ScriptValues, AHookStoredWhileTheHeapMarksSurvivesTheCollection) {
    struct Case {
        const char* what;
        int before;  // watches "m0" .. before the mark starts
        int during;  // watches "m0" .. given new data objects during the mark (new ones past `before`)
    } cases[] = {
        {"new data in a record marked already", 2, 1},
        {"a new record in a table marked already", 1, 2},
        {"new records that make the table grow", 3, 40},
    };
    in.SetVersion(7);
    corvex::GC* gc = in.Heap();
    const ScriptAtom callback = ScriptAtom::Object(in.NewNative([](avm1::NativeCall&) { return ScriptAtom(); }));
    in.AddRoot(callback.AsObject());
    for (const Case& c : cases) {
        ScriptObject* o = in.NewObject();
        in.AddRoot(o);
        for (int i = 0; i < c.before; ++i) ASSERT_TRUE(o->Watch(Member(i), callback, ScriptAtom::Int(i), true));
        const HookTable::Slots* array = Hooks(o)->Array();
        const avm1::ScriptPropertyRecord* first = o->FindPropertyRecord(Member(0), true);
        std::vector<corvex::GCWeakReference*> weak;
        weak.reserve(size_t(c.during));
        corvex::GCRoot weakRoot(gc, weak.data(), weak.capacity() * sizeof(weak[0]));
        in.Collect();
        gc->startIncrementalMark();
        while (!(corvex::GC::isMarked(o) && corvex::GC::isMarked(o->Aux()) && corvex::GC::isMarked(array) &&
                 corvex::GC::isMarked(first)) &&
               gc->isMarking())
            gc->incrementalMarkSlice();
        ASSERT_TRUE(gc->isMarking()) << c.what;
        for (int i = 0; i < c.during; ++i) {
            ScriptObject* data = in.NewObject();
            ASSERT_TRUE(o->Watch(Member(i), callback, Value(data), true)) << c.what;
            weak.push_back(gc->getWeakReference(data));
        }
        gc->finishIncrementalMark(false, true);
        for (int i = 0; i < c.during; ++i) {
            const avm1::ScriptPropertyRecord* r = o->FindPropertyRecord(Member(i), true);
            ASSERT_NE(r, nullptr) << c.what << " " << i;
            EXPECT_EQ(r->watchData.Get().AsObject(), weak[size_t(i)]->get()) << c.what << " " << i;
            EXPECT_NE(weak[size_t(i)]->get(), nullptr) << c.what << " " << i;
        }
        in.RemoveRoot(o);
        in.Collect();
        for (int i = 0; i < c.during; ++i) EXPECT_EQ(weak[size_t(i)]->get(), nullptr) << c.what << " " << i;
    }
    in.RemoveRoot(callback.AsObject());
}

// Watches added and removed in sequences: every name watched last finds its own record
// whatever growth and removals did in between, and no removed one finds any. A rebuild with
// five or more removed entries keeps its capacity; else it doubles.
TEST_F(ScriptValues, TheHookTableFindsWhatItHoldsThroughGrowthAndRemovals) {
    struct Step {
        int from, to;  // names m<from> .. m<to - 1>
        bool watch;    // watch them, or unwatch them
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        uint32_t capacity;
    } cases[] = {
        {"twelve fill the first sixteen slots", {{0, 12, true}}, 16},
        {"the thirteenth doubles them", {{0, 13, true}}, 32},
        {"past several doublings", {{0, 100, true}}, 128},
        {"removals leave the rest found", {{0, 12, true}, {0, 12, false}, {4, 8, true}}, 16},
        {"a rebuild over five removed entries keeps the capacity",
         {{0, 6, true}, {0, 6, false}, {6, 13, true}},
         16},
        // 64 slots: the rebuild at 51 used entries has 20 removed ones and keeps 64, the next doubles.
        {"removed and watched again across growth",
         {{0, 40, true}, {10, 30, false}, {15, 60, true}, {0, 5, false}},
         128},
    };
    in.SetVersion(7);
    const ScriptAtom callback = ScriptAtom::Object(in.NewNative([](avm1::NativeCall&) { return ScriptAtom(); }));
    for (const Case& c : cases) {
        ScriptObject* o = in.NewObject();
        std::map<int, avm1::ScriptPropertyRecord*> expected;
        for (const Step& s : c.steps)
            for (int i = s.from; i < s.to; ++i) {
                if (s.watch) {
                    ASSERT_TRUE(o->Watch(Member(i), callback, ScriptAtom::Int(i), true)) << c.what;
                    expected[i] = o->FindPropertyRecord(Member(i), true);
                } else {
                    EXPECT_TRUE(o->Unwatch(Member(i))) << c.what << " " << i;
                    expected.erase(i);
                }
            }
        EXPECT_EQ(Hooks(o)->capacity, c.capacity) << c.what;
        EXPECT_EQ(Hooks(o)->Array()->Count(), c.capacity) << c.what;
        for (int i = 0; i < 100; ++i) {
            avm1::ScriptPropertyRecord* r = o->FindPropertyRecord(Member(i), true);
            auto it = expected.find(i);
            if (it == expected.end()) {
                EXPECT_EQ(r, nullptr) << c.what << " " << i;
                continue;
            }
            ASSERT_NE(r, nullptr) << c.what << " " << i;
            EXPECT_EQ(r, it->second) << c.what << " " << i;
            EXPECT_EQ(r->watchData.Get().AsInt(), i) << c.what;
            EXPECT_EQ(o->FindPropertyRecord(in.Name("M" + std::to_string(i)), false), r) << c.what << " " << i;
        }
    }
}

// A watch whose callback unwatches its own name and watches another: the store ends its
// guard on the record it began with, which the removal left alone, and the new record's
// watch is called for the next store.
TEST_F(ScriptValues, AWatchThatRemovesItselfLeavesTheNextRecordsGuardAlone) {
    for (int version : {6, 7}) {
        in.SetVersion(version);
        ScriptObject* o = in.NewObject();
        in.AddRoot(o);
        int calls = 0;
        const ScriptAtom counter = ScriptAtom::Object(in.NewNative([&calls](avm1::NativeCall& call) {
            ++calls;
            return call.Arg(2);
        }));
        const ScriptAtom swap = ScriptAtom::Object(in.NewNative([&](avm1::NativeCall& call) {
            EXPECT_TRUE(o->Unwatch(in.Name("a")));
            EXPECT_TRUE(o->Watch(in.Name("b"), counter, ScriptAtom(), true));
            return call.Arg(2);
        }));
        ASSERT_TRUE(o->Watch(in.Name("a"), swap, ScriptAtom(), true));
        ASSERT_NE(o->SetMember(in.Name("a"), ScriptAtom::Int(1)), nullptr);
        const avm1::ScriptPropertyRecord* b = o->FindPropertyRecord(in.Name("b"), true);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->depth, 0) << version;
        EXPECT_FALSE(b->busy) << version;
        ASSERT_NE(o->SetMember(in.Name("b"), ScriptAtom::Int(2)), nullptr);
        EXPECT_EQ(calls, 1) << version;
        in.RemoveRoot(o);
    }
}

}  // namespace
