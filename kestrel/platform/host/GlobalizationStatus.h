#pragma once
// The status every locale service reports through an out-parameter, and the one text-result
// convention they share. Plain logic: knows nothing of the virtual machine or of ICU.
#include <cstddef>
#include <cstdint>

using GlobalizationStatus = int32_t;

// Codes above 0 are errors, codes below 0 warnings.
enum GlobalizationStatusCode : int32_t {
    kGlobNoError = 0,
    kGlobUsingFallbackWarning = -127,
    kGlobUsingDefaultWarning = -126,
    kGlobUnexpectedToken = 2,
    kGlobPatternSyntaxError = 3,
    kGlobParseError = 4,
    kGlobInvalidAttrValue = 5,
    kGlobIllegalArgument = 6,
    kGlobNumberOverflow = 7,
    kGlobInvalidCharFound = 8,
    kGlobTruncatedCharFound = 9,
    kGlobIndexOutOfBounds = 10,
    kGlobPlatformApiFailed = 11,
    kGlobUnsupported = 12,
    kGlobBufferOverflow = 13,
    kGlobMemoryAllocation = 14,
};

// Errors outrank warnings and a larger error outranks a smaller one; 0 never changes anything.
inline void MergeStatus(GlobalizationStatus* current, GlobalizationStatus incoming)
{
    if (incoming == 0)
        return;
    if (*current != 0 && *current >= incoming)
        return;
    *current = incoming;
}

// The text scripts see for a status ("noError", ...; "errorCodeUnknown" for any other code).
const char* LastOperationStatusName(GlobalizationStatus status);

// Copies `length` units of `text` into the caller's buffer: the result is length plus one; no
// buffer with capacity 0 only asks for that size; no buffer with a capacity gives 6; a buffer
// that is too small gives 13 and an empty text.
template <typename Unit>
int32_t CopyGlobalizationText(const Unit* text, size_t length, Unit* buffer, int32_t capacity,
                              GlobalizationStatus* status)
{
    const int32_t size = int32_t(length) + 1;
    if (!buffer) {
        if (capacity != 0)
            *status = kGlobIllegalArgument;
        return size;
    }
    if (capacity < size) {
        if (capacity > 0)
            buffer[0] = 0;
        *status = kGlobBufferOverflow;
        return size;
    }
    for (size_t i = 0; i < length; ++i)
        buffer[i] = text[i];
    buffer[length] = 0;
    return size;
}
