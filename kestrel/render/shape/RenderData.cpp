/*
 * Turns one render request into a list of edges and a list of fills, both kept in a RenderData.
 * Build decides whether existing data still serves, then hands a shape, image, video frame, text
 * or recorded drawing to the matching builder. Images and videos become one filled rectangle,
 * shapes go through a parser, and drawings are replayed through an OutlineBuilder. Edges come from
 * the builder's pool, and the pool is noted in the data so that Free can return them there. A
 * video frame has to be decoded before it is built, and the two frame functions here choose and
 * decode the run that leads to it.
 */
#include "kestrel/render/shape/RenderData.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/raster/PathData.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/render/shape/OutlineBuilder.h"
#include "kestrel/render/shape/ShapeParser.h"
#include "kestrel/render/shape/StrokeBuilder.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptBuffer.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/TagCodes.h"

namespace kshape {

namespace {

// Stops the host when a shape fails to parse. The character itself must exist, while a missing
// movie or host makes the call do nothing.
void Halt(const CharacterDef* c)
{
    if (c->movie && c->movie->host)
        c->movie->host->Halt();
}

// A context without a target counts as no context: the builders then leave fills unprepared and
// take the subpixel factor from the request.
bool HasTarget(const RasterContext* rc)
{
    return rc && rc->target;
}

} // namespace

// Returns the edges to the pool they came from and drops the fills. The pool pointer stays, and
// measuredOnly is cleared, so the next Build finds neither edges nor fills and starts afresh.
void RenderData::Free()
{
    if (pool)
        pool->FreeList(edges);
    edges = nullptr;
    FreeFillList(fills);
    measuredOnly = false;
    deviceText.reset();
}

// Reports a matrix that squashes one whole axis to nothing, which shows as a zero pair (a, b) or
// (c, d). Bit 0 of kind says whether the float or the integer terms hold the values. Two parallel
// pairs, such as all four terms 1, have no area either but are not reported.
bool IsDegenerate(const SMATRIX& m)
{
    if (m.kind & 1)
        return (m.fa == 0 && m.fb == 0) || (m.fc == 0 && m.fd == 0);
    return (m.a == 0 && m.b == 0) || (m.c == 0 && m.d == 0);
}

// Decides first whether the data can be kept, then whether there is anything to build, and last
// which builder takes the request. The order matters: data made earlier is returned as kKept
// before the character, movie and matrix are looked at, so those tests affect new builds only.
BuildResult RenderDataBuilder::Build(RenderData& data, const RenderRequest& r)
{
    // Painted fills made for another raster context are rebuilt for the one in use (measured
    // fills were prepared for none and are dealt with below).
    if (data.fills && !data.measuredOnly && HasTarget(r.rasterContext) && data.fills->context != r.rasterContext)
        data.Free();
    if (!data.edges) {
        data.measuredOnly = r.measureOnly;
    } else {
        // Data built for painting also answers a measuring request, while measured data answers
        // only another measuring request. So paint then measure keeps the data, and measure then
        // paint goes on to the Free below.
        if (r.measureOnly || !data.measuredOnly)
            return BuildResult::kKept;
        // Measured data lacks prepared fills: painting needs it built again.
        data.Free();
    }
    // Fills without edges are left by a build that had paint but no outline, and count as built.
    // After a Free the list is null, so a rebuild gets past here.
    if (data.fills)
        return BuildResult::kKept;
    const CharacterDef* c = r.character;
    // An image sprite without an image shows a bitmap that a script attached, through a drawing.
    bool drawingKind = !c || c->type == kCharShape || c->type == kCharSprite || c->type == kCharSpriteExternal ||
                       c->type == kCharRoot || (c->type == kCharImageSprite && !c->imageSource);
    if (c && (!c->movie || c->movie->error != 0))
        return BuildResult::kNothing;
    if (!c && !r.drawing && !r.textField)
        return BuildResult::kNothing;
    // A shape squashed flat draws nothing from version 8 on; older content is built anyway.
    if (IsDegenerate(r.matrix) && (r.timelineVersion == RenderRequest::kNoTimeline || r.timelineVersion >= 8))
        return BuildResult::kNothing;
    data.measuredOnly = r.measureOnly;
    // A text line's glyph bitmaps are for painting the screen, and printed its device glyphs
    // are handed out as text; everything else (hit shapes, clips, bitmaps drawn of it, reading
    // back) takes its outlines.
    const bool paints = !r.measureOnly && !r.clipLayer && !r.outlineOnly && !r.readBack;
    const bool textLineGlyphs = r.deviceGlyphs || (HasTarget(r.rasterContext) && !r.rasterContext->bitmapDraw &&
                                                   r.rasterContext->subpixelFactor < 5);
    if (r.textLine && paints && textLineGlyphs && !r.scale9) {
        // kNothing from the glyph path is not the final answer: the request goes on to the outline
        // builders below.
        const BuildResult built = BuildTextLine(data, r);
        if (built != BuildResult::kNothing)
            return built;
    }
    // A drawing takes precedence over the character's own content for these types. An image sprite
    // that has an image source falls outside them and goes to BuildImage even when a drawing is
    // given.
    if (r.drawing && drawingKind)
        return BuildDrawing(data, r);
    // A script-made text field has a field and no character.
    if (!c)
        return r.textField ? BuildEditText(data, r) : BuildResult::kNothing;
    // Sprites and the root reach this switch only without a drawing, and end in the default case
    // with nothing to build.
    switch (c->type) {
    case kCharShape:
    case kCharMorph:
        return BuildShape(data, r);
    case kCharImageSprite:
        return BuildImage(data, r);
    case kCharVideo:
        return BuildVideo(data, r);
    case kCharText:
        return BuildText(data, r);
    case kCharEditText:
        return r.textField ? BuildEditText(data, r) : BuildResult::kNothing;
    default:
        return BuildResult::kNothing;
    }
}

// Sets up a ShapeParser over the character's tag bytes and lets it write straight into the fill
// and edge lists of the data. Morph shapes take the same route with their ratio and a different
// final call.
BuildResult RenderDataBuilder::BuildShape(RenderData& data, const RenderRequest& r)
{
    const CharacterDef* c = r.character;
    ShapeParser p;
    bool morph = c->type == kCharMorph;
    p.Init(c->movie, c->Data(), 0, c->dataLength, r.matrix);
    // The tag decides how the records are read: colours carry alpha in morphs and in DefineShape3
    // and 4, and the newer line style layout belongs to DefineShape4 and DefineMorphShape2. A
    // wrong choice would misread the bytes that follow.
    p.rgba = morph || c->tagCode == stagDefineShape3 || c->tagCode == stagDefineShape4;
    p.lineStyleKind = c->tagCode == stagDefineShape4 || c->tagCode == stagDefineMorphShape2 ? 2 : 0;
    p.smoothBitmaps = r.parentForcesSmoothing;
    bool windingVersion = r.timelineVersion == RenderRequest::kNoTimeline || r.timelineVersion >= 10;
    // The shape's flag for non-zero winding counts only from version 10 on or without a timeline.
    // The same shape under a version 9 timeline is filled even-odd, and a morph ignores the flag.
    p.nonZeroWinding = !morph && (c->shape.flags & 0x04) && windingVersion;
    p.ratio = morph ? r.ratio : 0;
    p.colorTransform = r.colorTransform;
    p.clipLayer = r.clipLayer;
    p.bitmaps = r.bitmaps;
    p.scale9 = r.scale9;
    p.subPixelFactor = r.subPixelFactor;
    p.rasterContext = HasTarget(r.rasterContext) ? r.rasterContext : nullptr;
    // A measuring build leaves the fills unprepared, which is why Build must discard such data
    // before painting.
    p.prepareFills = !r.measureOnly;
    p.fillList = &data.fills;
    p.version = c->movie->GetMovieVersion();
    if (r.rasterContext)
        p.activeVersion = r.rasterContext->movieVersion;
    p.edgePool = pool_;
    p.edgeList = &data.edges;
    // Has to be the pool the parser takes its edges from, since RenderData::Free returns them to
    // this one.
    data.pool = pool_;
    if (morph)
        p.BuildMorphEdges(r.outlineOnly);
    else
        p.BuildEdges(true, r.outlineOnly);
    // The error is read before the parser is released and acted on afterwards, so the release
    // happens on both paths.
    bool failed = p.Error();
    p.Release();
    if (failed) {
        Halt(c);
        return BuildResult::kError;
    }
    return BuildResult::kBuilt;
}

// Adds the four sides of a transformed rectangle with the fill on one side only and the non-zero
// rule. Snapping grows the rectangle outward to multiples of factor. It is skipped for a turned or
// skewed matrix, and for a factor of 1, where each unit is already a whole pixel.
void AddRectangleEdges(const SRECT& rect, const SMATRIX& m, RFillStyle* fill, EdgePool* pool, REdge** list,
                       int32_t version, int32_t factor, bool snapToPixels)
{
    // Corners numbered 0 (xmin, ymax), 1 (xmax, ymax), 2 (xmax, ymin), 3 (xmin, ymin).
    SPOINT c[4] = {TransformPoint(m, {rect.xmin, rect.ymax}), TransformPoint(m, {rect.xmax, rect.ymax}),
                   TransformPoint(m, {rect.xmax, rect.ymin}), TransformPoint(m, {rect.xmin, rect.ymin})};
    bool axisAligned = (m.kind & 1) ? (m.fb == 0 && m.fc == 0) : (m.b == 0 && m.c == 0);
    if (snapToPixels && factor > 1 && axisAligned) {
        // The double remainder makes this a floor for negative values too. With factor 4, down(-3)
        // is -4 and down(5) is 4, while up(5) is 8 and up(-3) is 0.
        auto down = [factor](int32_t v) { return int32_t(int64_t(v) - ((int64_t(v) % factor + factor) % factor)); };
        auto up = [&](int32_t v) { return down(int32_t(int64_t(v) + factor - 1)); };
        // Outward: the corners' own sides of the rectangle, whichever way the matrix turns it.
        int32_t xlo = std::min(c[0].x, c[1].x), xhi = std::max(c[0].x, c[1].x);
        // Corners 0 and 1 differ in x and corners 0 and 3 in y, and min and max take care of a
        // mirroring matrix. With factor 4, an x range of 5 to 10 becomes 4 to 12.
        int32_t ylo = std::min(c[0].y, c[3].y), yhi = std::max(c[0].y, c[3].y);
        for (SPOINT& p : c) {
            // When both sides lie on the same coordinate the first test wins for all corners, so a
            // rectangle without width is rounded down and stays without width.
            p.x = p.x == xlo ? down(p.x) : p.x == xhi ? up(p.x) : p.x;
            p.y = p.y == ylo ? down(p.y) : p.y == yhi ? up(p.y) : p.y;
        }
    }
    EdgeBuilder b;
    b.Init(version, pool, list);
    b.fill0 = fill;
    b.rule = REdge::kRuleNonZero;
    // Runs 0, 3, 2, 1 and back to 0, so the outline is closed and each side starts on the very
    // point where the last one ended.
    for (auto [from, to] : {std::pair{0, 3}, {3, 2}, {2, 1}, {1, 0}})
        b.AddCurve(SCurve::SetLine(c[from], c[to]));
}

namespace {

// The place of a bitmap shown at one texel a pixel moved onto whole pixels as `mode` says (1
// always, 2 only while `aligned`: unscaled and unturned); whether it was.
bool SnapToWholePixels(SMATRIX* m, int32_t factor, uint8_t mode, bool* aligned)
{
    // One texel is 20 twips and one pixel is factor device units, so showing them one to one needs
    // a scale of factor / 20: 0.2 for factor 4. `aligned` is written before any return, so the
    // caller may use it even when nothing was snapped.
    const double unit = double(factor) / 20.0;
    const Affine a = Affine::From(*m);
    *aligned = IsPositiveAxisAligned(*m) && std::fabs(a.a - unit) <= 10.0 / 65536 &&
               std::fabs(a.d - unit) <= 10.0 / 65536;
    // Below a factor of 2 device units are whole pixels already. Mode 1 also moves a scaled or
    // turned bitmap, but only its translation.
    if (factor < 2 || !(mode == 1 || (mode == 2 && *aligned)))
        return false;
    auto round = [factor](int32_t t) {
        // Adds half a pixel and rounds down, so halves go up. With factor 4, 5 becomes 4, 6
        // becomes 8, -6 becomes -4 and -7 becomes -8.
        int64_t v = int64_t(t) + factor / 2;
        return int32_t(v - ((v % factor + factor) % factor));
    };
    m->tx = round(m->tx);
    m->ty = round(m->ty);
    return true;
}

} // namespace

// Shows an image sprite as the rectangle of its bounds, filled with the source's pixels. An image
// without pixels returns before the fill and edge lists are touched.
BuildResult RenderDataBuilder::BuildImage(RenderData& data, const RenderRequest& r)
{
    const CharacterDef* c = r.character;
    CharacterDef* source = c->imageSource;
    PixelBuffer* pixels = source && r.bitmaps ? r.bitmaps->PixelsOf(source) : nullptr;
    if (!pixels || pixels->Width() <= 0 || pixels->Height() <= 0)
        return BuildResult::kNothing;
    RasterContext* rc = HasTarget(r.rasterContext) ? r.rasterContext : nullptr;
    // Edges and the fill's device matrix must be in the same units, so one factor is chosen here
    // and used for both.
    const int32_t factor = rc ? rc->subpixelFactor : r.subPixelFactor;
    data.pool = pool_;
    RFillStyle* f = NewFillStyle(&data.fills, 0);
    // A copy, because snapping may move it. The fill and the rectangle both use the moved matrix;
    // with the request's own in either place the picture would slide inside its outline.
    SMATRIX m = r.matrix;
    bool snap = false;
    // A clip layer needs only the area covered, so the fill gets no paint.
    if (r.clipLayer) {
        f->SetType(kFillNone);
    } else {
        ColourTransform ct = ToColourTransform(r.colorTransform);
        f->SetBitmap(&ct, pixels, SMATRIX{}, true, r.imageSmoothing);
        if (f->type == kFillBitmap && !r.measureOnly) {
            bool aligned = false;
            // The result is used twice: m has been moved here, and snap later asks
            // AddRectangleEdges to widen the rectangle to whole pixels.
            snap = SnapToWholePixels(&m, factor, r.pixelSnapping, &aligned);
            DeviceMatrix& dev = f->Bitmap()->device;
            if (aligned) {
                // One texel per pixel needs only an offset, from device pixels back to texels in
                // 1/65536 steps. With factor 4 and m.tx = 8 the image starts at pixel 2, and
                // dev.tx is -131072. The product is formed in 64 bits because a large translation
                // times 65536 would overflow 32.
                dev = DeviceMatrix{};
                dev.tx = int32_t(-(int64_t(m.tx) * 65536 / factor));
                dev.ty = int32_t(-(int64_t(m.ty) * 65536 / factor));
                dev.computed = 1;
            } else {
                // At any other scale the general matrix is needed. A texel measures 20 twips, and
                // kind 1 makes the float terms count.
                SMATRIX texelsToTwips{};
                texelsToTwips.kind = 1;
                texelsToTwips.fa = texelsToTwips.fd = 20.0f;
                BitmapDeviceMatrix(texelsToTwips, m, factor, nullptr, false, dev);
            }
            // A reduced, smoothed image with alpha covers whole pixels, so that its rim is not
            // faded twice: by the filtered alpha and by partial coverage.
            snap = snap || (r.imageSmoothing && pixels->HasAlpha() && dev.a > 0x10000 && dev.d > 0x10000);
        }
    }
    // Comes after the device matrix has been set, so that the fill is prepared with its final
    // placement.
    if (rc && !r.measureOnly)
        f->Prepare(rc);
    int32_t version = c->movie ? c->movie->GetMovieVersion() : 43;
    AddRectangleEdges(c->bounds, m, f, pool_, &data.edges, version, factor, snap);
    return BuildResult::kBuilt;
}

// Shows the decoded frame of the request on the character's bounds. It works like BuildImage,
// except that only the part inside the crop margins is stretched onto the bounds and nothing is
// snapped to pixels.
BuildResult RenderDataBuilder::BuildVideo(RenderData& data, const RenderRequest& r)
{
    const CharacterDef* c = r.character;
    PixelBuffer* frame = r.videoFrame;
    if (!frame || frame->Width() <= 0 || frame->Height() <= 0 || c->bounds.IsEmpty())
        return BuildResult::kNothing;
    // A frame that was never decoded has nothing to show, unless a producer feeds it.
    if (!frame->Bits() && !(frame->Format() == kPixelVideo && frame->Producer()))
        return BuildResult::kNothing;
    if (frame->notDisplayable) return BuildResult::kNothing;
    // The picture inside the crop margins; margins that leave none show nothing.
    const PixelBuffer::CropMargins& crop = frame->cropMargins;
    // Margins that meet leave no picture: 60 and 40 on a frame 100 wide are refused. The sums are
    // formed in 64 bits so that huge margins cannot wrap round to a small value.
    if (crop.left < 0 || crop.right < 0 || crop.top < 0 || crop.bottom < 0 ||
        int64_t(crop.left) + crop.right >= frame->Width() || int64_t(crop.top) + crop.bottom >= frame->Height())
        return BuildResult::kNothing;
    // Make takes both x values first, then both y values. A frame 176 wide with margins of 8 on
    // either side gives x from 8 to 168.
    const SRECT picture = SRECT::Make(crop.left, frame->Width() - crop.right, crop.top, frame->Height() - crop.bottom);
    RasterContext* rc = HasTarget(r.rasterContext) ? r.rasterContext : nullptr;
    const int32_t factor = rc ? rc->subpixelFactor : r.subPixelFactor;
    data.pool = pool_;
    RFillStyle* f = NewFillStyle(&data.fills, 0);
    if (r.clipLayer) {
        f->SetType(kFillNone);
    } else {
        const bool version8 = r.timelineVersion == RenderRequest::kNoTimeline || r.timelineVersion >= 8;
        // The picture's pixels onto the character's bounds (twips).
        const SMATRIX texelsToTwips = RectToRect(picture, c->bounds, version8);
        ColourTransform ct = ToColourTransform(r.colorTransform);
        f->SetBitmap(&ct, frame, SMATRIX{}, true, (c->video.flags & CharacterDef::Video::kSmoothing) != 0);
        if (f->type == kFillBitmap && !r.measureOnly)
            BitmapDeviceMatrix(texelsToTwips, r.matrix, factor, nullptr, false, f->Bitmap()->device);
    }
    if (rc && !r.measureOnly)
        f->Prepare(rc);
    AddRectangleEdges(c->bounds, r.matrix, f, pool_, &data.edges, c->movie ? c->movie->GetMovieVersion() : 43, factor,
                      false);
    return BuildResult::kBuilt;
}

namespace {

// The bytes of frame `i` of a video character, or null for a frame without data (or with a
// range outside the movie's bytes).
const uint8_t* VideoFrameBytes(const CharacterDef& video, int32_t i, int32_t* size)
{
    // The index is not checked here: it must lie below the count that SelectVideoFrames works out.
    // The size is written even when null is returned, so callers go by the pointer alone.
    const auto& v = video.video;
    const ScriptBuffer* buffer = video.movie ? video.movie->Buffer() : nullptr;
    const int64_t at = v.frameOffsets[size_t(i)];
    *size = v.frameLengths[size_t(i)];
    if (!buffer || !buffer->data || at < 0 || *size <= 0 || at + *size > buffer->length)
        return nullptr;
    return buffer->data + at;
}

} // namespace

// Chooses which frames to decode, in order, to get from the frame shown to the one asked for. A
// frame may build on those before it, so the run starts right after the frame shown or at a key
// frame. It decodes nothing itself; the decoder is only asked about key frames.
VideoFrameRun SelectVideoFrames(const CharacterDef& video, uint32_t position, uint16_t last,
                                VideoFrameDecoder* decoder)
{
    const auto& v = video.video;
    // The smallest of the three counts, so that a frame number below it can index both the offsets
    // and the lengths.
    const int32_t count = int32_t(std::min<size_t>({v.frameCount, v.frameOffsets.size(), v.frameLengths.size()}));
    VideoFrameRun run;
    if (count <= 0)
        return run;
    int32_t size = 0;
    // A fixed-frame video shows its frame whatever the ratio.
    const uint32_t chosen = v.fixedFrame != CharacterDef::Video::kFollowRatio ? v.fixedFrame : position;
    // Positions past the end wrap round: 12 in a video of 10 frames asks for frame 2.
    int32_t target = int32_t(chosen % uint32_t(count));
    // A frame without data keeps the one before it on screen, so the target moves down to the
    // nearest frame with bytes, or to -1 when there is none.
    while (target >= 0 && !VideoFrameBytes(video, target, &size))
        --target;
    // 0xFFFF: no frame shown yet.
    const int32_t shown = last == 0xFFFF ? -1 : int32_t(last);
    // When the frame is already shown the run is returned as constructed, which the caller takes
    // as nothing to decode.
    if (target < 0 || target == shown)
        return run;
    run.target = target;
    // Ordinary playback: the next frame follows on directly, with no search for a key frame and no
    // need of a decoder.
    if (shown >= 0 && target == shown + 1) {
        run.first = target;
        return run;
    }
    // Searches down from the target. With frame 3 shown and 8 wanted, frames 8 to 5 are tried as
    // key frames and at 4 the run simply continues from the one shown. With 8 shown and 3 wanted
    // there is no such shortcut, and a key frame at 3 or below is needed.
    for (int32_t k = target; k >= 0; --k) {
        // Going on from the frame shown costs less than any key frame below it.
        if (shown >= 0 && target > shown && k <= shown + 1) {
            run.first = shown + 1;
            return run;
        }
        const uint8_t* bytes = VideoFrameBytes(video, k, &size);
        if (bytes && decoder && decoder->IsKeyFrame(bytes, size)) {
            run.first = k;
            return run;
        }
    }
    // No key frame at or below the target, so there is no point from which it can be decoded. The
    // first frame was not set on this path.
    run.target = -1;
    return run;
}

// Decodes the selected run and returns the number of the last frame decoded, which the caller
// passes as `last` next time. When there is nothing to decode, or no decoder, that number comes
// back unchanged and the frame's flags are left alone.
uint16_t DecodeVideoFrames(const CharacterDef& video, uint32_t position, uint16_t last, VideoFrameDecoder* decoder,
                           PixelBuffer* frame) {
    const VideoFrameRun run = SelectVideoFrames(video, position, last, decoder);
    if (run.first < 0 || !decoder)
        return last;
    // Frames without data inside the run are passed over and do not count as shown. The target
    // does have data, so a completed run returns its number.
    for (int32_t i = run.first; i <= run.target; ++i) {
        int32_t size = 0;
        if (const uint8_t* bytes = VideoFrameBytes(video, i, &size)) {
            decoder->DecodeFrame(bytes, size);
            last = uint16_t(i);
        }
    }
    // BuildVideo refuses a frame that carries this flag, so it is cleared once a run has been
    // decoded.
    if (frame) frame->notDisplayable = false;
    return last;
}

namespace {

// One cubic as quadratic pieces: every piece takes the depth at which the first one met the
// tolerance (measured through the linear part of the pass matrix), five at the most.
struct CubicSplitter {
    Affine linear;
    // In device units. BuildDrawing sets it to the subpixel factor, which is one pixel.
    double tolerance = 4;
    // -1 until the first piece is accepted, then fixed for the rest of the curve. A splitter
    // therefore serves one cubic only; a second one would inherit the depth of the first.
    int32_t acceptedDepth = -1;
    std::vector<std::pair<double, double>> out; // control, anchor, control, anchor...

    // Replaces the cubic by one quadratic when that is close enough, and otherwise halves it and
    // tries both halves. Depth 5 is accepted unconditionally, so a cubic yields at most 32 pieces.
    void Split(const double p[4][2], int32_t depth)
    {
        double m[2], q[2];
        for (int k = 0; k < 2; ++k) {
            // m is the cubic's midpoint, and q the control point whose quadratic passes through
            // it. For coordinates 0, 4, 4, 0 the midpoint is 3 and q is 6, and the quadratic's own
            // midpoint is 6 / 2 = 3 again.
            m[k] = 0.125 * p[0][k] + 0.375 * p[1][k] + 0.375 * p[2][k] + 0.125 * p[3][k];
            q[k] = 2 * m[k] - (p[0][k] + p[3][k]) / 2;
        }
        bool accept = depth == acceptedDepth || depth >= 5;
        if (acceptedDepth == -1 && !accept) {
            // Written as a cubic, the quadratic has its first control point at 2/3 q + 1/3 p0, and
            // the distance from there to p[1] is the error. In the example above that is 4 against
            // 4, so no error. The second control point is off by the same amount the other way, so
            // one test covers both.
            double ex = p[1][0] - (2.0 / 3 * q[0] + p[0][0] / 3), ey = p[1][1] - (2.0 / 3 * q[1] + p[0][1] / 3);
            // The error is a difference of points, so the translation plays no part and only the
            // linear terms apply.
            double dx = linear.a * ex + linear.c * ey, dy = linear.b * ex + linear.d * ey;
            // Compares squares to avoid a root: with a tolerance of 4, an error shorter than 8
            // units passes.
            accept = (2 * tolerance) * (2 * tolerance) > dx * dx + dy * dy;
        }
        if (accept) {
            if (acceptedDepth == -1)
                acceptedDepth = depth;
            out.push_back({q[0], q[1]});
            out.push_back({p[3][0], p[3][1]});
            return;
        }
        // Halves the cubic by repeated midpoints. The first half ends and the second begins on the
        // same mid, so the pieces join without a gap.
        double a[4][2], b[4][2];
        for (int k = 0; k < 2; ++k) {
            double p01 = (p[0][k] + p[1][k]) / 2, p12 = (p[1][k] + p[2][k]) / 2, p23 = (p[2][k] + p[3][k]) / 2;
            double l = (p01 + p12) / 2, r = (p12 + p23) / 2, mid = (l + r) / 2;
            a[0][k] = p[0][k], a[1][k] = p01, a[2][k] = l, a[3][k] = mid;
            b[0][k] = mid, b[1][k] = r, b[2][k] = p23, b[3][k] = p[3][k];
        }
        // The first half must go first: it puts the pieces out in drawing order, and it fixes the
        // depth that the second half then follows.
        Split(a, depth + 1);
        Split(b, depth + 1);
    }
};

// Rounds to the nearest integer, halves to even in the default rounding mode, so 2.5 gives 2.
// Values outside the 32-bit range stick at its ends, because converting them directly would be
// undefined.
int32_t RoundCoord(double v)
{
    return int32_t(std::clamp(std::nearbyint(v), -2147483647.0, 2147483647.0));
}

} // namespace

// Measures a drawing by running it through BuildDrawing without emitting edges, then joins the
// areas recorded for its fills, strokes included. The last result is kept on the list itself.
SRECT DrawingBounds(const DrawCommandList& list, const SMATRIX& m, int32_t factor)
{
    // Hit tests ask for the same node under the same matrix over and over, and each measure
    // builds the whole drawing.
    DrawCommandList::MeasuredBounds& last = list.lastMeasured;
    auto same = [](const SMATRIX& x, const SMATRIX& y) {
        return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.tx == y.tx && x.ty == y.ty &&
               x.mode == y.mode;
    };
    // The key is the matrix and the factor, with nothing of the commands in it, so a kept result
    // holds only as long as the list is unchanged.
    if (last.valid && last.factor == factor && same(last.matrix, m))
        return last.bounds;
    // Declared before the builder and the scratch data so that it is destroyed after them: both
    // hold a pointer to it.
    EdgePool pool;
    RenderDataBuilder builder(&pool);
    RenderData scratch;
    RenderRequest r;
    r.drawing = &list;
    r.matrix = m;
    r.subPixelFactor = factor;
    r.measureOnly = true;
    FillBounds measured;
    // Called directly and not through Build, so its tests do not apply and a drawing under a
    // flattening matrix is measured too.
    builder.BuildDrawing(scratch, r, &measured);
    SRECT out;
    // A fill that no edge or stroke used has no recorded area and is passed over.
    for (RFillStyle* f = scratch.fills; f; f = f->next)
        if (const FillBounds::Pair* b = measured.Find(f))
            UnionRect(out, b->first);
    last.matrix = m;
    last.factor = factor;
    last.bounds = out;
    last.valid = true;
    return out;
}

// Replays the command list into an OutlineBuilder, making fills on the way. The pen, the start of
// the subpath, the current fill and the pending line are locals shared by the lambdas below.
// Positions are kept in the drawing's own coordinates and are mapped only when an edge is sent
// out, once through the matrix and once through the scale-9 grid.
BuildResult RenderDataBuilder::BuildDrawing(RenderData& data, const RenderRequest& r, FillBounds* measure)
{
    const DrawCommandList& list = *r.drawing;
    RasterContext* rc = HasTarget(r.rasterContext) ? r.rasterContext : nullptr;
    const int32_t factor = rc ? rc->subpixelFactor : r.subPixelFactor;
    const int32_t version = r.character && r.character->movie ? r.character->movie->GetMovieVersion() : 43;
    // A copy that snapping may move. Edges, fills and the outline builder all work from it, so it
    // must not change once they have started.
    SMATRIX m = r.matrix;
    // A script's Bitmap snaps its place as its pixel snapping says.
    if (bool aligned = false; list.pixelSnapping && !r.measureOnly && !r.scale9)
        SnapToWholePixels(&m, factor, list.pixelSnapping, &aligned);
    const Scale9Mapper* grid = r.scale9;
    data.pool = pool_;
    FillBounds stretchBounds;
    OutlineBuilder out(version, pool_, &data.edges, r.readBack, &stretchBounds, factor, nullptr, grid ? &m : nullptr);
    if (r.readBack)
        out.ReadBack();
    if (measure)
        out.MeasureOnly(measure);
    // Fills are prepared once their final placement is known: at once, or after a grid build.
    const bool prepareNow = rc && !r.measureOnly && !grid;
    // Numbers the fills in order of creation, including those of stroke paths and single
    // triangles.
    int32_t counter = 0;

    // The line style as last set. It is only a note: the fill is made and the stroke begun by the
    // first segment drawn with it, so a style that draws nothing leaves no fill behind.
    struct LinePaint {
        bool active = false;
        uint16_t flags = 0, miter = 0;
        int32_t width = 0, width9 = -1;
        const uint32_t* paint = nullptr; // the gradient command the line paints with, if any
        uint32_t argb = 0;
        // Whether the builder has been given the style for the current stroke path.
        bool started = false;
    } line;
    // Set once a segment has been drawn with a fill, so that a subpath without edges is not
    // closed.
    bool fillOpen = false;
    SPOINT penLocal{0, 0}, startLocal{0, 0};
    auto toDevice = [&](SPOINT p) { return TransformPoint(m, p); };
    auto toGrid = [&](SPOINT p) { return grid ? grid->Map(p) : TransformPoint(m, p); };
    // Maps a curve point by point. For a straight line the control point is worked out again from
    // the mapped ends, since rounding or the grid could move it off the line.
    auto curve = [&](const SCurve& local, auto map) {
        SCurve c{map(local.anchor1), map(local.control), map(local.anchor2), local.isLine};
        if (c.isLine)
            c.control = SCurve::SetLine(c.anchor1, c.anchor2).control;
        return c;
    };

    // Makes a new fill from a paint command, or a solid one when the command is null. Each call
    // adds a fill to the list, even for a paint used before.
    auto makeFill = [&](const uint32_t* cmd, uint32_t solidArgb) -> RFillStyle* {
        RFillStyle* f = NewFillStyle(&data.fills, counter++);
        if (r.clipLayer) {
            f->SetType(kFillNone);
        } else if (cmd && (cmd[0] & 0xFF) == DrawCommandList::kBitmapFill) {
            const DrawCommandList::BitmapRef* b = list.BitmapOf(cmd);
            PixelBuffer* pixels = b && b->bitmap ? b->bitmap->target : nullptr;
            ColourTransform ct = ToColourTransform(r.colorTransform);
            bool smooth = DrawCommandList::Byte(cmd, 7) != 0 || r.parentForcesSmoothing;
            f->SetBitmap(&ct, pixels, b ? b->matrix : SMATRIX{}, DrawCommandList::Byte(cmd, 6) == 0, smooth);
            if (f->type == kFillBitmap) {
                // A transform that lowers alpha lets the background show through even an opaque
                // bitmap, so the fill has to be blended over it.
                if (LowersAlpha(r.colorTransform))
                    f->compositeMode = kCompositeOver;
                BitmapDeviceMatrix(b->matrix, m, factor, nullptr, false, f->Bitmap()->device);
            }
        } else if (cmd && (cmd[0] & 0xFF) == DrawCommandList::kShaderFill) {
            const DrawCommandList::ShaderRef* sh = list.ShaderOf(cmd);
            ColourTransform ct = ToColourTransform(r.colorTransform);
            SMATRIX sm = sh ? sh->matrix : SMATRIX{};
            // A program the interpreter refuses leaves the fill without a job: it paints nothing.
            f->SetShader(&ct, sm, list.ShaderJobOf(cmd));
            BitmapDeviceMatrix(sm, m, factor, nullptr, false, f->Shader()->device);
        } else if (cmd && (cmd[0] & 0xFF) == DrawCommandList::kGradientFill) {
            const DrawCommandList::Gradient* g = list.GradientOf(cmd);
            uint32_t gf = uint32_t(DrawCommandList::Int(cmd, 24));
            uint16_t bits = uint16_t((gf & DrawCommandList::kLinearRgb ? 1 : 0) |
                                     (gf & DrawCommandList::kSpreadReflect ? kSpreadReflect : 0) |
                                     (gf & DrawCommandList::kSpreadRepeat ? kSpreadRepeat : 0));
            bool linear = DrawCommandList::Half(cmd, 6) == 1;
            ColourTransform ct = ToColourTransform(r.colorTransform);
            SMATRIX gm = g->matrix;
            // A flat gradient still paints: the collapsed axis gets a tiny extent. A matrix that
            // inverts keeps its terms, zeros and all (a quarter turn has a = d = 0).
            Affine a = Affine::From(gm);
            const bool singular = a.a * a.d - a.b * a.c == 0;
            if (singular && ((linear && a.d == 0) || (!linear && a.b == 0 && a.c == 0))) {
                // The patched values go into the float terms. A linear gradient with a = 2 and the
                // rest 0 gets d = 1, and a radial one with a = 3 and d = 0 gets d = 1e-6, so both
                // matrices can be inverted.
                gm.kind = 1;
                gm.fa = float(a.a == 0 && !linear ? 1e-6 : a.a), gm.fb = float(a.b), gm.fc = float(a.c);
                gm.fd = float(a.d == 0 ? (linear ? 1.0 : 1e-6) : a.d);
            }
            f->SetGradient(&ct, linear, bits, uint16_t(gf & DrawCommandList::kFocalMask), gm, g->record);
            if (LowersAlpha(r.colorTransform))
                f->compositeMode = kCompositeOver;
            GradientDeviceMatrix(gm, m, factor, bits, nullptr, false, f->Gradient()->device);
        } else {
            SetSolidArgb(f, solidArgb, r.colorTransform);
        }
        // Follows the branches above because preparation needs the device matrix. Under a grid it
        // waits for the loop at the end.
        if (prepareNow)
            f->Prepare(rc);
        // Lets a caller that asks for it trace each fill back to its command and colour.
        if (r.fillSources)
            r.fillSources->push_back({f, cmd, solidArgb});
        return f;
    };
    // Alpha is stored in hundredths of a level and capped: 12800 gives 128, 25500 gives 255, and
    // anything above also gives 255. The top byte of the colour word is dropped so that it cannot
    // mix with the alpha.
    auto solidArgb = [](const uint32_t* cmd, int32_t alphaAt, int32_t colourAt) {
        uint32_t alpha = std::min<uint32_t>(DrawCommandList::Half(cmd, alphaAt) / 100, 255);
        return alpha << 24 | (uint32_t(DrawCommandList::Int(cmd, colourAt)) & 0xFFFFFF);
    };
    // Draws the missing side of an open filled subpath, as an edge that strokes leave out. The pen
    // stays where it is, so a line going on from there is not disturbed.
    auto closeFill = [&] {
        if (out.HasFill() && fillOpen && !SamePoint(penLocal, startLocal)) {
            SCurve back = SCurve::SetLine(penLocal, startLocal);
            out.FillEdge(curve(back, toDevice), curve(back, toGrid));
        }
        fillOpen = false;
    };
    // Ends the path but not the style: the next segment starts a new stroke path with the same
    // line and a fill of its own.
    auto endStroke = [&] {
        out.EndLine();
        line.started = false;
    };
    // Sends one segment to the builder, starting the stroke first if a line is pending. The stroke
    // must be started before the edge is sent, or its first segment would be missing.
    auto segment = [&](const SCurve& local, bool movePen) {
        if (line.active && !r.outlineOnly && !line.started) {
            ShapeLineStyle style;
            style.fill = makeFill(line.paint, line.argb);
            // The style holds its width in 16 bits, so a wider line is held at 65535 instead of
            // wrapping to a thin one.
            style.width = uint16_t(std::min(line.width, 0xFFFF));
            style.miterLimit = line.miter;
            style.flags = uint16_t(line.flags & ~ShapeLineStyle::kHasFill);
            out.Line(style, 0, true, line.width9);
            line.started = true;
        }
        out.Edge(curve(local, toDevice), curve(local, toGrid));
        fillOpen = fillOpen || out.HasFill();
        if (movePen)
            penLocal = local.anchor2;
    };
    // Splits a cubic that starts at the pen and draws the pieces as ordinary curves. The error is
    // measured through the matrix, so an enlarged drawing gets more pieces than a small one.
    auto cubic = [&](SPOINT c1, SPOINT c2, SPOINT anchor) {
        CubicSplitter split;
        split.linear = Affine::From(m);
        split.tolerance = factor;
        const double p[4][2] = {{double(penLocal.x), double(penLocal.y)},
                                {double(c1.x), double(c1.y)},
                                {double(c2.x), double(c2.y)},
                                {double(anchor.x), double(anchor.y)}};
        split.Split(p, 0);
        // Controls and anchors alternate. Each piece starts at the pen, which is the rounded
        // anchor of the piece before, so rounding opens no gaps.
        for (size_t i = 0; i + 1 < split.out.size(); i += 2) {
            SPOINT q{RoundCoord(split.out[i].first), RoundCoord(split.out[i].second)};
            SPOINT a{RoundCoord(split.out[i + 1].first), RoundCoord(split.out[i + 1].second)};
            segment(SCurve::Set(penLocal, q, a), true);
        }
    };

    // The fill the next segments paint with and the command that made it.
    struct CurrentFill {
        RFillStyle* style = nullptr;
        const uint32_t* command = nullptr;
    } fill;
    // The old subpath has to be closed first, because closing uses the pen and start position that
    // are overwritten here.
    auto moveTo = [&](SPOINT p) {
        closeFill();
        endStroke();
        penLocal = p;
        startLocal = p;
    };
    // A whole path: its moves end subpaths like move-to commands; the path's winding rule
    // holds for its own edges only.
    auto drawPath = [&](const PathData& d, const uint32_t* c) {
        using L = DrawCommandList;
        // Both ranges are cut to the arrays they index, so a bad range in the command reads
        // nothing outside them.
        int32_t cmd = std::max(L::Int(c, 4), 0), endCmd = std::min(L::Int(c, 8), d.commands.count);
        int32_t v = std::max(L::Int(c, 12), 0), endV = std::min(L::Int(c, 16), d.values.count);
        if (fill.style)
            out.Fills(fill.style, nullptr, L::Int(c, 20) == L::kNonZero ? REdge::kRuleNonZero : REdge::kRuleEvenOdd);
        // Counts in points, not in numbers, from the current place in the values.
        auto at = [&](int32_t i) {
            return SPOINT{RoundCoord(d.values.data[v + 2 * i]), RoundCoord(d.values.data[v + 2 * i + 1])};
        };
        for (; cmd < endCmd; ++cmd) {
            int32_t code = d.commands.data[cmd];
            if (code < kPathNoOp || code > kPathCubicCurveTo)
                break;
            int32_t need = 2 * PathCommandPoints(code);
            if (int64_t(v) + need > endV) {
                // A command without its coordinates counts as a move to the origin: the open
                // subpath closes, the stroke ends, and what follows starts there.
                moveTo(SPOINT{0, 0});
                break;
            }
            switch (code) {
            case kPathMoveTo:
                moveTo(at(0));
                break;
            // The wide forms carry two points and use only the second, so that a move or line
            // takes as many numbers as a curve.
            case kPathWideMoveTo:
                moveTo(at(1));
                break;
            case kPathLineTo:
                segment(SCurve::SetLine(penLocal, at(0)), true);
                break;
            case kPathWideLineTo:
                segment(SCurve::SetLine(penLocal, at(1)), true);
                break;
            case kPathCurveTo:
                segment(SCurve::Set(penLocal, at(0), at(1)), true);
                break;
            case kPathCubicCurveTo:
                // Content before version 13 knows no cubics: the pen stays where it was.
                if (list.Version() >= 13)
                    cubic(at(0), at(1), at(2));
                break;
            default:
                break;
            }
            // Also runs for a cubic that was ignored, so that the commands after it read their own
            // coordinates.
            v += need;
        }
        // The commands outside paths fill even-odd, so the path's rule must not outlast it.
        if (fill.style)
            out.Fills(fill.style, nullptr, REdge::kRuleEvenOdd);
    };
    // A triangle mesh: every triangle is a closed path of its own; with texture coordinates and
    // a bitmap fill each triangle gets the bitmap mapped onto its corners.
    auto drawTriangles = [&](const PathData& d, const uint32_t* c) {
        using L = DrawCommandList;
        int32_t v0 = std::max(L::Int(c, 4), 0), v1 = std::min(L::Int(c, 8), d.values.count);
        int32_t i0 = std::max(L::Int(c, 12), 0), i1 = std::min(L::Int(c, 16), d.commands.count);
        int32_t t0 = std::max(L::Int(c, 20), 0), t1 = std::min(L::Int(c, 24), d.floats.count);
        int32_t culling = L::Int(c, 28);
        // Two numbers make a vertex and an odd one at the end is dropped: 7 values give 3
        // vertices.
        int64_t vertices = v1 > v0 ? (v1 - v0) / 2 : 0;
        int64_t texCount = t1 > t0 ? t1 - t0 : 0;
        // The number of texture values decides their layout, and it has to match exactly. For 4
        // vertices, 12 values mean three each and 8 mean two each; 10 fit neither, and the mesh is
        // then drawn with its plain fill.
        int32_t perVertex = vertices > 0 && texCount == vertices * 3 ? 3 : vertices > 0 && texCount == vertices * 2 ? 2 : 0;
        bool useIndices = i1 > i0;
        int64_t corners = useIndices ? i1 - i0 : vertices;
        PixelBuffer* texture = nullptr;
        bool repeat = false, smooth = false;
        if (perVertex && fill.style && fill.command && (fill.command[0] & 0xFF) == L::kBitmapFill &&
            !r.clipLayer) {
            const DrawCommandList::BitmapRef* b = list.BitmapOf(fill.command);
            texture = b && b->bitmap ? b->bitmap->target : nullptr;
            if (texture && (texture->Width() <= 0 || texture->Height() <= 0))
                texture = nullptr;
            repeat = L::Byte(fill.command, 6) != 0;
            smooth = L::Byte(fill.command, 7) != 0 || r.parentForcesSmoothing;
        }
        // Takes three corners at a time, so one or two left over at the end draw nothing.
        for (int64_t k = 0; k + 2 < corners; k += 3) {
            int32_t ix[3];
            bool valid = true;
            for (int j = 0; j < 3; ++j) {
                ix[j] = useIndices ? d.commands.data[i0 + k + j] : int32_t(k + j);
                valid = valid && ix[j] >= 0 && ix[j] < vertices;
            }
            if (!valid)
                break; // an index past the vertices ends the mesh
            SPOINT local[3];
            for (int j = 0; j < 3; ++j)
                local[j] = {RoundCoord(d.values.data[v0 + 2 * ix[j]]), RoundCoord(d.values.data[v0 + 2 * ix[j] + 1])};
            // Culling and texture mapping go by the corners as displayed, after the grid, so a
            // mirroring matrix swaps which side is culled.
            SPOINT shown[3] = {toGrid(local[0]), toGrid(local[1]), toGrid(local[2])};
            // Twice the signed area. Corners (0,0), (10,0), (0,10) give 100, which kCullPositive
            // drops and kCullNegative keeps.
            int64_t cross = (int64_t(shown[1].x) - shown[0].x) * (int64_t(shown[2].y) - shown[0].y) -
                            (int64_t(shown[1].y) - shown[0].y) * (int64_t(shown[2].x) - shown[0].x);
            // A triangle without area has both windings: either culling drops it.
            if ((culling == L::kCullPositive && cross >= 0) || (culling == L::kCullNegative && cross <= 0))
                continue;
            RFillStyle* own = nullptr;
            if (texture) {
                TriangleFill::Point p[3];
                TriangleFill::TexPoint t[3];
                for (int j = 0; j < 3; ++j) {
                    // Device units are divided by the factor to give the mapping its corners in
                    // pixels.
                    p[j] = {float(shown[j].x) / float(factor), float(shown[j].y) / float(factor)};
                    const float* q = d.floats.data + t0 + int64_t(ix[j]) * perVertex;
                    float w = perVertex == 3 ? q[2] : 1.0f;
                    // With a third value the coordinates are multiplied by it, which gives
                    // perspective: 0.5, 0.25 and 2 become 1, 0.5 and 2. Without one the weight is
                    // 1 and the mapping is plain affine.
                    t[j] = {q[0] * w, q[1] * w, w};
                }
                own = NewFillStyle(&data.fills, counter++);
                ColourTransform ct = ToColourTransform(r.colorTransform);
                own->SetMappedBitmap(&ct, texture, !repeat, smooth);
                if (own->type == kFillMappedBitmap &&
                    TriangleFill::UVMapping(p, t, texture->Width(), texture->Height(), own->Mapped(), repeat)) {
                    if (prepareNow)
                        own->Prepare(rc);
                    out.Fills(own, nullptr, REdge::kRuleEvenOdd);
                } else {
                    // No mapping for a triangle without area: it fills nothing, but its
                    // outline is still stroked, so its sides go on with the mesh's own fill.
                    own->SetType(kFillNone);
                    own = nullptr;
                }
            }
            moveTo(local[0]);
            segment(SCurve::SetLine(local[0], local[1]), true);
            segment(SCurve::SetLine(local[1], local[2]), true);
            segment(SCurve::SetLine(local[2], local[0]), true);
            // Ends this triangle's stroke, so that each outline is joined on its own. The pen is
            // already back at the start, so no closing edge is added.
            moveTo(local[0]);
            // Puts the mesh's own fill back for the next triangle and for the commands after the
            // mesh.
            if (own)
                out.Fills(fill.style, nullptr, REdge::kRuleEvenOdd);
        }
    };

    list.ForEach([&](const uint32_t* c) {
        using L = DrawCommandList;
        switch (c[0] & 0xFF) {
        case L::kSolidFill:
        case L::kGradientFill:
        case L::kBitmapFill:
        case L::kShaderFill: {
            if (L::Byte(c, 5)) { // the paint of the current line
                // The next segment then starts a new stroke path with the new paint. A line style
                // command clears this paint, so the style has to come before it in the list.
                endStroke();
                line.paint = c;
                break;
            }
            // The open subpath must be closed while its own fill is still set; later the closing
            // edge would go to the new one.
            closeFill();
            if ((c[0] & 0xFF) == L::kSolidFill && L::Byte(c, 4)) {
                fill = {};
                out.Fills(nullptr, nullptr, REdge::kRuleEvenOdd); // no fill
                break;
            }
            fill.style = makeFill((c[0] & 0xFF) != L::kSolidFill ? c : nullptr, solidArgb(c, 6, 8));
            fill.command = c;
            out.Fills(fill.style, nullptr, REdge::kRuleEvenOdd);
            // A fill begun in the middle of a path closes back to where the pen stood at that
            // moment.
            startLocal = penLocal;
            break;
        }
        case L::kPath:
            if (list.Paths())
                drawPath(*list.Paths(), c);
            break;
        case L::kTriangles:
            if (list.Paths())
                drawTriangles(*list.Paths(), c);
            break;
        case L::kMoveTo:
            // A move to the pen's own position still closes the subpath and ends the stroke.
            moveTo(L::Byte(c, 2) ? penLocal : SPOINT{L::Int(c, 4), L::Int(c, 8)});
            break;
        case L::kLineTo:
            // A line may leave the pen behind: the edge is drawn, but the next segment starts from
            // the old position.
            segment(SCurve::SetLine(penLocal, {L::Int(c, 4), L::Int(c, 8)}), L::Byte(c, 3) != 0);
            break;
        case L::kCurveTo:
            segment(SCurve::Set(penLocal, {L::Int(c, 4), L::Int(c, 8)}, {L::Int(c, 12), L::Int(c, 16)}), true);
            break;
        case L::kCubicTo:
            cubic({L::Int(c, 4), L::Int(c, 8)}, {L::Int(c, 12), L::Int(c, 16)}, {L::Int(c, 20), L::Int(c, 24)});
            break;
        case L::kLineStyle: {
            endStroke();
            line.active = !L::Byte(c, 2);
            line.flags = L::Half(c, 6);
            line.miter = L::Half(c, 4) ? L::Half(c, 4) : 0x300;
            int32_t twips = L::Half(c, 8);
            if (grid) {
                // Under a grid a line has two widths, one scaled by the matrix and one by the
                // grid.
                line.width = ScaleLength(m, twips);
                line.width9 = grid->ScaleLength(twips);
            } else {
                // Read back, every stroke is measured in the space its path is given in.
                line.width = r.readBack ? ScaleLength(m, twips) : DeviceLineWidth(m, factor, twips, line.flags);
                line.width9 = -1;
            }
            // A gradient set for the previous line does not carry over; until a new paint command
            // comes, the line uses its solid colour.
            line.paint = nullptr;
            line.argb = solidArgb(c, 10, 12);
            break;
        }
        case L::kEndFill:
            closeFill();
            fill = {};
            out.Fills(nullptr, nullptr, REdge::kRuleEvenOdd);
            break;
        default:
            break;
        }
    });
    // Nothing marks the end of the list, so the last subpath and stroke are finished here. It must
    // happen before the recorded areas are read below, which would otherwise lack these edges.
    closeFill();
    endStroke();
    if (grid) {
        // Gradients and bitmaps follow the stretch of the area they cover, then every fill is prepared.
        for (RFillStyle* f = data.fills; f; f = f->next) {
            const FillBounds::Pair* b = stretchBounds.Find(f);
            bool stretched = (f->type == kFillGradient || f->type == kFillBitmap) && b && !b->first.IsEmpty() &&
                             !b->second.IsEmpty();
            // Only fills with a real area on both sides are corrected, since a stretch cannot be
            // derived from an empty rectangle. Mapped triangles need none, as their mapping was
            // made from grid positions.
            if (stretched) {
                Affine stretch = Affine::From(RectToRect(b->first, b->second, true));
                // The stretch belongs in the space in which the areas were measured: after the
                // matrix for device space, before it for shape space.
                bool after = !out.MeasuredInShapeSpace();
                if (f->type == kFillGradient) {
                    // Replaces the device matrix that makeFill worked out without the stretch, so
                    // it has to come before Prepare.
                    GradientFillData* g = f->Gradient();
                    GradientDeviceMatrix(g->matrix, m, factor, g->gradientBits, &stretch, after, g->device);
                } else {
                    BitmapFillData* bm = f->Bitmap();
                    BitmapDeviceMatrix(bm->matrix, m, factor, &stretch, after, bm->device);
                }
            }
            if (rc && !r.measureOnly)
                f->Prepare(rc);
        }
    }
    return BuildResult::kBuilt;
}

} // namespace kshape
