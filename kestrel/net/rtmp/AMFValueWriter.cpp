/*
 * Writes an AMFValue tree by recursing through it once, putting each value's marker and payload
 * straight into the stream. Each format has its own entry point; the older one hands a value over
 * to the newer one after the switch marker. The string table is the one state kept between calls,
 * so a reader must meet the newer-format values of one writer in the order they were written, with
 * a table of its own spanning them, for the string references to resolve.
 */
#include "kestrel/net/rtmp/AMFValueWriter.h"

#include <cmath>

using namespace corvex;

void AMFValueWriter::U29(uint32_t value) {
    uint8_t bytes[4];
    out_.WriteBytes(bytes, AmfEncodeU29(value & kAmfU29Max, bytes));
}

void AMFValueWriter::Amf0Text(const std::string& text) {
    // The width of the length field depends on the marker, which is why WriteUTF is given it too.
    const uint8_t marker = text.size() > kAmf0ShortStringMax ? kAmf0LongString : kAmf0String;
    out_.WriteU8(marker);
    out_.WriteUTF(text, marker);
}

void AMFValueWriter::Amf0Members(const AMFValue& value) {
    for (const AMFValue::Member& m : value.members) {
        // An empty name announces the end of the members, so a member without a name would cut the
        // object short for the reader.
        if (m.first.empty()) continue;
        out_.WriteUTF(m.first);
        WriteAmf0(m.second);
    }
    out_.WriteU16(0);
    out_.WriteU8(kAmf0ObjectEnd);
}

void AMFValueWriter::WriteAmf0(const AMFValue& value) {
    switch (value.kind()) {
        case AMFValue::Kind::kUndefined:
            return out_.WriteU8(kAmf0Undefined);
        case AMFValue::Kind::kNull:
            return out_.WriteU8(kAmf0Null);
        case AMFValue::Kind::kBoolean:
            out_.WriteU8(kAmf0Boolean);
            return out_.WriteU8(value.AsBoolean() ? 1 : 0);
        case AMFValue::Kind::kNumber:
            out_.WriteU8(kAmf0Number);
            return out_.WriteDouble(value.number);
        case AMFValue::Kind::kString:
            return Amf0Text(value.text);
        case AMFValue::Kind::kDate:
            out_.WriteU8(kAmf0Date);
            out_.WriteDouble(value.number);
            // The time zone field, which the format reserves as zero.
            return out_.WriteU16(0);
        case AMFValue::Kind::kXMLDocument:
            out_.WriteU8(kAmf0XMLDocument);
            return out_.WriteUTF(value.text, kAmf0XMLDocument);
        case AMFValue::Kind::kObject:
            if (value.className.empty()) {
                out_.WriteU8(kAmf0Object);
            } else {
                out_.WriteU8(kAmf0TypedObject);
                out_.WriteUTF(value.className);
            }
            return Amf0Members(value);
        case AMFValue::Kind::kArray:
            // Named members need the associative form, where elements go under their decimal
            // indexes: two elements and a member x give a count of 3 and the names 0, 1 and x.
            if (value.associative || !value.members.empty()) {
                out_.WriteU8(kAmf0EcmaArray);
                out_.WriteU32(uint32_t(value.elements.size() + value.members.size()));
                for (size_t i = 0; i < value.elements.size(); i++) {
                    out_.WriteUTF(std::to_string(i));
                    WriteAmf0(value.elements[i]);
                }
                return Amf0Members(value);
            }
            out_.WriteU8(kAmf0StrictArray);
            out_.WriteU32(uint32_t(value.elements.size()));
            for (const AMFValue& e : value.elements) WriteAmf0(e);
            return;
        case AMFValue::Kind::kReference:
            out_.WriteU8(kAmf0Reference);
            return out_.WriteU16(uint16_t(value.number));
        case AMFValue::Kind::kXML:
        case AMFValue::Kind::kByteArray:
            out_.WriteU8(kAmf0SwitchToAmf3);
            return WriteAmf3(value);
    }
}

void AMFValueWriter::Amf3String(const std::string& text) {
    if (text.empty()) return U29(1);  // the empty string never enters the table
    // The low bit tells a reference from inline text. A first "level" goes as 5 << 1 | 1 = 11 and
    // its five bytes, and takes index 0; a second goes as the single word 0.
    auto it = strings_.find(text);
    if (it != strings_.end()) return U29(it->second << 1);
    strings_.emplace(text, uint32_t(strings_.size()));
    U29(uint32_t(text.size()) << 1 | 1);
    out_.WriteBytes(text.data(), text.size());
}

void AMFValueWriter::WriteAmf3(const AMFValue& value) {
    switch (value.kind()) {
        case AMFValue::Kind::kUndefined:
            return out_.WriteU8(kAmf3Undefined);
        case AMFValue::Kind::kNull:
            return out_.WriteU8(kAmf3Null);
        case AMFValue::Kind::kBoolean:
            return out_.WriteU8(value.AsBoolean() ? kAmf3True : kAmf3False);
        case AMFValue::Kind::kNumber: {
            // NaN fails the comparison with its truncation and infinities fail the range, so both
            // go as doubles, as 0.5 does.
            const double d = value.number;
            // Whole numbers in the 29-bit range travel as integers; negative zero keeps its sign.
            if (d == std::trunc(d) && d >= double(kAmfIntMin) && d <= double(kAmfIntMax) && !(d == 0 && std::signbit(d))) {
                out_.WriteU8(kAmf3Integer);
                // The mask keeps the low 29 bits of the two's complement, so -1 goes as
                // 0x1FFFFFFF.
                return U29(uint32_t(int32_t(d)) & kAmfU29Max);
            }
            out_.WriteU8(kAmf3Double);
            return out_.WriteDouble(d);
        }
        case AMFValue::Kind::kString:
            out_.WriteU8(kAmf3String);
            return Amf3String(value.text);
        case AMFValue::Kind::kDate:
            out_.WriteU8(kAmf3Date);
            // Only the inline bit is set; a date has no length to carry.
            U29(1);
            return out_.WriteDouble(value.number);
        case AMFValue::Kind::kXMLDocument:
        case AMFValue::Kind::kXML:
        case AMFValue::Kind::kByteArray:
            out_.WriteU8(value.kind() == AMFValue::Kind::kXML         ? kAmf3XML
                         : value.kind() == AMFValue::Kind::kByteArray ? kAmf3ByteArray
                                                                       : kAmf3XMLDocument);
            U29(uint32_t(value.text.size()) << 1 | 1);
            return out_.WriteBytes(value.text.data(), value.text.size());
        case AMFValue::Kind::kObject:
            out_.WriteU8(kAmf3Object);
            // Inline object, inline traits, dynamic, no sealed members.
            U29(0x0B);
            Amf3String(value.className);
            for (const AMFValue::Member& m : value.members) {
                if (m.first.empty()) continue;
                Amf3String(m.first);
                WriteAmf3(m.second);
            }
            // The empty name that ends the dynamic members.
            return U29(1);
        case AMFValue::Kind::kArray:
            out_.WriteU8(kAmf3Array);
            // The count covers the elements alone. Named members come before them and end with an
            // empty name.
            U29(uint32_t(value.elements.size()) << 1 | 1);
            for (const AMFValue::Member& m : value.members) {
                if (m.first.empty()) continue;
                Amf3String(m.first);
                WriteAmf3(m.second);
            }
            U29(1);
            for (const AMFValue& e : value.elements) WriteAmf3(e);
            return;
        case AMFValue::Kind::kReference:
            out_.WriteU8(kAmf3Object);
            // A clear low bit makes this a reference: value 3 goes as 6.
            return U29(uint32_t(value.number) << 1);
    }
}
