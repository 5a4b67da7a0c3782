// What the stage's members ask of the window, through an object the player's component factory
// makes for each stage: the display state and full screen, the full-screen source rectangle and
// size, the stage video planes and the four Stage3D layers. A worker's factory makes the variant
// that has no window to answer with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/RCObject.h"

namespace corvex {
class GC;
class MethodEnv;
class ScriptObject;
class String;
}  // namespace corvex

class PlayerToplevel;

namespace kestrel_api {

class DisplayNodeHost;
class StageObject;
class StageServices;

class StageDelegate : public corvex::RCObject {
public:
    static constexpr uint32_t kAllocFlags = corvex::GCAllocFlags::Zero | corvex::GCAllocFlags::ContainsPointers |
                                            corvex::GCAllocFlags::Finalized | corvex::GCAllocFlags::RefCounted |
                                            corvex::GCAllocFlags::ExactlyTraced;

    ~StageDelegate() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    // The display state's name: "fullScreenInteractive" or "fullScreen" while the view is full
    // screen, else "normal".
    virtual corvex::String* GetDisplayState(corvex::MethodEnv* env);
    // Checks the value and the rules of full screen (the errors the members promise), then
    // asks the view to enter or leave it.
    virtual void SetDisplayState(corvex::MethodEnv* env, StageObject* stage, corvex::String* value);
    // The stage's rectangle full screen shows, null for the whole stage.
    virtual corvex::ScriptObject* GetFullScreenSourceRect(corvex::MethodEnv* env, StageObject* stage);
    virtual void SetFullScreenSourceRect(corvex::MethodEnv* env, StageObject* stage, corvex::ScriptObject* rect);
    // The screen's sides over the content's scale, to the nearest pixel.
    virtual int32_t GetFullScreenHeight(corvex::MethodEnv* env);
    virtual int32_t GetFullScreenWidth(corvex::MethodEnv* env);
    // One stage video per plane of the view; the list is kept while the count of planes stays.
    virtual corvex::ScriptObject* GetStageVideos(corvex::MethodEnv* env, StageObject* stage);
    // The four Stage3D layers, made once.
    virtual corvex::ScriptObject* GetStage3Ds(corvex::MethodEnv* env, StageObject* stage);
    virtual bool GetWmodeGPU();
    virtual bool GetAllowsFullScreen(corvex::MethodEnv* env);

    // The caches (null until first asked).
    corvex::ScriptObject* stageVideosCache() const { return m_stageVideosCache; }
    corvex::ScriptObject* stage3DsCache() const { return m_stage3DsCache; }

    // The stage's display list, whose view is the window, and its toplevel (neither counted);
    // both null in a delegate made for an owner alone.
    DisplayNodeHost* displayList() const { return m_displayList; }
    PlayerToplevel* toplevel() const { return m_toplevel; }
    const void* owner() const { return m_owner; }

protected:
    friend class PlayerComponentFactory;
    StageDelegate(DisplayNodeHost* displayList, PlayerToplevel* toplevel, const void* owner);
    // The window's side; a display list without a window answers as no window does.
    StageServices* view() const;
    // A new empty vector of the named class (Object where it does not exist).
    static corvex::ScriptObject* EmptyList(corvex::MethodEnv* env, const char* className);
    void SetStageVideosCache(corvex::ScriptObject* list);
    void SetStage3DsCache(corvex::ScriptObject* list);

private:
    DisplayNodeHost* m_displayList;
    PlayerToplevel* m_toplevel;
    const void* m_owner;
    corvex::ScriptObject* m_stageVideosCache = nullptr;
    corvex::ScriptObject* m_stage3DsCache = nullptr;
};

// A worker's stage: no planes, no layers, no GPU, no full screen.
class WorkerStageDelegate final : public StageDelegate {
public:
    corvex::ScriptObject* GetStageVideos(corvex::MethodEnv* env, StageObject* stage) override;
    corvex::ScriptObject* GetStage3Ds(corvex::MethodEnv* env, StageObject* stage) override;
    bool GetWmodeGPU() override { return false; }
    bool GetAllowsFullScreen(corvex::MethodEnv*) override { return false; }

private:
    friend class WorkerComponentFactory;
    using StageDelegate::StageDelegate;
};

}  // namespace kestrel_api
