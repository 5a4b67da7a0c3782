#include "kestrel/api/StageDelegate.h"

#include <algorithm>
#include <cmath>

#include "gc/GC.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerScriptBlock.h"
#include "kestrel/api/StageObject.h"
#include "kestrel/api/StageServices.h"
#include "kestrel/api/StageVideoObject.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/player/PlatformGlobals.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/ClassClosure.h"

using namespace corvex;

namespace kestrel_api {

namespace {

// What a stage no window shows answers.
StageServices g_windowlessView;

const PlayerToplevel::EnumRow kDisplayStates[] = {
    {"fullScreen", 1}, {"fullScreenInteractive", 2}, {"normal", 0}, {nullptr, 0}};

PlatformGlobals* GlobalsOf(PlayerAvmCore* core) {
    CorePlayer* player = core->streamPlayer();
    return player ? player->Globals() : nullptr;
}

}  // namespace

StageDelegate::StageDelegate(DisplayNodeHost* displayList, PlayerToplevel* toplevel, const void* owner)
    : m_displayList(displayList), m_toplevel(toplevel), m_owner(owner) {}

StageDelegate::~StageDelegate() {
    m_stageVideosCache = nullptr;
    m_stage3DsCache = nullptr;
}

bool StageDelegate::gcTrace(GC* gc, size_t) {
    gc->markItem(m_stageVideosCache);
    gc->markItem(m_stage3DsCache);
    return false;
}

StageServices* StageDelegate::view() const {
    StageServices* s = m_displayList ? m_displayList->Services() : nullptr;
    return s ? s : &g_windowlessView;
}

ScriptObject* StageDelegate::EmptyList(MethodEnv* env, const char* className) {
    ClassClosure* cls = className ? Top(env)->findClassByName(className) : nullptr;
    auto* vectors = static_cast<VectorClass*>(env->toplevel()->builtinClass(Toplevel::kVectorClass));
    return vectors->newVector(cls ? cls : env->toplevel()->objectClass(), 0);
}

void StageDelegate::SetStageVideosCache(ScriptObject* list) { GC::writeBarrierRC(&m_stageVideosCache, list); }

void StageDelegate::SetStage3DsCache(ScriptObject* list) { GC::writeBarrierRC(&m_stage3DsCache, list); }

String* StageDelegate::GetDisplayState(MethodEnv* env) {
    const char* state = !Core(env)->fullScreen()              ? "normal"
                        : view()->IsFullScreenInteractive() ? "fullScreenInteractive"
                                                            : "fullScreen";
    return env->core()->internConstantStringLatin1(state);
}

void StageDelegate::SetDisplayState(MethodEnv* env, StageObject*, String* value) {
    PlayerToplevel* top = CallerTop(env);
    // 1. The table's value (TypeError 2007 for null, ArgumentError 2008 for no match).
    top->checkNull(value, "displayState");
    int32_t mode = top->checkEnumArgument(kDisplayStates, "displayState", value);
    StageServices* s = view();
    PlayerAvmCore* core = Core(env);
    if (mode != 0 && s->SettingsDialogVisible()) top->throwSecurityError(PlayerErrorId::kFullScreenSettingsDialog);
    if (CorePlayer* player = core->streamPlayer(); player && player->FullScreenProhibited())
        top->throwSecurityError(PlayerErrorId::kFullScreenNotAllowed);
    // 4. No turning back in the middle of a change.
    if (s->FullScreenChanging() && (mode != 0) != core->fullScreen())
        top->throwSecurityError(PlayerErrorId::kFullScreenNotAllowed);
    // 5. One full-screen mode: the keyboard stays the movie's in it.
    if (mode == 2) mode = 1;
    if (mode == 1 && !StageDelegate::GetAllowsFullScreen(env))
        top->throwSecurityError(PlayerErrorId::kFullScreenNotAllowed);
    if ((mode != 0) != core->fullScreen()) s->RequestFullScreen(mode != 0);
}

ScriptObject* StageDelegate::GetFullScreenSourceRect(MethodEnv* env, StageObject* stage) {
    const int32_t* r = stage->fullScreenSource;
    if (r[0] == StageObject::kNoRect) return nullptr;
    return NewRectangle(env, r[0], r[2], double(r[1]) - r[0], double(r[3]) - r[2]);
}

void StageDelegate::SetFullScreenSourceRect(MethodEnv* env, StageObject* stage, ScriptObject* rect) {
    int32_t* r = stage->fullScreenSource;
    r[0] = r[1] = r[2] = r[3] = StageObject::kNoRect;
    if (!rect) return;
    // Edges rounded to the nearest pixel, as every script rectangle the player takes in.
    SRECT edges = PixelRectOf(env, rect);
    // A rectangle turned inside out shows nothing special: the whole stage.
    if (edges.xmax < edges.xmin || edges.ymax < edges.ymin) return;
    edges = CorePlayer::LimitFullScreenArea(edges);
    r[0] = edges.xmin, r[1] = edges.xmax, r[2] = edges.ymin, r[3] = edges.ymax;
}

namespace {

// The screen's side over the content's scale, to the nearest pixel (ties to even).
int32_t FullScreenSide(const DisplayNodeHost* displayList, const StageServices* view, bool width) {
    int32_t w = 0, h = 0;
    view->ScreenSize(&w, &h);
    float scale = displayList ? displayList->ContentScaleFactor() : 1.0f;
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0f;
    const float side = float(width ? w : h) / scale;
    return side > 0 ? int32_t(std::nearbyint(side)) : 0;
}

}  // namespace

int32_t StageDelegate::GetFullScreenHeight(MethodEnv*) { return FullScreenSide(m_displayList, view(), false); }

int32_t StageDelegate::GetFullScreenWidth(MethodEnv*) { return FullScreenSide(m_displayList, view(), true); }

ScriptObject* StageDelegate::GetStageVideos(MethodEnv* env, StageObject*) {
    Top(env)->requireStageOwner();
    // One stage video for each plane the window offers now (none where videos draw into the
    // stage). A window that gains or loses planes (a GPU display context arrived or went) gets
    // a new list, in which the videos of the planes kept stay the same objects.
    StageServices* services = view();
    const int32_t planes = std::max(services->VideoPlaneCount(), 0);
    ScriptObject* old = m_stageVideosCache;
    const uint32_t had = old ? static_cast<TypedVectorObject*>(old)->getLength() : 0;
    if (old && had == uint32_t(planes)) return old;
    ScriptObject* list = EmptyList(env, "kestrel.media.StageVideo");
    for (int32_t i = 0; i < planes; ++i) {
        const Atom kept = uint32_t(i) < had ? old->getUintProperty(uint32_t(i)) : nullObjectAtom;
        if (!isNullOrUndefined(kept)) {
            list->setUintProperty(uint32_t(i), kept);
            continue;
        }
        StageVideoObject* video = CreateStageVideo(env);
        if (!video) break;
        video->PlaceOnStage(services);
        list->setUintProperty(uint32_t(i), video->toAtom());
        services->StageVideoPlaced(video);
    }
    SetStageVideosCache(list);
    // The videos of planes the window no longer has leave the stage (their listeners hear it,
    // and see the new list).
    for (uint32_t i = uint32_t(planes); i < had; ++i) {
        const Atom gone = old->getUintProperty(i);
        if (!isNullOrUndefined(gone)) static_cast<StageVideoObject*>(atomPtr(gone))->RemoveFromStage();
    }
    return list;
}

ScriptObject* StageDelegate::GetStage3Ds(MethodEnv* env, StageObject* stage) {
    Top(env)->requireStageOwner();
    // Made once: the GPU layers of the area that serves them, else an empty list.
    if (!m_stage3DsCache) {
        Stage3DProvider* provider = GetStage3DProvider();
        ScriptObject* list = provider ? provider->CreateStage3Ds(env, stage) : nullptr;
        if (!list) list = EmptyList(env, provider ? "kestrel.display.Stage3D" : nullptr);
        SetStage3DsCache(list);
    }
    return m_stage3DsCache;
}

bool StageDelegate::GetWmodeGPU() { return view()->RenderMode() == 2; }

bool StageDelegate::GetAllowsFullScreen(MethodEnv* env) {
    // The host lets movies take the screen, and the administrator has not forbidden it.
    const PlatformGlobals* g = GlobalsOf(Core(env));
    return view()->FullScreenAllowed() && !(g && g->fullScreenDisable);
}

ScriptObject* WorkerStageDelegate::GetStageVideos(MethodEnv* env, StageObject*) {
    Top(env)->requireStageOwner();
    if (!stageVideosCache()) SetStageVideosCache(EmptyList(env, "kestrel.media.StageVideo"));
    return stageVideosCache();
}

ScriptObject* WorkerStageDelegate::GetStage3Ds(MethodEnv* env, StageObject*) {
    Top(env)->requireStageOwner();
    if (!stage3DsCache()) SetStage3DsCache(EmptyList(env, GetStage3DProvider() ? "kestrel.display.Stage3D" : nullptr));
    return stage3DsCache();
}

}  // namespace kestrel_api
