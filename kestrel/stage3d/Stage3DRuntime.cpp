/*
 * Connects the GPU layers to a running player. RegisterStage3D hands over the script block and a
 * provider; the provider makes a stage's layers, attaches them to one another and adds a frame
 * pump. On each frame the pump picks a view, either the override or the machine's own, and has the
 * layers in the stage's list serve their requests through it. The machine's view answers from the
 * player, the window services and the display list.
 */
#include "kestrel/stage3d/Stage3DRuntime.h"

#include <atomic>
#include <memory>

#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerScriptBlock.h"
#include "kestrel/api/StageObject.h"
#include "kestrel/api/StageServices.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/stage3d/Stage3DAbc.h"
#include "kestrel/stage3d/atf/AtfBitmapDecoder.h"
#include "kestrel/stage3d/Stage3DObject.h"
#include "kestrel/stage3d/Stage3DView.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/MethodEnv.h"

namespace kestrel_stage3d {

namespace {

// Not owned; null selects the machine's own view. Layers remember the last view that served them,
// so an override must stay alive until another view has taken its place there.
std::atomic<Stage3DView*> g_viewOverride{nullptr};

// The view of a machine's stage: its window's services and its player.
class StageServicesView : public Stage3DView {
public:
    explicit StageServicesView(PlayerAvmCore* core) : core_(core) {}
    bool HasDisplayContext() const override { return Services() && Services()->HasDisplayContext(); }
    bool HardwareRendering() const override { return Services() && Services()->DisplayContextHardware(); }
    // The 0 given without services makes ProcessContextRequest force the software mode.
    int32_t GetDisplayMode() const override { return Services() ? Services()->RenderMode() : 0; }
    Context3DBackend* CreateContext3DBackend(int32_t mode, int32_t profile, bool* retry, int32_t index) override
    {
        CorePlayer* player = core_->streamPlayer();
        return player ? player->CreateContext3DBackend(nullptr, mode, profile, retry, index) : nullptr;
    }
    bool MatchesDepthStencilDeclaration(bool requested) const override
    {
        CorePlayer* player = core_->streamPlayer();
        // With no player there is nothing to compare against, so either value matches.
        return !player || player->MatchesDepthStencilDeclaration(requested);
    }
    void GetClientRect(int32_t out[4]) const override
    {
        out[0] = 0;
        out[1] = 0;
        out[2] = core_->stageWidth();
        out[3] = core_->stageHeight();
    }
    // On false the two outputs are left unwritten, so a caller must test the answer before reading
    // them.
    bool GetScale(float* content, float* zoom) const override
    {
        kestrel_api::DisplayNodeHost* host = core_->nodeHost();
        if (!host)
            return false;
        *content = host->ContentScaleFactor();
        *zoom = 1.0f;
        return true;
    }
    void ShowLayerDirectly(int32_t index, const int32_t* area) override
    {
        // The cast gives null for a missing host as well as for one that is not a DisplayList.
        auto* list = dynamic_cast<DisplayList*>(core_->nodeHost());
        if (!list || index < 0 || size_t(index) >= DisplayList::kGpuLayerSlots)
            return;
        // Stays at its default when area is null, which empties the slot. area holds left, top,
        // right, bottom, but Make takes both x values first: 10, 20, 410, 320 goes in as 10, 410,
        // 20, 320.
        SRECT next;
        if (area)
            next = SRECT::Make(area[0], area[2], area[1], area[3]);
        SRECT& slot = list->gpuLayerAreas[size_t(index)];
        // Layers report their area on each visible present, so an unchanged one must stop here or
        // every frame would repaint the canvas.
        if (slot.xmin == next.xmin && slot.xmax == next.xmax && slot.ymin == next.ymin && slot.ymax == next.ymax)
            return;
        // The old and the new area are painted again, the new one left transparent.
        Repaint(list, slot);
        slot = next;
        Repaint(list, slot);
    }
    void InvalidateRect(int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax) override
    {
        if (auto* list = dynamic_cast<DisplayList*>(core_->nodeHost()))
            Repaint(list, SRECT::Make(xmin, xmax, ymin, ymax));
    }

private:
    // The canvas under a stage area is drawn again (and so presented again) by the next pass.
    static void Repaint(DisplayList* list, const SRECT& stagePixels)
    {
        // Two conversions in a fixed order: stage pixels to canvas, then canvas to the subpixel
        // scale the dirty rectangles use. An empty result adds nothing.
        SRECT r = list->StagePixelsToCanvas(stagePixels);
        if (r.IsEmpty() || r.xmax <= r.xmin || r.ymax <= r.ymin)
            return;
        r.ScaleByFactor(list->GetSubpixelFactor());
        list->AddDirtyRect(r);
    }
    kestrel_api::StageServices* Services() const
    {
        kestrel_api::DisplayNodeHost* host = core_->nodeHost();
        return host ? host->Services() : nullptr;
    }
    PlayerAvmCore* core_;
};

// Each frame: the context requests of the stage's layers, while the machine lives.
void AddLayerPump(PlayerAvmCore* core)
{
    kestrel_api::DisplayNodeHost* host = core->nodeHost();
    if (!host)
        return;
    std::weak_ptr<void> life = core->lifeToken();
    // The pump's lambda keeps this view alive; the layers hold only a bare pointer to it.
    auto view = std::make_shared<StageServicesView>(core);
    host->AddFramePump([core, life, view] {
        // core is a bare pointer, so the token has to be tested before core is used. The later
        // early exits answer true, since they only skip the current frame.
        if (life.expired())
            return false;
        auto* stage = static_cast<kestrel_api::StageObject*>(core->stage());
        corvex::ScriptObject* list = stage ? stage->stage3DList() : nullptr;
        if (!list)
            return true;
        // Loaded once per frame, so the layers served in one frame share the same view.
        Stage3DView* v = g_viewOverride.load();
        if (!v)
            v = view.get();
        // Without a display context, requests stay pending and asynchronous uploads are not
        // polled.
        if (!v->HasDisplayContext())
            return true;
        for (uint32_t i = 0; i < uint32_t(Stage3DObject::kLayerCount); ++i) {
            const corvex::Atom a = list->getUintProperty(i);
            // A script can empty the list, so an entry may be missing or null; the test protects
            // the cast below.
            if (corvex::atomKind(a) != corvex::kObjectType || corvex::isNullOrUndefined(a))
                continue;
            static_cast<Stage3DObject*>(corvex::atomPtr(a))->ProcessContextRequest(v);
        }
        return true;
    });
}

class LayerProvider : public kestrel_api::Stage3DProvider {
public:
    corvex::ScriptObject* CreateStage3Ds(corvex::MethodEnv* env, kestrel_api::StageObject* stage) override
    {
        corvex::ClassClosure* cls = kestrel_api::Top(env)->findClassByName("kestrel.display.Stage3D");
        // Leaves before a layer is made or a pump is added.
        if (!cls)
            return nullptr;
        // The vector's element type is the class; each layer is made by the player.
        auto* vectors = static_cast<corvex::VectorClass*>(env->toplevel()->builtinClass(corvex::Toplevel::kVectorClass));
        corvex::ScriptObject* list = vectors->newVector(cls, 0);
        // Filled completely before the first Attach, which copies the pointers: in a single loop,
        // layer 0 would store null for layers 1 to 3.
        Stage3DObject* layers[Stage3DObject::kLayerCount] = {};
        for (int32_t i = 0; i < Stage3DObject::kLayerCount; ++i) {
            layers[i] = MakeByPlayer<Stage3DObject>(kestrel_api::Top(env), "kestrel.display.Stage3D");
            list->setUintProperty(uint32_t(i), layers[i]->toAtom());
        }
        for (int32_t i = 0; i < Stage3DObject::kLayerCount; ++i)
            layers[i]->Attach(stage, i, layers);
        AddLayerPump(kestrel_api::Core(env));
        return list;
    }
};

const kestrel_api::PlayerScriptBlock kBlock = {Stage3DAbc_versionedURIs, Stage3DAbc_abcData,    Stage3DAbc_abcLength,
                                               Stage3DAbc_methodCount,   Stage3DAbc_classCount, Stage3DAbc_methodEntries,
                                               Stage3DAbc_classEntries};

}  // namespace

void RegisterStage3D()
{
    // Static because only its address is handed over, and it has to outlive this call.
    static LayerProvider provider;
    // Bitmap characters and loaded files that hold compressed textures show as pictures.
    RegisterAtfPictures();
    kestrel_api::AddPlayerScriptBlock(&kBlock);
    kestrel_api::SetStage3DProvider(&provider);
}

// Takes effect when the pump next loads the pointer; null brings back the machine's own view.
void SetStage3DViewOverride(Stage3DView* view) { g_viewOverride.store(view); }

}  // namespace kestrel_stage3d
