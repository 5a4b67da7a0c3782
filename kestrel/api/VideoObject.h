// A Video as scripts see it: its size, the smoothing and deblocking it draws frames with, the
// size of the frame it shows (a movie's video character decodes its frames into the node), and
// the stream or camera attached to it. An attached NetStream's frames are decoded onto the
// node, an attached camera's pictures drawn into it.
#pragma once

#include <cstdint>
#include <memory>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/VideoNodeSource.h"
#include "vm/core/Atom.h"

class ScriptPlayer;

namespace corvex {
class MethodEnv;
}

namespace kestrel_api {

class VideoObject : public DisplayObjectObject {
public:
    VideoObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : DisplayObjectObject(vtable, delegate) {}
    ~VideoObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }

    // The natives.
    static void initVideo(corvex::MethodEnv* env, VideoObject* self, int32_t width, int32_t height);
    static int32_t get_deblocking(corvex::MethodEnv* env, VideoObject* self);
    static void set_deblocking(corvex::MethodEnv* env, VideoObject* self, int32_t value);
    static bool get_smoothing(corvex::MethodEnv* env, VideoObject* self);
    static void set_smoothing(corvex::MethodEnv* env, VideoObject* self, bool value);
    static int32_t get_videoWidth(corvex::MethodEnv* env, VideoObject* self);
    static int32_t get_videoHeight(corvex::MethodEnv* env, VideoObject* self);
    static void clear(corvex::MethodEnv* env, VideoObject* self);
    static void attachNetStream(corvex::MethodEnv* env, VideoObject* self, corvex::Atom netStream);
    static void attachCamera(corvex::MethodEnv* env, VideoObject* self, corvex::Atom camera);

private:
    // The video flags: the character's for a video the timeline placed, else the object's.
    uint8_t* flags();
    int32_t videoExtent(bool width);
    // A NetStream (`stream`) or a camera; one of the other kind is only kept as the source.
    void attach(corvex::Atom source, bool stream);
    // The node shows nothing attached any more.
    void detachSource();
    // A script-made video's node, showing a video character of the movie's.
    void makeNode(ScriptPlayer* movie);

    int32_t m_width = 0;
    int32_t m_height = 0;
    uint8_t m_flags = 0;
    corvex::ScriptObject* m_attached = nullptr;
    // The attached stream's frame output (shared with the stream) or camera.
    VideoNodeSource m_source;
};

using VideoClass = DisplayClassOf<VideoObject>;

} // namespace kestrel_api
