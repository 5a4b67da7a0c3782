/*
 * Checks the AMF value writer and reader against hand-written bytes, against each other and
 * against damaged input. The small helpers encode or decode one value with a fresh stream and a
 * fresh reader or writer, so no reference table carries over from one call to the next. Refusal
 * tests also look at the reader's error text, which shows that the intended limit stopped the read
 * and not some other fault. The last test covers the byte stream underneath, including the tags
 * that shared-object events use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValueReader.h"
#include "kestrel/net/rtmp/AMFValueWriter.h"

namespace {

std::vector<uint8_t> Amf0(const AMFValue& v) {
    AMFByteStream out;
    AMFValueWriter(out).WriteAmf0(v);
    return out.Release();
}

std::vector<uint8_t> Amf3(const AMFValue& v) {
    AMFByteStream out;
    AMFValueWriter(out).WriteAmf3(v);
    return out.Release();
}

// True only when the value reads and no byte is left over. The error text is copied either way, so
// a failure caused by leftover bytes alone is not explained by it.
bool ReadAmf0(const std::vector<uint8_t>& bytes, AMFValue* v, std::string* why = nullptr) {
    AMFByteStream in(bytes.data(), bytes.size());
    AMFValueReader r(in);
    const bool ok = r.ReadAmf0(v) && in.AtEnd();
    if (why) *why = r.Error();
    return ok;
}

bool ReadAmf3(const std::vector<uint8_t>& bytes, AMFValue* v, std::string* why = nullptr) {
    AMFByteStream in(bytes.data(), bytes.size());
    AMFValueReader r(in);
    const bool ok = r.ReadAmf3(v) && in.AtEnd();
    if (why) *why = r.Error();
    return ok;
}

AMFValue InfoObject() {
    return AMFValue::Object({{"level", AMFValue::String("status")},
                             {"code", AMFValue::String("NetConnection.Connect.Success")},
                             {"objectEncoding", AMFValue::Number(3)},
                             {"data", AMFValue::Associative({{"version", AMFValue::String("3,5,7")}})},
                             {"list", AMFValue::Array({AMFValue::Number(1.5), AMFValue::Null(), AMFValue::Boolean(true)})},
                             {"when", AMFValue::Date(1234567890123.0)}});
}

}  // namespace

// Bytes of the public format, written out by hand.
TEST(AMFValueTest, OlderFormatBytesAreTheFormatsOwn) {
    // Marker 0, then the double in big-endian order: 1.0 is 3F F0 and six zero bytes.
    EXPECT_EQ(Amf0(AMFValue::Number(1)), (std::vector<uint8_t>{0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Amf0(AMFValue::String("ab")), (std::vector<uint8_t>{0x02, 0x00, 0x02, 'a', 'b'}));
    // The object ends with an empty name (00 00) and the end marker 09.
    EXPECT_EQ(Amf0(AMFValue::Object({{"a", AMFValue::Boolean(true)}})),
              (std::vector<uint8_t>{0x03, 0x00, 0x01, 'a', 0x01, 0x01, 0x00, 0x00, 0x09}));
    EXPECT_EQ(Amf0(AMFValue::Array({AMFValue::Null()})), (std::vector<uint8_t>{0x0A, 0, 0, 0, 1, 0x05}));
    const std::string longText(70000, 'x');
    const std::vector<uint8_t> bytes = Amf0(AMFValue::String(longText));
    // Five bytes come before the text: the marker and a u32 length, since 70000 does not fit the
    // short string's u16.
    ASSERT_EQ(bytes.size(), 5 + longText.size());
    EXPECT_EQ(bytes[0], 0x0C);  // a long string past 65535 bytes
}

TEST(AMFValueTest, NewerFormatBytesAreTheFormatsOwn) {
    EXPECT_EQ(Amf3(AMFValue::Number(5)), (std::vector<uint8_t>{0x04, 0x05}));
    // Integers are 29-bit two's complement, so -1 has every bit set: seven bits in each of the
    // first three bytes and eight in the last.
    EXPECT_EQ(Amf3(AMFValue::Number(-1)), (std::vector<uint8_t>{0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Amf3(AMFValue::Number(0.5)), (std::vector<uint8_t>{0x05, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0}));
    // The largest integer is 2^28 - 1, so 2^28 is the first value that must be written as a
    // double.
    EXPECT_EQ(Amf3(AMFValue::Number(1 << 28)).front(), 0x05);  // past the 29-bit range
    // A string met again is a reference to its number.
    EXPECT_EQ(Amf3(AMFValue::Array({AMFValue::String("hi"), AMFValue::String("hi")})),
              (std::vector<uint8_t>{0x09, 0x05, 0x01, 0x06, 0x05, 'h', 'i', 0x06, 0x00}));
    // 0B has the bits for an inline object with inline, dynamic traits and no sealed members. The
    // 01 after it is the empty class name, 03 is a one-byte name (1 << 1 | 1), and the final 01 is
    // the empty name that ends the members.
    EXPECT_EQ(Amf3(AMFValue::Object({{"a", AMFValue::Boolean(false)}})),
              (std::vector<uint8_t>{0x0A, 0x0B, 0x01, 0x03, 'a', 0x02, 0x01}));
}

TEST(AMFValueTest, ValuesComeBackInBothFormats) {
    const AMFValue cases[] = {AMFValue::Undefined(), AMFValue::Null(), AMFValue::Boolean(false), AMFValue::Number(-0.25),
                              AMFValue::Number(std::nan("")), AMFValue::String(""), AMFValue::String("Grüße"),
                              AMFValue::Date(-5), InfoObject(), AMFValue::Object({}, "flex.Typed"),
                              AMFValue::OfText(AMFValue::Kind::kXMLDocument, "<a/>")};
    // The NaN case passes only if AMFValue's equality treats two NaNs as equal, which plain
    // comparison of doubles does not.
    for (const AMFValue& v : cases) {
        AMFValue back;
        ASSERT_TRUE(ReadAmf0(Amf0(v), &back));
        EXPECT_TRUE(back == v) << "older format, kind " << int(v.kind());
        ASSERT_TRUE(ReadAmf3(Amf3(v), &back));
        EXPECT_TRUE(back == v) << "newer format, kind " << int(v.kind());
    }
    // Byte arrays only exist in the newer format; the older one switches to it.
    AMFValue bytes = AMFValue::OfText(AMFValue::Kind::kByteArray, std::string("\0\1\2", 3));
    AMFValue back;
    std::vector<uint8_t> encoded = Amf0(bytes);
    // 0x11 is the older format's marker for a value that follows in the newer one.
    EXPECT_EQ(encoded[0], 0x11);
    ASSERT_TRUE(ReadAmf0(encoded, &back));
    EXPECT_TRUE(back == bytes);
}

TEST(AMFValueTest, ReferencesStayReferences) {
    // An object whose member refers back to it: 03 "self" 07 00 00 end.
    const std::vector<uint8_t> cyclic = {0x03, 0x00, 0x04, 's', 'e', 'l', 'f', 0x07, 0x00, 0x00, 0x00, 0x00, 0x09};
    AMFValue v;
    // Index 0 is the outer object itself, so the reader has to number an object before reading its
    // members.
    ASSERT_TRUE(ReadAmf0(cyclic, &v));
    ASSERT_NE(v.Get("self"), nullptr);
    // The link stays a kReference value and is not resolved, so the tree holds no cycle; code that
    // walks values has to expect this kind.
    EXPECT_TRUE(v.Get("self")->Is(AMFValue::Kind::kReference));
    // A reference to nothing read yet is damage.
    std::string why;
    EXPECT_FALSE(ReadAmf0({0x07, 0x00, 0x00}, &v, &why));
    EXPECT_NE(why.find("reference"), std::string::npos);
}

// Damaged and hostile bytes: refused with a reason, never a crash or a large allocation.
TEST(AMFValueTest, DamagedValuesAreRefused) {
    // Several cases claim far more than they carry: the newer string's length decodes to 268435391
    // with no bytes behind it. Such counts have to be checked against the remaining input before
    // any room is set aside.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool amf3;
    } cases[] = {
        {"empty", {}, false},
        {"cut number", {0x00, 0x3F, 0xF0}, false},
        {"cut string", {0x02, 0x00, 0x09, 'a'}, false},
        {"object without its end", {0x03, 0x00, 0x01, 'a', 0x05}, false},
        {"empty name without the end marker", {0x03, 0x00, 0x00, 0x05}, false},
        {"strict array claiming 4 billion elements", {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x05}, false},
        {"unknown marker", {0x42}, false},
        {"movie clip marker", {0x04}, false},
        {"newer string past the end", {0x06, 0xFF, 0xFF, 0xFF, 0x7F}, true},
        {"vector of 2^28 doubles", {0x0F, 0xFF, 0xFF, 0xFF, 0x01, 0x00}, true},
        {"externalizable object", {0x0A, 0x07, 0x03, 'x'}, true},
        {"traits reference to nothing", {0x0A, 0x05}, true},
        {"string reference to nothing", {0x06, 0x02}, true},
        {"dictionary claiming many pairs", {0x11, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, true},
    };
    for (const Case& c : cases) {
        AMFValue v;
        std::string why;
        const bool ok = c.amf3 ? ReadAmf3(c.bytes, &v, &why) : ReadAmf0(c.bytes, &v, &why);
        EXPECT_FALSE(ok) << c.what;
        // A reason is required, so it must be the reader that refuses each case, not the helper's
        // check for leftover bytes.
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(AMFValueTest, NestingIsBounded) {
    for (bool amf3 : {false, true}) {
        // 100000 arrays inside one another: refused at the depth limit, within the stack.
        std::vector<uint8_t> bytes;
        // Each round opens an array of one element, whose element is the next array. In the newer
        // format 03 is the count (1 << 1 | 1) and 01 the empty name that ends the named part.
        for (int i = 0; i < 100000; i++) {
            if (amf3) bytes.insert(bytes.end(), {0x09, 0x03, 0x01});
            else bytes.insert(bytes.end(), {0x0A, 0, 0, 0, 1});
        }
        bytes.push_back(0x01);
        AMFValue v;
        std::string why;
        EXPECT_FALSE(amf3 ? ReadAmf3(bytes, &v, &why) : ReadAmf0(bytes, &v, &why));
        EXPECT_NE(why.find("deep"), std::string::npos) << why;
    }
    // Just inside the limit is fine.
    std::vector<uint8_t> bytes;
    // Exactly kMaxDepth arrays around a null must still read, so the limit counts the arrays and
    // leaves room for a plain value inside the innermost.
    for (int i = 0; i < AMFValueReader::kMaxDepth; i++) bytes.insert(bytes.end(), {0x0A, 0, 0, 0, 1});
    bytes.push_back(0x05);
    AMFValue v;
    EXPECT_TRUE(ReadAmf0(bytes, &v));
}

TEST(AMFValueTest, CopiesMadeByReferencesAreBounded) {
    // One long string, then an array of a million references to it: each costs the reader a
    // copy, which the budget stops long before memory does.
    std::vector<uint8_t> bytes = {0x09};
    const uint32_t count = 1000000;
    uint8_t u29[4];
    // Lengths and counts carry a low 1 bit that marks an inline value; 1000000 becomes 2000001,
    // which takes three bytes. Four bytes is the longest U29, hence the buffer's size.
    bytes.insert(bytes.end(), u29, u29 + corvex::AmfEncodeU29(count << 1 | 1, u29));
    bytes.push_back(0x01);
    bytes.push_back(0x06);
    const uint32_t length = 60000;
    bytes.insert(bytes.end(), u29, u29 + corvex::AmfEncodeU29(length << 1 | 1, u29));
    bytes.insert(bytes.end(), length, 'z');
    // Starts at 1 because the inline string is the first element. The input is about 2 MB, while
    // copying 60000 bytes a million times would take 60 GB. The element count is honest, so a
    // check of counts against the remaining input does not stop this one.
    for (uint32_t i = 1; i < count; i++) bytes.insert(bytes.end(), {0x06, 0x00});
    AMFValue v;
    std::string why;
    EXPECT_FALSE(ReadAmf3(bytes, &v, &why));
    EXPECT_NE(why.find("copy"), std::string::npos) << why;
}

TEST(AMFValueTest, ByteStreamFlagsReadsPastTheEnd) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03};
    AMFByteStream in(bytes, sizeof bytes);
    EXPECT_EQ(in.ReadU16(), 0x0102);
    EXPECT_FALSE(in.Failed());
    // One byte is left where four are needed: the read gives 0 and sets the failure, which stays
    // set, so the next read gives an empty string.
    EXPECT_EQ(in.ReadU32(), 0u);
    EXPECT_TRUE(in.Failed());
    EXPECT_EQ(in.ReadUTF(), "");
    // Tags: type, a length patched at the end, then the events' data.
    AMFByteStream out;
    out.WriteUTF("so");
    out.BeginTag(3);
    out.WriteUTF("name");
    out.EndTag();
    const std::vector<uint8_t> tagged = out.Release();
    // The tag's length is 6: two bytes of name length and the four letters. The type and the
    // length field are not counted.
    EXPECT_EQ(tagged, (std::vector<uint8_t>{0, 2, 's', 'o', 3, 0, 0, 0, 6, 0, 4, 'n', 'a', 'm', 'e'}));
    AMFByteStream back(tagged.data(), tagged.size());
    back.ReadUTF();
    uint32_t length = 0;
    EXPECT_EQ(back.ReadTagHeader(&length), 3);
    EXPECT_EQ(length, 6u);
    // A tag whose length runs past the end.
    const uint8_t bad[] = {6, 0, 0, 1, 0, 'x'};
    AMFByteStream badIn(bad, sizeof bad);
    badIn.ReadTagHeader(&length);
    // The length reads as 256 with one byte left, and the header read alone must report it;
    // SharedObjectMessage::Read relies on that before it takes an event's data.
    EXPECT_TRUE(badIn.Failed());
}
