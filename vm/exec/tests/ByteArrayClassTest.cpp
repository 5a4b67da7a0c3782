// ByteArray as scripts see it, in the booted builtin world: arrays made through the
// class object and used through their public members, and programs that make and use
// them themselves.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vm/builtins/ByteArrayClass.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/builtins/ByteArrayTransferItem.h"
#include "vm/builtins/SharedWrapperTable.h"
#include "vm/builtins/String.h"
#include "vm/exec/tests/BootedWorld.h"

namespace corvex {
namespace {

// Drives byte arrays through their script-visible members and checks the outcome against the
// native record underneath. The helpers call members by name inside thrownBy and reduce a thrown
// error to text such as "EOFError 2030", so an empty string means success. Arrays come from the
// class object and are kept in the fixture's roots, while byteArray() gives the tests direct
// access to bytes and position. Later tests run assembled programs that leave their answer in a
// script variable named result. The world has to be booted before an array can be made, which is
// why a fixture that needs another core swaps it in before boot().
class ByteArrayClassTest : public BootedWorldTest {
protected:
    void SetUp() override {
        BootedWorldTest::SetUp();
        boot();
    }

    // Construction goes through the class object, as a script's would, and runs inside thrownBy so
    // that an error is reported as a test failure with its description.
    ByteArrayObject* make() {
        ByteArrayObject* made = nullptr;
        Atom thrown = thrownBy([&] {
            made = ByteArrayClass::constructEmpty(toplevel->builtinClass(Toplevel::kByteArrayClass));
        });
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        // The roots list keeps the array reachable for the collector while the test itself holds
        // it only in a C++ local.
        roots->objects.push_back(made);
        return made;
    }
    // Fills the array through the native record, so a test of one member does not depend on the
    // write members. Each write advances the position, which must go back to 0 or a following read
    // would start at the end.
    ByteArrayObject* make(const std::vector<uint8_t>& content) {
        ByteArrayObject* b = make();
        for (uint8_t byte : content) b->byteArray().writeU8(byte);
        b->byteArray().position = 0;
        return b;
    }
    // Takes the bytes from 0 up to the length, whatever the position is. A null data pointer
    // becomes an empty vector, and since the result is a copy, it can be compared after the array
    // has changed.
    static std::vector<uint8_t> bytesOf(ByteArrayObject* b) {
        ByteArray& a = b->byteArray();
        const uint8_t* d = a.readableBytes();
        return d ? std::vector<uint8_t>(d, d + a.getLength()) : std::vector<uint8_t>();
    }

    // Calls a member; the thrown error as "Name id", or "" with the result in *out.
    std::string call(ByteArrayObject* b, const char* name, std::initializer_list<Atom> args = {},
                     Atom* out = nullptr) {
        // If the call throws, the result stays 0, and that 0 is what *out receives, so a value
        // left by an earlier call cannot be mistaken for this one's.
        Atom result = 0;
        Atom thrown = thrownBy([&] { result = callMethod(b->toAtom(), name, args); });
        if (out) *out = result;
        return errorText(thrown);
    }
    std::string set(ByteArrayObject* b, const char* name, Atom value) {
        return errorText(thrownBy([&] { setProperty(b->toAtom(), name, value); }));
    }
    // Unlike call and set, this treats an error as a test failure, because its callers go on to
    // use the value.
    Atom get(ByteArrayObject* b, const char* name) {
        Atom result = 0;
        Atom thrown = thrownBy([&] { result = property(b->toAtom(), name); });
        EXPECT_EQ(thrown, 0u) << describeError(thrown);
        return result;
    }
    // Reads the error through its public properties, as a catch block in script would. Those reads
    // can throw too, so they run in their own thrownBy and give "unreadable error" instead of
    // escaping. An atom of 0 means nothing was thrown.
    std::string errorText(Atom thrown) {
        if (thrown == 0) return "";
        Atom id = 0;
        std::string name;
        Atom inner = thrownBy([&] {
            name = textOf(property(thrown, "name"));
            id = property(thrown, "errorID");
        });
        if (inner) return "unreadable error";
        // An errorID that is not held as an integer atom shows as -1, which matches none of the
        // expected texts.
        return name + " " + std::to_string(atomIsIntptr(id) ? atomGetIntptr(id) : -1);
    }

    Atom str(const char* utf8) { return core->newStringUTF8(utf8)->toAtom(); }
    Atom num(double d) { return core->doubleToAtom(d); }
    // The integer is stored in the atom itself, so tests may compare such atoms directly, without
    // converting them back to numbers.
    Atom integer(int64_t i) { return atomFromIntptr(i); }
    double numberOf(Atom a) { return AvmCore::number(a); }
};

// ---- typed reads and writes

TEST_F(ByteArrayClassTest, TypedWritesLayOutBytesInTheChosenOrderAndReadBack) {
    // Writers keep only the low bits: 300 is 0x12C, so writeByte stores 0x2C, or 44, and 0x12345
    // written as a short becomes 0x2345. Signed and unsigned readers see the same bytes
    // differently: FF FE is -2 or 65534. For 0.1 the reader answers the nearest float widened to
    // double, not 0.1 itself.
    struct Case {
        const char* write;
        const char* read;
        double value;
        std::vector<uint8_t> big;
        double readBack;  // what the reader answers
    } cases[] = {
        {"writeBoolean", "readBoolean", 1, {1}, 1},
        {"writeByte", "readByte", -2, {0xFE}, -2},
        {"writeByte", "readUnsignedByte", 300, {0x2C}, 44},
        {"writeShort", "readShort", -2, {0xFF, 0xFE}, -2},
        {"writeShort", "readUnsignedShort", -2, {0xFF, 0xFE}, 65534},
        {"writeShort", "readShort", 0x12345, {0x23, 0x45}, 0x2345},
        {"writeInt", "readInt", 1, {0, 0, 0, 1}, 1},
        {"writeInt", "readInt", -123456789, {0xF8, 0xA4, 0x32, 0xEB}, -123456789},
        {"writeInt", "readUnsignedInt", -1, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {"writeUnsignedInt", "readUnsignedInt", 4000000000.0, {0xEE, 0x6B, 0x28, 0x00}, 4000000000.0},
        {"writeFloat", "readFloat", 1.5, {0x3F, 0xC0, 0, 0}, 1.5},
        {"writeFloat", "readFloat", 0.1, {0x3D, 0xCC, 0xCC, 0xCD}, double(0.1f)},
        {"writeDouble", "readDouble", -2.5, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}, -2.5},
    };
    for (bool little : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.write) + "/" + c.read + (little ? " little" : " big"));
            ByteArrayObject* b = make();
            // The big-endian pass leaves endian alone, so it also checks that a new array starts
            // out big-endian.
            if (little) {
                ASSERT_EQ(set(b, "endian", str("littleEndian")), "");
            }
            ASSERT_EQ(call(b, c.write, {num(c.value)}), "");
            std::vector<uint8_t> expected = c.big;
            // Each case writes a single value, so little-endian output is the whole expected
            // sequence reversed; one-byte cases stay as they are.
            if (little) expected.assign(c.big.rbegin(), c.big.rend());
            EXPECT_EQ(bytesOf(b), expected);
            EXPECT_EQ(AvmCore::toUInt32(get(b, "position")), expected.size());
            // Writer and reader share one position, so it has to return to 0 before the value can
            // be read back.
            ASSERT_EQ(set(b, "position", integer(0)), "");
            Atom r = 0;
            ASSERT_EQ(call(b, c.read, {}, &r), "");
            EXPECT_EQ(numberOf(r), c.readBack);
            // Nothing left over shows that the reader consumed as many bytes as the writer
            // produced.
            EXPECT_EQ(AvmCore::toUInt32(get(b, "bytesAvailable")), 0u);
        }
    }
}

TEST_F(ByteArrayClassTest, ReadsPastTheEndRaiseEOFErrorAndKeepThePosition) {
    // The field have is the number of bytes left before the end, kept below what the method needs:
    // 3 for a four-byte int, 1 for the two-byte length of readUTF, 3 when four bytes of text are
    // requested.
    struct Case {
        const char* method;
        std::initializer_list<Atom> args;
        size_t have;
    } cases[] = {
        {"readInt", {}, 3},           {"readDouble", {}, 7},
        {"readShort", {}, 1},         {"readByte", {}, 0},
        {"readBoolean", {}, 0},       {"readFloat", {}, 2},
        {"readUTF", {}, 1},           {"readUTFBytes", {integer(4)}, 3},
        {"readMultiByte", {integer(4), str("utf-8")}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        ByteArrayObject* b = make({9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
        // With ten bytes and have equal to 3, readInt starts at 7 and would need bytes 7 to 10,
        // one more than there is.
        b->byteArray().position = uint32_t(10 - c.have);
        EXPECT_EQ(call(b, c.method, c.args), "EOFError 2030");
        // A failed read must leave the position where it was, so that a script can catch the
        // error, wait for more data and try again.
        EXPECT_EQ(b->byteArray().position, 10 - c.have);
    }
    // readUTF's length says more than there is.
    ByteArrayObject* b = make({0, 5, 'a', 'b'});
    // The length field 0, 5 announces five bytes, but only two follow it.
    EXPECT_EQ(call(b, "readUTF"), "EOFError 2030");
}

TEST_F(ByteArrayClassTest, WritesBeyondTheLengthFillTheGapWithZeros) {
    ByteArrayObject* b = make();
    // Moving the position past the end does not grow the array by itself; the write at 10 does,
    // making the length 11 with ten zeros before the 7.
    ASSERT_EQ(set(b, "position", integer(10)), "");
    ASSERT_EQ(call(b, "writeByte", {integer(7)}), "");
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}));
    EXPECT_EQ(AvmCore::toUInt32(get(b, "bytesAvailable")), 0u);
    // The position may lie past the end; nothing is available there.
    ASSERT_EQ(set(b, "position", integer(50)), "");
    // The length is 11 and the position 50, so a plain unsigned subtraction would wrap to a huge
    // number; the answer has to be 0.
    EXPECT_EQ(AvmCore::toUInt32(get(b, "bytesAvailable")), 0u);
    ASSERT_EQ(set(b, "length", integer(3)), "");
    // Shortening the array pulls a position beyond the new end back to it, here from 50 to 3.
    EXPECT_EQ(b->byteArray().position, 3u);
    ASSERT_EQ(call(b, "clear"), "");
    EXPECT_EQ(b->byteArray().getLength(), 0u);
    EXPECT_EQ(b->byteArray().position, 0u);
}

// ---- text

TEST_F(ByteArrayClassTest, UTFStringsRoundTripWithTheirLengthInTheArraysOrder) {
    const char* text = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80";  // héllo € and an emoji
    // The text takes 15 bytes in UTF-8, so it fits the low byte of the length field and the high
    // byte is 0. The array then holds 2 + 15 bytes from writeUTF and 15 more from writeUTFBytes,
    // 32 in all.
    const size_t utf8 = std::strlen(text);
    for (bool little : {false, true}) {
        ByteArrayObject* b = make();
        if (little) {
            ASSERT_EQ(set(b, "endian", str("littleEndian")), "");
        }
        ASSERT_EQ(call(b, "writeUTF", {str(text)}), "");
        ASSERT_EQ(call(b, "writeUTFBytes", {str(text)}), "");
        std::vector<uint8_t> bytes = bytesOf(b);
        ASSERT_EQ(bytes.size(), 2 + 2 * utf8);
        // Only the two-byte length follows the endian setting. The text bytes are compared in the
        // same order for both settings.
        EXPECT_EQ(little ? bytes[0] : bytes[1], utf8);
        EXPECT_EQ(little ? bytes[1] : bytes[0], 0);
        EXPECT_EQ(std::string(bytes.begin() + 2, bytes.begin() + 2 + long(utf8)), text);
        b->byteArray().position = 0;
        Atom r = 0;
        ASSERT_EQ(call(b, "readUTF", {}, &r), "");
        EXPECT_EQ(textOf(r), text);
        // writeUTFBytes stores no length, so the reader has to be told how many bytes to take.
        ASSERT_EQ(call(b, "readUTFBytes", {integer(int64_t(utf8))}, &r), "");
        EXPECT_EQ(textOf(r), text);
    }
}

TEST_F(ByteArrayClassTest, ReadUTFBytesSkipsAMarkStopsAtZeroAndConsumesTheWholeLength) {
    struct Case {
        // In the first case five bytes are asked for: the three-byte mark is skipped, 'A' is kept
        // and the zero ends the text. A mark with nothing after it gives an empty string, and so
        // does a length of 0.
        std::vector<uint8_t> bytes;
        uint32_t length;
        std::string text;
    } cases[] = {
        {{0xEF, 0xBB, 0xBF, 'A', 0}, 5, "A"},
        {{0xEF, 0xBB, 0xBF}, 3, ""},
        {{'A', 0, 'B'}, 3, "A"},
        {{'x', 'y', 'z'}, 0, ""},
        {{0xC3, 0xA9, '!'}, 3, "\xC3\xA9!"},
    };
    for (const Case& c : cases) {
        ByteArrayObject* b = make(c.bytes);
        Atom r = 0;
        ASSERT_EQ(call(b, "readUTFBytes", {integer(c.length)}, &r), "");
        EXPECT_EQ(textOf(r), c.text);
        // The position moves by the requested length, not by the text produced: {'A', 0, 'B'}
        // yields one character, yet the next read starts at 3.
        EXPECT_EQ(b->byteArray().position, c.length);
    }
}

TEST_F(ByteArrayClassTest, WriteUTFRefusesTextLongerThanItsLengthField) {
    // 65535 is the largest value a 16-bit length can hold; with the field itself the array becomes
    // 65537 bytes long.
    std::string longest(65535, 'a');
    ByteArrayObject* b = make();
    ASSERT_EQ(call(b, "writeUTF", {str(longest.c_str())}), "");
    EXPECT_EQ(b->byteArray().getLength(), 65537u);
    ByteArrayObject* c = make();
    std::string tooLong = longest + "a";
    EXPECT_EQ(call(c, "writeUTF", {str(tooLong.c_str())}), "RangeError 2006");
    // The size is checked before anything is written, so a refused string leaves not even its
    // length field behind.
    EXPECT_EQ(c->byteArray().getLength(), 0u);
    // Two-byte characters count twice.
    std::string wide;
    // 32768 characters of two bytes each make 65536 bytes, one too many, although the character
    // count is far below the limit.
    for (int i = 0; i < 32768; i++) wide += "\xC3\xA9";
    EXPECT_EQ(call(c, "writeUTF", {str(wide.c_str())}), "RangeError 2006");
}

TEST_F(ByteArrayClassTest, NullArgumentsAndBadNamesRaiseTheirErrors) {
    ByteArrayObject* b = make({1, 2, 3, 4});
    struct Case {
        const char* what;
        std::string error;
    };
    // A braced list is evaluated from left to right, so these calls run in the order shown, on the
    // same array. The expected errors below are matched by index, so a new entry needs its
    // counterpart at the same place there.
    std::vector<Case> got = {
        {"writeUTF", call(b, "writeUTF", {nullObjectAtom})},
        {"writeUTFBytes", call(b, "writeUTFBytes", {nullObjectAtom})},
        {"writeMultiByte value", call(b, "writeMultiByte", {nullObjectAtom, nullObjectAtom})},
        {"writeMultiByte charSet", call(b, "writeMultiByte", {str("x"), nullObjectAtom})},
        {"readMultiByte", call(b, "readMultiByte", {integer(1), nullObjectAtom})},
        {"readBytes", call(b, "readBytes", {nullObjectAtom})},
        {"writeBytes", call(b, "writeBytes", {nullObjectAtom})},
        {"compress null", call(b, "compress", {nullObjectAtom})},
        {"uncompress null", call(b, "uncompress", {nullObjectAtom})},
        {"endian null", set(b, "endian", nullObjectAtom)},
        {"endian text", set(b, "endian", str("middleEndian"))},
        {"objectEncoding", set(b, "objectEncoding", integer(1))},
        {"compress gzip", call(b, "compress", {str("gzip")})},
        {"uncompress ZLIB", call(b, "uncompress", {str("ZLIB")})},
    };
    const char* expected[] = {"TypeError 2007",     "TypeError 2007",     "TypeError 2007", "TypeError 2007",
                              "TypeError 2007",     "TypeError 2007",     "TypeError 2007", "TypeError 2007",
                              "TypeError 2007",     "TypeError 2007",     "ArgumentError 2008",
                              "ArgumentError 2008", "IOError 2058",       "IOError 2058"};
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].error, expected[i]) << got[i].what;
    // After all these failed calls the content, byte order and encoding still have their starting
    // values: a refused argument must not leave a partial change.
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(textOf(get(b, "endian")), "bigEndian");
    EXPECT_EQ(AvmCore::toUInt32(get(b, "objectEncoding")), 3u);
}

TEST_F(ByteArrayClassTest, ToStringChoosesTheEncodingByTheMark) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {{0xFF, 0xFE, 'A', 0}, "A"},
        {{0xFE, 0xFF, 0, 'A', 0}, "A"},  // an odd trailing byte is dropped
        {{0xEF, 0xBB, 0xBF, 'A'}, "A"},
        {{'h', 0xC3, 0xA9}, "h\xC3\xA9"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        ByteArrayObject* b = make(c.bytes);
        // The position is put at the end to show that toString decodes the whole array from its
        // first byte and not just what is still available.
        b->byteArray().position = uint32_t(c.bytes.size());
        Atom r = 0;
        ASSERT_EQ(call(b, "toString", {}, &r), "");
        EXPECT_EQ(textOf(r), c.text);
    }
    // Two bytes are too short for a mark: decoded as they are, leniently.
    ByteArrayObject* b = make({0xFF, 0xFE});
    Atom r = 0;
    ASSERT_EQ(call(b, "toString", {}, &r), "");
    // Neither FF nor FE can occur in valid UTF-8, and each turns into one character, giving length
    // 2. Had they been taken for a mark, the string would be empty.
    EXPECT_EQ(static_cast<String*>(atomPtr(r))->length(), 2);
}

// ---- copies between arrays

TEST_F(ByteArrayClassTest, ReadBytesAndWriteBytesCopyRangesAndCheckThem) {
    ByteArrayObject* src = make({1, 2, 3, 4, 5});
    ByteArrayObject* dst = make();
    // All that is available, at an offset: the target grows.
    src->byteArray().position = 1;
    // With no count given, the four bytes from position 1 are copied to offset 2 of the target,
    // and the two bytes before them become zeros. The source's position advances to its end, while
    // the offset leaves the target's position alone.
    ASSERT_EQ(call(src, "readBytes", {dst->toAtom(), integer(2)}), "");
    EXPECT_EQ(bytesOf(dst), (std::vector<uint8_t>{0, 0, 2, 3, 4, 5}));
    EXPECT_EQ(src->byteArray().position, 5u);
    EXPECT_EQ(dst->byteArray().position, 0u);
    src->byteArray().position = 4;
    // One byte is left from position 4, so asking for two fails.
    EXPECT_EQ(call(src, "readBytes", {dst->toAtom(), integer(0), integer(2)}), "EOFError 2030");

    ByteArrayObject* out = make();
    // The offset is counted from the start of the source, whose position of 4 plays no part:
    // offset 3 gives 4, 5. The bytes go in at the position of the array being written, so the
    // second call appends 1, 2.
    ASSERT_EQ(call(out, "writeBytes", {src->toAtom(), integer(3)}), "");
    ASSERT_EQ(call(out, "writeBytes", {src->toAtom(), integer(0), integer(2)}), "");
    EXPECT_EQ(bytesOf(out), (std::vector<uint8_t>{4, 5, 1, 2}));
    // Offset 4 plus two bytes would end at 6, one past the five that the source has.
    EXPECT_EQ(call(out, "writeBytes", {src->toAtom(), integer(4), integer(2)}), "RangeError 2006");
    // Past the end is an error whatever the length: the default count of an offset past
    // the end is negative. At the end exactly, the default writes nothing.
    EXPECT_EQ(call(out, "writeBytes", {src->toAtom(), integer(9)}), "RangeError 2006");
    EXPECT_EQ(call(out, "writeBytes", {src->toAtom(), integer(6), integer(0)}), "RangeError 2006");
    EXPECT_EQ(call(out, "writeBytes", {src->toAtom(), integer(9), integer(1)}), "RangeError 2006");
    EXPECT_EQ(call(out, "writeBytes", {src->toAtom(), integer(5)}), "");
    // The four refused calls and the empty one have added nothing to the bytes written before
    // them.
    EXPECT_EQ(out->byteArray().getLength(), 4u);

    // An array written into itself, growing past its capacity on the way.
    ByteArrayObject* self = make();
    std::vector<uint8_t> expected;
    for (int i = 0; i < 3000; i++) {
        self->byteArray().writeU8(uint8_t(i));
        expected.push_back(uint8_t(i));
    }
    // The position is 3000 after the loop, so the array's content is appended to itself. Growing
    // may move the buffer that is also the source, and the copy must still read the right bytes.
    ASSERT_EQ(call(self, "writeBytes", {self->toAtom()}), "");
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(bytesOf(self), expected);
    self->byteArray().position = 0;
    // Ten bytes from position 0 go to offset 6000, so the length becomes 6010 and the last byte,
    // at 6009, is a copy of byte 9.
    ASSERT_EQ(call(self, "readBytes", {self->toAtom(), integer(6000), integer(10)}), "");
    EXPECT_EQ(self->byteArray().getLength(), 6010u);
    EXPECT_EQ(bytesOf(self)[6009], 9);
}

// ---- byte indexes

TEST_F(ByteArrayClassTest, IndexesReadAndStoreSingleBytes) {
    ByteArrayObject* b = make();
    Atom five = integer(5);
    // Storing at index 5 of an empty array grows it to length 6, with zeros before the stored
    // byte. The value keeps its low eight bits, 300 - 256 = 44.
    ASSERT_EQ(errorText(thrownBy([&] { b->setAtomProperty(five, integer(300)); })), "");
    EXPECT_EQ(b->byteArray().getLength(), 6u);
    EXPECT_EQ(b->getAtomProperty(five), integer(44));
    // A string that spells an index reaches the same byte as the integer.
    EXPECT_EQ(b->getAtomProperty(str("5")), integer(44));
    EXPECT_EQ(b->getUintProperty(0), integer(0));
    // Reading past the end answers undefined instead of throwing, unlike the read members, which
    // raise EOFError.
    EXPECT_EQ(b->getAtomProperty(integer(10)), undefinedAtom);
    EXPECT_TRUE(b->hasAtomProperty(five));
    EXPECT_FALSE(b->hasAtomProperty(integer(6)));
    EXPECT_FALSE(b->hasUintProperty(6));
    ASSERT_EQ(errorText(thrownBy([&] { b->setUintProperty(1, num(-1)); })), "");
    EXPECT_EQ(b->getUintProperty(1), integer(255));
    // A name that is not an index is an ordinary member: the class is sealed.
    EXPECT_EQ(errorText(thrownBy([&] { b->setAtomProperty(str("x"), integer(1)); })), "ReferenceError 1056");
    // This index would need a length of 4294967296, one more than 32 bits can hold, so the store
    // fails as an allocation would.
    EXPECT_EQ(errorText(thrownBy([&] { b->setAtomProperty(integer(int64_t(0xFFFFFFFF)), integer(1)); })),
              "MemoryError 1000");
}

// Content of the lowest compatibility level answers `in` by reading: an index below the
// length, or a name the prototypes give a value, is present; a name found nowhere is absent,
// without the read's ReferenceError.
TEST_F(ByteArrayClassTest, TheLowestLevelAnswersPresenceByReading) {
    ByteArrayObject* b = make({1, 2});
    Atom toJSON = core->internStringLatin1("toJSON")->toAtom();
    Atom nothing = core->internStringLatin1("nothingHere")->toAtom();
    // With the fix, only the own answer counts for a name that is no index.
    EXPECT_FALSE(b->hasAtomProperty(toJSON));
    BugCompatibility* record = core->currentBugCompatibility();
    ASSERT_NE(record, nullptr);
    // The record belongs to the core and not to this test's array, so its flags are saved here and
    // put back before the results are judged.
    const uint32_t flags = record->flags;
    // With this bit cleared, the presence checks below take the path that reads the member.
    record->flags &= ~uint32_t(0x1);
    // Each variable starts with the opposite of its expected answer, so a call skipped by an
    // earlier throw shows up as a failure.
    bool named = false, absent = true, index = false, past = true;
    Atom thrown = thrownBy([&] {
        named = b->hasAtomProperty(toJSON);
        absent = b->hasAtomProperty(nothing);
        index = b->hasAtomProperty(integer(1));
        past = b->hasUintProperty(2);
    });
    record->flags = flags;
    EXPECT_EQ(errorText(thrown), "");
    EXPECT_TRUE(named);
    EXPECT_FALSE(absent);
    EXPECT_TRUE(index);
    EXPECT_FALSE(past);
}

// ---- compression

TEST_F(ByteArrayClassTest, CompressionRoundTripsEveryAlgorithm) {
    std::vector<uint8_t> content;
    // The pattern repeats every 13 bytes and shifts up by one every 1000, so it packs well but is
    // not one constant run.
    for (int i = 0; i < 20000; i++) content.push_back(uint8_t((i * 7) % 13 + (i / 1000)));
    // The same argument list goes to both members of a pair. An empty list uses their default
    // algorithm, and deflate can be reached both through its own members and by name.
    struct Case {
        const char* compress;
        const char* uncompress;
        std::initializer_list<Atom> args;
    } cases[] = {
        {"compress", "uncompress", {}},
        {"compress", "uncompress", {str("zlib")}},
        {"deflate", "inflate", {}},
        {"compress", "uncompress", {str("deflate")}},
        {"compress", "uncompress", {str("lzma")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.compress) + (c.args.size() ? " with an algorithm" : ""));
        ByteArrayObject* b = make(content);
        ASSERT_EQ(call(b, c.compress, c.args), "");
        uint32_t packed = b->byteArray().getLength();
        // The packed form must stay below 5000 bytes, a quarter of the content, so merely storing
        // the data would not pass.
        EXPECT_LT(packed, content.size() / 4);
        // Compressing leaves the position at the end of the packed bytes. The uncompress that
        // follows still takes the whole array, and leaves the position at 0, ready for reading.
        EXPECT_EQ(b->byteArray().position, packed);
        ASSERT_EQ(call(b, c.uncompress, c.args), "");
        EXPECT_EQ(bytesOf(b), content);
        EXPECT_EQ(b->byteArray().position, 0u);
    }
    // Empty arrays stay empty.
    ByteArrayObject* empty = make();
    // No header is written for an empty array, and unpacking one is not treated as corrupt input.
    for (const char* m : {"compress", "uncompress", "deflate", "inflate"}) EXPECT_EQ(call(empty, m), "");
    EXPECT_EQ(empty->byteArray().getLength(), 0u);
}

TEST_F(ByteArrayClassTest, LzmaOutputCarriesItsHeader) {
    ByteArrayObject* b = make({'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'});
    ASSERT_EQ(call(b, "compress", {str("lzma")}), "");
    std::vector<uint8_t> packed = bytesOf(b);
    ASSERT_GT(packed.size(), 13u);
    // The three values are packed as (pb * 5 + lp) * 9 + lc, which is (2 * 5 + 0) * 9 + 3 = 93, or
    // 0x5D.
    EXPECT_EQ(packed[0], 0x5D);  // lc 3, lp 0, pb 2
    // Both header numbers are little-endian: four bytes of dictionary size, 0x100000 or 1 MiB,
    // then eight bytes of uncompressed size, here 9.
    EXPECT_EQ((std::vector<uint8_t>(packed.begin() + 1, packed.begin() + 13)),
              (std::vector<uint8_t>{0, 0, 0x10, 0, 9, 0, 0, 0, 0, 0, 0, 0}));
    // Fewer than 13 bytes: nothing happens.
    ByteArrayObject* shortOne = make({1, 2, 3});
    EXPECT_EQ(call(shortOne, "uncompress", {str("lzma")}), "");
    EXPECT_EQ(bytesOf(shortOne), (std::vector<uint8_t>{1, 2, 3}));
    // A size of 4 GiB or more cannot be had.
    packed[9] = 1;
    ByteArrayObject* huge = make(packed);
    EXPECT_EQ(call(huge, "uncompress", {str("lzma")}), "MemoryError 1000");
    EXPECT_EQ(bytesOf(huge), packed);
}

TEST_F(ByteArrayClassTest, CorruptCompressedInputRaisesIOErrorAndKeepsTheContent) {
    std::vector<uint8_t> content(5000, 'q');
    for (size_t i = 0; i < content.size(); i += 7) content[i] = uint8_t(i);
    for (const char* algorithm : {"zlib", "deflate", "lzma"}) {
        SCOPED_TRACE(algorithm);
        ByteArrayObject* packer = make(content);
        ASSERT_EQ(call(packer, "compress", {str(algorithm)}), "");
        std::vector<uint8_t> packed = bytesOf(packer);
        std::vector<uint8_t> truncated(packed.begin(), packed.begin() + long(packed.size() / 2));
        // A first byte that no stream of the algorithm starts with.
        std::vector<uint8_t> damaged = packed;
        // The two zlib header bytes, read as one big-endian number, must be a multiple of 31.
        // Flipping the lowest bit changes that number by 1, so the check can no longer hold.
        if (std::strcmp(algorithm, "zlib") == 0) damaged[1] ^= 1;  // the header check fails
        else if (std::strcmp(algorithm, "deflate") == 0) damaged[0] = 0x07;  // reserved block type
        else damaged[13] = 0xFF;  // the range coder starts with a zero byte
        // Properties no LZMA stream has; a zlib header over nothing.
        std::vector<uint8_t> bogus = {0xFF, 0, 0, 0x10, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
        // 0x789C is 30876, or 31 * 996, so zlib accepts the header and then meets a reserved block
        // type in 0xFF. Read as raw deflate, 0x78 opens a stored block whose length 0xFF9C is not
        // the complement of the 0xFFFF after it.
        if (std::strcmp(algorithm, "lzma") != 0) bogus.assign({0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF});
        for (const std::vector<uint8_t>& bad : {truncated, damaged, bogus}) {
            ByteArrayObject* b = make(bad);
            // Unpacking successfully sets the position to 0, so starting at 3 shows that a failure
            // leaves it untouched.
            b->byteArray().position = 3;
            EXPECT_EQ(call(b, "uncompress", {str(algorithm)}), "IOError 2058");
            EXPECT_EQ(bytesOf(b), bad);
            EXPECT_EQ(b->byteArray().position, 3u);
        }
    }
    ByteArrayObject* text = make({'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
    EXPECT_EQ(call(text, "uncompress"), "IOError 2058");
    // Read as raw deflate, the low three bits of 'n', 0x6E, are 110: not the last block, and the
    // reserved type 3.
    EXPECT_EQ(call(text, "inflate"), "IOError 2058");
}

TEST_F(ByteArrayClassTest, SharedArraysAreNeitherCompressedNorUncompressed) {
    ByteArrayObject* b = make({1, 2, 3});
    ASSERT_EQ(set(b, "shareable", trueAtom), "");
    // One holder: compression is allowed.
    ASSERT_EQ(call(b, "compress"), "");
    ASSERT_EQ(call(b, "uncompress"), "");
    // Built from a shareable array, this second record holds the same storage until the test ends.
    // Both operations replace the content, which would change it under the other holder, so they
    // are refused.
    ByteArray other(toplevel, b->byteArray());
    EXPECT_EQ(call(b, "compress"), "ArgumentError 3735");
    EXPECT_EQ(call(b, "uncompress"), "ArgumentError 3735");
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{1, 2, 3}));
    // Shareable stays on.
    ASSERT_EQ(set(b, "shareable", falseAtom), "");
    EXPECT_EQ(get(b, "shareable"), trueAtom);
    // While this flag is set, even asking for the value that shareable already has is refused. It
    // is cleared again below so that the array does not stay marked as in use.
    b->byteArray().inNativeUse = true;
    EXPECT_EQ(set(b, "shareable", trueAtom), "ArgumentError 3735");
    b->byteArray().inNativeUse = false;
}

// An embedder that refuses shareable arrays.
class NoShareableCore : public BootCore {
public:
    explicit NoShareableCore(GC* gc) : BootCore(gc) {}
    bool shareableByteArraysDisabled() const override { return true; }
};

// Repeats the sharing checks in a world whose core answers that shareable arrays are disabled. It
// calls the setup of BootedWorldTest directly, because that of ByteArrayClassTest would already
// boot the ordinary core.
class ByteArrayWithoutSharingTest : public ByteArrayClassTest {
protected:
    void SetUp() override {
        BootedWorldTest::SetUp();
        // The swap has to happen between the base setup, which provides the core and the
        // collector, and boot(), so that the world is built on the replacement.
        delete core;
        core = new NoShareableCore(gc.get());
        boot();
    }
};

TEST_F(ByteArrayWithoutSharingTest, TurningShareableOnIsRefused) {
    ByteArrayObject* b = make({1});
    EXPECT_EQ(set(b, "shareable", trueAtom), "ArgumentError 3806");
    // Only turning it on is refused; asking for the value it already has, false, succeeds.
    EXPECT_EQ(set(b, "shareable", falseAtom), "");
    EXPECT_EQ(get(b, "shareable"), falseAtom);
}

// ---- atomics and encodings

TEST_F(ByteArrayClassTest, AtomicsSwapInHostOrderAndCheckTheirIndex) {
    // On a little-endian host the four bytes from index 4 form the integer 7. The array's own
    // endian setting has no part in this.
    ByteArrayObject* b = make({0, 0, 0, 0, 7, 0, 0, 0});
    Atom r = 0;
    // The answer is the value found before the call, so a caller knows the swap took place when it
    // equals the expected value. Here 7 is found and 9 stored; the next call finds 9 instead of 7
    // and stores nothing.
    ASSERT_EQ(call(b, "atomicCompareAndSwapIntAt", {integer(4), integer(7), integer(9)}, &r), "");
    EXPECT_EQ(r, integer(7));
    EXPECT_EQ(bytesOf(b)[4], 9);
    ASSERT_EQ(call(b, "atomicCompareAndSwapIntAt", {integer(4), integer(7), integer(1)}, &r), "");
    EXPECT_EQ(r, integer(9));
    // Index 6 is not a multiple of 4 and its four bytes would also run past the end. Index 8 below
    // is aligned but lies at the end, where no integer fits.
    EXPECT_EQ(call(b, "atomicCompareAndSwapIntAt", {integer(6), integer(0), integer(1)}), "RangeError 1506");
    EXPECT_EQ(call(b, "atomicCompareAndSwapIntAt", {integer(8), integer(0), integer(1)}), "RangeError 1506");
    EXPECT_EQ(call(make(), "atomicCompareAndSwapIntAt", {integer(0), integer(0), integer(1)}), "RangeError 1506");
    // The length follows the same rule: 8 matches, so it becomes 2 and 8 is returned. The second
    // call still expects 8, finds 2 and leaves the length alone.
    ASSERT_EQ(call(b, "atomicCompareAndSwapLength", {integer(8), integer(2)}, &r), "");
    EXPECT_EQ(r, integer(8));
    EXPECT_EQ(b->byteArray().getLength(), 2u);
    ASSERT_EQ(call(b, "atomicCompareAndSwapLength", {integer(8), integer(100)}, &r), "");
    EXPECT_EQ(r, integer(2));
    EXPECT_EQ(b->byteArray().getLength(), 2u);
}

TEST_F(ByteArrayClassTest, ObjectEncodingDefaultsComeFromTheClass) {
    ClassClosure* cls = toplevel->builtinClass(Toplevel::kByteArrayClass);
    EXPECT_EQ(AvmCore::toUInt32(property(cls->toAtom(), "defaultObjectEncoding")), 3u);
    // The default is held by the class object, and an array made afterwards starts with it. The
    // instance can then be given another value of its own.
    ASSERT_EQ(errorText(thrownBy([&] { setProperty(cls->toAtom(), "defaultObjectEncoding", integer(1)); })), "");
    ByteArrayObject* b = make();
    EXPECT_EQ(AvmCore::toUInt32(get(b, "objectEncoding")), 1u);
    ASSERT_EQ(set(b, "objectEncoding", integer(0)), "");
    EXPECT_EQ(b->byteArray().objectEncoding, 0u);
    ASSERT_EQ(set(b, "endian", str("littleEndian")), "");
    EXPECT_EQ(textOf(get(b, "endian")), "littleEndian");
}

TEST_F(ByteArrayClassTest, SizeReportsCountTheOwnedBytes) {
    ByteArrayObject* b = make();
    size_t empty = b->bytesUsed();
    b->byteArray().writeU8(1);
    // What counts is the capacity of the buffer, not the length: one byte has been written, but
    // the whole allocated block is reported. An array that was never written to adds nothing for a
    // buffer.
    EXPECT_EQ(b->bytesUsed(), empty + b->byteArray().capacity());
    struct Blocks : OwnedBlockVisitor {
        void block(const void* owner, const void* block) override { seen.push_back({owner, block}); }
        std::vector<std::pair<const void*, const void*>> seen;
    } visitor;
    b->visitOwnedBlocks(visitor);
    // One block is reported, with the script object as its owner. The block is identified by the
    // address of the embedded record, not by that of the byte buffer.
    ASSERT_EQ(visitor.seen.size(), 1u);
    EXPECT_EQ(visitor.seen[0].first, b);
    EXPECT_EQ(visitor.seen[0].second, &b->byteArray());
}

// ---- handing arrays to another worker

TEST_F(ByteArrayClassTest, TransferItemsShareAShareableRecordAndCopyAnyOther) {
    ByteArrayObject* plain = make({1, 2, 3});
    ByteArrayObject* shared = make({4, 5, 6});
    ASSERT_EQ(set(shared, "shareable", trueAtom), "");
    ByteArrayTransferItem* copyItem = nullptr;
    ByteArrayTransferItem* sharedItem = nullptr;
    ASSERT_EQ(errorText(thrownBy([&] {
                  copyItem = ByteArrayTransferItem::fromValue(plain->toAtom());
                  sharedItem = ByteArrayTransferItem::fromValue(shared->toAtom());
              })),
              "");
    // A value that is not a byte array gives null and no error, so a caller can try other kinds of
    // item.
    EXPECT_EQ(ByteArrayTransferItem::fromValue(integer(1)), nullptr);
    ASSERT_TRUE(copyItem && sharedItem);
    EXPECT_FALSE(copyItem->shared());
    EXPECT_TRUE(sharedItem->shared());
    EXPECT_NE(copyItem->id(), sharedItem->id());
    // The shared item holds the very storage of its array, so later writes stay visible through
    // it. The plain one gets a buffer of its own when the item is made.
    EXPECT_EQ(sharedItem->buffer(), shared->byteArray().storage());
    EXPECT_NE(copyItem->buffer(), plain->byteArray().storage());

    // Turns an item into an object of this toplevel and roots it, since the tests go on using it
    // after later allocations.
    auto receive = [&](ByteArrayTransferItem* item) {
        Atom a = 0;
        EXPECT_EQ(errorText(thrownBy([&] { a = item->toAtom(toplevel); })), "");
        roots->objects.push_back(atomPtr(a));
        return static_cast<ByteArrayObject*>(atomPtr(a));
    };
    // The sender's toplevel knows the sender as the object of the shared record.
    EXPECT_EQ(receive(sharedItem), shared);
    // A toplevel that does not know the record makes one object for it, sharing it.
    SharedWrapperTable::remove(toplevel, shared->byteArray().storage(), shared);
    ByteArrayObject* other = receive(sharedItem);
    EXPECT_NE(other, shared);
    EXPECT_EQ(receive(sharedItem), other);
    EXPECT_TRUE(other->byteArray().isShareable());
    // The new object's position is 0, so the 9 replaces the 4 in the common storage and shows up
    // in the sender's array.
    other->byteArray().writeU8(9);
    EXPECT_EQ(bytesOf(shared), (std::vector<uint8_t>{9, 5, 6}));

    // The sender's toplevel gets the array it sent back.
    EXPECT_EQ(receive(copyItem), plain);
    // Elsewhere a copy owns its bytes as they were when the item was made, and a
    // toplevel has one array for it however often it receives it.
    SharedWrapperTable::removeCopies(toplevel, plain);
    // Changing the original after the item was made shows what the item holds: the received array
    // still starts with 1, not 7. Writing 8 there later leaves the 7 in the original.
    plain->byteArray().writeU8(7);
    ByteArrayObject* first = receive(copyItem);
    EXPECT_NE(first, plain);
    EXPECT_EQ(receive(copyItem), first);
    EXPECT_EQ(bytesOf(first), (std::vector<uint8_t>{1, 2, 3}));
    first->byteArray().writeU8(8);
    EXPECT_EQ(bytesOf(plain), (std::vector<uint8_t>{7, 2, 3}));
    EXPECT_FALSE(first->byteArray().isShareable());
    // A second copy of the same array is another value, with an array of its own.
    ByteArrayTransferItem* secondItem = nullptr;
    ASSERT_EQ(errorText(thrownBy([&] { secondItem = ByteArrayTransferItem::fromValue(plain->toAtom()); })), "");
    EXPECT_NE(secondItem->id(), copyItem->id());
    // Making the second item linked it to the sender again, so receiving it gives back the
    // original, even though the first item has an array of its own.
    EXPECT_EQ(receive(secondItem), plain);
    // The test owns the items and deletes them. The arrays received from them must keep their
    // bytes afterwards, as the last two checks show.
    delete copyItem;
    delete secondItem;
    delete sharedItem;
    EXPECT_EQ(bytesOf(first), (std::vector<uint8_t>{8, 2, 3}));
    EXPECT_EQ(bytesOf(other), (std::vector<uint8_t>{9, 5, 6}));
}

// ---- from script

TEST_F(ByteArrayClassTest, AScriptMakesAnArrayAndUsesItsMembers) {
    Atom result = 0;
    // The short takes 2 bytes and the text 2 + 5, so nine bytes are packed and unpacked. Unpacking
    // leaves the position at 0, which is where readShort then starts. The store at index 9 comes
    // just after the end and grows the array to 10.
    Atom thrown = runProgram(R"(
script {
    init (): * {
        getlocal0
        pushscope
        findpropstrict "kestrel.utils"::ByteArray
        constructprop "kestrel.utils"::ByteArray, 0
        setlocal1
        getlocal1
        getlex "kestrel.utils"::Endian
        getproperty LITTLE_ENDIAN
        setproperty endian
        getlocal1
        pushint 258
        callpropvoid writeShort, 1
        getlocal1
        pushstring "ok é"
        callpropvoid writeUTF, 1
        getlocal1
        getlex "kestrel.utils"::CompressionAlgorithm
        getproperty LZMA
        callpropvoid compress, 1
        getlocal1
        getlex "kestrel.utils"::CompressionAlgorithm
        getproperty LZMA
        callpropvoid uncompress, 1
        getlocal1
        pushbyte 9
        pushbyte 99
        setproperty MultinameL([PackageNamespace("")])
        getlocal1
        callproperty readShort, 0
        getlocal1
        callproperty readUTF, 0
        add
        getlocal1
        getproperty length
        add
        getlocal1
        pushbyte 9
        getproperty MultinameL([PackageNamespace("")])
        add
        findproperty result
        swap
        setproperty result
        returnvoid
    }
    var result:*
}
)",
                              &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // The parts are 258, the text, the length 10 and the byte 99, joined as strings. The literal
    // is split because the hexadecimal escape would otherwise take in the digits after it.
    EXPECT_EQ(textOf(result), "258ok \xC3\xA9" "1099");
}

// toJSON lives on the prototype, hidden from for-in, and JSON text reaches it.
TEST_F(ByteArrayClassTest, PrototypeToJSONNamesTheClass) {
    Atom result = 0;
    // Four answers are joined: what toJSON returns, whether the prototype lists it as enumerable,
    // whether an instance owns it, and the JSON text of an instance, in which the name appears as
    // a quoted string.
    Atom thrown = runProgram(R"(
script {
    init (): * {
        getlocal0
        pushscope
        getlex "kestrel.utils"::ByteArray
        construct 0
        pushstring "k"
        callproperty toJSON, 1
        getlex "kestrel.utils"::ByteArray
        getproperty prototype
        pushstring "toJSON"
        callproperty propertyIsEnumerable, 1
        add
        getlex "kestrel.utils"::ByteArray
        construct 0
        pushstring "toJSON"
        callproperty hasOwnProperty, 1
        add
        getlex JSON
        getlex "kestrel.utils"::ByteArray
        construct 0
        callproperty stringify, 1
        add
        findproperty result
        swap
        setproperty result
        returnvoid
    }
    var result:*
}
)",
                              &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(textOf(result), "ByteArrayfalsefalse\"ByteArray\"");
}

// A script class over ByteArray: its own slot lies after the embedded array.
TEST_F(ByteArrayClassTest, AScriptSubclassKeepsItsSlotsApartFromTheBytes) {
    Atom result = 0;
    // The constructor sets label before the array grows to 100000 bytes and takes an integer. If
    // the slot overlapped the embedded array, either step could damage the label, or setting the
    // label could damage the array.
    Atom thrown = runProgram(R"(
class Packet extends "kestrel.utils"::ByteArray {
    iinit {
        getlocal0
        constructsuper 0
        getlocal0
        pushstring "tag"
        setproperty label
        returnvoid
    }
    cinit { returnvoid }
    var label:String
}
script {
    init (): * {
        getlocal0
        pushscope
        getscopeobject 0
        getlex "kestrel.utils"::ByteArray
        pushscope
        getlex "kestrel.utils"::ByteArray
        newclass Packet
        popscope
        initproperty Packet
        findpropstrict Packet
        constructprop Packet, 0
        setlocal1
        getlocal1
        pushint 100000
        setproperty length
        getlocal1
        pushint 0x01020304
        callpropvoid writeInt, 1
        getlocal1
        getproperty label
        getlocal1
        getproperty length
        add
        getlocal1
        pushbyte 3
        getproperty MultinameL([PackageNamespace("")])
        add
        findproperty result
        swap
        setproperty result
        returnvoid
    }
    class Packet slot 1
    var result:*
}
)",
                              &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    // The label is followed by the length 100000 and by byte 3. The integer 0x01020304 was written
    // at position 0 in big-endian order, so that byte is 4.
    EXPECT_EQ(textOf(result), "tag1000004");
}

TEST_F(ByteArrayClassTest, AScriptCatchesTheEOFError) {
    Atom result = 0;
    // One byte is present and readInt needs four, so control goes to the handler. A throw clears
    // the scope stack, which is why the handler pushes its scope again. Both paths reach done with
    // one value on the stack, the text or the error's id.
    Atom thrown = runProgram(R"(
script {
    init (): * {
        getlocal0
        pushscope
        findpropstrict "kestrel.utils"::ByteArray
        constructprop "kestrel.utils"::ByteArray, 0
        setlocal1
        getlocal1
        pushbyte 1
        callpropvoid writeByte, 1
        getlocal1
        pushbyte 0
        setproperty position
    from:
        getlocal1
        callproperty readInt, 0
        pop
    to:
        pushstring "no error"
        jump done
    handler:
        getlocal0
        pushscope
        getproperty errorID
    done:
        findproperty result
        swap
        setproperty result
        returnvoid
        .try from from to to target handler
    }
    var result:*
}
)",
                              &result);
    ASSERT_EQ(thrown, 0u) << describeError(thrown);
    EXPECT_EQ(result, atomFromIntptr(2030));
}

TEST_F(ByteArrayClassTest, AnArrayBecomesTheDomainMemoryAndGivesItBack) {
    DomainEnv* env = DomainEnv::create(core, Domain::create(core, core->builtinDomain()), nullptr);
    roots->objects.push_back(env);
    // The first array is one byte shorter than the domain's own 1024-byte scratch block; the other
    // two are long enough to be accepted.
    ByteArrayObject* small = make(std::vector<uint8_t>(1023, 1));
    ByteArrayObject* first = make(std::vector<uint8_t>(2048, 2));
    ByteArrayObject* second = make(std::vector<uint8_t>(4096, 3));
    // Too short: refused, and the array stays free to shrink.
    EXPECT_FALSE(env->set_globalMemory(small));
    EXPECT_EQ(env->globalMemory(), nullptr);
    EXPECT_EQ(env->globalMemoryBase, env->scratchBlock());
    EXPECT_FALSE(small->byteArray().isDomainMemory());
    ASSERT_TRUE(env->set_globalMemory(first));
    EXPECT_EQ(env->globalMemory(), first);
    // The base points straight into the array's buffer, so it is valid only as long as that buffer
    // stays where it is.
    EXPECT_EQ(env->globalMemoryBase, first->byteArray().readableBytes());
    EXPECT_EQ(env->globalMemorySize, 2048u);
    // Another array takes over; the first one no longer serves.
    ASSERT_TRUE(env->set_globalMemory(second));
    EXPECT_EQ(env->globalMemorySize, 4096u);
    EXPECT_FALSE(first->byteArray().isDomainMemory());
    EXPECT_TRUE(second->byteArray().isDomainMemory());
    // Growing the array moves the domain memory with it.
    second->byteArray().setLength(100000, true);
    EXPECT_EQ(env->globalMemoryBase, second->byteArray().readableBytes());
    EXPECT_EQ(env->globalMemorySize, 100000u);
    // None: the scratch block again.
    ASSERT_TRUE(env->set_globalMemory(nullptr));
    EXPECT_EQ(env->globalMemory(), nullptr);
    EXPECT_EQ(env->globalMemoryBase, env->scratchBlock());
    EXPECT_EQ(env->globalMemorySize, 1024u);
    EXPECT_FALSE(second->byteArray().isDomainMemory());
    env->checkGlobalMemory();
}

}  // namespace
}  // namespace corvex
