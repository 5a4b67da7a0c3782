#include "kestrel/api/PlayerScriptHost.h"

#include "gc/EnterFrame.h"
#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCRoot.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/VTable.h"
#include "vm/core/ScriptObject.h"

using namespace corvex;
using kestrel_api::DisplayObjectObject;

namespace {
// Frame scripts that jump to other frames run those frames' scripts too, up to this many.
constexpr int kMaxChainedFrameScripts = 32;
} // namespace

struct PlayerScriptHost::Roots : public GCRoot {
    explicit Roots(GC* gc) : GCRoot(gc, GCRoot::ExactTag()) {}
    ~Roots() override { gcRelease(root); }
    bool gcTrace(GC* gc, size_t) override
    {
        gc->markItem(root);
        return false;
    }
    DisplayObjectObject* root = nullptr;
    ScriptPlayer* movie = nullptr;
};

PlayerScriptHost::PlayerScriptHost(GC* gc, PlayerAvmCore::TraceOutput traceOutput)
    : gc_(gc), traceOutput_(std::move(traceOutput))
{
    GCHeap::enterLockAcquire();
    enterFrame_ = std::make_unique<EnterFrame>();
    GCHeap::enterLockRelease();
    enterScope_ = std::make_unique<GCEnterScope>(gc_);
}

PlayerScriptHost::~PlayerScriptHost()
{
    delete roots_;
    roots_ = nullptr;
    core_.reset();
    enterScope_.reset();
    enterFrame_.reset();
}

bool PlayerScriptHost::EnsureCore()
{
    if (core_)
        return !bootFailed_;
    if (bootFailed_)
        return false;
    core_ = std::make_unique<PlayerAvmCore>(gc_, traceOutput_);
    core_->setMovieUrl(url_);
    core_->setHaltCallback([this] { SetHalted(true); });
    if (timeoutMs_)
        core_->setScriptTimeLimit(timeoutMs_);
    roots_ = new Roots(gc_);
    if (!core_->boot()) {
        bootFailed_ = true;
        return false;
    }
    return true;
}

void PlayerScriptHost::DecodeAbcBlock(ScriptPlayer* movie, const uint8_t* bytes, int32_t length, bool runNow)
{
    ++abcBlocks;
    if (EnsureCore())
        core_->decodeAbcBlock(movie, bytes, length, runNow);
}

bool PlayerScriptHost::BindSymbolClass(ScriptPlayer* movie, const char* className, CharacterDef* character)
{
    if (!EnsureCore())
        return false;
    return core_->linkSymbolClass(movie, character, className, nullptr);
}

void PlayerScriptHost::RunReadyScripts(ScriptPlayer* movie)
{
    if (!EnsureCore())
        return;
    core_->runPendingScriptInits();
    if (!roots_->movie)
        roots_->movie = movie;
    if (!roots_->root && movie == roots_->movie)
        ConstructDocument(movie);
}

void PlayerScriptHost::SetScriptLimits(int32_t, int32_t timeoutMs)
{
    timeoutMs_ = timeoutMs > 0 ? uint32_t(timeoutMs) : 0;
    if (core_)
        core_->setScriptTimeLimit(timeoutMs_);
}

DisplayObjectObject* PlayerScriptHost::RootClip() const { return roots_ ? roots_->root : nullptr; }

void PlayerScriptHost::ConstructDocument(ScriptPlayer* movie)
{
    ClassClosure* cls = core_->documentClass();
    if (!cls || core_->halted())
        return;
    // The object is made and tied to the main timeline before its constructor runs, so
    // the constructor already sees its timeline.
    DisplayObjectObject* clip = nullptr;
    core_->callIntoScript([&] {
        ScriptObject* made = cls->ivtable()->createInstance(cls);
        clip = static_cast<DisplayObjectObject*>(made);
        clip->timeline = movie;
        clip->node = movie->rootObject;
        gcRetain(clip);
        roots_->root = clip;
        Atom argv[1] = {clip->toAtom()};
        if (MethodEnv* init = cls->ivtable()->init)
            init->coerceEnter(0, argv);
    });
    (void)clip;
    // The first frame: its scripts, then its exit.
    core_->broadcastFrameEvent("frameConstructed");
    RunFrameScripts();
    core_->broadcastFrameEvent("exitFrame");
}

void PlayerScriptHost::BeginFrame()
{
    if (core_ && !bootFailed_)
        core_->broadcastFrameEvent("enterFrame");
}

void PlayerScriptHost::AfterFrame()
{
    if (!core_ || bootFailed_)
        return;
    core_->broadcastFrameEvent("frameConstructed");
    RunFrameScripts();
    core_->broadcastFrameEvent("exitFrame");
}

void PlayerScriptHost::RunFrameScripts()
{
    DisplayObjectObject* clip = roots_ ? roots_->root : nullptr;
    if (!clip || !clip->timeline)
        return;
    for (int i = 0; i < kMaxChainedFrameScripts && !core_->halted(); ++i) {
        int32_t frame = clip->timeline->currentFrame < 0 ? 0 : clip->timeline->currentFrame;
        if (frame == clip->frameScriptFrame)
            break;
        clip->frameScriptFrame = frame;
        Atom fn = clip->frameScript(uint32_t(frame));
        if (!isObjectAtom(fn))
            continue;
        core_->callIntoScript([&] {
            Atom argv[1] = {clip->toAtom()};
            static_cast<ScriptObject*>(atomPtr(fn))->call(0, argv);
        });
    }
}
