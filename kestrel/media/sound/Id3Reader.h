#pragma once
// The ID3 version 2 tag at the start of an MP3 sound: its header, and its text-bearing frames
// (text, URL and comment frames) one after another with their text as UTF-8, for the script
// sounds' ID3 properties. Damaged or unsupported tags end the reading quietly.
#include <cstdint>
#include <string>

class Id3Reader {
public:
    virtual ~Id3Reader() = default;

    // -1 when the bytes start no ID3v2 tag this reads, 0 when the tag is longer than
    // `length` (more bytes needed), else the tag's whole size; reading goes on after the
    // header and any extended header.
    int32_t ParseHeader(const uint8_t* data, int32_t length);
    // The next text-bearing frame: its identifier and text (valid until the next call);
    // false at the end of the tag, at its padding or at a malformed frame.
    bool NextFrame(const char** id, const char** text);

    uint8_t MajorVersion() const { return majorVersion_; }

private:
    // One byte of the tag, a 0x00 after 0xFF dropped while `unsync` applies; -1 at the end.
    int32_t ReadByte(bool unsync);
    uint32_t ReadU32(bool unsync, bool syncsafe);
    // The string at `at` of the `n` body bytes in the encoding, appended as UTF-8; the bytes
    // after its terminator are where the next string starts.
    size_t ConvertString(const uint8_t* at, size_t n, int32_t encoding);
    void AppendCodePoint(uint32_t c);

    const uint8_t* tagData_ = nullptr;
    char frameId_[5] = {};
    int32_t position_ = 0;
    int32_t dataLength_ = 0;
    int32_t tagSize_ = -1;
    bool unsynchronised_ = false;
    uint8_t majorVersion_ = 4;
    std::string text_;
    uint16_t pendingSurrogate_ = 0;
    uint8_t previousByte_ = 0;
};

// Removes trailing tabs, line feeds, carriage returns and spaces in place.
void TrimTrailingSpace(std::string& text);
