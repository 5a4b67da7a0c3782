#include "kestrel/platform/mac/ScriptedDisplayList.h"

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/platform/mac/MovieFile.h"

namespace {

GCHeap* Heap()
{
    if (!GCHeap::instance())
        GCHeap::createInstance(GCHeapSettings());
    return GCHeap::instance();
}

} // namespace

PlayerAvmCore::TraceOutput TraceTo(FILE* out)
{
    return [out](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
        std::fflush(out);
    };
}

ScriptedDisplayList::ScriptedDisplayList(PlayerAvmCore::TraceOutput trace)
    : gc_(std::make_unique<GC>(Heap(), GCConfig())), host_(std::make_unique<PlayerScriptHost>(gc_.get(), std::move(trace)))
{
}

ScriptedDisplayList::~ScriptedDisplayList() { host_.reset(); }

void ScriptedDisplayList::Hook(FrameLink& link)
{
    link.beforeFrame = [this] { host_->BeginFrame(); };
    link.afterFrame = [this] { host_->AfterFrame(); };
}
