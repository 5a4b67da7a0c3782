// The state of one Sorenson Spark encoder: picture geometry, rate control, the bordered
// reconstruction frames with their half-sample planes, and the per-macroblock decisions.
#pragma once
#include <cstdint>

#include "kestrel/media/sorenson/SorensonBits.h"

namespace codecs {

struct SorensonPictureGeometry {
    int32_t temporalReference;  // starts at -1 so that the first picture carries 0
    int32_t pictureType;        // 0 intra, 1 inter, 2 disposable
    int32_t width, height, paddedWidth, paddedHeight;
    int32_t macroblockRows, macroblockColumns, macroblockCount;
    int32_t lumaRowAdvance, chromaRowAdvance;
    int32_t deblocking;
};

struct SorensonEncoderRateControl {
    int32_t balance;  // bits: budget minus spending
    BitReader* writer;
    int32_t inter, previousInter;
    int32_t quantiser;  // current
    int32_t lastStep;
    int32_t firstPicture;
    int32_t bitsPerFrame;  // 0: quality mode
    int32_t frameTarget;
    int32_t intraStartQuantiser, interStartQuantiser;
    int32_t targetQuantiser;
    int32_t counted, macroblockCount, quantiserSum;
    int32_t quality;
    int32_t maximumQuantiser;
    int32_t intraQuantFromHistory;
};

// Bordered planes: luma border 32, chroma 16; the search limits of a candidate's top-left corner.
struct EncoderFrameGeometry {
    int32_t lumaStride, lumaRows, chromaStride, chromaRows;
    uint32_t lumaPlaneBytes, chromaPlaneBytes;
    int32_t lumaOrigin, chromaOrigin;  // offsets of the picture's first sample
    int32_t lumaBorder, chromaBorder;
    int32_t minX, maxX, minY, maxY;
};

struct SorensonEncoderFrame {
    uint8_t* Y;  // four consecutive bordered planes: samples, then H, V and HV halves
    uint8_t* U;
    uint8_t* V;
};

// Five vectors in half samples: [0] the macroblock's, [1] to [4] its 8 x 8 blocks'.
struct SorensonMotionRecord {
    int32_t v[5][2];
};

struct SorensonEncoderCore {
    int32_t picturesEncoded;
    SorensonPictureGeometry picture;
    SorensonEncoderRateControl rate;
    BitReader* writer;
    EncoderFrameGeometry frame;
    SorensonEncoderFrame frames[2];
    uint8_t current;
    int32_t* refreshCounters;
    SorensonMotionRecord* motionRecords;
    int16_t* modes;
    uint64_t noMotionSearch;
    int32_t disposableRun, disposableCount;
    uint64_t rateLimit;
    int32_t minQuality;
    uint64_t intraQuantFromHistory;
    // The block vectors as the decoder lays them out, for vector prediction.
    int32_t* predictionVectors;
    int16_t* predictionTypes;
};

// Plane pointer of a frame's luma plane p (0 samples, 1 H, 2 V, 3 HV) at the picture origin.
inline uint8_t* EncoderLuma(const SorensonEncoderCore* core, const SorensonEncoderFrame& f, int32_t p) {
    return f.Y + uint64_t(p) * core->frame.lumaPlaneBytes + core->frame.lumaOrigin;
}
inline uint8_t* EncoderChroma(const SorensonEncoderCore* core, uint8_t* plane) {
    return plane + core->frame.chromaOrigin;
}

// Rate control (bitrate mode when bitsPerFrame is not 0).
void RateControlBeginPicture(SorensonEncoderRateControl* rc, bool inter);
// May turn mode 0 into 1 or 3 into 4; returns the step taken.
int32_t RateControlQuantiserStep(SorensonEncoderRateControl* rc, int16_t* mode);
void RateControlUndoStep(SorensonEncoderRateControl* rc, int32_t step);
void RateControlCountMacroblock(SorensonEncoderRateControl* rc);
void RateControlEndRow(SorensonEncoderRateControl* rc);
void RateControlEndPicture(SorensonEncoderRateControl* rc);
bool RateControlShouldDrop(SorensonEncoderRateControl* rc);
int32_t QuantiserOfQuality(int32_t quality);

// Motion search and decisions of one inter picture (Y planes at the picture origin).
int32_t SorensonMotionSearch(SorensonEncoderCore* core, const uint8_t* inputY, const SorensonEncoderFrame& ref,
                             bool noSearch, float frameRate, int32_t* qualityEstimate);
void BuildHalfSamplePlanes(SorensonEncoderCore* core, const SorensonEncoderFrame& frame);
void SorensonIntraQualityEstimate(const SorensonEncoderCore* core, const uint8_t* inputY, const uint8_t* replacedY,
                                  int32_t* estimate, float frameRate);
void SorensonSpreadRefreshPhases(int32_t count, int32_t* counters);
int32_t Sad16x16(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int32_t limit);
int32_t Sad8x8(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int32_t limit);
int32_t BlockDeviation8x8(const uint8_t* block, int32_t stride);

// Block coding and the bitstream writers. Blocks coded write their levels (64 per block, raster
// order) and return their pattern bit, or 0 when nothing is sent.
int32_t SorensonEncodeIntraBlock(const uint8_t* source, int32_t sourceStride, uint8_t* recon, int32_t reconStride,
                                 int32_t q, int32_t* levels, int32_t bit);
int32_t SorensonEncodeInterBlock(const uint8_t* source, int32_t sourceStride, uint8_t* recon, int32_t reconStride,
                                 int32_t q, int32_t* levels, int32_t bit);
void SorensonWritePictureHeader(const SorensonPictureGeometry& picture, BitReader* writer, int32_t quantiser);
int32_t SorensonWriteMacroblockHeader(int32_t cod, int32_t cbp, bool writeCod, int32_t mode, BitReader* writer,
                                      int32_t quantiserStep, bool interPicture);
int32_t SorensonWriteBlocks(int32_t cbp, const int32_t* levels, int32_t mode, BitReader* writer);
// The DC byte (128 as 255), then the events of positions 1 to 63 when coded.
void SorensonWriteIntraBlock(bool coded, const int32_t* levels, BitReader* writer);
void SorensonWriteCoefficient(int32_t level, int32_t run, int32_t last, BitReader* writer);
// Codes one whole picture's macroblocks after its header; 0 or 44, 47, 48.
int32_t SorensonEncodeMacroblocks(SorensonEncoderCore* core, const uint8_t* const input[3], bool interPicture);

}  // namespace codecs
