/*
 * Holds what scripts set on a stage video, checks it, and turns it into work for the window, the
 * plane and the source. Setters check their arguments, store them and ask the window through
 * m_services to place the planes again; with no services the values are only kept. A source
 * reaches the screen through m_feed, which needs services, a display node and a source together,
 * so attaching a source and setting the node both end in ConnectSource. RemoveFromStage takes this
 * apart in an order that keeps the window reachable until the last step.
 */
#include "kestrel/api/StageVideoObject.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gc/GC.h"
#include "core/KestrelString.h"
#include "kestrel/api/AVStreamObject.h"
#include "kestrel/api/CameraObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/NetStreamObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/StageServices.h"
#include "kestrel/api/StageVideoPlacement.h"
#include "kestrel/media/MediaLog.h"
#include "kestrel/media/video/VideoPlane.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/video/VideoDecompressor.h"
#include "kestrel/render/video/VideoNodeFrames.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// Indexed by colour code: the colour index, plus 16 for full-range pictures.
constexpr const char* kColourSpaceNames[] = {
    "BT.601",  "BT.709",  "SMP240M", "USFCC",   "Custom",  "Unknown", "RGB",
    "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown", "Unknown",
    "Unknown", "Unknown", "BT.601 full range", "BT.709 full range", "SMP240M full range",
    "USFCC full range", "Custom full range", nullptr,
};
// Counts the null entry at the end too: 21 names for codes 0 to 20, and the null at 21.
constexpr int32_t kColourCodes = int32_t(sizeof(kColourSpaceNames) / sizeof(kColourSpaceNames[0]));
static_assert(kColourCodes == 22, "one name a colour code up to the unnamed one");
// Codes a colour-space enumeration yields that have no name, and are left out of the list.
constexpr int32_t kUnnamedCode = 21;

// The content version from which argument errors are RangeErrors.
constexpr int32_t kRangeErrorVersion = 13;
// Viewport coordinates and extents the planes can be placed at.
constexpr double kViewportMin = -8192, kViewportMax = 8191, kViewportExtent = 8191;
// The empty-rectangle coordinate, which no viewport edge may be.
constexpr double kEmptyEdge = 134217727;
// Zoom runs from 1 (the whole picture) to this; a value below 1 is refused, so a plane is never
// asked to show more than the picture.
constexpr double kMaxZoom = 16;

bool Finite(double v) { return std::isfinite(v); }

// Registered once at start-up, as every module that logs does.
const uint16_t kStageVideoLogCategory = CoreProfiler::RegisterLogCategory("StageVideo");
// The planes' placement lines go to the same category.
const MediaLogWriter kPlaneLog{
    [](int32_t level) { return CoreProfiler::LogCategoryPasses(kStageVideoLogCategory, level); },
    [](int32_t level, const char* text) { CoreProfiler::LogText(kStageVideoLogCategory, uint8_t(level), text); },
    [](int32_t code, const char* text) { CoreProfiler::LogError(kStageVideoLogCategory, code, "%s", text); }};
// The flag exists only so that the installation runs during static initialisation. It must stay
// below kPlaneLog, since objects of one source file are initialised in the order they are written.
[[maybe_unused]] const bool kPlaneLogInstalled = (InstallMediaLog(MediaLogCategory::kStageVideo, &kPlaneLog), true);

}  // namespace

// Safe for a code of any value: negative codes, codes past the table and the null entry all give
// "Unknown". So 17 gives "BT.709 full range", while 21 and 40 give "Unknown".
const char* StageVideoColourSpaceName(int32_t code) {
    if (code < 0 || code >= kColourCodes || !kColourSpaceNames[code]) return "Unknown";
    return kColourSpaceNames[code];
}

StageVideoObject::StageVideoObject(VTable* vtable, ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {}

// The two script references are marked on the first step only, and the base class gets every
// cursor value to go on with its own. The services, plane and node are plain pointers that the
// collector is not told about; whoever owns them must clear them here before they die.
bool StageVideoObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_source);
        gc->markItem(m_colorSpaces);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

// Gives null when the class cannot be found, so the caller must check.
StageVideoObject* CreateStageVideo(MethodEnv* env) {
    ClassClosure* cls = Top(env)->findClassByName("kestrel.media.StageVideo");
    return cls ? static_cast<StageVideoObject*>(cls->constructObject()) : nullptr;
}

// Neither throw returns, which is why the second needs no else. Content of version 12, or a caller
// without a movie, gets an ArgumentError; version 13 gets a RangeError with the same id.
void StageVideoObject::ThrowArgument(MethodEnv* env, int32_t id) {
    ScriptPlayer* movie = Top(env)->callerMovie();
    if (movie && movie->version >= kRangeErrorVersion) CallerTop(env)->throwRangeError(id);
    CallerTop(env)->throwArgumentError(id);
}

void StageVideoObject::Invalidate() {
    // Off the stage there is no window to tell. The new value stays in its field, where the
    // placement reads it later.
    if (m_services) m_services->InvalidateVideoPlanes();
}

// ---- viewport, pan, zoom, depth

ScriptObject* StageVideoObject::get_viewPort(MethodEnv* env, StageVideoObject* self) {
    // The fields hold edges and scripts see a size: edges 10, 20, 110, 80 come back as x 10, y 20,
    // width 100, height 60.
    const double* v = self->viewport;
    return NewRectangle(env, v[0], v[1], v[2] - v[0], v[3] - v[1]);
}

void StageVideoObject::set_viewPort(MethodEnv* env, StageVideoObject* self, ScriptObject* rect) {
    Top(env)->checkNull(rect, "rect");
    // All four properties are read and checked before anything is stored, so a throw leaves the
    // old viewport whole.
    const double x = NumberProperty(env, rect, "x"), y = NumberProperty(env, rect, "y");
    const double w = NumberProperty(env, rect, "width"), h = NumberProperty(env, rect, "height");
    if (std::isnan(x) || std::isnan(y) || std::isnan(w) || std::isnan(h) || !Finite(x) || !Finite(y) || !Finite(w) ||
        !Finite(h))
        ThrowArgument(env, ErrorId::kInvalidParam);
    // Only the corner is held to the coordinate range; the far edges are limited through the
    // extent. A corner at 8191 with width 8191 passes and ends at 16382. A negative width passes
    // here as well and is caught by the next test.
    if (!(x >= kViewportMin && x <= kViewportMax && y >= kViewportMin && y <= kViewportMax &&
          (x + w) - x <= kViewportExtent && (y + h) - y <= kViewportExtent))
        ThrowArgument(env, ErrorId::kIndexOutOfBounds);
    if (x == kEmptyEdge || y == kEmptyEdge || x + w == kEmptyEdge || y + h == kEmptyEdge || x + w < x || y + h < y)
        ThrowArgument(env, ErrorId::kInvalidParam);
    // Compared as edges, the form they are stored in. Setting the same rectangle again costs no
    // new placement of the planes.
    const double next[4] = {x, y, x + w, y + h};
    if (next[0] == self->viewport[0] && next[1] == self->viewport[1] && next[2] == self->viewport[2] &&
        next[3] == self->viewport[3])
        return;
    for (int i = 0; i < 4; ++i) self->viewport[i] = next[i];
    self->Invalidate();
}

ScriptObject* StageVideoObject::get_pan(MethodEnv* env, StageVideoObject* self) {
    return Top(env)->constructPoint(self->panX, self->panY);
}

void StageVideoObject::set_pan(MethodEnv* env, StageVideoObject* self, ScriptObject* point) {
    // At -1 and 1 the shown part lies against one or the other edge of the picture, at 0 it is
    // centred.
    if (self->SetPoint(env, point, "pan", -1, 1, &self->panX, &self->panY)) self->Invalidate();
}

ScriptObject* StageVideoObject::get_zoom(MethodEnv* env, StageVideoObject* self) {
    return Top(env)->constructPoint(self->zoomX, self->zoomY);
}

void StageVideoObject::set_zoom(MethodEnv* env, StageVideoObject* self, ScriptObject* point) {
    if (self->SetPoint(env, point, "zoom", 1, kMaxZoom, &self->zoomX, &self->zoomY)) self->Invalidate();
}

bool StageVideoObject::SetPoint(MethodEnv* env, ScriptObject* point, const char* name, double lo, double hi,
                                double* storedX, double* storedY) {
    Top(env)->checkNull(point, name);
    const double x = NumberProperty(env, point, "x"), y = NumberProperty(env, point, "y");
    // This must come before the range test: every comparison with NaN is false, so a NaN would
    // pass as being in range.
    if (!Finite(x) || !Finite(y)) ThrowArgument(env, ErrorId::kInvalidParam);
    if (x < lo || x > hi || y < lo || y > hi) ThrowArgument(env, ErrorId::kIndexOutOfBounds);
    // Both coordinates have passed by now, so the pair is stored together or not at all. The
    // result tells the setter whether the planes need placing again.
    if (x == *storedX && y == *storedY) return false;
    *storedX = x;
    *storedY = y;
    return true;
}

int32_t StageVideoObject::get_depth(MethodEnv*, StageVideoObject* self) { return self->depth; }

// Takes any integer, negative ones too, since depths are only compared with each other when the
// planes are sorted.
void StageVideoObject::set_depth(MethodEnv*, StageVideoObject* self, int32_t value) {
    if (value == self->depth) return;
    self->depth = value;
    self->Invalidate();
}

// ---- the picture

namespace {

// The width (or height) of the picture a video node shows: inside its crop margins, the width
// through its pixel aspect; 0 before one was decoded.
int32_t FrameExtent(const SObject* node, bool width) {
    const PixelBuffer* frame = node ? node->Aux().videoFrame : nullptr;
    if (!frame || frame->Width() <= 0 || frame->Height() <= 0) return 0;
    const PixelBuffer::CropMargins& crop = frame->cropMargins;
    // The pixel aspect stretches the width alone; the height is just the rows inside the crop
    // margins.
    if (!width) return frame->Height() - crop.top - crop.bottom;
    const int32_t w = frame->Width() - crop.left - crop.right;
    // A 720 wide picture with aspect 16/15 gives 720 x 16 / 15 = 768. The product is made in 64
    // bits so that a large aspect numerator cannot overflow it, and a denominator of 0 leaves the
    // width as it is.
    return frame->aspectDenominator ? int32_t(int64_t(w) * frame->aspectNumerator / frame->aspectDenominator) : w;
}

// Asks the sources of a size in order of preference: a NetStream's own output, an AV stream's
// plane, the AV stream's output, the decoded picture in the node, its decoder, and last the
// plane's source rectangle. Each later one serves only where the ones before do not apply or know
// no size.
int32_t VideoExtent(const StageVideoObject* self, bool width) {
    if (!self->OnStage()) return 0;
    const coreplayer::VideoPlane* plane = self->Plane();
    const bool avStream = self->AttachedAVStream() != nullptr;
    StreamVideoOutput* stream = self->StreamOutput();
    // A NetStream's size as its frames come; one that no frame sized yet looks again.
    if (stream && !avStream) {
        // Only the extent asked for is tested, and the size is read again afterwards, so a refresh
        // that finds nothing still gives 0.
        if ((width ? stream->FrameWidth() : stream->FrameHeight()) == 0) stream->RefreshSize();
        return width ? stream->FrameWidth() : stream->FrameHeight();
    }
    // An AV stream's engine sizes its plane as it shows it; a plane it gave no display size
    // (the window's own) leaves it to the pictures the stream feeds the node.
    if (avStream && plane) {
        const int32_t display = width ? plane->GetDisplayWidth() : plane->GetDisplayHeight();
        if (display > 0) return display;
    }
    // Only an AV stream gets this far with an output, as a NetStream has returned above. What
    // follows is for a video whose feed has no stream, such as one showing a camera.
    if (stream) return width ? stream->FrameWidth() : stream->FrameHeight();
    if (const int32_t decoded = FrameExtent(self->DisplayNode(), width)) return decoded;
    // No picture in the node yet: what its decoder holds.
    if (VideoDecompressor* decoder = NodeVideoDecompressor(self->DisplayNode())) {
        int32_t w = 0, h = 0;
        decoder->FrameSize(self->DisplayNode(), &w, &h);
        if ((width ? w : h) > 0) return width ? w : h;
    }
    if (!plane || plane->sourceRect.IsEmpty()) return 0;
    const SRECT& src = plane->sourceRect;
    return width ? src.xmax - src.xmin : src.ymax - src.ymin;
}

}  // namespace

int32_t StageVideoObject::get_videoWidth(MethodEnv*, StageVideoObject* self) { return VideoExtent(self, true); }

int32_t StageVideoObject::get_videoHeight(MethodEnv*, StageVideoObject* self) { return VideoExtent(self, false); }

Atom StageVideoObject::get_colorSpaces(MethodEnv* env, StageVideoObject* self) {
    // One vector is made on the first read and filled anew on each later one, so a script that
    // kept an earlier result sees it change.
    if (!self->m_colorSpaces) {
        auto* vectors = static_cast<VectorClass*>(env->toplevel()->builtinClass(Toplevel::kVectorClass));
        GC::writeBarrierRC(&self->m_colorSpaces, vectors->newVector(env->toplevel()->builtinClass(Toplevel::kStringClass), 0));
    }
    ScriptObject* list = self->m_colorSpaces;
    uint32_t count = 0;
    auto add = [&](int32_t code) {
        // Returns before the count moves on, so the list has no gap. Other codes without a name of
        // their own are listed as "Unknown".
        if (code == kUnnamedCode) return;
        list->setUintProperty(count++, env->core()->internConstantStringLatin1(StageVideoColourSpaceName(code))->toAtom());
    };
    int32_t code = 0;
    // The video's own plane is asked first and the window only when there is none. Both are asked
    // index by index until they answer false; with neither, the list ends up empty.
    if (self->m_plane) {
        for (int32_t i = 0; self->m_plane->GetColourSpace(&code, i); ++i) add(code);
    } else if (self->m_services) {
        for (int32_t i = 0; self->m_services->VideoColourSpace(i, &code); ++i) add(code);
    }
    // Cuts what a longer earlier answer left behind: after four names, a read that finds two must
    // not keep the old third and fourth.
    list->setLengthProperty(count);
    return list->toAtom();
}

// ---- sources

void StageVideoObject::SetSource(Atom source) {
    // An atom that is not an object is stored as null, which means no source. The class is not
    // looked at here; ConnectSource does that.
    ScriptObject* object = isObjectAtom(source) ? static_cast<ScriptObject*>(atomPtr(source)) : nullptr;
    GC::writeBarrierRC(&m_source, object);
}

void StageVideoObject::SetDisplayNode(SObject* node) {
    if (node == m_node) return;
    // The feed must leave the old node while m_node still names it. m_source is kept, so the same
    // source goes on in the new node.
    m_feed.Detach(m_node);
    m_node = node;
    ConnectSource();
}

void StageVideoObject::ConnectSource() {
    // Whichever of node and source comes last completes the connection. Being put on the stage
    // does not call this, so the services have to be set before the node for a waiting source to
    // connect.
    if (!OnStage() || !m_node || !m_source) return;
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    const Atom source = m_source->toAtom();
    bool fed = false;
    // The class test is what makes the cast below valid, as scripts may attach an object of any
    // class.
    if (IsInstanceOfClass(source, static_cast<PlayerToplevel*>(toplevel())->findClassByName("kestrel.net.NetStream"))) {
        const std::shared_ptr<StreamVideoOutput>& output = static_cast<NetStreamObject*>(m_source)->VideoOutput();
        m_feed.AttachStream(m_node, output);
        // A NetStream without an output does not count as feeding, and the window is not told of a
        // source.
        fed = output != nullptr;
    } else if (AVStreamObject* stream = AttachedAVStream()) {
        m_feed.AttachStream(m_node, stream->VideoOutput());
        fed = true;
    } else if (CameraInstance* camera = CameraInstanceOf(core, source)) {
        m_feed.AttachCamera(m_node, camera);
        fed = true;
    }
    // An object of another class falls through all three branches: it stays stored as the source
    // but feeds nothing, and the window hears nothing.
    if (fed) m_services->StageVideoSourceChanged(this, true);
}

void StageVideoObject::DetachSources() {
    // Has to run before m_source is cleared, because AttachedAVStream finds the stream through it.
    if (AVStreamObject* stream = AttachedAVStream()) stream->AttachStageVideo(nullptr);
    // Noted before the feed lets go, as afterwards it could no longer tell. The window then hears
    // of a loss only if something was being shown.
    const bool fed = m_feed.Stream() || m_feed.ShowsCamera();
    m_feed.Detach(m_node);
    GC::writeBarrierRC(&m_source, static_cast<ScriptObject*>(nullptr));
    if (fed && m_services) m_services->StageVideoSourceChanged(this, false);
}

void StageVideoObject::attachNetStream(MethodEnv*, StageVideoObject* self, Atom netStream) {
    const bool isStream = isObjectAtom(netStream) && !isNull(netStream);
    // The same stream again changes nothing.
    if (isStream && self->m_source == atomPtr(netStream) && self->m_feed.Stream()) return;
    // Also reached by the same stream when the feed has none yet, for example after it was
    // attached before the video had a node; it is then connected afresh.
    self->DetachSources();
    // Null or a value that is not an object is how a script takes the stream off: the old source
    // is gone and nothing follows it.
    if (!isStream) return;
    self->SetSource(netStream);
    self->ConnectSource();
}

void StageVideoObject::attachCamera(MethodEnv*, StageVideoObject* self, Atom camera) {
    // Unlike the stream versions there is no test for the same camera, so attaching it again
    // detaches and reconnects it. Null just detaches.
    self->DetachSources();
    self->SetSource(camera);
    self->ConnectSource();
}

void StageVideoObject::attachAVStream(MethodEnv*, StageVideoObject* self, Atom avStream) {
    const bool isStream = isObjectAtom(avStream) && !isNull(avStream);
    if (isStream && self->m_source == atomPtr(avStream) && self->m_feed.Stream()) return;
    // The stream shown before stops and lets go of the plane.
    if (AVStreamObject* old = self->AttachedAVStream()) old->Dispose();
    self->DetachSources();
    if (!isStream) return;
    self->SetSource(avStream);
    // The stream is given its stage video even when there is no stage or node yet, in which case
    // ConnectSource returns at once and runs again when the node is set.
    if (AVStreamObject* stream = self->AttachedAVStream()) stream->AttachStageVideo(self);
    self->ConnectSource();
}

AVStreamObject* StageVideoObject::AttachedAVStream() const {
    if (!m_source) return nullptr;
    auto* top = static_cast<PlayerToplevel*>(toplevel());
    // The class decides, so a NetStream or camera held in m_source gives null here and is never
    // cast to the wrong type.
    return IsInstanceOfClass(m_source->toAtom(), top->findClassByName("kestrel.media.AVStream"))
               ? static_cast<AVStreamObject*>(m_source)
               : nullptr;
}

// ---- a stream's own plane

void StageVideoObject::UpdateStreamPlane(const SRECT* clip) {
    // 1. The clip rectangle, cut to the region drawn.
    SRECT rect = clipRect;
    if (clip && !rect.IsEmpty()) {
        // The overlap of the two: a clip rectangle from x 100 to 500 and a region from 300 to 900
        // leave 300 to 500.
        const SRECT cut = SRECT::Make(std::max(rect.xmin, clip->xmin), std::min(rect.xmax, clip->xmax),
                                      std::max(rect.ymin, clip->ymin), std::min(rect.ymax, clip->ymax));
        // Rectangles that do not meet would give crossed edges, so they become the default
        // rectangle instead.
        rect = clip->IsEmpty() || cut.xmin >= cut.xmax || cut.ymin >= cut.ymax ? SRECT{} : cut;
    }
    // 2. Only a stream that its engine shows on a plane of its own.
    StreamVideoOutput* stream = m_feed.Stream();
    StreamOwnPlane* own = stream ? stream->ownPlane : nullptr;
    if (!own) return;
    const int32_t mode = own->Mode();
    // Both the cut and the uncut rectangle are passed, since the share of one in the other decides
    // how much of the picture is shown.
    const SRECT w = StreamPlaneWindow(stream->FrameWidth(), stream->FrameHeight(), mode, rect, clipRect, zoomX, zoomY,
                                      panX, panY);
    const int32_t window[4] = {w.xmin, w.xmax, w.ymin, w.ymax};
    // 3. Mode 1 takes the clip as its destination; told only what changed.
    if (mode == 1) {
        // The order here is x, y, width, height, unlike the window's xmin, xmax, ymin, ymax. An
        // empty clip is sent as four zeros.
        const int32_t destination[4] = {rect.IsEmpty() ? 0 : rect.xmin, rect.IsEmpty() ? 0 : rect.ymin,
                                        rect.IsEmpty() ? 0 : rect.xmax - rect.xmin,
                                        rect.IsEmpty() ? 0 : rect.ymax - rect.ymin};
        // A change in either one sends both. The destination is remembered on the plane itself and
        // the window in this object.
        if (!std::equal(window, window + 4, streamWindow) ||
            !std::equal(destination, destination + 4, own->destination)) {
            own->SetRectangles(window, destination);
            std::copy(destination, destination + 4, own->destination);
        }
    }
    // 4.
    std::copy(window, window + 4, streamWindow);
}

// ---- the producer's side

void StageVideoObject::SetPlane(coreplayer::VideoPlane* plane) {
    m_plane = plane;
    // A new plane is only noted; making it active is left to SetActive. Losing the plane goes
    // further: the video turns inactive and leaves the window's list.
    if (plane) return;
    if (m_active) {
        m_active = false;
        Invalidate();
    }
    if (m_services) m_services->RemoveStageVideo(this);
}

void StageVideoObject::SetActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    Invalidate();
}

void StageVideoObject::DispatchRenderState(int32_t status, int32_t colourCode) {
    // The codec is named only to content that may be told what the display context is, as the
    // decoder decoding the stream now describes itself.
    std::string codec;
    StreamVideoOutput* stream = m_feed.Stream();
    // The order of the tests matters: the decoder is asked to describe itself only once the
    // content is known to be allowed the answer.
    const bool named =
        m_services && m_services->DisplayContextInfoAllowed() && stream && stream->DescribeDecoder(&codec);
    // A null codec means it is not named, which is different from an empty name. The text lives in
    // the local string and so is good only until this call returns.
    SendRenderStateEvent(status, colourCode, named ? codec.c_str() : nullptr);
}

void StageVideoObject::SendRenderStateEvent(int32_t status, int32_t colourCode, const char* codec) {
    const char* colour = StageVideoColourSpaceName(colourCode);
    const char* statusText = status == kRenderUnavailable ? "unavailable"
                             : status == kRenderAccelerated ? "accelerated"
                                                            : "software";
    if (codec) {
        CoreProfiler::LogMessage(kStageVideoLogCategory, 1,
                                 "Dispatch Stage Video event type: renderState, status: %s, colorspace: %s, codec: %s",
                                 statusText, colour, codec);
    } else {
        CoreProfiler::LogMessage(kStageVideoLogCategory, 1,
                                 "Dispatch Stage Video event type: renderState, status: %s, colorspace: %s", statusText,
                                 colour);
    }
    // The log line above is written either way; the event is built only if someone listens for it.
    if (!hasListeners(core()->internConstantStringLatin1("renderState"))) return;
    const char* eventStatus = status == kRenderSoftware      ? "software"
                              : status == kRenderAccelerated ? "accelerated"
                                                             : "unavailable";
    DispatchStageVideoEvent("renderState", false, false, eventStatus, colour, codec);
}

void StageVideoObject::RemoveFromStage() {
    // Sent first, while the services and the source are still there, because naming the codec
    // needs both. Colour code 5 reads "Unknown".
    DispatchRenderState(kRenderUnavailable, 5);
    DetachSources();
    // Cleared directly and not through SetPlane, which would take the video off the window's list
    // here and again below.
    m_plane = nullptr;
    if (m_active) {
        m_active = false;
        Invalidate();
    }
    if (m_services) m_services->RemoveStageVideo(this);
    m_feed.Detach(m_node);
    m_node = nullptr;
    // Last, because the steps above reach the window through it. From here on OnStage is false,
    // while viewport, pan, zoom and depth keep their values.
    m_services = nullptr;
}

}  // namespace kestrel_api
