// Script values to and from bytes of the object format in memory, big-endian, in the older
// (0) or newer (3) encoding: the body of a shared object's file, a streaming connection's
// command arguments and replies, a stream's data messages.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vm/builtins/ObjectInput.h"
#include "vm/builtins/ObjectOutput.h"

namespace kestrel_api {

class AmfBytesOutput : public corvex::ObjectOutput {
public:
    AmfBytesOutput(corvex::Toplevel* toplevel, std::vector<uint8_t>& out, uint32_t encoding)
        : ObjectOutput(toplevel), m_out(out)
    {
        endian = kBigEndian;
        objectEncoding = encoding;
    }
    void write(const void* buffer, uint32_t count) override
    {
        const auto* p = static_cast<const uint8_t*>(buffer);
        m_out.insert(m_out.end(), p, p + count);
    }

private:
    std::vector<uint8_t>& m_out;
};

class AmfBytesInput : public corvex::ObjectInput {
public:
    AmfBytesInput(corvex::Toplevel* toplevel, const uint8_t* bytes, size_t length, uint32_t encoding)
        : ObjectInput(toplevel), m_bytes(bytes), m_length(length)
    {
        endian = kBigEndian;
        objectEncoding = encoding;
    }
    uint32_t available() override { return uint32_t(m_length - m_at); }
    void read(void* buffer, uint32_t count) override
    {
        checkEOF(count);
        std::memcpy(buffer, m_bytes + m_at, count);
        m_at += count;
    }

private:
    const uint8_t* m_bytes;
    size_t m_length;
    size_t m_at = 0;
};

} // namespace kestrel_api
