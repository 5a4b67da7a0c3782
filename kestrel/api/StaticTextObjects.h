// Static text as scripts see it: a StaticText's characters, and the TextSnapshot of a
// timeline, which holds the characters of the static texts among its children in one run
// and lets script select ranges of them.
#pragma once

#include <cstdint>

#include "kestrel/api/NativeClassOf.h"
#include "kestrel/render/StaticTextSnapshot.h"
#include "kestrel/swf/CountedHandle.h"
#include "vm/core/ScriptObject.h"

class SObject;
class ScriptThread;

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
    // Collected, the snapshot takes its selection with it, unless the player or the heap is
    // going down anyway.
    ~TextSnapshotObject() override;
    TextSnapshotObject(const TextSnapshotObject&) = delete;
    TextSnapshotObject& operator=(const TextSnapshotObject&) = delete;

    // Takes the static texts among the timeline's children; false when one of them cannot be
    // read.
    bool build(DisplayObjectObject* container);
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // The natives. A snapshot whose timeline went answers 0, false, -1, "" or an empty Array.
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
    static double hitTestTextNearPos(corvex::MethodEnv* env, TextSnapshotObject* self, double x, double y,
                                     double maxDistance);
    static void setSelectColor(corvex::MethodEnv* env, TextSnapshotObject* self, uint32_t hexColor);
    uint32_t selectColor() const { return m_snapshot.SelectColor(); }
    // One object a glyph of beginIndex..endIndex (inclusive, limited to the text): its font,
    // colour, size, matrix, selection and cell corners; null when a text cannot be read.
    static corvex::ScriptObject* getTextRunInfo(corvex::MethodEnv* env, TextSnapshotObject* self,
                                                int32_t beginIndex, int32_t endIndex);

private:
    // The timeline's node, null once it went.
    SObject* clip() const;

    corvex::GCWeakReference* m_container = nullptr;
    // The timeline's own handle, which a collection may read when the weak reference above
    // goes in the same sweep.
    CountedHandle<ScriptThread>* m_timeline = nullptr;
    render::StaticTextSnapshot m_snapshot;
};

using TextSnapshotClass = NativeClassOf<TextSnapshotObject>;

} // namespace kestrel_api
