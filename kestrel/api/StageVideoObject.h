// A stage video as scripts see it: the part of the stage (its viewport) where a hardware plane
// behind the stage shows a stream's pictures, with the pan, zoom and depth of that plane, the
// source attached to it, and the "renderState" events its producer reports. The stage makes
// one per plane the window offers; every change re-places the planes through the window.
#pragma once

#include <cstdint>

#include "kestrel/api/EventDispatcherObject.h"
#include "core/SRECT.h"
#include "kestrel/api/NativeClassOf.h"
#include "kestrel/api/VideoNodeSource.h"
#include "vm/core/Atom.h"

class SObject;
class StreamVideoOutput;

namespace coreplayer {
class VideoPlane;
}

namespace corvex {
class MethodEnv;
class ScriptObject;
}  // namespace corvex

namespace kestrel_api {

class AVStreamObject;
class StageServices;

// Render states of DispatchRenderState.
enum StageVideoRenderState : int32_t { kRenderUnavailable = 0, kRenderSoftware = 1, kRenderAccelerated = 2 };

// The name of a plane's colour code ("BT.601", "BT.709 full range", ...): "Unknown" for codes
// without one.
const char* StageVideoColourSpaceName(int32_t code);

class StageVideoObject : public EventDispatcherObject {
public:
    StageVideoObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // ---- natives
    static void attachNetStream(corvex::MethodEnv* env, StageVideoObject* self, corvex::Atom netStream);
    static void attachCamera(corvex::MethodEnv* env, StageVideoObject* self, corvex::Atom camera);
    static void attachAVStream(corvex::MethodEnv* env, StageVideoObject* self, corvex::Atom avStream);
    static corvex::ScriptObject* get_viewPort(corvex::MethodEnv* env, StageVideoObject* self);
    static void set_viewPort(corvex::MethodEnv* env, StageVideoObject* self, corvex::ScriptObject* rect);
    static corvex::ScriptObject* get_pan(corvex::MethodEnv* env, StageVideoObject* self);
    static void set_pan(corvex::MethodEnv* env, StageVideoObject* self, corvex::ScriptObject* point);
    static corvex::ScriptObject* get_zoom(corvex::MethodEnv* env, StageVideoObject* self);
    static void set_zoom(corvex::MethodEnv* env, StageVideoObject* self, corvex::ScriptObject* point);
    static int32_t get_depth(corvex::MethodEnv* env, StageVideoObject* self);
    static void set_depth(corvex::MethodEnv* env, StageVideoObject* self, int32_t depth);
    static int32_t get_videoWidth(corvex::MethodEnv* env, StageVideoObject* self);
    static int32_t get_videoHeight(corvex::MethodEnv* env, StageVideoObject* self);
    static corvex::Atom get_colorSpaces(corvex::MethodEnv* env, StageVideoObject* self);

    // ---- for the rest of the player
    // The stage put it in its list (services: the window that places its plane), or took it out.
    void PlaceOnStage(StageServices* services) { m_services = services; }
    bool OnStage() const { return m_services != nullptr; }
    // The node the window shows this stage video's pictures from (not owned): the attached
    // source feeds it from now on (a source attached before connects now).
    void SetDisplayNode(SObject* node);
    SObject* DisplayNode() const { return m_node; }
    // The stream whose pictures the node shows; null for none.
    StreamVideoOutput* StreamOutput() const { return m_feed.Stream(); }
    void SetPlane(coreplayer::VideoPlane* plane);
    coreplayer::VideoPlane* Plane() const { return m_plane; }
    void SetActive(bool active);
    bool Active() const { return m_active; }
    void DispatchRenderState(int32_t status, int32_t colourCode);
    void SendRenderStateEvent(int32_t status, int32_t colourCode, const char* codec);
    void RemoveFromStage();
    corvex::ScriptObject* SourceObject() const { return m_source; }
    // The AVStream shown; null when the source is none or another kind.
    AVStreamObject* AttachedAVStream() const;

    // A stream shown on a plane of its own engine is told the part of its picture and the
    // screen rectangle to show, as `clip` (the region being drawn, screen pixels; null for the
    // whole) leaves the viewport's clip rectangle; nothing for other sources.
    void UpdateStreamPlane(const SRECT* clip);

    // What the window reads when it places the plane.
    double viewport[4] = {};  // xmin, ymin, xmax, ymax
    // The viewport's screen clip rectangle, written by the window when it places the plane.
    SRECT clipRect;
    // The window last passed to a stream's own plane (xmin, xmax, ymin, ymax).
    int32_t streamWindow[4] = {};
    double panX = 0, panY = 0, zoomX = 1, zoomY = 1;
    int32_t depth = 0;

private:
    void Invalidate();
    // Checks a pan or zoom point (each coordinate finite, within lo ... hi) and stores it; true
    // when it changed.
    static bool SetPoint(corvex::MethodEnv* env, corvex::ScriptObject* point, const char* name, double lo, double hi,
                         double* storedX, double* storedY);
    void DetachSources();
    void SetSource(corvex::Atom source);
    // Feeds the node from the stored source (a NetStream or a camera); tells the window.
    void ConnectSource();
    // ArgumentError, or RangeError for content of version 13 and later.
    [[noreturn]] static void ThrowArgument(corvex::MethodEnv* env, int32_t id);

    StageServices* m_services = nullptr;
    coreplayer::VideoPlane* m_plane = nullptr;
    bool m_active = false;
    corvex::ScriptObject* m_source = nullptr;
    corvex::ScriptObject* m_colorSpaces = nullptr;
    SObject* m_node = nullptr;
    VideoNodeSource m_feed;
};

using StageVideoClass = NativeClassOf<StageVideoObject>;

// A new stage video (the player's own: scripts cannot make one).
StageVideoObject* CreateStageVideo(corvex::MethodEnv* env);

}  // namespace kestrel_api
