/*
 * Builds typed values, strings and byte-array transfers on a stream's raw read and write.
 * Multi-byte numbers cross as raw bytes and are reversed when the stream's byte order differs from
 * the host's. Where a native buffer is held during a transfer, a script exception from the stream
 * is caught, the buffer released and the exception thrown again. Serialised objects and code pages
 * are left to the toplevel.
 */
#include "vm/core/DataIO.h"

#include <bit>
#include <cstring>

#include "gc/FixedMalloc.h"
#include "vm/builtins/ByteArray.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

namespace {

// The largest length that the 16-bit prefix of writeUTF can carry.
constexpr uint32_t kMaxUTFLength = 0xFFFF;

}  // namespace

bool DataIOBase::swapsBytes() const {
    // A big-endian stream on a little-endian host compares false with true, so bytes are swapped;
    // when both sides agree they are not.
    return (endian == kLittleEndian) != (std::endian::native == std::endian::little);
}

// ---- reading

bool DataInput::readBoolean() { return readU8() != 0; }

uint8_t DataInput::readU8() {
    uint8_t value;
    read(&value, 1);
    return value;
}

uint16_t DataInput::readU16() {
    uint16_t value;
    read(&value, 2);
    return swapsBytes() ? __builtin_bswap16(value) : value;
}

uint32_t DataInput::readU32() {
    uint32_t value;
    read(&value, 4);
    return swapsBytes() ? __builtin_bswap32(value) : value;
}

float DataInput::readFloat() { return std::bit_cast<float>(readU32()); }

double DataInput::readDouble() {
    uint64_t value;
    read(&value, 8);
    // The swap is done on the integer, before the bits are taken as a double.
    return std::bit_cast<double>(swapsBytes() ? __builtin_bswap64(value) : value);
}

uint32_t DataInput::checkEOF(uint32_t count) {
    uint32_t n = available();
    if (n < count) toplevel()->throwEOFError(ErrorId::kEndOfFileEncountered);
    return n;
}

String* DataInput::readUTFBytes(uint32_t length) {
    checkEOF(length);
    Toplevel* t = toplevel();
    // One byte more for the terminator, widened first so that on a 64-bit host a length of
    // 0xFFFFFFFF does not wrap to 0.
    char* bytes = static_cast<char*>(FixedMalloc::allocDataMayFail(size_t(length) + 1, true));
    if (!bytes) t->throwMemoryError(ErrorId::kOutOfMemory);
    // The buffer is not known to the collector, so it must be freed here before the exception goes
    // on.
    if (Exception* e = catchException(t->core(), [&] { read(bytes, length); })) {
        FixedMalloc::freeData(bytes);
        t->core()->throwException(e);
    }
    bytes[length] = 0;
    const char* text = bytes;
    // The bytes EF BB BF 41 give "A". Fewer than three bytes cannot hold the mark and are not
    // compared.
    if (length > 2 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    String* result = t->core()->newStringUTF8(text, -1, false);
    FixedMalloc::freeData(bytes);
    return result;
}

String* DataInput::readUTF() { return readUTFBytes(readU16()); }

String* DataInput::readMultiByte(uint32_t length, String* charSet) {
    checkEOF(length);
    Toplevel* t = toplevel();
    return t->decodeCodePage(t->codePageForCharset(charSet), length, this);
}

void DataInput::readBytes(ByteArray* target, uint32_t offset, uint32_t length) {
    uint32_t count = length ? length : available();
    checkEOF(count);
    // Added in 64 bits: offset 0xFFFFFFF0 with count 0x20 gives 0x100000010 and is refused, where
    // a 32-bit sum would wrap to 0x10. The check comes before the target is resized.
    uint64_t end = uint64_t(offset) + count;
    if (end > 0xFFFFFFFFu) toplevel()->throwRangeError(ErrorId::kIndexOutOfBounds);
    if (end >= target->getLength()) target->setLength(uint32_t(end), false);
    // The bytes land in the target's own storage, never in bytes it borrows.
    if (count) read(target->writableBytes() + offset, count);
}

Atom DataInput::readObject() { return toplevel()->readObject(objectEncoding, this); }

// ---- writing

void DataOutput::writeBoolean(bool value) { writeU8(value ? 1 : 0); }

void DataOutput::writeU8(int32_t value) {
    // Higher bits are dropped: 300 is written as 44 and -1 as 255.
    uint8_t byte = uint8_t(value);
    write(&byte, 1);
}

void DataOutput::writeU16(uint16_t value) {
    if (swapsBytes()) value = __builtin_bswap16(value);
    write(&value, 2);
}

void DataOutput::writeU32(uint32_t value) {
    if (swapsBytes()) value = __builtin_bswap32(value);
    write(&value, 4);
}

void DataOutput::writeFloat(float value) { writeU32(std::bit_cast<uint32_t>(value)); }

void DataOutput::writeDouble(double value) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    if (swapsBytes()) bits = __builtin_bswap64(bits);
    write(&bits, 8);
}

void DataOutput::writeUTF(String* value) { writeUTF8(value, true); }

void DataOutput::writeUTFBytes(String* value) { writeUTF8(value, false); }

void DataOutput::writeUTF8(String* value, bool withLength) {
    Toplevel* t = toplevel();
    Exception* failed = nullptr;
    bool tooLong = false;
    {
        // The UTF-8 copy must be released before any exception leaves this frame.
        StringUTF8Buffer utf8(value);
        uint32_t n = uint32_t(utf8.length());
        // Only noted here and thrown after the block, when the UTF-8 copy is gone. Nothing has
        // been written at that point, not even the length.
        tooLong = withLength && n > kMaxUTFLength;
        if (!tooLong) {
            failed = catchException(t->core(), [&] {
                if (withLength) writeU16(uint16_t(n));
                if (n) write(utf8.c_str(), n);
            });
        }
    }
    if (tooLong) t->throwRangeError(ErrorId::kIndexOutOfBounds);
    if (failed) t->core()->throwException(failed);
}

void DataOutput::writeBytes(ByteArray* source, uint32_t offset, uint32_t length) {
    uint32_t n = source->getLength();
    // For a source of 10 bytes, offset 12 becomes 10 and a length of 0 writes nothing, while
    // offset 6 with length 5 exceeds the remaining 4 and throws.
    if (offset > n) offset = n;
    uint32_t rest = n - offset;
    if (length == 0) length = rest;
    if (length > rest) toplevel()->throwRangeError(ErrorId::kIndexOutOfBounds);
    // A byte array written into itself may move its bytes while this runs: the write
    // copies inside its resize scope, while the old block still exists.
    if (length) write(source->readableBytes() + offset, length);
}

void DataOutput::writeObject(Atom value) { toplevel()->writeObject(objectEncoding, this, value); }

void DataOutput::writeMultiByte(String* value, String* charSet) {
    Toplevel* t = toplevel();
    t->encodeCodePage(t->codePageForCharset(charSet), value, this);
}

}  // namespace corvex
