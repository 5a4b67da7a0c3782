// Display objects as scripts see them. Each keeps its place in the script-built tree
// (parent and children, in index order) and, for the objects the timeline made, the
// display-list node and timeline it stands for.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "core/Matrix44.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/VTable.h"

class SObject;
class ScriptThread;
struct CharacterDef;

namespace corvex {
class ArrayObject;
class String;
}  // namespace corvex

namespace kestrel_api {

class Matrix3DObject;

class DisplayObjectObject : public EventDispatcherObject {
public:
    DisplayObjectObject(corvex::VTable* vtable, corvex::ScriptObject* delegate);
    ~DisplayObjectObject() override;
    bool gcTrace(corvex::GC* gc, size_t cursor) override;

    DisplayObjectObject* parent() const { return m_parent; }
    bool isDisplayObject() const override { return true; }
    virtual bool isSimpleButton() const { return false; }
    virtual bool isAvm1Movie() const { return false; }
    EventDispatcherObject* dispatchParent() const override { return m_parent; }
    bool onStageList() const override { return stage() != nullptr; }
    bool isContainer() const { return m_children != nullptr; }
    // Of the class MovieClip (or one of its subclasses) of this object's own world.
    bool isMovieClip() const;
    uint32_t numChildren() const;
    DisplayObjectObject* childAt(uint32_t index) const;
    // -1 when `child` is not a child of this.
    int32_t indexOf(const DisplayObjectObject* child) const;
    // Whether this is `other` or one of its ancestors.
    bool isAncestorOf(const DisplayObjectObject* other) const;
    // The stage at the top of this object's parents, or null when it is not on one.
    DisplayObjectObject* stage() const;

    // The argument checks are the callers'; these only change the tree, and the nodes with it:
    // a child put under an object that is shown gets a node of its own when it has none.
    void makeContainer();
    void insertChild(DisplayObjectObject* child, uint32_t index);
    DisplayObjectObject* removeChildAt(uint32_t index);
    // The child at `from` goes to `to` among the same siblings: it never leaves this object, so
    // it keeps the focus and stays below the stage or not.
    void moveChild(uint32_t from, uint32_t to);
    // The script-facing forms: the child leaves any old parent ("removed" on it first),
    // goes in at the index, then gets "added"; both events bubble. A move within this object
    // is heard by nobody. A child that a "removed" listener finds to be above this object
    // stays where it was (ArgumentError 2150), and so does one whose listener halted the
    // player. Removing a child again from a listener of its own removal is Error 2094.
    void attachChild(DisplayObjectObject* child, uint32_t index);
    DisplayObjectObject* detachChildAt(uint32_t index);
    bool mouseChildren = true;
    // Interactive objects.
    int32_t tabIndex = -1;
    bool tabEnabled = false;
    // A script set tabEnabled; until then it follows the object's kind (FocusEvents.h).
    bool tabEnabledSet = false;
    bool mouseEnabled = true;
    bool doubleClickEnabled = false;
    // Set by script; a text field keeps its own rule and never sets it.
    bool needsSoftKeyboard = false;
    // Sprites: shown as a button (the hand over it, focus by keys).
    bool buttonMode = false;
    // Buttons and sprites in button mode show the pointing hand under the pointer.
    bool useHandCursor = true;
    enum FocusRect : uint8_t { kFocusRectFalse = 0, kFocusRectTrue = 1, kFocusRectNull = 2 };
    uint8_t focusRect = kFocusRectNull;
    // The parent's property of a timeline child's name is set once per child (which then has
    // `timelineNamed`): by the parent's container constructor, or after the child's own
    // constructor under a parent that is not waiting for its container constructor to run.
    bool awaitsContainerConstructor = false;
    bool timelineNamed = false;

    corvex::String* name() const { return m_name; }
    void setName(corvex::String* name);
    // The transform to the parent's space: linear terms, and the position in pixels
    // (kept in whole twips).
    double a = 1, b = 0, c = 0, d = 1;
    double x = 0;
    double y = 0;
    double alpha = 1;
    // The 3D part of the transform: depth in pixels, turns about the x and y axes in degrees
    // and the depth scale; a flat object has 0, 0, 0 and 1. The turn about z is the 2D
    // rotation, which an object made 3D (by any 3D property) also shows as rotationZ.
    double z = 0;
    double rotationX = 0;
    double rotationY = 0;
    double scaleZ = 1;
    bool threeD = false;
    // Gives the 3D part to the node (or takes it away when it is all 0).
    void writeNode3D();
    // A whole 3D transform given by script (transform.matrix3D), in pixels: while it is set it
    // stands for the 2D matrix and the 3D properties, and x, y and z follow its translation.
    bool hasMatrix3D = false;
    Matrix44 matrix3D{};
    // Takes `m` as the whole transform; the object becomes 3D.
    void setMatrix3D(const Matrix44& m);
    // Back to 2D: the 3D properties and a whole 3D transform go, the matrix's 2D part stays.
    void clearMatrix3D();
    // Whether a 3D property or a whole 3D transform was given.
    bool is3D() const { return threeD || hasMatrix3D; }
    // The transform to the parent's space as a 4 x 4 matrix in pixels.
    Matrix44 localMatrix3D() const;
    // The turns out of the plane, depth and depth scale alone, in pixels.
    Matrix44 own3D() const;
    // A whole 3D transform taken apart as scripts see it: position (pixels), turns about x, y
    // and z (degrees, in that order) and scales; false for a matrix that flattens space.
    struct Parts3D {
        double x, y, z, rotationX, rotationY, rotationZ, scaleX, scaleY, scaleZ;
    };
    bool matrix3DParts(Parts3D* out) const;
    // The whole 3D transform made again from its parts.
    void setMatrix3DParts(const Parts3D& p);
    // The Matrix3D that mirrors the transform (read from or given to transform.matrix3D).
    Matrix3DObject* matrix3DObject() const { return m_matrix3D; }
    void setMatrix3DObject(Matrix3DObject* o);
    int32_t blendMode = 1; // normal
    bool visible = true;
    // The scroll rectangle in twips (x, y, width, height), while `scrolled`.
    bool scrolled = false;
    int32_t scroll[4] = {0, 0, 0, 0};
    // Gives the scroll rectangle to the node.
    void writeNodeScroll();
    // The opaque background (0xRRGGBB) while `opaqueSet`, drawn behind the content.
    bool opaqueSet = false;
    uint32_t opaqueRgb = 0;
    void writeNodeOpaqueBackground();
    // Takes the node's matrix, alpha, blend mode and visibility (objects the timeline made),
    // and gives the matrix back after a change.
    void readNodeMatrix();
    void writeNodeMatrix();
    // After the timeline placed its node again: takes what it placed while the timeline still
    // drives the node (no script changed it, nor made it).
    void followTimeline();
    // A point in twips from this object's space to the stage's, through every parent.
    void toStage(double* px, double* py) const;
    // The same through the perspective in which the stage sees the object's plane when it or a
    // parent is 3D, so the point lands where the viewer sees it.
    void localToGlobal(double* px, double* py) const;
    // A point in twips through this object's transform, to the parent's space or back.
    void toParent(double* px, double* py) const;
    bool fromParent(double* px, double* py) const;
    // A point in twips from the stage's space to this object's; unchanged when a transform on
    // the way is flat.
    void fromStage(double* px, double* py) const;
    // Whether the node's content or that of its subtree covers the stage point (twips), masks
    // and clip layers applied; false without a node.
    bool containsStagePoint(double px, double py, bool ignoreVisibility) const;
    // The same for a point in the parent's space.
    bool containsParentPoint(double px, double py, bool ignoreVisibility) const;
    // Every node of the subtree whose own content covers the point of the parent's space
    // (twips), in display order; the hit of the topmost in `found`.
    void hitsAtParentPoint(double px, double py, bool ignoreVisibility, SObject** found,
                           std::vector<SObject*>* hits) const;
    // Whether the object takes the pointer at the point of the parent's space (twips): where
    // its hit area covers when it has one, else where its content or its subtree's does.
    bool takesPointerAtParentPoint(double px, double py) const;
    // Whether the point of the parent's space (twips) shows through the object's mask and
    // scroll rectangle, and with `ancestorsToo` its ancestors' as well.
    bool showsAtParentPoint(double px, double py, bool ancestorsToo) const;
    // The sprite whose shapes take the pointer for this one (null: its own).
    DisplayObjectObject* hitArea() const { return m_hitArea; }
    void setHitArea(DisplayObjectObject* area);

    // The display-list node this stands for: the timeline's for the objects it placed (the
    // main timeline, placed characters), one of its own for an object that script made once
    // it is shown or drawn into (null before).
    SObject* node = nullptr;
    // The node, made now when the object has none (null when nothing can show it). The
    // object's children get theirs too, in order.
    SObject* ensureNode();
    // The bitmap data its node shows (a Bitmap's, its fills').
    BitmapUsers bitmapUsers;
    // The object's Graphics, made on first use.
    corvex::ScriptObject* graphics() const { return m_graphics; }
    void setGraphics(corvex::ScriptObject* graphics);
    ScriptThread* timeline = nullptr;
    const CharacterDef* character = nullptr;
    // Frame scripts by frame index (0-based); null until the first is added.
    corvex::ArrayObject* frameScripts() const { return m_frameScripts; }
    void setFrameScript(uint32_t frame, corvex::Atom fn);
    corvex::Atom frameScript(uint32_t frame) const;
    // The frame whose script ran last (-1: none yet).
    int32_t frameScriptFrame = -1;
    // While the clip's frame script runs its jumps wait: the last one is made once the
    // script has returned (applyPendingGoto).
    bool inFrameScript = false;
    int32_t pendingFrame = -1;
    bool pendingPlay = false;
    // A jump to the 0-based frame, playing on from there or not.
    void navigate(int32_t frame, bool play);
    void applyPendingGoto();
    // MovieClip's button-like state as scripts set it.
    bool enabled = true;
    bool trackAsMenu = false;
    // Whether tab order goes into a container's children.
    bool tabChildren = true;
    // Any object a script hung on the display object.
    corvex::ScriptObject* metaData() const { return m_metaData; }
    void setMetaData(corvex::ScriptObject* value);
    // The context menu of an interactive object (null for none).
    corvex::ScriptObject* contextMenu() const { return m_contextMenu; }
    void setContextMenu(corvex::ScriptObject* value);
    // What a script tells an assistive client about the object; nothing here reads them.
    corvex::ScriptObject* accessibilityProperties() const { return m_accessibilityProperties; }
    void setAccessibilityProperties(corvex::ScriptObject* value);
    corvex::ScriptObject* accessibilityImplementation() const { return m_accessibilityImplementation; }
    void setAccessibilityImplementation(corvex::ScriptObject* value);
    // The Rectangle a soft keyboard must leave visible (null: the object's bounds).
    corvex::ScriptObject* softKeyboardArea() const { return m_softKeyboardArea; }
    void setSoftKeyboardArea(corvex::ScriptObject* value);
    // The shaders of the shader filters last given to `filters`, which reading them back
    // hands out again (null while there are none); holding them here keeps them alive.
    corvex::ArrayObject* filterShaders() const { return m_filterShaders; }
    void setFilterShaders(corvex::ArrayObject* shaders);

private:
    DisplayObjectObject* m_parent = nullptr;
    corvex::ArrayObject* m_children = nullptr;
    corvex::ArrayObject* m_frameScripts = nullptr;
    corvex::String* m_name = nullptr;
    corvex::ScriptObject* m_graphics = nullptr;
    corvex::ScriptObject* m_metaData = nullptr;
    corvex::ScriptObject* m_contextMenu = nullptr;
    corvex::ScriptObject* m_accessibilityProperties = nullptr;
    corvex::ScriptObject* m_accessibilityImplementation = nullptr;
    corvex::ScriptObject* m_softKeyboardArea = nullptr;
    Matrix3DObject* m_matrix3D = nullptr;
    DisplayObjectObject* m_hitArea = nullptr;
    corvex::ArrayObject* m_filterShaders = nullptr;
    // Below the stage: kept by insertChild and removeChildAt for the whole subtree, so that
    // asking costs no walk up a deep chain.
    bool m_belowStage = false;
    // Set while detachChildAt takes this object out of its parent.
    bool m_beingRemoved = false;
    void setBelowStage(bool below);
};

class DisplayObjectClass : public corvex::ClassClosure {
public:
    explicit DisplayObjectClass(corvex::VTable* cvtable);
    DisplayObjectClass(corvex::VTable* cvtable, corvex::CreateInstanceProc creator);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);

    // At construction: a timeline's name for the object's node, else (an object script makes)
    // "instance" followed by the next value of the player's instance counter.
    static void takeName(corvex::MethodEnv* env, DisplayObjectObject* self);
    static corvex::String* get_name(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_name(corvex::MethodEnv* env, DisplayObjectObject* self, corvex::String* value);
    static corvex::ScriptObject* get_parent(corvex::MethodEnv* env, DisplayObjectObject* self);
    static DisplayObjectObject* get_root(corvex::MethodEnv* env, DisplayObjectObject* self);
    static corvex::ScriptObject* get_loaderInfo(corvex::MethodEnv* env, DisplayObjectObject* self);
    static corvex::ScriptObject* get_stage(corvex::MethodEnv* env, DisplayObjectObject* self);
    // The object that holds the keyboard focus (null: the stage's keys go to the stage).
    static corvex::ScriptObject* get_focus(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_focus(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::ScriptObject* value);
    // Whether objects that leave it to the movie show the focus highlight.
    static bool get_stageFocusRect(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_stageFocusRect(corvex::MethodEnv* env, corvex::ScriptObject* self, bool value);
    static int32_t get_stageWidth(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static int32_t get_stageHeight(corvex::MethodEnv* env, corvex::ScriptObject* self);
    // A positive size runs the stage owner's check; the size itself stays the window's.
    static void set_stageSize(corvex::MethodEnv* env, corvex::ScriptObject* self, int32_t value);
    static void requireOwnerPermissions(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static double get_frameRate(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static double get_x(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_x(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static double get_y(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_y(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static double get_scaleX(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_scaleX(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static double get_scaleY(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_scaleY(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static double get_rotation(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_rotation(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static double get_alpha(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_alpha(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static corvex::ScriptObject* localToGlobal(corvex::MethodEnv* env, DisplayObjectObject* self,
                                               corvex::ScriptObject* point);
    static corvex::ScriptObject* globalToLocal(corvex::MethodEnv* env, DisplayObjectObject* self,
                                               corvex::ScriptObject* point);
    static corvex::ScriptObject* getBounds(corvex::MethodEnv* env, DisplayObjectObject* self,
                                           DisplayObjectObject* target);
    static corvex::ScriptObject* getRect(corvex::MethodEnv* env, DisplayObjectObject* self,
                                         DisplayObjectObject* target);
    static bool hitTestObject(corvex::MethodEnv* env, DisplayObjectObject* self, DisplayObjectObject* other);
    static bool hitTestPoint(corvex::MethodEnv* env, DisplayObjectObject* self, double x, double y, bool shapeFlag);
    // The transform, as its Transform object reads and writes it, and cache-as-bitmap.
    static corvex::ScriptObject* ownMatrix(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void setOwnMatrix(corvex::MethodEnv* env, DisplayObjectObject* self, corvex::ScriptObject* value);
    static corvex::ScriptObject* ownColorTransform(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void setOwnColorTransform(corvex::MethodEnv* env, DisplayObjectObject* self, corvex::ScriptObject* value);
    static void checkTransform(corvex::MethodEnv* env, DisplayObjectObject* self, corvex::ScriptObject* value);
    static corvex::ScriptObject* concatenatedMatrix(corvex::MethodEnv* env, DisplayObjectObject* self);
    static corvex::ScriptObject* concatenatedColorTransform(corvex::MethodEnv* env, DisplayObjectObject* self);
    static corvex::ScriptObject* pixelBounds(corvex::MethodEnv* env, DisplayObjectObject* self);
    static double get_z(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_z(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static double get_rotationX(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_rotationX(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static double get_rotationY(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_rotationY(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static double get_rotationZ(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_rotationZ(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static double get_scaleZ(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_scaleZ(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static bool get_cacheAsBitmap(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_cacheAsBitmap(corvex::MethodEnv* env, DisplayObjectObject* self, bool value);
    static double get_width(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_width(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static double get_height(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_height(corvex::MethodEnv* env, DisplayObjectObject* self, double value);
    static DisplayObjectObject* get_mask(corvex::MethodEnv* env, DisplayObjectObject* self);
    static corvex::ScriptObject* get_scrollRect(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_scrollRect(corvex::MethodEnv* env, DisplayObjectObject* self, corvex::ScriptObject* value);
    static corvex::ScriptObject* get_scale9Grid(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_scale9Grid(corvex::MethodEnv* env, DisplayObjectObject* self, corvex::ScriptObject* value);
    static void set_mask(corvex::MethodEnv* env, DisplayObjectObject* self, DisplayObjectObject* mask);
    static corvex::String* get_blendMode(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_blendMode(corvex::MethodEnv* env, DisplayObjectObject* self, corvex::String* value);
    static bool get_visible(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_visible(corvex::MethodEnv* env, DisplayObjectObject* self, bool value);
    // Copies both ways: the array read holds new filter objects, and later changes to the
    // objects of an array set do not reach the display object.
    static corvex::ScriptObject* get_filters(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_filters(corvex::MethodEnv* env, DisplayObjectObject* self, corvex::ScriptObject* value);

    static void initContainer(corvex::MethodEnv* env, corvex::ScriptObject* self);
    // A transform describes one display object: made without one it is refused.
    static void requireTransformOwner(corvex::MethodEnv* env, corvex::ClassClosure*, corvex::Atom displayObject);
    // A shape of a symbol linked to its class: the symbol must be a shape, or the movie is broken.
    static void initShape(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static int32_t get_numChildren(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static DisplayObjectObject* addChild(corvex::MethodEnv* env, corvex::ScriptObject* self, DisplayObjectObject* child);
    static DisplayObjectObject* addChildAt(corvex::MethodEnv* env, corvex::ScriptObject* self,
                                           DisplayObjectObject* child, int32_t index);
    static DisplayObjectObject* removeChild(corvex::MethodEnv* env, corvex::ScriptObject* self,
                                            DisplayObjectObject* child);
    static DisplayObjectObject* removeChildAt(corvex::MethodEnv* env, corvex::ScriptObject* self, int32_t index);
    static DisplayObjectObject* getChildAt(corvex::MethodEnv* env, corvex::ScriptObject* self, int32_t index);
    static int32_t getChildIndex(corvex::MethodEnv* env, corvex::ScriptObject* self, DisplayObjectObject* child);
    static DisplayObjectObject* getChildByName(corvex::MethodEnv* env, corvex::ScriptObject* self,
                                               corvex::String* name);
    static bool contains(corvex::MethodEnv* env, corvex::ScriptObject* self, DisplayObjectObject* child);

    static void removeChildren(corvex::MethodEnv* env, corvex::ScriptObject* self, int32_t beginIndex,
                               int32_t endIndex);
    static void setChildIndex(corvex::MethodEnv* env, corvex::ScriptObject* self, DisplayObjectObject* child,
                              int32_t index);
    static void swapChildren(corvex::MethodEnv* env, corvex::ScriptObject* self, DisplayObjectObject* child1,
                             DisplayObjectObject* child2);
    static void swapChildrenAt(corvex::MethodEnv* env, corvex::ScriptObject* self, int32_t index1, int32_t index2);
    static void stopAllMovieClips(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static bool get_mouseChildren(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_mouseChildren(corvex::MethodEnv* env, corvex::ScriptObject* self, bool value);

    static int32_t get_tabIndex(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_tabIndex(corvex::MethodEnv* env, corvex::ScriptObject* self, int32_t value);
    static bool get_tabEnabled(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_tabEnabled(corvex::MethodEnv* env, corvex::ScriptObject* self, bool value);
    static bool get_mouseEnabled(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_mouseEnabled(corvex::MethodEnv* env, corvex::ScriptObject* self, bool value);
    static bool get_doubleClickEnabled(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_doubleClickEnabled(corvex::MethodEnv* env, corvex::ScriptObject* self, bool value);
    static corvex::ScriptObject* get_accessibilityProperties(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_accessibilityProperties(corvex::MethodEnv* env, corvex::ScriptObject* self,
                                            corvex::ScriptObject* value);
    static corvex::ScriptObject* get_accessibilityImplementation(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_accessibilityImplementation(corvex::MethodEnv* env, corvex::ScriptObject* self,
                                                corvex::ScriptObject* value);
    static corvex::ScriptObject* get_softKeyboardInputAreaOfInterest(corvex::MethodEnv* env,
                                                                     corvex::ScriptObject* self);
    static void set_softKeyboardInputAreaOfInterest(corvex::MethodEnv* env, corvex::ScriptObject* self,
                                                    corvex::ScriptObject* value);
    static bool get_needsSoftKeyboard(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_needsSoftKeyboard(corvex::MethodEnv* env, corvex::ScriptObject* self, bool value);
    static bool requestSoftKeyboard(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static corvex::Atom get_focusRect(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_focusRect(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::Atom value);

    static corvex::ScriptObject* get_graphics(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static bool get_buttonMode(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_buttonMode(corvex::MethodEnv* env, corvex::ScriptObject* self, bool value);
    static bool get_useHandCursor(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_useHandCursor(corvex::MethodEnv* env, corvex::ScriptObject* self, bool value);
    static corvex::ScriptObject* get_hitArea(corvex::MethodEnv* env, corvex::ScriptObject* self);
    // Sprite dragging: the bounds rectangle's edges are taken in whole pixels.
    static void startDrag(corvex::MethodEnv* env, corvex::ScriptObject* self, bool lockCenter,
                          corvex::ScriptObject* bounds);
    static void stopDrag(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void startTouchDrag(corvex::MethodEnv* env, corvex::ScriptObject* self, int32_t touchPointID,
                               bool lockCenter, corvex::ScriptObject* bounds);
    static void stopTouchDrag(corvex::MethodEnv* env, corvex::ScriptObject* self, int32_t touchPointID);
    static corvex::ScriptObject* get_dropTarget(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void constructChildren(corvex::MethodEnv* env, corvex::ScriptObject* self);
    // A colour as an int, or null for none.
    static corvex::Atom get_opaqueBackground(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_opaqueBackground(corvex::MethodEnv* env, DisplayObjectObject* self, corvex::Atom value);
    // The transform of the sounds of the sprite's timeline (a new object each read).
    static corvex::ScriptObject* get_spriteSoundTransform(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_spriteSoundTransform(corvex::MethodEnv* env, corvex::ScriptObject* self,
                                         corvex::ScriptObject* value);
    static void set_hitArea(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::ScriptObject* value);

    static void addFrameScript(corvex::MethodEnv* env, corvex::ScriptObject* self, int32_t restc,
                               const corvex::Atom* restv);
    static int32_t get_currentFrame(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static int32_t get_totalFrames(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static bool get_isPlaying(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void play(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void stop(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void gotoAndStop(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::Atom frame,
                            corvex::String* scene);
    static void gotoAndPlay(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::Atom frame,
                            corvex::String* scene);
    static corvex::String* get_currentLabel(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static corvex::String* get_currentFrameLabel(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void nextFrame(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static corvex::ScriptObject* getObjectsUnderPoint(corvex::MethodEnv* env, corvex::ScriptObject* self,
                                                      corvex::ScriptObject* point);
    static bool areInaccessibleObjectsUnderPoint(corvex::MethodEnv* env, corvex::ScriptObject* self,
                                                 corvex::ScriptObject* point);
    static bool get_tabChildren(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_tabChildren(corvex::MethodEnv* env, corvex::ScriptObject* self, bool value);
    static void invalidate(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static corvex::String* get_scaleMode(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_scaleMode(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::String* value);
    static double get_mouseX(corvex::MethodEnv* env, DisplayObjectObject* self);
    static double get_mouseY(corvex::MethodEnv* env, DisplayObjectObject* self);
    static corvex::Atom get_metaData(corvex::MethodEnv* env, DisplayObjectObject* self);
    static void set_metaData(corvex::MethodEnv* env, DisplayObjectObject* self, corvex::Atom value);
    static corvex::ScriptObject* get_contextMenu(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_contextMenu(corvex::MethodEnv* env, corvex::ScriptObject* self, corvex::ScriptObject* value);
    static int32_t get_framesLoaded(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static bool get_enabled(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_enabled(corvex::MethodEnv* env, corvex::ScriptObject* self, bool value);
    static bool get_trackAsMenu(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void set_trackAsMenu(corvex::MethodEnv* env, corvex::ScriptObject* self, bool value);
    static void nextScene(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void prevScene(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static corvex::ScriptObject* get_scenes(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static corvex::ScriptObject* get_currentScene(corvex::MethodEnv* env, corvex::ScriptObject* self);
    static void prevFrame(corvex::MethodEnv* env, corvex::ScriptObject* self);
};

// The parent's public property of the name a timeline gave `child` refers to it; names the
// player made up and a loaded movie's root give none. Errors (a sealed class without the
// property) are reported as uncaught.
void NameTimelineChild(DisplayObjectObject* parent, DisplayObjectObject* child);
// When the timeline takes that child away, the property (unless null already) becomes null;
// errors are dropped.
void ReleaseNamedChildSlot(DisplayObjectObject* parent, DisplayObjectObject* child);

// The class object of a display-object class whose instances are native objects of type O.
template <class O> class DisplayClassOf : public DisplayObjectClass {
public:
    explicit DisplayClassOf(corvex::VTable* cvtable) : DisplayObjectClass(cvtable, createInstance) {}
    static corvex::ClassClosure* create(corvex::VTable* cvtable)
    {
        return ::new (ClassClosure::allocClassObject(cvtable, sizeof(DisplayClassOf))) DisplayClassOf(cvtable);
    }
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls)
    {
        return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(O))) O(cls->ivtable(), cls->prototypePtr());
    }
};

// MorphShape, StaticText: only the timeline makes them; script gets ArgumentError 2012 naming
// the class.
class TimelineOnlyClass : public DisplayObjectClass {
public:
    explicit TimelineOnlyClass(corvex::VTable* cvtable);
    static corvex::ClassClosure* create(corvex::VTable* cvtable);
    static corvex::ScriptObject* createInstance(corvex::ClassClosure* cls);
};

}  // namespace kestrel_api
