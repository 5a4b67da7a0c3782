#include "kestrel/api/FrameLabelObject.h"

#include "gc/GC.h"
#include "gc/GCRoot.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/swf/ScriptThread.h"

using namespace corvex;

namespace kestrel_api {

void FrameLabelObject::bind(DisplayObjectObject* clip, int32_t frame, int32_t sceneOffset)
{
    m_clip = clip ? GC::getGC(this)->getWeakReference(clip) : nullptr;
    m_frame = frame;
    m_sceneOffset = sceneOffset;
}

bool FrameLabelObject::reached() const
{
    auto* clip = m_clip ? static_cast<DisplayObjectObject*>(m_clip->get()) : nullptr;
    return clip && clip->timeline && m_frame + m_sceneOffset == clip->timeline->currentFrame + 1;
}

} // namespace kestrel_api
