// The process-wide RGB-to-YUV weight tables of the encoder's input conversion: for each
// channel value, its part of Y, U and V in 256ths.
#pragma once
#include <cstdint>

namespace codecs {

struct RgbToYuvTables {
    int32_t rToY[256], gToY[256], bToY[256];
    int32_t rToU[256], gToU[256], bToU[256];
    int32_t rToV[256], gToV[256], bToV[256];
};

// Fills the tables (every converter creation asks; they are made once, always the same).
void RgbToYuvTablesFill();
const RgbToYuvTables& RgbToYuvTablesGet();

}  // namespace codecs
