#include "kestrel/debugger/profiler/DisplayListDump.h"

#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr int32_t kEmptyCoordinate = 0x7FFFFFF;
constexpr uint32_t kFirstSpecialId = 0xFFF0;
// Deeper nodes are left out rather than taking the frame-timing thread's stack.
constexpr int32_t kDeepestLevel = 256;

const char* const kLowKinds[] = {"shape", "bits",   "button",    "font",        "text",       "sound",
                                 "sprite", "morph", "command",   "editText",    "video",      "behavior",
                                 "imageSprite", "binaryData", "newText"};
const char* const kHighKinds[] = {"external",         "spriteExternal", "root",         "lost",
                                  "newExternalShape", "newTextLine",    "newSound",     "Oprhaned",
                                  "newBitmap",        "DisplayRoot",    "newButton",    "newVideo",
                                  "newShape",         "newTextField",   "dataClip",     "spritePlaceholder",
                                  "externalThreadRoot", "threadRoot",   "bitmapBug"};

const char* const kTagNames[92] = {
    nullptr,
    "stagShowFrame", "stagDefineShape", "stagFreeCharacter", "stagPlaceObject", "stagRemoveObject",
    "stagDefineBits", " stagDefineButton", "stagJPEGTables", "stagSetBackgroundColor", "stagDefineFont",
    "stagDefineText", "stagDoAction", "stagDefineFontInfo", "stagDefineSound", "stagStartSound",
    "stagStopSound", "stagDefineButtonSound", "stagSoundStreamHead", "stagSoundStreamBlock",
    "stagDefineBitsLossless", "stagDefineBitsJPEG2", "stagDefineShape2", "stagDefineButtonCxform",
    "stagProtect", "stagPathsArePostScript", "stagPlaceObject2", "", "stagRemoveObject2", "stagSyncFrame",
    "stagFreeAll", "", "stagDefineShape3", "stagDefineText2", "stagDefineButton2", "stagDefineBitsJPEG3",
    "stagDefineBitsLossless2", "stagDefineEditText", "stagDefineMouseTarget", "stagDefineSprite",
    "stagNameCharacter", "stagProductInfo", "stagDefineTextFormat", "stagFrameLabel", "stagDefineButton2",
    "stagSoundStreamHead2", "stagDefineMorphShape", "stagFrameTag", "stagDefineFont2", "stagGenCommand",
    "stagDefineCommandObj", "stagCharacterSet", "stagFontRef", "stagDefineFunction", "stagPlaceFunction",
    "stagGenTagObject", "stagExportAssets", "stagImportAssets", "stagEnableDebugger", "stagDoInitAction",
    "stagDefineVideoStream", "stagVideoFrame", "stagDefineFontInfo2", "stagDebugID", "stagEnableDebugger2",
    "stagScriptLimits", "stagSetTabIndex", "", "", "stagFileAttributes", "stagPlaceObject3",
    "stagImportAssets2", "stagDoABC", "stagDefineFontAlignZones", "stagCSMSettings", "stagDefineFont3",
    "stagSymbolClass", "stagMetadata", "stagDefineScalingGrid", "stagDefineDeviceVideo", "", "",
    "stagDoABC2", "stagDefineShape4", "stagDefineMorphShape2", "stagPlaceImagePrivate",
    "stagDefineSceneAndFrameLabelData", "stagDefineBinaryData", "stagDefineFontName", "stagStartSound2",
    "stagDefineBitsJPEG4", "stagDefineFont4",
};

const char* KindName(int32_t kind) {
    if (kind >= 0 && kind < 15) return kLowKinds[kind];
    if (kind >= 96 && kind <= 114) return kHighKinds[kind - 96];
    return "none";
}

// One piece of the dump, cut at the end of its buffer.
class Piece {
public:
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text_ + length_, sizeof text_ - length_, format, args);
        va_end(args);
        if (n > 0) length_ = std::min(length_ + size_t(n), sizeof text_ - 1);
    }
    void SendTo(ProfilerClientSink* sink) {
        if (length_ > 0) sink->Send(text_, length_);
        length_ = 0;
    }

private:
    char text_[4096];
    size_t length_ = 0;
};

}  // namespace

void DumpDisplayList(const SObject* node, int32_t level, ProfilerClientSink* sink) {
    if (!node || !sink) return;
    Piece piece;
    if (level == 0) piece.Add("<displaylist>");
    const CharacterDef* ch = node->character;
    const char* element = ch ? KindName(ch->type) : "none";
    const uint32_t tag = ch ? ch->id : 0, stag = ch ? ch->tagCode : 0;
    const int32_t xmin = ch ? ch->edgeBounds.xmin : kEmptyCoordinate, xmax = ch ? ch->edgeBounds.xmax : kEmptyCoordinate;
    const int32_t ymin = ch ? ch->edgeBounds.ymin : kEmptyCoordinate, ymax = ch ? ch->edgeBounds.ymax : kEmptyCoordinate;
    piece.Add("<%s", element);
    if (!node->name.empty()) piece.Add(" name=\"%s\"", node->name.c_str());
    if (tag < kFirstSpecialId) {
        if (stag >= 1 && stag <= 91) piece.Add(" stag=\"%s\"", kTagNames[stag]);
        if (tag != 0) piece.Add(" tag=\"%u\"", tag);
    } else {
        piece.Add(" stag=\"%s\"", KindName(int32_t(100 + tag - kFirstSpecialId)));
    }
    if (node->depth >= 2) piece.Add(" depth=\"%d\"", node->depth);
    if (xmin != 0 && xmin != kEmptyCoordinate) piece.Add(" x=\"%d\"", xmin / 20);
    if (ymin != 0 && ymin != kEmptyCoordinate) piece.Add(" y=\"%d\"", ymin / 20);
    if (xmax != xmin) piece.Add(" width=\"%d\"", (xmax - xmin) / 20);
    if (ymax != ymin) piece.Add(" height=\"%d\"", (ymax - ymin) / 20);
    if (!(node->flags & SObject::kVisible)) piece.Add(" visible =\"false\"");
    if (node->flags & SObject::kChanged) piece.Add(" dirty =\"true\"");
    if (node->HasCacheReasons()) piece.Add(" isSurface =\"true\"");
    piece.Add(">");
    piece.SendTo(sink);
    if (level < kDeepestLevel)
        for (const SObject* child = node->firstChild; child; child = child->nextSibling)
            DumpDisplayList(child, level + 1, sink);
    piece.Add("</%s>\n", element);
    if (level == 0) piece.Add("</displaylist>");
    piece.SendTo(sink);
}
