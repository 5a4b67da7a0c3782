// The process-wide quantisation and dequantisation tables of Sorenson Spark, each counted by
// its users: rows for quantisers 1 to 31 of int16 entries.
#pragma once
#include <cstdint>

namespace codecs {

void SorensonDequantTableAcquire();
void SorensonDequantTableRelease();
void SorensonQuantTableAcquire();
void SorensonQuantTableRelease();

// 32 x 2048 entries; (q, level) for levels -1024 to 1023 lies at q x 2048 + level. Null while no
// one holds a use (or when it could not be made).
const int16_t* SorensonDequantTable();
// 32 x 4096 entries; (q, coefficient) for coefficients -2048 to 2047 lies at q x 4096 + coefficient.
const int16_t* SorensonQuantTable();

// The reconstruction rule the dequantisation table holds.
int32_t SorensonDequantise(int32_t q, int32_t level);

}  // namespace codecs
