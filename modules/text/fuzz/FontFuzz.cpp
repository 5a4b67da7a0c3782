// libFuzzer target: any bytes as a font file, read and drawn as the player would.
#include "modules/text/fuzz/ExerciseFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fontfuzz::ExerciseFont(data, size);
    return 0;
}
