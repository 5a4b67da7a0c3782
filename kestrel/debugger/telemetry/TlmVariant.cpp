/*
 * Holds one tagged value and owns what it points to: a character array for strings, a reference
 * for complex values. Set and CopyFrom clear the old content first, and Clear gives up whatever
 * the marker says is held. Hash and KeyEquals let variants serve as table keys, with KeyEquals
 * settling hash collisions.
 */
#include "kestrel/debugger/telemetry/TlmVariant.h"

#include <cstdio>
#include <cstring>

#include "kestrel/debugger/telemetry/TlmValue.h"
#include "kestrel/debugger/telemetry/TlmWriterTables.h"

namespace {
char* Duplicate(const char* text) {
    size_t n = std::strlen(text);
    // Allocated with new[] to match the delete[] in Clear.
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}
}  // namespace

void TlmVariant::Set(int32_t m, const void* source, bool copy) {
    // Runs before source is read, so source must not point into this variant.
    Clear();
    marker = m;
    raw = 0;
    switch (m) {
    case tlm::kFalse:
    case tlm::kTrue:
        b = m == tlm::kTrue;
        break;
    case tlm::kInteger:
        std::memcpy(&i, source, sizeof(i));
        break;
    case tlm::kDouble:
        std::memcpy(&d, source, sizeof(d));
        break;
    case tlm::kString: {
        const char* t = *static_cast<const char* const*>(source);
        // Without copy the variant takes over the caller's array, which must come from new[]
        // because Clear deletes it. A null string becomes a null value.
        text = t ? (copy ? Duplicate(t) : const_cast<char*>(t)) : nullptr;
        if (!text) marker = tlm::kNull;
        break;
    }
    default:
        // Without copy the caller's reference passes to this variant. Markers outside this range
        // store no payload.
        if (m >= tlm::kXmlDoc && m <= tlm::kLastMarker) {
            value = *static_cast<TlmValue* const*>(source);
            if (!value)
                marker = tlm::kNull;
            else if (copy)
                TlmValue::Retain(value);
        }
        break;
    }
}

void TlmVariant::Clear() {
    if (marker == tlm::kString)
        delete[] text;
    else if (IsComplex())
        TlmValue::Release(value);
    raw = 0;
    // Left empty, so clearing twice releases nothing twice.
    marker = tlm::kEmpty;
}

void TlmVariant::CopyFrom(const TlmVariant& other) {
    switch (other.marker) {
    case tlm::kInteger:
        Set(other.marker, &other.i, true);
        break;
    case tlm::kDouble:
        Set(other.marker, &other.d, true);
        break;
    case tlm::kString:
        Set(other.marker, &other.text, true);
        break;
    default:
        // Booleans come here too; Set takes their value from the marker and does not read the
        // source.
        Set(other.marker, &other.value, true);
        break;
    }
}

// Simple values are hashed through their text, so true and integer 1 both hash "1" and collide;
// KeyEquals then tells them apart by marker.
uint32_t TlmVariant::Hash() const {
    char buffer[128];
    const char* t = "0";
    switch (marker) {
    case tlm::kTrue:
        t = "1";
        break;
    case tlm::kInteger:
        std::snprintf(buffer, sizeof buffer, "%d", i);
        t = buffer;
        break;
    case tlm::kDouble:
        // Six decimals are kept, so 1e-9 and 2e-9 share "0.000000"; very large values are cut at
        // 127 characters. Either only adds collisions.
        std::snprintf(buffer, sizeof buffer, "%f", d);
        t = buffer;
        break;
    case tlm::kString:
        t = text;
        break;
    default:
        // Complex values hash by address, in line with the identity comparison in KeyEquals.
        if (marker > tlm::kString && marker != tlm::kEmpty) return tlm::PointerHash(value) * 16777619u;
        break;
    }
    return tlm::StringHash(t, std::strlen(t));
}

bool TlmVariant::KeyEquals(const TlmVariant& other) const {
    auto nullish = [](int32_t m) { return m == tlm::kNull || m == tlm::kUndefined; };
    if (nullish(marker) && nullish(other.marker)) return true;
    // No numeric conversion takes place: integer 1 and double 1.0 are different keys.
    if (marker != other.marker) return false;
    switch (marker) {
    case tlm::kFalse:
    case tlm::kTrue:
    case tlm::kEmpty:
        return true;
    case tlm::kInteger:
        return i == other.i;
    case tlm::kDouble:
        // A NaN key equals nothing, not even itself.
        return d == other.d;
    case tlm::kString:
        return std::strcmp(text, other.text) == 0;
    default:
        return value == other.value;
    }
}
