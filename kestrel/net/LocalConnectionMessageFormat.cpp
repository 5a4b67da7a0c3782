/*
 * Writes and parses the fields that precede a message's arguments, each a marker byte and a
 * payload with multi-byte values high byte first. The writer picks the fields by the listener's
 * version. The parser is given no version and infers it from the next value's type: a string where
 * a flag or number could stand is taken as the method name, which ends the front. Both sides must
 * therefore keep the same field order, and an optional string needs an earlier field that
 * announces it, as the sandbox type does for the path.
 */
#include "kestrel/net/LocalConnectionMessageFormat.h"

#include <cstring>

namespace {

constexpr uint8_t kNumberMarker = 0x00;
constexpr uint8_t kBooleanMarker = 0x01;
constexpr uint8_t kStringMarker = 0x02;
constexpr uint8_t kLongStringMarker = 0x0C;
constexpr int32_t kSandboxLocalWithFile = 1;

// Shifting the copied bits out from the top makes the bytes independent of the host's byte order:
// 1.0 has the bits 0x3FF0000000000000 and becomes 00 3F F0 and six zero bytes.
void PutNumber(double value, std::vector<uint8_t>* out) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    out->push_back(kNumberMarker);
    for (int shift = 56; shift >= 0; shift -= 8) out->push_back(uint8_t(bits >> shift));
}

void PutBoolean(bool value, std::vector<uint8_t>* out) {
    out->push_back(kBooleanMarker);
    out->push_back(value ? 1 : 0);
}

void PutString(const std::string& text, std::vector<uint8_t>* out) {
    const size_t n = text.size();
    // Up to 65535 bytes the length takes two bytes, beyond that four: 65536 gives 0C 00 01 00 00.
    // Both forms share the two low bytes pushed below.
    if (n <= 0xFFFF) {
        out->push_back(kStringMarker);
    } else {
        out->push_back(kLongStringMarker);
        out->push_back(uint8_t(n >> 24));
        out->push_back(uint8_t(n >> 16));
    }
    out->push_back(uint8_t(n >> 8));
    out->push_back(uint8_t(n));
    out->insert(out->end(), text.begin(), text.end());
}

// One simple value of the front.
struct FrontReader {
    const uint8_t* bytes;
    size_t length;
    size_t at = 0;

    // Peeks without advancing. The readers move `at` only once their whole value has been checked,
    // so a failed read leaves it on the marker.
    bool Next(uint8_t* marker) {
        if (at >= length) return false;
        *marker = bytes[at];
        return true;
    }
    bool String(std::string* out) {
        uint8_t m = 0;
        if (!Next(&m) || (m != kStringMarker && m != kLongStringMarker)) return false;
        const size_t head = m == kStringMarker ? 3 : 5;
        // Next has shown that at < length, so the subtraction cannot wrap. Comparing against what
        // is left, instead of summing at, head and n, keeps a huge n from overflowing.
        if (length - at < head) return false;
        size_t n = 0;
        for (size_t i = 1; i < head; ++i) n = n << 8 | bytes[at + i];
        if (length - at - head < n) return false;
        out->assign(reinterpret_cast<const char*>(bytes + at + head), n);
        at += head + n;
        return true;
    }
    bool Boolean(bool* out) {
        uint8_t m = 0;
        if (!Next(&m) || m != kBooleanMarker || length - at < 2) return false;
        *out = bytes[at + 1] != 0;
        at += 2;
        return true;
    }
    bool Number(int32_t* out) {
        uint8_t m = 0;
        if (!Next(&m) || m != kNumberMarker || length - at < 9) return false;
        uint64_t bits = 0;
        for (size_t i = 1; i <= 8; ++i) bits = bits << 8 | bytes[at + i];
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        // Out-of-range and NaN values become 0, as the older machine's integer conversion does.
        *out = value == value && value > -2147483649.0 && value < 2147483648.0 ? int32_t(value) : 0;
        at += 9;
        return true;
    }
    bool AtString() const { return at < length && (bytes[at] == kStringMarker || bytes[at] == kLongStringMarker); }
};

}  // namespace

void WriteLocalConnectionHeader(const LocalConnectionSenderFields& f, int32_t version, std::vector<uint8_t>* out) {
    PutString(f.target, out);
    PutString(version < kLocalConnectionVersionWithFlags ? f.looseDomain : f.exactDomain, out);
    if (version >= kLocalConnectionVersionWithFlags) {
        PutBoolean(f.usesExactDomain, out);
        PutBoolean(f.secure, out);
    }
    if (version >= kLocalConnectionVersionWithSandbox) {
        PutNumber(f.sandboxType, out);
        PutNumber(f.swfVersion, out);
        if (f.sandboxType == kSandboxLocalWithFile) PutString(f.senderPath, out);
    }
    if (version >= kLocalConnectionVersionWithEncoding) PutNumber(f.argumentEncoding, out);
    PutString(f.method, out);
}

// The result is the offset just past the method name. 0 is free to mean failure, since even three
// empty strings take nine bytes. Fields read before a failure stay in `h`.
size_t ParseLocalConnectionHeader(const uint8_t* bytes, size_t length, LocalConnectionMessageHeader* h) {
    FrontReader r{bytes, length};
    std::string target;
    if (!r.String(&target) || !r.String(&h->domain)) return 0;
    if (r.AtString()) {
        h->level = 6;
        return r.String(&h->method) ? r.at : 0;
    }
    if (!r.Boolean(&h->senderExactDomain) || !r.Boolean(&h->senderSecure)) return 0;
    if (r.AtString()) {
        h->level = 7;
        return r.String(&h->method) ? r.at : 0;
    }
    if (!r.Number(&h->senderSandboxType) || !r.Number(&h->senderSwfVersion)) return 0;
    // The path has to be consumed before the AtString test, or it would pass for the method name
    // and the front for level 8.
    if (h->senderSandboxType == kSandboxLocalWithFile && !r.String(&h->senderPath)) return 0;
    if (r.AtString()) {
        h->level = 8;
        return r.String(&h->method) ? r.at : 0;
    }
    h->level = 9;
    if (!r.Number(&h->argumentEncoding)) return 0;
    return r.String(&h->method) ? r.at : 0;
}
