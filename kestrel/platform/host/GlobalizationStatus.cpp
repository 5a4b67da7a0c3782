/*
 * Maps a status code to the fixed text scripts read, through one switch that covers the errors,
 * the two warnings and success.
 */
#include "kestrel/platform/host/GlobalizationStatus.h"

const char* LastOperationStatusName(GlobalizationStatus status)
{
    // The status is a plain integer, so it can hold a number with no case, such as 1; that falls
    // out of the switch to the final return. The results are string literals, which callers must
    // not free.
    switch (status) {
    case kGlobNoError: return "noError";
    case kGlobUsingFallbackWarning: return "usingFallbackWarning";
    case kGlobUsingDefaultWarning: return "usingDefaultWarning";
    case kGlobUnexpectedToken: return "unexpectedToken";
    case kGlobPatternSyntaxError: return "patternSyntaxError";
    case kGlobParseError: return "parseError";
    case kGlobInvalidAttrValue: return "invalidAttrValue";
    case kGlobIllegalArgument: return "illegalArgumentError";
    case kGlobNumberOverflow: return "numberOverflowError";
    case kGlobInvalidCharFound: return "invalidCharFound";
    case kGlobTruncatedCharFound: return "truncatedCharFound";
    case kGlobIndexOutOfBounds: return "indexOutOfBoundsError";
    case kGlobPlatformApiFailed: return "platformAPIFailed";
    case kGlobUnsupported: return "unsupportedError";
    case kGlobBufferOverflow: return "bufferOverflowError";
    case kGlobMemoryAllocation: return "memoryAllocationError";
    }
    return "errorCodeUnknown";
}
