// The encoder's bytes, checked against sequences written out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/TlmArray.h"
#include "kestrel/debugger/telemetry/TlmBufferedWriter.h"
#include "kestrel/debugger/telemetry/TlmByteArray.h"
#include "kestrel/debugger/telemetry/TlmContext.h"
#include "kestrel/debugger/telemetry/TlmDictionary.h"
#include "kestrel/debugger/telemetry/TlmMessages.h"
#include "kestrel/debugger/telemetry/TlmReaderTables.h"
#include "kestrel/debugger/telemetry/TlmSimpleValues.h"
#include "kestrel/debugger/telemetry/TlmTextureRecords.h"
#include "kestrel/debugger/telemetry/TlmWriterTables.h"
#include "kestrel/debugger/telemetry/tests/TlmRecordDecoder.h"
#include "kestrel/debugger/telemetry/tests/TlmTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The write step is a function, not a ready value, so each case can run against a session of its
// own.
struct EncodeCase {
    const char* what;
    std::function<void(TlmWriter*)> write;
    Bytes expected;
};

// The test framework builds a new fixture for each test, so the session's string, traits and
// object tables start empty in every one.
class TlmEncodingTest : public ::testing::Test {
protected:
    tlmtest::Session s;
};

TEST_F(TlmEncodingTest, EveryValueKindAsWrittenByHand) {
    // An int is written as a U29: seven bits a byte, high bit set while more follow, and a full
    // eight bits in a fourth byte. 300 is 2 * 128 + 44, hence 82 2C. Signed 29 bits reach from
    // -268435456 to 268435455; a value outside that is sent as a double, so 2^28 becomes 05 41 B0
    // and zeros.
    const EncodeCase cases[] = {
        {"true", [](TlmWriter* w) { w->WriteBool(true); }, {0x03}},
        {"false", [](TlmWriter* w) { w->WriteBool(false); }, {0x02}},
        {"int 0", [](TlmWriter* w) { w->WriteInt(0); }, {0x04, 0x00}},
        {"int 128", [](TlmWriter* w) { w->WriteInt(128); }, {0x04, 0x81, 0x00}},
        {"int 300", [](TlmWriter* w) { w->WriteInt(300); }, {0x04, 0x82, 0x2C}},
        {"int 0x4000", [](TlmWriter* w) { w->WriteInt(0x4000); }, {0x04, 0x81, 0x80, 0x00}},
        {"int max", [](TlmWriter* w) { w->WriteInt(268435455); }, {0x04, 0xBF, 0xFF, 0xFF, 0xFF}},
        {"int -1", [](TlmWriter* w) { w->WriteInt(-1); }, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"int min", [](TlmWriter* w) { w->WriteInt(-268435456); }, {0x04, 0xC0, 0x80, 0x80, 0x00}},
        {"int past max", [](TlmWriter* w) { w->WriteInt(268435456); }, {0x05, 0x41, 0xB0, 0, 0, 0, 0, 0, 0}},
        {"int past min", [](TlmWriter* w) { w->WriteInt(-268435457); },
         {0x05, 0xC1, 0xB0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"uint 0x10000000", [](TlmWriter* w) { w->WriteUint(0x10000000); }, {0x05, 0x41, 0xB0, 0, 0, 0, 0, 0, 0}},
        {"size 2^40", [](TlmWriter* w) { w->WriteSize(uint64_t(1) << 40); }, {0x05, 0x42, 0x70, 0, 0, 0, 0, 0, 0}},
        {"int64 -5", [](TlmWriter* w) { w->WriteInt64(-5); }, {0x04, 0xFF, 0xFF, 0xFF, 0xFB}},
        {"double 2.5", [](TlmWriter* w) { w->WriteDouble(2.5); }, {0x05, 0x40, 0x04, 0, 0, 0, 0, 0, 0}},
        {"string", [](TlmWriter* w) { w->WriteString("ab"); }, {0x06, 0x05, 'a', 'b'}},
        {"empty string", [](TlmWriter* w) { w->WriteString(""); }, {0x06, 0x01}},
        {"null string", [](TlmWriter* w) { w->WriteString(nullptr); }, {0x01}},
        {"date", [](TlmWriter* w) {
             // The date lives only inside this lambda. Its bytes are compared after it is gone, so
             // the writer must have taken the content by the time the call returns.
             TlmDate d(1.0);
             w->WriteDate(&d);
         }, {0x08, 0x01, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"xml document", [](TlmWriter* w) {
             // The flag picks the marker: true gives 07, false gives 0B as in the next case. The
             // text follows its length, 4 * 2 + 1 = 9.
             TlmXml x("<a/>", true);
             w->WriteXml(&x);
         }, {0x07, 0x09, '<', 'a', '/', '>'}},
        {"xml", [](TlmWriter* w) {
             TlmXml x("x", false);
             w->WriteXml(&x);
         }, {0x0B, 0x03, 'x'}},
        {"int vector", [](TlmWriter* w) {
             // 05 is 2 elements (2 * 2 + 1) and 00 the flag given to the constructor. Elements
             // take four big-endian bytes each, not a U29, so -1 is FF FF FF FF.
             TlmIntVector v({1, -1}, false);
             w->WriteIntVector(&v);
         }, {0x0D, 0x05, 0x00, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint vector", [](TlmWriter* w) {
             // The flag is true here, which shows as 01 between the count and the elements.
             TlmUintVector v({0x01020304}, true);
             w->WriteUintVector(&v);
         }, {0x0E, 0x03, 0x01, 1, 2, 3, 4}},
        {"double vector", [](TlmWriter* w) {
             TlmDoubleVector v({1.0}, false);
             w->WriteDoubleVector(&v);
         }, {0x0F, 0x03, 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"null object", [](TlmWriter* w) { w->WriteObject(nullptr); }, {0x01}},
        {"rect", [](TlmWriter* w) {
             // 43 is binary 1000011: inline object, inline traits, not dynamic, 4 sealed members.
             // The values follow in the order of the member names, so the constructor's arguments
             // are xmin, xmax, ymin and ymax.
             TlmRect r(1, 2, 3, 4);
             w->WriteObject(&r);
         }, {0x0A, 0x43, 0x0B, '.', 'r', 'e', 'c', 't', 0x09, 'x', 'm', 'i', 'n', 0x09, 'x', 'm', 'a', 'x',
             0x09, 'y', 'm', 'i', 'n', 0x09, 'y', 'm', 'a', 'x', 0x04, 1, 0x04, 2, 0x04, 3, 0x04, 4}},
        {"wrapped bytes", [](TlmWriter* w) {
             const uint8_t raw[] = {9, 8};
             TlmByteArray b(raw, 2);
             w->WriteByteArray(&b);
         }, {0x0C, 0x05, 9, 8}},
    };
    for (const auto& c : cases) {
        // With a shared session, later cases could meet strings or traits already sent and get
        // references instead of the full bytes listed.
        tlmtest::Session fresh;
        c.write(fresh.writer.get());
        EXPECT_EQ(c.expected, fresh.Sent()) << c.what;
        // Whatever the kind, null included, one call counts as one finished top-level value and
        // leaves the nesting depth at zero.
        EXPECT_EQ(1, fresh.writer->Completed()) << c.what;
        EXPECT_EQ(0, fresh.writer->Depth()) << c.what;
    }
}

TEST_F(TlmEncodingTest, StringsAreReferencedAcrossTopLevelValuesAndEmptyNever) {
    s.writer->WriteString("metric");
    s.writer->WriteString("metric");
    s.writer->WriteString("");
    s.writer->WriteString("");
    s.writer->WriteString("other");
    s.writer->WriteString("other");
    // 0D is a length of 6 (6 * 2 + 1), and "metric" becomes index 0. The empty string is sent as
    // 01 both times and takes no index, so "other" is index 1 and its reference is 02. Giving the
    // empty string an index would shift every later reference.
    Bytes expected = {0x06, 0x0D, 'm', 'e', 't', 'r', 'i', 'c', 0x06, 0x00, 0x06, 0x01, 0x06, 0x01,
                      0x06, 0x0B, 'o', 't', 'h', 'e', 'r', 0x06, 0x02};
    EXPECT_EQ(expected, s.Sent());
}

TEST_F(TlmEncodingTest, TraitsLastTheConnectionObjectsOneTopLevelValue) {
    // The traits live on the stack and the objects use them by address, so the objects are
    // released before this function ends.
    TlmStreamTraits traits("P", 1, false, nullptr);
    traits.AddMember("v", 1);
    TlmObject* inner = tlmtest::Retained(new TlmObject(&traits));
    // A holder with two sealed references to the same object.
    TlmStreamTraits holderTraits("H", 2, false, nullptr);
    holderTraits.AddMember("a", 1);
    holderTraits.AddMember("b", 1);
    TlmObject* holder = tlmtest::Retained(new TlmObject(&holderTraits));
    TlmVariant ref;
    ref.SetValue(tlm::kObject, inner);
    holder->AddDynamic("unused", ref);  // not written: the traits are sealed
    holder->SetSealed(0, ref);
    holder->SetSealed(1, ref);

    s.writer->WriteObject(holder);
    Bytes first = s.Sent();
    // holder: traits inline (2 members), inner: inline with its traits, then a reference (index 1).
    Bytes expected = {0x0A, 0x23, 0x03, 'H', 0x03, 'a', 0x03, 'b', 0x0A, 0x13, 0x03, 'P', 0x03, 'v', 0x01, 0x0A, 0x02};
    // 23 is binary 100011, inline traits with 2 sealed members; 13 is the same with 1. The holder
    // is object 0 and inner is object 1, so the second reference is 0A 02. The 01 before it is
    // inner's member v, which was not set and goes out as null.
    EXPECT_EQ(expected, first);

    s.writer->WriteObject(inner);
    // Next top-level value: written in full again, its traits by reference (index 1).
    Bytes all = s.Sent();
    // Sent() returns everything since the start of the session, so the first value's bytes are cut
    // off to leave the second's.
    Bytes second(all.begin() + static_cast<long>(first.size()), all.end());
    // 05 is binary 101: an inline object whose traits are a reference to index 1, H having taken
    // index 0. The 01 is again the null member v. An object reference here would point into a
    // value the reader has already finished.
    EXPECT_EQ((Bytes{0x0A, 0x05, 0x01}), second);
    // The variant is emptied while inner is still alive, before the test gives up its own
    // references.
    ref.Clear();
    TlmValue::Release(holder);
    TlmValue::Release(inner);
}

TEST_F(TlmEncodingTest, TransientObjectTakesAnIndex) {
    TlmStreamTraits traits("", 2, false, nullptr);
    traits.AddMember("a", 1);
    traits.AddMember("b", 1);
    TlmObject* plain = tlmtest::Retained(new TlmObject(&traits));
    TlmRect rect(0, 0, 0, 0);
    // The record's body is written by this lambda when the record itself is written. The record
    // takes object index 0, so whatever it writes is numbered from 1.
    TlmRecord outer(tlm::SpanTraits(), [&](TlmWriter* w) {
        // The reader numbers each inline object as it comes, referenced later or not, so the
        // writer has to count the rect too. Were it left out, the last reference would be sent as
        // 02 and resolve to the rect.
        w->WriteObject(&rect);   // index 1, never referenced
        w->WriteObject(plain);   // index 2
        w->WriteObject(plain);   // reference to 2
    });
    s.writer->WriteObject(&outer);
    Bytes sent = s.Sent();
    // Guards the two subtractions below, which would wrap around on fewer than two bytes.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(0x0A, sent[sent.size() - 2]);
    EXPECT_EQ(0x04, sent[sent.size() - 1]);  // U29(2 x 2)
    TlmValue::Release(plain);
}

TEST_F(TlmEncodingTest, ByteArraysOwnedAreReferencedWrappedNever) {
    const uint8_t raw[100] = {};
    TlmByteArray wrapped(raw, 100);
    TlmByteArray* owned = tlmtest::Retained(new TlmByteArray(static_cast<TlmContext*>(nullptr)));
    owned->Write(raw, 3);
    // The record is object 0. Each wrapped write takes an index although it is not referenced,
    // which gives 1 and 2, so the owned array is 3 and its second write is 0C 06 (3 * 2).
    TlmRecord outer(tlm::TimeTraits(), [&](TlmWriter* w) {
        w->WriteByteArray(&wrapped);
        w->WriteByteArray(&wrapped);
        w->WriteByteArray(owned);
        w->WriteByteArray(owned);
    });
    s.writer->WriteObject(&outer);
    Bytes sent = s.Sent();
    // Header: 0A, traits U29, ".time" (6 bytes), "name", "delta".
    size_t at = 1 + 1 + 6 + 5 + 6;
    // A wrapped array costs 1 marker, 2 length bytes and 100 bytes of data, twice. The owned one
    // costs 1 + 1 + 3, then 2 for its reference. With the 19 header bytes that makes 232.
    ASSERT_EQ(at + 2 * (1 + 2 + 100) + (1 + 1 + 3) + 2, sent.size());
    EXPECT_EQ(0x0C, sent[at]);
    // 100 bytes give 100 * 2 + 1 = 201, which is 1 * 128 + 73 and so 81 49.
    EXPECT_EQ(0x81, sent[at + 1]);  // U29(201): two bytes
    EXPECT_EQ(0x49, sent[at + 2]);
    EXPECT_EQ(0x0C, sent[at + 103]);
    EXPECT_EQ(0x81, sent[at + 104]);  // in full again
    EXPECT_EQ((Bytes{0x0C, 0x07, 0, 0, 0, 0x0C, 0x06}), Bytes(sent.end() - 7, sent.end()));
    TlmValue::Release(owned);
}

TEST_F(TlmEncodingTest, OwnedByteArrayGrowth) {
    TlmByteArray b(static_cast<TlmContext*>(nullptr));
    const uint8_t one[1] = {7};
    const uint8_t three[3] = {1, 2, 3};
    b.Write(one, 1);
    // Capacity runs ahead of length: 2 for one byte, then 6 for four. Code that sends the array
    // must go by Length(), not Capacity().
    EXPECT_EQ(2u, b.Capacity());
    b.Write(three, 3);
    EXPECT_EQ(6u, b.Capacity());
    EXPECT_EQ(4u, b.Length());
    // A wrapper only borrows its memory, here a const array of one byte, so it has nowhere to put
    // more.
    TlmByteArray w(one, 1);
    w.Write(three, 3);  // a wrapped array does not grow: dropped
    EXPECT_EQ(1u, w.Length());
}

TEST_F(TlmEncodingTest, ArrayWithDenseAndPairs) {
    TlmArray* array = tlmtest::Retained(new TlmArray(s.context.get(), true));
    // Elements go in through a writer and are kept as encoded values. DenseCount() below counts
    // the three values, not their bytes.
    array->DenseStream()->WriteInt(1);
    array->DenseStream()->WriteString("x");
    array->DenseStream()->WriteDouble(2.5);
    TlmStreamTraits traits("", 0, true, nullptr);
    TlmObject pairs(&traits);
    TlmVariant t;
    t.SetBool(true);
    pairs.AddDynamic("a", t);
    // The pairs are taken from an ordinary dynamic object, one per property.
    array->AppendPairs(&pairs);
    EXPECT_EQ(3u, array->DenseCount());
    EXPECT_EQ(1, array->PairCount());
    s.writer->WriteArray(array);
    // 07 is 3 dense values (3 * 2 + 1). The pairs come first on the wire, "a" with true, then the
    // empty key 01, then the dense values, even though the dense values were added before the
    // pairs.
    Bytes expected = {0x09, 0x07, 0x03, 'a', 0x03, 0x01, 0x04, 0x01, 0x06, 0x03, 'x', 0x05, 0x40, 0x04, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, s.Sent());
    TlmValue::Release(array);
}

// The empty name closes the pairs of an object or an array on the wire, so a property named ""
// is left out rather than sent as that end with its value read as what follows.
TEST_F(TlmEncodingTest, APropertyNamedEmptyIsLeftOut) {
    TlmStreamTraits traits("", 0, true, nullptr);
    TlmVariant one, two, three;
    one.SetInt(1);
    two.SetInt(2);
    three.SetInt(3);
    const struct {
        const char* what;
        bool asArray;
        Bytes expected;
    } rows[] = {
        {"object", false, {0x0A, 0x0B, 0x01, 0x03, 'a', 0x04, 0x01, 0x03, 'b', 0x04, 0x03, 0x01}},
        {"array", true, {0x09, 0x03, 0x03, 'a', 0x04, 0x01, 0x03, 'b', 0x04, 0x03, 0x01, 0x04, 0x07}},
    };
    for (const auto& row : rows) {
        tlmtest::Session fresh;
        TlmObject* object = tlmtest::Retained(new TlmObject(&traits));
        object->AddDynamic("a", one);
        // The unnamed property sits between two others, so the expected bytes show that its value
        // 2 goes with it and that "b" still follows.
        object->AddDynamic("", two);
        object->AddDynamic("b", three);
        if (row.asArray) {
            TlmArray* array = tlmtest::Retained(new TlmArray(fresh.context.get(), true));
            // If the empty name were sent, the reader would take it as the end of the pairs and
            // read the 2 as the dense element in place of this 7.
            array->DenseStream()->WriteInt(7);
            array->AppendPairs(object);
            fresh.writer->WriteArray(array);
            TlmValue::Release(array);
        } else {
            fresh.writer->WriteObject(object);
        }
        EXPECT_EQ(row.expected, fresh.Sent()) << row.what;
        EXPECT_EQ(1, fresh.writer->Completed()) << row.what;
        TlmValue::Release(object);
    }
}

TEST_F(TlmEncodingTest, AnArraySentTwiceCarriesItsElementsBothTimes) {
    TlmArray* array = tlmtest::Retained(new TlmArray(s.context.get(), true));
    array->DenseStream()->WriteInt(4);
    s.writer->WriteArray(array);
    // The first send must not use up the stored elements. The array is written in full again, not
    // as a reference, because object references last for one top-level value only.
    s.writer->WriteArray(array);
    EXPECT_EQ((Bytes{0x09, 0x03, 0x01, 0x04, 0x04, 0x09, 0x03, 0x01, 0x04, 0x04}), s.Sent());
    TlmValue::Release(array);
}

TEST_F(TlmEncodingTest, SameStringTwiceInAnArrayIsSentOnceThenReferenced) {
    TlmArray* array = tlmtest::Retained(new TlmArray(s.context.get(), true));
    array->DenseStream()->WriteString("dup");
    array->DenseStream()->WriteString("dup");
    s.writer->WriteArray(array);
    // 05 is 2 dense values and 07 a length of 3. The second "dup" becomes reference 0 in the
    // session's own string table, which was empty before this array.
    Bytes expected = {0x09, 0x05, 0x01, 0x06, 0x07, 'd', 'u', 'p', 0x06, 0x00};
    EXPECT_EQ(expected, s.Sent());
    // The array was given no pairs, so there is no key to step to and the stream for pairs holds
    // nothing.
    EXPECT_EQ(nullptr, array->NextKey());
    EXPECT_EQ(0u, array->AssociativeStream()->Available());
    TlmValue::Release(array);
}

TEST_F(TlmEncodingTest, ObjectsInsideAnArrayAreHeldAndWrittenInFull) {
    TlmArray* array = tlmtest::Retained(new TlmArray(s.context.get(), true));
    {
        TlmDate* date = tlmtest::Retained(new TlmDate(0.0));
        array->DenseStream()->WriteDate(date);
        array->DenseStream()->WriteDate(date);
        EXPECT_EQ(3, date->RefCount());  // ours and the array's two tables
        // The test lets go before the array is written, so from here the date is kept alive by the
        // array alone.
        TlmValue::Release(date);
    }
    s.writer->WriteArray(array);
    // The array is object 0 and the date object 1. Its first use carries the eight bytes of 0.0,
    // its second is the reference 08 02.
    Bytes expected = {0x09, 0x05, 0x01, 0x08, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x02};
    EXPECT_EQ(expected, s.Sent());
    TlmValue::Release(array);
}

TEST_F(TlmEncodingTest, DictionaryKeysAndHashes) {
    TlmVariant zeroInt, f, null, undef, zeroText, oneDouble, oneInt;
    zeroInt.SetInt(0);
    f.SetBool(false);
    null.Set(tlm::kNull, nullptr, false);
    undef.Set(tlm::kUndefined, nullptr, false);
    zeroText.SetText("0");
    oneDouble.SetDouble(1.0);
    oneInt.SetInt(1);
    uint32_t h = zeroInt.Hash();
    // These five share one hash, so a matching hash alone does not prove a matching key; the
    // KeyEquals checks below must separate them.
    for (const TlmVariant* v : {&f, &null, &undef, &zeroText}) EXPECT_EQ(h, v->Hash());
    // Null and undefined count as the same key. Otherwise the type takes part: 0, false and "0"
    // differ, and so do the double 1.0 and the int 1.
    EXPECT_TRUE(null.KeyEquals(undef));
    EXPECT_FALSE(zeroInt.KeyEquals(f));
    EXPECT_FALSE(zeroInt.KeyEquals(zeroText));
    EXPECT_FALSE(oneDouble.KeyEquals(oneInt));
    TlmVariant nan;
    nan.SetDouble(std::nan(""));
    // NaN does not equal even itself, so a comparison by KeyEquals cannot find an entry stored
    // under it.
    EXPECT_FALSE(nan.KeyEquals(nan));

    TlmDictionary* d = tlmtest::Retained(new TlmDictionary(0, false));
    TlmVariant key, v1, v2;
    key.SetText("k");
    v1.SetInt(1);
    v2.SetInt(2);
    d->Set(key, v1);
    // Setting an existing key replaces its value and adds no entry, so the count stays 1 and only
    // the 2 is sent.
    d->Set(key, v2);
    EXPECT_EQ(1, d->EntryCount());
    const TlmVariant* got = nullptr;
    ASSERT_TRUE(d->Get(key, &got));
    EXPECT_EQ(2, got->i);
    s.writer->WriteDictionary(d);
    // 03 is 1 entry (1 * 2 + 1) and 00 the flag byte. The key "k" and the int 2 follow, each with
    // its own marker.
    EXPECT_EQ((Bytes{0x11, 0x03, 0x00, 0x06, 0x03, 'k', 0x04, 0x02}), s.Sent());
    TlmValue::Release(d);
}

TEST_F(TlmEncodingTest, BufferedWriterSendsInOrderAndBypassesForLargeWrites) {
    tlmtest::Sink sink;
    TlmContext context;
    TlmWriterTables tables;
    context.writerTables = &tables;
    TlmBufferedWriter w(&context, &sink, 1024);
    Bytes thousand(1000, 1), hundred(100, 2), big(5000, 3);
    w.Write(thousand.data(), 1000);
    EXPECT_TRUE(sink.sends.empty());
    // 1000 + 100 would pass the capacity of 1024, so the waiting 1000 bytes go out first and the
    // new 100 wait in their place. A write is not split across two sends.
    w.Write(hundred.data(), 100);
    ASSERT_EQ(1u, sink.sends.size());
    EXPECT_EQ(1000u, sink.sends[0].size());
    EXPECT_EQ(100u, w.Fill());
    // 5000 bytes cannot fit the buffer at all. The 100 waiting bytes have to leave first to keep
    // the order, then the large block goes straight to the sink as one send.
    w.Write(big.data(), 5000);
    ASSERT_EQ(3u, sink.sends.size());
    EXPECT_EQ(hundred, sink.sends[1]);
    EXPECT_EQ(big, sink.sends[2]);
    EXPECT_EQ(0u, w.Fill());

    // The capacity is held between 256 and 1048576 bytes, while Requested() still reports the
    // length that was asked for, here 0.
    w.SetBufferLength(0);
    EXPECT_EQ(256u, w.Capacity());
    EXPECT_EQ(0u, w.Requested());
    w.SetBufferLength(5000000);
    EXPECT_EQ(1048576u, w.Capacity());
    // Shrinking below what waits sends it first.
    w.Write(thousand.data(), 1000);
    // 100 is raised to 256, still less than the 1000 bytes waiting, so they are sent before the
    // buffer shrinks and none are lost.
    w.SetBufferLength(100);
    EXPECT_EQ(256u, w.Capacity());
    EXPECT_EQ(0u, w.Fill());
    EXPECT_EQ(thousand, sink.sends.back());
}

TEST_F(TlmEncodingTest, WriterTableHashesAreTheDocumentedOnes) {
    EXPECT_EQ(0u, tlm::StringHash("", 0));
    EXPECT_EQ(uint32_t('a'), tlm::StringHash("a", 1));
    // Each step shifts the hash left by four bits and mixes in the next byte: 0x61 becomes 0x610,
    // and with 0x62 that gives 0x672.
    EXPECT_EQ((uint32_t('a') << 4) ^ uint32_t('b'), tlm::StringHash("ab", 2));
    // A byte above 0x7F counts as negative.
    EXPECT_EQ(0xFFFFFF80u, tlm::StringHash("\x80", 1));
}

// The session's memory figure counts the tables' buckets: 128 per map at first, a map's doubled
// by the insertion that would make its entries outnumber them, kept when it is emptied.
TEST_F(TlmEncodingTest, WriterTablesCountTheirBucketsInTheMemoryEstimate) {
    TlmWriterTables tables;
    // Three maps of 128 buckets at 8 bytes each make 3072 bytes, added to the size of the tables
    // object itself.
    const uint64_t first = 3 * 128 * 8 + sizeof(TlmWriterTables);
    EXPECT_EQ(first, tables.MemoryEstimate());
    // 128 entries in 128 buckets do not outnumber them, so the estimate is unchanged. The next
    // string, the 129th, doubles that one map and adds 128 * 8 = 1024 bytes.
    for (int i = 0; i < 128; ++i) tables.AddString(("name" + std::to_string(i)).c_str());
    EXPECT_EQ(first, tables.MemoryEstimate());
    tables.AddString("name128");
    EXPECT_EQ(first + 128 * 8, tables.MemoryEstimate());
    // Every string is still found under its index after the growth.
    for (int i = 0; i <= 128; ++i) {
        const std::string name = "name" + std::to_string(i);
        // Indices are given out from 0 in the order of adding and must survive the move to more
        // buckets, since the reader resolves references by them.
        EXPECT_EQ(i, tables.FindString(name.c_str(), uint32_t(name.size())));
    }
    // Clearing drops the entries, so a lookup gives -1, but the buckets stay allocated and stay in
    // the estimate.
    tables.ClearStrings();
    EXPECT_EQ(first + 128 * 8, tables.MemoryEstimate());
    EXPECT_EQ(-1, tables.FindString("name1", 5));
}

// A rectangle texture's upload carries its rows of source bytes as they were given (wrapped, so
// never referenced), and its disposal whether the collector finalised it.
TEST_F(TlmEncodingTest, RectangleTextureRecordsCarryTheirSourceRows) {
    tlmtest::Session session;
    // Two rows of 16 bytes, matching the 16 bytes per line and the height of 2 passed to the
    // upload.
    std::vector<uint8_t> pixels(32);
    // Distinct letters make a shifted or swapped row visible. After 26 bytes the alphabet starts
    // again, so the text ends in "abcdef".
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t('a' + i % 26);
    TlmRectangleTextureUpload upload(7, pixels.data(), 16, 1, 4, 2, false);
    session.writer->WriteObject(&upload);
    TlmRectangleTextureDispose disposed(7, true);
    session.writer->WriteObject(&disposed);
    // Both records are decoded from one run of bytes, so the second is read correctly only if the
    // first ended exactly where its data did.
    const std::vector<std::string> records = tlmtest::DecodeRecords(session.Sent());
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("RectangleTexture3D_upload{textureId=7,srcdata=b'abcdefghijklmnopqrstuvwxyzabcdef',srcbytesperline=16,"
              "srcformat=1,srcw=4,srch=2,inverted=false}",
              records[0]);
    EXPECT_EQ("RectangleTexture3D_dispose{textureId=7,disposedByGC=true}", records[1]);
}

}  // namespace
