// What a display list does for movies loaded into its clips: it clears the clip that takes a
// loaded movie, and reads the size of loaded images for their conversion into movies.
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/render/bitmap/GifDecoder.h"
#include "kestrel/render/bitmap/JpegDecoder.h"
#include "kestrel/render/bitmap/JpegXrDecoder.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/bitmap/PngDecoder.h"
#include "kestrel/swf/SParser.h"
#include "kestrel/swf/ScriptPlayer.h"

void DisplayList::ClearClipForLoad(SObject* node)
{
    if (!node)
        return;
    InvalidateSubtree(node);
    DestroyChildren(node);
    if (node->ownThread)
        node->ownThread->flags |= ScriptThread::kFrozen;
}

bool DisplayList::ReadImageSize(int32_t kind, const uint8_t* bytes, int32_t length, int32_t* width, int32_t* height)
{
    if (!bytes || length <= 0)
        return false;
    PixelBuffer scratch;
    switch (kind) {
    case ScriptPlayer::kLoadPng: {
        PngDecoder png(bytes, size_t(length), &scratch);
        if (!png.ReadHeader())
            return false;
        *width = png.Width();
        *height = png.Height();
        return true;
    }
    case ScriptPlayer::kLoadGif: {
        GifDecoder gif(bytes, size_t(length), &scratch);
        if (!gif.ReadHeader())
            return false;
        *width = gif.Width();
        *height = gif.Height();
        return true;
    }
    case ScriptPlayer::kLoadJpeg: {
        SParser parser;
        parser.Attach(bytes, 0, length);
        JpegDecoder jpeg;
        bool fatal = false;
        if (!jpeg.Begin(&parser, &fatal) || !jpeg.ReadSize(&scratch))
            return false;
        *width = jpeg.ImageWidth();
        *height = jpeg.ImageHeight();
        return true;
    }
    case ScriptPlayer::kLoadAtf: {
        // The texture's own size: after the magic, the body's length (three bytes, or behind the
        // extended marker and version four unless the version is 0), then the format and the two
        // sides' logarithms.
        int32_t at = 6;
        if (length >= 8 && bytes[6] == 255) at = 8 + (bytes[7] != 0 ? 4 : 3);
        if (length < at + 3 || bytes[at + 1] > 12 || bytes[at + 2] > 12)
            return false;
        *width = 1 << bytes[at + 1];
        *height = 1 << bytes[at + 2];
        return true;
    }
    case ScriptPlayer::kLoadJpegXr: {
        JpegXrImageReader reader(bytes, size_t(length), &scratch);
        if (!reader.ReadHeader())
            return false;
        *width = reader.Width();
        *height = reader.Height();
        return true;
    }
    default:
        return false;
    }
}
