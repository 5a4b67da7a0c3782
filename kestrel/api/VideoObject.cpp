#include "kestrel/api/VideoObject.h"

#include <algorithm>

#include "gc/GC.h"
#include "kestrel/api/CameraObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/NetStreamObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/player/CameraInstance.h"
#include "kestrel/player/StreamVideoOutput.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmap/BitmapLimits.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr uint8_t kSmoothing = 0x01;
constexpr int kDeblockingShift = 1;
constexpr uint8_t kDeblockingMask = 0x07;
constexpr int32_t kDefaultWidth = 320, kDefaultHeight = 240;
constexpr int32_t kTwipsToPixels = 20;
// Script-made videos' characters.
constexpr uint16_t kScriptVideoId = 0xFFF7;

} // namespace

bool VideoObject::gcTrace(GC* gc, size_t cursor)
{
    if (cursor == 0)
        gc->markItem(m_attached);
    return DisplayObjectObject::gcTrace(gc, cursor);
}

uint8_t* VideoObject::flags()
{
    CharacterDef* c = node ? const_cast<CharacterDef*>(node->character) : nullptr;
    return c && c->type == kCharVideo ? &c->video.flags : &m_flags;
}

VideoObject::~VideoObject()
{
    detachSource();
    m_attached = nullptr;
}

void VideoObject::detachSource() { m_source.Detach(node); }

void VideoObject::attach(Atom source, bool stream)
{
    ScriptObject* o = isObjectAtom(source) && !isNull(source) ? static_cast<ScriptObject*>(atomPtr(source)) : nullptr;
    GC::writeBarrierRC(&m_attached, o);
    if (!node)
        return;
    if (!o) {
        detachSource();
        return;
    }
    auto* core = static_cast<PlayerAvmCore*>(this->core());
    // A stream's frames are decoded onto the node from now on, a camera's pictures drawn into
    // it; anything else (also the other kind of source) leaves what the node shows.
    if (stream) {
        if (IsInstanceOfClass(source,
                              static_cast<PlayerToplevel*>(toplevel())->findClassByName("kestrel.net.NetStream")))
            m_source.AttachStream(node, static_cast<NetStreamObject*>(o)->VideoOutput());
        return;
    }
    m_source.AttachCamera(node, CameraInstanceOf(core, source));
}

void VideoObject::initVideo(MethodEnv* env, VideoObject* self, int32_t width, int32_t height)
{
    // (Script errors unwind without destructors: nothing with one is alive at the throw.)
    const int32_t version = Core(env)->bitmapHost() ? Core(env)->bitmapHost()->movieVersion : kLatestMovieVersion;
    if (!CheckBitmapSize(version, width, height))
        CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    const CharacterDef* c = self->node ? self->node->character : nullptr;
    if (width != 0 && height != 0) {
        self->m_width = width;
        self->m_height = height;
    } else if (c) {
        // One the timeline placed has its character's size.
        self->m_width = c->bounds.xmax / kTwipsToPixels;
        self->m_height = c->bounds.ymax / kTwipsToPixels;
    } else {
        self->m_width = kDefaultWidth;
        self->m_height = kDefaultHeight;
    }
    if (!self->node)
        self->makeNode(Top(env)->callerMovie() ? Top(env)->callerMovie() : Core(env)->rootMovie());
    // A video shown with a character of another kind (placed from one, or an older movie's
    // own character under the script videos' id): the movie is invalid. The character keeps
    // its kind: its data is no video's, and other placements still read it.
    c = self->node ? self->node->character : nullptr;
    if (c && c->type != kCharVideo) {
        PlayerToplevel* top = Top(env);
        top->playerCore()->haltPlayer();
        top->throwPlayerError(PlayerAvmCore::kInvalidSWFErrorClass, PlayerErrorId::kInvalidSwf,
                              top->urlOf(top->currentSecurityContext()));
    }
}

void VideoObject::makeNode(ScriptPlayer* movie)
{
    // A video character of the object's size: its bounds are the video's, and it keeps the
    // smoothing and deblocking. Older movies give every script-made video the one character
    // of the first (found again in the dictionary); from version 10 each has its own.
    if (!movie || !ensureNode())
        return;
    const bool shared = movie->GetMovieVersion() <= 9;
    CharacterDef* c = shared ? movie->FindCharacter(kScriptVideoId) : nullptr;
    if (!c) {
        c = shared ? movie->CreateCharacter(kScriptVideoId)
                   : movie->CreateGenerated(CharacterDef::kOrphanId, kCharVideo, 0);
        if (!c)
            return;
        c->type = kCharVideo;
        c->bounds = SRECT::Make(0, m_width * kTwipsToPixels, 0, m_height * kTwipsToPixels);
        c->edgeBounds = c->bounds;
        c->video.flags = m_flags;
    }
    node->SetCharacter(c);
}

int32_t VideoObject::get_deblocking(MethodEnv*, VideoObject* self)
{
    return (*self->flags() >> kDeblockingShift) & kDeblockingMask;
}

void VideoObject::set_deblocking(MethodEnv*, VideoObject* self, int32_t value)
{
    uint8_t* f = self->flags();
    const auto level = uint8_t(std::clamp<int32_t>(value, 0, kDeblockingMask));
    *f = uint8_t((*f & ~(kDeblockingMask << kDeblockingShift)) | level << kDeblockingShift);
}

bool VideoObject::get_smoothing(MethodEnv*, VideoObject* self) { return *self->flags() & kSmoothing; }

void VideoObject::set_smoothing(MethodEnv*, VideoObject* self, bool value)
{
    uint8_t* f = self->flags();
    *f = value ? uint8_t(*f | kSmoothing) : uint8_t(*f & ~kSmoothing);
}

// An attached stream's size as its frames come (one that no frame sized yet looks again);
// otherwise the frame bitmap's picture (inside its crop margins; the width through its pixel
// aspect); 0 before a frame was decoded.
int32_t VideoObject::videoExtent(bool width)
{
    if (!node)
        return 0;
    if (StreamVideoOutput* stream = m_source.Stream()) {
        if ((width ? stream->FrameWidth() : stream->FrameHeight()) == 0)
            stream->RefreshSize();
        return width ? stream->FrameWidth() : stream->FrameHeight();
    }
    const PixelBuffer* frame = node->Aux().videoFrame;
    if (!frame)
        return 0;
    if (!width)
        return frame->Height() - frame->cropMargins.top - frame->cropMargins.bottom;
    const int32_t w = frame->Width() - frame->cropMargins.left - frame->cropMargins.right;
    return frame->aspectDenominator ? int32_t(int64_t(w) * frame->aspectNumerator / frame->aspectDenominator) : w;
}

int32_t VideoObject::get_videoWidth(MethodEnv*, VideoObject* self) { return self->videoExtent(true); }
int32_t VideoObject::get_videoHeight(MethodEnv*, VideoObject* self) { return self->videoExtent(false); }

// The last frame of a stream goes; the stream's next frame shows again.
void VideoObject::clear(MethodEnv*, VideoObject* self)
{
    if (!self->m_source.Stream() || !self->node)
        return;
    if (PixelBuffer* frame = self->node->Aux().videoFrame) {
        frame->notDisplayable = true;
        self->node->Modify();
    }
}

void VideoObject::attachNetStream(MethodEnv*, VideoObject* self, Atom netStream) { self->attach(netStream, true); }
void VideoObject::attachCamera(MethodEnv*, VideoObject* self, Atom camera) { self->attach(camera, false); }

} // namespace kestrel_api
