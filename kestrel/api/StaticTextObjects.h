// Static text as scripts see it: a StaticText's characters, and the TextSnapshot of a
// timeline, which holds the characters of the static texts among its children in one run
// and lets script select ranges of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/api/NativeClassOf.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class GCWeakReference;
class MethodEnv;
class String;
} // namespace corvex

namespace kestrel_api {

class DisplayObjectObject;

struct StaticTextNatives {
    // Null when the text cannot be read (no glyph, a font without codes).
    static corvex::String* get_text(corvex::MethodEnv* env, DisplayObjectObject* self);
};

class TextSnapshotObject : public corvex::ScriptObject {
public:
    TextSnapshotObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}

    // Takes the static texts among the timeline's children, in tab order (sibling order among
    // equals); false when one of them cannot be read.
    bool build(DisplayObjectObject* container);
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // The natives. A snapshot whose timeline went answers 0, false, -1 or "".
    static corvex::ScriptObject* get_textSnapshot(corvex::MethodEnv* env, corvex::ScriptObject* container);
    static int32_t get_charCount(corvex::MethodEnv* env, TextSnapshotObject* self);
    static int32_t findText(corvex::MethodEnv* env, TextSnapshotObject* self, int32_t beginIndex,
                            corvex::String* textToFind, bool caseSensitive);
    static bool getSelected(corvex::MethodEnv* env, TextSnapshotObject* self, int32_t beginIndex, int32_t endIndex);
    static void setSelected(corvex::MethodEnv* env, TextSnapshotObject* self, int32_t beginIndex, int32_t endIndex,
                            bool select);
    static corvex::String* getSelectedText(corvex::MethodEnv* env, TextSnapshotObject* self, bool includeLineEndings);
    static corvex::String* getText(corvex::MethodEnv* env, TextSnapshotObject* self, int32_t beginIndex,
                                   int32_t endIndex, bool includeLineEndings);
    // The glyph whose cell holds the point of the timeline (pixels), else the one nearest to
    // it within maxDistance; -1 for none.
    static double hitTestTextNearPos(corvex::MethodEnv* env, TextSnapshotObject* self, double x, double y,
                                     double maxDistance);
    // The colour selections are shown in, opaque; nothing draws a snapshot's selection yet.
    static void setSelectColor(corvex::MethodEnv* env, TextSnapshotObject* self, uint32_t hexColor);
    uint32_t selectColor() const { return m_selectColor; }

private:
    struct Entry {
        int32_t depth = 0;
        int32_t count = 0;
        std::vector<uint8_t> selected;
    };
    // Whether the timeline is still there with the texts at their depths.
    bool live() const;
    // The entry's glyphs first..last with a line feed where a record starts a new line, and
    // one after them when the next glyph does.
    std::u16string linedGlyphs(size_t entry, int32_t first, int32_t last) const;
    // first and last limited to the text; false for an empty snapshot.
    bool clamp(int32_t* first, int32_t* last) const;

    corvex::GCWeakReference* m_container = nullptr;
    std::u16string m_text;
    std::vector<Entry> m_entries;
    uint32_t m_selectColor = 0xFFFFFF00;
};

using TextSnapshotClass = NativeClassOf<TextSnapshotObject>;

} // namespace kestrel_api
