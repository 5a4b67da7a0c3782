#include "kestrel/media/sound/Id3Reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

namespace {

// Frames larger than this are refused, so that a frame's text always fits in 32 bits.
constexpr uint32_t kLargestId3Frame = 0x2AAAAAAA;

uint32_t Syncsafe(uint32_t v) {
    return ((v >> 24) & 0x7F) << 21 | ((v >> 16) & 0x7F) << 14 | ((v >> 8) & 0x7F) << 7 | (v & 0x7F);
}

// The zlib stream of a compressed frame, inflated in place; false on a damaged stream or one
// that does not give exactly the announced size.
bool Inflate(std::vector<uint8_t>* body, uint32_t announced) {
    // No stream inflates by more than about 1032 to 1: a larger announced size cannot be met,
    // and is not allocated.
    if (uint64_t(announced) > uint64_t(body->size()) * 1032 + 64) return false;
    std::vector<uint8_t> out(announced);
    uLongf length = announced;
    if (uncompress(out.data(), &length, body->data(), uLong(body->size())) != Z_OK || length != announced)
        return false;
    *body = std::move(out);
    return true;
}

}  // namespace

void TrimTrailingSpace(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
}

int32_t Id3Reader::ReadByte(bool unsync) {
    if (position_ >= dataLength_ || position_ >= tagSize_) return -1;
    uint8_t b = tagData_[position_++];
    if (unsync && previousByte_ == 0xFF && b == 0x00) {
        if (position_ >= dataLength_ || position_ >= tagSize_) return -1;
        b = tagData_[position_++];
    }
    previousByte_ = unsync ? b : 0;
    return b;
}

uint32_t Id3Reader::ReadU32(bool unsync, bool syncsafe) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int32_t b = ReadByte(unsync);
        v = (v << 8) | uint32_t(b < 0 ? 0 : b);
    }
    return syncsafe ? Syncsafe(v) : v;
}

int32_t Id3Reader::ParseHeader(const uint8_t* data, int32_t length) {
    tagData_ = data;
    dataLength_ = length;
    tagSize_ = -1;
    position_ = 0;
    majorVersion_ = 4;
    previousByte_ = 0;
    if (!data || length < 10 || std::memcmp(data, "ID3", 3) != 0) return -1;
    majorVersion_ = data[3];
    if (majorVersion_ < 2 || majorVersion_ > 4) return -1;
    const uint8_t flags = data[5];
    if (flags & 0x2F) return -1;
    const uint32_t body =
        Syncsafe(uint32_t(data[6]) << 24 | uint32_t(data[7]) << 16 | uint32_t(data[8]) << 8 | data[9]);
    tagSize_ = int32_t(body) + 10;
    if (tagSize_ > length) return 0;
    unsynchronised_ = flags & 0x80;
    position_ = 10;
    // 5. The extended header is skipped, never past the tag.
    if (flags & 0x40) {
        if (majorVersion_ == 4) {
            const uint32_t size = ReadU32(false, true);
            position_ = int32_t(std::min<int64_t>(int64_t(10) + size, tagSize_));
        } else {
            const uint32_t size = ReadU32(unsynchronised_, false);
            position_ = int32_t(std::min<int64_t>(int64_t(position_) + size, tagSize_));
        }
    }
    return tagSize_;
}

void Id3Reader::AppendCodePoint(uint32_t c) {
    if (c < 0x80) {
        text_ += char(c);
    } else if (c < 0x800) {
        text_ += char(0xC0 | (c >> 6));
        text_ += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text_ += char(0xE0 | (c >> 12));
        text_ += char(0x80 | ((c >> 6) & 0x3F));
        text_ += char(0x80 | (c & 0x3F));
    } else {
        text_ += char(0xF0 | (c >> 18));
        text_ += char(0x80 | ((c >> 12) & 0x3F));
        text_ += char(0x80 | ((c >> 6) & 0x3F));
        text_ += char(0x80 | (c & 0x3F));
    }
}

size_t Id3Reader::ConvertString(const uint8_t* at, size_t n, int32_t encoding) {
    size_t i = 0;
    if (encoding == 0 || encoding == 3) {
        // Latin-1 bytes are their code points; UTF-8 is copied.
        for (; i < n; ++i) {
            if (at[i] == 0) return i + 1;
            if (encoding == 0)
                AppendCodePoint(at[i]);
            else
                text_ += char(at[i]);
        }
        return i;
    }
    // Units are big-endian unless a byte-order mark says otherwise, also for encoding 1
    // whose mark is missing.
    bool bigEndian = true;
    if (n >= 2 && ((at[0] == 0xFF && at[1] == 0xFE) || (at[0] == 0xFE && at[1] == 0xFF))) {
        bigEndian = at[0] == 0xFE;
        i = 2;
    }
    pendingSurrogate_ = 0;
    for (; i + 1 < n; i += 2) {
        const uint16_t unit = bigEndian ? uint16_t(at[i] << 8 | at[i + 1]) : uint16_t(at[i + 1] << 8 | at[i]);
        if (unit == 0) return i + 2;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pendingSurrogate_ = unit;
            continue;
        }
        if (pendingSurrogate_) {
            const uint16_t high = pendingSurrogate_;
            pendingSurrogate_ = 0;
            // A high half without its low half goes with the unit after it.
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                AppendCodePoint(0x10000 + ((uint32_t(high) - 0xD800) << 10) + (unit - 0xDC00u));
            continue;
        }
        AppendCodePoint(unit);
    }
    return n;
}

bool Id3Reader::NextFrame(const char** id, const char** text) {
    if (!tagData_ || tagSize_ <= 0 || majorVersion_ == 2) return false;
    const bool v4 = majorVersion_ == 4;
    while (position_ < tagSize_) {
        // A version 3 tag is resynchronised as one stream; version 4 frames each on their own.
        if (v4) previousByte_ = 0;
        const uint32_t frame = ReadU32(unsynchronised_, false);
        if (frame == 0) return false;
        int64_t size = ReadU32(unsynchronised_, v4);
        if (size < 0 || size > int64_t(tagSize_) - position_) return false;
        const int32_t status = ReadByte(unsynchronised_), format = ReadByte(unsynchronised_);
        if (status < 0 || format < 0) return false;
        const int32_t f = status * 256 + format;
        bool decodable = true;
        bool frameUnsync = unsynchronised_;
        bool compressed = false;
        uint32_t inflatedSize = 0;
        // The fields the flags add come first, in the flags' order; what they take is off the size.
        const int32_t fieldsStart = position_;
        // Version 3 sizes count the tag's bytes once resynchronised; version 4 sizes the stored ones.
        int32_t fieldBytes = 0;
        if (!v4) {
            if (format & 0x80) {
                compressed = true;
                inflatedSize = ReadU32(unsynchronised_, false);
                fieldBytes += 4;
            }
            if (format & 0x40) {
                ReadByte(unsynchronised_);
                ++fieldBytes;
                decodable = false;
            } else if (f & 0x1F1F) {
                decodable = false;
            }
            if (format & 0x20) {
                ReadByte(unsynchronised_);
                ++fieldBytes;
            }
        } else {
            if (format & 0x40) ReadByte(unsynchronised_);
            if (format & 0x04) {
                ReadByte(unsynchronised_);
                decodable = false;
            } else if (f & 0x8FB0) {
                decodable = false;
            }
            frameUnsync = unsynchronised_ || (format & 0x02);
            if (format & 0x01) inflatedSize = ReadU32(unsynchronised_, true);
            compressed = format & 0x08;
            // Compressed without its announced size: nothing to inflate into.
            if (compressed && !(format & 0x01)) decodable = false;
        }
        size -= v4 ? position_ - fieldsStart : fieldBytes;
        if (size < 0) return false;
        char name[5] = {char(frame >> 24), char(frame >> 16), char(frame >> 8), char(frame), 0};
        const bool comment = std::strcmp(name, "COMM") == 0;
        const bool bearing = name[0] == 'T' || name[0] == 'W' || comment;
        const bool described = comment || std::strcmp(name + 1, "XXX") == 0;
        const bool skipped = !bearing || !decodable || size == 0 || uint64_t(size) > kLargestId3Frame ||
                             (compressed && inflatedSize > kLargestId3Frame);
        // 5. The body, unsynchronised where the tag or the frame says; a skipped frame's bytes
        // are passed over the same way.
        std::vector<uint8_t> body;
        if (!v4) {
            for (int64_t k = 0; k < size; ++k) {
                const int32_t b = ReadByte(unsynchronised_);
                if (b < 0) break;
                if (!skipped) body.push_back(uint8_t(b));
            }
        } else {
            const int32_t end = int32_t(std::min<int64_t>(int64_t(position_) + size, tagSize_));
            previousByte_ = 0;
            while (position_ < end) {
                uint8_t b = tagData_[position_++];
                if (frameUnsync && previousByte_ == 0xFF && b == 0x00) {
                    previousByte_ = 0;
                    continue;
                }
                previousByte_ = frameUnsync ? b : 0;
                if (!skipped) body.push_back(b);
            }
        }
        if (v4) previousByte_ = 0;
        if (skipped) continue;
        if (compressed && !Inflate(&body, inflatedSize))
            return false;
        std::memcpy(frameId_, name, 5);
        if (body.empty() || body[0] > 3) continue;
        const int32_t encoding = body[0];
        size_t at = comment ? 4 : 1;
        if (at > body.size()) continue;
        text_.clear();
        const size_t used = ConvertString(body.data() + at, body.size() - at, encoding);
        if (described) {
            at += used;
            text_.clear();
            if (at < body.size())
                ConvertString(body.data() + at, body.size() - at, std::strcmp(name, "WXXX") == 0 ? 0 : encoding);
        }
        *id = frameId_;
        *text = text_.c_str();
        return true;
    }
    return false;
}
