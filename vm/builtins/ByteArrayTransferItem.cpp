#include "vm/builtins/ByteArrayTransferItem.h"

#include <cstring>

#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/SharedWrapperTable.h"
#include "vm/core/Toplevel.h"

namespace corvex {

ByteArrayTransferItem* ByteArrayTransferItem::fromValue(Atom value) {
    if (!isObjectAtom(value)) return nullptr;
    auto* o = dynamic_cast<ByteArrayObject*>(static_cast<ScriptObject*>(atomPtr(value)));
    if (!o) return nullptr;
    ByteArray::ShareHandle* handle = o->byteArray().makeShareHandle();
    if (handle->isShared) o->registerAsWrapper();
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
    // Every receipt owns its bytes: the record is copied, never handed on.
    ByteArray::Storage* copy = ByteArray::Storage::create();
    uint32_t capacity = s->capacity();
    if (const uint8_t* d = s->data(); d && capacity) {
        uint8_t* block = ByteArray::allocateBlock(capacity);
        if (!block) {
            copy->destroy();
            t->throwMemoryError(1000);
        }
        uint32_t length = s->length();
        std::memcpy(block, d, length);
        std::memset(block + length, 0, capacity - length);
        copy->setData(block);
        copy->setCapacity(capacity);
        copy->setLength(length);
    }
    return ByteArrayObject::createOver(t, copy, false)->toAtom();
}

}  // namespace corvex
