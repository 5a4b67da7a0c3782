#pragma once
// The probability models of the VP6 decoder and the rules that derive one model field from
// another. They are plain data with pure functions, so that a writer of VP6 streams can keep
// the same models as the reader.
#include <cstdint>

namespace codecs {

// Macroblock coding modes, as stored in the mode grid.
enum VP6MacroblockMode : uint8_t {
    InterNoVectorPrevious = 0,
    Intra = 1,
    InterDeltaPrevious = 2,
    InterNearPrevious = 3,
    InterNearerPrevious = 4,
    InterNoVectorGolden = 5,
    InterDeltaGolden = 6,
    InterFourVectors = 7,
    InterNearGolden = 8,
    InterNearerGolden = 9,
};

// Reference frames of the modes and block contexts.
enum VP6Reference : int16_t { kVP6RefIntra = 0, kVP6RefPrevious = 1, kVP6RefGolden = 2, kVP6RefNone = 4 };

inline int VP6ReferenceOf(int mode) {
    static constexpr uint8_t kRef[10] = {1, 0, 1, 1, 1, 2, 2, 1, 2, 2};
    return kRef[mode];
}

struct VP6MotionVector {
    int16_t x;
    int16_t y;
    bool operator==(const VP6MotionVector& o) const { return x == o.x && y == o.y; }
    bool IsZero() const { return (x | y) == 0; }
};

struct VP6ModeModel {
    uint8_t repeatWeight[3][10];
    uint8_t typeWeight[3][10];
    uint8_t sameModeProbability[3][10];
    uint8_t modeTreeProbability[3][10][9];
};
void VP6ModeModelLoadDefaults(VP6ModeModel* model);
// Recomputes the derived probabilities from the weights.
void VP6ModeModelDerive(VP6ModeModel* model);

struct VP6VectorModel {
    uint8_t sign[2];
    uint8_t shortForm[2];
    uint8_t shortTree[2][7];
    uint8_t longBits[2][8];
};
void VP6VectorModelLoadDefaults(VP6VectorModel* model);

struct VP6CoefficientModel {
    uint8_t dcValue[2][11];
    uint8_t acValue[2][3][6][11];
    uint8_t dcContext[2][3][5];
    uint8_t run[2][14];
    uint8_t reorderBand[64];
    uint8_t positionOf[64];
    uint8_t selectorOf[64];
};
// Scan tables from the bands; version is the frame header's.
void VP6BuildScanTables(VP6CoefficientModel* model, int version);
void VP6DeriveDcContexts(VP6CoefficientModel* model);

// Neighbour list of the candidate search, (column, row) offsets in search order.
extern const int8_t kVP6NeighbourOffsets[12][2];

struct VP6Candidates {
    VP6MotionVector first;
    VP6MotionVector second;
    int32_t firstIndex;  // 0..11, 12 when none was found
    int32_t count;       // 0, 1 or 2
};
// Searches the grid cell `cell` (an index into both grids) of reference `reference`, with the
// twelve neighbour offsets already turned into cell index offsets.
void VP6FindCandidates(const uint8_t* modes, const VP6MotionVector* vectors, int32_t cell,
                       const int32_t neighbourOffsets[12], int reference, VP6Candidates* out);
// The predicted vector of the delta modes.
inline VP6MotionVector VP6DeltaPrediction(const VP6Candidates& c) {
    return c.firstIndex < 2 ? c.first : VP6MotionVector{0, 0};
}
// The mode context of the previous-frame search.
inline int VP6ModeContext(const VP6Candidates& c) { return c.count == 2 ? 0 : (c.count == 1 ? 2 : 1); }

// Chroma vector of the four-vector mode from the sum of the four luma components.
inline int16_t VP6ChromaAverage(int sum) { return static_cast<int16_t>((sum >= 0 ? sum + 2 : sum + 1) >> 2); }

struct VP6BlockContext {
    uint8_t notNull;
    int16_t referenceFrame;
    int16_t dc;
};

// The DC predictor of a block of reference R with its above and left contexts.
inline int VP6DcPredictor(const VP6BlockContext& above, const VP6BlockContext& left, int reference, int previousDc) {
    const bool a = above.referenceFrame == reference;
    const bool l = left.referenceFrame == reference;
    if (a && l) return (above.dc + left.dc) / 2;
    if (a) return above.dc;
    if (l) return left.dc;
    return previousDc;
}

}  // namespace codecs
