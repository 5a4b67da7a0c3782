// The binary stream protocol shared by every concrete stream (byte array storage,
// sockets, URL streams, object readers and writers): a stream supplies only the raw byte
// transfer and its byte count; the typed reads and writes, the byte-order rule and the
// error reporting live here.
//
// Errors are script exceptions raised through the stream's toplevel; none returns. The
// reads that take a count compare it with available() before read() is called, so they
// never return partial data. The fixed-size reads call read() for their width directly:
// the concrete stream (or its caller) makes sure the bytes are there.
#pragma once

#include <cstdint>

#include "vm/core/Atom.h"

namespace corvex {

class ByteArray;
class String;
class Toplevel;

// The shared virtual base of both halves: a stream that is both an input and an output
// has it once.
class DataIOBase {
public:
    enum : uint32_t { kBigEndian = 0, kLittleEndian = 1 };
    // Values of the script class ObjectEncoding.
    enum : uint32_t { kAMF0 = 0, kAMF3 = 3 };

    virtual ~DataIOBase() = default;
    // Whose error classes and text services the stream uses.
    virtual Toplevel* toplevel() const = 0;

    // The encoding of serialised objects.
    uint32_t objectEncoding = kAMF3;
    // 1 is little-endian; any other value big-endian.
    uint32_t endian = kBigEndian;

protected:
    // Whether multi-byte values need their bytes reversed between host and stream.
    bool swapsBytes() const;
};

class DataInput : public virtual DataIOBase {
public:
    // Bytes that can be read now.
    virtual uint32_t available() = 0;
    // Copies count bytes out of the stream.
    virtual void read(void* buffer, uint32_t count) = 0;

    bool readBoolean();
    // Callers that want a signed byte sign-extend it themselves.
    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    float readFloat();
    double readDouble();

    // available() when it is at least count, else EOFError 2030.
    uint32_t checkEOF(uint32_t count);
    // length bytes as lenient UTF-8, up to the first zero byte; a leading byte-order
    // mark is skipped.
    String* readUTFBytes(uint32_t length);
    // A 16-bit length in the stream's byte order, then that many UTF-8 bytes.
    String* readUTF();
    // length bytes in the code page the toplevel gives for charSet.
    String* readMultiByte(uint32_t length, String* charSet);
    // length bytes (0: all that are available) into target at offset, lengthening the
    // target when they reach its end; RangeError 2006 when offset + length passes 2^32.
    void readBytes(ByteArray* target, uint32_t offset, uint32_t length);
    // One serialised value in this stream's object encoding, read by the toplevel.
    Atom readObject();
};

class DataOutput : public virtual DataIOBase {
public:
    // Appends or stores count bytes.
    virtual void write(const void* buffer, uint32_t count) = 0;

    void writeBoolean(bool value);
    // The low 8 bits.
    void writeU8(int32_t value);
    void writeU16(uint16_t value);
    void writeU32(uint32_t value);
    void writeFloat(float value);
    void writeDouble(double value);

    // The UTF-8 form after a 16-bit length; RangeError 2006 when it is longer than
    // 65,535 bytes.
    void writeUTF(String* value);
    // The UTF-8 form, without a length.
    void writeUTFBytes(String* value);
    // value encoded in the code page the toplevel gives for charSet.
    void writeMultiByte(String* value, String* charSet);
    // length bytes of source from offset (clamped to its length; a length of 0 means
    // the rest); RangeError 2006 when fewer lie past offset.
    void writeBytes(ByteArray* source, uint32_t offset, uint32_t length);
    // value serialised in this stream's object encoding by the toplevel.
    void writeObject(Atom value);

private:
    void writeUTF8(String* value, bool withLength);
};

}  // namespace corvex
