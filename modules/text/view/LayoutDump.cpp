/*
 * Writes a text view out as indented XML by going from paragraphs to lines to glyphs. A line is
 * walked twice through a callback table, first for glyphs and then for clusters, and the callbacks
 * write straight into the shared writer. The writer also holds the current frame, an origin and a
 * rotation, from which glyph positions are worked out; an embedded run saves the enclosing frame
 * and restores it at its end. Each level raises indent before its children and lowers it after
 * them, so the two must stay paired.
 */
#include "modules/text/view/LayoutDump.h"

#include "modules/text/engine/FontFace.h"
#include "modules/text/layout/LineDrawing.h"
#include "modules/text/view/LayoutSupport.h"
#include "modules/text/view/LineBox.h"
#include "modules/text/view/Paragraph.h"
#include "modules/text/view/TextView.h"

namespace textview {

namespace {

// For values of 0 or more, the added half rounds to the nearest unit before the cast cuts the
// fraction: in 21.11, 1.5 gives 3072.5 and then 3072.
int32_t Units(double v) { return int32_t(v * kLayoutUnits + 0.5); }

void AppendUtf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        // Shifts bind tighter than |, so the lead byte is 0xC0 | (c >> 6): U+00E9 gives C3 A9.
        out->push_back(char(0xC0 | c >> 6));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | c >> 12));
        out->push_back(char(0x80 | (c >> 6 & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | c >> 18));
        out->push_back(char(0x80 | (c >> 12 & 0x3F)));
        out->push_back(char(0x80 | (c >> 6 & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

// The first family name of the face's name table.
struct FirstName {
    // Must stay first: TakeFirstName casts the pointer to base back to the whole FirstName.
    fontengine::FamilyNameCallback base;
    std::string name;
    int bold = 0, italic = 0;
    bool found = false;
};

int TakeFirstName(fontengine::FamilyNameCallback* record, const uint16_t* name, uint32_t length, int bold, int italic,
                  uint32_t) {
    auto* f = reinterpret_cast<FirstName*>(record);
    for (uint32_t i = 0; i < length; ++i) {
        // A surrogate pair is joined into one code point and its second unit skipped: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        char32_t c = name[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
        AppendUtf8(&f->name, c);
    }
    f->bold = bold, f->italic = italic, f->found = true;
    return 0;
}

struct DumpWalk {
    // Must stay first, since Of turns the table's address back into the walk that holds it.
    fontengine::LineDrawCallbacks table{};
    LayoutDumpWriter* writer;
    static LayoutDumpWriter& Of(fontengine::LineDrawCallbacks* t) { return *reinterpret_cast<DumpWalk*>(t)->writer; }

    DumpWalk(LayoutDumpWriter* w, bool elements) : writer(w) {
        if (elements) {
            table.DrawGlyph = &Glyph;
        } else {
            table.Cluster = &Cluster;
        }
        // Set in both passes, so that glyphs inside a run get its frame and clusters are nested in
        // the same elements.
        table.BeginEmbeddedRun = &BeginRun;
        table.EndEmbeddedRun = &EndRun;
    }

    static void Glyph(fontengine::LineDrawCallbacks* t, void* font, int32_t glyph, int32_t size,
                      const uint64_t* attributes, int32_t x, int32_t y, int32_t rotation) {
        LayoutDumpWriter& w = Of(t);
        // The position is relative to the current frame and turns with it: in a frame at (100, 50)
        // with rotation 1, (10, 0) lands at (100, 60).
        const Offset at = RotateOffset(w.frameX, w.frameY, w.frameRotation, x, y);
        w.AppendIndented("<glyph");
        w.WriteFontAttributes(static_cast<fontengine::FontFace*>(font));
        w.AppendInt("gid", glyph);
        w.AppendFixed("pointSize", size);
        w.AppendFixed("x", at.x);
        w.AppendFixed("y", at.y);
        // Quarter turns add up modulo 4: 3 + 2 gives 5, passed on as 1.
        w.AppendRotation(int32_t((w.frameRotation + uint32_t(rotation)) & 3));
        w.AppendColour("color", attributes != nullptr ? uint32_t(attributes[kAttributeColour]) : 0);
        w.Append("/>\n");
    }

    static void BeginRun(fontengine::LineDrawCallbacks* t, int32_t, int32_t x, int32_t y, int32_t rotation,
                         int32_t ascent, int32_t descent) {
        LayoutDumpWriter& w = Of(t);
        const Offset at = RotateOffset(w.frameX, w.frameY, w.frameRotation, x, y);
        w.AppendIndented("<embeddedRun");
        w.AppendFixed("x", at.x);
        w.AppendFixed("y", at.y);
        w.Append(">\n");
        ++w.indent;
        // Saved before the run's own frame replaces it, as three values that EndRun pops in
        // reverse order; nested runs stack.
        w.savedFrames.insert(w.savedFrames.end(), {w.frameX, w.frameY, int32_t(w.frameRotation)});
        w.frameX = at.x, w.frameY = at.y;
        w.frameRotation = (w.frameRotation + uint32_t(rotation)) & 3;
        w.AppendIndented("<line");
        w.AppendFixed("x", at.x);
        w.AppendFixed("y", at.y);
        w.AppendFixed("ascent", ascent);
        // The sign is turned here, unlike in DumpLine, which writes its descent as given.
        w.AppendFixed("descent", -descent);
        w.AppendRotation(int32_t(w.frameRotation));
        w.Append(">\n");
        ++w.indent;
    }

    static void EndRun(fontengine::LineDrawCallbacks* t) {
        LayoutDumpWriter& w = Of(t);
        --w.indent;
        w.AppendIndented("</line>\n");
        if (w.savedFrames.size() >= 3) {
            w.frameRotation = uint32_t(w.savedFrames.back());
            w.savedFrames.pop_back();
            w.frameY = w.savedFrames.back();
            w.savedFrames.pop_back();
            w.frameX = w.savedFrames.back();
            w.savedFrames.pop_back();
        }
        --w.indent;
        w.AppendIndented("</embeddedRun>\n");
    }

    static void Cluster(fontengine::LineDrawCallbacks* t, int32_t xLeft, int32_t xCenter, int32_t xRight,
                        int32_t cursorLeft, int32_t cursorRight, int32_t wordLeft, int32_t wordRight, int32_t) {
        LayoutDumpWriter& w = Of(t);
        // The tag started here is closed by the last Append. Cluster positions are passed on as
        // delivered, without the frame that glyph positions go through.
        w.AppendClusterStart(xLeft, xCenter, xRight);
        w.AppendInt("cursorOnLeft", cursorLeft);
        w.AppendInt("cursorOnRight", cursorRight);
        w.AppendFlag("wordBoundaryOnLeft", wordLeft != 0);
        w.AppendFlag("wordBoundaryOnRight", wordRight != 0);
        w.Append("/>\n");
    }
};

}  // namespace

void LayoutDumpWriter::WriteFontAttributes(fontengine::FontFace* face) {
    fontengine::EngineStatus status = 0;
    const bool system = face != nullptr && fontengine::FaceIsSystemFont(&status, face) != 0;
    AppendFlag("isEmbedded", !system);
    FirstName first{};
    first.base.Deliver = &TakeFirstName;
    // Cleared so that a failed system font query does not spoil the name lookup.
    status = 0;
    if (face != nullptr) fontengine::ForEachFamilyName(&status, face, &first.base);
    const bool named = first.found && status == 0;
    fontengine::EngineStatus own = 0;
    // A style set by the name table wins; otherwise the face's synthetic one counts, so bold is
    // true if either says so. A null face gives false for both styles.
    const bool bold = named && first.bold != 0 ? true : face != nullptr && fontengine::IsSyntheticBold(&own, face) != 0;
    const bool italic =
        named && first.italic != 0 ? true : face != nullptr && fontengine::IsSyntheticOblique(&own, face) != 0;
    AppendString("fontName", named ? first.name : std::string());
    AppendFlag("isBold", bold);
    AppendFlag("isItalic", italic);
}

void LayoutDumpWriter::DumpLine(const LineBox& line, int32_t x, int32_t y, int32_t ascent, int32_t descent,
                                uint32_t rotation) {
    frameX = x, frameY = y, frameRotation = rotation & 3;
    savedFrames.clear();
    AppendIndented("<line");
    AppendFixed("x", x);
    AppendFixed("y", y);
    AppendFixed("ascent", ascent);
    AppendFixed("descent", descent);
    AppendRotation(int32_t(frameRotation));
    Append(">\n");
    ++indent;
    // As long as Walk pairs the run callbacks, EndRun has restored the line's frame by the end of
    // the first pass, so the clusters start from the same frame as the glyphs.
    for (bool elements : {true, false}) {
        AppendIndented(elements ? "<elements>\n" : "<clusters>\n");
        ++indent;
        DumpWalk walk(this, elements);
        line.Walk(&walk.table);
        --indent;
        AppendIndented(elements ? "</elements>\n" : "</clusters>\n");
    }
    --indent;
    AppendIndented("</line>\n");
}

void LineBox::Dump(LayoutDumpWriter* writer, double at) const {
    writer->DumpLine(*this, Units(x), Units(at + y), Units(ascent), Units(descent), rotation);
}

void Paragraph::Dump(LayoutDumpWriter* writer, double y) const {
    writer->AppendIndented("<paragraph");
    writer->AppendFixed("x", Units(leftMargin * scale));
    writer->AppendFixed("y", Units(scale * topMargin + y));
    writer->Append(">\n");
    ++writer->indent;
    // Lines get the paragraph's top as a double, not the rounded value written above, so each
    // position is rounded only once.
    for (uint32_t i = 0; i < lines.Count(); ++i) lines.At(i)->Dump(writer, scale * topMargin + y);
    --writer->indent;
    writer->AppendIndented("</paragraph>\n");
}

std::string TextView::Dump() {
    LayoutDumpWriter writer;
    writer.Append("<?xml version='1.0' encoding='UTF-8'?>\n");
    writer.AppendIndented("<text-view>\n");
    ++writer.indent;
    // The running top of the next paragraph; starting at verticalOffset shifts the whole dump by
    // it.
    double y = verticalOffset;
    for (uint32_t i = 0; i < paragraphs.Count(); ++i) {
        Paragraph* p = paragraphs.At(i);
        p->Dump(&writer, y);
        y += p->topMargin + p->GetHeight();
    }
    --writer.indent;
    writer.AppendIndented("</text-view>\n");
    return writer.Text();
}

}  // namespace textview
