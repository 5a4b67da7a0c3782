// H.264 sequence and picture parameter sets read from their raw bytes (ITU-T H.264 7.3.2.1 with
// the VUI of Annex E, and 7.3.2.2), the display size of a stream and what hardware decoding
// accepts. Reading past the end gives zero bits and never leaves the buffer.
#pragma once
#include <cstdint>

struct H264BitReader {
    const uint8_t* data;
    int32_t size;
    int32_t zeroRun;
    int32_t position;
    int32_t bitsLeft;
    uint8_t cache;

    H264BitReader(const uint8_t* bytes, int32_t length)
        : data(bytes), size(length < 0 ? 0 : length), zeroRun(0), position(0), bitsLeft(0), cache(0) {}
    uint32_t ReadBits(int32_t n);
    uint32_t ReadUE();
    int32_t ReadSE();

private:
    uint8_t ReadByte();
};

struct H264SequenceParameterSet {
    uint8_t profileIdc;
    int32_t constraintLowBits;
    uint8_t levelIdc;
    int32_t spsId;
    uint8_t chromaFormatIdc;
    int32_t bitDepthLumaMinus8, bitDepthChromaMinus8;
    uint8_t transformBypass;
    uint8_t scalingMatrixPresent;
    int32_t log2MaxFrameNumMinus4;
    int32_t maxNumRefFrames;
    int32_t picWidthInMbsMinus1;
    int32_t picHeightInMapUnitsMinus1;
    uint8_t frameMbsOnly;
    uint8_t videoFullRange;
    int32_t colourPrimaries, transferCharacteristics, matrixCoefficients;
    int32_t picOrderCntType;
    int32_t log2MaxPicOrderCntLsbMinus4;
    uint8_t deltaPicOrderAlwaysZero;
    uint8_t numRefFramesInPicOrderCntCycle;
    int32_t offsetForTopToBottomField;
    int32_t offsetForNonRefPic;
    int32_t offsetForRefFrame[255];
    uint8_t timingInfoPresent;
    uint32_t numUnitsInTick;
    uint32_t timeScale;
    int32_t width, height;
    int32_t cropLeft, cropRight, cropTop, cropBottom;
    int32_t sarWidth, sarHeight;
    uint8_t colourCode;  // 0 BT.601, 1 BT.709, 2 SMPTE 240M, 3 FCC
};

struct H264PictureParameterSet {
    uint8_t entropyCodingMode;
    uint8_t sliceGroupCount;
    int32_t ppsId;
    int32_t spsId;
    uint8_t entropyCodingModeAgain;
    int32_t numSliceGroupsMinus1;
    uint8_t bottomFieldPicOrderPresent;
    uint8_t redundantPicCntPresent;
    uint8_t weightedPrediction;
};

// bytes is laid out as an AVC configuration record from its first byte up to and including
// the SPS length field and the SPS (byte 0 is 1, byte 8 the SPS NAL header).
bool H264ParseSPS(const uint8_t* bytes, int32_t length, H264SequenceParameterSet* sps);
bool H264ReadSPS(H264BitReader& reader, H264SequenceParameterSet* sps);
// nalUnit starts with the PPS NAL header.
bool H264ParsePPS(const uint8_t* nalUnit, int32_t length, H264PictureParameterSet* pps);
void H264ReadPPS(H264BitReader& reader, H264PictureParameterSet* pps);
void H264SPSDisplaySize(const H264SequenceParameterSet& sps, int32_t* width, int32_t* height);
bool H264SPSSupportedByHardware(const H264SequenceParameterSet& sps);
bool H264PPSSupportedByHardware(const H264PictureParameterSet& pps);
// The colour code of matrix_coefficients: 5 and 6 give 0, 4 gives 3, 7 gives 2, else 1.
uint8_t H264ColourCode(int32_t matrixCoefficients);

// Whether a frame of video embedded in a movie starts a picture that needs no other: VP6 (codec
// 4) by the top bit of its first byte, Sorenson Spark (codec 2) by its picture type; frames of
// every other codec count as key frames.
bool IsKeyFrame(uint32_t codec, const uint8_t* data, int32_t length);
