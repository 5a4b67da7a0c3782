#pragma once
// The display objects of a text field's inline images: each image's clip stands under the
// field's node, placed beside the text where the field's layout puts it, masked to the field;
// a library symbol shows at once, a file is loaded into an empty clip and sized when it
// arrives.
#include <cstdint>
#include <string>

#include "core/SRECT.h"

#include "kestrel/text/field/EditText.h"

struct CharacterDef;
class ScriptPlayer;
class SObject;

namespace render {

// The movie's character `id` of `type`, made without data on first use (`*made` tells); null
// when the id holds another kind.
CharacterDef* SharedCharacter(ScriptPlayer* movie, uint32_t id, int32_t type, bool* made);
// The one sprite character every empty clip of a movie shows (one frame, no tags); null when
// its id holds another kind.
CharacterDef* EmptyClipCharacter(ScriptPlayer* movie);
constexpr uint32_t kEmptyClipId = 0xFFFA;

} // namespace render

// What makes the images of a field of an ActionScript 3 movie: its script side, which makes
// class instances and loaders as children of the field's object.
class ScriptInlineImages {
public:
    virtual ~ScriptInlineImages() = default;
    // The node of the image's display object, made a child of the field's; null for none. A
    // class whose constructor throws is loaded as a file instead (`isExternal` then set).
    virtual SObject* MakeInlineImage(SObject* field, InlineObject& o) = 0;
    // Moves it, pixels of the field's space.
    virtual void MoveInlineImage(SObject* content, double x, double y) = 0;
    // Takes it (or its mask) out of the field's children.
    virtual void RemoveInlineImage(SObject* field, SObject* content) = 0;
    // A new child of the field covering `width` by `height` twips from the field's origin,
    // made the mask of `content`; null for none.
    virtual SObject* MaskInlineImage(SObject* field, SObject* content, int32_t width, int32_t height) = 0;
    // Scales it, percent of its own size.
    virtual void ScaleInlineImage(SObject* content, double xScale, double yScale) = 0;
    // A file's image arrived and the field's text was laid out again around it.
    virtual void InlineImageArrived(SObject* field) = 0;
};

// The field node's side of its text field: the images' display objects, and where the field
// is drawn.
class FieldInlineObjects : public InlineObjectHost, public FieldOwner {
public:
    // Mask clips stand this far above their image's depth.
    static constexpr int32_t kMaskDepthOffset = 10000;
    static constexpr int32_t kMaxContentDepth = 0x7EFFFFFC;
    // The clip event a text field's onChanged answers.
    static constexpr int32_t kChangedEvent = 19;

    explicit FieldInlineObjects(SObject* field) : field_(field) {}

    bool Load(EditText& field, InlineObject& o) override;
    void Place(EditText& field, InlineObject& o, double x, double y) override;
    void Release(EditText& field, InlineObject& o) override;
    void Remask(EditText& field, InlineObject& o) override;
    bool OwnerFrame(const EditText& field, SRECT* frame) const override;
    bool DeviceMatrix(const EditText& field, SMATRIX* toDevice) override;

    // A movie loaded into a clip started: when the clip is an image of a text field, the
    // image takes its content (scaled to the tag's size, or giving the field its own) and is
    // masked to the field. False for any other movie.
    static bool MovieArrived(ScriptPlayer* movie);

private:
    // The field belongs to an ActionScript 3 movie: its script side makes its images.
    bool ScriptField() const;
    // The mask clip that keeps `content` inside the field; null when none can be made.
    SObject* CreateMaskClip(SObject* content);
    // The child of the field's node that `handle` names; null when it went.
    SObject* ChildOf(const void* handle) const;
    void RemoveChild(SObject* child);
    // Each masked image's mask is made again for the field's rectangle as it is now.
    void RemaskAll(EditText& field);
    SObject* field_;
    // The field's rectangle the masks were made for.
    SRECT maskedFrame_;
};
