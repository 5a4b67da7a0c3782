#pragma once
// The fonts Debian ships that the tests read (fonts-dejavu-core, fonts-liberation2,
// fonts-noto-core, fonts-noto-cjk), one entry per face of every file; the FreeType reference
// opened over the same bytes.
#include <freetype/freetype.h>
#include <ft2build.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "modules/text/engine/FontFace.h"
#include "modules/text/tests/EngineTestSupport.h"

namespace fonttest {

struct InstalledFace {
    std::string path;
    int index = 0;
    std::string name;  // a test-name-safe label
};

inline void PrintTo(const InstalledFace& f, std::ostream* os) { *os << f.path << "#" << f.index; }

enum class FontSet { kTrueType, kCff, kAll };
// Every face of the installed fonts of the set; empty when none of the packages is installed.
std::vector<InstalledFace> InstalledFaces(FontSet set);
// A few faces per set, for tests that would take too long over all of them.
std::vector<InstalledFace> SampleFaces(FontSet set);
std::string FaceLabel(const testing::TestParamInfo<InstalledFace>& info);

// A FreeType library and face over a file, closed on scope exit.
struct ReferenceFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    explicit ReferenceFace(const InstalledFace& f);
    ReferenceFace(const uint8_t* bytes, size_t size, int index);
    ~ReferenceFace();
    ReferenceFace(const ReferenceFace&) = delete;
    ReferenceFace& operator=(const ReferenceFace&) = delete;
};

// Our face over the bytes of the same file.
struct EngineFace {
    TestAllocator a;
    std::vector<uint8_t> bytes;
    fontengine::FontTableSource* source = nullptr;
    fontengine::FontFace* face = nullptr;
    fontengine::EngineStatus status = 0;
    explicit EngineFace(const InstalledFace& f);
    ~EngineFace();
    EngineFace(const EngineFace&) = delete;
    EngineFace& operator=(const EngineFace&) = delete;
};

}  // namespace fonttest
