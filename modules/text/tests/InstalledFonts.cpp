/*
 * Finds the font faces in a few fixed Debian folders and opens any of them in FreeType and in the
 * engine, so tests can compare the two. Each font file is probed for its face count and yields one
 * labelled entry per face; the sample list is that full list filtered by label. Folders without
 * fonts add nothing, so the lists may be empty. Both face wrappers release the face before the
 * library or source it came from.
 */
#include <gtest/gtest.h>

#include "modules/text/tests/InstalledFonts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "modules/text/engine/FontSources.h"
#include "modules/text/tests/EngineTestSupport.h"

namespace fonttest {

namespace {

const char* const kTrueTypeFolders[] = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2",
                                        "/usr/share/fonts/truetype/noto"};
const char* const kCffFolders[] = {"/usr/share/fonts/opentype/noto"};

// A negative face index makes FreeType only check the file and fill in num_faces. A file it cannot
// open counts 0 faces and so drops out of the list.
int FaceCount(const std::string& path) {
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) return 0;
    FT_Face face;
    int count = 0;
    if (FT_New_Face(library, path.c_str(), -1, &face) == 0) {
        count = int(face->num_faces);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return count;
}

// Test names may hold only letters, digits and underscores, so the rest is stripped:
// NotoSansCJK-Regular.ttc at index 0 becomes NotoSansCJKRegular_0. The cast keeps isalnum defined
// for negative chars.
std::string Label(const std::string& path, int index) {
    std::string name = std::filesystem::path(path).stem().string();
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(uint8_t(c)); }), name.end());
    return index > 0 || path.ends_with(".ttc") ? name + "_" + std::to_string(index) : name;
}

void Collect(std::vector<InstalledFace>& out, const char* const* folders, size_t n) {
    std::vector<std::string> dirs(folders, folders + n);
    for (const std::string& path : FontFiles(dirs, "")) {
        if (!path.ends_with(".ttf") && !path.ends_with(".otf") && !path.ends_with(".ttc")) continue;
        const int faces = FaceCount(path);
        for (int i = 0; i < faces; ++i) out.push_back(InstalledFace{path, i, Label(path, i)});
    }
}

}  // namespace

std::vector<InstalledFace> InstalledFaces(FontSet set) {
    std::vector<InstalledFace> faces;
    if (set != FontSet::kCff) Collect(faces, kTrueTypeFolders, std::size(kTrueTypeFolders));
    if (set != FontSet::kTrueType) Collect(faces, kCffFolders, std::size(kCffFolders));
    return faces;
}

std::vector<InstalledFace> SampleFaces(FontSet set) {
    static const char* const kSamples[] = {"DejaVuSans",
                                           "DejaVuSerifBold",
                                           "DejaVuSansMono",
                                           "LiberationSansRegular",
                                           "LiberationSerifItalic",
                                           "LiberationMonoRegular",
                                           "NotoSansRegular",
                                           "NotoSansArabicRegular",
                                           "NotoSansDevanagariRegular",
                                           "NotoSansThaiRegular",
                                           "NotoSerifRegular",
                                           "NotoSansHebrewRegular",
                                           "NotoSansCJKRegular_0",
                                           "NotoSerifCJKBold_0"};
    std::vector<InstalledFace> out;
    // The order is that of the installed list, not of kSamples, and samples that are not installed
    // are left out.
    for (const InstalledFace& f : InstalledFaces(set))
        if (std::find(std::begin(kSamples), std::end(kSamples), f.name) != std::end(kSamples)) out.push_back(f);
    return out;
}

std::string FaceLabel(const testing::TestParamInfo<InstalledFace>& info) { return info.param.name; }

ReferenceFace::ReferenceFace(const InstalledFace& f) {
    if (FT_Init_FreeType(&library) == 0) FT_New_Face(library, f.path.c_str(), f.index, &face);
}

// FreeType does not copy the bytes, so they must outlive this object.
ReferenceFace::ReferenceFace(const uint8_t* bytes, size_t size, int index) {
    if (FT_Init_FreeType(&library) == 0) FT_New_Memory_Face(library, bytes, FT_Long(size), index, &face);
}

// FT_Done_FreeType also frees the library's faces, so the face has to go first.
ReferenceFace::~ReferenceFace() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
}

// The source is built over the member's buffer, so bytes must not be resized afterwards.
EngineFace::EngineFace(const InstalledFace& f) : bytes(ReadFile(f.path)) {
    source = fontengine::CreateMemoryFontSource(a.get(), &status, bytes.data(), bytes.size(), nullptr);
    face = fontengine::CreateFontFace(a.get(), &status, source, uint32_t(f.index));
}

EngineFace::~EngineFace() {
    fontengine::DestroyFontFace(face);
    if (source != nullptr) source->Destroy(source);
}

}  // namespace fonttest
