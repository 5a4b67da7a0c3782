// libFuzzer target of the shaping and line layout of any text in real fonts: the system's Noto
// faces (Latin, Arabic, Hebrew, the Indic, Thai, Khmer, Myanmar and CJK families), each
// character in the first of them that draws it. The first byte sets the line width; the rest is
// the paragraph in UTF-16LE, lone surrogates and all. Without the fonts every input is skipped.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "modules/text/fuzz/ExerciseFont.h"

namespace {

struct Faces {
    fontengine::FontEngineAllocator allocator = fontengine::MallocEngineAllocator();
    std::vector<std::vector<uint8_t>> files;
    std::vector<fontengine::FontFace*> faces;
};

Faces* gFaces = nullptr;

// The paragraph is cut at this many code units: longer text only repeats the same work.
constexpr size_t kMaxUnits = 2048;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const char* const kFonts[] = {
        "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansArabic-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansBengali-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansMalayalam-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansKhmer-Regular.ttf",
        "/usr/share/fonts/truetype/noto/NotoSansMyanmar-Regular.ttf",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    };
    gFaces = new Faces;
    // Files read whole and kept: the sources read their tables from these bytes.
    gFaces->files.reserve(std::size(kFonts));
    for (const char* path : kFonts) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        gFaces->files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::vector<uint8_t>& bytes = gFaces->files.back();
        fontengine::EngineStatus status = 0;
        fontengine::FontTableSource* source =
            fontengine::CreateMemoryFontSource(&gFaces->allocator, &status, bytes.data(), bytes.size(), nullptr);
        if (source == nullptr) continue;
        status = 0;
        if (fontengine::FontFace* face = fontengine::CreateFontFace(&gFaces->allocator, &status, source, 0))
            gFaces->faces.push_back(face);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (gFaces->faces.empty() || size < 1) return 0;
    // From a few characters wide to a page.
    const int32_t lineWidth = (int32_t(data[0]) + 1) * 8 * 2048;
    const size_t units = std::min((size - 1) / 2, kMaxUnits);
    // Copied, so that a read past the text is caught.
    std::vector<char16_t> text(units);
    if (units > 0) std::memcpy(text.data(), data + 1, units * 2);
    fontfuzz::ExerciseParagraph(&gFaces->allocator, gFaces->faces.data(), int32_t(gFaces->faces.size()), text.data(),
                                int32_t(units), lineWidth);
    return 0;
}
