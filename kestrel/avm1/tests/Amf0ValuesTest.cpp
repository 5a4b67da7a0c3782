// Values in the AMF0 byte form: objects met again are written as references to the object
// table, the table's marks go when the write ends, and reading restores the sharing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/Amf0Values.h"
#include "kestrel/avm1/object/ScriptBoundValue.h"
#include "kestrel/avm1/tests/ClipMovie.h"
#include "kestrel/avm1/tests/MoviePlayer.h"
#include "kestrel/avm1/tests/ScriptCode.h"

namespace {

using namespace avm1;

class Amf0Values : public ::testing::Test {
protected:
    avm1::Interpreter in{[](const std::string&) {}};
    avm1::Interpreter::Entry entry{in.Heap()};

    ScriptAtom GlobalValue(const char* name)
    {
        ScriptVariable* s = in.Global()->FindVariableByName(name);
        return s ? s->value.Get() : ScriptAtom();
    }

    ScriptObject* Kept(ScriptObject* o, const char* name)
    {
        in.Global()->SetMemberByName(name, ScriptAtom::Object(o));
        return o;
    }
};

TEST_F(Amf0Values, AnObjectMetAgainIsAReferenceAndTheMarksGoAfterTheWrite) {
    ScriptObject* self = Kept(in.NewObject(), "self");
    self->SetMemberByName("me", ScriptAtom::Object(self));
    std::vector<uint8_t> bytes;
    amf0::WriteValues({ScriptAtom::Object(self), ScriptAtom::Object(self)}, &bytes);
    const std::vector<uint8_t> expect = {
        3,                                  // object, table index 0
        0, 2, 'm', 'e', 7, 0, 0,            // me: reference to index 0
        0, 0, 9,                            // end
        7, 0, 0,                            // the second value: the same object again
    };
    EXPECT_EQ(bytes, expect);
    EXPECT_EQ(self->Aux()->serialIndex, -1);

    // A later write starts a table of its own: the object is written in full again.
    std::vector<uint8_t> again;
    amf0::WriteValues({ScriptAtom::Object(self)}, &again);
    EXPECT_EQ(again, std::vector<uint8_t>(expect.begin(), expect.begin() + 11));

    AtomVector read;
    ASSERT_TRUE(amf0::ReadValues(in, bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 2u);
    ScriptObject* o = read[0].AsObject();
    ASSERT_TRUE(o);
    EXPECT_EQ(read[1].AsObject(), o);
    EXPECT_EQ(o->FindVariableByName("me")->value.Get().AsObject(), o);
}

TEST_F(Amf0Values, SharedPropertiesReferToTheDataObjectAsTheFirstEntry) {
    ScriptObject* data = Kept(in.NewObject(), "data");
    ScriptObject* inner = Kept(in.NewObject(), "inner");
    data->SetMemberByName("a", ScriptAtom::Object(inner));
    data->SetMemberByName("b", ScriptAtom::Object(inner));
    inner->SetMemberByName("up", ScriptAtom::Object(data));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(amf0::WriteProperties(data, &bytes));
    const std::vector<uint8_t> expect = {
        0, 1, 'a', 3,                       // a: object, table index 1
        0, 2, 'u', 'p', 7, 0, 0,            // up: the data object, index 0
        0, 0, 9, 0,                         // end of a, then a's flag byte
        0, 1, 'b', 7, 0, 1, 0,              // b: reference to index 1, flag byte
    };
    EXPECT_EQ(bytes, expect);
    EXPECT_EQ(data->Aux()->serialIndex, -1);
    EXPECT_EQ(inner->Aux()->serialIndex, -1);
}

// An instance of a class registered with Object.registerClass travels as a typed object and
// comes back an instance of that class, its constructor run on it after its members.
TEST_F(Amf0Values, InstancesOfRegisteredClassesAreTypedObjects) {
    using namespace avm1test;
    ActionAssembler a;
    Seq({Let("ctorRuns", I(0)), Let("Pt", Fn({}, Let("ctorRuns", Op2(Var("ctorRuns"), I(1), kActionAdd2)))),
         Put(Get(Var("Pt"), S("prototype")), S("hi"), Fn({}, Return(S("hi")))),
         Do(Call(Var("Object"), "registerClass", {S("Pt"), Var("Pt")})), Let("p", New("Pt", {})),
         Put(Var("p"), S("x"), I(3)), Let("plain", Obj({{"x", I(4)}}))})(a);
    const std::vector<uint8_t> code = a.Bytes();
    ASSERT_TRUE(in.RunBlock(code.data(), int32_t(code.size()), 8, nullptr));
    ScriptObject* p = GlobalValue("p").AsObject();
    ASSERT_TRUE(p);
    std::vector<uint8_t> bytes;
    amf0::WriteValues({ScriptAtom::Object(p), GlobalValue("plain")}, &bytes);
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5), (std::vector<uint8_t>{16, 0, 2, 'P', 't'}));

    AtomVector read;
    ASSERT_TRUE(amf0::ReadValues(in, bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 2u);
    ScriptObject* back = read[0].AsObject();
    ASSERT_TRUE(back);
    ScriptObject* cls = GlobalValue("Pt").AsObject();
    EXPECT_EQ(back->GetProto(), cls->FindVariableByName("prototype")->value.Get().AsObject());
    EXPECT_EQ(back->FindVariableByName("x")->value.Get().AsNumber(), 3);
    EXPECT_EQ(GlobalValue("ctorRuns").AsNumber(), 2);
    // A plain object stays plain.
    EXPECT_EQ(read[1].AsObject()->GetProto(), in.ObjectPrototype());
    EXPECT_EQ(GlobalValue("ctorRuns").AsNumber(), 2);
}

// XML documents go as their text and come back as documents; instances of the other
// built-in classes have no form; a prototype's enumerable members travel with the object.
TEST_F(Amf0Values, DocumentsTextsAndPrototypeMembers) {
    using namespace avm1test;
    ActionAssembler a;
    Seq({Let("doc", New("XML", {S("<a>b</a>")})), Let("snd", New("Sound", {})), Let("base", Obj({{"p", I(1)}})),
         Let("o", Obj({{"q", I(2)}})), Put(Var("o"), S("__proto__"), Var("base"))})(a);
    const std::vector<uint8_t> code = a.Bytes();
    ASSERT_TRUE(in.RunBlock(code.data(), int32_t(code.size()), 8, nullptr));
    std::vector<uint8_t> bytes;
    amf0::WriteValues({GlobalValue("doc"), GlobalValue("snd"), GlobalValue("o")}, &bytes);
    const std::vector<uint8_t> expect = {
        15, 0, 0, 0, 8, '<', 'a', '>', 'b', '<', '/', 'a', '>',  // the document's text
        13,                                                      // the sound: no form
        3, 0, 1, 'q', 0, 0x40, 0, 0, 0, 0, 0, 0, 0,              // q: 2
        0, 1, 'p', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,              // p (of the prototype): 1
        0, 0, 9,
    };
    EXPECT_EQ(bytes, expect);
    AtomVector read;
    ASSERT_TRUE(amf0::ReadValues(in, bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 3u);
    ScriptObject* doc = read[0].AsObject();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Kind(), ObjectKind::kXML);
    EXPECT_EQ(in.ToUtf8(read[0]), "<a>b</a>");
    EXPECT_TRUE(read[1].IsUndefined());
    ASSERT_TRUE(read[2].AsObject());
    EXPECT_EQ(read[2].AsObject()->FindVariableByName("p")->value.Get().AsNumber(), 1);
}

// A document met before an object that is met twice: references after it still name that
// object, whichever reader numbers them.
TEST_F(Amf0Values, ReferencesAfterADocumentNameTheirObject) {
    using namespace avm1test;
    ActionAssembler a;
    Seq({Let("doc", New("XML", {S("<a>b</a>")})), Let("o", Obj({{"q", I(2)}}))})(a);
    const std::vector<uint8_t> code = a.Bytes();
    ASSERT_TRUE(in.RunBlock(code.data(), int32_t(code.size()), 8, nullptr));
    std::vector<uint8_t> bytes;
    amf0::WriteValues({GlobalValue("doc"), GlobalValue("o"), GlobalValue("doc"), GlobalValue("o")}, &bytes);
    const std::vector<uint8_t> doc = {15, 0, 0, 0, 8, '<', 'a', '>', 'b', '<', '/', 'a', '>'};
    std::vector<uint8_t> expect = doc;
    expect.insert(expect.end(), {3, 0, 1, 'q', 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    expect.insert(expect.end(), doc.begin(), doc.end());
    expect.insert(expect.end(), {7, 0, 0});
    EXPECT_EQ(bytes, expect);
    AtomVector read;
    ASSERT_TRUE(amf0::ReadValues(in, bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 4u);
    ASSERT_TRUE(read[1].AsObject());
    EXPECT_EQ(read[3].AsObject(), read[1].AsObject());
    EXPECT_EQ(in.ToUtf8(read[2]), "<a>b</a>");
}

// A reference past the objects read so far names nothing: that value stays undefined and the
// values after it are still read.
TEST_F(Amf0Values, AReferencePastTheTableLeavesItsValueAndReadingGoesOn) {
    const std::vector<uint8_t> bytes = {
        3, 0, 0, 9,                          // an empty object, table index 0
        7, 0, 5,                             // reference 5: no such object
        0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,     // the number 1
        7, 0, 0,                             // reference 0: the object
    };
    AtomVector read;
    ASSERT_TRUE(amf0::ReadValues(in, bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 4u);
    EXPECT_TRUE(read[1].IsUndefined());
    EXPECT_EQ(read[2].AsNumber(), 1);
    ASSERT_TRUE(read[0].AsObject());
    EXPECT_EQ(read[3].AsObject(), read[0].AsObject());
}

// Members whose values follow the switch marker (the other layer's byte arrays, vectors and
// dictionaries) are kept as their bytes and written back unchanged after the data's own; one
// whose bytes refer outside themselves cannot be kept, and the reader says so; a script's own
// value under a kept name replaces the kept one.
TEST_F(Amf0Values, MembersOfTheOtherLayerAreKeptAsTheyWere) {
    const std::vector<uint8_t> bytes = {
        0, 1, 'n', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0,  // n: 1
        0, 1, 'b', 0x11, 0x0C, 0x05, 7, 8, 0,           // b: a byte array of two bytes
        0, 1, 'r', 0x11, 0x09, 0x03, 0x01, 0x06, 0x03, 'k', 0,  // r: an array holding "k"
        0, 1, 'q', 0x11, 0x09, 0x03, 0x01, 0x06, 0x00, 0,       // q: the same, "k" by reference
        0, 1, 'v', 0x11, 0x0D, 0x03, 0, 0, 0, 0, 9, 1,  // v: a vector of one int, its state byte 1
    };
    struct Case {
        const char* what;
        bool scriptSetsV;
        std::vector<uint8_t> written;
    } cases[] = {
        {"as read", false,
         {0, 1, 'n', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'b', 0x11, 0x0C, 0x05, 7, 8, 0,
          0, 1, 'r', 0x11, 0x09, 0x03, 0x01, 0x06, 0x03, 'k', 0, 0, 1, 'v', 0x11, 0x0D, 0x03, 0, 0, 0, 0, 9, 0}},
        {"a script stored v", true,
         {0, 1, 'n', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'v', 2, 0, 1, 'x', 0,
          0, 1, 'b', 0x11, 0x0C, 0x05, 7, 8, 0, 0, 1, 'r', 0x11, 0x09, 0x03, 0x01, 0x06, 0x03, 'k', 0}},
    };
    for (const Case& c : cases) {
        ScriptObject* data = Kept(in.NewObject(), "data");
        amf0::KeptMembers kept;
        bool lost = false;
        ASSERT_TRUE(amf0::ReadProperties(in, data, bytes.data(), bytes.size(), &kept, &lost)) << c.what;
        EXPECT_TRUE(lost) << c.what;
        ASSERT_EQ(kept.size(), 3u) << c.what;
        EXPECT_EQ(kept[0].first, "b");
        EXPECT_EQ(kept[2].first, "v");
        EXPECT_EQ(data->FindVariableByName("b"), nullptr) << c.what;
        if (c.scriptSetsV) data->SetMemberByName("v", ScriptAtom::Utf8("x"));
        std::vector<uint8_t> out;
        const bool wrote = amf0::WriteProperties(data, &out);
        EXPECT_TRUE(amf0::WriteKeptMembers(in, data, &kept, &out) && wrote) << c.what;
        EXPECT_EQ(out, c.written) << c.what;
        EXPECT_EQ(kept.size(), c.scriptSetsV ? 2u : 3u) << c.what;
    }
    // Without a place to keep them such members stop the reading, as before.
    ScriptObject* data = Kept(in.NewObject(), "plain");
    EXPECT_FALSE(amf0::ReadProperties(in, data, bytes.data(), bytes.size()));
}

// A kept value that holds itself (a vector of an object naming the vector) is kept with its own
// references, and written back numbered from where it then goes: after the XML document that
// came first in the file, or first of all once a script gave that member a value of its own.
TEST_F(Amf0Values, KeptValuesHoldingThemselvesAreKeptAndMoveWithTheirPlace) {
    const std::vector<uint8_t> document = {0, 1, 'x', 0x11, 0x07, 0x0B, '<', 'a', ' ', '/', '>', 0};
    auto vector = [](uint8_t self) {
        return std::vector<uint8_t>{0, 1, 'v', 0x11, 0x10, 0x03, 0x00, 0x01, 0x0A, 0x0B, 0x01,
                                    0x09, 'b', 'a', 'c', 'k', 0x10, self, 0x01, 0};
    };
    std::vector<uint8_t> bytes = document;
    const std::vector<uint8_t> v1 = vector(0x02), v0 = vector(0x00);
    bytes.insert(bytes.end(), v1.begin(), v1.end());
    for (const bool scriptSetsX : {false, true}) {
        ScriptObject* data = Kept(in.NewObject(), scriptSetsX ? "set" : "read");
        amf0::KeptMembers kept;
        bool lost = false;
        ASSERT_TRUE(amf0::ReadProperties(in, data, bytes.data(), bytes.size(), &kept, &lost));
        EXPECT_FALSE(lost);
        ASSERT_EQ(kept.size(), 1u);
        if (scriptSetsX) data->SetMemberByName("x", ScriptAtom::Utf8("y"));
        std::vector<uint8_t> out;
        uint32_t amf3Values = 0;
        const bool wrote = amf0::WriteProperties(data, &out, true, &amf3Values);
        EXPECT_TRUE(amf0::WriteKeptMembers(in, data, &kept, &out, amf3Values) && wrote);
        std::vector<uint8_t> expected = scriptSetsX ? std::vector<uint8_t>{0, 1, 'x', 2, 0, 1, 'y', 0} : document;
        const std::vector<uint8_t>& v = scriptSetsX ? v0 : v1;
        expected.insert(expected.end(), v.begin(), v.end());
        EXPECT_EQ(out, expected) << scriptSetsX;
    }
}

// Values of the other layer deep in an object stay on the object; a typed object keeps the name
// of a class this movie did not register only for files of the newer format, so what files of
// this layer alone hold is written as before.
TEST_F(Amf0Values, DeepValuesOfTheOtherLayerStayOnTheirObjects) {
    const std::vector<uint8_t> bytes = {
        0, 1, 'p', 0x10, 0, 2, 'P', 't', 0, 1, 'x', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0,  // p: a Pt
        0, 1, 'o', 3, 0, 1, 'b', 0x11, 0x0C, 0x03, 7,            // o: {b: a byte array,
        0, 1, 'r', 0x11, 0x0C, 0x00, 0, 0, 9, 0,  //     r: the byte array by reference}
    };
    const std::vector<uint8_t> o = {0, 1, 'o', 3, 0, 1, 'b', 0x11, 0x0C, 0x03, 7, 0, 0, 9, 0};
    for (const bool newerFormat : {false, true}) {
        ScriptObject* data = Kept(in.NewObject(), newerFormat ? "newer" : "older");
        amf0::KeptMembers kept;
        bool lost = false;
        ASSERT_TRUE(amf0::ReadProperties(in, data, bytes.data(), bytes.size(), &kept, &lost, newerFormat));
        EXPECT_TRUE(lost) << "r refers outside itself";
        EXPECT_TRUE(kept.empty());
        std::vector<uint8_t> out;
        ASSERT_TRUE(amf0::WriteProperties(data, &out));
        std::vector<uint8_t> p = {0, 1, 'p', 3};
        if (newerFormat) p = {0, 1, 'p', 0x10, 0, 2, 'P', 't'};
        p.insert(p.end(), {0, 1, 'x', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0});
        p.insert(p.end(), o.begin(), o.end());
        EXPECT_EQ(out, p) << newerFormat;
    }
}

} // namespace

namespace {

using namespace avm1;

class Amf0Arrays : public Amf0Values {};

// With strict arrays asked for, an array of indexes alone goes as its elements without
// names; one more name, or no option, makes it an ECMA array.
TEST_F(Amf0Arrays, ArraysOfIndexesAloneGoAsStrictArrays) {
    using namespace avm1test;
    ActionAssembler a;
    Seq({Let("pair", Arr({I(1), S("b")})), Let("named", Arr({I(1), S("b")})), Put(Var("named"), S("x"), I(3)),
         Let("holed", New("Array", {})), Put(Var("holed"), S("2"), B(true)),
         Put(Var("pair"), S("f"), Fn({}, Return(I(0))))})(a);
    const std::vector<uint8_t> code = a.Bytes();
    ASSERT_TRUE(in.RunBlock(code.data(), int32_t(code.size()), 8, nullptr));
    amf0::Amf0Options strict;
    strict.strictArrays = true;

    std::vector<uint8_t> bytes;
    amf0::WriteValues({GlobalValue("pair"), GlobalValue("holed"), GlobalValue("pair")}, &bytes, strict);
    const std::vector<uint8_t> expect = {
        10, 0, 0, 0, 2,                        // strict array of 2 (the function member is not counted)
        0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,       // 1
        2, 0, 1, 'b',                          // "b"
        10, 0, 0, 0, 3, 6, 6, 1, 1,            // two holes, then true
        7, 0, 0,                               // the first array again
    };
    EXPECT_EQ(bytes, expect);
    AtomVector read;
    ASSERT_TRUE(amf0::ReadValues(in, bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 3u);
    ASSERT_TRUE(read[0].AsObject());
    EXPECT_EQ(read[0].AsObject()->Kind(), ObjectKind::kArray);
    EXPECT_EQ(in.ToUtf8(read[0]), "1,b");
    EXPECT_EQ(in.ToUtf8(read[1]), "undefined,undefined,true");
    EXPECT_EQ(read[2].AsObject(), read[0].AsObject());

    // An array whose length a script set far past its elements keeps its named form.
    ScriptObject* longArray = GlobalValue("holed").AsObject();
    longArray->SetLength(1 << 30, true);
    for (const char* name : {"named", "pair", "holed"}) {
        std::vector<uint8_t> ecma;
        amf0::WriteValues({GlobalValue(name)}, &ecma, std::string(name) == "pair" ? amf0::Amf0Options{} : strict);
        ASSERT_FALSE(ecma.empty()) << name;
        EXPECT_EQ(ecma[0], 8) << name;
    }
}

// An ECMA array's count is its length, also where it reaches past the members that follow;
// members past the count raise it as stores do.
TEST_F(Amf0Arrays, AnEcmaArraysCountIsItsLength) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t length;
        const char* text;
    } cases[] = {
        {"count past the members", {8, 0, 0, 0, 5, 0, 1, '1', 1, 1, 0, 0, 9}, 5, "undefined,true,undefined,undefined,undefined"},
        {"no members", {8, 0, 0, 0, 3, 0, 0, 9}, 3, "undefined,undefined,undefined"},
        {"members past the count", {8, 0, 0, 0, 0, 0, 1, '2', 1, 0, 0, 0, 9}, 3, "undefined,undefined,false"},
        {"the largest count", {8, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 9}, INT32_MAX, nullptr},
    };
    for (const Case& c : cases) {
        AtomVector read;
        ASSERT_TRUE(amf0::ReadValues(in, c.bytes.data(), c.bytes.size(), &read)) << c.name;
        ASSERT_EQ(read.size(), 1u) << c.name;
        ScriptObject* a = read[0].AsObject();
        ASSERT_TRUE(a && a->Kind() == ObjectKind::kArray) << c.name;
        EXPECT_EQ(a->GetLength(), c.length) << c.name;
        if (c.text)
            EXPECT_EQ(in.ToUtf8(read[0]), c.text) << c.name;
    }

    // Written and read again, a length set past the elements stays.
    ScriptObject* written = Kept(in.NewArray(), "long");
    written->SetLength(4, true);
    std::vector<uint8_t> bytes;
    amf0::WriteValues({ScriptAtom::Object(written)}, &bytes);
    AtomVector read;
    ASSERT_TRUE(amf0::ReadValues(in, bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 1u);
    ASSERT_TRUE(read[0].AsObject());
    EXPECT_EQ(read[0].AsObject()->GetLength(), 4);
}

// Markers of other writers: 4 is read as a string; the switch to the other script layer's
// format stops the reading when nothing here reads that format.
TEST_F(Amf0Arrays, OtherWritersMarkers) {
    const std::vector<uint8_t> clipPath = {4, 0, 2, '/', 'a', 0, 0x40, 0, 0, 0, 0, 0, 0, 0};
    AtomVector read;
    ASSERT_TRUE(amf0::ReadValues(in, clipPath.data(), clipPath.size(), &read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(in.ToUtf8(read[0]), "/a");
    EXPECT_EQ(read[1].AsNumber(), 2);

    const std::vector<uint8_t> switched = {0, 0x40, 0, 0, 0, 0, 0, 0, 0, 17, 4, 5};
    read.clear();
    EXPECT_FALSE(amf0::ReadValues(in, switched.data(), switched.size(), &read));
    EXPECT_EQ(read.size(), 1u);
}

// A server's copy of shared data sends what changed since the last send once, as change
// records; reading stored state bytes marks those members changed again.
TEST_F(Amf0Arrays, ChangedSharedMembersAreSentOnce) {
    ScriptObject* data = Kept(in.NewObject(), "data");
    data->SetMemberByName("kept", ScriptAtom::Int(1));
    data->SetMemberByName("gone", ScriptAtom::Null());
    data->SetMemberByName("score", ScriptAtom::Int(7));
    data->SetMemberByName("f", ScriptAtom::Object(in.NewNative([](NativeCall&) { return ScriptAtom(); })));
    for (const char* name : {"gone", "score", "f"})
        data->SetVariableState(data->FindVariableByName(name), 1);
    data->SetVariableState(data->FindVariableByName("kept"), 2);

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(amf0::WriteChanges(data, &bytes));
    const std::vector<uint8_t> expect = {
        10, 0, 0, 0, 6, 0, 4, 'g', 'o', 'n', 'e',                                    // cleared
        3, 0, 0, 0, 16, 0, 5, 's', 'c', 'o', 'r', 'e', 0, 0x40, 0x1C, 0, 0, 0, 0, 0, 0,  // score: 7
    };
    EXPECT_EQ(bytes, expect);
    EXPECT_EQ(ScriptObject::VariableState(data->FindVariableByName("score")), 2);
    bytes.clear();
    EXPECT_FALSE(amf0::WriteChanges(data, &bytes));
    EXPECT_TRUE(bytes.empty());

    // The server's copy keeps each member's state byte; a file keeps none.
    std::vector<uint8_t> local, remote;
    ASSERT_TRUE(amf0::WriteProperties(data, &local));
    ASSERT_TRUE(amf0::WriteProperties(data, &remote, false));
    ASSERT_EQ(local.size(), remote.size());
    // "kept": its name (6 bytes) and number (9), then the state byte.
    EXPECT_EQ(local[15], 0);
    EXPECT_EQ(remote[15], 2);
    ScriptObject* back = Kept(in.NewObject(), "back");
    ASSERT_TRUE(amf0::ReadProperties(in, back, remote.data(), remote.size()));
    EXPECT_EQ(ScriptObject::VariableState(back->FindVariableByName("kept")), 1);
    EXPECT_EQ(ScriptObject::VariableState(back->FindVariableByName("score")), 1);
    ScriptObject* fromFile = Kept(in.NewObject(), "fromFile");
    ASSERT_TRUE(amf0::ReadProperties(in, fromFile, local.data(), local.size()));
    EXPECT_EQ(ScriptObject::VariableState(fromFile->FindVariableByName("kept")), 0);
}

}  // namespace

namespace {

// Numbers go as doubles and come back unboxed when integral; texts past 65535 bytes go as
// long strings; members an object inherits are written with its own.
TEST_F(Amf0Values, NumbersLongTextsAndInheritedMembers) {
    using namespace avm1test;
    ActionAssembler a;
    Seq({Let("base", Obj({{"p", I(1)}})), Let("o", Obj({{"q", I(2)}})), Put(Var("o"), S("__proto__"), Var("base"))})(a);
    const std::vector<uint8_t> code = a.Bytes();
    ASSERT_TRUE(in.RunBlock(code.data(), int32_t(code.size()), 8, nullptr));

    std::vector<uint8_t> five;
    amf0::WriteValues({ScriptAtom::Int(5)}, &five);
    EXPECT_EQ(five, (std::vector<uint8_t>{0, 0x40, 0x14, 0, 0, 0, 0, 0, 0}));
    AtomVector read;
    const std::vector<uint8_t> half = {0, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(amf0::ReadValues(in, five.data(), five.size(), &read));
    ASSERT_TRUE(amf0::ReadValues(in, half.data(), half.size(), &read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0].IsInt());
    EXPECT_EQ(read[1].GetTag(), ScriptAtom::kTagNumber);

    std::vector<uint8_t> text;
    amf0::WriteValues({ScriptAtom::Utf8(std::string(70000, 'x').c_str())}, &text);
    ASSERT_EQ(text.size(), 5u + 70000u);
    EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.begin() + 5), (std::vector<uint8_t>{12, 0, 1, 0x11, 0x70}));

    std::vector<uint8_t> object;
    amf0::WriteValues({GlobalValue("o")}, &object);
    const std::vector<uint8_t> expect = {3, 0, 1, 'q', 0, 0x40, 0, 0, 0, 0, 0, 0, 0,
                                         0, 1, 'p', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    EXPECT_EQ(object, expect);
}

// A variable that a text field shows is read boxed with the field's path; handed over, it goes
// as the value in the box, an object as that object (so a second meeting is a reference).
TEST_F(Amf0Values, ABoxedValueGoesAsTheValueInside) {
    ScriptObject* o = Kept(in.NewObject(), "o");
    o->SetMemberByName("n", ScriptAtom::Int(1));
    const ScriptAtom path = ScriptAtom::Utf8("_level0:v");
    ScriptAtom text, object;
    text.SetBound(ScriptBoundValue::Make(in.Heap(), path, ScriptAtom::Utf8("10")));
    object.SetBound(ScriptBoundValue::Make(in.Heap(), path, ScriptAtom::Object(o)));
    std::vector<uint8_t> bytes;
    amf0::WriteValues({text, object, ScriptAtom::Object(o)}, &bytes);
    const std::vector<uint8_t> expect = {2, 0, 2, '1', '0',
                                         3, 0, 1, 'n', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 9,
                                         7, 0, 0};
    EXPECT_EQ(bytes, expect);
}

// A function handed over as a value of its own is an object like any other: it goes with its
// enumerable members (the functions among them stay behind), and reads back as an object.
TEST_F(Amf0Values, AFunctionValueGoesAsAnObjectOfItsMembers) {
    using namespace avm1test;
    ActionAssembler a;
    Seq({Let("f", Fn({}, Return(I(0)))), Put(Var("f"), S("tag"), I(1)), Put(Var("f"), S("g"), Fn({}, Return(I(1))))})(a);
    const std::vector<uint8_t> code = a.Bytes();
    ASSERT_TRUE(in.RunBlock(code.data(), int32_t(code.size()), 8, nullptr));

    std::vector<uint8_t> bytes;
    amf0::WriteValues({GlobalValue("f"), ScriptAtom::Int(2)}, &bytes);
    const std::vector<uint8_t> expect = {3, 0, 3, 't', 'a', 'g', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 9,
                                         0, 0x40, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expect);
    AtomVector read;
    ASSERT_TRUE(amf0::ReadValues(in, bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 2u);
    ASSERT_TRUE(read[0].AsObject());
    EXPECT_EQ(read[0].AsObject()->FindVariableByName("tag")->value.Get().AsNumber(), 1);
}

// A member holding a clip goes with its name, as undefined; in a shared object's data too. A
// clip by itself is undefined as well.
TEST(Amf0Clips, AMemberHoldingAClipGoesAsUndefined) {
    using namespace avm1test;
    MoviePlayer<> m(ClipMovie(8, Seq({Let("held", Obj({{"c", Var("mc")}, {"n", I(1)}}))})));
    Interpreter& in = m.runner.Interp();
    Interpreter::Entry entry{in.Heap()};
    ScriptVariable* slot = in.ClipObject(m.movie.get())->FindVariableByName("held");
    ASSERT_TRUE(slot && slot->value.Get().AsObject()) << m.out;
    ScriptObject* held = slot->value.Get().AsObject();

    std::vector<uint8_t> bytes;
    amf0::WriteValues({slot->value.Get(), held->FindVariableByName("c")->value.Get()}, &bytes);
    // The object's members in slot order: the initializer stores its last one first.
    const std::vector<uint8_t> expect = {3, 0, 1, 'n', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 1, 'c', 6, 0, 0, 9, 6};
    EXPECT_EQ(bytes, expect);
    AtomVector read;
    ASSERT_TRUE(amf0::ReadValues(in, bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.size(), 2u);
    ASSERT_TRUE(read[0].AsObject());
    ScriptVariable* c = read[0].AsObject()->FindVariableByName("c");
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->value.Get().IsUndefined());

    std::vector<uint8_t> properties;
    EXPECT_TRUE(amf0::WriteProperties(held, &properties));
    const std::vector<uint8_t> expectProperties = {0, 1, 'n', 0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'c', 6, 0};
    EXPECT_EQ(properties, expectProperties);
}

} // namespace
