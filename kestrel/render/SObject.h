#pragma once
// The node of a display list: one placed character with its depth, transform, flags and
// children. Rarely used state lives in an auxiliary record shared by every node in its
// default form and made private on the first write. The values every frame reads (colour
// transform, ratio, clip depth, blend mode, tab index) stay on the node itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/SMATRIX.h"
#include "kestrel/render/TextLineGlyphs.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/swf/SwfRecords.h"

struct CharacterDef;
class EditText;
class FieldInlineObjects;
class ScriptThread;
class ScriptPlayer;
class SObject;
class PixelBuffer;
class PixelProducer;
class DrawnVideoSource;
class VideoTextureTarget;
struct Matrix44;
class Projection3D;
class RenderTarget;
class DisplayList;
class RasterContext;
class RFillStyle;
class DeviceTextCanvas;
namespace render {
struct RenderObject;
struct RenderState;
} // namespace render
namespace kshape {
struct Scale9Mapper;
} // namespace kshape

// A perspective projection: the centre of the projection (twips of the node's space) and the
// focal length (pixels).
struct PerspectiveProjection {
    float centerX = 0;
    float centerY = 0;
    float focalLength = 0;
};

// The shader of a node drawn in blend mode 15 ("shader"): its program with the inputs a script
// bound beyond the two the rasterizer streams, and the interpreters that run it over the
// pixels of a paint, one for each band, made on first use.
struct BlendShader {
    using Source = kshape::DrawCommandList::ShaderSource;
    explicit BlendShader(std::shared_ptr<const Source> shader) : source(std::move(shader)) {}
    ~BlendShader();
    BlendShader(const BlendShader&) = delete;
    BlendShader& operator=(const BlendShader&) = delete;
    // Null for a program the interpreter refuses.
    ShaderInterpreter* Job();

    // Never null; shared with whoever made it and never changed once shared.
    std::shared_ptr<const Source> source;

private:
    ShaderInterpreter* job_ = nullptr;
    bool made_ = false;
};

// The glyphs of a static text a text snapshot selected, and the colour (ARGB) they are
// highlighted in.
struct GlyphSelection {
    static constexpr uint32_t kDefaultColour = 0xFFFFFF00;
    uint32_t colour = kDefaultColour;
    std::vector<uint8_t> flags; // one a glyph entry, in text order
    uint32_t selectedCount = 0;
};

struct SObjectAuxiliaryData {
    // Focus-rectangle setting in auxFlags bits 0-1: bit 1 set means not set.
    static constexpr int32_t kFocusRectMask = 0x3;
    static constexpr int32_t kFocusRectUnset = 0x2;
    static constexpr int32_t kForceSmoothing = 0x8;
    // A video node was given a stream's pictures: once its source is gone, what it still shows
    // is of no known origin.
    static constexpr int32_t kShowedStream = 0x4;
    // The render walk considered the node's content in its last update but drew none of it
    // (an invisible colour transform, or shapes the rasterizer refused).
    static constexpr int32_t kContentSkipped = 0x20;

    // For a masked node its mask; for a mask the node it masks.
    SObject* maskPartner = nullptr;
    // Counted: the node's own cached or filtered surface.
    RenderTarget* ownRenderTarget = nullptr;
    std::string dropTargetPath;
    SRECT scale9Grid;
    uint16_t lastVideoFrame = 0;
    int32_t auxFlags = kFocusRectUnset;
    // Drawing-API command list, owned.
    std::unique_ptr<kshape::DrawCommandList> drawCommands;
    // Counted: the video producer whose frames the node's bitmap shows.
    PixelProducer* attachedProducer = nullptr;
    // What a video node shows the pictures of (a stream, a camera); empty for none.
    std::weak_ptr<const DrawnVideoSource> videoSource;
    // Owned: the bitmap a video node's decoder writes its frames into; freed with the node.
    PixelBuffer* videoFrame = nullptr;
    // Not owned: the Stage3D video texture a private video node hands its pictures to (the
    // texture clears it before it goes); null for a node shown on a display list.
    VideoTextureTarget* videoTexture = nullptr;
    // The node's own perspective projection; a movie's root has a default one made on demand.
    std::unique_ptr<PerspectiveProjection> projection;
    // A text field node's field, owned, and what shows its inline images.
    std::unique_ptr<EditText> textField;
    std::unique_ptr<FieldInlineObjects> inlineObjects;
    // The shader its blend mode 15 blends with; none: such a node is drawn over what lies below.
    std::unique_ptr<BlendShader> blendShader;
    // A static text's selection, owned.
    std::unique_ptr<GlyphSelection> glyphSelection;
    // A text-engine line's glyphs, owned: drawn as glyph bitmaps where they can be, else as
    // the outlines of the node's drawing.
    std::unique_ptr<TextLineGlyphs> textLine;
    // The canvas a text field's or line's device-font glyphs were last drawn into.
    std::shared_ptr<DeviceTextCanvas> deviceTextCanvas;
};

class SObject {
public:
    enum Flag : uint32_t {
        kChanged = 0x1,
        kChildChanged = 0x2,
        kScriptModified = 0x4,
        kDrawn = 0x8,
        kVisible = 0x10,
        kRemoving = 0x40,
        kPlacedFlag80 = 0x80,
        kCreatedByScript = 0x100,
        kIsMask = 0x200,
        kDuplicated = 0x400,
        kChildArrayStale = 0x800,
        kVisibilitySetByPlacement = 0x1000,
        kScriptDepth = 0x2000,
        kDepthChangedByScript = 0x4000,
        kSynthesized = 0x8000,
        kExternalSprite = 0x10000,
        kDetached = 0x20000,
        kVisibilityChanged = 0x40000,
        kScript3Root = 0x80000,
        kMoved = 0x100000,
        kOwnsCharacter = 0x200000,
        kLoadedMovieRoot = 0x400000,
        // Changed in the frame last measured; kept only while telemetry tracks objects.
        kChangedThisFrame = 0x800000,
        kMeasureRenderData = 0x1000000,
        kWeakDisplayObject = 0x2000000,
        kGeneratedName = 0x4000000,
        kBitmapChanged = 0x8000000,
        kForcedChange = 0x20000000,
        kQueuedNotification = 0x40000000,
        kScript3Thread = 0x80000000,
    };
    // The change bits the dirty-region pass clears once it has handled a node.
    static constexpr uint32_t kChangeBits =
        kChanged | kChildChanged | kVisibilityChanged | kMoved | kBitmapChanged | kForcedChange;
    // Depth of a node parented by script: its place is its position among the children.
    static constexpr int32_t kScriptParentedDepth = -61440;
    // The last video frame of a video node that has shown none.
    static constexpr uint16_t kNoVideoFrame = 0xFFFF;
    // Tag depths are 0..kMaxTimelineDepth.
    static constexpr int32_t kMaxTimelineDepth = 16383;

    // Button states.
    enum ButtonState : uint8_t { kButtonIdle = 1, kButtonOverUp = 2, kButtonOverDown = 3, kButtonOutDown = 4 };

    SObject();
    ~SObject();
    SObject(const SObject&) = delete;
    SObject& operator=(const SObject&) = delete;

    bool destroyed = false;
    int32_t kind = -1;
    SObject* parent = nullptr;
    SObject* nextSibling = nullptr;
    SObject* firstChild = nullptr;
    bool hasName = false;
    std::string name;
    // The AMF bytes its placement carried, for its script object's metaData.
    std::vector<uint8_t> placementMetadata;
    CharacterDef* character = nullptr;
    int32_t depth = 0;
    uint32_t flags = 0;
    // Index-ordered children for the script API; valid while kChildArrayStale is clear.
    std::vector<SObject*> childArray;
    uint32_t childCount = 0;
    SMATRIX matrix{};
    // The script's view of the matrix (percent and degrees), and the angles of the two axes
    // (16.16 degrees) whose difference is the skew.
    double rotation = 0;
    double xScale = 100;
    double yScale = 100;
    int32_t xAxisAngle = 0;
    int32_t yAxisAngle = 0;
    ColorTransform cxform;
    uint16_t ratio = 0;
    uint16_t clipDepth = 0;
    uint8_t blendMode = 1;
    int32_t tabIndex = -1;
    // 0 until a button first shows a state.
    uint8_t buttonState = 0;
    // The clip's initialisation has run (placement runs it once).
    bool clipInitialised = false;
    // Last bounds kept by the render update; empty at creation.
    SRECT bounds;
    // Twips of the node's own space whose bitmap-data pixels changed since the dirty-region
    // pass last looked (with kBitmapChanged): only that area of the node is repainted.
    SRECT bitmapChangedArea;
    // For a node with a grid: the content bounds the grid cut when its children were last
    // measured (twips). The cells follow them, so when they move every child the grid
    // stretches is drawn anew, changed or not.
    SRECT measuredScale9Source;
    ScriptThread* thread = nullptr;
    // The timeline this node drives and owns (placed sprites and buttons), or null.
    ScriptThread* ownThread = nullptr;
    // Counted: the target the node draws into.
    RenderTarget* renderTarget = nullptr;
    // Listeners of the node's script object for touch and for gesture events.
    int32_t touchListeners = 0;
    int32_t gestureListeners = 0;

    void SetCharacter(CharacterDef* ch);
    // The node's timeline (or none); the node is marked as run by ActionScript 3 exactly when
    // the timeline's movie is.
    void SetThread(ScriptThread* t);
    // Marks the node changed (the bits given), tells its render target and display list, and
    // gives its ancestors the child-changed bit.
    void Modify(uint32_t bits = kChanged);
    void PropagateChildChanged();
    SObject* ChildAtDepth(int32_t d) const;
    // Links `child` into the children, kept in ascending depth order (before equal depths).
    void InsertChild(SObject* child);
    // False when `child` is not among the children.
    bool UnlinkChild(SObject* child);
    int CountChildren() const;
    void InvalidateChildArray();
    // The children in sibling order, those the array leaves out (ListsInChildArray) skipped.
    void RebuildChildArray();
    // Whether the child array holds `child`: a video that a stage-video plane may show is left
    // out of it below a node without a timeline and below a movie of version 13 or later.
    bool ListsInChildArray(const SObject* child) const;
    // The list of the node's render target, or null.
    DisplayList* GetDisplayList() const;
    // The sub-pixel factor of the node's list; 4 without one (or without a node).
    static int32_t GetSubpixelFactor(const SObject* node);
    void SetRenderTarget(RenderTarget* target);
    // Releases what the node holds; runs once.
    void Destroy();

    // Auxiliary data: reads see the shared default until a setter stores a different value.
    const SObjectAuxiliaryData& Aux() const { return aux_ ? *aux_ : kDefaultAux; }
    bool HasPrivateAux() const { return aux_ != nullptr; }
    void SetMaskPartner(SObject* partner);
    void SetOwnRenderTarget(RenderTarget* target);
    // The producer (counted) whose frames the node shows; null for none.
    void SetAttachedProducer(PixelProducer* producer);
    // A video node's source from now on; a stream's sets kShowedStream, a camera's clears it.
    void SetVideoSource(const std::shared_ptr<const DrawnVideoSource>& source, bool stream);
    // The node lets go of `source` when it is the one it names (the stream flag stays).
    void ForgetVideoSource(const DrawnVideoSource* source);
    // Stores the frame bitmap; one stored before is not freed here.
    void SetVideoFrame(PixelBuffer* frame);
    // The video texture the node's pictures go to (not owned); null for none.
    void SetVideoTexture(VideoTextureTarget* target) { WritableAux().videoTexture = target; }
    // The node's own perspective projection, made (empty) when it has none.
    PerspectiveProjection* EnsureProjection();
    // Takes the node's own perspective projection away (its parent's or the default applies).
    void ClearProjection();

    // ---- 3D transforms (Transform3D.cpp) ----
    // The node draws through a render target of its own that holds a 4 x 4 matrix.
    bool HasActive3DSurface() const;
    // Moves the node's 2D transform into a 4 x 4 matrix of its own target (made now), leaving
    // the identity as its 2D matrix; nothing for a node that has one, or that is in no list.
    static void PromoteTo3D(SObject* node);
    // After the subtree or the node's 3D state changed: every node between 3D nodes becomes
    // 3D, down the subtree and, for a 3D node, up to (not including) `stop`.
    static void Promote3DPath(SObject* node, SObject* stop);
    // The nearest proper ancestor with an active 3D surface, or null.
    static SObject* FindAncestorWith3D(SObject* node);
    // The node's projection or its nearest ancestor's; a movie root's default one when the
    // walk meets the root first; null when none applies.
    static const PerspectiveProjection* FindPerspectiveProjection(SObject* node);
    // The 4 x 4 matrix from the node to its list's sub-pixels across 3D surfaces, as the
    // coordinate conversions and hit tests of 3D objects use it. False when it cannot be had,
    // or when `point` (surface pixels) lies outside a 3D surface's bounds.
    static bool GetCachedSurfaceMatrix(SObject* node, Matrix44* out, const SPOINT* point,
                                       const PerspectiveProjection* projection);
    static bool GetConcatenated3DMatrix(SObject* node, Matrix44* out, const SPOINT* point,
                                        const PerspectiveProjection* projection, float* value);
    void SetDropTargetPath(const std::string& path);
    void SetScale9Grid(const SRECT& grid);
    void SetLastVideoFrame(uint16_t frame);
    // -1 unset, 0 off, 1 on.
    void SetFocusRect(int32_t value);
    int32_t GetFocusRect() const;
    void SetForceSmoothing(bool on);
    // The field of a text field node, or null. AttachTextField gives a node of a DefineEditText
    // character its field (a new one when the character changed) and takes it from any other.
    EditText* TextField() const { return Aux().textField.get(); }
    void AttachTextField();
    // Gives a node without a character (a script-made field) an empty field; false when the
    // node has a character or a field already. The field belongs to `movie` (its fonts and
    // version), when given.
    bool AttachScriptTextField(ScriptPlayer* movie = nullptr);
    // A script is about to read the measures of this node's field: the field is measured on
    // the path its next drawing takes (its matrix to the device as the dirty-region pass will
    // find it), so that sizes read before it is first drawn, or right after it was turned, are
    // those it is drawn with. Nothing for a node without a field or not on a display list.
    void PrepareFieldMeasures();
    // The matrix from the node's twips to the twips of the pixels it is finally drawn into,
    // through the cached surfaces on the way; false while the node is drawn into no list.
    bool FieldDeviceMatrix(SMATRIX* toDevice) const;
    // The same to the sub-pixels of the target; `stageAtOneToOne` takes a stage that no
    // renderer has shown yet at one stage pixel to a pixel, in place of its unset camera.
    bool DeviceSubpixelMatrix(SMATRIX* toSubpixels, bool stageAtOneToOne = false) const;
    // The drawing-API command list, null until the first drawing call. EnsureDrawCommandList
    // makes an empty one tied to the node: every append marks the node changed.
    kshape::DrawCommandList* DrawCommands() const { return Aux().drawCommands.get(); }
    kshape::DrawCommandList* EnsureDrawCommandList();
    // Replaces the list (null drops it) and marks the node changed.
    void SetDrawCommandList(std::unique_ptr<kshape::DrawCommandList> list);
    // A text-engine line's glyphs (null: none); the node is drawn anew.
    const TextLineGlyphs* TextLine() const { return Aux().textLine.get(); }
    // Where a text node (field, text-engine line or static text) keeps its device-text canvas;
    // null for other nodes.
    std::shared_ptr<DeviceTextCanvas>* DeviceTextCanvasSlot();
    void SetTextLine(std::unique_ptr<TextLineGlyphs> glyphs);
    // Bytes the node holds: its record and, for a text-engine line, the canvas its device
    // glyphs are drawn into (four bytes a pixel, with the canvas's record) and the fills and
    // edges of its drawing.
    size_t MemorySize() const;
    void SetTabIndex(int32_t index) { tabIndex = index; }
    void ResetTabIndex() { tabIndex = -1; }
    void SetClipDepth(uint16_t d) { clipDepth = d; }
    void SetBlendMode(uint8_t mode) { blendMode = mode; }
    // Blends the node in mode 15 through `shader`; null, or a shader without a program, drops
    // it. Marks the node changed.
    void SetBlendShader(std::shared_ptr<const BlendShader::Source> shader);
    BlendShader* GetBlendShader() const { return Aux().blendShader.get(); }
    void SetRatio(uint16_t r) { ratio = r; }
    void SetColorTransform(const ColorTransform& cx) { cxform = cx; }

    // ---- Render objects: what the render walk and the dirty-region pass keep on a node ----
    // `bounds` holds the node's device bounds (sub-pixels of its render target) once the
    // dirty-region pass has run; kDrawn marks a node whose content the walk last drew.
    std::unique_ptr<render::RenderObject> renderObject;

    void FreeRenderData();
    // Device bounds under `m` (twips to sub-pixels, `factor` to a pixel), strokes covered: what
    // the walk, the dirty regions and hit tests take the node to cover. A text field's reach a
    // pixel further on every side, for what its glyphs and border may spill past its rectangle.
    SRECT GetBoundsInSpace(const SMATRIX& m, int32_t factor) const;
    // The same without the text fields' spare pixel: what scripts read of a node's bounds.
    SRECT GetShapeBoundsInSpace(const SMATRIX& m, int32_t factor) const;
    // The render walk: the node's state from its parent's, then its content and children.
    // `scale9` is the grid the parent's content is drawn through, or null.
    static void UpdateRender(SObject* node, RasterContext* rc, const render::RenderState* parent, RFillStyle* clip,
                             const kshape::Scale9Mapper* scale9 = nullptr);
    static void UpdateRenderContent(SObject* node, RasterContext* rc, render::RenderState* state, RFillStyle* clip,
                                    const kshape::Scale9Mapper* scale9 = nullptr);
    // Draws clip layer `s` as a clip and the siblings it clips; returns the sibling to go on with.
    static SObject* UpdateClipBracket(SObject* s, RasterContext* rc, const render::RenderState* state,
                                      RFillStyle* clip);
    // Builds `mask`'s clip fill from its subtree under the current clip and makes it current.
    static void BuildMaskClip(RasterContext* rc, SObject* mask, RFillStyle** clip, const render::RenderState* state,
                              const SObject* masked = nullptr);
    static void AddSubtreeToClip(SObject* n, RasterContext* rc, render::RenderState state, RFillStyle* clipFill);
    // Adds the old and new device areas of what changed below `parent` to the render target;
    // below a scroll rectangle they are clipped to its device area `clipTo`.
    static void CalcDirtyRegion(SObject* node, const SMATRIX& parent, uint32_t inherited, int32_t factor,
                                const SRECT* clipTo = nullptr);

    // Hit tests; points are in device sub-pixels, states as in the render walk.
    // The node's own content contains the point.
    // `mapper`: the scale-9 grid the node's content is drawn through, or none.
    static bool HitTestShape(SObject* n, const render::RenderState* state, SPOINT point, bool inMask,
                             const kshape::Scale9Mapper* mapper = nullptr);
    // Winding of the subtree's edges around the point. With `stopAtNode`: n when inside, else
    // null. Otherwise the sibling to go on with: the next one when inside, else the first
    // above n's clip depth.
    static SObject* HitTestClip(SObject* n, const render::RenderState* state, SPOINT point, bool stopAtNode,
                                int32_t* counter = nullptr);
    // The topmost node of the subtree whose content contains the point (`found` keeps the last
    // hit); every hit is appended to `hits` when given. `mapper`: the scale-9 grid of an
    // enclosing sprite, or none; content is hit where its grid stretches it to.
    static void HitTestPoint(SObject* n, SObject** found, const render::RenderState* parent, SPOINT point,
                             bool ignoreVisibility, bool inMask, std::vector<SObject*>* hits = nullptr,
                             const kshape::Scale9Mapper* mapper = nullptr);
    // The node that receives mouse events at the point: buttons by their hit-test state, and
    // with `considerSprites` sprites by their content.
    static void FindMouseTarget(SObject* n, SObject** target, const render::RenderState* parent, SPOINT point,
                                bool inMask, bool considerSprites, const kshape::Scale9Mapper* mapper = nullptr);
    // Whether `area`, standing in for node `n` where `n` takes the pointer, covers the point
    // that the walk gives `n` with the parent state `parent`: the area's shapes, hidden or not,
    // placed where its own ancestors put it.
    static bool HitAreaContains(const SObject* n, SObject* area, const render::RenderState& parent, SPOINT point);
    // Whether the point that the walk gives `n` with the parent state `parent` shows through
    // `n`'s mask and scroll rectangle, and with `ancestorsToo` its ancestors' as well.
    static bool ShowsThroughClips(SObject* n, const render::RenderState& parent, SPOINT point, bool ancestorsToo);

    // ---- Bounds and concatenated transforms (what scripts ask of a node's geometry) ----
    // The node's own content in its own twips: its drawing when it has one, else its
    // character's. Strokes count when asked, in movies before version 8, and for a node of a
    // movie without a root movie; a node without a scripting movie leaves them out.
    SRECT GetLocalBounds(bool withStrokes) const;
    // The subtree's bounds under a matrix: `explicitMatrix` when given, else the identity with
    // `useIdentity`, else the node's matrix in front of `parent`. A node that clips to its
    // scroll rectangle gives that rectangle and its subtree is not visited.
    // With `viewScale`, what is measured in the list's space is divided by the list's view
    // scale (the display's density), as every such flag below does.
    static SRECT GetSubtreeBounds(const SObject* n, const SMATRIX& parent, bool useIdentity, bool withoutStrokes,
                                  bool childrenInList, bool viewScale, const SMATRIX* explicitMatrix = nullptr);
    // The subtree's bounds in the parent's twips, or with `inList` in the display list's
    // device sub-pixels.
    SRECT GetBounds(bool inList, bool withoutStrokes, bool viewScale = false) const;
    // From `start`'s parent up to the display list's root, then the list's camera: the space
    // `start` is placed in, to device sub-pixels.
    SMATRIX GetParentToListMatrix(const SObject* start, bool viewScale = false) const;
    // Concatenates matrices (with scroll offsets) and colour transforms from the display
    // list's root down to `n`, so `state` maps `n`'s children's space to device sub-pixels.
    // With a point (device sub-pixels), false when it falls outside a scroll rectangle on the
    // way; false too for a node that is not under a root.
    static bool AccumulateAncestors(const SObject* n, render::RenderState& state, SPOINT* point,
                                    bool viewScale = false);
    // The state of the node's parent (identity and false without a parent).
    bool GetAncestorState(render::RenderState& out, SPOINT* point, bool viewScale = false) const;
    // The node's space to device twips, or with `relativeToStage` to the stage's twips.
    SMATRIX GetConcatenatedMatrix(bool relativeToStage) const;
    ColorTransform GetConcatenatedColorTransform() const;
    // The device pixels the node and its subtree cover; a node that draws nothing gives a
    // zero-sized rectangle at its origin.
    SRECT GetPixelBounds() const;
    // A device pixel to the pixels of the cached surface the node is drawn into.
    void MapPointToSurface(SPOINT& pixels) const;
    // Unites the bounds of every edge the subtree last built into `rect` (device sub-pixels).
    void GetEdgeBounds(SRECT* rect) const;
    // The sub-pixel factor of the raster context the node is drawn with.
    int32_t DrawingSubpixelFactor() const;

    // ---- Script transform properties: scales, rotation and size kept beside the matrix ----
    // Property codes of the script setters (the ActionScript 1 property indexes).
    enum TransformProperty : int32_t {
        kPropertyXScale = 2,
        kPropertyYScale = 3,
        kPropertyWidth = 8,
        kPropertyHeight = 9,
        kPropertyRotation = 10,
    };
    // The float form of matrices and arithmetic, or the 16.16 fixed form of older content: the
    // player's answer (its running code and root movie), else the node's own movie's.
    bool IsVersion8Content() const;
    // Derives the scales, rotation and axis angles from the matrix.
    void UpdateTransformProperties();
    // Sets one property (other codes only rebuild the matrix from the fields); the matrix is
    // rebuilt from the fields, so the skew between the axes survives.
    void SetTransformProperty(int32_t code, double value);

    // ---- Node operations of the script layers ----
    // Blend modes by their stored value: "normal" for 1 up to "hardlight" for 14, and
    // "opaque" for 0; null for values without a name.
    static const char* BlendModeName(int32_t mode);
    // The value of a name (0 to 14), -1 for none.
    static int32_t BlendModeFromName(const std::string& name);
    // A script's blend mode (0 to 15): marks the node when it changes.
    void SetBlendModeProperty(int32_t mode);
    // Records that a script set a display property of the node (from version 9 on, and for
    // nodes without a timeline): the timeline's placements leave such properties alone.
    void MarkScriptModified();
    // Cache-as-bitmap as a script sees it: asked for, or implied by filters.
    bool GetCacheAsBitmapProperty() const;
    // Asks for (or drops) the node's own surface, as a script marking the node (the AVM1 rule).
    void SetCacheAsBitmapProperty(bool on);
    // The same request without taking the node over from its timeline.
    void SetCacheAsBitmapRequest(bool on);
    // Makes `mask` (or none) the node's mask; false when the node would mask itself. With
    // `redrawMask` a cached mask draws its surface again too.
    bool SetMask(SObject* mask, bool redrawMask = false);
    // Stores the matrix and, in content of version 9 on, derives the script properties.
    void SetMatrix(const SMATRIX& m);
    // Touch and gesture listeners of the subtree's nodes.
    void CountSubtreeListeners(int32_t* touch, int32_t* gesture) const;

    // ---- Script queries and button behaviour ----
    // The timeline whose scripts act for the node.
    ScriptThread* GetScriptingMovie() const;
    // The script property `name` of the node's timeline object, as a truth value; `fallback`
    // when it is undefined or there is no script object to ask.
    bool GetBooleanProperty(const char* name, bool fallback) const;
    // "trackAsMenu": a DefineButton2 flag the script property overrides.
    bool GetTrackAsMenu() const;
    // The parent is a button.
    bool IsInButton() const;
    // Some ancestor below the list's root is a sprite in button mode.
    bool HasButtonModeAncestor() const;
    // Each hit-test record of a button character, as a temporary node at the record's depth
    // under the button (with its matrix and colour transform); `visit` returning true ends
    // the walk, and then the result is true. Malformed records end it too.
    static bool VisitButtonHitRecords(const SObject* button, const std::function<bool(SObject&)>& visit);
    // A sprite whose handlers make it act as a button.
    bool ActsAsButton() const;
    // The area an interactive node (button, sprite, text field) occupies in device
    // sub-pixels of its list (or pixels of the nearest 3D surface); with `local`, the button
    // bounds a scale-9 grid divides. Empty for other kinds.
    SRECT GetFocusBounds(bool local) const;

    // ---- Fills and masks of the render-data builders ----
    // The context the node's fills are prepared for: its own cached surface's while that is
    // active, else its render target's; null without either.
    RasterContext* GetRasterContext() const;
    // A solid fill of `argb` (straight alpha) linked into the node's fill list, numbered
    // `counter` (then counted up), through the state's colour transform, premultiplied, and
    // prepared when the node's raster context has a canvas.
    static RFillStyle* CreateSolidFill(SObject* node, uint32_t argb, const render::RenderState* state,
                                       int32_t& counter);
    // The node's mask partner when it may clip the node: a mask inside another mask, or one that
    // is the node or an ancestor of it, does not.
    SObject* GetEffectiveMask() const;

    // ---- Glyph selection of static text (StaticTextSnapshot.cpp) ----
    // The node's selection record for `count` glyphs, made when missing; one of another count
    // is made again with its colour kept and no glyph selected. Null for a node that is no
    // static text.
    GlyphSelection* GetGlyphSelection(uint32_t count);
    // Marks glyphs first..last of `count` selected or not; a range outside the count changes
    // nothing (the record is still made). A change draws the node again.
    void SetGlyphSelection(uint32_t count, int32_t first, int32_t last, bool select);
    // Drops the record; a node that had one is drawn again.
    void ClearGlyphSelection();
    // The record when some glyph is selected, else null.
    const GlyphSelection* SelectedGlyphs() const;

    // ---- Cached surfaces ----
    // The node has its own target with a reason to cache and is not a mask layer.
    bool HasCacheReasons() const;
    // ... and that target's surface is in use: the node's subtree draws into it.
    bool HasActiveCachedSurface() const;
    // ... and that surface is drawn projected in 3D.
    bool HasProjectedSurface() const;
    // The node has a 3D transform of its own, whether or not its surface is laid out.
    bool Has3DTransform() const;
    // The target the node's children draw into: its active surface, else its own target.
    RenderTarget* GetCachedSurfaceTarget() const;
    // The per-frame layout pass: `toTarget` maps the node's parent into `target`'s sub-pixels.
    // Places every cached surface below and binds each node to the target it draws into.
    static void LayoutCachedSubtree(SObject* node, const SMATRIX& toTarget, RenderTarget* target);
    // The layout of a node with a 3D transform whose target is the stage's or a flat surface
    // placed on it: its surface sized for its subtree drawn flat (for its own content alone
    // when its children are projected too), then projected through its 3D matrix and the
    // perspective that applies. `accumulated` is the 3D parent's own sub-pixels to view space,
    // and `projection` the perspective seen through, for a child of a node that projects its
    // children; both null at the top of a 3D subtree.
    static void LayoutProjected(SObject* node, const SMATRIX& toTarget, RenderTarget* target,
                                const Matrix44* accumulated = nullptr, const Projection3D* projection = nullptr);
    // A node with a 3D transform whose children with 3D transforms are projected on their own
    // (composed with its matrix) onto its target, its other children made 3D with no turn of
    // their own; one with a clip layer or mask among its children draws them flat into its
    // surface instead.
    bool ProjectsChildren() const;
    // One with filters or a blend mode flattens such children instead: its surface lies flat
    // in its target, holding its own content where its origin projects and its children's
    // quads projected into it, so that its filters and blend mode apply to them as one image.
    bool FlattensChildren() const;
    // The layout of such a node.
    static void LayoutFlattened(SObject* node, const SMATRIX& toTarget, RenderTarget* target);
    // Where the node's opaque background lies under `m` (its space to device); empty without one.
    SRECT OpaqueBackgroundBounds(const SMATRIX& m) const;
    // Brings the node's surface up to date and composites it into `rc` under the state the
    // node's content is drawn with (`placed`: the node's own space to device, before a scroll
    // offset); false when the node has no surface and must draw itself.
    static bool RenderCachedSurface(SObject* node, RasterContext* rc, render::RenderState* state,
                                    const SMATRIX& placed, RFillStyle* clip);

    // ---- Scale-9 grids ----
    // The mapper for one rendering of the node under `pass` (its parent's space to device):
    // its own grid cut into cells in `out`, or `inherited` (the grid of an enclosing sprite)
    // carried into the node's space for shapes and morphs. Null when no grid applies.
    static const kshape::Scale9Mapper* BuildScale9Mapper(SObject* node, const SMATRIX& pass, kshape::Scale9Mapper& out,
                                                         const kshape::Scale9Mapper* inherited);
    // The local bounds a grid divides: the node's own content and its children's (not
    // grandchildren's), twips.
    SRECT GetScale9SourceBounds() const;
    // A shape or morph that its parent's grid stretches.
    bool StretchedByParentsGrid() const;

private:
    // The node's field (null: none), with the host of its inline images.
    void SetTextField(std::unique_ptr<EditText> field);
    static const SObjectAuxiliaryData kDefaultAux;
    SObjectAuxiliaryData& WritableAux();

    std::unique_ptr<SObjectAuxiliaryData> aux_;
};

// Visits `top` and every node below it, each parent before its children and the children in
// list order, without recursion: scripts nest nodes deeper than the thread's stack holds one.
// `visit(n)` answers whether to go below `n`; it may not relink the tree.
template <class Node, class Visit>
void ForEachInSubtree(Node* top, Visit&& visit) {
    for (Node* n = top; n;) {
        if (visit(n) && n->firstChild) {
            n = n->firstChild;
            continue;
        }
        while (n && n != top && !n->nextSibling) n = n->parent;
        if (!n || n == top) return;
        n = n->nextSibling;
    }
}
