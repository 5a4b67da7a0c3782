#pragma once
// Writes the small in-memory movies that loaded images and sounds are rewritten into: bytes
// little-endian, bit fields most significant bit first, tags with their header written when
// they are closed. A write that finds no room is skipped and the writing goes on.
#include <cstddef>
#include <cstdint>
#include <vector>

class MovieWriter {
public:
    void U8(uint8_t v);
    void U16(uint16_t v);
    void U32(uint32_t v);
    void Bytes(const uint8_t* bytes, size_t length);
    void Bits(uint32_t value, int count);
    // Pads the pending bits of the open byte with zeros.
    void Flush();
    // RECT with the smallest field width that holds every coordinate, at least 15 bits.
    void Rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax);
    // A horizontal or vertical straight-edge shape record; longer deltas become several edges.
    void StraightEdge(int32_t delta, bool vertical);
    // Tags: the header is written at Close, in the long form when the tag was opened so.
    void OpenTag(uint16_t code, bool longForm);
    void CloseTag();
    // The u32 at `offset` (the file length of the header).
    void PatchU32(size_t offset, uint32_t v);

    // Bits needed for a signed value (sign included).
    static int SignedBits(int32_t v);

    size_t Length() const { return length_; }
    const uint8_t* Data() const { return data_.data(); }

private:
    bool Reserve(size_t more);

    std::vector<uint8_t> data_;
    size_t length_ = 0;
    int pendingBits_ = 0;
    uint32_t bits_ = 0;
    // The open tag: code, form and where its header goes.
    uint16_t tagCode_ = 0;
    bool tagLong_ = false;
    size_t tagStart_ = 0;
};
