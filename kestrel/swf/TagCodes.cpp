/*
 * Turns a numeric SWF tag code into its name by direct lookup in a constant table, giving null for
 * codes without one.
 */
#include "kestrel/swf/TagCodes.h"

namespace {

// Indexed by code; null where the program keeps no name.
const char* const kTagNames[] = {
    "stagEnd", "stagShowFrame", "stagDefineShape", "stagFreeCharacter", "stagPlaceObject",
    "stagRemoveObject", "stagDefineBits", "stagDefineButton", "stagJPEGTables", "stagSetBackgroundColor",
    "stagDefineFont", "stagDefineText", "stagDoAction", "stagDefineFontInfo", "stagDefineSound",
    "stagStartSound", "stagStopSound", "stagDefineButtonSound", "stagSoundStreamHead",
    "stagSoundStreamBlock", "stagDefineBitsLossless", "stagDefineBitsJPEG2", "stagDefineShape2",
    "stagDefineButtonCxform", "stagProtect", "stagPathsArePostScript", "stagPlaceObject2", nullptr,
    "stagRemoveObject2", "stagSyncFrame", "stagFreeAll", nullptr, "stagDefineShape3", "stagDefineText2",
    "stagDefineButton2", "stagDefineBitsJPEG3", "stagDefineBitsLossless2", "stagDefineEditText",
    "stagDefineMouseTarget", "stagDefineSprite", "stagNameCharacter", "stagProductInfo",
    "stagDefineTextFormat", "stagFrameLabel", "stagDefineButton2", "stagSoundStreamHead2",
    "stagDefineMorphShape", "stagFrameTag", "stagDefineFont2", "stagGenCommand", "stagDefineCommandObj",
    "stagCharacterSet", "stagFontRef", "stagDefineFunction", "stagPlaceFunction", "stagGenTagObject",
    "stagExportAssets", "stagImportAssets", "stagEnableDebugger", "stagDoInitAction",
    "stagDefineVideoStream", "stagVideoFrame", "stagDefineFontInfo2", "stagDebugID",
    "stagEnableDebugger2", "stagScriptLimits", "stagSetTabIndex", nullptr, nullptr, "stagFileAttributes",
    "stagPlaceObject3", "stagImportAssets2", "stagDoABC", "stagDefineFontAlignZones", "stagCSMSettings",
    "stagDefineFont3", "stagSymbolClass", "stagMetadata", "stagDefineScalingGrid", "stagDefineDeviceVideo",
    nullptr, nullptr, "stagDoABC2", "stagDefineShape4", "stagDefineMorphShape2", "stagPlaceImagePrivate",
    "stagDefineSceneAndFrameLabelData", "stagDefineBinaryData", "stagDefineFontName", "stagStartSound2",
    "stagDefineBitsJPEG4", "stagDefineFont4",
};
// The array takes its size from its initialisers, so a dropped or extra entry would still compile
// and shift the names after it. The count catches that, though not two swapped entries. 92 entries
// cover codes 0 to 91, so the upper bound in SwfTagName must change with it.
static_assert(sizeof(kTagNames) / sizeof(kTagNames[0]) == 92);

} // namespace

const char* SwfTagName(int code)
{
    // Code 0 is turned away too, so the entry at index 0 only keeps index equal to code.
    if (code < 1 || code > 91)
        return nullptr;
    // Still null for a gap inside the range, such as 27, so callers must check; 14 gives
    // "stagDefineSound". The string is a literal that nobody frees.
    return kTagNames[code];
}
