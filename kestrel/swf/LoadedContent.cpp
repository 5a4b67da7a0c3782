// Loaded images and whole MP3 files rewritten into small movies that the intake then plays
// like any other: an image becomes one frame showing the bitmap at depth 1, an MP3 file one
// sound character.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "kestrel/media/codecs/MP3FrameHeader.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/MovieWriter.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"

namespace {

constexpr int32_t kTwipsPerPixel = 20;
constexpr uint16_t kImageBitmapId = 1;
constexpr uint16_t kImageShapeId = 2;
constexpr uint16_t kNoBitmapId = 0xFFFF;
constexpr uint16_t kImageDepth = 1;
// Clipped bitmap fills; the non-smoothed form from version 8 on.
constexpr uint8_t kClippedBitmapFill = 0x41;
constexpr uint8_t kClippedBitmapFillHard = 0x43;
// Scale 20.0 in both directions (22-bit fields), no rotation, no translation.
constexpr uint8_t kTwentyTimesMatrix[] = {0xD9, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00};
// End and start of image markers ahead of a JPEG's own bytes.
constexpr uint8_t kJpegPrefix[] = {0xFF, 0xD9, 0xFF, 0xD8};
constexpr uint32_t kAttrScript3 = 0x8;
// The loaded-sound form of DefineSound, and its format byte: MP3, 44 kHz, 16-bit, stereo.
constexpr uint16_t kTagLoadedSound = 1022;
constexpr double kMixRate = 44100.0;
// The header: signature, version, file length at offset 4.
constexpr size_t kFileLengthOffset = 4;

void WriteHeader(MovieWriter& w, uint8_t version, int32_t width, int32_t height)
{
    w.Bytes(reinterpret_cast<const uint8_t*>("FWS"), 3);
    w.U8(version);
    w.U32(0); // patched once the movie is written
    w.Rect(0, width, 0, height);
    w.U16(0x0C00); // 12.0 frames per second, 8.8 fixed
    w.U16(1);
}

void WriteEnd(MovieWriter& w)
{
    w.OpenTag(stagEnd, false);
    w.CloseTag();
    w.PatchU32(kFileLengthOffset, uint32_t(w.Length()));
}

} // namespace

uint8_t ScriptPlayer::ConvertedVersion() const
{
    int32_t v = GetMovieVersion();
    if (script3Loader)
        return uint8_t(std::min(std::max(v, 9), 255));
    return uint8_t(v > 6 ? std::min(v, 255) : 6);
}

void ScriptPlayer::ConvertLoadedContent(const uint8_t* bytes, int32_t length, int32_t converter)
{
    if (!bytes || length <= 0)
        return;
    if (converter == kConvertMp3) {
        ConvertLoadedMp3(bytes, length);
        return;
    }
    // Without a readable header no movie is made; the empty movie still starts.
    int32_t width = 0, height = 0;
    if (!host || !host->ReadImageSize(loadKind, bytes, length, &width, &height) || width <= 0 || height <= 0)
        return;
    const int32_t w = int32_t(std::min<int64_t>(int64_t(width) * kTwipsPerPixel, INT32_MAX / 2));
    const int32_t h = int32_t(std::min<int64_t>(int64_t(height) * kTwipsPerPixel, INT32_MAX / 2));
    const bool jpeg = converter == kConvertJpeg;
    const uint8_t version = ConvertedVersion();
    MovieWriter out;
    WriteHeader(out, version, w, h);
    if (!script3Loader) {
        // The bitmap.
        out.OpenTag(stagDefineBitsJPEG2, true);
        out.U16(kImageBitmapId);
        if (jpeg)
            out.Bytes(kJpegPrefix, sizeof kJpegPrefix);
        out.Bytes(bytes, size_t(length));
        out.CloseTag();
        // A rectangle filled with it.
        out.OpenTag(stagDefineShape, true);
        out.U16(kImageShapeId);
        out.Rect(0, w, 0, h);
        out.U8(2);
        const uint8_t fill = version >= 8 ? kClippedBitmapFillHard : kClippedBitmapFill;
        for (uint16_t bitmap : {kNoBitmapId, kImageBitmapId}) {
            out.U8(fill);
            out.U16(bitmap);
            out.Bytes(kTwentyTimesMatrix, sizeof kTwentyTimesMatrix);
        }
        out.U8(0);    // no line styles
        out.U8(0x20); // 2 fill bits, 0 line bits
        out.Bits(0, 1); // style change: fill style 1 and a move
        out.Bits(0b00101, 5);
        const int moveBits = MovieWriter::SignedBits(std::max(w, h));
        out.Bits(uint32_t(moveBits), 5);
        out.Bits(uint32_t(w), moveBits);
        out.Bits(uint32_t(h), moveBits);
        out.Bits(2, 2);
        out.StraightEdge(-w, false);
        out.StraightEdge(-h, true);
        out.StraightEdge(w, false);
        out.StraightEdge(h, true);
        out.Bits(0, 6); // end of shape
        out.Flush();
        out.CloseTag();
        out.OpenTag(stagPlaceObject2, false);
        out.U8(0x02);
        out.U16(kImageDepth);
        out.U16(kImageShapeId);
        out.CloseTag();
    } else {
        out.OpenTag(stagFileAttributes, true);
        out.U32(kAttrScript3);
        out.CloseTag();
        // The bitmap with an alpha offset past the image: no alpha data.
        out.OpenTag(stagDefineBitsJPEG4, true);
        out.U16(kImageBitmapId);
        out.U32(uint32_t(length) + 2 + (jpeg ? 4 : 0));
        out.U16(uint16_t(std::lround(std::clamp(loaderDeblocking, 0.0, 255.0) * 256.0)));
        if (jpeg)
            out.Bytes(kJpegPrefix, sizeof kJpegPrefix);
        out.Bytes(bytes, size_t(length));
        out.CloseTag();
        // The bitmap placed as an image at depth 1.
        out.OpenTag(stagPlaceImagePrivate, false);
        out.U16(kImageBitmapId);
        out.U16(kImageDepth);
        out.Rect(0, w, 0, h);
        out.CloseTag();
    }
    out.OpenTag(stagShowFrame, false);
    out.CloseTag();
    WriteEnd(out);
    ParseMovieData(out.Data(), int32_t(out.Length()));
}

bool ScriptPlayer::ScanMp3File(const uint8_t* bytes, int64_t length, int64_t* start, uint32_t* samples44)
{
    // The audio starts at the first frame that a second one follows; the samples of the
    // consecutive frames from there are counted.
    codecs::MP3FrameHeader first;
    int64_t at = 0;
    while (length - at > 3 && Mp3FrameAt(bytes, length, at, &first) <= 0)
        ++at;
    if (length - at <= 3 || first.sampleRate <= 0)
        return false;
    int64_t samples = 0;
    for (int64_t p = at; length - p > 3;) {
        codecs::MP3FrameHeader h;
        if (bytes[p] != 0xFF || !codecs::MP3FrameHeader::Parse(bytes + p, &h) || h.frameLengthBits < 32)
            break;
        samples += h.samplesPerFrame;
        p += h.frameLengthBits / 8;
    }
    *start = at;
    *samples44 = uint32_t(std::llround(kMixRate / first.sampleRate * double(samples)));
    return true;
}

void ScriptPlayer::ConvertLoadedMp3(const uint8_t* bytes, int32_t length)
{
    int64_t start = 0;
    uint32_t samples44 = 0;
    if (!ScanMp3File(bytes, length, &start, &samples44))
        return;
    if (start >= 10 && std::memcmp(bytes, "ID3", 3) == 0)
        loadedMp3Tag_.assign(bytes, bytes + start);
    MovieWriter out;
    WriteHeader(out, ConvertedVersion(), kTwipsPerPixel, kTwipsPerPixel);
    out.OpenTag(kTagLoadedSound, true);
    out.U16(1);
    out.U8(kMp3FileSoundFormat);
    out.U32(samples44);
    out.U16(0);
    out.Bytes(bytes + start, size_t(length - start));
    out.CloseTag();
    WriteEnd(out);
    ParseMovieData(out.Data(), int32_t(out.Length()));
}
