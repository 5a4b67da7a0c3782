#include "kestrel/debugger/profiler/DisplayListDump.h"

#include "kestrel/platform/host/Canvas.h"
#include "kestrel/render/CharacterPixels.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/video/VideoDecompressor.h"
#include "kestrel/swf/CharacterDef.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <string>

namespace {

constexpr int32_t kEmptyCoordinate = 0x7FFFFFF;
constexpr uint32_t kFirstSpecialId = 0xFFF0;
// Deeper nodes are left out rather than taking the frame-timing thread's stack.
constexpr int32_t kDeepestLevel = 256;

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

const char* const kFillKinds[] = {"solid", "bitmap", "gradient", "lcd", "crt", "clip", "3d", "shader", "zeroalpha"};
// Pixel format of a bitmap whose pixels a producer (a video) makes.
constexpr uint32_t kProducedFormat = 6;

const char* KindName(int32_t kind) {
    const char* name = CharacterKindName(kind);
    return name ? name : "none";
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
    // A text of the movie's (an instance name, a URL) inside an attribute's quotes: a quote,
    // '<' or '&' in it must not end the attribute or start markup the tool would read.
    void AddAttributeText(const std::string& text) {
        for (char c : text) {
            if (c == '\0') continue;  // would end the text early for the tool
            const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : nullptr;
            if (entity)
                Add("%s", entity);
            else
                Add("%c", c);
        }
    }
    void SendTo(ProfilerClientSink* sink) {
        if (length_ > 0) sink->Send(text_, length_);
        length_ = 0;
    }

private:
    char text_[4096];
    size_t length_ = 0;
};

// The fills the node was last drawn with, one element each.
void DumpFills(const SObject* node, Piece& piece, ProfilerClientSink* sink) {
    if (!node->renderObject) return;
    for (const RFillStyle* fill = node->renderObject->data.fills; fill; fill = fill->next) {
        piece.Add("<rcolor type=\"%s\"", fill->type < std::size(kFillKinds) ? kFillKinds[fill->type] : "");
        if (fill->compositeMode != kCompositeOpaque) piece.Add(" transparent =\"true\"");
        const BitmapFillData* bitmap = fill->type == kFillBitmap ? fill->Bitmap() : nullptr;
        if (bitmap && bitmap->bitmap) {
            const PixelBuffer* b = bitmap->bitmap;
            piece.Add(" bmWidth =\"%d\" bmHeight =\"%d\" format=\"%s\"", b->Width(), b->Height(),
                      b->Format() == kProducedFormat ? "YUV" : "RGB");
            // The fill codes of the file format: bit 1 set is a hard (unsmoothed) fill.
            if (!(bitmap->fillCode & 2)) piece.Add(" smooth =\"true\"");
        }
        piece.Add("/>");
        piece.SendTo(sink);
    }
}

// A video node's decoder: its codec as its description names it, and the stream it is fed
// from when a stream feeds it. Frames are decoded in software here, never by an external
// decoder.
void DumpVideo(PixelProducer* producer, Piece& piece, ProfilerClientSink* sink) {
    if (!producer) return;
    std::string codec;
    std::string description;
    const auto* decoder = dynamic_cast<const VideoDecompressor*>(producer);
    if (decoder && decoder->GetDescription(&description)) {
        // "Software,<codec>,<vendor>,,"
        const size_t first = description.find(',');
        if (first != std::string::npos)
            codec = description.substr(first + 1, description.find(',', first + 1) - first - 1);
    }
    piece.Add("<codec type =\"");
    piece.AddAttributeText(codec.empty() ? std::string("unknown") : codec);
    piece.Add("\" accelerated=\"%s\"/>", "none");
    if (decoder && !decoder->StreamUrl().empty()) {
        piece.Add("<stream url =\"");
        piece.AddAttributeText(decoder->StreamUrl());
        piece.Add("\"/>");
    }
    piece.SendTo(sink);
}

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
    if (!node->name.empty()) {
        piece.Add(" name=\"");
        piece.AddAttributeText(node->name);
        piece.Add("\"");
    }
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
    if (ch && ch->type == kCharImageSprite && render::CharacterPixels::HoldsPixels(ch->imageSource))
        piece.Add(" isCharBitmap =\"true\"");
    // A target with pixels of its own (cached as a bitmap, filtered, in 3D) is a bitmap surface;
    // one that only clips to a scroll rectangle or paints a background is drawn directly.
    const RenderTarget* own = node->HasCacheReasons() ? node->Aux().ownRenderTarget : nullptr;
    if (own) {
        piece.Add(own->NeedsSurface() ? " isBitmapSurface =\"true\"" : " isSurface =\"true\"");
        if (own->HasFilters()) piece.Add(" hasFilters =\"true\"");
    }
    piece.Add(">");
    piece.SendTo(sink);
    DumpFills(node, piece, sink);
    if (own) {
        if (own->canvas)
            piece.Add("<canvas width =\"%d\" height =\"%d\" size =\"%d\"/>", own->canvas->Width(),
                      own->canvas->Height(), int32_t(own->canvas->GetByteSize()));
        if (own->filterOutput)
            piece.Add("<filterCanvas width =\"%d\" height =\"%d\" size =\"%d\"/>", own->filterOutput->Width(),
                      own->filterOutput->Height(), int32_t(own->filterOutput->GetByteSize()));
        piece.SendTo(sink);
    }
    if (ch && ch->type == kCharVideo) DumpVideo(node->Aux().attachedProducer, piece, sink);
    if (level < kDeepestLevel)
        for (const SObject* child = node->firstChild; child; child = child->nextSibling)
            DumpDisplayList(child, level + 1, sink);
    piece.Add("</%s>\n", element);
    if (level == 0) piece.Add("</displaylist>");
    piece.SendTo(sink);
}
