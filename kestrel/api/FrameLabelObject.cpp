#include "kestrel/api/FrameLabelObject.h"

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/swf/ScriptThread.h"

using namespace corvex;

namespace kestrel_api {

void FrameLabelObject::bind(DisplayObjectObject* clip, int32_t frame, int32_t sceneOffset)
{
    GC* gc = GC::getGC(this);
    GC::writeBarrier(gc, this, &m_clip, clip ? gc->getWeakReference(clip) : nullptr);
    m_frame = frame;
    m_sceneOffset = sceneOffset;
}

DisplayObjectObject* FrameLabelObject::clip() const
{
    return m_clip ? static_cast<DisplayObjectObject*>(m_clip->get()) : nullptr;
}

bool FrameLabelObject::reached() const
{
    DisplayObjectObject* c = clip();
    return c && c->timeline && m_frame + m_sceneOffset == c->timeline->currentFrame + 1;
}

bool FrameLabelObject::gcTrace(GC* gc, size_t cursor)
{
    if (cursor == 0 && m_clip)
        gc->markItem(m_clip);
    return EventDispatcherObject::gcTrace(gc, cursor);
}

} // namespace kestrel_api
