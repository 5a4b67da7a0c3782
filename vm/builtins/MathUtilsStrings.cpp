// The VM-string forms of the number conversions: thin layers over the buffer forms.
#include "core/MathUtils.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"

namespace corvex {

namespace {
// Bit of the bug-compatibility record that selects the alternative fixed-mode rounding.
constexpr uint32_t kFixedBelowOneFlag = 0x20;
}  // namespace

String* MathUtils::convertDoubleToString(AvmCore* core, double value, int32_t mode, int32_t precision) {
    char buf[kDoubleBufferSize];
    // Needs a current bug-compatibility record, since the flag is read from it directly; the
    // buffer form receives the flag as a plain bool and never sees the core.
    const bool compat = core->currentBugCompatibility()->isSet(kFixedBelowOneFlag);
    int32_t n = convertDoubleToString(value, mode, precision, buf, compat);
    return core->newStringLatin1(buf, n);
}

String* MathUtils::doubleToStringRadix(AvmCore* core, int32_t radix, double value) {
    char buf[kRadixBufferSize];
    int32_t n = doubleToStringRadix(radix, value, buf);
    // A negative count from the buffer form becomes a null String, so callers must test the result
    // before using it.
    return n < 0 ? nullptr : core->newStringLatin1(buf, n);
}

String* MathUtils::convertIntegerToString(AvmCore* core, int64_t value, int32_t radix, bool unsignedFlag) {
    char buf[kIntegerBufferSize];
    int32_t n = convertIntegerToString(value, radix, unsignedFlag, buf);
    return core->newStringLatin1(buf, n);
}

String* MathUtils::convertIntToString(AvmCore* core, int32_t value, bool unsignedFlag) {
    char buf[kIntegerBufferSize];
    int32_t n = convertIntToString(value, unsignedFlag, buf);
    return core->newStringLatin1(buf, n);
}

bool MathUtils::convertStringToDouble(const String* s, double* out, bool strict) {
    // A string holds its characters in one of two widths, and the pointer handed on must match it;
    // the cast only changes the pointer type to select the char overload. The return value and
    // *out come from that overload.
    if (s->is8Bit())
        return convertStringToDouble(reinterpret_cast<const char*>(s->chars8()), s->length(), out, strict);
    return convertStringToDouble(s->chars16(), s->length(), out, strict);
}

// Unlike its neighbours this one goes to the string's own conversion, not to a buffer form.
double MathUtils::convertStringToNumber(const String* s) { return s->toNumber(); }

double MathUtils::parseIntDigits(const String* s, int32_t radix, bool strict) {
    if (s->is8Bit()) return parseIntDigits(reinterpret_cast<const char*>(s->chars8()), s->length(), radix, strict);
    return parseIntDigits(s->chars16(), s->length(), radix, strict);
}

}  // namespace corvex
