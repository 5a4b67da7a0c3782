#pragma once
// The H.264 codec the engine's software decoder drives: configuration records (avcC) and
// pictures of length-prefixed NAL units in, planar 4:2:0 pictures out in presentation order.
// The host layer provides it.
#include <cstdint>

#include "mediaengine/engine/IDecoder.h"

// A decoded picture, valid until the next call on its codec: the coded planes, and the part of
// them that the stream shows (its cropping window).
struct H264CodecPicture {
    media::TimeStamp time = 0;
    int32_t width = 0, height = 0;
    int32_t cropLeft = 0, cropTop = 0, cropRight = 0, cropBottom = 0;
    const uint8_t* planes[3] = {};
    int32_t strides[3] = {};
    bool fullRange = false;
    // The stream's matrix_coefficients (2: unspecified).
    int32_t matrixCoefficients = 2;
};

class H264CodecKit {
public:
    virtual ~H264CodecKit() = default;
    // Starts a new stream on the configuration record; false when the record is not one.
    virtual bool Configure(const uint8_t* record, int32_t length) = 0;
    // One picture's units; false when the codec can go on no more (not for damaged data,
    // which it conceals).
    virtual bool Decode(const uint8_t* data, int32_t length, media::TimeStamp time) = 0;
    // Every picture held back for reordering comes out.
    virtual void Drain() = 0;
    virtual bool NextPicture(H264CodecPicture& picture) = 0;
    // Drops what it holds, decoded or not; the configuration stays.
    virtual void Flush() = 0;
};

// Null when the host has no H.264 codec.
H264CodecKit* CreateH264CodecKit();
