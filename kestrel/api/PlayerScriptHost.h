// The display list of a movie whose ActionScript 3 runs: the timelines' script blocks,
// class links and frames go to the player's virtual machine. The machine is made when the
// first script block arrives; the main timeline's document class is constructed once the
// first frame's scripts have run, and a timeline's frame script runs when it enters the frame.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/render/DisplayList.h"

class EnterFrame;
class GC;
class GCEnterScope;
class GCWeakReference;

namespace kestrel_api {
class DisplayObjectObject;
}

class PlayerScriptHost : public DisplayList {
public:
    // The machine's objects live on gc, which must outlive the host.
    PlayerScriptHost(GC* gc, PlayerAvmCore::TraceOutput traceOutput);
    ~PlayerScriptHost() override;

    // Null until the first script block.
    PlayerAvmCore* core() const { return core_.get(); }
    void SetMovieUrl(std::string url) { url_ = std::move(url); }

    void DecodeAbcBlock(ScriptPlayer* movie, const uint8_t* bytes, int32_t length, bool runNow) override;
    bool BindSymbolClass(ScriptPlayer* movie, const char* className, CharacterDef* character) override;
    void RunReadyScripts(ScriptPlayer* movie) override;
    void SetScriptLimits(int32_t recursion, int32_t timeoutMs) override;
    // Script objects of removed nodes let go of them before the nodes go.
    void RemoveChildAtDepth(SObject* parent, int32_t depth) override;
    void EndRewind(SObject* parent) override;

    // Around one advance of the display list: BeginFrame broadcasts "enterFrame";
    // AfterFrame broadcasts "frameConstructed", runs the frame scripts of the frames
    // entered, then broadcasts "exitFrame". AfterFrame also follows the movie's first
    // frame: the document object is made then.
    void BeginFrame();
    void AfterFrame();
    // The object of the main timeline (null before its class was constructed).
    kestrel_api::DisplayObjectObject* RootClip() const;
    // The script object of a display-list node (null for none yet).
    kestrel_api::DisplayObjectObject* ObjectOf(SObject* node) const;

private:
    struct Roots;
    bool EnsureCore();
    void ConstructDocument(ScriptPlayer* movie);
    void RunFrameScripts();
    // Gives every node below the main timeline's its script object (the linked class, or
    // MovieClip for sprites and Shape for the rest) and runs the new objects' constructors
    // in tree order once all of them exist; objects whose nodes are gone let go of them.
    void SyncObjects();
    void Detach(SObject* node);
    static void LetGo(kestrel_api::DisplayObjectObject* o);

    GC* gc_;
    PlayerAvmCore::TraceOutput traceOutput_;
    std::string url_;
    std::unique_ptr<EnterFrame> enterFrame_;
    std::unique_ptr<GCEnterScope> enterScope_;
    std::unique_ptr<PlayerAvmCore> core_;
    Roots* roots_ = nullptr;
    bool bootFailed_ = false;
    uint32_t timeoutMs_ = 0;
    // Script objects by node, held weakly: their parents' child lists keep them.
    std::unordered_map<SObject*, GCWeakReference*> objects_;
    bool syncing_ = false;
    bool documentPending_ = false;
};
