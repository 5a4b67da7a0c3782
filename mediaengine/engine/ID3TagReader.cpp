#include "mediaengine/engine/ID3TagReader.h"

#include <cstring>
#include <vector>

#include "mediaengine/kernel/UTF8String.h"

namespace {

constexpr int64_t kHeaderSize = 10;

// Four 7-bit groups, most significant first; false when a byte has its top bit set.
bool ReadSyncSafe(const uint8_t* p, int64_t* out) {
    int64_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (p[i] & 0x80) return false;
        v = (v << 7) | p[i];
    }
    *out = v;
    return true;
}

// UTF-16 text to UTF-8. A leading FF FE byte-order mark makes the text
// little-endian; otherwise it is big-endian. The mark itself stays in the
// value (as U+FEFF). An odd trailing byte is dropped.
UTF8String UTF16Text(const uint8_t* text, int64_t count, bool honourMark) {
    bool little = honourMark && count >= 2 && text[0] == 0xFF && text[1] == 0xFE;
    std::vector<uint16_t> units(static_cast<size_t>(count / 2));
    for (size_t i = 0; i < units.size(); ++i) {
        uint16_t a = text[2 * i], b = text[2 * i + 1];
        units[i] = little ? static_cast<uint16_t>(b << 8 | a) : static_cast<uint16_t>(a << 8 | b);
    }
    UTF8String out;
    out.InitFromUTF16(units.size(), units.data());
    return out;
}

UTF8String Bytes(const uint8_t* p, int64_t count) {
    return UTF8String(static_cast<uint64_t>(count), reinterpret_cast<const char*>(p));
}

}  // namespace

EngineStatus ReadID3Tag(MetadataSink* dictionary, const uint8_t* data, int32_t length) {
    if (!dictionary || !data || length < kHeaderSize || std::memcmp(data, "ID3", 3) != 0) return kId3ParseError;
    if (data[3] != 3 && data[3] != 4) return kIncompatibleVersion;
    int64_t tagSize = 0;
    if (!ReadSyncSafe(data + 6, &tagSize)) return kId3ParseError;

    // Offsets from data; the tag size counts from the start of the header.
    const int64_t end = tagSize < length ? tagSize : length;
    int64_t position = kHeaderSize;
    int64_t remaining = length - kHeaderSize;

    if (remaining >= 5 && (data[5] & 0x40)) {
        int64_t extended = 0;
        if (!ReadSyncSafe(data + position, &extended)) return kParseError;
        position += extended;
        if (position >= end) return kId3ParseError;
        remaining -= extended;
    }

    EngineStatus status = kSuccess;
    while (position < end) {
        if (remaining < kHeaderSize) return kId3ParseError;
        const uint8_t* frame = data + position;
        // Whole bytes, not 7-bit groups, for both versions.
        int64_t size = (int64_t{frame[4]} << 21) + (int64_t{frame[5]} << 14) + (int64_t{frame[6]} << 7) + frame[7];
        const int64_t avail = remaining - kHeaderSize;
        if (size > avail) {
            status = kId3ParseError;
            size = avail;
        }
        // The encoding byte is looked at even for an empty body, but never
        // past the end of the data.
        if (avail <= 0) return kId3ParseError;
        const uint8_t* body = frame + kHeaderSize;
        const uint8_t enc = body[0];
        UTF8String name(4, reinterpret_cast<const char*>(frame));
        UTF8String value;
        if (enc > 3) {
            value = Bytes(body, size);
        } else {
            if (size <= 0) return kId3ParseError;
            const uint8_t* text = body + 1;
            const int64_t count = size - 1;
            if (enc == 1 || enc == 2) {
                value = UTF16Text(text, count, enc == 1);
            } else if (std::memcmp(frame, "TXXX", 4) == 0 || std::memcmp(frame, "WXXX", 4) == 0) {
                const void* nul = std::memchr(text, 0, static_cast<size_t>(count));
                if (!nul) return kId3ParseError;
                const int64_t described = static_cast<const uint8_t*>(nul) - text;
                UTF8StringBuilder b;
                b.AppendBytes(4, reinterpret_cast<const char*>(frame));
                b.AppendBytes(static_cast<uint64_t>(described), reinterpret_cast<const char*>(text));
                name.InitFromBuilder(b);
                value = Bytes(text + described + 1, count - described - 1);
            } else {
                value = Bytes(text, count);
            }
        }
        dictionary->Add(name, value);
        position += kHeaderSize + size;
        remaining -= kHeaderSize + size;
    }
    return status;
}
