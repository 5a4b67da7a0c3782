/*
 * Turns one recorded line of laid-out text into nested XML by replaying its recording twice, first
 * for glyphs, graphics and embedded runs, then for clusters. DumpLine stores the owner and its
 * child lookup, and DumpLineBody sets the origin and rotation and runs both passes. Each pass
 * builds a Walk, whose callback table leads back to the dumper. The callbacks share the origin and
 * rotation: an embedded run moves them at its start and puts them back at its end, so the order of
 * the replay decides where elements land.
 */
#include "kestrel/text/render/TextLayoutDumper.h"

#include <unicode/unistr.h>

#include <cstdlib>

#include "kestrel/swf/CharacterDef.h"
#include "modules/text/engine/EastAsianJustification.h"
#include "modules/text/engine/FontFace.h"
#include "modules/text/layout/LineDrawing.h"

using namespace fontengine;

// With the offset (10, 0) from (5, 5), one turn gives (5, 15), two give (-5, 5) and three (5, -5).
// The dumper's initial rotation of 4 takes the default case.
void RotateOffsetByQuarterTurns(int32_t x, int32_t y, int32_t turns, int32_t dx, int32_t dy, int32_t* outX,
                                int32_t* outY)
{
    switch (turns) {
    case 1: *outX = x - dy, *outY = y + dx; break;
    case 2: *outX = x - dx, *outY = y - dy; break;
    case 3: *outX = x + dy, *outY = y - dx; break;
    default: *outX = x + dx, *outY = y + dy; break;
    }
}

// The callbacks of one walk over the recording, with the dumper they write through.
struct TextLayoutDumper::Walk {
    // Must stay the first member: Of casts the table pointer a callback receives straight back to
    // the Walk around it.
    LineDrawCallbacks table{};
    TextLayoutDumper* dumper = nullptr;
    static TextLayoutDumper& Of(LineDrawCallbacks* t) { return *reinterpret_cast<Walk*>(t)->dumper; }

    explicit Walk(TextLayoutDumper* d, bool elements) : dumper(d)
    {
        // Callbacks not set here stay null from the initialiser above, so one replay writes either
        // elements or clusters, not both.
        if (elements) {
            table.DrawGlyph = &OnGlyph;
            table.DrawObject = &OnGraphic;
            table.BeginEmbeddedRun = &OnEmbeddedRunStart;
            table.EndEmbeddedRun = &OnEmbeddedRunEnd;
        } else {
            table.Cluster = &OnCluster;
        }
    }

    static void OnGlyph(LineDrawCallbacks* t, void* font, int32_t glyph, int32_t size, const uint64_t* attributes,
                        int32_t dx, int32_t dy, int32_t turns)
    {
        TextLayoutDumper& d = Of(t);
        int32_t x = 0, y = 0;
        // The offset turns with the line's rotation only; the glyph's own turns affect just the
        // rotation written below.
        RotateOffsetByQuarterTurns(d.originX_, d.originY_, d.rotation_, dx, dy, &x, &y);
        d.AppendIndented("<glyph");
        d.AppendFontAttributes(static_cast<FontFace*>(font));
        d.AppendInt("gid", glyph);
        d.AppendFixed("pointSize", size);
        d.AppendFixed("x", x);
        d.AppendFixed("y", -y);
        d.AppendRotation(AddQuadrantRotation(d.rotation_, turns));
        d.AppendColour("color", attributes ? uint32_t(attributes[0]) : 0);
        d.Append("/>\n");
    }

    static void OnGraphic(LineDrawCallbacks* t, int32_t object, const uint64_t* attributes, int32_t dx, int32_t dy,
                          int32_t turns)
    {
        TextLayoutDumper& d = Of(t);
        int32_t x = 0, y = 0;
        RotateOffsetByQuarterTurns(d.originX_, d.originY_, d.rotation_, dx, dy, &x, &y);
        d.AppendIndented("<graphic");
        // Without a lookup function the child is written as -1, the same as a graphic with no
        // display object.
        d.AppendInt("child", d.childIndex_ ? d.childIndex_(d.owner_, object, attributes) : -1);
        d.AppendFixed("x", x);
        d.AppendFixed("y", -y);
        d.AppendRotation(AddQuadrantRotation(d.rotation_, turns));
        d.Append("/>\n");
    }

    static void OnEmbeddedRunStart(LineDrawCallbacks* t, int32_t, int32_t dx, int32_t dy, int32_t turns,
                                   int32_t ascent, int32_t descent)
    {
        TextLayoutDumper& d = Of(t);
        int32_t x = 0, y = 0;
        RotateOffsetByQuarterTurns(d.originX_, d.originY_, d.rotation_, dx, dy, &x, &y);
        d.AppendIndented("<embeddedRun");
        d.AppendFixed("x", x);
        d.AppendFixed("y", -y);
        d.Append(">\n");
        ++d.indent;
        // Saved before the lines below overwrite them; OnEmbeddedRunEnd restores them, so that
        // what follows the run is placed from the outer line again.
        d.savedX_ = d.originX_, d.savedY_ = d.originY_, d.savedRotation_ = d.rotation_;
        // The run's start becomes the origin of its elements. It keeps the unnegated y, since the
        // sign is flipped only on writing.
        d.originX_ = x, d.originY_ = y;
        // Changed only after the start was placed, because the run's own offset is measured in the
        // outer line's direction.
        d.rotation_ = AddQuadrantRotation(d.rotation_, turns);
        d.AppendIndented("<line");
        d.AppendFixed("ascent", ascent);
        d.AppendFixed("descent", -descent);
        d.AppendRotation(d.rotation_);
        d.Append(">\n");
        ++d.indent;
        d.AppendIndented("<elements>\n");
        ++d.indent;
    }

    static void OnEmbeddedRunEnd(LineDrawCallbacks* t)
    {
        TextLayoutDumper& d = Of(t);
        // Undoes the three indents of OnEmbeddedRunStart in reverse, one before each closing tag,
        // so both callbacks must change together.
        --d.indent;
        d.AppendIndented("</elements>\n");
        --d.indent;
        d.AppendIndented("</line>\n");
        d.originX_ = d.savedX_, d.originY_ = d.savedY_, d.rotation_ = d.savedRotation_;
        --d.indent;
        d.AppendIndented("</embeddedRun>\n");
    }

    // Positions are passed on as received: the origin and rotation are not applied to clusters.
    static void OnCluster(LineDrawCallbacks* t, int32_t xLeft, int32_t xCenter, int32_t xRight, int32_t cursorLeft,
                          int32_t cursorRight, int32_t wordLeft, int32_t wordRight, int32_t)
    {
        TextLayoutDumper& d = Of(t);
        d.AppendClusterStart(xLeft, xCenter, xRight);
        d.AppendFlag("cursorOnLeft", cursorLeft);
        d.AppendFlag("cursorOnRight", cursorRight);
        d.AppendFlag("wordBoundaryOnLeft", wordLeft);
        d.AppendFlag("wordBoundaryOnRight", wordRight);
        d.Append("/>\n");
    }
};

TextLayoutDumper::TextLayoutDumper(int32_t level) : DumpWriter(level) {}

namespace {

// The first family name the face's name table gives, as UTF-8 of at most 99 bytes.
struct FirstFamilyName {
    // Must stay first, as DeliverFamilyName casts the callback record back to this struct.
    FamilyNameCallback base;
    std::string name;
    bool bold = false, italic = false, found = false;
};

int DeliverFamilyName(FamilyNameCallback* record, const uint16_t* name, uint32_t length, int bold, int italic,
                      uint32_t)
{
    auto* f = reinterpret_cast<FirstFamilyName*>(record);
    std::string utf8;
    UErrorCode error = U_ZERO_ERROR;
    icu::UnicodeString u(reinterpret_cast<const char16_t*>(name), int32_t(length));
    char buffer[100] = {};
    // The capacity given is 99 bytes. A name of exactly 99 only raises a warning about the missing
    // terminator and is kept, because the string is built from n; one of 100 is an overflow error.
    const int32_t n = u.extract(buffer, int32_t(sizeof buffer - 1), nullptr, error);
    // A name that does not fit or does not convert is written empty.
    f->name = U_SUCCESS(error) && n < int32_t(sizeof buffer) ? std::string(buffer, size_t(n)) : std::string();
    f->bold = bold != 0, f->italic = italic != 0, f->found = true;
    return 0;
}

} // namespace

void TextLayoutDumper::AppendFontAttributes(FontFace* face)
{
    EngineStatus status = 0;
    // A null face counts as not system, so it is written as embedded, with an empty name and
    // neither bold nor italic.
    const bool system = face && FaceIsSystemFont(&status, face);
    AppendFlag("isEmbedded", !system);
    std::string name;
    bool bold = false, italic = false;
    if (system) {
        FirstFamilyName f{};
        f.base.Deliver = &DeliverFamilyName;
        ForEachFamilyName(&status, face, &f.base);
        if (f.found)
            name = f.name, bold = f.bold, italic = f.italic;
    } else if (const auto* font = face ? static_cast<const CharacterDef*>(GetFaceUserData(face)) : nullptr) {
        // Embedded faces carry the font character they were opened for.
        if (!font->FontName(&name) || name.empty())
            name = "Builtin-Notdef";
        bold = font->font.flags & CharacterDef::Font::kBold;
        italic = font->font.flags & CharacterDef::Font::kItalic;
    }
    AppendString("fontName", name);
    AppendFlag("isBold", bold);
    AppendFlag("isItalic", italic);
}

void TextLayoutDumper::DumpLine(void* owner, GraphicChildIndex childIndex, const DrawRecording* line, int32_t ascent,
                                int32_t descent, int32_t rotation)
{
    // Set before the body runs, since OnGraphic reads both during the replay. DumpLineBody called
    // directly uses whatever the last DumpLine left here.
    owner_ = owner;
    childIndex_ = childIndex;
    DumpLineBody(line, 0, 0, ascent, descent, rotation);
}

void TextLayoutDumper::DumpLineBody(const DrawRecording* line, int32_t originX, int32_t originY, int32_t ascent,
                                    int32_t descent, int32_t rotation)
{
    // Reset for each line, so nothing carries over from the line dumped before. A null recording
    // still gives a line element, with empty elements and clusters inside.
    originX_ = originX, originY_ = originY, rotation_ = rotation;
    AppendIndented("<line");
    AppendFixed("ascent", ascent);
    AppendFixed("descent", descent);
    AppendRotation(rotation);
    Append(">\n");
    ++indent;
    DumpElements(line);
    DumpClusters(line);
    --indent;
    AppendIndented("</line>\n");
}

void TextLayoutDumper::DumpElements(const DrawRecording* line)
{
    AppendIndented("<elements>\n");
    ++indent;
    Walk walk(this, true);
    if (line)
        ReplayDrawRecording(line, &walk.table);
    --indent;
    AppendIndented("</elements>\n");
}

void TextLayoutDumper::DumpClusters(const DrawRecording* line)
{
    AppendIndented("<clusters>\n");
    ++indent;
    Walk walk(this, false);
    if (line)
        ReplayDrawRecording(line, &walk.table);
    --indent;
    AppendIndented("</clusters>\n");
}
