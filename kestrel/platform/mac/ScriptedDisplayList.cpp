#include "kestrel/platform/mac/ScriptedDisplayList.h"

#include "gc/GC.h"
#include "kestrel/avm1/ActionRunner.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/platform/mac/MacURLStreamProvider.h"
#include "kestrel/platform/mac/MovieFile.h"
#include "kestrel/platform/mac/PlayerAsyncJobQueue.h"
#include "kestrel/render/bitmapdata/LoadedImageDecode.h"
#include "kestrel/player/CorePlayer.h"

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
    imageDecodes_.clear();
    actions_.reset();
    host_.reset();
}

void ScriptedDisplayList::RunActions() { actionBlocksRun_ += actions_->RunQueued(); }

void ScriptedDisplayList::DeliverKey(bool down, int32_t keyCode, int32_t ascii, int32_t version)
{
    actions_->DeliverKey(down, keyCode, ascii, version);
    // What the listeners queued (a clip's goto, say) runs with the key.
    RunActions();
}

void ScriptedDisplayList::DeliverMouse(avm1::MouseEvent event, double stageX, double stageY, int32_t delta,
                                       int32_t version)
{
    actions_->DeliverMouse(event, stageX, stageY, delta, version);
    RunActions();
}

void ScriptedDisplayList::SetMouseVisibilityHandler(std::function<void(bool visible)> handler)
{
    actions_->onMouseVisibility = std::move(handler);
}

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

void ScriptedDisplayList::LinkLoads(CorePlayer& player)
{
    player.streamProviderFactory = &MacURLStreamProvider::Create;
    host_->SetStreamHost(&player);
    // System.security acts on the player's sandbox state.
    actions_->Interp().securityState = &player.security;
    host_->SetSecurityState(&player.security);
    player.clipFinder = [this](const std::string& path, ScriptPlayer* requester) {
        return actions_->FindClip(path, requester);
    };
    actions_->onLoadMovie = [&player](ScriptPlayer* requester, const std::string& url, LoadTarget target,
                                      uint32_t flags) { player.LoadURL(url, std::move(target), flags, requester); };
    // What ActionScript 1 and 2 objects load and send goes through the same streams.
    avm1::ScriptLoads* loads = actions_->Loads();
    loads->start = [&player](ScriptThread* requester, avm1::ScriptLoadRequest& r) {
        ScriptPlayer* movie = requester ? requester->movie : nullptr;
        return player.LoadURL(r.url, std::move(r.target), r.flags, movie, r.record, false, r.body, r.headerText) !=
               nullptr;
    };
    loads->unload = [&player](ScriptThread* requester, const LoadTarget& target) {
        player.UnloadTarget(target, requester ? requester->movie : nullptr);
    };
    player.clipVariables = [this](ScriptThread* clip, const std::string& name, const std::string& value) {
        actions_->SetClipVariable(clip, name, value);
    };
    jobs_ = std::make_unique<PlayerAsyncJobQueue>(&player);
    player.onContentLoaded = [this](ScriptPlayer* movie) {
        std::shared_ptr<int32_t> decoded = imagesDecoded_;
        if (auto decode = LoadedImageDecode::Start(jobs_.get(), movie, [decoded] { ++*decoded; }))
            imageDecodes_.push_back(std::move(decode));
    };
}

void ScriptedDisplayList::UnlinkLoads()
{
    actions_->onLoadMovie = nullptr;
    actions_->Loads()->start = nullptr;
    actions_->Loads()->unload = nullptr;
    host_->SetStreamHost(nullptr);
    jobs_.reset();
}
