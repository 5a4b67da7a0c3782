#include "kestrel/api/TextEventObject.h"

#include <cstring>

#include "gc/FixedMalloc.h"
#include "gc/GC.h"
#include "vm/core/CountedRef.h"

using namespace corvex;

namespace kestrel_api {

TextEventObject::~TextEventObject()
{
    replaceNativeData(nullptr);
    releaseCounted(m_text);
    m_text = nullptr;
}

bool TextEventObject::gcTrace(GC* gc, size_t cursor)
{
    if (cursor == 0)
        gc->markItem(m_text);
    return EventObject::gcTrace(gc, cursor);
}

void TextEventObject::replaceNativeData(const uintptr_t* words)
{
    if (m_nativeData)
        FixedMalloc::freeDefaultPlain(m_nativeData);
    m_nativeData = nullptr;
    if (!words)
        return;
    // The block ends in a null word, which readers of the record may stop at.
    auto* block = static_cast<uintptr_t*>(
        FixedMalloc::allocDefaultFlags((kRecordWords + 1) * sizeof(uintptr_t), FixedMalloc::kZero));
    std::memcpy(block, words, kRecordWords * sizeof(uintptr_t));
    block[kRecordWords] = 0;
    m_nativeData = block;
}

void TextEventObject::SetNativeData(TextEventObject* event, const TextInputRecord& record)
{
    event->replaceNativeData(record.words);
}

String* TextEventObject::get_text(MethodEnv*, TextEventObject* self) { return self->m_text; }

void TextEventObject::set_text(MethodEnv*, TextEventObject* self, String* text) { GC::writeBarrierRC(&self->m_text, text); }

void TextEventObject::copyNativeData(MethodEnv*, TextEventObject* self, TextEventObject* other)
{
    // The words are copied before the old block goes: an event may copy its own record.
    if (!other || !other->m_nativeData)
        return;
    uintptr_t words[kRecordWords];
    std::memcpy(words, other->m_nativeData, sizeof words);
    self->replaceNativeData(words);
}

} // namespace kestrel_api
