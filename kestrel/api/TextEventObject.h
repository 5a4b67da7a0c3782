// kestrel.events.TextEvent: its text, and the record of the input that produced the text,
// which scripts never see but which a clone of the event keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"

namespace kestrel_api {

// Where a text that the player hands to scripts came from.
enum class TextInputSource : uintptr_t { kField = 1, kImeInserted = 2, kImeConfirmed = 3 };

// What the sender of a text event knows of the input that produced the text: the source and
// the range of the target's text it replaces (0, 0 when the target is no text field).
struct TextInputRecord {
    uintptr_t words[3] = {0, 0, 0};
};

class TextEventObject : public EventObject {
public:
    TextEventObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : EventObject(vtable, delegate) {}
    ~TextEventObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // The record's words followed by a null word, or null when the event carries none.
    const uintptr_t* nativeData() const { return m_nativeData; }
    // Replaces the event's record with a copy of `record`.
    static void SetNativeData(TextEventObject* event, const TextInputRecord& record);

    static corvex::String* get_text(corvex::MethodEnv* env, TextEventObject* self);
    static void set_text(corvex::MethodEnv* env, TextEventObject* self, corvex::String* text);
    // Takes a copy of other's record; nothing when other carries none (or is null).
    static void copyNativeData(corvex::MethodEnv* env, TextEventObject* self, TextEventObject* other);

private:
    static constexpr size_t kRecordWords = 3;
    void replaceNativeData(const uintptr_t* words);

    uintptr_t* m_nativeData = nullptr;
    corvex::String* m_text = nullptr;
};

using TextEventClass = NativeClassOf<TextEventObject>;

} // namespace kestrel_api
