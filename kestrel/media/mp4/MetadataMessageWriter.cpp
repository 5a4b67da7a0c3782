#include "kestrel/media/mp4/MetadataMessageWriter.h"

#include "vm/builtins/AmfFormat.h"

namespace {

constexpr size_t kShortMax = corvex::kAmf0ShortStringMax;
constexpr uint8_t kAmf3ByteArray = 0x0C;

void AppendUtf8(std::string& out, uint32_t unit) {
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | unit >> 6);
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | unit >> 12);
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

}  // namespace

void MetadataMessageWriter::Begin(std::string_view handler) {
    if (amf3_) out_.WriteU8(0);
    out_.WriteU8(corvex::kAmf0String);
    Name(handler);
    EcmaArrayStart(0);
}

std::vector<uint8_t> MetadataMessageWriter::Finish() {
    ObjectEnd();
    return out_.Release();
}

void MetadataMessageWriter::Name(std::string_view text) {
    if (text.size() > kShortMax) text = text.substr(0, kShortMax);
    out_.WriteU16(static_cast<uint16_t>(text.size()));
    out_.WriteBytes(text.data(), text.size());
}

void MetadataMessageWriter::NumberValue(double value) {
    out_.WriteU8(corvex::kAmf0Number);
    out_.WriteDouble(value);
}

void MetadataMessageWriter::Number(std::string_view name, double value) {
    Name(name);
    NumberValue(value);
}

void MetadataMessageWriter::ShortStringValue(std::string_view text) {
    out_.WriteU8(corvex::kAmf0String);
    Name(text);
}

void MetadataMessageWriter::StringValue(std::string_view text) {
    if (text.size() <= kShortMax) {
        ShortStringValue(text);
        return;
    }
    out_.WriteU8(corvex::kAmf0LongString);
    out_.WriteU32(static_cast<uint32_t>(text.size()));
    out_.WriteBytes(text.data(), text.size());
}

void MetadataMessageWriter::ObjectStart() { out_.WriteU8(corvex::kAmf0Object); }

void MetadataMessageWriter::ObjectEnd() {
    out_.WriteU16(0);
    out_.WriteU8(corvex::kAmf0ObjectEnd);
}

void MetadataMessageWriter::EcmaArrayStart(uint32_t count) {
    out_.WriteU8(corvex::kAmf0EcmaArray);
    out_.WriteU32(count);
}

void MetadataMessageWriter::StrictArrayStart(uint32_t count) {
    out_.WriteU8(corvex::kAmf0StrictArray);
    out_.WriteU32(count);
}

void MetadataMessageWriter::FixedPointArray(const int32_t* values, uint32_t count) {
    StrictArrayStart(count);
    for (uint32_t i = 0; i < count; ++i) NumberValue(values[i] / 65536.0);
}

void MetadataMessageWriter::ByteArrayValue(const uint8_t* bytes, size_t length) {
    out_.WriteU8(corvex::kAmf0SwitchToAmf3);
    out_.WriteU8(kAmf3ByteArray);
    // The length as a variable-length integer with the low bit saying "inline"; one too large
    // for the 29 bits is written as 0.
    const uint64_t v = static_cast<uint64_t>(length) * 2 + 1;
    if (v < 0x80) {
        out_.WriteU8(static_cast<uint8_t>(v));
    } else if (v <= 0x3FFF) {
        out_.WriteU8(static_cast<uint8_t>(0x80 | v >> 7));
        out_.WriteU8(static_cast<uint8_t>(v & 0x7F));
    } else if (v <= 0x1FFFFF) {
        out_.WriteU8(static_cast<uint8_t>(0x80 | v >> 14));
        out_.WriteU8(static_cast<uint8_t>(0x80 | ((v >> 7) & 0x7F)));
        out_.WriteU8(static_cast<uint8_t>(v & 0x7F));
    } else if (v <= 0x3FFFFFFF) {
        out_.WriteU8(static_cast<uint8_t>(0x80 | v >> 22));
        out_.WriteU8(static_cast<uint8_t>(0x80 | ((v >> 15) & 0x7F)));
        out_.WriteU8(static_cast<uint8_t>(0x80 | ((v >> 8) & 0x7F)));
        out_.WriteU8(static_cast<uint8_t>(v & 0xFF));
    } else {
        out_.WriteU8(0);
        return;
    }
    out_.WriteBytes(bytes, length);
}

std::string MetadataMessageWriter::ConvertText(std::string_view text) {
    const size_t nul = text.find('\0');
    const auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
    if (text.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFF) return std::string();
    if (text.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        std::string out;
        for (size_t i = 2; i + 1 < text.size(); i += 2) {
            const uint32_t unit = static_cast<uint32_t>(byte(i)) << 8 | byte(i + 1);
            if (unit == 0) break;
            AppendUtf8(out, unit);
        }
        return out;
    }
    return std::string(text.substr(0, nul));
}

std::string MetadataMessageWriter::FourCCText(uint32_t code) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) AppendUtf8(out, (code >> shift) & 0xFF);
    return out;
}
