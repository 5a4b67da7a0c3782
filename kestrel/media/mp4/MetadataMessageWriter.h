#pragma once
// Writes the body of a data message that the player makes itself for an MP4 or F4V file
// ("onMetaData", "onTextData", "onImageData", "onXMPData"): the handler's name, then one ECMA
// array of properties, in the older object format throughout except for byte arrays, which go
// after the switch to the newer one and only in a stream that uses it. Texts of the file are
// converted to UTF-8 first (UTF-16 after a byte-order mark; four-character codes as Latin-1).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/net/rtmp/AMFByteStream.h"

class MP4FileReader;

class MetadataMessageWriter {
public:
    MetadataMessageWriter(const MP4FileReader* reader, bool amf3) : reader_(reader), amf3_(amf3) {}

    const MP4FileReader* Reader() const { return reader_; }
    bool Amf3() const { return amf3_; }

    // The handler's name and the start of the property array.
    void Begin(std::string_view handler);
    // The end of the property array; the body, handed over.
    std::vector<uint8_t> Finish();

    // A property name (u16 length, no marker), cut to 65,535 bytes.
    void Name(std::string_view text);
    void NumberValue(double value);
    void Number(std::string_view name, double value);
    // Marker and u16 length, the text cut to 65,535 bytes.
    void ShortStringValue(std::string_view text);
    // A long string when the text needs it.
    void StringValue(std::string_view text);
    void ObjectStart();
    void ObjectEnd();
    void EcmaArrayStart(uint32_t count);
    void StrictArrayStart(uint32_t count);
    // Numbers of 16.16 fixed point.
    void FixedPointArray(const int32_t* values, uint32_t count);
    void ByteArrayValue(const uint8_t* bytes, size_t length);

    // Text of the file as UTF-8: up to its first NUL, UTF-16 big-endian after FE FF (surrogates
    // are not combined), empty after FF FF.
    static std::string ConvertText(std::string_view text);
    // Each byte of the code as a Latin-1 character.
    static std::string FourCCText(uint32_t code);

private:
    const MP4FileReader* reader_;
    bool amf3_;
    AMFByteStream out_;
};
