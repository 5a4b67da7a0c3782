#pragma once
// The static texts among a timeline's children seen as one run of characters (from version 10
// with the text fields that were static text when authored); which of them are selected each
// static text node keeps, so that it draws their highlight. Both script languages' snapshots
// keep one; the timeline's node is handed to every query, which answers its neutral value once
// a text has left it.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/render/StaticTextChars.h"

class SObject;

namespace render {

class StaticTextSnapshot {
public:
    // Takes the static texts among the node's children, and for a movie above version 9 the
    // fields marked as authored static, in tab order (sibling order among equals); false when
    // one of them cannot be read. Fields count in the text, the search and the reading of
    // ranges; selections and hit tests are the static texts'.
    bool Build(SObject* clip);
    // Whether the node still has the texts at their depths.
    bool Live(SObject* clip) const;

    int32_t CharCount(SObject* clip) const;
    // The first match of `needle` from `begin` on, or -1.
    int32_t FindText(SObject* clip, int32_t begin, const std::u16string& needle, bool caseSensitive) const;
    // The inclusive end of a range that ends before `end`.
    static int32_t LastBefore(int32_t end) { return end == INT32_MIN ? end : end - 1; }

    // Over first..last, inclusive; a last below first is raised to it.
    bool GetSelected(SObject* clip, int32_t first, int32_t last) const;
    // Over begin..end - 1; an empty range selects nothing.
    void SetSelected(SObject* clip, int32_t begin, int32_t end, bool select);
    std::u16string GetSelectedText(SObject* clip, bool lineEndings) const;
    // Characters first..last, inclusive and limited to the text.
    std::u16string GetText(SObject* clip, int32_t first, int32_t last, bool lineEndings) const;
    // The glyph whose cell holds the point (pixels of the node), else the one nearest to it
    // within maxDistance; -1 for none.
    int32_t HitTestTextNearPos(SObject* clip, double x, double y, double maxDistance) const;
    // The colour selections are shown in, opaque: every text gets a selection record in it
    // (none selected when it had none).
    void SetSelectColor(SObject* clip, uint32_t rgb);
    uint32_t SelectColor() const { return selectColor_; }
    // What a snapshot selected goes with it: every static text it took shows no selection.
    void ClearSelections(SObject* clip) const;
    // One record a glyph of first..last (as GetText limits them); false when a text cannot be
    // read.
    bool GetTextRunInfo(SObject* clip, int32_t first, int32_t last, std::vector<GlyphRunInfo>* out) const;

private:
    struct Entry {
        int32_t depth = 0;
        int32_t count = 0;
        bool field = false;
    };
    // The entry's node at its depth: a static text, or for a field entry a text field.
    SObject* EntryNode(SObject* clip, const Entry& e) const;
    // The entry's glyphs first..last with a line feed where a record starts a new line, and
    // one after them when the next glyph does.
    std::u16string LinedGlyphs(SObject* clip, size_t entry, int32_t first, int32_t last) const;
    // first and last limited to the text; false for an empty or gone snapshot.
    bool Clamp(SObject* clip, int32_t* first, int32_t* last) const;

    std::u16string text_;
    std::vector<Entry> entries_;
    uint32_t selectColor_ = 0xFFFFFF00;
};

} // namespace render
