// libFuzzer target for the TrueType bytecode interpreter: the bytes are the font program, the
// control value program and the program of a glyph (two length bytes first), put into a small
// TrueType font that is then read and drawn, hinted, as the player would.
#include "modules/text/fuzz/ExerciseFont.h"
#include "modules/text/tests/EngineTestSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t fontLength = data[0], prepLength = data[1];
    if (size < 2 + fontLength + prepLength) return 0;
    const uint8_t* p = data + 2;
    fonttest::TrueTypeHints hints;
    hints.fontProgram.assign(p, p + fontLength);
    hints.controlValueProgram.assign(p + fontLength, p + fontLength + prepLength);
    hints.glyphProgram.assign(p + fontLength + prepLength, data + size);
    hints.cvt = {64, 128, -32, 0, 1000, -1000, 17, 3};
    const std::vector<uint8_t> font = fonttest::MakeTrueTypeFont(hints);
    fontfuzz::ExerciseFont(font.data(), font.size());
    return 0;
}
