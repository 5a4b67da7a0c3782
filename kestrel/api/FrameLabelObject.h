// A frame label as scripts see it. The labels the scenes of a clip hand out know their clip
// (weakly) and their scene's first frame, so that they can be told when the clip shows
// their frame ("frameLabel").
#pragma once

#include <cstdint>

#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeClassOf.h"

namespace corvex { class GCWeakReference; }

namespace kestrel_api {

class DisplayObjectObject;

class FrameLabelObject : public EventDispatcherObject {
public:
    FrameLabelObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : EventDispatcherObject(vtable, delegate) {}

    // The label's frame within its scene (from 1) and where the scene begins (from 0).
    void bind(DisplayObjectObject* clip, int32_t frame, int32_t sceneOffset);
    // The clip that handed the label out, or null once it has gone.
    DisplayObjectObject* clip() const;
    // Whether its clip is alive and shows the label's frame now.
    bool reached() const;

    // The reference itself is a collected object: the label keeps it alive after its clip dies.
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

private:
    corvex::GCWeakReference* m_clip = nullptr;
    int32_t m_frame = 0;
    int32_t m_sceneOffset = 0;
};

using FrameLabelClass = NativeClassOf<FrameLabelObject>;

} // namespace kestrel_api
