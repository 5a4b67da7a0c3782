#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/api/PlayerVMDebugger.h"

#include <algorithm>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCRoot.h"
#include "gc/Telemetry.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/CameraObject.h"
#include "kestrel/api/ContextMenus.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/FocusEvents.h"
#include "kestrel/api/GameInputObject.h"
#include "kestrel/api/ImeClientBridge.h"
#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/TouchDispatch.h"
#include "kestrel/api/LoaderObject.h"
#include "kestrel/api/MicrophoneObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/net/LocalConnectionScopes.h"
#include "kestrel/api/PlayerWorkers.h"
#include "kestrel/api/ShaderJobObject.h"
#include "kestrel/api/SharedObjectObject.h"
#include "kestrel/api/SimpleButtonObject.h"
#include "kestrel/api/TextFieldObject.h"
#include "kestrel/api/TextFieldEvents.h"
#include "kestrel/api/SocketObject.h"
#include "kestrel/api/StageObject.h"
#include "kestrel/api/StageServices.h"
#include "kestrel/platform/host/CoreProfiler.h"
#include "kestrel/api/URLLoaderObject.h"
#include "kestrel/api/VideoObject.h"
#include "kestrel/net/security/UrlResolution.h"
#include "kestrel/net/storage/SharedObjectCore.h"
#include "kestrel/net/storage/SharedObjectHome.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/IntervalMgr.h"
#include "kestrel/player/PlatformGlobals.h"
#include "kestrel/player/PlayerNetStreams.h"
#include "kestrel/render/ChildrenFirstWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/bitmapdata/BitmapDataCore.h"
#include "kestrel/swf/CharacterDef.h"
#include "vm/core/Sampler.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/Aggregate.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/builtins/DescribeTypeClass.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/DataIO.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/VTable.h"
#include "vm/core/ScriptObject.h"
#include "vm/exec/ExecMgr.h"
#include "vm/exec/RecentObjectCache.h"
#include "vm/jit/codegen/MethodJit.h"

using namespace corvex;
using kestrel_api::DisplayObjectObject;

namespace {
// Frame scripts that jump to other frames run those frames' scripts too, up to this many.
constexpr int kMaxChainedFrameScripts = 32;
// Videos' render states are logged where the stage videos' are.
const uint16_t kVideoLogCategory = CoreProfiler::RegisterLogCategory("StageVideo");
} // namespace

struct PlayerScriptHost::Roots : public corvex::GCRoot {
    explicit Roots(corvex::GC* gc) : corvex::GCRoot(gc, corvex::GCRoot::ExactTag()) {}
    ~Roots() override { gcRelease(root); }
    bool gcTrace(corvex::GC* gc, size_t) override
    {
        gc->markItem(root);
        return false;
    }
    DisplayObjectObject* root = nullptr;
    ScriptPlayer* movie = nullptr;
};

// Objects die by a sweep or, counted to zero, by a reap; either way their nodes are queued
// for release at the next frame, outside the collector.
struct PlayerScriptHost::NodeWatch : public corvex::GCCallback {
    NodeWatch(corvex::GC* gc, PlayerScriptHost* host) : corvex::GCCallback(gc), host(host) {}
    void prereap(void* object) override { Died(object); }
    void presweep() override
    {
        std::vector<const void*> dead;
        for (auto& [object, node] : host->nodeOfObject_)
            if (!corvex::GC::isMarked(object))
                dead.push_back(object);
        for (const void* object : dead)
            Died(object);
    }
    void Died(const void* object)
    {
        auto it = host->nodeOfObject_.find(object);
        if (it == host->nodeOfObject_.end())
            return;
        SObject* node = it->second;
        host->nodeOfObject_.erase(it);
        // The node's drawing and its cached render data still point at the bitmaps the object
        // held for it; they stay alive until the node itself goes.
        auto owner = host->scriptNodes_.find(node);
        if (owner != host->scriptNodes_.end() && owner->second && owner->second->bitmapUsers.entries)
            host->heldBitmaps_[node].entries = std::move(owner->second->bitmapUsers.entries);
        host->scriptNodes_.erase(node);
        host->collected_.insert(node);
    }
    PlayerScriptHost* host;
};

class PlayerScriptHost::Entry {
public:
    explicit Entry(corvex::GC* gc)
    {
        corvex::GCHeap::enterLockAcquire();
        frame_.emplace(); // nested inside a frame already current, it registers nothing
        corvex::GCHeap::enterLockRelease();
        scope_.emplace(gc); // nothing to do when gc is already the current collector
    }

private:
    std::optional<corvex::EnterFrame> frame_; // left last
    std::optional<corvex::GCEnterScope> scope_;
};

PlayerScriptHost::PlayerScriptHost(corvex::GC* gc, PlayerAvmCore::TraceOutput traceOutput, RasterGlobals* raster)
    : DisplayList(raster), gc_(gc), traceOutput_(std::move(traceOutput))
{
    const CapabilitiesRecord record;
    WriteCapabilities(record, BuildCapabilitiesString(record, ""), capabilities);
    Entry entry(gc_);
    nodeWatch_ = std::make_unique<NodeWatch>(gc_, this);
    HookKeyFocus();
    scriptInlineImages = this;
}

SObject* PlayerScriptHost::MakeInlineImage(SObject* field, InlineObject& o)
{
    auto* object = dynamic_cast<kestrel_api::TextFieldObject*>(ObjectOf(field));
    if (!object || !core_)
        return nullptr;
    SObject* made = nullptr;
    Enter([&] { made = object->makeInlineImage(o); });
    return made;
}

void PlayerScriptHost::MoveInlineImage(SObject* content, double x, double y)
{
    if (kestrel_api::DisplayObjectObject* image = ObjectOf(content))
        kestrel_api::TextFieldObject::moveInlineImage(image, x, y);
}

void PlayerScriptHost::InlineImageArrived(SObject* field)
{
    if (kestrel_api::DisplayObjectObject* object = ObjectOf(field); object && core_)
        Enter([&] { kestrel_api::DispatchTextChange(core_.get(), object); });
}

void PlayerScriptHost::RemoveInlineImage(SObject* field, SObject* content)
{
    if (auto* object = dynamic_cast<kestrel_api::TextFieldObject*>(ObjectOf(field)))
        Enter([&] { object->removeInlineImage(content); });
}

SObject* PlayerScriptHost::MaskInlineImage(SObject* field, SObject* content, int32_t width, int32_t height)
{
    auto* object = dynamic_cast<kestrel_api::TextFieldObject*>(ObjectOf(field));
    if (!object || !core_)
        return nullptr;
    SObject* made = nullptr;
    Enter([&] { made = object->makeInlineImageMask(content, width, height); });
    return made;
}

void PlayerScriptHost::ScaleInlineImage(SObject* content, double xScale, double yScale)
{
    if (kestrel_api::DisplayObjectObject* image = ObjectOf(content); image && core_)
        Enter([&] { kestrel_api::TextFieldObject::scaleInlineImage(image, xScale, yScale); });
}

kestrel_api::DisplayObjectObject* PlayerScriptHost::FocusHolderOf(SObject* node) const
{
    if (!core_ || bootFailed_ || !node)
        return nullptr;
    if (kestrel_api::DisplayObjectObject* o = ObjectOf(node))
        return o;
    auto* stage = static_cast<kestrel_api::DisplayObjectObject*>(core_->stage());
    return stage && stage->node == node ? stage : nullptr;
}

kestrel_api::DisplayObjectObject* PlayerScriptHost::FocusObject() const
{
    SObject* n = keyboardFocus;
    return n && !n->destroyed ? FocusHolderOf(n) : nullptr;
}

void PlayerScriptHost::SetFocusObject(kestrel_api::DisplayObjectObject* object)
{
    SObject* node = object ? object->node : nullptr;
    if (object && (!node || !Holds(node)))
        return;
    SetTabFocus(node, kFocusByPointer, false);
}

void PlayerScriptHost::HookKeyFocus()
{
    // The script objects of an ActionScript 3 movie's nodes answer and hear of keyboard focus.
    auto scriptObject = [this](const SObject* node) -> kestrel_api::DisplayObjectObject* {
        return FocusHolderOf(const_cast<SObject*>(node));
    };
    script3Focus.property = [this, scriptObject](const SObject* node, const char* name) -> int32_t {
        Entry entry(gc_);
        kestrel_api::DisplayObjectObject* o = scriptObject(node);
        return o ? kestrel_api::FocusPropertyOf(core_.get(), o, name) : -1;
    };
    script3Focus.keyFocusChange = [this, scriptObject](SObject* to, bool shift) {
        if (!core_ || bootFailed_)
            return false;
        Entry entry(gc_);
        kestrel_api::DisplayObjectObject* holder = keyboardFocus ? scriptObject(keyboardFocus) : nullptr;
        return kestrel_api::DispatchFocusChange(core_.get(), holder, scriptObject(to), true, shift);
    };
    script3Focus.pointerFocusChange = [this, scriptObject](SObject* to) {
        if (!core_ || bootFailed_ || to == keyboardFocus)
            return false;
        Entry entry(gc_);
        kestrel_api::DisplayObjectObject* holder = keyboardFocus ? scriptObject(keyboardFocus) : nullptr;
        kestrel_api::DisplayObjectObject* target = scriptObject(to);
        // Only the scripts of an ActionScript 3 movie hear of it.
        if (!holder && !target)
            return false;
        return kestrel_api::DispatchFocusChange(core_.get(), holder, target, false, false);
    };
    script3Focus.pressedObject = [this](SPOINT stage, SObject** hit) {
        if (!core_ || bootFailed_ || !roots_ || !roots_->root)
            return false;
        Entry entry(gc_);
        if (!input_)
            input_ = MakeInputDispatch();
        // The object the pointer's events go to there: mouseEnabled and mouseChildren decide.
        DisplayObjectObject* target = input_->TargetAt(stage.x, stage.y);
        *hit = target && target != core_->stage() ? target->node : nullptr;
        return true;
    };
    script3Focus.moved = [this, scriptObject](SObject* from, SObject* to) {
        if (focusMoved)
            focusMoved();
        kestrel_api::DisplayObjectObject* a = scriptObject(from);
        kestrel_api::DisplayObjectObject* b = scriptObject(to);
        if (!a && !b)
            return;
        Entry entry(gc_);
        kestrel_api::DispatchFocusMove(core_.get(), a, b);
    };
    // A sprite in button mode acts as a button (tab order, Enter and Space); its class must be
    // a Sprite, whatever set the flag.
    inButtonMode = [this](const SObject* node) {
        kestrel_api::DisplayObjectObject* o = node && core_ && !bootFailed_ ? ObjectOf(const_cast<SObject*>(node)) : nullptr;
        if (!o || !o->buttonMode)
            return false;
        Entry entry(gc_);
        corvex::ClassClosure* sprite = core_->findClassByName("kestrel.display.Sprite");
        return sprite && o->traits()->isSubtypeOf(sprite->ivtable()->traits);
    };
    script3Focus.buttonStates = [this, scriptObject](const SObject* node, bool local, std::vector<SObject*>* states) {
        Entry entry(gc_);
        kestrel_api::DisplayObjectObject* o = scriptObject(node);
        if (!o || !o->isSimpleButton())
            return;
        using Button = kestrel_api::SimpleButtonObject;
        auto* button = static_cast<Button*>(o);
        static constexpr Button::Slot kHit[] = {Button::kHitTestState};
        static constexpr Button::Slot kShown[] = {Button::kUpState, Button::kOverState, Button::kDownState};
        for (Button::Slot slot : local ? std::span<const Button::Slot>(kShown) : std::span<const Button::Slot>(kHit))
            if (kestrel_api::DisplayObjectObject* state = button->stateObject(slot))
                if (SObject* n = state->ensureNode())
                    states->push_back(n);
    };
    script3Focus.activated = [this, scriptObject](SObject* node) {
        Entry entry(gc_);
        kestrel_api::DisplayObjectObject* o = scriptObject(node);
        return o && kestrel_api::ClickFocusedObject(core_.get(), o);
    };
}

PlayerScriptHost::~PlayerScriptHost()
{
    Entry entry(gc_);
    // The cameras' instances draw into the host's nodes: they go first.
    if (cameraManager)
        cameraManager->Reset();
    // The machine ends: the player's timers of its worlds' movies go with it, while the movies
    // are still listed.
    if (core_ && intervals_ && !intervalsLife_.expired())
        core_->dropIntervalsOfMovies(intervals_);
    nodeWatch_.reset();
    while (!loadedMovies_.empty())
        DestroyLoadedMovie(loadedMovies_.back().get());
    heldBitmaps_.clear();
    touch_.reset();
    input_.reset();
    ime_.reset();
    if (core_) {
        // Loads still running outlive the loaders the machine takes with it.
        // Sounds whose load runs are kept there too; their loads hear of the machine's end.
        for (corvex::ScriptObject* o : core_->keptLoaders())
            if (auto* loader = dynamic_cast<kestrel_api::LoaderObject*>(o))
                loader->abandonLoad();
        kestrel_api::URLLoaderObject::AbandonLoadsOf(core_.get());
        kestrel_api::SocketObject::AbandonSocketsOf(core_.get());
        // The player's agent outlives the machine: it hears no more of it.
        if (PlayerVMDebugger* d = core_->scriptDebugger())
            d->setAgent(nullptr);
        core_->setNodeHost(nullptr);
        // Bitmap data may outlive this list.
        core_->bitmapHost()->Follow(nullptr);
    }
    delete roots_;
    roots_ = nullptr;
    UnlinkTelemetrySampler();
    core_.reset();
}

void PlayerScriptHost::SetIntervals(IntervalMgr* intervals)
{
    intervals_ = intervals;
    intervalsLife_ = intervals ? intervals->LifeToken() : std::weak_ptr<void>();
}

void PlayerScriptHost::StopForMemoryAbort() {
    if (core_)
        core_->stopWorkers();
    else if (workerIsolate_)
        workerIsolate_->aggregate()->requestShutdown();
}

int PlayerScriptHost::CheckStack()
{
    if (int e = DisplayList::CheckStack())
        return e;
    // The main movie's host has the player core above it, which guards the main thread.
    if (!workerIsolate_)
        return 0;
    return HaltWhenStackShort();
}

void PlayerScriptHost::Halt()
{
    DisplayList::Halt();
    InterruptHaltedWorker();
}

void PlayerScriptHost::SetHalted(bool h)
{
    DisplayList::SetHalted(h);
    if (h)
        InterruptHaltedWorker();
}

void PlayerScriptHost::InterruptHaltedWorker()
{
    if (!workerIsolate_)
        return;
    if (core_ && core_->isolate())
        core_->raiseInterrupt(PlayerAvmCore::kBackgroundHaltInterrupt);
    // A halted player plays no more of its movie: its worker is finishing, and its frame
    // loop ends.
    workerIsolate_->aggregate()->finishHalted(workerIsolate_);
}

uint32_t PlayerScriptHost::EffectiveTimeLimit() const
{
    const int32_t player = playerScriptTimeLimit ? playerScriptTimeLimit() : 0;
    return player > 0 ? uint32_t(player) : timeoutMs_;
}

bool PlayerScriptHost::EnsureCore()
{
    if (core_)
        return !bootFailed_;
    if (bootFailed_)
        return false;
    if (workerIsolate_) {
        core_ = std::make_unique<PlayerAvmCore>(gc_, traceOutput_, PlayerAvmCore::kWorkerScriptStackSize,
                                                PlayerAvmCore::Role::kBackgroundPlayer);
        workerIsolate_->aggregate()->attachCore(core_.get(), workerIsolate_);
    } else {
        // The workers this movie starts write to the same output, from their own threads.
        auto shared = std::make_shared<kestrel_api::SharedTraceOutput>(traceOutput_);
        core_ = std::make_unique<PlayerAvmCore>(gc_, [shared](const std::string& line) { shared->Write(line); });
        core_->startWorkers(shared);
    }
    core_->workersDisabled = workersDisabled_;
    core_->touchCapabilities = touchCapabilities_;
    core_->inputMode = initialInputMode_;
    core_->localConnectionMemory = localConnectionMemory;
    core_->workerMachine = workerIsolate_ != nullptr;
    core_->securityState = securityState_;
    core_->setMovieUrl(url_);
    core_->setLocalTrusted(url_.rfind("file:", 0) == 0);
    core_->setHaltCallback([this] { SetHalted(true); });
    if (errorReport_)
        core_->setErrorReport(errorReport_);
    core_->setNodeHost(this);
    // The settings take effect before the machine boots, so that every method follows them.
    corvex::ExecMgr::applyJitSetting(core_->config, as3jit_);
    corvex::ExecMgr::applyOsrSetting(core_->config, as3osr_);
    ApplyProcessSettings();
    LinkTelemetrySampler(false);
    if (core_->config.runMode != corvex::ExecMgr::kInterpretAll) {
        jit_ = std::make_unique<corvex::MethodJit>();
        core_->execMgr()->setCompiler(jit_.get());
    }
    core_->bitmapHost()->Follow(this);
    if (uint32_t limit = EffectiveTimeLimit())
        core_->setScriptTimeLimit(limit);
    // A worker's player nests less deeply than the root player unless its movie says.
    core_->setDispatchRecursionLimit(recursionLimit_ ? recursionLimit_ : DefaultRecursionLimit());
    roots_ = new Roots(gc_);
    if (!core_->boot()) {
        bootFailed_ = true;
        return false;
    }
    TelemetryCoreReady();
    return true;
}

void PlayerScriptHost::InAbcDecodeFrame(ScriptPlayer* /*movie*/, const std::function<void()>& decode)
{
    // The machine is made here rather than at the first block, so that the profiler sees the
    // first frame's decode too.
    Entry entry(gc_);
    if (!EnsureCore()) {
        decode();
        return;
    }
    corvex::CallStackEntry frame(core_.get(), core_->pseudoFrameName("[abc-decode]"));
    decode();
}

void PlayerScriptHost::InPseudoFrame(const char* name, const std::function<void()>& work)
{
    // The player's own work makes no machine: until there is one nothing samples it.
    if (!core_ || bootFailed_) {
        work();
        return;
    }
    Entry entry(gc_);
    corvex::CallStackEntry frame(core_.get(), core_->pseudoFrameName(name));
    work();
}

void PlayerScriptHost::TakePendingSample()
{
    if (core_ && !bootFailed_ && core_->sampler)
        core_->sampler->sampleCheck();
}

void PlayerScriptHost::InCallStackGuard(const std::function<void()>& work)
{
    if (!core_ || bootFailed_) {
        work();
        return;
    }
    corvex::CallStackGuard guard(core_.get());
    work();
}

void PlayerScriptHost::DecodeAbcBlock(ScriptPlayer* movie, const uint8_t* bytes, int32_t length, bool runNow)
{
    Entry entry(gc_);
    ++abcBlocks;
    if (EnsureCore())
        core_->decodeAbcBlock(movie, bytes, length, runNow);
}

bool PlayerScriptHost::BindSymbolClass(ScriptPlayer* movie, const char* className, CharacterDef* character)
{
    Entry entry(gc_);
    if (!EnsureCore())
        return false;
    return core_->linkSymbolClass(movie, character, className, nullptr);
}

CharacterDef* PlayerScriptHost::FindCharacterForClass(ScriptPlayer* movie, const char* className) {
    Entry entry(gc_);
    if (!core_ || bootFailed_)
        return nullptr;
    return core_->findCharacterForClass(movie, className);
}

CharacterDef* PlayerScriptHost::FindRegisteredFont(ScriptPlayer*, const std::string& key, bool compact)
{
    // Only a machine that already runs has registered fonts; a lookup does not start one.
    if (!core_ || bootFailed_)
        return nullptr;
    Entry entry(gc_);
    return core_->findRegisteredFont(compact, key);
}

void PlayerScriptHost::RunReadyScripts(ScriptPlayer* movie)
{
    Entry entry(gc_);
    if (!EnsureCore())
        return;
    core_->runPendingScriptInits();
    if (!roots_->movie)
        roots_->movie = movie;
    // The document object is made once its first frame is complete (AfterFrame).
    if (!roots_->root && movie == roots_->movie)
        documentPending_ = true;
}

void PlayerScriptHost::SetScriptExecution(int32_t as3jit, int32_t as3osr)
{
    as3jit_ = as3jit;
    as3osr_ = as3osr;
    executionChosen_ = true;
}

void PlayerScriptHost::ApplyProcessSettings()
{
    CorePlayer* player = core_->streamPlayer();
    const PlatformGlobals* globals = player ? player->Globals() : nullptr;
    if (!globals)
        return;
    // Computed once per player, for its root movie's host.
    if (!jitterKnown_) {
        const std::string host = UrlDomainPart(url_);
        timerJitter_ = GetTimerJitter(globals, host.c_str());
        eventJitter_ = GetEventJitter(globals, host.c_str());
        jitterKnown_ = true;
    }
    core_->suppressErrorDialogs = globals->suppressExceptionDialogs;
    core_->dateJitterMicros = uint32_t(timerJitter_);
    core_->callJitterMicros = uint32_t(eventJitter_);
    corvex::AvmCore::CacheSizes sizes = {globals->cacheSizeBindings, globals->cacheSizeMetadata,
                                         globals->cacheSizeMethods};
    if (sizes.bindings || sizes.metadata || sizes.methods) {
        if (!sizes.bindings) sizes.bindings = uint16_t(core_->bindingsCache()->limit());
        if (!sizes.metadata) sizes.metadata = uint16_t(core_->metadataCache()->limit());
        if (!sizes.methods) sizes.methods = uint16_t(core_->signatureCache()->limit());
        core_->setCacheSize(sizes);
    }
    // The compiler's switches: each one the setting's value (SSE2 is always there on this
    // processor, so it is on unless the setting says otherwise).
    using Config = corvex::AvmCore::Config;
    corvex::AvmCore::Config& config = core_->config;
    const auto setOption = [&config](uint16_t bits, bool on) {
        config.optionWord = uint16_t(on ? config.optionWord | bits : config.optionWord & ~bits);
    };
    setOption(Config::kOptionCse, globals->scriptCse);
    setOption(Config::kOptionSse2, globals->scriptSse);
    setOption(Config::kOptionHardening, globals->scriptHardening);
    if (!globals->scriptInline) config.inlining = false;
    if (globals->scriptProfiling >= 0) config.profiling = uint32_t(globals->scriptProfiling);
    config.verbose |= globals->scriptVerbose;
    // The verifier's trace of a failed method is a diagnostic: shown only when asked for.
    config.traceFailedVerify = globals->verboseOutput || globals->scriptVerbose != 0;
    core_->setSamplingSettings(globals->scriptSampling, globals->scriptAutoStartSampling);
    core_->scriptTraceLevel = globals->scriptTraceLevel;
    // A host told how to run scripts keeps what it was told. Otherwise "AS3JIT" and "AS3OSR"
    // each count on their own: a file may tune on-stack replacement and keep the run mode.
    if (!executionChosen_) {
        if (globals->scriptRunMode >= 0)
            core_->config.runMode = uint32_t(globals->scriptRunMode);
        corvex::ExecMgr::applyOsrSetting(core_->config, globals->scriptOsr);
    }
}

void PlayerScriptHost::SetScriptLimits(int32_t recursion, int32_t timeoutMs)
{
    // The ActionScript 1 and 2 engine keeps its own copy.
    DisplayList::SetScriptLimits(recursion, timeoutMs);
    Entry entry(gc_);
    timeoutMs_ = timeoutMs > 0 ? std::min(uint32_t(timeoutMs), PlayerAvmCore::kMaxScriptTimeoutMs) : 0;
    recursionLimit_ = recursion > 0 ? uint16_t(recursion > 0xFFFF ? 0xFFFF : recursion) : 0;
    // A later tag that leaves a limit unset (0) brings back the default, as the other
    // language's engine does, rather than keeping an earlier tag's value.
    if (core_) {
        core_->setScriptTimeLimit(EffectiveTimeLimit());
        core_->setDispatchRecursionLimit(recursionLimit_ ? recursionLimit_ : DefaultRecursionLimit());
    }
}

DisplayObjectObject* PlayerScriptHost::RootClip() const { return roots_ ? roots_->root : nullptr; }

void PlayerScriptHost::ConstructDocument(ScriptPlayer* movie)
{
    ClassClosure* cls = core_->documentClass();
    if (!cls || core_->halted())
        return;
    // The object is made and tied to the main timeline before its constructor runs, and
    // the timeline's objects of the first frame are made and constructed first: the
    // constructor already sees its timeline and its children.
    DisplayObjectObject* clip = nullptr;
    core_->callIntoScript([&] {
        clip = static_cast<DisplayObjectObject*>(cls->ivtable()->createInstance(cls));
        clip->timeline = movie;
        clip->node = movie->rootObject;
        clip->awaitsContainerConstructor = true;
        gcRetain(clip);
        roots_->root = clip;
        if (clip->node)
            objects_[clip->node] = gc_->getWeakReference(clip);
        // The document object is on the stage before its constructor runs.
        int32_t width = 0, height = 0;
        movie->GetStageSize(&width, &height);
        // The stage's children are drawn beside the main timeline's node.
        SObject* stageNode = clip->node && clip->node->parent ? clip->node->parent : Root();
        auto* stage =
            static_cast<DisplayObjectObject*>(core_->makeStage(width, height, movie->frameRate, stageNode));
        stage->insertChild(clip, stage->numChildren());
    });
    if (!clip)
        return;
    SyncObjects();
    core_->callIntoScript([&] {
        Atom argv[1] = {clip->toAtom()};
        if (MethodEnv* init = cls->ivtable()->init)
            init->coerceEnter(0, argv);
    });
    // A constructor that failed before its container part names nothing: later children are
    // named as they come.
    clip->awaitsContainerConstructor = false;
    // The first frame: its scripts, then its exit.
    core_->broadcastFrameEvent(kestrel_api::kConstFrameConstructed);
    core_->broadcastFrameLabels();
    RunFrameScripts();
    core_->broadcastFrameEvent(kestrel_api::kConstExitFrame);
    // The root movie's info is complete with its document object.
    if (auto* info = static_cast<kestrel_api::EventDispatcherObject*>(core_->loaderInfo()))
        info->DispatchSimpleEvent("init");
    AnnounceAllComplete();
    core_->broadcastRender();
}

bool PlayerScriptHost::DeliverPointer(const kestrel_api::PointerInput& input)
{
    Entry entry(gc_);
    if (!core_ || bootFailed_ || !roots_->root)
        return false;
    if (!input_)
        input_ = MakeInputDispatch();
    input_->Pointer(input, roots_->movie ? roots_->movie->version : 0);
    return TakeRenderRequest();
}

bool PlayerScriptHost::DeliverToTouch(uint8_t mode, const std::function<void(kestrel_api::TouchDispatch&)>& deliver)
{
    Entry entry(gc_);
    if (!core_ || bootFailed_ || !roots_->root || core_->effectiveInputMode() != mode)
        return false;
    if (!input_)
        input_ = MakeInputDispatch();
    if (!touch_)
        touch_ = std::make_unique<kestrel_api::TouchDispatch>(gc_, core_.get(), input_.get());
    deliver(*touch_);
    return TakeRenderRequest();
}

bool PlayerScriptHost::DeliverTouch(const kestrel_api::TouchInput& input)
{
    return DeliverToTouch(PlayerAvmCore::kTouchPoints, [&](kestrel_api::TouchDispatch& t) { t.Touch(input); });
}

bool PlayerScriptHost::DeliverGesture(const kestrel_api::GestureInput& input)
{
    return DeliverToTouch(PlayerAvmCore::kGestures, [&](kestrel_api::TouchDispatch& t) { t.Gesture(input); });
}

bool PlayerScriptHost::TouchActsAsMouse() const { return !core_ || core_->mapTouchToMouse; }

avm1::ContextMenuModel PlayerScriptHost::PrepareContextMenu(bool fromKeyboard)
{
    Entry entry(gc_);
    if (!core_ || bootFailed_ || !roots_->root)
        return {};
    if (fromKeyboard) {
        kestrel_api::DisplayObjectObject* focus = FocusObject();
        return focus ? kestrel_api::PrepareScriptContextMenu(core_.get(), focus) : avm1::ContextMenuModel{};
    }
    if (!input_)
        input_ = MakeInputDispatch();
    // Where the input dispatch last saw the pointer.
    return kestrel_api::PrepareScriptContextMenu(core_.get(),
                                                 input_->TargetAt(core_->pointerTwipsX, core_->pointerTwipsY));
}

bool PlayerScriptHost::TakesRightClick() {
    Entry entry(gc_);
    if (!core_ || bootFailed_ || !roots_->root) return false;
    if (!input_) input_ = MakeInputDispatch();
    return input_->TakesRightClick(roots_->movie ? roots_->movie->version : 0);
}

bool PlayerScriptHost::ChooseContextMenuItem(size_t index)
{
    Entry entry(gc_);
    return core_ && !bootFailed_ && kestrel_api::ChooseScriptContextMenuItem(core_.get(), index);
}

bool PlayerScriptHost::ChooseContextMenuClipboardCommand(int32_t command)
{
    Entry entry(gc_);
    return core_ && !bootFailed_ && kestrel_api::ChooseScriptClipboardCommand(core_.get(), command);
}

bool PlayerScriptHost::OpenContextMenuLink()
{
    Entry entry(gc_);
    return core_ && !bootFailed_ && kestrel_api::OpenScriptContextMenuLink(core_.get());
}

bool PlayerScriptHost::DeliverKey(const kestrel_api::KeyInput& input)
{
    Entry entry(gc_);
    if (!core_ || bootFailed_ || !roots_->root)
        return false;
    if (!input_)
        input_ = MakeInputDispatch();
    input_->Key(input);
    return TakeRenderRequest();
}

bool PlayerScriptHost::HasTextFieldObject(SObject* node)
{
    Entry entry(gc_);
    return core_ && !bootFailed_ && kestrel_api::IsTextFieldObject(core_.get(), ObjectOf(node));
}

bool PlayerScriptHost::TextInput(SObject* node, const std::u16string& text)
{
    Entry entry(gc_);
    kestrel_api::DisplayObjectObject* field = core_ && !bootFailed_ ? ObjectOf(node) : nullptr;
    return !kestrel_api::IsTextFieldObject(core_.get(), field) ||
           kestrel_api::DispatchTextInput(core_.get(), field, text);
}

std::optional<std::string> PlayerScriptHost::CopyRichText(SObject* node)
{
    Entry entry(gc_);
    kestrel_api::DisplayObjectObject* field = core_ && !bootFailed_ ? ObjectOf(node) : nullptr;
    return field ? kestrel_api::CopyFieldRichText(core_.get(), field) : std::nullopt;
}

bool PlayerScriptHost::PasteRichText(SObject* node, const std::string& richText)
{
    Entry entry(gc_);
    kestrel_api::DisplayObjectObject* field = core_ && !bootFailed_ ? ObjectOf(node) : nullptr;
    return field && kestrel_api::PasteFieldRichText(core_.get(), field, richText);
}

kestrel_api::DisplayObjectObject* PlayerScriptHost::ScriptKeyTarget() const
{
    kestrel_api::DisplayObjectObject* target = core_ && !bootFailed_ ? FocusObject() : nullptr;
    return target && !kestrel_api::IsTextFieldObject(core_.get(), target) ? target : nullptr;
}

bool PlayerScriptHost::TypedIntoFocus(const std::u16string& text)
{
    Entry entry(gc_);
    kestrel_api::DisplayObjectObject* target = ScriptKeyTarget();
    if (!target)
        return false;
    kestrel_api::DispatchTextInput(core_.get(), target, text);
    return true;
}

int PlayerScriptHost::EditCommandToFocus(const char* type)
{
    Entry entry(gc_);
    kestrel_api::DisplayObjectObject* target = ScriptKeyTarget();
    if (!target)
        return -1;
    return target->DispatchSimpleEvent(type, true, true) ? 1 : 0;
}

void PlayerScriptHost::TextChanged(SObject* node)
{
    Entry entry(gc_);
    kestrel_api::DisplayObjectObject* field = core_ && !bootFailed_ ? ObjectOf(node) : nullptr;
    if (kestrel_api::IsTextFieldObject(core_.get(), field))
        kestrel_api::DispatchTextChange(core_.get(), field);
}

void PlayerScriptHost::TextScrolled(SObject* node)
{
    Entry entry(gc_);
    kestrel_api::DisplayObjectObject* field = core_ && !bootFailed_ ? ObjectOf(node) : nullptr;
    if (kestrel_api::IsTextFieldObject(core_.get(), field))
        kestrel_api::DispatchTextScroll(core_.get(), field, false);
}

bool PlayerScriptHost::TextLink(SObject* node, const std::string& url)
{
    Entry entry(gc_);
    kestrel_api::DisplayObjectObject* field = core_ && !bootFailed_ ? ObjectOf(node) : nullptr;
    return kestrel_api::IsTextFieldObject(core_.get(), field) && kestrel_api::DispatchTextLink(core_.get(), field, url);
}

bool PlayerScriptHost::ImeRequest(
    const std::function<void(kestrel_api::ImeClientBridge&, kestrel_api::DisplayObjectObject*)>& request)
{
    Entry entry(gc_);
    if (!core_ || bootFailed_)
        return false;
    kestrel_api::DisplayObjectObject* target = FocusObject();
    corvex::ClassClosure* interactive = core_->findClassByName("kestrel.display.InteractiveObject");
    if (!target || !interactive || !target->traits()->isSubtypeOf(interactive->ivtable()->traits) ||
        kestrel_api::IsTextFieldObject(core_.get(), target))
        return false;
    if (!ime_)
        ime_ = std::make_unique<kestrel_api::ImeClientBridge>(gc_, core_.get());
    core_->callIntoScript([&] { request(*ime_, target); });
    return true;
}

bool PlayerScriptHost::TakeRenderRequest()
{
    const bool asked = core_->renderAfterEvent;
    core_->renderAfterEvent = false;
    return asked;
}

void PlayerScriptHost::FrameAdvanced()
{
    Entry entry(gc_);
    if (!core_ || bootFailed_)
        return;
    // The controllers' values of the frame are what its enterFrame listeners read.
    if (std::shared_ptr<kestrel_api::GameInputHub> hub = core_->gameInputHub)
        hub->Update();
    kestrel_api::DeliverWorkerNotices(core_.get());
    // The stage's factor may have changed with its camera.
    core_->bitmapHost()->Refresh();
    // Videos whose decompressors chose how their frames are drawn since the last frame. Their
    // decoder is named only to content that may be told the display context.
    const bool named = stageServices_ && stageServices_->DisplayContextInfoAllowed();
    for (const VideoRenderState& v : TakeVideoRenderStates()) {
        auto* video = dynamic_cast<kestrel_api::VideoObject*>(ObjectOf(v.node));
        if (!video)
            continue;
        const char* status = v.accelerated ? "accelerated" : "software";
        const char* codec = named && !v.codec.empty() ? v.codec.c_str() : nullptr;
        if (v.stream)
            LogStreamRenderState(status, codec, v.accelerated);
        else if (codec)
            CoreProfiler::LogMessage(kVideoLogCategory, 1, "Dispatch Dispatch Video Render State Event: status: %s, codec: %s",
                                     status, codec);
        else
            CoreProfiler::LogMessage(kVideoLogCategory, 1, "Dispatch Dispatch Video Render State Event: status: %s", status);
        video->DispatchVideoEvent("renderState", false, false, status, codec);
    }
    core_->broadcastFrameEvent(kestrel_api::kConstEnterFrame);
    const bool contextInstalled = stageContextInstalled_;
    stageContextInstalled_ = false;
    if (auto* stage = static_cast<kestrel_api::StageObject*>(core_->stage()))
        stage->checkVideoAvailability(contextInstalled);
}

void PlayerScriptHost::DeliverWorkerNotices()
{
    Entry entry(gc_);
    if (core_ && !bootFailed_)
        kestrel_api::DeliverWorkerNotices(core_.get());
}

void PlayerScriptHost::Activate(bool active)
{
    Entry entry(gc_);
    if (core_ && !bootFailed_)
        core_->broadcastActivate(active);
}

void PlayerScriptHost::ViewResized(int32_t width, int32_t height)
{
    Entry entry(gc_);
    if (CorePlayer* player = core_ ? core_->streamPlayer() : nullptr) {
        player->TelemetryViewResize(width, height);
        if (player->netStreams)
            player->netStreams->InvalidatePlaneRects();
    }
    if (!core_ || bootFailed_ || !core_->stage())
        return;
    if (core_->scaleMode() != PlayerAvmCore::kNoScale) {
        // Scaled, the stage keeps the movie's own size whatever the window's.
        int32_t movieWidth = 0, movieHeight = 0;
        if (ScriptPlayer* movie = core_->rootMovie())
            movie->GetStageSize(&movieWidth, &movieHeight);
        core_->setStageSize(movieWidth, movieHeight);
        viewWidth_ = movieWidth;
        viewHeight_ = movieHeight;
        return;
    }
    // A view that keeps the size the stage was told last is no news.
    const bool due = viewWidth_ == 0 || viewHeight_ == 0 || width != viewWidth_ || height != viewHeight_;
    viewWidth_ = width;
    viewHeight_ = height;
    core_->setStageSize(width, height);
    if (due)
        core_->broadcastResize(core_->stage());
}

void PlayerScriptHost::FullScreenChanged(bool fullScreen, bool interactive)
{
    Entry entry(gc_);
    // A held pointer is let go with full screen.
    if (!fullScreen && scriptPointer.locked) {
        scriptPointer.locked = false;
        scriptPointer.Changed();
    }
    // The view shows on another surface: the streams' video outputs are made again for it.
    if (CorePlayer* player = core_ ? core_->streamPlayer() : nullptr) {
        if (player->netStreams)
            player->netStreams->ResyncVideoOutputs();
    }
    if (core_ && !bootFailed_)
        core_->broadcastFullScreen(core_->stage(), fullScreen, interactive);
}

void PlayerScriptHost::FullScreenInteractiveAccepted()
{
    Entry entry(gc_);
    if (core_ && !bootFailed_)
        core_->broadcastFullScreenInteractiveAccepted(core_->stage());
}

void PlayerScriptHost::Throttle(const char* state, double targetFrameRate)
{
    Entry entry(gc_);
    if (core_ && !bootFailed_)
        core_->broadcastThrottle(state, targetFrameRate);
}

void PlayerScriptHost::AudioOutputChanged(const char* reason)
{
    Entry entry(gc_);
    if (core_ && !bootFailed_)
        core_->dispatchAudioOutputChange(reason);
}

double PlayerScriptHost::RootFrameRate() const
{
    ScriptPlayer* movie = core_ ? core_->rootMovie() : nullptr;
    return movie ? movie->frameRate : 0;
}

void PlayerScriptHost::AfterFrame()
{
    RunFrameEnd();
    // A pump may add another while it runs: those wait for the next frame.
    std::vector<std::function<bool()>> pumps = std::move(framePumps_);
    framePumps_.clear();
    for (std::function<bool()>& pump : pumps)
        if (pump()) framePumps_.push_back(std::move(pump));
    // The frame may have taken the keyboard's focus away.
    SyncTabFocus();
    RecheckPointer();
}

void PlayerScriptHost::StartDrag(kestrel_api::DisplayObjectObject* sprite, bool lockCenter, const double* bounds)
{
    if (!core_ || bootFailed_) return;
    if (!input_) input_ = MakeInputDispatch();
    input_->StartDrag(sprite, lockCenter, bounds);
}

void PlayerScriptHost::StopDrag()
{
    if (input_) input_->StopDrag();
}

void PlayerScriptHost::StartTouchDrag(int32_t touchId, kestrel_api::DisplayObjectObject* sprite, bool lockCenter,
                                      const double* bounds)
{
    // Without touches delivered there is no contact to drag with.
    if (touch_ && core_ && !bootFailed_) touch_->StartDrag(touchId, sprite, lockCenter, bounds);
}

void PlayerScriptHost::StopTouchDrag(int32_t touchId)
{
    if (touch_) touch_->StopDrag(touchId);
}

void PlayerScriptHost::EndPrintJobForReset()
{
    if (!printJob)
        return;
    Entry entry(gc_);
    // The printed timeline goes with the movies: it is not put back on its frame.
    const bool wasResetting = printJob->resetting;
    printJob->resetting = true;
    printJob->EndPrintJob(false);
    printJob->resetting = wasResetting;
}

std::shared_ptr<CameraInstanceManager> PlayerScriptHost::CameraManager()
{
    if (!cameraManager && cameraServices.directory) {
        cameraManager = std::make_shared<CameraInstanceManager>();
        cameraManager->SetServices(cameraServices);
    }
    return cameraManager;
}

void PlayerScriptHost::ReleaseCapturesForReset()
{
    if (core_) {
        Entry entry(gc_);
        kestrel_api::CameraLink::Release(core_.get());
        if (cameraManager)
            cameraManager->Reset();
        kestrel_api::MicrophoneHub::Release(core_.get());
    }
    if (releaseAvm1Captures)
        releaseAvm1Captures();
    // Both languages let go of their objects: every microphone instance goes.
    if (microphones)
        microphones->Clear();
}

std::shared_ptr<MicrophoneInstanceManager> PlayerScriptHost::MicrophoneInstances()
{
    if (!microphones && microphoneServices.devices) {
        microphones = std::make_shared<MicrophoneInstanceManager>();
        microphones->SetServices(microphoneServices);
    }
    return microphones && microphones->HasDevices() ? microphones : nullptr;
}

void PlayerScriptHost::FlushSharedObjectsForReset(bool reportErrors)
{
    if (!sharedObjects || !sharedObjects->Made())
        return;
    Entry entry(gc_);
    SharedObjectList& list = sharedObjects->List();
    // Older scripts' data writes without throwing; the newer machine's may throw (a getter, an
    // externalizable class), which ends the pass.
    if (!core_) {
        list.Service(true, false);
        return;
    }
    corvex::Exception* e = corvex::catchException(core_.get(), [&] { list.Service(true, false); });
    if (e && reportErrors)
        core_->handleUncaughtException(e);
}

void PlayerScriptHost::ClearPointerState()
{
    if (input_)
        input_->Forget();
    if (touch_)
        touch_->Forget();
    DisplayList::ClearPointerState();
}

kestrel_api::DisplayObjectObject* PlayerScriptHost::DropTarget(const kestrel_api::DisplayObjectObject* sprite) const
{
    return input_ ? input_->DropTarget(sprite) : nullptr;
}

void PlayerScriptHost::ConstructTimelineChildren(kestrel_api::DisplayObjectObject* sprite)
{
    if (!sprite || !sprite->node || !core_ || core_->halted() || bootFailed_)
        return;
    std::vector<SObject*> children;
    for (SObject* c = sprite->node->firstChild; c; c = c->nextSibling)
        children.push_back(c);
    MakeObjects(children);
}

void PlayerScriptHost::RecheckPointer()
{
    Entry entry(gc_);
    if (!input_ || !core_ || bootFailed_ || !roots_ || QueuedWorkHeld())
        return;
    input_->Recheck(roots_->movie ? roots_->movie->version : 0);
    // Sprites dragged by touches keep to them as the frame moves things under them.
    if (touch_)
        touch_->FollowDrags();
}

namespace {

// Around the frame's queued script work: the profiler's frame and the telemetry span it shows
// as, one script deadline for all of it, and the worker group's safepoints.
class QueuedWork {
public:
    explicit QueuedWork(PlayerAvmCore* core)
        : frame_(core, core->pseudoFrameName("[execute-queued]")), span_(core->telemetrySession(), ".as.actions"),
          safepoints_(core), core_(core), armed_(core->startScriptTimer()) {}
    ~QueuedWork()
    {
        if (armed_)
            core_->stopScriptTimer();
    }
    QueuedWork(const QueuedWork&) = delete;
    QueuedWork& operator=(const QueuedWork&) = delete;

private:
    corvex::CallStackEntry frame_;
    corvex::TelemetrySpan span_;
    corvex::SafepointScope safepoints_;
    PlayerAvmCore* core_;
    bool armed_;
};

} // namespace

bool PlayerScriptHost::QueuedWorkHeld() const
{
    CorePlayer* player = core_ ? core_->streamPlayer() : nullptr;
    return player && player->paused;
}

void PlayerScriptHost::RunFrameEnd()
{
    Entry entry(gc_);
    if (!core_ || bootFailed_)
        return;
    ReleaseCollectedNodes();
    {
        // The frame's queued work: objects made, their frame events and frame scripts.
        QueuedWork queued(core_.get());
        if (QueuedWorkHeld())
            return;
        if (documentPending_) {
            documentPending_ = false;
            ConstructDocument(roots_->movie);
            return;
        }
        SyncObjects();
        DeliverLoaderEvents(false);
        core_->callIntoScript([&] { kestrel_api::PollShaderJobs(core_.get()); });
        core_->broadcastFrameEvent(kestrel_api::kConstFrameConstructed);
        core_->broadcastFrameLabels();
        RunFrameScripts();
        core_->broadcastFrameEvent(kestrel_api::kConstExitFrame);
        // A load completes after the frame's scripts and exitFrame.
        DeliverLoaderEvents(true);
    }
    AnnounceAllComplete();
    core_->broadcastRender();
}

void PlayerScriptHost::DeliverLoaderEvents(bool completion)
{
    for (corvex::ScriptObject* o : core_->keptLoaders()) {
        auto* loader = dynamic_cast<kestrel_api::LoaderObject*>(o);
        if (loader && loader->pending)
            core_->callIntoScript([&] { loader->deliverPending(completion); });
    }
}

void PlayerScriptHost::AnnounceAllComplete()
{
    // Once the root movie's whole stream is in, after the frame it arrived with.
    ScriptPlayer* movie = roots_ ? roots_->movie : nullptr;
    if (allCompleteSent_ || !movie || !movie->loadComplete || core_->halted())
        return;
    allCompleteSent_ = true;
    core_->broadcastAllComplete(core_->loaderInfo());
}

void PlayerScriptHost::RunFrameScriptsNow()
{
    // While objects are being made the frame's own pass comes after their constructors.
    if (runningFrameScripts_ || syncing_ || !roots_ || !roots_->root || !core_)
        return;
    QueuedWork queued(core_.get());
    if (QueuedWorkHeld())
        return;
    SyncObjects();
    core_->broadcastFrameEvent(kestrel_api::kConstFrameConstructed);
    core_->broadcastFrameLabels();
    RunFrameScripts();
    core_->broadcastFrameEvent(kestrel_api::kConstExitFrame);
}

void PlayerScriptHost::RunFrameScripts()
{
    if (!roots_ || !roots_->root || !core_ || runningFrameScripts_)
        return;
    runningFrameScripts_ = true;
    // The clips with timelines, in tree order, kept in a collected array while scripts run:
    // the stage's tree first, then the trees off the list, whose timelines play as well.
    ArrayClass* arrays = static_cast<ArrayClass*>(core_->playerToplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* clips = arrays->newArray(0);
    ArrayObject* tops = arrays->newArray(0);
    auto keep = [](ArrayObject* into, DisplayObjectObject* o) {
        Atom a = o->toAtom();
        into->push(&a, 1);
    };
    auto* stage = static_cast<DisplayObjectObject*>(core_->stage());
    keep(tops, stage ? stage : roots_->root);
    // Each tree off the list once, from its topmost object (which may have no node of its
    // own yet). An object that nothing holds may go while the array grows: each node's is
    // looked up in turn.
    std::unordered_set<const DisplayObjectObject*> seen{stage, roots_->root};
    const std::vector<SObject*>& detached = DetachedNodes();
    for (size_t i = 0; i < detached.size(); ++i) {
        DisplayObjectObject* top = ObjectOf(detached[i]);
        while (top && top->parent())
            top = top->parent();
        if (top && seen.insert(top).second)
            keep(tops, top);
    }
    for (uint32_t t = 0; t < tops->getLength(); ++t) {
        std::vector<DisplayObjectObject*> walk{static_cast<DisplayObjectObject*>(atomPtr(tops->getUintProperty(t)))};
        while (!walk.empty()) {
            DisplayObjectObject* o = walk.back();
            walk.pop_back();
            if (o->timeline && o->frameScripts())
                keep(clips, o);
            for (uint32_t i = o->numChildren(); i > 0; --i)
                if (DisplayObjectObject* c = o->childAt(i - 1))
                    walk.push_back(c);
        }
    }
    for (uint32_t k = 0; k < clips->getLength(); ++k) {
        auto* clip = static_cast<DisplayObjectObject*>(atomPtr(clips->getUintProperty(k)));
        for (int i = 0; i < kMaxChainedFrameScripts && !core_->halted() && clip->timeline; ++i) {
            int32_t frame = clip->timeline->currentFrame < 0 ? 0 : clip->timeline->currentFrame;
            if (frame == clip->frameScriptFrame)
                break;
            clip->frameScriptFrame = frame;
            Atom fn = clip->frameScript(uint32_t(frame));
            if (!isObjectAtom(fn))
                continue;
            clip->inFrameScript = true;
            bool ran = false;
            {
                corvex::TelemetrySpan span(core_->telemetrySession(), ".as.runframescripts");
                ran = core_->callIntoScript([&] {
                    // A plain function runs on the global object of the clip's world, a method
                    // closure on its own receiver.
                    Atom argv[1] = {globalReceiver(clip->toplevel())};
                    callJittered(static_cast<ScriptObject*>(atomPtr(fn)), 0, argv);
                }, static_cast<ScriptObject*>(atomPtr(fn)));
            }
            clip->inFrameScript = false;
            // A script that failed stops its clip.
            if (!ran && clip->timeline)
                clip->timeline->Stop();
            clip->applyPendingGoto();
            // A jump may have placed or removed objects.
            SyncObjects();
        }
    }
    runningFrameScripts_ = false;
}

DisplayObjectObject* PlayerScriptHost::ObjectOf(SObject* node) const
{
    if (auto own = scriptNodes_.find(node); own != scriptNodes_.end())
        return own->second;
    auto it = objects_.find(node);
    return it == objects_.end() ? nullptr : static_cast<DisplayObjectObject*>(it->second->get());
}

DisplayList::RegionNames PlayerScriptHost::RegionNamesOf(const SObject* node) const {
    RegionNames names = DisplayList::RegionNamesOf(node);
    const DisplayObjectObject* object = ObjectOf(const_cast<SObject*>(node));
    if (!object) return names;
    if (object->name()) names.name = kestrel_api::Utf8Text(object->name());
    if (object->traits()->name()) names.symbol = kestrel_api::Utf8Text(object->traits()->name());
    return names;
}

void PlayerScriptHost::LetGo(DisplayObjectObject* o)
{
    // The object stays usable by script; it leaves its timeline parent as the node did.
    if (!o)
        return;
    o->node = nullptr;
    o->timeline = nullptr;
    if (DisplayObjectObject* parent = o->parent()) {
        int32_t index = parent->indexOf(o);
        if (index >= 0)
            parent->removeChildAt(uint32_t(index));
    }
}

void PlayerScriptHost::Detach(SObject* node)
{
    // The node and its descendants are still whole here; the descendants go first.
    ForEachInSubtreeChildrenFirst(node, [this](SObject* n) {
        auto it = objects_.find(n);
        if (it == objects_.end())
            return;
        LetGo(static_cast<DisplayObjectObject*>(it->second->get()));
        objects_.erase(it);
    });
}

void PlayerScriptHost::RescueScriptNodes(SObject* node)
{
    std::vector<SObject*> out;
    std::vector<SObject*> walk{node};
    while (!walk.empty()) {
        SObject* n = walk.back();
        walk.pop_back();
        for (SObject* c = n->firstChild; c; c = c->nextSibling) {
            if (ScriptOwned(c))
                out.push_back(c);
            else
                walk.push_back(c);
        }
    }
    for (SObject* c : out)
        RemoveFromParent(c);
}

void PlayerScriptHost::RemoveChildAtDepth(SObject* parent, int32_t depth)
{
    Entry entry(gc_);
    SObject* p = parent ? parent : Root();
    SObject* node = p->ChildAtDepth(depth);
    if (node) {
        RescueScriptNodes(node);
        if (DisplayObjectObject* o = ObjectOf(node))
            kestrel_api::ReleaseNamedChildSlot(ObjectOf(p), o);
        Detach(node);
    }
    const CharacterDef* ch = node ? node->character : nullptr;
    DisplayList::RemoveChildAtDepth(parent, depth);
    // A movie's root goes when the movie clears: its dictionary follows.
    if (ch && ch->type == kCharRoot && ch->movie)
        ReleaseNodesOfMovie(ch->movie);
}

void PlayerScriptHost::ReleaseNodesOfMovie(const ScriptPlayer* movie)
{
    std::vector<SObject*> gone;
    for (const auto& [node, object] : scriptNodes_)
        if (node->character && node->character->movie == movie)
            gone.push_back(node);
    for (SObject* node : collected_)
        if (node->character && node->character->movie == movie)
            gone.push_back(node);
    // All leave their parents first, so that none is destroyed with another; nodes of other
    // movies that script put below them stay.
    for (SObject* node : gone) {
        std::vector<SObject*> owned;
        for (SObject* c = node->firstChild; c; c = c->nextSibling)
            if (ScriptOwned(c) && std::find(gone.begin(), gone.end(), c) == gone.end())
                owned.push_back(c);
        for (SObject* c : owned)
            RemoveFromParent(c);
        RemoveFromParent(node);
    }
    for (SObject* node : gone) {
        if (auto it = scriptNodes_.find(node); it != scriptNodes_.end()) {
            DisplayObjectObject* o = it->second;
            scriptNodes_.erase(it);
            nodeOfObject_.erase(o);
            LetGo(o);
        }
        collected_.erase(node);
        Detach(node);
        DestroyDetached(node);
        heldBitmaps_.erase(node);
    }
}

void PlayerScriptHost::Adopt(SObject* node, DisplayObjectObject* object)
{
    if (!node || !object || scriptNodes_.count(node))
        return;
    objects_.erase(node);
    scriptNodes_[node] = object;
    nodeOfObject_[object] = node;
}

SObject* PlayerScriptHost::CreateNode(DisplayObjectObject* object)
{
    if (NodeCount() >= kMaxNodes)
        return nullptr;
    SObject* node = nullptr;
    if (CharacterDef* symbol = LinkedSymbol(object))
        node = PlaceSymbolNode(object, symbol);
    if (!node)
        node = CreateDetachedNode(nullptr);
    Adopt(node, object);
    return node;
}

CharacterDef* PlayerScriptHost::LinkedSprite(DisplayObjectObject* object)
{
    if (!object || object->node || object->character || object->timeline)
        return nullptr;
    CharacterDef* c = PlayerAvmCore::characterForObject(object);
    return c && c->type == kCharSprite && c->movie ? c : nullptr;
}

CharacterDef* PlayerScriptHost::LinkedSymbol(DisplayObjectObject* object)
{
    if (CharacterDef* sprite = LinkedSprite(object))
        return sprite;
    if (!object || object->node || object->character || object->timeline)
        return nullptr;
    CharacterDef* c = PlayerAvmCore::characterForObject(object);
    return c && c->type == kCharButton && c->movie ? c : nullptr;
}

SObject* PlayerScriptHost::PlaceSymbolNode(DisplayObjectObject* object, CharacterDef* symbol)
{
    // Placed as the symbol's movie would place it, below a holder that goes at once: a sprite's
    // node gets its timeline, on its first frame, with that frame's children.
    SObject* holder = CreateDetachedNode(nullptr);
    PlaceInfo info;
    info.character = symbol;
    info.flags = PlaceInfo::kHasCharacter | PlaceInfo::kHasMatrix;
    info.depth = 1;
    info.thread = symbol->movie;
    info.version = symbol->movie->version;
    PlaceInfo::SetIdentity(info.matrix);
    SObject* node = PlaceObject(holder, info);
    if (node)
        RemoveFromParent(node);
    DestroyDetached(holder);
    if (!node)
        return nullptr;
    node->flags |= SObject::kCreatedByScript;
    object->character = symbol;
    // A button's states are its records' objects, which the button builds itself; it has no
    // timeline of clips.
    if (symbol->type == kCharButton)
        return node;
    object->timeline = node->ownThread;
    // A class that is no MovieClip shows the sprite's first frame only.
    ClassClosure* movieClip =
        static_cast<PlayerToplevel*>(object->toplevel())->findClassByName("kestrel.display.MovieClip");
    if (node->ownThread && movieClip && !object->traits()->isSubtypeOf(movieClip->ivtable()->traits))
        node->ownThread->Stop();
    symbolNodes_.push_back(node);
    return node;
}

void PlayerScriptHost::ShowLinkedSymbol(DisplayObjectObject* object)
{
    if (!core_ || core_->halted() || !LinkedSprite(object) || !object->ensureNode() || syncing_)
        return;
    // The first frame's objects, before the constructor's own code runs on.
    std::vector<SObject*> live;
    std::vector<SObject*> walk{object->node};
    while (!walk.empty()) {
        SObject* n = walk.back();
        walk.pop_back();
        live.push_back(n);
        const size_t at = walk.size();
        for (SObject* c = n->firstChild; c; c = c->nextSibling)
            walk.push_back(c);
        std::reverse(walk.begin() + std::ptrdiff_t(at), walk.end());
    }
    syncing_ = true;
    MakeObjects(live);
    syncing_ = false;
}

void PlayerScriptHost::LinkNode(SObject* child, SObject* parent, SObject* after)
{
    Adopt(child, ObjectOf(child));
    // The index after `after`, from the parent's child array: appends keep it valid, so
    // building a long child list stays linear.
    if (parent->flags & SObject::kChildArrayStale || parent->childArray.size() != parent->childCount)
        parent->RebuildChildArray();
    int32_t index = 0;
    if (after) {
        const std::vector<SObject*>& children = parent->childArray;
        if (!children.empty() && children.back() == after) {
            index = int32_t(children.size());
        } else {
            auto it = std::find(children.begin(), children.end(), after);
            index = it == children.end() ? int32_t(children.size()) : int32_t(it - children.begin()) + 1;
        }
        // A child moving among its own siblings leaves its old place before the index counts.
        if (child->parent == parent) {
            auto own = std::find(children.begin(), children.end(), child);
            if (own != children.end() && int32_t(own - children.begin()) < index)
                --index;
        }
    }
    InsertIntoParent(child, parent, index);
}

void PlayerScriptHost::UnlinkNode(SObject* child)
{
    Adopt(child, ObjectOf(child));
    RemoveFromParent(child);
}

bool PlayerScriptHost::RemoveMovieNode(SObject* node)
{
    // Also while the collector sweeps: only the list's own links change.
    if (!node->parent)
        return false;
    RemoveFromParent(node);
    return true;
}

void PlayerScriptHost::ReleaseCollectedNodes()
{
    Entry entry(gc_);
    while (!collected_.empty()) {
        SObject* node = *collected_.begin();
        // Nodes of living objects below it stay, without a parent; the timeline's own nodes
        // inside it go with it.
        std::vector<SObject*> owned;
        for (SObject* c = node->firstChild; c; c = c->nextSibling)
            if (ScriptOwned(c))
                owned.push_back(c);
        for (SObject* c : owned)
            RemoveFromParent(c);
        RemoveFromParent(node);
        Detach(node);
        collected_.erase(node);
        DestroyDetached(node);
        heldBitmaps_.erase(node);
    }
}

void PlayerScriptHost::EndRewind(SObject* parent)
{
    Entry entry(gc_);
    DisplayList::EndRewind(parent);
    // Nodes the replay did not keep are gone: their objects let go of them.
    SyncObjects();
    // Those it kept took the placements of the frame gone back to.
    for (SObject* c = parent ? parent->firstChild : nullptr; c; c = c->nextSibling)
        if (DisplayObjectObject* o = ObjectOf(c))
            o->followTimeline();
}

SObject* PlayerScriptHost::MoveObject(SObject* parent, const PlaceInfo& info)
{
    SObject* node = DisplayList::MoveObject(parent, info);
    if (DisplayObjectObject* o = node ? ObjectOf(node) : nullptr)
        o->followTimeline();
    return node;
}

DisplayObjectObject* PlayerScriptHost::NewObjectForNode(SObject* n)
{
    ClassClosure* cls = n->character ? core_->classForCharacter(n->character) : nullptr;
    // The root clip of a loaded movie is driven by the movie's own timeline.
    ScriptThread* own = n->ownThread;
    if (!own && n->character && n->character->type == kCharRoot && n->thread && n->thread->rootObject == n)
        own = n->thread;
    const bool loadedRoot = own && own->movie && own == own->movie && own->movie != roots_->movie && own->rootObject == n;
    // A loaded movie's root is of that movie's world.
    PlayerToplevel* loadedWorld = loadedRoot && !cls ? core_->getToplevelForMovie(own->movie) : nullptr;
    if (!loadedWorld) loadedWorld = core_->playerToplevel();
    if (!cls && loadedRoot && !(own->movie->fileAttributes & ScriptPlayer::kAttrActionScript3))
        cls = loadedWorld->findClassByName("kestrel.display.AVM1Movie");
    // A loaded image's movie shows the image alone: its root is the image's Bitmap.
    if (!cls && loadedRoot && ScriptPlayer::IsImageLoad(own->movie->loadKind))
        cls = loadedWorld->findClassByName("kestrel.display.Bitmap");
    if (!cls) {
        const int32_t kind = n->character ? n->character->type : -1;
        // A library item that shows nothing by itself (a bitmap's pixels, a font, a sound, data)
        // is no display object: a timeline that places one gets no object for it.
        if (kind == kCharBits || kind == kCharFont || kind == kCharSound || kind == kCharCommand ||
            kind == kCharBehavior || kind == kCharBinaryData)
            return nullptr;
        // What a movie's timeline places is of its sandbox's world.
        ScriptPlayer* placer = n->thread ? n->thread->movie : nullptr;
        PlayerToplevel* top = placer && (placer->fileAttributes & ScriptPlayer::kAttrActionScript3)
                                  ? core_->getToplevelForMovie(placer)
                                  : nullptr;
        if (!top) top = core_->playerToplevel();
        // A video's timeline is where its frames come from: it is no clip.
        cls = top->findClassByName(kind == kCharButton          ? "kestrel.display.SimpleButton"
                                   : kind == kCharEditText      ? "kestrel.text.TextField"
                                   : kind == kCharVideo         ? "kestrel.media.Video"
                                   : n->ownThread               ? "kestrel.display.MovieClip"
                                   : kind == kCharMorph         ? "kestrel.display.MorphShape"
                                   : kind == kCharText          ? "kestrel.text.StaticText"
                                   : kind == kCharImageSprite   ? "kestrel.display.Bitmap"
                                                                : "kestrel.display.Shape");
    }
    // A symbol linked to a class of another kind gets no object: the node stays without one.
    ClassClosure* displayObject =
        static_cast<PlayerToplevel*>(cls->toplevel())->findClassByName("kestrel.display.DisplayObject");
    if (!displayObject || !cls->ivtable()->traits->isSubtypeOf(displayObject->ivtable()->traits)) {
        core_->callIntoScript([&] {
            core_->throwErrorV(cls->toplevel()->builtinClass(Toplevel::kTypeErrorClass),
                               PlayerErrorId::kClassNotDisplayObject,
                               DescribeTypeClass::qualifiedName(core_.get(), cls->ivtable()->traits), nullptr, nullptr);
        });
        return nullptr;
    }
    core_->constructingTimelineObject = true;
    auto* o = static_cast<DisplayObjectObject*>(cls->ivtable()->createInstance(cls));
    core_->constructingTimelineObject = false;
    o->node = n;
    o->timeline = n->kind == kCharButton || n->kind == kCharVideo ? nullptr : loadedRoot ? own : n->ownThread;
    // A sprite's symbol linked to a class that is no MovieClip shows its first frame only.
    ClassClosure* movieClip =
        static_cast<PlayerToplevel*>(cls->toplevel())->findClassByName("kestrel.display.MovieClip");
    if (!loadedRoot && n->ownThread && n->character && n->character->type == kCharSprite && movieClip &&
        !cls->ivtable()->traits->isSubtypeOf(movieClip->ivtable()->traits))
        n->ownThread->Stop();
    o->character = n->character;
    o->readNodeMatrix();
    if (n->hasName)
        o->setName(core_->newStringUTF8(n->name.c_str()));
    return o;
}

DisplayObjectObject* PlayerScriptHost::MakeDetachedTimelineObject(SObject* parent, const PlaceInfo& info)
{
    if (!core_ || NodeCount() >= kMaxNodes)
        return nullptr;
    SObject* node = PlaceObject(parent, info);
    if (!node)
        return nullptr;
    DisplayObjectObject* o = NewObjectForNode(node);
    if (!o) {
        RemoveFromParent(node);
        DestroyDetached(node);
        return nullptr;
    }
    // Script owns the node before it leaves its parent, so the timeline lets it be.
    Adopt(node, o);
    RemoveFromParent(node);
    // A constructor's error is the player's to report: the caller goes on with the others.
    ConstructTimelineObject(o);
    return o;
}

void PlayerScriptHost::UnbindTimelineObject(DisplayObjectObject* object)
{
    SObject* node = object ? object->node : nullptr;
    if (!node)
        return;
    object->node = nullptr;
    object->timeline = nullptr;
    object->character = nullptr;
    // Without its node the object leaves its parent's children alone: the node stays placed.
    if (DisplayObjectObject* parent = object->parent())
        if (const int32_t at = parent->indexOf(object); at >= 0)
            parent->removeChildAt(uint32_t(at));
    objects_.erase(node);
    nodeOfObject_.erase(object);
    // Told once: the node gets no other object.
    unlinkable_[node] = node->character;
    if (scriptNodes_.erase(node) && !node->parent)
        DestroyDetached(node);
}

namespace {

// The value the node's placement carried in AMF3 becomes the object's metaData when it is an
// object; bytes that do not read as a value are reported as an uncaught error.
void SetPlacementMetadata(PlayerAvmCore* core, DisplayObjectObject* o)
{
    const std::vector<uint8_t>& bytes = o->node->placementMetadata;
    core->callIntoScript([&] {
        Toplevel* t = o->toplevel();
        auto* array = static_cast<corvex::ByteArrayObject*>(t->builtinClass(Toplevel::kByteArrayClass)->constructObject());
        array->byteArray().write(bytes.data(), uint32_t(bytes.size()));
        array->byteArray().position = 0;
        const Atom value = t->readObject(corvex::DataIOBase::kAMF3, &array->byteArray());
        if (isObjectAtom(value) && !isNull(value))
            o->setMetaData(static_cast<ScriptObject*>(atomPtr(value)));
    });
}

} // namespace

void PlayerScriptHost::ConstructTimelineObject(DisplayObjectObject* o)
{
    core_->callIntoScript([&] {
        Atom argv[1] = {o->toAtom()};
        if (MethodEnv* init = o->vtable()->init)
            init->coerceEnter(0, argv);
        // An image the timeline placed is its Bitmap's bitmap data.
        const CharacterDef* c = o->node ? o->node->character : nullptr;
        ClassClosure* bitmap = static_cast<PlayerToplevel*>(o->toplevel())->findClassByName("kestrel.display.Bitmap");
        if (c && c->type == kCharImageSprite && c->imageSource && o->traits()->isSubtypeOf(bitmap->ivtable()->traits))
            kestrel_api::ShowCharacterPixels(o, c->imageSource);
    });
    if (o->node && !o->node->placementMetadata.empty())
        SetPlacementMetadata(core_.get(), o);
}

void PlayerScriptHost::Enter(const std::function<void()>& f)
{
    Entry entry(gc_);
    f();
}

bool PlayerScriptHost::HasScriptDomain(ScriptPlayer* movie)
{
    // A movie given no domain of its own loads into the root's.
    return core_ && core_->domainEnvOf(movie);
}

void PlayerScriptHost::ReleaseLocalConnectionsForReset()
{
    DisplayList::ReleaseLocalConnectionsForReset();
    if (core_ && core_->localConnections)
        core_->localConnections->Reset();
}

std::array<LocalConnectionManager*, 2> PlayerScriptHost::FirstLocalConnectionManagers()
{
    std::array<LocalConnectionManager*, 2> managers = DisplayList::FirstLocalConnectionManagers();
    if (core_ && core_->localConnections) managers[1] = core_->localConnections->First();
    return managers;
}

void PlayerScriptHost::ServiceLocalConnections(size_t machine)
{
    if (machine != 1) {
        DisplayList::ServiceLocalConnections(machine);
        return;
    }
    Entry entry(gc_);
    if (!core_ || bootFailed_ || !core_->localConnections)
        return;
    // A delivery may close the last connection, and the scopes with it.
    std::shared_ptr<LocalConnectionScopes> scopes = core_->localConnections;
    core_->callIntoScript([&] { scopes->Idle(); });
}

void PlayerScriptHost::ServiceSharedObjects()
{
    Entry entry(gc_);
    if (core_ && !bootFailed_)
        kestrel_api::ServiceSharedObjects(core_.get());
}

bool PlayerScriptHost::HasLoaderInfo(ScriptPlayer* movie)
{
    return core_ && kestrel_api::LoaderInfoOfMovie(core_.get(), movie);
}

void PlayerScriptHost::ImportAcrossLanguagesRefused(ScriptPlayer* importer, ScriptPlayer* exporter)
{
    Entry entry(gc_);
    if (!core_ || bootFailed_ || !importer || !exporter)
        return;
    PlayerAvmCore* core = core_.get();
    kestrel_api::LoaderInfoObject* info = kestrel_api::LoaderInfoOfMovie(core, importer);
    if (!info)
        return;
    core->callIntoScript([&] {
        info->DispatchSecurityErrorEvent(PlayerErrorId::kImportAcrossScriptLanguages,
                                         core->newStringUTF8(importer->url.c_str()),
                                         core->newStringUTF8(exporter->url.c_str()));
    });
}

ScriptPlayer* PlayerScriptHost::CreateLoadedMovie(SObject* parent, const std::string& url)
{
    // Movies whose loader went meanwhile are dropped.
    for (size_t i = loadedMovies_.size(); i > 0; --i)
        if ((loadedMovies_[i - 1]->flags & ScriptThread::kFrozen) && !loadedMovies_[i - 1]->rootObject)
            DestroyLoadedMovie(loadedMovies_[i - 1].get());
    auto movie = std::make_unique<ScriptPlayer>(this);
    movie->isRootMovie = false;
    movie->loadParent = parent;
    movie->script3Loader = true;
    movie->url = movie->requestedUrl = url;
    ScriptPlayer* made = movie.get();
    loadedMovies_.push_back(std::move(movie));
    RegisterTimeline(made);
    return made;
}

DisplayObjectObject* PlayerScriptHost::AdoptLoadedContent(ScriptPlayer* movie, DisplayObjectObject* loader)
{
    SObject* rootNode = movie ? movie->rootObject : nullptr;
    if (!rootNode || !loader || !loader->node || rootNode->parent != loader->node)
        return nullptr;
    SyncObjects();
    return ObjectOf(rootNode);
}

void PlayerScriptHost::DestroyLoadedMovie(ScriptPlayer* movie)
{
    auto it = std::find_if(loadedMovies_.begin(), loadedMovies_.end(),
                           [&](const std::unique_ptr<ScriptPlayer>& m) { return m.get() == movie; });
    if (it == loadedMovies_.end())
        return;
    // Its root may have left the loader already (script took it out): script's nodes of the
    // movie go before its dictionary.
    ReleaseNodesOfMovie(movie);
    std::unique_ptr<ScriptPlayer> gone = std::move(*it);
    loadedMovies_.erase(it);
    if (core_)
        core_->forgetMovie(gone.get());
    UnregisterTimeline(gone.get());
    gone.reset();
}

void PlayerScriptHost::SyncObjects()
{
    DisplayObjectObject* root = roots_ ? roots_->root : nullptr;
    if (!root || !root->node || !core_ || core_->halted() || syncing_)
        return;
    syncing_ = true;
    // The live nodes below the main timeline's, parents first, and those of the movies that
    // loaders loaded, shown or not.
    std::vector<SObject*> live;
    std::unordered_map<SObject*, const CharacterDef*> liveSet;
    std::vector<SObject*> tops{root->node};
    for (const auto& m : loadedMovies_)
        if (m->rootObject)
            tops.push_back(m->rootObject);
    // The library sprites of script-made objects off the list keep their timelines' objects.
    symbolNodes_.erase(std::remove_if(symbolNodes_.begin(), symbolNodes_.end(),
                                      [this](SObject* n) { return !scriptNodes_.count(n); }),
                       symbolNodes_.end());
    for (SObject* n : symbolNodes_)
        if (!n->parent)
            tops.push_back(n);
    for (SObject* top : tops) {
        std::vector<SObject*> walk{top};
        while (!walk.empty()) {
            SObject* n = walk.back();
            walk.pop_back();
            if (!liveSet.emplace(n, n->character).second)
                continue;
            live.push_back(n);
            // Siblings come out in child-list order: the last is pushed first.
            const size_t at = walk.size();
            for (SObject* c = n->firstChild; c; c = c->nextSibling)
                walk.push_back(c);
            std::reverse(walk.begin() + std::ptrdiff_t(at), walk.end());
        }
    }
    // Objects of nodes that went without a word (a replay dropped them) let go of them;
    // a new node at an old one's address is told apart by its character.
    for (auto it = objects_.begin(); it != objects_.end();) {
        auto found = liveSet.find(it->first);
        auto* o = static_cast<DisplayObjectObject*>(it->second->get());
        if (found != liveSet.end() && o && (o == root || o->character == found->second)) {
            ++it;
            continue;
        }
        LetGo(o);
        it = objects_.erase(it);
    }
    for (auto it = unlinkable_.begin(); it != unlinkable_.end();) {
        auto found = liveSet.find(it->first);
        it = found != liveSet.end() && found->second == it->second ? std::next(it) : unlinkable_.erase(it);
    }
    MakeObjects(live);
    syncing_ = false;
}

void PlayerScriptHost::MakeObjects(const std::vector<SObject*>& live)
{
    // New nodes get their objects, all of them before any constructor runs.
    ArrayClass* arrays = static_cast<ArrayClass*>(core_->playerToplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* made = arrays->newArray(0);
    core_->callIntoScript([&] {
        Traits* container = core_->findClassByName("kestrel.display.DisplayObjectContainer")->ivtable()->traits;
        for (SObject* n : live) {
            if (objects_.count(n) || ScriptOwned(n) || !n->parent || unlinkable_.count(n))
                continue;
            // Children the node's child array leaves out are not the scripts' children either.
            if (!n->parent->ListsInChildArray(n)) continue;
            DisplayObjectObject* parent = ObjectOf(n->parent);
            if (!parent)
                continue;
            // A parent made a moment ago has not run its constructor yet.
            if (!parent->isContainer() && parent->traits()->isSubtypeOf(container))
                parent->makeContainer();
            if (!parent->isContainer())
                continue;
            DisplayObjectObject* o = NewObjectForNode(n);
            if (!o) {
                // Told once: the node stays without an object.
                unlinkable_[n] = n->character;
                continue;
            }
            uint32_t index = 0;
            while (index < parent->numChildren()) {
                DisplayObjectObject* c = parent->childAt(index);
                if (!c || !c->node || c->node->depth > n->depth)
                    break;
                ++index;
            }
            parent->insertChild(o, index);
            objects_[n] = gc_->getWeakReference(o);
            Atom a = o->toAtom();
            made->push(&a, 1);
        }
    });
    // Then the constructors, in tree order; a failing one does not stop the others.
    auto parentOf = [this](DisplayObjectObject* child) {
        return child->node && child->node->parent ? ObjectOf(child->node->parent) : nullptr;
    };
    for (uint32_t i = 0; i < made->getLength() && !core_->halted(); ++i) {
        auto* o = static_cast<DisplayObjectObject*>(atomPtr(made->getUintProperty(i)));
        ConstructTimelineObject(o);
        const DisplayObjectObject* placedUnder = parentOf(o);
        // Constructed, it is announced where it is: "added" up its parents and, on the stage,
        // "addedToStage" (its timeline children announce themselves in turn).
        if (o->parent()) {
            core_->callIntoScript([&] { o->DispatchSimpleEvent("added", true); });
            if (o->parent() && o->stage())
                core_->callIntoScript([&] { o->DispatchSimpleEvent("addedToStage"); });
        }
        // Then the parent's property of its name, unless the listeners took it elsewhere, or the
        // parent's container constructor named it or is still to run and will.
        if (DisplayObjectObject* parent = parentOf(o); parent && parent == placedUnder &&
                                                       !parent->awaitsContainerConstructor && !o->timelineNamed)
            kestrel_api::NameTimelineChild(parent, o);
    }
}

std::unique_ptr<kestrel_api::InputDispatch> PlayerScriptHost::MakeInputDispatch()
{
    auto made = std::make_unique<kestrel_api::InputDispatch>(gc_, core_.get());
    made->doubleClickMs = uint64_t(std::max(1, doubleClickMs));
    return made;
}
