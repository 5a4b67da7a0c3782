#pragma once
#include <cstdint>

namespace codecs {

// MPEG audio Layer III decoder (MPEG-1, 2 and 2.5) behind a tagged handle: the
// caller feeds compressed bytes into the decoder's input ring and decodes one
// frame at a time into interleaved 16-bit PCM at the stream's own rate.
struct MP3DecoderHandle;

class MP3Decoder {
public:
    using Handle = MP3DecoderHandle*;
    static constexpr uint32_t kTag = 0x00726973;

    // Results of Decode.
    enum Result : int32_t {
        kFrame = 0,
        kNeedInput = 1,
        kSyncLost = 2,
        kFatal = 3,
        kEndOfStream = 4,
    };

    static void Create(Handle* slot);
    static void Destroy(Handle* slot);
    static uint32_t Reset(Handle handle);
    static void Close(Handle handle);
    // Bytes taken into the input ring; -1 when the slot is empty or the ring is full
    // (which also marks the end of input).
    static int32_t Feed(Handle* slot, int32_t count, const uint8_t* bytes);
    static int32_t Decode(Handle* slot, int16_t* out, int32_t capacityBytes, int32_t* bytesOut,
                          int32_t* sampleRate, int32_t* channels);
    static void InputMoved(Handle handle, const uint8_t* previous, int32_t count);
    static int32_t Query(Handle handle);

    // One decode step with the decoder's own 32-bit result code.
    static uint32_t DecodeStep(Handle handle, int16_t* out, int32_t capacityBytes, int32_t* bytesOut);
};

}  // namespace codecs
