#pragma once
// The VP6 frame header and the dequantiser it drives.
#include <cstdint>

namespace codecs {

struct VP6FrameHeader {
    bool interFrame;
    uint8_t quantizer;
    bool multiStream;
    uint8_t version;
    uint8_t filterHeader;
    uint16_t partitionOffset;
    bool goldenRefresh;
    uint8_t loopFilter;
    uint8_t filterMode;
    int32_t varianceThreshold;
    uint8_t maxVectorCode;
    uint8_t filterSelection;
    bool huffman;

    // The coefficients have a partition of their own.
    bool HasPartition() const { return multiStream || filterHeader == 0; }
};

struct VP6Dequantizer {
    int32_t quantizer;
    int32_t lastQuantizer;  // -1 until the first header
    int16_t* lumaTable;     // 64 factors each, by zigzag index
    int16_t* chromaTable;
};

VP6Dequantizer* VP6DequantizerCreate();
void VP6DequantizerDestroy(VP6Dequantizer* dequantizer);
void VP6DequantizerUpdate(VP6Dequantizer* dequantizer, int version);

struct VP6DecoderContext;
// Parses the header of the frame the raw reader is set on; false rejects the frame.
bool VP6ParseFrameHeader(VP6DecoderContext* context);

}  // namespace codecs
