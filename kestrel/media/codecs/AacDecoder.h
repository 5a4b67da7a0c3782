/*
 * Declares the handle and plain structs through which a caller sets up an AAC decoder and moves
 * data through it. ParseFrame takes the input buffer and DecodeFrame only an output buffer, so
 * what passes from one to the other has to travel in the state behind the handle. Results come
 * back as int32_t codes, with details in the info structs.
 */
#pragma once
#include <cstdint>

namespace codecs {

struct AacDecoderState;

// The decoded AudioSpecificConfig.
struct AacConfig {
    int32_t marker;  // 0xFF00 once parsed
    int32_t audioObjectType;
    int32_t samplingFrequency;
    int32_t channelConfiguration;
    int32_t sbrPresent;  // -1 not signalled, 0 absent, 1 present
    int32_t extensionAudioObjectType;
    int32_t extensionSamplingFrequency;
    int32_t frameLengthFlag;
    int32_t numOfSubFrame;
    int32_t layerLength;
    int32_t dataLength;
    // A plain pointer: copying the struct, as when it is kept by value in AacDecoderState, shares
    // these bytes and does not extend their lifetime.
    const uint8_t* data;
};

struct AacRawParameters {
    int32_t transportMode;  // 0 ADTS, 2 raw, 4 as 2, 5 detect
    int32_t audioObjectType;
    int32_t samplingFrequency;
    int32_t channelCount;
};

struct AacOptions {
    int32_t option0;
    int32_t outputChannels;
    int32_t sbrEnabled;
    int32_t concealErrors;
};

struct AacInputBuffer {
    const uint8_t* data;
    int32_t position;
    int32_t end;
    int32_t length;
};

struct AacFrameInfo {
    int32_t bytesConsumed;
    int32_t mpegVersionId;
    int32_t audioObjectType;
    int32_t samplingFrequency;
    int32_t sbrPresent;
    int32_t channelCount;
};

struct AacOutputBuffer {
    uint8_t* data;
    int32_t used;
    int32_t capacity;
};

struct AacOutputInfo {
    int32_t byteCount;
    int32_t sampleRate;
    int32_t channels;
    int32_t samplesPerChannel;
};

// Result codes of the decoder's entry points.
enum : int32_t {
    // Failures are negative. kAacNothing is positive, so test for < 0 to find errors; a test for
    // non-zero would count it as one.
    kAacOk = 0,
    kAacNothing = 1,
    kAacCrcOrInput = -1,
    kAacNullArgument = -2,
    kAacNoMemory = -3,
    kAacUnsupported = -4,
    kAacInvalid = -5,
};

// AAC Main/LC decoder handle: access units in, interleaved 32-bit float PCM
// (16-bit full scale at 32768) out.
class AacDecoder {
public:
    AacDecoder();
    virtual ~AacDecoder();
    AacDecoder(const AacDecoder&) = delete;
    AacDecoder& operator=(const AacDecoder&) = delete;

    int32_t CheckConfig(AacConfig* config);
    int32_t SetOptions(const AacOptions* options);
    int32_t SetRawParameters(const AacRawParameters* params);
    int32_t SetConfig(AacConfig* config);
    int32_t ParseFrame(AacInputBuffer* input, AacFrameInfo* info);
    int32_t DecodeFrame(AacOutputBuffer* output, AacOutputInfo* info);

    // Held by raw pointer, which is why copying the handle is deleted: two handles would share one
    // state.
    AacDecoderState* state = nullptr;
};

}  // namespace codecs
