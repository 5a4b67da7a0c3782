// The texts of the player's constant strings, in their fixed order: the natives name event
// types and enumeration values by these indexes, so entries are never moved or removed. Some
// texts occur more than once; each index still interns to the one string of its text.
#include "kestrel/api/PlayerConstantStrings.h"

namespace kestrel_api {

namespace {

// clang-format off
constexpr const char* kPlayerConstantTexts[kPlayerConstantStringCount] = {
    /*   0 */ "", "activate", "activity", "netStreamCreate", "mediaTypeData", "handler", "args", "added",
    /*   8 */ "addedToStage", "browserZoomChange", "cancel", "change", "click", "rightClick", "middleClick", "close",
    /*  16 */ "closing", "complete", "connect", "data", "deactivate", "doubleClick", "enterFrame", "exitFrame", "error",
    /*  25 */ "focusIn", "focusOut", "frameConstructed", "frameLabel", "id3", "imeComposition", "imeStartComposition",
    /*  32 */ "init", "ioError", "uncaughtError", "html", "keyDown", "keyFocusChange", "keyUp", "link",
    /*  40 */ "menuItemSelect", "menuSelect", "mouseDown", "mouseFocusChange", "mouseLeave", "mouseMove", "mouseOut",
    /*  47 */ "mouseOver", "mouseUp", "rightMouseDown", "rightMouseUp", "middleMouseDown", "middleMouseUp",
    /*  53 */ "mouseWheel", "contextMenu", "netStatus", "sync", "code", "level", "description", "stream", "details",
    /*  62 */ "progress", "outputProgress", "removed", "removedFromStage", "render", "auto", "cpu", "gpu", "direct",
    /*  71 */ "resize", "rollOut", "rollOver", "releaseOutside", "scroll", "securityError", "select", "socketData",
    /*  79 */ "soundComplete", "status", "tabChildrenChange", "tabEnabledChange", "tabIndexChange", "textInput",
    /*  85 */ "timer", "proximityBegin", "proximityEnd", "proximityMove", "proximityOut", "proximityOver",
    /*  91 */ "proximityRollOut", "proximityRollOver", "unknown", "pen", "eraser", "mouse", "touchBegin", "touchEnd",
    /*  99 */ "touchMove", "touchOver", "touchOut", "touchRollOver", "touchRollOut", "touchTap", "gestureZoom",
    /* 106 */ "gesturePan", "gestureRotate", "gestureTwoFingerTap", "gesturePressAndTap", "gestureSwipe",
    /* 111 */ "gestureDirectionalTap", "keyboard", "mouse", "touch", "unload", "fullScreen",
    /* 117 */ "fullScreenInteractiveAccepted", "uploadCompleteData", "isRelatedObjectInaccessible",
    /* 120 */ "isMouseTargetInaccessible", "capture", "ideographicTop", "ideographicCenter", "ideographicBottom",
    /* 125 */ "roman", "ascent", "descent", "useDominantBaseline", "any", "lining", "oldStyle", "proportional",
    /* 133 */ "tabular", "space", "japanese", "prioritizeLeastAdjustment", "pushInKinsoku", "pushOutOnly", "minimum",
    /* 140 */ "common", "uncommon", "exotic", "unjustified", "allButLast", "allIncludingLast", "allButMandatoryBreak",
    /* 147 */ "rotate0", "rotate90", "rotate180", "rotate270", "title", "caps", "smallCaps", "uppercase", "lowercase",
    /* 156 */ "capsAndSmallCaps", "valid", "possiblyInvalid", "invalid", "static", "kestrel", "generic", "postscript",
    /* 164 */ "start", "begin", "update", "end", "decimal", "cut", "copy", "paste", "clear", "selectAll", "success",
    /* 175 */ "emergency", "insufficientWidth", "arrow", "button", "hand", "ibeam", "embeddedCFF", "cff",
    /* 183 */ "horizontalStem", "searchText", "applyNonLinearScaling", "renderAsEmbedded", "input", "dynamic", "left",
    /* 190 */ "center", "right", "justify", "all", "none", "square", "round", "bevel", "miter", "pad", "reflect",
    /* 201 */ "repeat", "linear", "radial", "linearRGB", "rgb", "evenOdd", "nonZero", "positive", "negative", "<", ">",
    /* 212 */ "==", "!=", "<=", ">=", "opaque", "normal", "layer", "multiply", "screen", "lighten", "darken",
    /* 223 */ "difference", "add", "subtract", "invert", "alpha", "erase", "overlay", "hardlight", "shader", "bevel",
    /* 233 */ "glow", "inner", "outer", "full", "open", "*", "block", "inline", "name", "invoke", "text", "info",
    /* 245 */ "clamp", "color", "wrap", "ignore", "networkError", "diskError", "verifyError", "bold", "italic",
    /* 254 */ "boldItalic", "on", "off", "default", "normal", "pixel", "subpixel", "crt", "lcd", "advanced", "light",
    /* 265 */ "horizontal", "vertical", "httpStatus", "writeExternal", "readExternal", "asyncError", "post", "POST",
    /* 273 */ "get", "GET", "checkPolicyFile", "bufferTime", "auto", "always", "never", "filter", "Transient", "device",
    /* 283 */ "embedded", "regular", "bold", "italic", "boldItalic", "save", "zoom", "quality", "play", "loop",
    /* 293 */ "rewind", "forwardAndBack", "print", "float", "float2", "float3", "float4", "int", "int2", "int3", "int4",
    /* 304 */ "bool", "bool2", "bool3", "bool4", "matrix2x2", "matrix3x3", "matrix4x4", "full", "fast", "eulerAngles",
    /* 314 */ "axisAngle", "quaternion", "sampleData", "deviceAdded", "deviceRemoved", "deviceUnusable", "allComplete",
    /* 321 */ "zlib", "deflate", "unsupportedError", "noError", "memoryAllocationError", "illegalArgumentError",
    /* 327 */ "bufferOverflowError", "invalidAttrValue", "numberOverflowError", "invalidCharFound",
    /* 331 */ "truncatedCharFound", "errorCodeUnknown", "indexOutOfBoundsError", "platformAPIFailed", "unexpectedToken",
    /* 336 */ "patternSyntaxError", "parseError", "usingFallbackWarning", "usingDefaultWarning", "sorting", "matching",
    /* 342 */ "long", "medium", "short", "custom", "longAbbreviation", "shortAbbreviation", "standalone", "format",
    /* 350 */ "NaN", "LocalPublisher", "informational", "critical", "httpResponseStatus", "exiting", "resetBegin",
    /* 357 */ "resetSeek", "endSequence", "video", "onDemand", "onLoad", "stageVideoAvailability", "unavailable",
    /* 364 */ "available", "renderState", "software", "accelerated", "BT.601", "BT.709", "SMP240M", "USFCC", "RGB",
    /* 373 */ "noError", "wModeIncompatible", "userDisabled", "oldDriver", "contentTriggered", "userTriggered",
    /* 379 */ "softKeyboardActivate", "softKeyboardActivating", "softKeyboardDeactivate", "textInteractionModeChange",
    /* 383 */ "normal", "selection", "fragment", "vertex", "source operand 1", "source operand 2",
    /* 389 */ "destination operand", "disabled", "float1", "float2", "float3", "float4", "rgba", "bytes4", "zero",
    /* 398 */ "one", "sourceColor", "sourceAlpha", "oneMinusSourceAlpha", "oneMinusSourceColor", "destinationColor",
    /* 404 */ "destinationAlpha", "oneMinusDestinationAlpha", "oneMinusDestinationColor", "bgra", "compressed",
    /* 409 */ "compressedAlpha", "bgrPacked565", "bgraPacked4444", "staticDraw", "dynamicDraw", "baselineConstrained",
    /* 415 */ "baseline", "baselineExtended", "standard", "standardConstrained", "standardExtended", "rgbaHalfFloat",
    /* 421 */ "rgFloat", "rgbaFloat", "rFloat", "rgHalfFloat", "r", "bgraSRGB", "compressedSRGB", "compressedAlphaSRGB",
    /* 429 */ "compressedYCoCgAlpha", "compressedYCoCgAlphaSRGB", "frontAndBack", "always", "never", "less",
    /* 435 */ "lessEqual", "equal", "greaterEqual", "greater", "notEqual", "keep", "incrementSaturate",
    /* 442 */ "decrementSaturate", "invert", "incrementWrap", "decrementWrap", "set", "textureReady", "repeat", "clamp",
    /* 450 */ "clamp_u_repeat_v", "repeat_u_clamp_v", "nearest", "linear", "anisotropic2x", "anisotropic4x",
    /* 456 */ "anisotropic8x", "anisotropic16x", "mipnone", "mipnearest", "miplinear", "front", "back", "unknown",
    /* 464 */ "4:4:4", "4:2:2", "4:2:0", "throttle", "pause", "resume", "videoFrame", "low", "high", "best", "8x8",
    /* 475 */ "16x16", "8x8linear", "16x16linear", "alert", "badge", "sound", "notification", "token", "suspend",
    /* 484 */ "workerState", "channelMessage", "channelState", "HLS", "avStatus", "avPlayState", "avManifestLoad",
    /* 491 */ "avLoadInfo", "avStreamSwitch", "avDictionaryData", "audio", "aggressive", "moderate", "conservative",
    /* 498 */ "manual", "audiopid", "audiodescription", "audiolanguage", "videodescription", "datadescription", "DASH",
    /* 505 */ "avPauseAtPeriodEnd", "avHttpResponseStatus", "ISOBMFF", "audioOutputChange", "userSelection",
    /* 510 */ "deviceChange",
};
// clang-format on

}  // namespace

// Maps a constant's fixed index to its English text without allocating or interning. The result
// points at a string literal, so it lives as long as the program and must not be freed or written
// to. Two indexes can give equal texts: 245 and 449 both read "clamp", and 194 alone reads "none".
// Callers that care which constant they have must therefore keep the index, because the text does
// not lead back to one index, and pointer equality between two results says nothing reliable about
// their texts.
const char* PlayerConstantStringText(uint32_t index) {
    // The index is unsigned, so one comparison guards both ends: a negative number converted to
    // uint32_t becomes huge and also gives null. With a count of 511, index 510 gives
    // "deviceChange" and 511 gives null, while index 0 gives an empty string, which is not null,
    // so a caller must test the pointer and not the length to detect the end. The same count sizes
    // the array: an entry too many fails to compile, but an entry too few leaves a null slot at
    // the tail that passes this check, so count and table must change together.
    return index < kPlayerConstantStringCount ? kPlayerConstantTexts[index] : nullptr;
}

}  // namespace kestrel_api
