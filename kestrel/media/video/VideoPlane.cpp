/*
 * Works out where a video picture lands on the screen and which part of it is shown, and keeps a
 * pool of buffers for its frames. The crop, zoom and pan setters only store values; ComputeRects
 * combines them with the clip rectangle and the owner's screen into a source and a destination
 * rectangle. UpdatePosition stores that pair and calls OnPositionChanged when something differs,
 * so a new crop or zoom reaches the rectangles only at the next update. In the buffered plane
 * AcquireBuffer reserves a slot, FrameReady makes it the current one and ReleaseBuffer frees it
 * for reuse.
 */
#include "kestrel/media/video/VideoPlane.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrel/media/MediaLog.h"
#include "kestrel/media/netstream/YUVToRGBMatrix.h"

namespace coreplayer {

namespace {

// An xmin of this value marks a whole rectangle as empty, so it is tested before the coordinates
// are used in arithmetic.
constexpr int32_t kEmpty = SRECT::kEmptyCoord;
// The supported colour codes in the order they are enumerated: each standard in video range,
// then in full range.
constexpr int32_t kColourCodes[VideoPlane::kColourSpaceCount] = {0, 16, 1, 17, 2, 18, 3, 19};
constexpr float kMaxZoom = 8.0f;

bool SameRect(const SRECT& a, const SRECT& b) {
    return a.xmin == b.xmin && a.xmax == b.xmax && a.ymin == b.ymin && a.ymax == b.ymax;
}

// One axis of the shown window: zoom narrows it about the centre of the cropped picture, pan
// slides it within the part the zoom left out.
void WindowAxis(float lo, float hi, float zoom, float pan, int32_t* outLo, int32_t* outHi) {
    // m is the fraction of the picture left in view: zoom below 1 counts as 1, and zoom above 8
    // stays at one eighth.
    const float m = zoom < 1 ? 1.0f : (zoom > kMaxZoom ? 1.0f / kMaxZoom : 1.0f / zoom);
    pan = std::clamp(pan, -1.0f, 1.0f);
    const float c = (lo + hi) / 2;
    const float h = (hi - lo) / 2;
    // Pan moves the window only by what zoom cut off, so it can't leave the cropped picture. With
    // 0 to 640, zoom 2 and pan 1, m is 0.5 and shift 160, giving 320 to 640; pan 0 gives 160 to
    // 480.
    const float shift = h * (1 - m) * pan;
    *outLo = static_cast<int32_t>((lo - c) * m + shift + c);
    *outHi = static_cast<int32_t>((hi - c) * m + shift + c);
}

// Multiplies in 64 bits so that large coordinates don't overflow before the division, which
// truncates toward zero. A zero denominator returns the value unchanged.
int32_t Scale(int32_t value, int32_t num, int32_t den) {
    return den == 0 ? value : static_cast<int32_t>(static_cast<int64_t>(value) * num / den);
}

}  // namespace

// These are amounts cut from each edge, not coordinates: with a width of 640, a right crop of 20
// ends the window at 620.
void VideoPlane::SetCrop(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    cropLeft = left;
    cropTop = top;
    cropRight = right;
    cropBottom = bottom;
}

void VideoPlane::GetCrop(int32_t rect[4]) const {
    rect[0] = cropLeft;
    rect[1] = cropTop;
    rect[2] = cropRight;
    rect[3] = cropBottom;
}

bool VideoPlane::GetColour(int32_t* index, bool* fullRange) const {
    *index = colourIndex;
    *fullRange = lumaOffset == 0;
    return true;
}

bool VideoPlane::SetColour(int32_t index, bool fullRange) {
    colourIndex = index;
    // The offset doubles as the range flag: GetColour reports full range exactly when it is zero.
    lumaOffset = fullRange ? 0.0f : 16.0f;
    ComputeYUVToRGBMatrix(static_cast<uint32_t>(index), fullRange, colourMatrix);
    return true;
}

bool VideoPlane::SetDisplaySize(int32_t w, int32_t h) {
    displayWidth = w;
    displayHeight = h;
    return true;
}

// Enumerates codes by position, so index 3 yields 17. A caller can count up from 0 until false
// comes back; code is then left untouched.
bool VideoPlane::GetColourSpace(int32_t* code, int32_t index) const {
    if (index < 0 || index >= kColourSpaceCount) return false;
    *code = kColourCodes[index];
    return true;
}

// A null matrix clears the stored one to zeros. The full-range part is taken off the code, and a
// base outside 0 to 3 is kept as index -1.
void VideoPlane::SetColourMatrix(const float* matrix, int32_t code, float offset) {
    if (matrix)
        std::memcpy(colourMatrix, matrix, sizeof colourMatrix);
    else
        std::memset(colourMatrix, 0, sizeof colourMatrix);
    const int32_t base = code >= kFullRangeCode ? code - kFullRangeCode : code;
    colourIndex = (code >= 0 && base >= 0 && base <= 3) ? base : -1;
    lumaOffset = offset;
}

void VideoPlane::SetPanZoom(const double zoom[2], const double pan[2]) {
    zoomX = static_cast<float>(zoom[0]);
    zoomY = static_cast<float>(zoom[1]);
    panX = static_cast<float>(pan[0]);
    panY = static_cast<float>(pan[1]);
}

// Fits the source rectangle into the screen with its proportions kept, centred on the axis with
// room to spare. The result counts from the screen's own corner, since only the screen's width and
// height are used.
bool VideoPlane::ComputeFullScreenRect(const SRECT& screen, SRECT* fitted) const {
    if (!owner || !owner->IsFullScreen()) return false;
    const SRECT fsr = owner->GetFullScreenSourceRect();
    if (fsr.xmin == kEmpty) return false;
    const int32_t sw = screen.xmax - screen.xmin, sh = screen.ymax - screen.ymin;
    const int32_t fw = fsr.xmax - fsr.xmin, fh = fsr.ymax - fsr.ymin;
    if (fw <= 0 || fh <= 0) return false;
    const double heightRatio = static_cast<double>(sh) / fh, widthRatio = static_cast<double>(sw) / fw;
    if (heightRatio > widthRatio) {
        // Width is the tighter side. A 640 by 360 source on a 1920 by 1200 screen becomes 1080
        // rows high, with a0 at 60, so it fills rows 60 to 1140.
        const int32_t h = static_cast<int32_t>(std::lround(static_cast<double>(fh) * sw / fw));
        const int32_t a0 = (sh - h) / 2;
        *fitted = SRECT::Make(0, sw, a0, a0 + h);
    } else {
        const int32_t w = static_cast<int32_t>(std::lround(static_cast<double>(fw) * sh / fh));
        const int32_t a0 = (sw - w) / 2;
        *fitted = SRECT::Make(a0, a0 + w, 0, sh);
    }
    MediaLog(MediaLogCategory::kStageVideo, 3,
             "FSR plane rect: this=%p screen={%d, %d, %d, %d}, fsr={%d, %d, %d, %d} actual={%d, %d, %d, %d} a0=%f, "
             "a1=%f",
             static_cast<const void*>(this), screen.xmin, screen.xmax, screen.ymin, screen.ymax, fsr.xmin, fsr.xmax,
             fsr.ymin, fsr.ymax, fitted->xmin, fitted->xmax, fitted->ymin, fitted->ymax, heightRatio, widthRatio);
    return true;
}

// The return value, not the rectangles, tells whether there is anything to show, because an early
// exit can leave them partly worked out.
bool VideoPlane::ComputeRects(SRECT* dst, SRECT* src, bool keepRight) const {
    // Start from the viewport's clip; an unplaced or orphaned plane goes nowhere.
    const uint32_t flags = GetPlacementFlags();
    *dst = clipRect;
    if (layer == -1 || !owner) return false;

    // The screen in the drawable's coordinates, and where the drawable sits.
    SRECT screen;
    SPOINT origin;
    owner->GetScreenRect(&screen, &origin);
    if (!(flags & kNoWindowOrigin)) {
        if (owner->IsFullScreen()) {
            if (screen.xmin != kEmpty) {
                // Moves the screen to start at zero and takes the same amount off the origin, so
                // the final shift still lands correctly: a screen from 1920 to 3840 with origin
                // 1920 becomes 0 to 1920 with origin 0.
                origin.x -= screen.xmin;
                origin.y -= screen.ymin;
                screen = SRECT::Make(0, screen.xmax - screen.xmin, 0, screen.ymax - screen.ymin);
            }
        } else {
            owner->GetWindowedScreenRect(&screen);
            origin = SPOINT{};
        }
    }

    // A full-screen source rectangle scales the stage into the fitted part of the screen.
    const SRECT fsr = owner->GetFullScreenSourceRect();
    SRECT fitted;
    if (fsr.xmin != kEmpty && owner->IsFullScreen() && ComputeFullScreenRect(screen, &fitted)) {
        const int32_t fw = fsr.xmax - fsr.xmin, fh = fsr.ymax - fsr.ymin;
        const int32_t aw = fitted.xmax - fitted.xmin, ah = fitted.ymax - fitted.ymin;
        const bool scale = !(flags & kNoFullScreenScale);
        MediaLog(MediaLogCategory::kStageVideo, 3, "FSR plane rect: this=%p old dest={%d, %d, %d, %d}",
                 static_cast<const void*>(this), dst->xmin, dst->xmax, dst->ymin, dst->ymax);
        if (scale) {
            // Scales first, then adds the margin: with 360 source rows fitted into 1080 starting
            // at 60, a y of 50 becomes 150 + 60 = 210.
            dst->xmin = Scale(dst->xmin, aw, fw) + fitted.xmin;
            dst->ymin = Scale(dst->ymin, ah, fh) + fitted.ymin;
        }
        if (keepRight) {
            if (scale) {
                dst->xmax = Scale(dst->xmax, aw, fw) + fitted.xmin;
                dst->ymax = Scale(dst->ymax, ah, fh) + fitted.ymin;
            }
        } else {
            dst->xmax = dst->xmin + fw;
            dst->ymax = dst->ymin + fh;
        }
        MediaLog(MediaLogCategory::kStageVideo, 3, "FSR plane rect: this=%p new dest={%d, %d, %d, %d}",
                 static_cast<const void*>(this), dst->xmin, dst->xmax, dst->ymin, dst->ymax);
    }

    // The part of the cropped picture that zoom and pan leave in view.
    WindowAxis(static_cast<float>(cropLeft), static_cast<float>(width - cropRight), zoomX, panX, &src->xmin,
               &src->xmax);
    WindowAxis(static_cast<float>(cropTop), static_cast<float>(height - cropBottom), zoomY, panY, &src->ymin,
               &src->ymax);
    if (src->xmax <= src->xmin || src->ymax <= src->ymin) return false;

    // Nothing of it on the screen.
    if (dst->xmax <= screen.xmin || dst->ymax <= 0 || dst->xmin > screen.xmax || dst->ymin > screen.ymax)
        return false;

    // Cut the destination to the screen and the source in proportion.
    if (flags & kClipToScreen) {
        // Both sizes are taken before any edge moves, so each cut uses the ratio of the uncut
        // rectangles. If 1280 source columns fill 640 on screen, hiding 160 at the left drops 320
        // source columns.
        const int32_t srcW = src->xmax - src->xmin, srcH = src->ymax - src->ymin;
        const int32_t dstW = dst->xmax - dst->xmin, dstH = dst->ymax - dst->ymin;
        if (dst->xmin < screen.xmin) {
            src->xmin += Scale(screen.xmin - dst->xmin, srcW, dstW);
            dst->xmin = 0;
        }
        if (dst->ymin < screen.ymin) {
            src->ymin += Scale(screen.ymin - dst->ymin, srcH, dstH);
            dst->ymin = 0;
        }
        if (dst->xmax >= screen.xmax) {
            // The difference is zero or negative here, so adding it pulls the source edge inward.
            src->xmax += Scale(screen.xmax - dst->xmax, srcW, dstW);
            dst->xmax = screen.xmax;
        }
        if (dst->ymax >= screen.ymax) {
            src->ymax += Scale(screen.ymax - dst->ymax, srcH, dstH);
            dst->ymax = screen.ymax;
        }
    }

    // Planes whose screen counts rows from the bottom.
    if (flags & kFlipVertically) {
        // Kept aside because both new edges come from the old ones. With a screen bottom of 1080,
        // rows 100 to 300 become 780 to 980.
        const int32_t top = screen.ymax - dst->ymax;
        dst->ymax = screen.ymax - dst->ymin;
        dst->ymin = top;
    }

    // Into screen coordinates.
    if (dst->xmin != kEmpty) {
        dst->xmin += origin.x;
        dst->xmax += origin.x;
        dst->ymin += origin.y;
        dst->ymax += origin.y;
    }
    return true;
}

bool VideoPlane::UpdatePosition(bool force, bool keepRight) {
    SRECT dst, src;
    const bool nowPlaced = ComputeRects(&dst, &src, keepRight);
    // A new layer counts as a change even when both rectangles stay the same; force skips the
    // comparison altogether.
    if (!force && SameRect(dst, destRect) && SameRect(src, sourceRect) && nowPlaced == placed && layer == loggedLayer)
        return nowPlaced;
    destRect = dst;
    sourceRect = src;
    placed = nowPlaced;
    loggedLayer = layer;
    MediaLog(MediaLogCategory::kStageVideo, 2,
             "New plane position: this=%p src={%d, %d, %d, %d} dst={%d, %d, %d, %d} Layer=%d",
             static_cast<const void*>(this), src.xmin, src.xmax, src.ymin, src.ymax, dst.xmin, dst.xmax, dst.ymin,
             dst.ymax, layer);
    // Runs after the members are stored, so the hook sees the new position.
    return OnPositionChanged();
}

// ---- the buffered plane

int32_t BufferedVideoPlane::IndexOf(const VideoPlaneBuffer* buffer) const {
    if (!buffer) return -1;
    for (int32_t i = 0; i < bufferCount; ++i)
        if (buffers[i] == buffer) return i;
    return -1;
}

// Rejects null and buffers that aren't in the pool. The source window depends on the picture size,
// so a frame of another size recomputes the position.
bool BufferedVideoPlane::FrameReady(VideoPlaneBuffer* buffer) {
    const int32_t index = IndexOf(buffer);
    if (index < 0) return false;
    currentIndex = index;
    newFrame = true;
    if (buffer->GetWidth() != width || buffer->GetHeight() != height) {
        width = buffer->GetWidth();
        height = buffer->GetHeight();
        UpdatePosition(false, true);
    }
    return true;
}

VideoPlaneBuffer* BufferedVideoPlane::GetBuffer(int32_t index, int32_t* foundIndex) const {
    // -1 asks for the slot after the current one, wrapping at the end: with three buffers and
    // current index 2 it is 0. An empty pool then fails the range check below.
    if (index == -1) index = (currentIndex + 1 >= bufferCount) ? 0 : currentIndex + 1;
    if (index < 0 || index >= bufferCount) return nullptr;
    if (foundIndex) *foundIndex = index;
    return buffers[index];
}

VideoPlaneBuffer* BufferedVideoPlane::MakeBuffer(int32_t index, int32_t w, int32_t h) {
    if (buffers[index]) return ResizeBuffer(index, w, h);
    buffers[index] = CreateBuffer(index, w, h);
    return buffers[index];
}

VideoPlaneBuffer* BufferedVideoPlane::AcquireBuffer(int32_t w, int32_t h) {
    // The search starts after the current buffer, so that one is tried last: with three buffers
    // and current index 1 the order is 2, 0, 1.
    const int32_t start = (currentIndex + 1 >= bufferCount) ? 0 : currentIndex + 1;
    int32_t index = -1;
    for (int32_t step = 0; step < bufferCount; ++step) {
        const int32_t i = (start + step) % bufferCount;
        if (!inUse[i]) {
            index = i;
            break;
        }
    }
    // With every slot in use the pool grows by one, up to kMaxBuffers; beyond that the caller gets
    // null.
    if (index < 0) {
        if (bufferCount >= kMaxBuffers) return nullptr;
        index = bufferCount++;
    }
    VideoPlaneBuffer* buffer = MakeBuffer(index, w, h);
    if (!buffer) return nullptr;
    inUse[index] = true;
    return buffer;
}

// Keeps a buffer that already fits, then tries resizing it in place, and replaces it only if that
// fails. The returned pointer may therefore differ from the earlier one.
VideoPlaneBuffer* BufferedVideoPlane::ResizeBuffer(int32_t index, int32_t w, int32_t h) {
    if (index < 0 || index >= kMaxBuffers) return nullptr;
    VideoPlaneBuffer* buffer = buffers[index];
    if (buffer && ((buffer->GetWidth() == w && buffer->GetHeight() == h) || buffer->Resize(w, h))) return buffer;
    if (buffer) {
        DestroyBuffer(index);
        buffers[index] = nullptr;
    }
    buffers[index] = CreateBuffer(index, w, h);
    return buffers[index];
}

void BufferedVideoPlane::ReleaseBuffer(VideoPlaneBuffer* buffer) {
    const int32_t index = IndexOf(buffer);
    if (index >= 0) inUse[index] = false;
}

// bufferCount stays as it is, so emptied slots below it remain in the pool and MakeBuffer fills
// them again on demand.
void BufferedVideoPlane::DestroyIdleBuffers() {
    for (int32_t i = 0; i < kMaxBuffers; ++i) {
        if (inUse[i] || !buffers[i]) continue;
        DestroyBuffer(i);
        buffers[i] = nullptr;
    }
}

bool BufferedVideoPlane::SetVideoSize(int32_t w, int32_t h) {
    for (int32_t i = 0; i < bufferCount; ++i) MakeBuffer(i, w, h);
    width = w;
    height = h;
    // With no current buffer, the next search or GetBuffer(-1) starts at slot 0.
    currentIndex = -1;
    return true;
}

}  // namespace coreplayer
