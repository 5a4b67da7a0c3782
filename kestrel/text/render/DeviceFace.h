#pragma once
// Device fonts: a face name (or one of the generic names "_sans", "_serif" and "_typewriter")
// with bold and italic, found among the host's installed fonts and opened, measured and drawn
// by our font engine through the text engine service. A name no installed font carries takes
// the family the host offers in its place. Text fields and device static text measure and draw
// with the face's outlines, in font units with y pointing up.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fontengine {
struct FontFace;
}

class DeviceFace {
public:
    ~DeviceFace();
    DeviceFace(const DeviceFace&) = delete;
    DeviceFace& operator=(const DeviceFace&) = delete;

    // What an empty name list asks for: the serif face of the desktop (Times Roman where its
    // fonts carry that name; fontconfig knows no face by it and would offer a sans face).
    static constexpr const char* kDefaultName = "_serif";
    // How much of a name list is read.
    static constexpr size_t kMaxNameListBytes = 255;

    // The face of the first name of a comma-separated list that an installed font carries (a
    // generic name always has one), else the installed face that best matches the last name;
    // null when the host has no fonts or a name it reaches is neither UTF-8 nor Shift-JIS. Faces are shared and kept until a sweep finds them
    // unused.
    static std::shared_ptr<DeviceFace> Find(const std::string& name, bool bold, bool italic);
    // The names of a list, in order, empty ones left out; an empty list names kDefaultName.
    static std::vector<std::string> SplitNameList(const std::string& list);
    // The frame's sweep of the face table on the player's clock: lookups from now on count as
    // made at `now`, and the faces not asked for since `now - keepMs` that no text holds are
    // closed, oldest first, until one that text still holds. The number closed.
    static int32_t SweepUnused(int64_t now, int64_t keepMs);
    // The family names of the host's outline fonts that scripts are offered, each once, in no
    // particular order.
    static std::vector<std::string> ListFamilies();
    static bool IsListedFamily(const std::string& family);
    // The lookup form of a name: the generic names (letter case ignored) become the host's
    // generic families.
    static std::string MapGenericName(const std::string& name);
    static bool IsGenericName(const std::string& name);
    // The factor a line's ascent takes for a face asked for by the generic name "_sans",
    // "_serif" or "_typewriter" (letter case ignored) at a size in twips, so that lines of
    // those names stand as tall as movies were laid out for; 1 for any other name.
    static float GenericAscentFactor(const std::string& name, int32_t sizeTwips);

    const std::string& Family() const { return family_; }
    int32_t UnitsPerEm() const { return unitsPerEm_; }
    int32_t Ascender() const { return ascender_; }   // font units, positive
    int32_t Descender() const { return descender_; } // font units, positive below the baseline
    // 0 when the face has no glyph for the code.
    uint32_t GlyphForCode(uint32_t code) const;
    // Unscaled advance, font units.
    int32_t Advance(uint32_t glyph) const;
    // Kerning of a pair of glyphs, font units.
    int32_t Kerning(uint32_t left, uint32_t right) const;

    // The outline's contours, font units, y up.
    struct OutlineSink {
        virtual ~OutlineSink() = default;
        virtual void MoveTo(double x, double y) = 0;
        virtual void LineTo(double x, double y) = 0;
        virtual void QuadTo(double cx, double cy, double x, double y) = 0;
        virtual void CubicTo(double c1x, double c1y, double c2x, double c2y, double x, double y) = 0;
    };
    // The unhinted outline; false when the glyph cannot be loaded.
    bool Outline(uint32_t glyph, OutlineSink* sink) const;

    // The installed font file behind the face, for the host's text renderer, and the styles
    // the engine makes up that the file lacks; false when the face is not open.
    struct HostFileInfo {
        std::string path;
        int32_t faceIndex = 0;
        bool syntheticBold = false, syntheticOblique = false;
    };
    bool HostFile(HostFileInfo* out) const;

    // The engine face behind this one, for callers that hold the engine lock themselves (null
    // when the engine cannot open it any more).
    fontengine::FontFace* EngineFace() const;

private:
    DeviceFace() = default;
    // The engine face of the current text engine service, found again when the service was
    // made anew; the engine lock must be held.
    fontengine::FontFace* CurrentFace() const;

    std::u16string lookupName_;
    bool bold_ = false, italic_ = false;
    mutable fontengine::FontFace* face_ = nullptr;
    mutable uint32_t generation_ = 0;
    std::string family_;
    int32_t unitsPerEm_ = 1000;
    int32_t ascender_ = 0, descender_ = 0;
};
