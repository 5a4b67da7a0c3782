// The clips of a text field's inline images on the display list: made, moved, masked and
// removed as the field's layout and text ask, and sized when a loaded file arrives.
#include "kestrel/render/FieldInlineObjects.h"

#include <cmath>
#include <memory>

#include "core/Utf16Text.h"

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/PlaceInfo.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"

namespace render {

CharacterDef* SharedCharacter(ScriptPlayer* movie, uint32_t id, int32_t type, bool* made)
{
    *made = false;
    if (!movie)
        return nullptr;
    CharacterDef* ch = movie->FindCharacter(id);
    // An id already taken by another type is refused rather than converted, so the existing
    // character stays intact.
    if (ch)
        return ch->type == type ? ch : nullptr;
    ch = movie->CreateCharacter(id);
    if (!ch)
        return nullptr;
    *made = true;
    // Only the common fields are set here; the caller fills in what belongs to the type when
    // `*made` is true.
    ch->type = type;
    ch->dataOffset = 0;
    ch->dataLength = 0;
    return ch;
}

CharacterDef* EmptyClipCharacter(ScriptPlayer* movie)
{
    bool made = false;
    CharacterDef* ch = SharedCharacter(movie, kEmptyClipId, kCharSprite, &made);
    if (made) {
        // An empty run of tags at the start of the movie's image.
        ch->sprite.frameCount = 1;
        ch->sprite.dataLength = 0;
    }
    return ch;
}

} // namespace render

namespace {

// Import placeholders lead to their characters through at most this many steps.
constexpr int kMaxImportHops = 64;

// Size in whole pixels, the fraction dropped: 1999 twips give 99. The subtraction is done in
// double so that extreme bounds cannot overflow, and empty bounds give 0 by 0.
void ImagePixelSize(const SObject* n, int32_t* w, int32_t* h)
{
    const SRECT r = n->GetBounds(false, false);
    *w = r.IsEmpty() ? 0 : int32_t(std::trunc((double(r.xmax) - r.xmin) / 20));
    *h = r.IsEmpty() ? 0 : int32_t(std::trunc((double(r.ymax) - r.ymin) / 20));
}

// The first depth no child of `node` holds, counting up from 0.
int64_t FirstFreeChildDepth(const SObject* node)
{
    // Relies on the children being linked in ascending depth: depths 0, 1, 3 give 2. Negative
    // depths are passed over, and the 64-bit counter can step past the largest int32 for the
    // caller to reject.
    int64_t d = 0;
    for (const SObject* c = node->firstChild; c; c = c->nextSibling) {
        if (c->depth > d)
            break;
        if (c->depth == d)
            ++d;
    }
    return d;
}

// Builds the record for placing a clip at the field's origin with an identity matrix. Without a
// name neither the flag nor the field is set; without a timeline the version is 0.
PlaceInfo ImageClipPlacement(CharacterDef* ch, ScriptThread* timeline, int32_t depth, const std::string* name)
{
    PlaceInfo info;
    info.flags = PlaceInfo::kHasCharacter | PlaceInfo::kDuplicated | (name ? uint32_t(PlaceInfo::kHasName) : 0u);
    info.thread = timeline;
    info.depth = depth;
    info.version = timeline ? timeline->FileVersion() : 0;
    info.character = ch;
    PlaceInfo::SetIdentity(info.matrix);
    if (name) {
        info.hasName = true;
        info.name = *name;
    }
    return info;
}

} // namespace

// The handle is only compared with the addresses of current children and never dereferenced, so it
// may be one whose clip has already gone. Children marked destroyed do not count.
SObject* FieldInlineObjects::ChildOf(const void* handle) const
{
    if (!handle)
        return nullptr;
    for (SObject* c = field_->firstChild; c; c = c->nextSibling)
        if (c == handle && !c->destroyed)
            return c;
    return nullptr;
}

// Accepts null, so callers can pass the result of ChildOf directly.
void FieldInlineObjects::RemoveChild(SObject* child)
{
    DisplayList* list = field_->GetDisplayList();
    if (!child || !list)
        return;
    // An ActionScript 3 field's children are its script object's.
    if (ScriptField()) {
        if (list->scriptInlineImages)
            list->scriptInlineImages->RemoveInlineImage(field_, child);
        return;
    }
    list->RemoveChildAt(field_, child->depth);
}

bool FieldInlineObjects::ScriptField() const
{
    const EditText* field = field_->TextField();
    // A node without a thread falls back on the movie its text field knows.
    ScriptPlayer* movie = field_->thread ? field_->thread->movie : field ? field->Movie() : nullptr;
    return movie && movie->isScript3;
}

// Content is recorded only once a clip exists. A library symbol is sized and masked here, while a
// file returns with no mask yet and is completed by MovieArrived.
bool FieldInlineObjects::Load(EditText& field, InlineObject& o)
{
    DisplayList* list = field_->GetDisplayList();
    if (ScriptField()) {
        // The script side makes them as children of the field's object.
        SObject* content = list && list->scriptInlineImages ? list->scriptInlineImages->MakeInlineImage(field_, o) : nullptr;
        if (!content)
            return false;
        o.content = content;
        // Both sizes must be given to count: a width of 50 with a height of 0 has both replaced by
        // the measured size.
        if (!o.isExternal && !(o.width && o.height))
            ImagePixelSize(content, &o.width, &o.height);
        // A file's image is masked when it arrives.
        if (!o.isExternal)
            o.holder = CreateMaskClip(content);
        return true;
    }
    ScriptThread* timeline = field_->thread;
    ScriptPlayer* movie = timeline ? timeline->movie : nullptr;
    if (!list || !movie)
        return false;
    const int64_t depth = FirstFreeChildDepth(field_);
    // The limit also leaves room for the mask, which stands kMaskDepthOffset higher.
    if (depth > kMaxContentDepth)
        return false;
    CharacterDef* ch = nullptr;
    if (o.isExternal) {
        ch = render::EmptyClipCharacter(movie);
    } else {
        const std::string name = Utf16ToUtf8(o.source);
        ch = timeline->FindExportedCharacter(name.c_str());
        // Follows import placeholders to the real character. The step limit turns a chain that
        // loops back on itself into null instead of an endless walk.
        for (int steps = 0; ch && ch->type == kCharExternal; ++steps)
            ch = steps < kMaxImportHops ? ch->target : nullptr;
        // Only buttons and sprites are placed as images; an exported character of another type
        // makes the load fail.
        if (ch && ch->type != kCharButton && ch->type != kCharSprite && ch->type != kCharSpriteExternal)
            ch = nullptr;
    }
    if (!ch)
        return false;
    const std::string id = o.id ? Utf16ToUtf8(*o.id) : std::string();
    list->RemoveChildAtDepth(field_, int32_t(depth));
    SObject* content =
        list->PlaceObject(field_, ImageClipPlacement(ch, timeline, int32_t(depth), o.id ? &id : nullptr));
    if (!content)
        return false;
    o.content = content;
    // Without an id the clip's own name is the image's.
    if (!o.id && content->hasName)
        o.id = std::u16string(content->name.begin(), content->name.end());
    if (o.isExternal) {
        // The file loads into the clip; it is sized and masked when it arrives.
        if (list->loadInlineImage)
            list->loadInlineImage(content, Utf16ToUtf8(o.source), o.checkPolicyFile);
        return true;
    }
    // Given sizes stretch the clip; otherwise its own size is written back to the image.
    if (o.width && o.height) {
        content->SetTransformProperty(SObject::kPropertyWidth, o.width);
        content->SetTransformProperty(SObject::kPropertyHeight, o.height);
    } else {
        ImagePixelSize(content, &o.width, &o.height);
    }
    o.holder = CreateMaskClip(content);
    (void)field;
    return true;
}

void FieldInlineObjects::RemaskAll(EditText& field)
{
    // Recorded before the loop, so that Place does not ask for another pass over the same
    // rectangle even when no image has a mask yet.
    maskedFrame_ = field.InlineFrame();
    for (const InlineObject& image : field.InlineObjects()) {
        // The list is read-only here; the lookup by content gives the entry that can be changed.
        InlineObject* o = field.InlineObjectShowing(image.content);
        // Images without a living mask, such as files still loading, are left alone.
        if (o && ChildOf(o->holder))
            Remask(field, *o);
    }
}

void FieldInlineObjects::Remask(EditText& /*field*/, InlineObject& o)
{
    SObject* content = ChildOf(o.content);
    if (!content)
        return;
    // The content lets go of its mask before that clip is removed, so it is not left pointing at a
    // removed node. The holder becomes null if no new mask can be made.
    content->SetMask(nullptr);
    RemoveChild(ChildOf(o.holder));
    o.holder = CreateMaskClip(content);
}

// Positions are pixels in the field's space. Masks are brought up to date before the move, and
// even when the image turns out not to have moved.
void FieldInlineObjects::Place(EditText& field, InlineObject& o, double x, double y)
{
    SObject* content = ChildOf(o.content);
    if (!content)
        return;
    // The field's rectangle changed since the masks were made (a script or auto-size).
    if (!(field.InlineFrame() == maskedFrame_))
        RemaskAll(field);
    if (ScriptField()) {
        if (DisplayList* list = field_->GetDisplayList(); list && list->scriptInlineImages)
            list->scriptInlineImages->MoveInlineImage(content, x, y);
        return;
    }
    // Pixels to twips, truncated: 12.34 becomes 246. The clamp keeps very large positions within
    // what an int32 can hold.
    auto twips = [](double v) { return int32_t(std::clamp(std::trunc(v * 20), -1e9, 1e9)); };
    const int32_t tx = twips(x), ty = twips(y);
    // An unmoved clip returns here, so laying out the same text again does not mark it modified.
    if (content->matrix.tx == tx && content->matrix.ty == ty)
        return;
    content->matrix.tx = tx;
    content->matrix.ty = ty;
    content->Modify();
}

bool FieldInlineObjects::DeviceMatrix(const EditText& /*field*/, SMATRIX* toDevice)
{
    return field_->FieldDeviceMatrix(toDevice);
}

// The defined bounds go through the node's own matrix, which puts the frame in the coordinates of
// the node's parent.
bool FieldInlineObjects::OwnerFrame(const EditText& field, SRECT* frame) const
{
    // A field node's own content is its rectangle.
    *frame = field_->matrix.TransformRect(field.definedBounds);
    return true;
}

void FieldInlineObjects::Release(EditText& /*field*/, InlineObject& o)
{
    // Both clips are looked up before the handles are cleared, as the handles are the only way to
    // find them. Clearing comes before the removals, so the image names no clip while these run.
    SObject* content = ChildOf(o.content);
    SObject* mask = ChildOf(o.holder);
    o.content = o.holder = nullptr;
    if (content)
        content->SetMask(nullptr);
    RemoveChild(mask);
    RemoveChild(content);
}

// Null means the content stays without a new mask. The caller stores the result as the image's
// holder and must have removed the old mask first.
SObject* FieldInlineObjects::CreateMaskClip(SObject* content)
{
    DisplayList* list = field_->GetDisplayList();
    EditText* field = field_->TextField();
    // The field's rectangle, less the three pixels of its bottom edge.
    const SRECT r = field ? field->InlineFrame() : SRECT{};
    const int32_t w = r.IsEmpty() ? 0 : r.xmax - r.xmin;
    // 60 twips are the three pixels: a height of 400 gives 340, and one of 40 gives 0 rather than
    // a negative height.
    const int32_t h = r.IsEmpty() ? 0 : std::max(0, r.ymax - r.ymin - 60);
    if (list && field && ScriptField()) {
        maskedFrame_ = r;
        return list->scriptInlineImages ? list->scriptInlineImages->MaskInlineImage(field_, content, w, h) : nullptr;
    }
    ScriptThread* timeline = field_->thread;
    if (!list || !field || !timeline || !timeline->movie)
        return nullptr;
    CharacterDef* ch = render::EmptyClipCharacter(timeline->movie);
    if (!ch)
        return nullptr;
    // Summed in 64 bits so that a depth out of range is caught by the test below instead of
    // wrapping. An image at depth 2 has its mask at 10002.
    const int64_t depth = int64_t(content->depth) + kMaskDepthOffset;
    if (depth > INT32_MAX)
        return nullptr;
    const std::string name = "clipper-o-Depth" + std::to_string(content->depth);
    list->RemoveChildAtDepth(field_, int32_t(depth));
    SObject* mask = list->PlaceObject(field_, ImageClipPlacement(ch, timeline, int32_t(depth), &name));
    if (!mask)
        return nullptr;
    // In white.
    maskedFrame_ = r;
    auto drawing = std::make_unique<kshape::DrawCommandList>();
    drawing->SolidFill(0xFFFFFF, false, 100);
    drawing->LineStyle(0, 0xFFFFFF, false, 0, 100, 3 << 8);
    // The clip has an identity matrix, so this rectangle in twips starts at the field's origin.
    drawing->MoveTo(0, 0);
    drawing->LineTo(w, 0);
    drawing->LineTo(w, h);
    drawing->LineTo(0, h);
    drawing->LineTo(0, 0);
    drawing->EndFill();
    mask->SetDrawCommandList(std::move(drawing));
    content->SetMask(mask);
    return mask;
}

// Finds the image by going from the movie to the clip it loaded into, to that clip's parent, to
// the parent's text field. A break anywhere in that chain returns false before anything is
// changed.
bool FieldInlineObjects::MovieArrived(ScriptPlayer* movie)
{
    SObject* content = movie ? movie->loadParent : nullptr;
    SObject* fieldNode = content ? content->parent : nullptr;
    EditText* field = fieldNode ? fieldNode->TextField() : nullptr;
    FieldInlineObjects* host = field ? dynamic_cast<FieldInlineObjects*>(field->inlineHost) : nullptr;
    // The host must serve this very node.
    if (!host || host->field_ != fieldNode)
        return false;
    InlineObject* image = field->InlineObjectShowing(content);
    if (!image || !image->isExternal)
        return false;
    const SRECT& frame = movie->frameRect;
    // Twips to whole pixels, the fraction dropped: a frame 11000 twips wide gives 550. The
    // difference is taken in 64 bits to avoid overflow.
    const int32_t w = frame.IsEmpty() ? 0 : int32_t((int64_t(frame.xmax) - frame.xmin) / 20);
    const int32_t h = frame.IsEmpty() ? 0 : int32_t((int64_t(frame.ymax) - frame.ymin) / 20);
    // The loaded clip covers its whole frame, drawn or not.
    if (SObject* root = movie->rootObject) {
        // The path has no fill and no line style, so it adds extent without paint. It is measured
        // from the whole pixels: 1999 twips give 99 pixels and a box 1980 wide.
        auto box = std::make_unique<kshape::DrawCommandList>();
        box->MoveTo(0, 0);
        box->LineTo(w * 20, 0);
        box->LineTo(w * 20, h * 20);
        box->LineTo(0, h * 20);
        box->LineTo(0, 0);
        root->SetDrawCommandList(std::move(box));
    }
    InlineObject& o = *image;
    // A new mask for the content as it is now.
    content->SetMask(nullptr);
    // The mask is detached first and removed second, as in Remask.
    host->RemoveChild(host->ChildOf(o.holder));
    o.holder = host->CreateMaskClip(content);
    // Read before OnInlineContentLoaded, so the later test tells whether the size was given
    // beforehand, whatever that call does to the image.
    const bool sized = o.width && o.height;
    DisplayList* list = fieldNode->GetDisplayList();
    if (sized && w > 0 && h > 0) {
        // Percent of the loaded frame, in integer division: 275 wanted from 550 gives 50, and 100
        // from 300 gives 33. The test above keeps the divisors from being zero.
        const double xs = double(int64_t(o.width) * 100 / w), ys = double(int64_t(o.height) * 100 / h);
        if (!host->ScriptField()) {
            content->SetTransformProperty(SObject::kPropertyXScale, xs);
            content->SetTransformProperty(SObject::kPropertyYScale, ys);
        } else if (list && list->scriptInlineImages) {
            list->scriptInlineImages->ScaleInlineImage(content, xs, ys);
        }
    }
    // The field gets the frame's unscaled pixel size, even when the clip was scaled.
    field->OnInlineContentLoaded(content, w, h);
    fieldNode->Modify();
    // An image with both sizes given sends no change notice.
    if (sized || !list)
        return true;
    // The text moved: the field's script hears of a change (an ActionScript 1 field's onChanged
    // runs with the next actions).
    if (host->ScriptField()) {
        if (list->scriptInlineImages)
            list->scriptInlineImages->InlineImageArrived(fieldNode);
    } else if (fieldNode->ownThread) {
        list->QueueClipEvent(fieldNode->ownThread, kChangedEvent, false);
    }
    return true;
}
