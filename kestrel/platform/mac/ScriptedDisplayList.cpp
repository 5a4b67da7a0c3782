#include "kestrel/platform/mac/ScriptedDisplayList.h"

#include "gc/GC.h"
#include "kestrel/avm1/ActionRunner.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/platform/mac/MovieFile.h"

namespace {

corvex::GCHeap* Heap()
{
    if (!corvex::GCHeap::instance())
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    return corvex::GCHeap::instance();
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
    : gc_(std::make_unique<corvex::GC>(Heap(), corvex::GCConfig())), host_(std::make_unique<PlayerScriptHost>(gc_.get(), trace))
{
    actions_ = std::make_unique<avm1::ActionRunner>(*host_, nullptr, std::move(trace));
}

ScriptedDisplayList::~ScriptedDisplayList()
{
    actions_.reset();
    host_.reset();
}

void ScriptedDisplayList::RunActions() { actionBlocksRun_ += actions_->RunQueued(); }

void ScriptedDisplayList::SetFSCommandHandler(
    std::function<void(const std::string& url, const std::string& argument)> handler)
{
    actions_->fsCommand = std::move(handler);
}

void ScriptedDisplayList::FirstFrameDone()
{
    host_->AfterFrame();
    RunActions();
}

void ScriptedDisplayList::Hook(FrameLink& link)
{
    link.beforeFrame = [this] { host_->BeginFrame(); };
    link.afterFrame = [this] {
        host_->AfterFrame();
        RunActions();
    };
}
