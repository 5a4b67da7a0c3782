// What a byte array becomes when handed to another worker: its own record when it is
// shareable (the receiver's array shares the bytes), otherwise a private copy of its
// bytes (the receiver gets an array of its own).
#pragma once

#include <cstdint>

#include "vm/builtins/ByteArray.h"
#include "vm/builtins/CrossIsolateValue.h"

namespace corvex {

class ByteArrayObject;

class ByteArrayTransferItem : public CrossIsolateValue {
public:
    // The item of a byte array value, null for any other value. A shareable sender is
    // registered in its toplevel as the object of its record; MemoryError 1000 when
    // the bytes of a copy cannot be had.
    static ByteArrayTransferItem* fromValue(Atom value);
    explicit ByteArrayTransferItem(ByteArray::ShareHandle* handle) : m_handle(handle) {}
    ~ByteArrayTransferItem() override;

    // A shared record gives the object that the toplevel has for it, made and
    // registered on first receipt; a copy likewise gives the array the toplevel has for
    // its id (the sender's own array in the sender's toplevel), else a new array with
    // its own copy of the bytes, registered under the id.
    Atom toAtom(Toplevel* t) override;

    bool shared() const { return m_handle->isShared; }
    uint64_t id() const { return m_handle->id; }
    ByteArray::Storage* buffer() const { return m_handle->buffer.get(); }

private:
    ByteArray::ShareHandle* m_handle;
};

}  // namespace corvex
