// libFuzzer target of the object serializer's readers. The first byte chooses the format (AMF0
// or AMF3) and the layout: values back to back, as a byte array's readObject meets them, or the
// properties of a shared object's file (name, value and a flag byte each). Every value read is
// written again in the same format, and what was written must read back to as many values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/abcrun/fuzz/FuzzWorld.h"
#include "vm/builtins/ObjectInput.h"
#include "vm/builtins/ObjectOutput.h"
#include "vm/builtins/String.h"

using namespace corvex;

namespace {

class BytesInput : public ObjectInput {
public:
    BytesInput(Toplevel* toplevel, const uint8_t* bytes, size_t size, uint32_t encoding)
        : ObjectInput(toplevel), m_bytes(bytes), m_size(size) {
        endian = kBigEndian;
        objectEncoding = encoding;
    }
    uint32_t available() override { return uint32_t(m_size - m_at); }
    void read(void* buffer, uint32_t count) override {
        checkEOF(count);
        std::memcpy(buffer, m_bytes + m_at, count);
        m_at += count;
    }

private:
    const uint8_t* m_bytes;
    size_t m_size;
    size_t m_at = 0;
};

class BytesOutput : public ObjectOutput {
public:
    BytesOutput(Toplevel* toplevel, std::vector<uint8_t>& out, uint32_t encoding) : ObjectOutput(toplevel), m_out(out) {
        endian = kBigEndian;
        objectEncoding = encoding;
    }
    void write(const void* buffer, uint32_t count) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        m_out.insert(m_out.end(), p, p + count);
    }

private:
    std::vector<uint8_t>& m_out;
};

constexpr size_t kMaxValues = 64;

// Reads up to kMaxValues values (or properties) into the writer when there is one; how many
// were read whole.
size_t ReadAll(Toplevel* toplevel, const uint8_t* bytes, size_t size, bool amf0, bool properties,
               BytesOutput* writer, bool* failed) {
    BytesInput reader(toplevel, bytes, size, amf0 ? 0 : 3);
    size_t count = 0;
    *failed = !abcrun::RunLimited(2, [&] {
        while (reader.available() > 0 && count < kMaxValues) {
            String* name = nullptr;
            if (properties) name = amf0 ? reader.readUTF() : reader.readAmf3String();
            const Atom value = amf0 ? reader.readAmf0Value() : reader.readAmf3Value();
            if (properties) reader.readU8();
            ++count;
            if (!writer) continue;
            if (properties) {
                if (amf0) writer->writeUTF(name);
                else writer->writeAmf3String(name);
            }
            if (amf0) writer->writeAmf0Value(value);
            else writer->writeAmf3Value(value);
            if (properties) writer->writeU8(0);
        }
    });
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool amf0 = (data[0] & 1) == 0, properties = (data[0] & 2) != 0;
    abcrun::World& world = abcrun::FuzzWorld();
    Toplevel* toplevel = world.toplevel();
    std::vector<uint8_t> written;
    bool failed = false;
    size_t count;
    {
        BytesOutput writer(toplevel, written, amf0 ? 0 : 3);
        count = ReadAll(toplevel, data + 1, size - 1, amf0, properties, &writer, &failed);
    }
    // The values read before a damaged one were written whole only when writing them did not
    // fail (a value the format cannot carry back, say), which the count tells.
    bool again = false;
    const size_t back = ReadAll(toplevel, written.data(), written.size(), amf0, properties, nullptr, &again);
    if (!failed && (again || back != count)) std::abort();
    return 0;
}
