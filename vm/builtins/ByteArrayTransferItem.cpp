#include "vm/builtins/ByteArrayTransferItem.h"

#include <cstring>

#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/SharedWrapperTable.h"
#include "vm/core/Toplevel.h"
#include "vm/core/ErrorIds.h"

namespace corvex {

ByteArrayTransferItem* ByteArrayTransferItem::fromValue(Atom value) {
    if (!isObjectAtom(value)) return nullptr;
    auto* o = dynamic_cast<ByteArrayObject*>(static_cast<ScriptObject*>(atomPtr(value)));
    if (!o) return nullptr;
    ByteArray::ShareHandle* handle = o->byteArray().makeShareHandle();
    // The sender is known as the array of its record, or of the copy's id: the value
    // that comes back to its own toplevel is the array it sent.
    if (handle->isShared) o->registerAsWrapper();
    else o->registerAsCopy(handle->id);
    return newFixed<ByteArrayTransferItem>(handle);
}

ByteArrayTransferItem::~ByteArrayTransferItem() { delete m_handle; }

Atom ByteArrayTransferItem::toAtom(Toplevel* t) {
    ByteArray::Storage* s = buffer();
    if (shared()) {
        if (ScriptObject* known = SharedWrapperTable::find(t, s)) return known->toAtom();
        ByteArrayObject* o = ByteArrayObject::createOver(t, s, true);
        o->registerAsWrapper();
        return o->toAtom();
    }
    // A toplevel has one array per copy; each has bytes of its own: the record is
    // copied, never handed on.
    if (ScriptObject* known = SharedWrapperTable::findCopy(t, id())) return known->toAtom();
    ByteArray::Storage* copy = ByteArray::Storage::create();
    uint32_t capacity = s->capacity();
    if (const uint8_t* d = s->data(); d && capacity) {
        uint8_t* block = ByteArray::allocateBlock(capacity);
        if (!block) {
            copy->destroy();
            t->throwMemoryError(ErrorId::kOutOfMemory);
        }
        uint32_t length = s->length();
        std::memcpy(block, d, length);
        std::memset(block + length, 0, capacity - length);
        copy->setData(block);
        copy->setCapacity(capacity);
        copy->setLength(length);
    }
    ByteArrayObject* o = ByteArrayObject::createOver(t, copy, false);
    o->registerAsCopy(id());
    return o->toAtom();
}

}  // namespace corvex
