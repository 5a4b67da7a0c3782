/*
 * Keeps one node of the display tree: its place among depth-sorted siblings, its character or text
 * field, its hold on a render target, and seldom-used data in a block made on first write. Changes
 * that must be redrawn go through Modify, which marks the render target and display list and then
 * climbs the parents and mask partners. Render data is built from the current target's edge pool,
 * so it is freed before that target, the character or the drawing goes. Destroy empties the node
 * and may run before the destructor, which then gives up the render target. The last part works
 * out the bounds and mapper for nine-cell scaling.
 */
#include "kestrel/render/SObject.h"

#include "kestrel/render/FieldInlineObjects.h"

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderObject.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/bitmap/PixelBuffer.h"
#include "kestrel/render/displaylist/RenderTarget.h"
#include "kestrel/render/raster/LayerCompositing.h"
#include "kestrel/render/raster/RFillStyle.h"
#include "kestrel/render/raster/RasterContext.h"
#include "kestrel/render/shape/DeviceTextCanvas.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/render/shape/FillStyle.h"
#include "kestrel/render/shape/RenderData.h"
#include "kestrel/render/shape/Scale9.h"
#include "kestrel/render/video/DrawnVideoSource.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/text/field/EditText.h"

const SObjectAuxiliaryData SObject::kDefaultAux;

namespace {

// Mask partners can point back at each other: propagation through them stops this deep.
constexpr int kMaxMaskHops = 64;

// Climbs from `start` to the root and turns aside at masks. With chain A > B > C and A and B
// already marked, a change in C stops at B. The partner check comes after that early return, so
// the masks above a marked ancestor are not visited again.
void Propagate(SObject* start, int hops)
{
    for (SObject* n = start; n; n = n->parent) {
        // An ancestor already marked has its own ancestors marked. The start node's bit says
        // nothing about them: it may have just been set by the change being reported.
        if (n != start) {
            if (n->flags & SObject::kChildChanged)
                return;
            n->flags |= SObject::kChildChanged;
        }
        SObject* partner = n->Aux().maskPartner;
        // Only a partner that caches its own surface keeps pixels the mask's change makes stale.
        if ((n->flags & SObject::kIsMask) && partner && partner->HasCacheReasons()) {
            // The partner gets kChanged, not just kChildChanged, because its cached pixels
            // themselves are out of date. At the hop limit it is still marked, but its ancestors
            // are not climbed.
            partner->flags |= SObject::kChanged;
            if (hops < kMaxMaskHops)
                Propagate(partner, hops + 1);
        }
    }
}

} // namespace

BlendShader::~BlendShader() { DestroyShaderInstances(job_); }

// Builds the shader instance on first use. `made_` is set before the attempt, so a program that
// fails to build is not tried again and later calls return the same null.
ShaderInterpreter* BlendShader::Job() {
    if (!made_) {
        made_ = true;
        job_ = CreateShaderInstances(source->program.data(), source->program.size(), source->inputs, true);
        // The rasterizer streams the destination (input 0) and the source (input 1) in step
        // with the output.
        if (job_) {
            // Slot numbers run one ahead of input numbers: input 0 is slot 1, input 1 is slot 2.
            job_->slots[1].flags |= kSlotStreamed;
            job_->slots[2].flags |= kSlotStreamed;
        }
    }
    return job_;
}

SObject::SObject() = default;

SObject::~SObject()
{
    // The edges go back to the render target's pool while it is still there.
    FreeRenderData();
    // Returns at once if the node was destroyed earlier. It leaves `renderTarget` set, so the
    // reference on it is given up by the next line in either case.
    Destroy();
    SetRenderTarget(nullptr);
}

// `kind` mirrors the character's type, with -1 for no character, so `character` should be changed
// through here to keep the two in step. The former character is not freed: Destroy deletes the
// current one when kOwnsCharacter is set.
void SObject::SetCharacter(CharacterDef* ch)
{
    character = ch;
    kind = ch ? ch->type : -1;
}

// Brings the text field in line with the character. A field already made for the same character is
// kept with its state, so repeated calls cost nothing; one for another character is replaced, and
// a node that is not an edit text loses its field.
void SObject::AttachTextField()
{
    EditText* field = TextField();
    if (kind == kCharEditText && character) {
        if (!field || field->Character() != character)
            SetTextField(std::make_unique<EditText>(character));
    } else if (field) {
        SetTextField(nullptr);
    }
}

// Makes a field that has no character behind it. Refused when the node has a character or a field,
// so nothing existing is replaced.
bool SObject::AttachScriptTextField(ScriptPlayer* movie)
{
    if (character || TextField())
        return false;
    SetTextField(std::make_unique<EditText>(nullptr, movie));
    return true;
}

void SObject::SetTextField(std::unique_ptr<EditText> field)
{
    SObjectAuxiliaryData& aux = WritableAux();
    // The old field's images go with it: their clips leave the node's children.
    if (aux.textField)
        aux.textField->RemoveInlineObjects(0, INT32_MAX);
    // The old field dies here, while the inline objects it points to still exist; they are reset
    // only afterwards. When one field replaces another, the same inline objects are kept and wired
    // to the new field.
    aux.textField = std::move(field);
    if (!aux.textField) {
        aux.inlineObjects.reset();
        return;
    }
    if (!aux.inlineObjects)
        aux.inlineObjects = std::make_unique<FieldInlineObjects>(this);
    aux.textField->inlineHost = aux.inlineObjects.get();
    aux.textField->owner = aux.inlineObjects.get();
}

DisplayList* SObject::GetDisplayList() const
{
    return renderTarget ? renderTarget->displayList : nullptr;
}

int32_t SObject::GetSubpixelFactor(const SObject* node)
{
    const DisplayList* list = node ? node->GetDisplayList() : nullptr;
    return DisplayList::GetSubpixelFactor(list);
}

void SObject::SetRenderTarget(RenderTarget* target)
{
    if (target == renderTarget)
        return;
    // Render data comes from the old target's edge pool.
    FreeRenderData();
    // The new target is referenced before the old one is released, and `renderTarget` already
    // names the new one when Release runs, so nothing reached from there finds the old pointer in
    // this node.
    if (target)
        target->AddRef();
    RenderTarget* old = renderTarget;
    renderTarget = target;
    RenderTarget::Release(old);
}

// A null shader or an empty program clears the current one and leaves `blendMode` as it is.
// Setting a shader makes a new BlendShader, so its instance is built again on the next Job call.
void SObject::SetBlendShader(std::shared_ptr<const BlendShader::Source> shader) {
    if (!shader || shader->program.empty()) {
        if (!Aux().blendShader) return;
        WritableAux().blendShader.reset();
    } else {
        WritableAux().blendShader = std::make_unique<BlendShader>(std::move(shader));
        blendMode = kBlendShader;
    }
    Modify(kChanged);
}

// Without a render target only the flags are set. The node's own bits go in before the climb,
// which does not stop at the start node even if kChildChanged is among them.
void SObject::Modify(uint32_t bits)
{
    if (renderTarget) {
        renderTarget->changed = true;
        if (DisplayList* list = renderTarget->displayList)
            list->SetDirty();
    }
    flags |= bits;
    PropagateChildChanged();
    // The propagation may come back to this node through a mask.
    flags |= bits;
}

void SObject::FreeRenderData()
{
    renderObject.reset();
    if (aux_)
        aux_->deviceTextCanvas.reset();
}

void SObject::PropagateChildChanged()
{
    Propagate(this, 0);
}

// Relies on the ascending order InsertChild keeps: with children at 1, 3 and 7, a search for 5
// stops at 7 and gives null. Among equal depths the first in the chain is returned, which is the
// one inserted last.
SObject* SObject::ChildAtDepth(int32_t d) const
{
    for (SObject* c = firstChild; c && c->depth <= d; c = c->nextSibling) {
        if (c->depth == d)
            return c;
    }
    return nullptr;
}

// Links the child before the first sibling of the same or greater depth: a new 3 put into 1, 3, 7
// lands between 1 and the old 3. The child must not be in another chain, since its `nextSibling`
// and `parent` are overwritten.
void SObject::InsertChild(SObject* child)
{
    SObject** link = &firstChild;
    while (*link && (*link)->depth < child->depth)
        link = &(*link)->nextSibling;
    child->nextSibling = *link;
    *link = child;
    child->parent = this;
    child->flags &= ~kDetached;
    InvalidateChildArray();
    // Comes after `parent` is set, so that the mark climbs through the new parent.
    child->Modify();
}

// Takes out a direct child without freeing it; for any other node it changes nothing and returns
// false.
bool SObject::UnlinkChild(SObject* child)
{
    for (SObject** link = &firstChild; *link; link = &(*link)->nextSibling) {
        if (*link == child) {
            *link = child->nextSibling;
            child->nextSibling = nullptr;
            child->parent = nullptr;
            child->flags |= kDetached;
            InvalidateChildArray();
            // The change is reported on this node because the child has no parent left to climb
            // through.
            Modify(kChildChanged);
            return true;
        }
    }
    return false;
}

int SObject::CountChildren() const
{
    int n = 0;
    for (SObject* c = firstChild; c; c = c->nextSibling)
        ++n;
    return n;
}

// Zeroes the count but leaves the old pointers in `childArray` until RebuildChildArray, so the
// array must not be read while kChildArrayStale is set.
void SObject::InvalidateChildArray()
{
    flags |= kChildArrayStale;
    childCount = 0;
}

// Stage video children are left out from movie version 13 on: listed at 12, not at 13. They stay
// in the sibling chain, so `childCount` can be lower than CountChildren.
bool SObject::ListsInChildArray(const SObject* child) const {
    if (child->kind != kCharVideo || !child->character ||
        !(child->character->video.flags & CharacterDef::Video::kStageVideo))
        return true;
    // A timeline that belongs to no movie keeps such a child.
    if (!thread) return false;
    return !thread->movie || thread->movie->GetMovieVersion() < 13;
}

void SObject::RebuildChildArray()
{
    childArray.clear();
    for (SObject* c = firstChild; c; c = c->nextSibling) {
        if (ListsInChildArray(c)) childArray.push_back(c);
    }
    childCount = uint32_t(childArray.size());
    flags &= ~kChildArrayStale;
}

// Null means the node draws no text of the kinds tested here. The pointer leads into the auxiliary
// block, so it is good only until Destroy resets that block.
std::shared_ptr<DeviceTextCanvas>* SObject::DeviceTextCanvasSlot()
{
    if (aux_ && (aux_->textField || aux_->textLine))
        return &aux_->deviceTextCanvas;
    return character && character->type == kCharText ? &WritableAux().deviceTextCanvas : nullptr;
}

// Allocates the block on first use. The setters compare with Aux() first, so that writing a value
// the node already has does not allocate one.
SObjectAuxiliaryData& SObject::WritableAux()
{
    if (!aux_)
        aux_ = std::make_unique<SObjectAuxiliaryData>();
    return *aux_;
}

// Sets one side of the link only and leaves kIsMask alone; the caller links the other node.
void SObject::SetMaskPartner(SObject* partner)
{
    if (Aux().maskPartner != partner)
        WritableAux().maskPartner = partner;
}

void SObject::SetAttachedProducer(PixelProducer* producer)
{
    PixelProducer* old = Aux().attachedProducer;
    if (old == producer)
        return;
    if (producer)
        producer->AddRef();
    WritableAux().attachedProducer = producer;
    if (old)
        old->Release();
}

// The source is held weakly, so the node does not keep it alive, and an expired source compares
// equal to null. Passing null keeps `lastVideoFrame`; only a different, non-null source resets it.
void SObject::SetVideoSource(const std::shared_ptr<const DrawnVideoSource>& source, bool stream)
{
    const SObjectAuxiliaryData& now = Aux();
    const int32_t flags = stream ? (now.auxFlags | SObjectAuxiliaryData::kShowedStream)
                                 : (now.auxFlags & ~SObjectAuxiliaryData::kShowedStream);
    if (flags == now.auxFlags && now.videoSource.lock() == source)
        return;
    // Another source's pictures replace what the node showed: no frame of its own is on it.
    const bool another = source && now.videoSource.lock() != source;
    // `another` has to be worked out above, before the stored source is overwritten.
    SObjectAuxiliaryData& aux = WritableAux();
    aux.auxFlags = flags;
    aux.videoSource = source;
    if (another)
        aux.lastVideoFrame = kNoVideoFrame;
}

void SObject::ForgetVideoSource(const DrawnVideoSource* source)
{
    if (source && Aux().videoSource.lock().get() == source)
        WritableAux().videoSource.reset();
}

// The replaced frame is not deleted here, though Destroy deletes the one held at the end. A caller
// that swaps frames has to deal with the old one.
void SObject::SetVideoFrame(PixelBuffer* frame)
{
    if (Aux().videoFrame != frame)
        WritableAux().videoFrame = frame;
}

void SObject::SetOwnRenderTarget(RenderTarget* target)
{
    if (Aux().ownRenderTarget == target)
        return;
    if (target)
        target->AddRef();
    RenderTarget* old = Aux().ownRenderTarget;
    WritableAux().ownRenderTarget = target;
    RenderTarget::Release(old);
}

void SObject::SetDropTargetPath(const std::string& path)
{
    if (Aux().dropTargetPath != path)
        WritableAux().dropTargetPath = path;
}

void SObject::SetScale9Grid(const SRECT& grid)
{
    const SRECT& now = Aux().scale9Grid;
    // Two empty grids count as equal even when their coordinates differ.
    if ((now.IsEmpty() && grid.IsEmpty()) || now == grid)
        return;
    WritableAux().scale9Grid = grid;
}

void SObject::SetLastVideoFrame(uint16_t frame)
{
    if (Aux().lastVideoFrame != frame)
        WritableAux().lastVideoFrame = frame;
}

void SObject::SetFocusRect(int32_t value)
{
    if (GetFocusRect() == value)
        return;
    // -1 has all bits set, so the masked value includes the unset bit and GetFocusRect reads it
    // back as -1; 0 and 1 come back through the lowest bit. The other auxiliary flags are
    // preserved.
    int32_t bits = value & SObjectAuxiliaryData::kFocusRectMask;
    int32_t now = Aux().auxFlags;
    if ((now & SObjectAuxiliaryData::kFocusRectMask) != bits)
        WritableAux().auxFlags = (now & ~SObjectAuxiliaryData::kFocusRectMask) | bits;
}

int32_t SObject::GetFocusRect() const
{
    int32_t bits = Aux().auxFlags & SObjectAuxiliaryData::kFocusRectMask;
    if (bits & SObjectAuxiliaryData::kFocusRectUnset)
        return -1;
    return bits & 1;
}

void SObject::SetForceSmoothing(bool on)
{
    int32_t now = Aux().auxFlags;
    int32_t want = on ? (now | SObjectAuxiliaryData::kForceSmoothing) : (now & ~SObjectAuxiliaryData::kForceSmoothing);
    if (want == now)
        return;
    WritableAux().auxFlags = want;
    // The children's bitmap fills were made with the setting they had.
    for (SObject* c = firstChild; c; c = c->nextSibling) {
        c->FreeRenderData();
        c->Modify(kChanged);
    }
}

kshape::DrawCommandList* SObject::EnsureDrawCommandList()
{
    // Drawing bounds follow the rules of the movie whose timeline the node lives in.
    int32_t version = ScriptPlayer::kUnknownVersion;
    // No thread leaves the version unknown, a thread without a movie counts as 0. An existing list
    // is given the version again on each call, as the node may have come under another movie.
    if (thread)
        version = thread->movie ? thread->movie->GetMovieVersion() : 0;
    if (!DrawCommands())
        SetDrawCommandList(std::make_unique<kshape::DrawCommandList>(version));
    else
        WritableAux().drawCommands->SetVersion(version);
    return DrawCommands();
}

void SObject::SetDrawCommandList(std::unique_ptr<kshape::DrawCommandList> list)
{
    if (!list && !DrawCommands())
        return;
    // The callback holds a bare pointer to this node, so a list handed over here must not be
    // edited after the node is gone.
    if (list)
        list->onChange = [this] { Modify(kChanged | kForcedChange); };
    WritableAux().drawCommands = std::move(list);
    Modify(kChanged | kForcedChange);
}

// Nodes without a text line count as the bare object. A text line adds its unpurged canvas at four
// bytes a pixel (200 by 50 gives 40000, plus the canvas object) and its fills and edges.
size_t SObject::MemorySize() const
{
    size_t bytes = sizeof(SObject);
    if (!TextLine())
        return bytes;
    if (const DeviceTextCanvas* canvas = Aux().deviceTextCanvas.get(); canvas && !canvas->Purged())
        bytes += size_t(canvas->Width()) * size_t(canvas->Height()) * 4 + sizeof(DeviceTextCanvas);
    if (renderObject) {
        for (const RFillStyle* f = renderObject->data.fills; f; f = f->next)
            bytes += sizeof(RFillStyle);
        for (const REdge* e = renderObject->data.edges; e; e = e->next)
            bytes += sizeof(REdge);
    }
    return bytes;
}

void SObject::SetTextLine(std::unique_ptr<TextLineGlyphs> glyphs)
{
    if (!glyphs && !TextLine())
        return;
    WritableAux().textLine = std::move(glyphs);
    Modify(kChanged | kForcedChange);
}

// Does not take the node out of its parent's chain. UnlinkChild must come first for a linked node,
// because clearing `nextSibling` would cut off the siblings behind it.
void SObject::Destroy()
{
    if (destroyed)
        return;
    // Set before anything is torn down, so a call that comes back here returns at once.
    destroyed = true;
    // The render data may hold locks on bitmaps that only the character or the drawing keeps
    // alive, so it goes before them.
    FreeRenderData();
    // A mask and the node it masks forget each other.
    if (SObject* partner = Aux().maskPartner) {
        if (partner->Aux().maskPartner == this)
            partner->SetMaskPartner(nullptr);
        partner->flags &= ~kIsMask;
        // A partner that is itself destroyed loses its link and flag but is not marked for redraw.
        if (!partner->destroyed)
            partner->Modify(kChanged);
        SetMaskPartner(nullptr);
    }
    flags &= ~kIsMask;
    SetAttachedProducer(nullptr);
    if (PixelBuffer* frame = Aux().videoFrame) {
        // A video frame is detached from its producer before it is deleted.
        if (frame->Format() == kPixelVideo && frame->Producer())
            frame->SetProducer(nullptr);
        SetVideoFrame(nullptr);
        delete frame;
    }
    thread = nullptr;
    if (flags & kOwnsCharacter) {
        delete character;
        flags &= ~kOwnsCharacter;
    }
    SetCharacter(nullptr);
    hasName = false;
    name.clear();
    // The own target is reference counted through a bare pointer, so resetting the block would not
    // release it.
    if (aux_)
        SetOwnRenderTarget(nullptr);
    aux_.reset();
    parent = nullptr;
    nextSibling = nullptr;
    flags |= kDetached;
}

// An active target of the node's own wins over the shared one. The result points inside that
// target and is null when there is neither.
RasterContext* SObject::GetRasterContext() const
{
    RenderTarget* own = Aux().ownRenderTarget;
    if (own && own->active)
        return &own->raster;
    return renderTarget ? &renderTarget->raster : nullptr;
}

// The fill joins the node's render data and goes with it in FreeRenderData, so callers must not
// keep it longer. `counter` advances by one per fill; without a state the colour passes through a
// default transform.
RFillStyle* SObject::CreateSolidFill(SObject* node, uint32_t argb, const render::RenderState* state,
                                     int32_t& counter)
{
    if (!node->renderObject)
        node->renderObject = std::make_unique<render::RenderObject>();
    RFillStyle* f = kshape::NewFillStyle(&node->renderObject->data.fills, counter++);
    kshape::SetSolidArgb(f, argb, state ? state->colorTransform : ColorTransform{});
    RasterContext* rc = node->GetRasterContext();
    if (rc && rc->target)
        f->Prepare(rc);
    return f;
}

SObject* SObject::GetEffectiveMask() const
{
    SObject* partner = Aux().maskPartner;
    return partner && render::MaskApplies(this, partner) ? partner : nullptr;
}

namespace {

// What a node draws itself, in its own space (twips, strokes included): nothing for texts, a
// morph at its ratio, drawn content united with the character's.
SRECT OwnContentBounds(const SObject* n)
{
    SRECT r;
    if (n->kind == kCharText || n->kind == kCharEditText || n->kind == kCharNewText)
        return r;
    if (const CharacterDef* c = n->character) {
        r = c->type == kCharMorph ? kshape::Interpolate(c->bounds, c->morph.endBounds, n->ratio) : c->bounds;
    }
    if (const kshape::DrawCommandList* drawing = n->Aux().drawCommands.get()) {
        SMATRIX identity;
        identity.SetIdentity(true);
        // Cached stroke bounds serve until the drawing marks them stale; then they are measured
        // afresh, unscaled.
        SRECT drawn = drawing->boundsStale ? kshape::DrawingBounds(*drawing, identity, 1) : drawing->strokeBounds;
        kshape::UnionRect(r, drawn);
    }
    return r;
}

// Children of movies before version 12 give their bounds unmoved.
bool ChildBoundsMoved(const SObject* child)
{
    if (!child->thread)
        return true;
    const ScriptPlayer* movie = child->thread->movie;
    // A thread without a movie is treated like an old movie, while a child with no thread at all
    // counts as moved.
    return movie && movie->GetMovieVersion() >= 12;
}

} // namespace

// Takes in direct children but not their descendants. A shape spanning 0 to 100 and shifted by 200
// counts as 200 to 300 in a version 12 movie, but as 0 to 100 in version 11.
SRECT SObject::GetScale9SourceBounds() const
{
    // A button's grid divides what it can be clicked by.
    if (kind == kCharButton || ActsAsButton())
        return GetFocusBounds(true);
    SRECT b = OwnContentBounds(this);
    for (const SObject* c = firstChild; c; c = c->nextSibling) {
        SRECT cb = OwnContentBounds(c);
        if (ChildBoundsMoved(c))
            cb = c->matrix.TransformRect(cb);
        kshape::UnionRect(b, cb);
    }
    return b;
}

bool SObject::StretchedByParentsGrid() const {
    return parent && !parent->Aux().scale9Grid.IsEmpty() && (kind == kCharShape || kind == kCharMorph);
}

// The node's own grid is tried first, then the enclosing one, and null means no grid applies. A
// non-null result is `out` itself, so `out` must live as long as the mapper is used.
const kshape::Scale9Mapper* SObject::BuildScale9Mapper(SObject* node, const SMATRIX& pass, kshape::Scale9Mapper& out,
                                                       const kshape::Scale9Mapper* inherited)
{
    // An enclosing grid stretches shapes and morphs only.
    if (node->kind != kCharShape && node->kind != kCharMorph)
        inherited = nullptr;
    // The enclosing grid, reached from the node's own space.
    auto carried = [&]() -> const kshape::Scale9Mapper* {
        if (!inherited)
            return nullptr;
        out = *inherited;
        // The whole mapper is copied, which also overwrites what a failed ComputeCells left in
        // `out`; then the node's matrix goes in front of the grid's. `inherited` stays unchanged
        // for the siblings.
        out.gridMatrix = kshape::ConcatMatrices(node->matrix, inherited->gridMatrix);
        return &out;
    };
    const SRECT& grid = node->Aux().scale9Grid;
    if (grid.IsEmpty())
        return carried();
    // The cells take the number form of the node's content: fixed before version 8.
    out.Reset(pass, node->IsVersion8Content());
    if (out.ComputeCells(grid, node->matrix, node->GetScale9SourceBounds()))
        return &out;
    // A grid of its own that cannot apply leaves the enclosing one, still placed by the node's
    // matrix.
    return carried();
}
