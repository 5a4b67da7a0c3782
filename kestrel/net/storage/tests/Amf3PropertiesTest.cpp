// The ActionScript 3 layer's stored properties (AMF3) in the form the ActionScript 1 and 2 layer
// reads (AMF0): each value's mapping, references across members in both formats' numbering, and
// the members carried as their own bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/net/storage/Amf3Properties.h"

namespace amf3_properties_test {

using namespace std::string_literals;
using Bytes = std::string;

Bytes U16(size_t n) { return {char(n >> 8), char(n & 0xFF)}; }
Bytes U32(size_t n) { return U16(n >> 16) + U16(n & 0xFFFF); }
Bytes Double(double d) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof d);
    __builtin_memcpy(&bits, &d, sizeof d);
    return U32(size_t(bits >> 32)) + U32(size_t(bits & 0xFFFFFFFF));
}

// The newer format: a short inline string and a member (name, value, state byte 0).
Bytes S3(const std::string& s) { return char(s.size() << 1 | 1) + s; }
Bytes M3(const std::string& name, const Bytes& value) { return S3(name) + value + '\0'; }
// The older format.
Bytes Name0(const std::string& s) { return U16(s.size()) + s; }
Bytes M0(const std::string& name, const Bytes& value) { return Name0(name) + value + '\0'; }
Bytes Num0(double d) { return '\x00' + Double(d); }
Bytes Str0(const std::string& s) { return '\x02' + Name0(s); }
const Bytes kEnd0 = "\0\0\x09"s;

struct Case {
    const char* what;
    Bytes amf3;
    Bytes amf0;
    Amf3PropertiesRead read = Amf3PropertiesRead::kRead;
};

TEST(Amf3Properties, EachValueTakesTheOlderFormatsForm) {
    const Bytes object1 = "\x0A\x0B\x01"s + S3("a") + "\x04\x01"s + "\x01"s;  // {a: 1}
    const Case cases[] = {
        {"an int", M3("n", "\x04\x05"s), M0("n", Num0(5))},
        {"a negative int", M3("n", "\x04\xFF\xFF\xFF\xFF"s), M0("n", Num0(-1))},
        {"a double", M3("d", '\x05' + Double(1.5)), M0("d", Num0(1.5))},
        {"booleans, null, undefined", M3("t", "\x03"s) + M3("f", "\x02"s) + M3("z", Bytes(1, '\x01')) + M3("u", Bytes(1, '\0')),
         M0("t", "\x01\x01"s) + M0("f", "\x01\x00"s) + M0("z", "\x05"s) + M0("u", "\x06"s)},
        {"a string, and one by reference", M3("s", '\x06' + S3("hi")) + M3("r", "\x06\x02"s),
         M0("s", Str0("hi")) + M0("r", Str0("hi"))},
        {"a date", M3("when", "\x08\x01"s + Double(86400000)), M0("when", '\x0B' + Double(86400000) + U16(0))},
        {"a dense array", M3("a", "\x09\x05\x01\x04\x01"s + ('\x06' + S3("b"))),
         M0("a", '\x0A' + U32(2) + Num0(1) + Str0("b"))},
        // The count is the length (the elements), which readers make the array's length.
        {"an associative array with elements", M3("a", "\x09\x03"s + S3("k") + "\x04\x02"s + "\x01"s + "\x04\x01"s),
         M0("a", '\x08' + U32(1) + Name0("0") + Num0(1) + Name0("k") + Num0(2) + kEnd0)},
        {"an anonymous object", M3("o", object1), M0("o", '\x03' + Name0("a") + Num0(1) + kEnd0)},
        {"a typed object keeps its class name", M3("p", "\x0A\x13"s + S3("Pt") + S3("x") + "\x04\x02"s),
         M0("p", '\x10' + Name0("Pt") + Name0("x") + Num0(2) + kEnd0)},
        // The second object's traits are the first's, by reference.
        {"typed objects sharing traits", M3("p", "\x0A\x13"s + S3("Pt") + S3("x") + "\x04\x02"s) + M3("q", "\x0A\x01\x04\x03"s),
         M0("p", '\x10' + Name0("Pt") + Name0("x") + Num0(2) + kEnd0) + M0("q", '\x10' + Name0("Pt") + Name0("x") + Num0(3) + kEnd0)},
        {"XML as its text", M3("x", "\x0B\x09<a/>"s), M0("x", '\x0F' + U32(4) + "<a/>")},
        {"an XML document as the newer format's document", M3("x", "\x07\x09<a/>"s), M0("x", "\x11\x07\x09<a/>"s)},
        {"an object of an earlier member", M3("o", object1) + M3("p", "\x0A\x00"s),
         M0("o", '\x03' + Name0("a") + Num0(1) + kEnd0) + M0("p", '\x07' + U16(1))},
        // A date is numbered in the newer format only: the object is the second there, the
        // first (after the data object) in the older one; the date itself is written again.
        {"numbers of both formats", M3("d", "\x08\x01"s + Double(5)) + M3("o", object1) + M3("p", "\x0A\x02"s) +
                                        M3("q", "\x08\x00"s),
         M0("d", '\x0B' + Double(5) + U16(0)) + M0("o", '\x03' + Name0("a") + Num0(1) + kEnd0) +
             M0("p", '\x07' + U16(1)) + M0("q", '\x0B' + Double(5) + U16(0))},
        {"an object that holds itself", M3("o", "\x0A\x0B\x01"s + S3("me") + "\x0A\x00"s + "\x01"s),
         M0("o", '\x03' + Name0("me") + '\x07' + U16(1) + kEnd0)},
        // The named member comes first in the newer format, the element first in the older.
        {"an element that is a named member's object", M3("a", "\x09\x03"s + S3("m") + "\x0A\x0B\x01\x01"s + "\x01"s + "\x0A\x02"s),
         M0("a", '\x08' + U32(1) + Name0("0") + '\x03' + kEnd0 + Name0("m") + '\x07' + U16(2) + kEnd0)},
        {"a byte array goes as it is", M3("b", "\x0C\x05\x07\x08"s) + M3("n", "\x04\x01"s),
         M0("b", "\x11\x0C\x05\x07\x08"s) + M0("n", Num0(1))},
        {"a vector goes as it is", M3("v", "\x0D\x05\x00"s + U32(3) + U32(4)),
         M0("v", "\x11\x0D\x05\x00"s + U32(3) + U32(4))},
        {"a dictionary goes as it is", M3("m", "\x11\x03\x00"s + ('\x06' + S3("k")) + "\x04\x01"s),
         M0("m", "\x11\x11\x03\x00"s + ('\x06' + S3("k")) + "\x04\x01"s)},
        // The byte array's number still counts: the object after it is the third of the newer
        // format, the second of the older.
        {"an object holding a byte array is converted around it",
         M3("o", "\x0A\x0B\x01"s + S3("b") + "\x0C\x03\x07"s + S3("n") + "\x04\x01"s + "\x01"s) +
             M3("p", object1) + M3("q", "\x0A\x04"s),
         M0("o", '\x03' + Name0("b") + "\x11\x0C\x03\x07"s + Name0("n") + Num0(1) + kEnd0) +
             M0("p", '\x03' + Name0("a") + Num0(1) + kEnd0) + M0("q", '\x07' + U16(2))},
        {"a vector deep in an array of objects", M3("a", "\x09\x03\x01\x0A\x0B\x01"s + S3("v") + "\x0D\x03\x00"s + U32(9) + "\x01"s),
         M0("a", '\x0A' + U32(1) + '\x03' + Name0("v") + "\x11\x0D\x03\x00"s + U32(9) + kEnd0)},
        // An element kept unseen needs its name: the array goes associative.
        {"a byte array as an element", M3("a", "\x09\x05\x01\x04\x01\x0C\x03\x07"s),
         M0("a", '\x08' + U32(2) + Name0("0") + Num0(1) + Name0("1") + "\x11\x0C\x03\x07"s + kEnd0)},
        // The dictionary's key is the member's name "k", by reference; the dictionary goes with
        // the key written out.
        {"a dictionary deep down naming a string elsewhere", M3("k", "\x0A\x0B\x01"s + S3("d") + "\x11\x03\x00\x06\x00\x04\x01"s + "\x01"s),
         M0("k", '\x03' + Name0("d") + "\x11\x11\x03\x00"s + ('\x06' + S3("k")) + "\x04\x01"s + kEnd0)},
        {"a reference to a byte array goes as the byte array", M3("b", "\x0C\x03\x07"s) + M3("r", "\x09\x03\x01\x0C\x00"s),
         M0("b", "\x11\x0C\x03\x07"s) + M0("r", '\x08' + U32(1) + Name0("0") + "\x11\x0C\x03\x07"s + kEnd0)},
        {"a member that is a reference to a byte array goes as the byte array",
         M3("b", "\x0C\x03\x07"s) + M3("r", "\x0C\x00"s), M0("b", "\x11\x0C\x03\x07"s) + M0("r", "\x11\x0C\x03\x07"s)},
        // A typed object's traits by reference, written out in the byte array's vector.
        {"a vector of typed objects after one of its class", M3("p", "\x0A\x13"s + S3("Pt") + S3("x") + "\x04\x02"s) +
                                                                 M3("v", "\x10\x03\x00"s + S3("Pt") + "\x0A\x01\x04\x05"s),
         M0("p", '\x10' + Name0("Pt") + Name0("x") + Num0(2) + kEnd0) +
             M0("v", "\x11\x10\x03\x00"s + S3("Pt") + "\x0A\x13"s + S3("Pt") + S3("x") + "\x04\x05"s)},
        // Itself by reference, numbered among the values behind the switch markers.
        {"a dictionary holding itself", M3("d", "\x11\x03\x00\x06\x03k\x11\x00"s),
         M0("d", "\x11\x11\x03\x00\x06\x03k\x11\x00"s)},
        // The object before is converted: the vector is the first value kept, and its object's
        // reference back to it says so.
        {"a vector of an object naming the vector, after a converted object",
         M3("o", object1) + M3("v", "\x10\x03\x00\x01\x0A\x0B\x01"s + S3("back") + "\x10\x02\x01"s),
         M0("o", '\x03' + Name0("a") + Num0(1) + kEnd0) +
             M0("v", "\x11\x10\x03\x00\x01\x0A\x0B\x01"s + S3("back") + "\x10\x00\x01"s)},
        // One object twice in a dictionary kept after an XML document: the second is a reference
        // to the first as numbered behind the switch markers, not the file's number.
        {"a dictionary holding one object twice",
         M3("x", "\x07\x09<a/>"s) + M3("o", object1) +
             M3("d", "\x11\x05\x00"s + ('\x06' + S3("k")) + "\x0A\x0B\x01\x01"s + ('\x06' + S3("j")) + "\x0A\x06"s),
         M0("x", "\x11\x07\x09<a/>"s) + M0("o", '\x03' + Name0("a") + Num0(1) + kEnd0) +
             M0("d", "\x11\x11\x05\x00"s + ('\x06' + S3("k")) + "\x0A\x0B\x01\x01"s + ('\x06' + S3("j")) + "\x0A\x04"s)},
        {"the members before an externalizable object", M3("n", "\x04\x01"s) + M3("e", "\x0A\x07"s + S3("E") + "\x04\x01"s),
         M0("n", Num0(1)), Amf3PropertiesRead::kPartly},
        // Its key is the first member's name, a string the older layer's table never holds:
        // it is written out.
        {"a dictionary naming a string of a converted member",
         M3("k", "\x04\x01"s) + M3("m", "\x11\x03\x00\x06\x00\x04\x01"s),
         M0("k", Num0(1)) + M0("m", "\x11\x11\x03\x00\x06\x03k\x04\x01"s)},
        {"nothing of damaged bytes", M3("n", "\x04\x01"s) + S3("s") + "\x06\x09"s + "ab", "", Amf3PropertiesRead::kDamaged},
        {"nothing of a reference to nothing", M3("p", "\x0A\x02"s), "", Amf3PropertiesRead::kDamaged},
        {"no members", "", ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out = {1, 2, 3};
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.amf3.data());
        EXPECT_EQ(Amf3PropertiesToAmf0(bytes, c.amf3.size(), &out), c.read) << c.what;
        EXPECT_EQ(Bytes(out.begin(), out.end()), c.amf0) << c.what;
    }
}

// A large byte array named by many members that go as their bytes: written out each time, they
// would grow far past the file. Within a bound proportional to the file they are; past it they go
// as they were (the reading layer then keeps the file as it is).
TEST(Amf3Properties, ValuesWrittenOutStayWithinTheFilesSize) {
    const size_t size = 20000, word = size << 1 | 1;
    const Bytes bytes = "\x0C"s + char(word >> 14 | 0x80) + char((word >> 7 & 0x7F) | 0x80) + char(word & 0x7F) +
                        std::string(size, '\x05');
    Bytes amf3 = M3("b", bytes);
    const int members = 100;
    for (int i = 0; i < members; ++i) amf3 += M3("r" + std::to_string(i), "\x0C\x00"s);
    std::vector<uint8_t> out;
    ASSERT_EQ(Amf3PropertiesToAmf0(reinterpret_cast<const uint8_t*>(amf3.data()), amf3.size(), &out),
              Amf3PropertiesRead::kRead);
    const Bytes written(out.begin(), out.end());
    EXPECT_NE(written.find(M0("r0", '\x11' + bytes)), Bytes::npos);
    EXPECT_NE(written.find(M0("r99", "\x11\x0C\x00"s)), Bytes::npos);
    EXPECT_LT(written.size(), amf3.size() * 17 + (size_t(1) << 20));
}

}  // namespace amf3_properties_test
