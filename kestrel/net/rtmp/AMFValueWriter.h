#pragma once
// Writes AMFValues in the object format's older form or its newer one. Values the older form
// has no marker for (byte arrays, the newer XML) go after the switch marker. The newer form
// numbers the strings it writes and refers back to them; objects are written with their
// traits inline, anonymous ones as dynamic.
#include <string>
#include <unordered_map>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/AMFValue.h"

class AMFValueWriter {
public:
    explicit AMFValueWriter(AMFByteStream& out) : out_(out) {}

    void WriteAmf0(const AMFValue& value);
    void WriteAmf3(const AMFValue& value);

private:
    void Amf0Text(const std::string& text);
    void Amf0Members(const AMFValue& value);
    void Amf3String(const std::string& text);
    void U29(uint32_t value);

    AMFByteStream& out_;
    std::unordered_map<std::string, uint32_t> strings_;
};
