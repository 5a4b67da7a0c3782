// Behaviour that changed between content versions: flag n of a compatibility record's host
// word is on from a compatibility level on, the level following the movie's file version.
#pragma once

#include <cstdint>

#include "vm/core/AvmCore.h"

namespace kestrel_api::fixes {

// A label that names no frame of a timeline without a scene table throws (else frame 1).
constexpr int kLabelMissThrows = 0;
// The text engine: a graphic element without a graphic takes its place (from file version 11).
constexpr int kGraphicWithoutObject = 2;
// The text field's setSelection remembers the selection of a field that is not shown, and an
// unfocused field shows no selection unless alwaysShowSelection is set.
constexpr int kSelectionOfHiddenFields = 5;
// Text sizes above 127 points are kept (the first flag of level 3, which version 12 content
// gets: where no machine runs, version 12 is where the limit ends too).
constexpr int kLargeTextSizes = 6;
// Matrix3D: the closed-form determinant, and rotation axes normalised (both from level 4).
constexpr int kClosedFormDeterminant = 7;
constexpr int kNormalisedRotationAxis = 8;
// BitmapData.draw of another bitmap data may minify its pixels through half-size levels
// (bit 4 of the host word's fourth byte, from level 6).
constexpr int kBitmapDrawHalfLevels = 28;
// The text engine: characters of a symbol font take the font's re-mapping (from file version 13).
constexpr int kSymbolFontRemap = 16;
// The text engine: a tab with no room left on its line still advances a pixel (from file
// version 14).
constexpr int kTabMinimumAdvance = 19;
// The text field's replaceSelectedText replaces the remembered selection of an unfocused field.
constexpr int kReplaceRememberedSelection = 29;
// "allComplete" reaches its listeners without the machine's debugger support (bit 0x40 of the
// host word's sixth byte, which no level sets).
constexpr int kAllCompleteWithoutDebugger = 46;
// Stage3D: what a context takes from the compatibility record of the code that requested it.
constexpr int kStage3DStrictFormat = 37;
constexpr int kStage3DUploadLevelCheck = 38;
constexpr int kStage3DWaitOnReconfigure = 39;
constexpr int kStage3DReportFormatMismatch = 40;
constexpr int kStage3DUnmaskedStencilReference = 41;
constexpr int kStage3DClampConstrainedBounds = 42;
constexpr int kStage3DRenderTextureReadiness = 44;

// 0 up to version 9, the version less 9 up to 42, 34 (the newest) after.
constexpr int32_t compatibilityLevel(int32_t swfVersion)
{
    if (swfVersion <= 9)
        return 0;
    if (swfVersion <= 42)
        return swfVersion - 9;
    return 34;
}

// The host word of a level: the flags of every level up to it.
constexpr uint64_t hostFlagsForLevel(int32_t level)
{
    if (level < 2)
        return 0;
    if (level == 2)
        return 0x3F;
    if (level == 3)
        return 0x7F;
    if (level == 4)
        return 0x7FFFF;
    if (level == 5)
        return 0x7FFFFFF;
    if (level == 6)
        return 0x1FFFFFFFFull;
    if (level == 7)
        return 0x1FFFFFFFFFull;
    if (level == 8)
        return 0x7FFFFFFFFFull;
    if (level == 9)
        return 0xFFFFFFFFFFull;
    if (level == 10)
        return 0x3FFFFFFFFFFull;
    if (level <= 12)
        return 0x7FFFFFFFFFFull;
    if (level <= 16)
        return 0xFFFFFFFFFFFull;
    if (level <= 28)
        return 0x1FFFFFFFFFFFull;
    return 0x3FFFFFFFFFFFull;
}

// Whether the record of the running code (the newest one outside movies' code) has the fix.
inline bool FixOn(const corvex::AvmCore* core, int flag)
{
    return core->currentBugCompatibility()->isHostFlagSet(flag);
}

} // namespace kestrel_api::fixes
