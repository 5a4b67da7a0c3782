#pragma once
// The cursor every reader of SWF data uses. Reads never throw and never report per call:
// a read past the data sets the sticky `eof` flag and yields zero, and callers test the
// flag where it suits them. Bytes are little-endian; bit fields most significant bit first.
#include <cstdint>

#include "core/SMATRIX.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/SwfRecords.h"

class SParser {
public:
    // No upper bound for block copies.
    static constexpr int32_t kUnboundedEnd = 0x20000000;
    // GetTagHeader results besides a tag code.
    static constexpr int kTagIncomplete = -1;
    static constexpr int kTagCorrupt = -2;

    SParser() = default;
    SParser(const SParser&) = delete;
    SParser& operator=(const SParser&) = delete;
    ~SParser() { ScriptBuffer::Release(buffer); }

    // A new buffer over caller memory; a negative length means unknown size.
    void Attach(const uint8_t* data, int32_t position, int32_t length);
    // Shares another reader's buffer (a private scan of a movie).
    void AttachShared(ScriptBuffer* other, int32_t position, int32_t end);
    void Detach();

    int32_t Length() const { return buffer ? buffer->length : 0; }
    const uint8_t* Data() const { return buffer ? buffer->data : nullptr; }
    bool Available(int32_t n) const { return !eof && pos >= 0 && n >= 0 && int64_t(pos) + n <= Length(); }

    uint8_t GetByte()
    {
        if (!Available(1)) return Fail();
        return buffer->data[pos++];
    }
    uint16_t GetWord()
    {
        if (!Available(2)) return Fail();
        const uint8_t* p = buffer->data + pos;
        pos += 2;
        return uint16_t(p[0] | p[1] << 8);
    }
    uint32_t GetDWord()
    {
        if (!Available(4)) return Fail();
        const uint8_t* p = buffer->data + pos;
        pos += 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    int32_t GetBytes(void* destination, int32_t count);
    void SkipBytes(int32_t n, bool unchecked = false);

    // NUL-terminated strings inside the buffer; null and `eof` when no NUL before the end.
    const char* GetStringP();
    // A malloc'd copy that the caller frees.
    char* GetStringDup();
    void SkipString() { GetStringP(); }
    // 1 to 5 bytes, 7 bits each, low group first.
    uint32_t GetEncodedU32();

    // 0xAARRGGBB, alpha 0xFF when not read.
    uint32_t GetRGB(bool withAlpha);
    // The same bytes as four 16-bit components in the order blue, green, red, alpha (each 0 to
    // 255; alpha 255 when not read).
    void GetRGBA16(uint16_t out[4], bool withAlpha);

    void InitBits() { bitBuffer = 0; bitsLeft = 0; }
    uint32_t GetBits(int n);
    int32_t GetSBits(int n);
    uint32_t GetBit() { return GetBits(1); }
    // Returns the unread whole bytes of the bit buffer to the byte stream.
    int FlushBits();

    void GetRect(SRECT* r);
    int32_t GetMatrix(SMATRIX* m);
    void GetColorTransform(ColorTransform* cx, bool withAlpha);
    // Steps over a FILTERLIST as the filter-list reader reads it (an unknown id takes only its
    // own byte). False when the list is cut short: by the tag's end (eof stays clear) or by
    // the data (eof).
    bool SkipFilterList();

    // Tag code, kTagIncomplete (wait for more data up to `limit`) or kTagCorrupt.
    int GetTagHeader(int32_t limit, int32_t* outLength = nullptr);

    ScriptBuffer* buffer = nullptr;
    int32_t pos = 0;
    int32_t tagStart = 0;
    int32_t tagEnd = 0;
    uint16_t tagCode = 0;
    bool eof = false;
    uint32_t bitBuffer = 0;
    int32_t bitsLeft = 0;

private:
    uint8_t Fail() { eof = true; return 0; }
    uint32_t Refill();
};
