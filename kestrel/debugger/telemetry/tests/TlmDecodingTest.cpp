// The decoder on well-formed, split and malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/TlmArray.h"
#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmMessages.h"
#include "kestrel/debugger/telemetry/TlmObject.h"
#include "kestrel/debugger/telemetry/TlmReaderTables.h"
#include "kestrel/debugger/telemetry/TlmRingReader.h"
#include "kestrel/debugger/telemetry/TlmSimpleValues.h"
#include "kestrel/debugger/telemetry/TlmWriterTables.h"
#include "kestrel/debugger/telemetry/tests/TlmTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A ring reader over a session's tables, as the session makes one.
struct Inbound : TlmDrainSource {
    // The ring is a member with its own initialiser, so it already exists when this body runs and
    // holds only the context's address. The tables have to be linked in here, before the first
    // Append. Registering the request class is what lets the tests below cast a decoded ".request"
    // to TlmRequest.
    Inbound() {
        context.readerTables = &tables;
        context.writerTables = &writerTables;
        context.registry = &registry;
        registry.Register(tlm::RequestTraits());
    }
    // The session's drain decodes, which lets the ring grow for a large message.
    void Drain() override {
        // Counts every call, whether or not it decodes. With decodeOnDrain set, one message is
        // tried and dropped at once. Next() may give null here, and that null goes to Release as
        // well.
        drains++;
        if (decodeOnDrain) TlmValue::Release(Next());
    }
    void Append(const Bytes& b) { ring.Append(b.data(), static_cast<uint32_t>(b.size())); }
    // The next message, released by the caller.
    TlmObjectValue* Next() {
        // Null covers two outcomes, bytes still missing and bad data. The tests tell them apart by
        // asking ring.Broken() afterwards.
        TlmObjectValue* v = nullptr;
        return ring.ReadMessage(&v) ? v : nullptr;
    }

    // Declaration order matters: the ring takes the context's address and the context points at
    // the tables, so the ring comes last and is destroyed first.
    TlmReaderTables tables;
    TlmWriterTables writerTables;
    TlmClassRegistry registry;
    TlmContext context;
    int drains = 0;
    bool decodeOnDrain = false;
    // The growth tests count on this starting capacity of 1024 bytes: one doubling gives the 2048
    // they expect.
    TlmRingReader ring{&context, this, 1024};
};

// A byte stream over the given bytes with a session's tables, for typed reads.
struct Stream {
    // Only the reader tables are linked and no class is registered, so objects read from here are
    // described by nothing but the traits in the bytes. Reading starts at the first byte written.
    explicit Stream(const Bytes& b) {
        context.readerTables = &tables;
        bytes.Write(b.data(), static_cast<uint32_t>(b.size()));
    }
    TlmReaderTables tables;
    TlmContext context;
    TlmByteArray bytes{&context};
};

TEST(TlmDecodingTest, AnonymousDynamicObjectWithoutMembers) {
    Inbound in;
    // 0A marks an object. 0B is binary 1011: the object is inline, its traits are inline, it is
    // dynamic, and the remaining bits give 0 sealed members. The first 01 is the empty class name,
    // the second the empty key that ends the dynamic properties.
    in.Append({0x0A, 0x0B, 0x01, 0x01});
    TlmObjectValue* v = in.Next();
    ASSERT_NE(nullptr, v);
    auto* object = dynamic_cast<TlmObject*>(v);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(0, object->GetTraits()->MemberCount());
    EXPECT_TRUE(object->GetTraits()->IsDynamic());
    EXPECT_EQ(0, object->DynamicCount());
    EXPECT_EQ(1, v->RefCount());  // only the caller's: the table let go
    TlmValue::Release(v);
}

// An id of -1 tells RequestBytes to leave the id out, so -1 cannot be used as a real id here. The
// params are one value already encoded, for example {0x01} for null.
Bytes Request(const char* method, const Bytes& params, bool withId, int32_t id = 7) {
    return tlmtest::RequestBytes(method, params, withId ? id : -1);
}

TEST(TlmDecodingTest, RequestSplitAtEveryByteDecodesOnce) {
    // The params are an array: 03 is 1 dense value (1 * 2 + 1), 01 ends the empty list of pairs,
    // and 04 05 is the int 5.
    Bytes whole = Request(".x", {0x09, 0x03, 0x01, 0x04, 0x05}, true);
    // The cut runs from 1 to size - 1, so neither half is empty and the first half is short of a
    // whole message each time.
    for (size_t cut = 1; cut < whole.size(); cut++) {
        Inbound in;
        in.Append(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        EXPECT_EQ(nullptr, in.Next()) << cut;
        // A short read has to leave every byte in place, because the next attempt starts again
        // from the message's first marker.
        EXPECT_EQ(cut, in.ring.Available()) << "nothing consumed at " << cut;
        in.Append(Bytes(whole.begin() + static_cast<long>(cut), whole.end()));
        TlmObjectValue* v = in.Next();
        ASSERT_NE(nullptr, v) << cut;
        // The traits are compared by address. This check is what makes the static_cast on the next
        // line valid.
        ASSERT_EQ(tlm::RequestTraits(), v->GetTraits());
        auto* request = static_cast<TlmRequest*>(v);
        EXPECT_STREQ(".x", request->Method());
        EXPECT_TRUE(request->HasId());
        EXPECT_EQ(7, request->Id());
        ASSERT_NE(nullptr, request->Params());
        EXPECT_EQ(1u, request->Params()->DenseCount());
        EXPECT_EQ(0u, in.ring.Available());
        TlmValue::Release(v);
        // The message was consumed whole, so a second read finds an empty ring and does not yield
        // the request again.
        EXPECT_EQ(nullptr, in.Next());
    }
}

TEST(TlmDecodingTest, NullIdMeansNoIdAndZeroIsAnId) {
    Inbound in;
    in.Append(Request(".x", {0x01}, false));
    // The id is 0, which a plain truth test on the id would mistake for a missing one.
    in.Append(Request(".x", {0x01}, true, 0));
    auto* a = static_cast<TlmRequest*>(in.Next());
    auto* b = static_cast<TlmRequest*>(in.Next());
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->HasId());
    // Without an id, Id() reads -1, and null params come back as a null pointer rather than an
    // empty array.
    EXPECT_EQ(-1, a->Id());
    EXPECT_EQ(nullptr, a->Params());
    EXPECT_TRUE(b->HasId());
    EXPECT_EQ(0, b->Id());
    TlmValue::Release(a);
    TlmValue::Release(b);
}

TEST(TlmDecodingTest, TopLevelScalarIsSkippedBeforeTheObject) {
    Inbound in;
    // 04 05 is a complete int that belongs to no object. A single Next() passes over it and
    // returns the object behind it, leaving the ring empty.
    in.Append({0x04, 0x05, 0x0A, 0x0B, 0x01, 0x01});
    TlmObjectValue* v = in.Next();
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(0u, in.ring.Available());
    TlmValue::Release(v);
}

TEST(TlmDecodingTest, StringsLastTheConnectionObjectsOneMessage) {
    Inbound in;
    // {"k": "hello"} as an anonymous dynamic object, then the same text by reference.
    in.Append({0x0A, 0x0B, 0x01, 0x03, 'k', 0x06, 0x0B, 'h', 'e', 'l', 'l', 'o', 0x01});
    in.Append({0x0A, 0x01, 0x00, 0x06, 0x02, 0x01});  // traits ref 0, key ref 0 ("k"), value ref 1
    auto* first = dynamic_cast<TlmObject*>(in.Next());
    auto* second = dynamic_cast<TlmObject*>(in.Next());
    ASSERT_TRUE(first && second);
    ASSERT_EQ(1, second->DynamicCount());
    // The second message holds no text of its own, so both the name and the value must come from
    // strings entered while the first was decoded.
    EXPECT_EQ("k", second->DynamicName(0));
    EXPECT_STREQ("hello", second->Dynamic(0)->text);
    TlmValue::Release(first);
    TlmValue::Release(second);
    // An object reference into an earlier message is bad data.
    in.Append({0x0A, 0x01, 0x00, 0x0A, 0x02, 0x01});
    // 0A 02 refers to object index 1. The message's own object is index 0 and the object table
    // starts empty for each message, so nothing is there. Had the table been kept, index 1 would
    // have been the second object above.
    EXPECT_EQ(nullptr, in.Next());
    EXPECT_TRUE(in.ring.Broken());
}

TEST(TlmDecodingTest, MalformedInputBreaksTheStreamWithoutOverRead) {
    // Each row breaks a different rule. In the string row, key 04 is a reference to index 2 while
    // only "k" or less has been seen; in the traits row, 05 is binary 101, traits index 1 of an
    // empty table. The last row gives a request's id as an empty string where a number is needed.
    const struct {
        const char* what;
        Bytes bytes;
    } rows[] = {
        {"unknown marker", {0x12}},
        {"marker inside an object", {0x0A, 0x0B, 0x01, 0x03, 'k', 0x12, 0x01}},
        {"string reference unknown", {0x0A, 0x0B, 0x01, 0x04, 0x01, 0x01}},
        {"traits reference unknown", {0x0A, 0x05, 0x01}},
        {"object reference unknown", {0x0A, 0x02}},
        {"wrong marker for id", {0x0A, 0x13, 0x11, '.', 'r', 'e', 'q', 'u', 'e', 's', 't', 0x05, 'i', 'd', 0x06, 0x01}},
    };
    for (const auto& row : rows) {
        Inbound in;
        in.Append(row.bytes);
        TlmObjectValue* v = in.Next();
        EXPECT_EQ(nullptr, v) << row.what;
        TlmValue::Release(v);
        EXPECT_TRUE(in.ring.Broken()) << row.what;
        // This object is valid by itself. It is appended to show that the broken state lasts:
        // after bad data there is no telling where the next message starts.
        in.Append({0x0A, 0x0B, 0x01, 0x01});
        EXPECT_EQ(nullptr, in.Next()) << row.what << ": a broken stream decodes nothing more";
    }
}

// One object table holds every kind of complex value; a reference whose marker names another
// kind than the entry's is bad data, never that entry handed on as a value of the wrong class.
TEST(TlmDecodingTest, AReferenceToAValueOfAnotherKindIsBadData) {
    // An inline date: marker 08, flag 01, then the double 1.0 in big-endian order.
    const Bytes date = {0x08, 0x01, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* what;
        Bytes first;      // entered at index 1 (the message's object is index 0)
        Bytes reference;  // the second property
        bool good;
    } rows[] = {
        {"date to the date", date, {0x08, 0x02}, true},
        {"xml to the xml", {0x0B, 0x03, 'x'}, {0x07, 0x02}, true},
        {"object to a date", date, {0x0A, 0x02}, false},
        {"date to the object being read", {0x0B, 0x03, 'x'}, {0x08, 0x00}, false},
        {"uint vector to an int vector", {0x0D, 0x03, 0x00, 0, 0, 0, 1}, {0x0E, 0x02}, false},
        {"array to a byte array", {0x0C, 0x03, 0x07}, {0x09, 0x02}, false},
        {"dictionary to an array", {0x09, 0x01, 0x01}, {0x11, 0x02}, false},
        {"vector of values to a dictionary", {0x11, 0x01, 0x00}, {0x10, 0x02}, false},
        {"object to a vector of values", {0x10, 0x03, 0x00, 0x03, '*', 0x04, 0x01}, {0x0A, 0x02}, false},
    };
    for (const auto& row : rows) {
        Inbound in;
        // The message is a dynamic object {a: first, b: reference}. It takes index 0 itself,
        // before its properties are read, so the value of "a" gets index 1 and a reference to that
        // is U29 02 (1 * 2).
        Bytes m = {0x0A, 0x0B, 0x01, 0x03, 'a'};
        m.insert(m.end(), row.first.begin(), row.first.end());
        m.insert(m.end(), {0x03, 'b'});
        m.insert(m.end(), row.reference.begin(), row.reference.end());
        m.push_back(0x01);
        in.Append(m);
        // A failed read gives null, and dynamic_cast of null is null, so the same line serves the
        // good and the bad rows.
        auto* v = dynamic_cast<TlmObject*>(in.Next());
        if (row.good) {
            ASSERT_NE(nullptr, v) << row.what;
            ASSERT_EQ(2, v->DynamicCount()) << row.what;
            // The pointers are compared, not the contents: the reference must yield the very
            // object entered under "a", not a copy.
            EXPECT_EQ(v->Dynamic(0)->value, v->Dynamic(1)->value) << row.what;
        } else {
            EXPECT_EQ(nullptr, v) << row.what;
            EXPECT_TRUE(in.ring.Broken()) << row.what;
        }
        TlmValue::Release(v);
    }
}

TEST(TlmDecodingTest, DeepNestingIsBadDataNotADeepStack) {
    Inbound in;
    // The message is about 600 KB against a ring of 1024 bytes, so it is decoded piecemeal from
    // Drain while Append is still running.
    in.decodeOnDrain = true;
    // An object holding 200000 arrays, each holding the next.
    Bytes m = {0x0A, 0x0B, 0x01, 0x03, 'k'};
    // Each level costs three bytes: an array marker, 03 for one dense value, and 01 for no pairs.
    // The one value is the next array.
    for (int i = 0; i < 200000; i++) m.insert(m.end(), {0x09, 0x03, 0x01});
    m.push_back(0x01);
    in.Append(m);
    EXPECT_EQ(nullptr, in.Next());
    EXPECT_TRUE(in.ring.Broken());
    // Just inside the limit decodes.
    Inbound shallow;
    Bytes ok = {0x0A, 0x0B, 0x01, 0x03, 'k'};
    // This adds kMaxNesting - 2 arrays. With the object around them and the null inside the
    // innermost, values lie kMaxNesting deep.
    for (size_t i = 0; i + 2 < TlmReader::kMaxNesting; i++) ok.insert(ok.end(), {0x09, 0x03, 0x01});
    // The first 01 is the null held by the innermost array, the second the empty key that ends the
    // outer object.
    ok.push_back(0x01);
    ok.push_back(0x01);
    shallow.decodeOnDrain = true;
    shallow.Append(ok);
    TlmObjectValue* v = shallow.Next();
    EXPECT_NE(nullptr, v);
    TlmValue::Release(v);
}

TEST(TlmDecodingTest, HugeLengthsWaitForBytesInsteadOfAllocating) {
    // Each row announces more than it carries. In the short dictionary, 05 promises 2 entries (2 *
    // 2 + 1) but only the pair 1 to 2 follows, so the read has to wait for the other.
    const struct {
        const char* what;
        Bytes bytes;
    } rows[] = {
        {"string of 2^28-1 bytes", {0x06, 0xBF, 0xFF, 0xFF, 0xFF}},
        {"byte array of 2^28-1 bytes", {0x0C, 0xBF, 0xFF, 0xFF, 0xFF}},
        {"int vector of 2^28-1 elements", {0x0D, 0xBF, 0xFF, 0xFF, 0xFF, 0x00, 1, 2, 3, 4}},
        {"double vector", {0x0F, 0xBF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"value vector", {0x10, 0xBF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x04, 0x01}},
        {"dictionary of 2^28-1 entries", {0x11, 0xBF, 0xFF, 0xFF, 0xFF, 0x00, 0x04, 0x01}},
        {"dictionary one entry short of its count", {0x11, 0x05, 0x00, 0x04, 0x01, 0x04, 0x02}},
        {"array of 2^28-1 dense values", {0x09, 0xBF, 0xFF, 0xFF, 0xFF, 0x01, 0x04, 0x01}},
        {"object with 2^25 members", {0x0A, 0xBF, 0xFF, 0xFF, 0xF3, 0x01, 0x03, 'a'}},
        {"truncated double", {0x05, 0x40, 0x04}},
        {"truncated U29", {0x04, 0x80}},
        {"truncated date", {0x08, 0x01, 0x00}},
    };
    for (const auto& row : rows) {
        Inbound in;
        in.Append(row.bytes);
        EXPECT_EQ(nullptr, in.Next()) << row.what;
        // Missing bytes may still arrive, so the stream must stay usable. Only data that no
        // further bytes could repair breaks it.
        EXPECT_FALSE(in.ring.Broken()) << row.what << ": short, not bad";
        EXPECT_EQ(row.bytes.size(), in.ring.Available()) << row.what << ": rolled back";
    }
}

TEST(TlmDecodingTest, MessageLargerThanTheRingMakesItGrow) {
    Inbound in;
    in.decodeOnDrain = true;
    // {"k": <1490-byte string>}: 1500 bytes or so.
    Bytes m = {0x0A, 0x0B, 0x01, 0x03, 'k', 0x06, 0x97, 0x25};  // U29(1490 * 2 + 1 = 2981)
    m.insert(m.end(), 1490, 'z');
    m.push_back(0x01);
    // These 1024 bytes fill the ring exactly, and 475 of the message's 1499 are still to come. The
    // failed read that follows leaves the ring at twice its size, which is what gives the rest a
    // place.
    in.Append(Bytes(m.begin(), m.begin() + 1024));
    EXPECT_EQ(nullptr, in.Next());
    EXPECT_EQ(2048u, in.ring.Capacity());
    in.Append(Bytes(m.begin() + 1024, m.end()));
    auto* v = dynamic_cast<TlmObject*>(in.Next());
    ASSERT_NE(nullptr, v);
    TlmValue::Release(v);
    // The same message in one append: the drain inside makes the room.
    Inbound once;
    once.decodeOnDrain = true;
    // All 1499 bytes arrive at once and overflow the ring midway. Without decodeOnDrain this same
    // append would break the ring, as AFullRingThatCannotDrainIsBroken shows.
    once.Append(m);
    EXPECT_FALSE(once.ring.Broken());
    EXPECT_EQ(2048u, once.ring.Capacity());
    v = dynamic_cast<TlmObject*>(once.Next());
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(1490u, std::string(v->Dynamic(0)->text).size());
    TlmValue::Release(v);
}

TEST(TlmDecodingTest, TheRingGrowsNoFurtherThanItsBound) {
    Inbound in;
    in.decodeOnDrain = true;
    // A string announced at 2^27 bytes: the ring would have to hold all of it.
    Bytes chunk(1 << 16, 'z');
    // The four length bytes hold 2^28 - 1. The low bit marks an inline string, which leaves a
    // length of 2^27 - 1, or 134217727 bytes.
    in.Append({0x06, 0xBF, 0xFF, 0xFF, 0xFF});
    // The loop ends as soon as the ring breaks. The limit on sent keeps a ring that fails to break
    // from looping on; the check after the loop then reports it.
    for (uint32_t sent = 0; sent <= TlmRingReader::kMaxCapacity && !in.ring.Broken(); sent += chunk.size()) {
        in.Append(chunk);
        EXPECT_EQ(nullptr, in.Next());
    }
    EXPECT_TRUE(in.ring.Broken());
    EXPECT_LE(in.ring.Capacity(), TlmRingReader::kMaxCapacity);
}

TEST(TlmDecodingTest, AFullRingThatCannotDrainIsBroken) {
    Inbound in;
    Bytes m = {0x06, 0x97, 0x25};
    m.insert(m.end(), 1490, 'z');
    in.Append(m);  // 1493 bytes into 1024: the drain frees nothing
    // The ring asks for a drain once. As that frees no room, it gives up instead of asking again.
    EXPECT_EQ(1, in.drains);
    EXPECT_TRUE(in.ring.Broken());
}

TEST(TlmDecodingTest, CycleIsFreedAsAWhole) {
    Inbound in;
    // A = {b: B}, B = {a: A} (anonymous dynamic objects).
    in.Append({0x0A, 0x0B, 0x01, 0x03, 'b', 0x0A, 0x01, 0x03, 'a', 0x0A, 0x00, 0x01, 0x01});
    // Read in order: A is inline with inline traits; its key "b" holds B, inline with A's traits
    // by reference (01); B's key "a" holds 0A 00, a reference to object 0, which is A. The two
    // closing 01 bytes end B, then A.
    auto* a = dynamic_cast<TlmObject*>(in.Next());
    ASSERT_NE(nullptr, a);
    ASSERT_TRUE(a->InGroup());
    auto* b = dynamic_cast<TlmObject*>(a->Dynamic(0)->value);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(a, b->Dynamic(0)->value);
    // Each object refers to the other, so single counts would never fall to zero. Sharing one
    // group is what lets the release of A below free B too; b is a borrowed pointer and is not
    // released.
    EXPECT_EQ(a->Group(), b->Group());
    TlmValue::Release(a);  // frees both (the sanitizer build reports a leak otherwise)
}

TEST(TlmDecodingTest, IntegerReads) {
    {
        // All 29 bits are set. Read as signed that is -1; the next block reads the same bytes as
        // unsigned and gets 2^29 - 1 = 536870911.
        Stream s({0x04, 0xFF, 0xFF, 0xFF, 0xFF});
        EXPECT_EQ(-1, s.bytes.ReadInt());
    }
    {
        Stream s({0x04, 0xFF, 0xFF, 0xFF, 0xFF});
        EXPECT_EQ(536870911u, s.bytes.ReadUint());
    }
    {
        // ReadInt accepts a double marker and converts. NaN has no integer value and becomes 0
        // without an error.
        Stream s({0x05, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0});  // NaN
        EXPECT_EQ(0, s.bytes.ReadInt());
        EXPECT_EQ(TlmReader::kNone, s.bytes.ErrorState());
    }
    {
        Stream s({0x05, 0x40, 0x04});
        // On failure the result is -1.0, which is also a possible value, so only ErrorState()
        // tells a failed read from a good one.
        EXPECT_EQ(-1.0, s.bytes.ReadDouble());
        EXPECT_EQ(TlmReader::kShort, s.bytes.ErrorState());
    }
    {
        // ReadDouble does not convert an int marker, unlike ReadInt with a double. The bytes are
        // complete, so this is bad data and not a short read.
        Stream s({0x04, 0x01});
        EXPECT_EQ(-1.0, s.bytes.ReadDouble());
        EXPECT_EQ(TlmReader::kBadData, s.bytes.ErrorState());
    }
}

TEST(TlmDecodingTest, EveryKindRoundTripsThroughCopy) {
    // Encoded by the session's writer, decoded and re-encoded on another: the same bytes.
    tlmtest::Session out;
    TlmDate date(12.0);
    TlmXml xml("<x/>", false);
    TlmIntVector iv({-3}, true);
    TlmDoubleVector dv({0.5}, false);
    TlmRect rect(-1, 2, 3, 4);
    TlmByteArray bytes(static_cast<TlmContext*>(nullptr));
    const uint8_t raw[] = {1, 2, 3};
    bytes.Write(raw, 3);
    out.writer->WriteDate(&date);
    out.writer->WriteXml(&xml);
    out.writer->WriteIntVector(&iv);
    out.writer->WriteDoubleVector(&dv);
    out.writer->WriteObject(&rect);
    out.writer->WriteByteArray(&bytes);
    out.writer->WriteString("s");
    out.writer->WriteInt(-7);
    Bytes encoded = out.Sent();

    Stream in(encoded);
    tlmtest::Session again;
    // 100 is only an upper limit. The copy stops when the bytes run out, and the count covers the
    // eight complete values.
    EXPECT_EQ(8u, in.bytes.CopyValues(again.writer.get(), 100));
    EXPECT_EQ(TlmReader::kShort, in.bytes.ErrorState());  // ran out after the eighth
    EXPECT_EQ(encoded, again.Sent());
}

TEST(TlmDecodingTest, ContainersRoundTripThroughCopy) {
    const struct {
        const char* what;
        Bytes bytes;
    } rows[] = {
        {"dynamic object, three properties in order",
         {0x0A, 0x0B, 0x03, 'C', 0x03, 'z', 0x04, 0x01, 0x03, 'a', 0x02, 0x03, 'm', 0x06, 0x03, 'x', 0x01}},
        {"array with a pair and two dense values", {0x09, 0x05, 0x03, 'a', 0x03, 0x01, 0x04, 0x01, 0x04, 0x02}},
        {"dictionary", {0x11, 0x03, 0x00, 0x06, 0x03, 'k', 0x04, 0x01}},
        {"vector of values", {0x10, 0x05, 0x01, 0x03, '*', 0x04, 0x05, 0x06, 0x03, 's'}},
        {"object referring to itself", {0x0A, 0x13, 0x01, 0x03, 's', 0x0A, 0x00}},
    };
    for (const auto& row : rows) {
        Stream in(row.bytes);
        // The target session is new, so its tables start empty and give out the same indices as
        // the source. Otherwise the bytes could differ although the values agree.
        tlmtest::Session again;
        // The limit of 1 stops the copy right after the value, so the state stays kNone here
        // instead of kShort as in the test above.
        EXPECT_EQ(1u, in.bytes.CopyValues(again.writer.get(), 1)) << row.what;
        EXPECT_EQ(TlmReader::kNone, in.bytes.ErrorState()) << row.what;
        EXPECT_EQ(row.bytes, again.Sent()) << row.what;
    }
}

}  // namespace
