/*
 * Exercises the typed reads and writes of DataInput and DataOutput over an in-memory stream, and
 * checks the exact bytes, the stream position and the script errors that result. MemoryStream
 * supplies the raw byte transfer, and the inherited methods under test build integers, floats,
 * strings, objects and byte ranges on top of it. Text in code pages and serialised objects take a
 * detour through the Toplevel, so two subclasses of TestToplevel record what they were handed. A
 * test that needs such a subclass swaps the fixture's holder before it creates its stream. Errors
 * are caught with catchScriptError and compared by class and id.
 */
#include <unistd.h>

#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "vm/builtins/ByteArray.h"
#include "vm/core/DataIO.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"

namespace corvex {
namespace {

// Reads from a position, appends writes. Claims `extraAvailable` bytes more than it holds
// when asked to, so that a read after the count check can still fail; refuses writes
// with IOError 2002 when `refuseWrites` is set.
class MemoryStream : public DataInput, public DataOutput {
public:
    // The toplevel pointer is kept as given and is used to raise errors, so it has to outlive the
    // stream.
    explicit MemoryStream(Toplevel* t, std::vector<uint8_t> initial = {}) : bytes(std::move(initial)), m_toplevel(t) {}
    Toplevel* toplevel() const override { return m_toplevel; }
    // `position` never passes the end, because read() checks before it advances, so the
    // subtraction cannot wrap. With one byte held and extraAvailable at 1 << 20 this answers
    // 1048577.
    uint32_t available() override { return uint32_t(bytes.size() - position) + extraAvailable; }
    // The shortfall test comes before the copy and the advance, so a failed read takes nothing and
    // the same bytes can be read again. It relies on throwEOFError not returning; otherwise memcpy
    // would run past the vector.
    void read(void* buffer, uint32_t count) override {
        if (bytes.size() - position < count) m_toplevel->throwEOFError(2030);
        std::memcpy(buffer, bytes.data() + position, count);
        position += count;
    }
    // Writes go to the end whatever `position` is, so a test can write values and then read them
    // back from the start of the same stream. A refused write throws before the insert and leaves
    // `bytes` as it was.
    void write(const void* buffer, uint32_t count) override {
        if (refuseWrites) m_toplevel->throwIOError(2002);
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + count);
    }

    std::vector<uint8_t> bytes;
    size_t position = 0;
    uint32_t extraAvailable = 0;
    bool refuseWrites = false;

private:
    Toplevel* m_toplevel;
};

// Code page 1252 for every name; decodes and encodes Latin-1 and records what it was
// asked.
class CodePageToplevel : public TestToplevel {
public:
    explicit CodePageToplevel(AvmCore* core) : TestToplevel(core) {}
    int32_t codePageForCharset(String* charset) override {
        // A null charset is recorded as -1, which keeps it apart from an empty one with length 0.
        lastCharsetLength = charset ? charset->length() : -1;
        return 1252;
    }
    String* decodeCodePage(int32_t codePage, uint32_t length, DataInput* source) override {
        lastCodePage = codePage;
        lastSource = source;
        char buffer[64];
        // More than 64 bytes would overrun the stack buffer, so such a request returns null before
        // anything is taken from the source.
        if (length > sizeof buffer) return nullptr;
        source->read(buffer, length);
        return core()->newStringLatin1(buffer, int32_t(length));
    }
    void encodeCodePage(int32_t codePage, String* text, DataOutput* sink) override {
        lastCodePage = codePage;
        lastSink = sink;
        // Only strings stored with 8-bit characters are written; for wider ones the sink receives
        // nothing, though the call is still recorded.
        if (text->is8Bit()) sink->write(text->chars8(), uint32_t(text->length()));
    }
    int32_t lastCharsetLength = 0;
    int32_t lastCodePage = 0;
    DataInput* lastSource = nullptr;
    DataOutput* lastSink = nullptr;
};

class DataIOTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        // The holder is built on `core`, so the base fixture is set up first; TearDown goes the
        // other way round.
        holder.reset(new TestToplevelHolder(core));
    }
    void TearDown() override {
        holder.reset();
        VMTest::TearDown();
    }
    Toplevel* toplevel() { return holder->toplevel; }
    void expectError(const CaughtError& e, int32_t classNumber, int32_t id) {
        // Expectations rather than assertions, so one failure still reports the other two values.
        EXPECT_TRUE(e.thrown);
        EXPECT_EQ(e.classNumber, classNumber);
        EXPECT_EQ(e.id, id);
    }
    // count copies of a UTF-8 piece.
    String* repeated(const char* piece, int count) {
        // The length handed on is in bytes, not characters: 21845 copies of a three-byte piece
        // give 65535.
        std::string s;
        for (int i = 0; i < count; i++) s += piece;
        return core->newStringUTF8(s.c_str(), int32_t(s.size()));
    }

    std::unique_ptr<TestToplevelHolder> holder;
};

// ---- byte order

TEST_F(DataIOTest, MultiByteIntegersFollowTheStreamByteOrder) {
    struct Case {
        uint32_t endian;
        uint16_t u16;
        uint32_t u32;
    } cases[] = {
        {DataIOBase::kLittleEndian, 0x0201, 0x04030201},
        {DataIOBase::kBigEndian, 0x0102, 0x01020304},
        {7, 0x0102, 0x01020304},  // anything but 1 is big-endian
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endian);
        // The first two bytes feed readU16 and the next four readU32, so both widths are checked
        // from one stream.
        MemoryStream in(toplevel(), {1, 2, 1, 2, 3, 4});
        in.endian = c.endian;
        EXPECT_EQ(in.readU16(), c.u16);
        EXPECT_EQ(in.readU32(), c.u32);

        // Writing the values just read in the same order must give back the original bytes. This
        // ties the two directions together without depending on the host's own byte order.
        MemoryStream out(toplevel());
        out.endian = c.endian;
        out.writeU16(c.u16);
        out.writeU32(c.u32);
        EXPECT_EQ(out.bytes, (std::vector<uint8_t>{1, 2, 1, 2, 3, 4}));
    }
}

TEST_F(DataIOTest, FloatsAndDoublesRoundTripBitExactInBothOrders) {
    // The list takes in both zeros, the smallest denormal, an infinity and a NaN with payload
    // bits, the values a conversion on the way could alter.
    const double doubles[] = {0.0, -0.0, 1.5, -3.25e300, 4.9e-324, std::numeric_limits<double>::infinity(),
                              std::bit_cast<double>(uint64_t(0x7FF8000000000123))};
    const float floats[] = {0.0f, -0.0f, 1.5f, 3.4e38f, 1.4e-45f, -std::numeric_limits<float>::infinity(),
                            std::bit_cast<float>(uint32_t(0x7FC00123))};
    for (uint32_t endian : {DataIOBase::kBigEndian, DataIOBase::kLittleEndian}) {
        MemoryStream s(toplevel());
        s.endian = endian;
        for (double d : doubles) s.writeDouble(d);
        for (float f : floats) s.writeFloat(f);
        // Seven doubles and seven floats make 56 + 28 = 84 bytes, with no padding or tags between
        // them.
        EXPECT_EQ(s.bytes.size(), sizeof doubles + sizeof floats);
        // Bit patterns are compared because == would call 0.0 and -0.0 equal and a NaN unequal to
        // itself. The reads follow the order of the writes, doubles first.
        for (double d : doubles) EXPECT_EQ(std::bit_cast<uint64_t>(s.readDouble()), std::bit_cast<uint64_t>(d));
        for (float f : floats) EXPECT_EQ(std::bit_cast<uint32_t>(s.readFloat()), std::bit_cast<uint32_t>(f));
    }
}

TEST_F(DataIOTest, FloatsAndDoublesAreIEEEBytesInStreamOrder) {
    // 1.0 is 0x3FF0000000000000 as a double and -2.0f is 0xC0000000 as a float, so the expected
    // bytes can be read straight off these words.
    MemoryStream big(toplevel());
    big.writeDouble(1.0);
    big.writeFloat(-2.0f);
    EXPECT_EQ(big.bytes, (std::vector<uint8_t>{0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0}));

    MemoryStream little(toplevel());
    little.endian = DataIOBase::kLittleEndian;
    little.writeDouble(1.0);
    little.writeFloat(-2.0f);
    EXPECT_EQ(little.bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0xC0}));
}

TEST_F(DataIOTest, BytesAndBooleans) {
    MemoryStream s(toplevel());
    // Only the low eight bits are kept: 0x1FF becomes 0xFF and -128 becomes 0x80.
    s.writeU8(0x1FF);
    s.writeU8(-128);
    s.writeBoolean(true);
    s.writeBoolean(false);
    // Put in directly, since writeBoolean produced just 1 and 0 above and a different non-zero
    // byte is wanted for the last read.
    s.bytes.push_back(0x02);
    EXPECT_EQ(s.bytes, (std::vector<uint8_t>{0xFF, 0x80, 1, 0, 2}));
    EXPECT_EQ(s.readU8(), 0xFF);
    // The byte comes back unsigned, as 128, although it was written as -128.
    EXPECT_EQ(s.readU8(), 0x80);
    EXPECT_TRUE(s.readBoolean());
    EXPECT_FALSE(s.readBoolean());
    EXPECT_TRUE(s.readBoolean());  // any non-zero byte
}

TEST_F(DataIOTest, NewStreamsAreBigEndianWithTheDefaultObjectEncoding) {
    MemoryStream s(toplevel());
    EXPECT_EQ(s.endian, DataIOBase::kBigEndian);
    EXPECT_EQ(s.objectEncoding, DataIOBase::kAMF3);
}

// ---- UTF-8 strings

TEST_F(DataIOTest, ReadUTFBytesSkipsAByteOrderMarkAndStopsAtZero) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t length;
        const char* expectedUtf8;  // null: as the lenient decoding of the bytes themselves
    } cases[] = {
        {{0xEF, 0xBB, 0xBF}, 3, ""},
        {{0xEF, 0xBB}, 2, nullptr},  // too short to be a mark
        {{0x41, 0x00, 0x42}, 3, "A"},
        {{0xEF, 0xBB, 0xBF, 0x41, 0xC3, 0xA9}, 6, "A\xC3\xA9"},
        {{0x41, 0xEF, 0xBB, 0xBF}, 4, "A\xEF\xBB\xBF"},  // a mark only counts at the start
        {{0x41, 0x42}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        MemoryStream s(toplevel(), c.bytes);
        String* got = s.readUTFBytes(c.length);
        // For the null case the expected string is decoded from the same bytes, so the test does
        // not fix what a truncated mark turns into, only that both routes agree.
        String* want = c.expectedUtf8 ? core->newStringUTF8(c.expectedUtf8)
                                      : core->newStringUTF8(reinterpret_cast<const char*>(c.bytes.data()),
                                                            int32_t(c.length), false);
        EXPECT_TRUE(got->equals(want)) << text(got);
        // Holds for text cut short too: {0x41, 0x00, 0x42} yields "A", yet the position moves to
        // 3, so whatever follows in the stream stays aligned.
        EXPECT_EQ(s.position, c.length);  // the whole length is consumed
    }
}

TEST_F(DataIOTest, ReadUTFTakesAPrefixedLengthInStreamOrder) {
    MemoryStream big(toplevel(), {0x00, 0x03, 'a', 'b', 'c', 'd'});
    EXPECT_EQ(text(big.readUTF()), "abc");
    // The prefix and three characters take five of the six bytes, which leaves the 'd' unread.
    EXPECT_EQ(big.available(), 1u);

    MemoryStream little(toplevel(), {0x03, 0x00, 'a', 'b', 'c', 'd'});
    // The prefix obeys the byte order as well. Read as big-endian, 03 00 would ask for 768 bytes,
    // far more than the four that follow.
    little.endian = DataIOBase::kLittleEndian;
    EXPECT_EQ(text(little.readUTF()), "abc");
}

TEST_F(DataIOTest, WriteUTFCountsUTF8BytesUpToTheLimit) {
    // Three bytes a character, so the limit is not a count of characters.
    MemoryStream s(toplevel());
    // 21845 characters of three bytes are 65535 bytes, the largest length a 16-bit prefix can
    // hold, hence the two 0xFF bytes in front.
    s.writeUTF(repeated("\xE2\x82\xAC", 21845));
    ASSERT_EQ(s.bytes.size(), 2u + 65535u);
    EXPECT_EQ(s.bytes[0], 0xFF);
    EXPECT_EQ(s.bytes[1], 0xFF);
    EXPECT_EQ(text(s.readUTF()), text(repeated("\xE2\x82\xAC", 21845)));

    // One more single-byte character makes 65536, the first length that no longer fits the prefix.
    String* tooLong = String::concat(core, repeated("\xE2\x82\xAC", 21845), str("a"));
    MemoryStream t(toplevel());
    expectError(catchScriptError(core, [&] { t.writeUTF(tooLong); }), Toplevel::kRangeErrorClass, 2006);
    // The length is checked before the prefix goes out, so the failed call leaves no half-written
    // record behind.
    EXPECT_TRUE(t.bytes.empty());

    // Without a length there is no limit.
    t.writeUTFBytes(tooLong);
    EXPECT_EQ(t.bytes.size(), 65536u);
}

TEST_F(DataIOTest, WriteUTFRoundTripsTextInBothOrders) {
    String* value = core->newStringUTF8("h\xC3\xA9llo \xF0\x9F\x98\x80");
    for (uint32_t endian : {DataIOBase::kBigEndian, DataIOBase::kLittleEndian}) {
        MemoryStream s(toplevel());
        s.endian = endian;
        s.writeUTF(value);
        s.writeUTF(core->emptyString());
        s.writeUTFBytes(value);
        // The text is 1 + 2 + 3 + 1 + 4 = 11 bytes in UTF-8. It is written with a prefix, then
        // comes the bare prefix of the empty string, then the text without a prefix.
        EXPECT_EQ(s.bytes.size(), 2u + 11u + 2u + 11u);
        EXPECT_TRUE(s.readUTF()->equals(value));
        EXPECT_EQ(s.readUTF()->length(), 0);
        // writeUTFBytes stores no length, so the reader has to supply the 11 itself.
        EXPECT_TRUE(s.readUTFBytes(11)->equals(value));
    }
}

// ---- errors

TEST_F(DataIOTest, CountedReadsRaiseEOFBeforeTakingAnything) {
    MemoryStream s(toplevel(), {0x41, 0x42, 0x43});
    // When enough bytes are there, checkEOF hands back the count it was asked about; exactly the
    // number available is still enough.
    EXPECT_EQ(s.checkEOF(3), 3u);
    expectError(catchScriptError(core, [&] { s.checkEOF(4); }), Toplevel::kEOFErrorClass, 2030);
    expectError(catchScriptError(core, [&] { s.readUTFBytes(4); }), Toplevel::kEOFErrorClass, 2030);
    expectError(catchScriptError(core, [&] { s.readMultiByte(4, str("iso-8859-1")); }), Toplevel::kEOFErrorClass,
                2030);
    // Every one of the refused reads above left the stream at its start.
    EXPECT_EQ(s.position, 0u);

    // A prefixed length past the end.
    MemoryStream u(toplevel(), {0x00, 0x05, 'a'});
    expectError(catchScriptError(core, [&] { u.readUTF(); }), Toplevel::kEOFErrorClass, 2030);
    // The two prefix bytes are spent by the time the length 5 proves too large, so just the 'a' is
    // left; the failure does not rewind.
    EXPECT_EQ(u.available(), 1u);
}

TEST_F(DataIOTest, FixedSizeReadsLeaveTheShortfallToTheStream) {
    MemoryStream s(toplevel(), {1, 2, 3});
    expectError(catchScriptError(core, [&] { s.readU32(); }), Toplevel::kEOFErrorClass, 2030);
    expectError(catchScriptError(core, [&] { s.readDouble(); }), Toplevel::kEOFErrorClass, 2030);
    // Both failed reads took nothing, so the first two bytes are still there for a smaller read.
    EXPECT_EQ(s.readU16(), 0x0102);
}

TEST_F(DataIOTest, AFailedReadInsideReadUTFBytesPassesOnAndFreesItsBuffer) {
    FixedMalloc* data = FixedMalloc::getFixedMalloc(FixedMalloc::kData);
    constexpr uint32_t kLength = 1 << 20;
    MemoryStream s(toplevel(), {0x41});
    // The stream now claims 1048577 bytes but holds one, so the failure comes from read(), after
    // the buffer for the text has been obtained.
    s.extraAvailable = kLength;  // the count check passes, the read does not
    uint64_t before = data->getUsage();
    for (int i = 0; i < 4; i++)
        expectError(catchScriptError(core, [&] { s.readUTFBytes(kLength); }), Toplevel::kEOFErrorClass, 2030);
    // A single lost buffer of one megabyte would already reach this bound, and four failures would
    // exceed it well.
    EXPECT_LT(data->getUsage(), before + kLength);
}

TEST_F(DataIOTest, AFailedWriteInsideWriteUTFPassesOn) {
    MemoryStream s(toplevel());
    s.refuseWrites = true;
    expectError(catchScriptError(core, [&] { s.writeUTF(str("abc")); }), Toplevel::kIOErrorClass, 2002);
    expectError(catchScriptError(core, [&] { s.writeUTFBytes(str("abc")); }), Toplevel::kIOErrorClass, 2002);
    s.refuseWrites = false;
    s.writeUTF(str("abc"));
    // Two prefix bytes and three characters: the refused attempts added nothing, and the stream
    // works again afterwards.
    EXPECT_EQ(s.bytes.size(), 5u);
}

using DataIODeathTest = DataIOTest;

// The heap limit is lowered in the child process that EXPECT_EXIT starts, so later tests keep
// theirs. The child reports through its exit code, 7 for the expected MemoryError 1000 and 3 for
// anything else, and _exit ends it without running destructors or exit handlers in the starved
// heap.
TEST_F(DataIODeathTest, ReadUTFBytesRaisesMemoryErrorWhenItsBufferCannotBeHad) {
    EXPECT_EXIT(
        {
            GCHeap* heap = GCHeap::instance();
            heap->settings().heapLimit = heap->getTotalHeapSize() + 16;
            MemoryStream s(toplevel(), {0x41});
            s.extraAvailable = 64u << 20;
            CaughtError e = catchScriptError(core, [&] { s.readUTFBytes(64u << 20); });
            _exit(e.classNumber == Toplevel::kMemoryErrorClass && e.id == 1000 ? 7 : 3);
        },
        ::testing::ExitedWithCode(7), "");
}

// ---- code pages through the toplevel

TEST_F(DataIOTest, MultiByteTextGoesThroughTheToplevelsCodePages) {
    // The default holder is released before a custom toplevel is made and wrapped in a new one.
    // The stream must then be given `t`, since it keeps the toplevel it was built with.
    holder.reset();
    auto* t = new (core->getGC(), Toplevel::kAllocFlags) CodePageToplevel(core);
    holder.reset(new TestToplevelHolder(core, t));

    MemoryStream s(t, {'o', 'k', '!', '?'});
    String* got = s.readMultiByte(3, str("windows-1252"));
    EXPECT_EQ(text(got), "ok!");
    // "windows-1252" has 12 characters, which shows that the charset name itself reached the
    // lookup.
    EXPECT_EQ(t->lastCharsetLength, 12);
    EXPECT_EQ(t->lastCodePage, 1252);
    // MemoryStream has two base classes, so the cast picks the DataInput part, whose address can
    // differ from that of the DataOutput part.
    EXPECT_EQ(t->lastSource, static_cast<DataInput*>(&s));
    EXPECT_EQ(s.available(), 1u);

    // Cleared so that the next check can only pass if the write looks up the code page itself.
    t->lastCodePage = 0;
    s.writeMultiByte(str("xy"), str("latin1"));
    EXPECT_EQ(t->lastCodePage, 1252);
    EXPECT_EQ(t->lastSink, static_cast<DataOutput*>(&s));
    EXPECT_EQ(s.bytes, (std::vector<uint8_t>{'o', 'k', '!', '?', 'x', 'y'}));
}

TEST_F(DataIOTest, TheBaseToplevelKnowsNoCodePages) {
    MemoryStream s(toplevel(), {'o', 'k'});
    EXPECT_EQ(toplevel()->codePageForCharset(str("utf-8")), 0);
    // With code page 0 the result is an empty string rather than null, and the write below appends
    // nothing and raises no error.
    EXPECT_EQ(s.readMultiByte(2, str("utf-8"))->length(), 0);
    s.writeMultiByte(str("xy"), str("utf-8"));
    EXPECT_EQ(s.bytes.size(), 2u);
}

// ---- serialised objects through the toplevel

// Records which encoding and stream each object read or write was given.
class ObjectIOToplevel : public TestToplevel {
public:
    explicit ObjectIOToplevel(AvmCore* core) : TestToplevel(core) {}
    Atom readObject(uint32_t objectEncoding, DataInput* input) override {
        lastEncoding = objectEncoding;
        lastSource = input;
        // Makes an integer atom, with the value above three tag bits: byte 42 becomes 336 |
        // kIntptrType. writeObject undoes this by shifting right by three.
        return Atom(uint32_t(input->readU8()) << 3 | kIntptrType);
    }
    void writeObject(uint32_t objectEncoding, DataOutput* output, Atom value) override {
        lastEncoding = objectEncoding;
        lastSink = output;
        output->writeU8(int32_t(value >> 3));
    }
    // 99 marks that neither hook has run; the test puts it back before the write so that a value
    // left by the read cannot satisfy the check.
    uint32_t lastEncoding = 99;
    DataInput* lastSource = nullptr;
    DataOutput* lastSink = nullptr;
};

TEST_F(DataIOTest, ObjectsGoThroughTheToplevelInTheStreamsEncoding) {
    holder.reset();
    auto* t = new (core->getGC(), Toplevel::kAllocFlags) ObjectIOToplevel(core);
    holder.reset(new TestToplevelHolder(core, t));

    for (uint32_t encoding : {uint32_t(DataIOBase::kAMF0), uint32_t(DataIOBase::kAMF3)}) {
        SCOPED_TRACE(encoding);
        MemoryStream s(t, {42});
        s.objectEncoding = encoding;
        EXPECT_EQ(s.readObject(), Atom(42u << 3 | kIntptrType));
        EXPECT_EQ(t->lastEncoding, encoding);
        EXPECT_EQ(t->lastSource, static_cast<DataInput*>(&s));

        t->lastEncoding = 99;
        s.writeObject(Atom(7u << 3 | kIntptrType));
        EXPECT_EQ(t->lastEncoding, encoding);
        EXPECT_EQ(t->lastSink, static_cast<DataOutput*>(&s));
        // The read moved only the position, so 42 is still in front and the written 7 lands behind
        // it.
        EXPECT_EQ(s.bytes, (std::vector<uint8_t>{42, 7}));
    }
}

TEST_F(DataIOTest, TheBaseToplevelRefusesTheOlderObjectEncoding) {
    MemoryStream s(toplevel(), {0x04, 0x05});
    s.objectEncoding = DataIOBase::kAMF0;
    expectError(catchScriptError(core, [&] { s.readObject(); }), Toplevel::kArgumentErrorClass, 1508);
    expectError(catchScriptError(core, [&] { s.writeObject(Atom(1u << 3 | kIntptrType)); }), Toplevel::kArgumentErrorClass,
                1508);
    // The refusal comes before any byte of the object is read.
    EXPECT_EQ(s.position, 0u);
}

// ---- byte ranges

std::vector<uint8_t> contents(ByteArray& a) {
    const uint8_t* d = a.readableBytes();
    // readableBytes() can be null, and then the result is an empty vector instead of a range built
    // on a null pointer.
    return d ? std::vector<uint8_t>(d, d + a.getLength()) : std::vector<uint8_t>();
}

TEST_F(DataIOTest, ReadBytesFillsAndLengthensTheTargetArray) {
    MemoryStream s(toplevel(), {1, 2, 3, 4, 5});
    ByteArray target(toplevel());
    s.readBytes(&target, 0, 0);  // 0: everything available
    EXPECT_EQ(contents(target), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // readBytes places data by its offset argument and leaves the target's own position alone.
    EXPECT_EQ(target.position, 0u);
    EXPECT_EQ(s.available(), 0u);

    MemoryStream t(toplevel(), {7, 8, 9});
    // Offset 4 plus 2 gives length 6: the old 5 at index 4 is overwritten and the 8 is appended.
    t.readBytes(&target, 4, 2);  // overlaps the end: lengthened to offset + count
    EXPECT_EQ(contents(target), (std::vector<uint8_t>{1, 2, 3, 4, 7, 8}));
    // One byte is left in the stream, so offset 9 makes the length 10 and indexes 6 to 8 are
    // filled with zeros.
    t.readBytes(&target, 9, 0);  // past the end: the gap reads as zero
    EXPECT_EQ(contents(target), (std::vector<uint8_t>{1, 2, 3, 4, 7, 8, 0, 0, 0, 9}));

    MemoryStream u(toplevel(), {1, 2});
    expectError(catchScriptError(core, [&] { u.readBytes(&target, 0, 3); }), Toplevel::kEOFErrorClass, 2030);
    // In 32 bits 0xFFFFFFFF + 2 would wrap to 1, so the end of the range has to be checked before
    // the array is resized.
    expectError(catchScriptError(core, [&] { u.readBytes(&target, 0xFFFFFFFFu, 2); }), Toplevel::kRangeErrorClass,
                2006);
    // Neither failure consumed input or changed the length of the target.
    EXPECT_EQ(u.available(), 2u);
    EXPECT_EQ(target.getLength(), 10u);
}

TEST_F(DataIOTest, ReadBytesIntoBorrowedBytesCopiesThemFirst) {
    uint8_t* owner = static_cast<uint8_t*>(gc->alloc(8, GCAllocFlags::Zero));
    ByteArray target(toplevel());
    // The array now refers to the eight zero bytes of `owner` instead of storage of its own.
    target.wrapForeignBytes(owner, owner, 8);
    MemoryStream s(toplevel(), {0xFF, 0xFF});
    s.readBytes(&target, 2, 2);
    EXPECT_EQ(contents(target), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF, 0, 0, 0, 0}));
    // The owner's bytes are still zero, so the write went to the array's own copy.
    EXPECT_EQ(std::vector<uint8_t>(owner, owner + 8), std::vector<uint8_t>(8, 0));
}

TEST_F(DataIOTest, WriteBytesTakesARangeOfTheSourceArray) {
    ByteArray source(toplevel());
    for (uint8_t b : {10, 11, 12, 13}) source.writeU8(b);
    // Length 0 means up to the end, and an offset at or past the end then writes nothing without
    // an error. An explicit length must fit: 2 + 3 is 5, past the four bytes, and raises
    // RangeError.
    struct Case {
        uint32_t offset, length;
        std::vector<uint8_t> written;
        bool rangeError;
    } cases[] = {
        {0, 0, {10, 11, 12, 13}, false}, {1, 2, {11, 12}, false}, {3, 0, {13}, false},
        {4, 0, {}, false},               {9, 0, {}, false},       {9, 1, {}, true},
        {2, 3, {}, true},
    };
    for (const Case& c : cases) {
        MemoryStream s(toplevel());
        CaughtError e = catchScriptError(core, [&] { s.writeBytes(&source, c.offset, c.length); });
        if (c.rangeError) expectError(e, Toplevel::kRangeErrorClass, 2006);
        else EXPECT_FALSE(e.thrown);
        // Checked for the error cases too, so a range that is partly valid must not be written in
        // part.
        EXPECT_EQ(s.bytes, c.written) << c.offset << " " << c.length;
    }
}

TEST_F(DataIOTest, AByteArrayWrittenIntoItselfGrowsFromItsOldBytes) {
    ByteArray a(toplevel());
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < 3000; i++) {
        a.writeU8(uint8_t(i));
        expected.push_back(uint8_t(i));
    }
    // Doubling passes the capacity: the bytes move while they are being copied.
    a.writeBytes(&a, 0, 0);
    expected.insert(expected.end(), expected.begin(), expected.end());
    // 3000 bytes become 6000, which the array rounds up to a capacity of 8192.
    EXPECT_EQ(a.capacity(), 8192u);
    EXPECT_EQ(contents(a), expected);
    // And read back into itself, overlapping.
    a.position = 0;
    // Bytes 0 to 99 go to 2 to 101, so source and target overlap. Copying forward one byte at a
    // time would repeat the first two values and leave 1 at index 101, where 99 is expected.
    a.readBytes(&a, 2, 100);
    EXPECT_EQ(a.readableBytes()[2], 0);
    EXPECT_EQ(a.readableBytes()[101], 99);
    // Here the array is also the source, so its position moves by the 100 bytes read.
    EXPECT_EQ(a.position, 100u);
}

}  // namespace
}  // namespace corvex
