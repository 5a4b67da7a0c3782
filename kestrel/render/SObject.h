#pragma once
// The node of a display list: one placed character with its depth, transform and children.
// This holds what the timelines and the placement operations need; render data comes later.
#include <cstdint>
#include <memory>
#include <string>

#include "core/SMATRIX.h"
#include "kestrel/swf/SwfRecords.h"

struct CharacterDef;
class ScriptThread;
class RasterContext;
class RFillStyle;
namespace render {
struct RenderObject;
struct RenderState;
class RenderTarget;
} // namespace render

class SObject {
public:
    enum Flag : uint32_t {
        kChanged = 0x1,
        kChildChanged = 0x2,
        kScriptModified = 0x4,
        kVisible = 0x10,
        kRemoving = 0x40,
        kPlacedFlag80 = 0x80,
        kDuplicated = 0x400,
        kDetached = 0x20000,
        kScript3Root = 0x80000,
        kOwnsCharacter = 0x200000,
        kScript3Thread = 0x80000000,
    };

    bool destroyed = false;
    int32_t kind = -1;
    SObject* parent = nullptr;
    SObject* nextSibling = nullptr;
    SObject* firstChild = nullptr;
    bool hasName = false;
    std::string name;
    CharacterDef* character = nullptr;
    int32_t depth = 0;
    uint32_t flags = 0;
    SMATRIX matrix{};
    ColorTransform cxform;
    uint16_t ratio = 0;
    uint16_t clipDepth = 0;
    uint8_t blendMode = 1;
    int32_t tabIndex = -1;
    SRECT bounds;
    ScriptThread* thread = nullptr;
    // The timeline this node drives and owns (placed sprites), or null.
    ScriptThread* ownThread = nullptr;

    void SetCharacter(CharacterDef* ch);
    // Marks the node changed and gives every ancestor the child-changed bit.
    void Modify(uint32_t bits = kChanged);
    SObject* ChildAtDepth(int32_t d) const;
    // Links `child` into the children, kept in ascending depth order.
    void InsertChild(SObject* child);
    void UnlinkChild(SObject* child);
    int CountChildren() const;

    // ---- Render objects: what the render walk and the dirty pass keep on a node ----
    // `bounds` holds the node's device bounds (sub-pixels) once the dirty pass has run.
    static constexpr uint32_t kRenderBuilt = 0x8;     // content drawn by the last render update
    static constexpr uint32_t kServesAsMask = 0x200;  // drawn only as another node's clip
    static constexpr uint32_t kMoved = 0x100000;
    static constexpr uint32_t kBitmapChanged = 0x8000000;
    static constexpr uint32_t kForcedChange = 0x20000000;
    static constexpr uint32_t kVisibilityChanged = 0x40000;

    SObject();
    SObject(const SObject&) = delete;
    SObject& operator=(const SObject&) = delete;
    // A node that was on screen leaves its area dirty in its render target.
    ~SObject();

    SObject* maskPartner = nullptr;
    std::unique_ptr<render::RenderObject> renderObject;
    render::RenderTarget* renderTarget = nullptr; // holds a reference while set

    void SetRenderTarget(render::RenderTarget* target);
    void FreeRenderData();
    // Device bounds under `m` (twips to sub-pixels), strokes covered.
    SRECT GetBoundsInSpace(const SMATRIX& m, int32_t factor) const;
    // The render walk: the node's state from its parent's, then its content and children.
    static void UpdateRender(SObject* node, RasterContext* rc, const render::RenderState* parent, RFillStyle* clip);
    static void UpdateRenderContent(SObject* node, RasterContext* rc, render::RenderState* state, RFillStyle* clip);
    // Draws clip layer `s` as a clip and the siblings it clips; returns the sibling to go on with.
    static SObject* UpdateClipBracket(SObject* s, RasterContext* rc, const render::RenderState* state,
                                      RFillStyle* clip);
    // Builds `mask`'s clip fill from its subtree under the current clip and makes it current.
    static void BuildMaskClip(RasterContext* rc, SObject* mask, RFillStyle** clip, const render::RenderState* state);
    static void AddSubtreeToClip(SObject* n, RasterContext* rc, render::RenderState state, RFillStyle* clipFill);
    // Adds the old and new device areas of what changed below `parent` to the render target.
    static void CalcDirtyRegion(SObject* node, const SMATRIX& parent, uint32_t inherited, int32_t factor);
};
