#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/LoaderObject.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "core/Matrix44.h"
#include "gc/GC.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/FilterObjects.h"
#include "kestrel/api/FocusEvents.h"
#include "kestrel/api/FrameLabelObject.h"
#include "kestrel/api/GraphicsObject.h"
#include "kestrel/api/Matrix3DObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/SoundObject.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerCodeContext.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/PlayerFixes.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/StageObject.h"
#include "kestrel/net/security/SecurityContext.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/RenderGeometry.h"
#include "kestrel/render/RenderWalk.h"
#include "kestrel/render/SObject.h"
#include "kestrel/render/shape/Scale9.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/swf/SoundCharacter.h"
#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/BuiltinType.h"
#include "vm/core/CatchException.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"
#include "vm/core/CatchException.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"

using namespace corvex;

namespace kestrel_api {

namespace {

DisplayObjectObject* AsDisplayObject(ScriptObject* o) { return static_cast<DisplayObjectObject*>(o); }

// From this version of the root movie on, a scrolled object's own bounds start at its scroll
// rectangle's corner.
constexpr int32_t kScrollCornerBoundsVersion = 10;

// The checks every container operation shares: a container receiver (the class chain
// guarantees it) and a non-null child.
void CheckChild(MethodEnv* env, const DisplayObjectObject* child)
{
    Top(env)->checkNull(child, "child");
}

[[noreturn]] void ThrowIndexOutOfRange(MethodEnv* env) { CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds); }

} // namespace

DisplayObjectObject::DisplayObjectObject(VTable* vtable, ScriptObject* delegate)
    : EventDispatcherObject(vtable, delegate)
{
}

DisplayObjectObject::~DisplayObjectObject()
{
    m_parent = nullptr;
    m_children = nullptr;
    m_frameScripts = nullptr;
    m_name = nullptr;
    m_graphics = nullptr;
    m_metaData = nullptr;
    m_contextMenu = nullptr;
    m_accessibilityProperties = nullptr;
    m_accessibilityImplementation = nullptr;
    m_softKeyboardArea = nullptr;
    m_matrix3D = nullptr;
    m_hitArea = nullptr;
    m_filterShaders = nullptr;
}

bool DisplayObjectObject::gcTrace(corvex::GC* gc, size_t cursor)
{
    if (cursor == 0) {
        gc->markItem(m_parent);
        gc->markItem(m_children);
        gc->markItem(m_frameScripts);
        gc->markItem(m_name);
        gc->markItem(m_graphics);
        gc->markItem(m_metaData);
        gc->markItem(m_contextMenu);
        gc->markItem(m_accessibilityProperties);
        gc->markItem(m_accessibilityImplementation);
        gc->markItem(m_softKeyboardArea);
        gc->markItem(m_matrix3D);
        gc->markItem(m_hitArea);
        gc->markItem(m_filterShaders);
    }
    return EventDispatcherObject::gcTrace(gc, cursor);
}

uint32_t DisplayObjectObject::numChildren() const { return m_children ? m_children->getLength() : 0; }

DisplayObjectObject* DisplayObjectObject::childAt(uint32_t index) const
{
    if (index >= numChildren())
        return nullptr;
    Atom a = m_children->getUintProperty(index);
    return isObjectAtom(a) ? static_cast<DisplayObjectObject*>(atomPtr(a)) : nullptr;
}

int32_t DisplayObjectObject::indexOf(const DisplayObjectObject* child) const
{
    if (!child || child->m_parent != this)
        return -1;
    for (uint32_t i = 0; i < numChildren(); ++i)
        if (childAt(i) == child)
            return int32_t(i);
    return -1;
}

bool DisplayObjectObject::isMovieClip() const
{
    ClassClosure* clip = static_cast<PlayerToplevel*>(toplevel())->findClassByName("kestrel.display.MovieClip");
    return clip && traits()->isSubtypeOf(clip->ivtable()->traits);
}

bool DisplayObjectObject::isAncestorOf(const DisplayObjectObject* other) const
{
    // Without children this is above nothing: no walk up a deep `other`.
    if (numChildren() == 0) return other == this;
    for (const DisplayObjectObject* p = other; p; p = p->m_parent)
        if (p == this)
            return true;
    return false;
}

DisplayObjectObject* DisplayObjectObject::stage() const
{
    auto* stage = static_cast<DisplayObjectObject*>(static_cast<PlayerAvmCore*>(core())->stage());
    return m_belowStage || this == stage ? stage : nullptr;
}

void DisplayObjectObject::setBelowStage(bool below) {
    // A subtree is below the stage or not as a whole: one whose top already says so is done.
    if (m_belowStage == below) return;
    std::vector<DisplayObjectObject*> walk{this};
    while (!walk.empty()) {
        DisplayObjectObject* o = walk.back();
        walk.pop_back();
        // Its touch listeners join or leave the stage's counts with it, once.
        if (o->m_belowStage != below) o->moveTouchListenerCounts(below);
        o->m_belowStage = below;
        for (uint32_t i = 0; i < o->numChildren(); ++i)
            if (DisplayObjectObject* c = o->childAt(i)) walk.push_back(c);
    }
}

void DisplayObjectObject::makeContainer()
{
    if (m_children)
        return;
    ArrayClass* arrays = static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass));
    corvex::GC::writeBarrierRC(&m_children, arrays->newArray(0));
}

static DisplayNodeHost* NodeHost(const DisplayObjectObject* o)
{
    return static_cast<PlayerAvmCore*>(o->core())->nodeHost();
}

// Puts the node of the child at `index` under this object's node, after the node of the
// nearest earlier sibling that is there too. A node already under it (the timeline placed it)
// stays where it is.
static void LinkChildNode(DisplayObjectObject* parent, uint32_t index)
{
    DisplayObjectObject* child = parent->childAt(index);
    DisplayNodeHost* host = NodeHost(parent);
    if (!host || !parent->node || !child || !child->ensureNode() || child->node->parent == parent->node)
        return;
    SObject* after = nullptr;
    for (uint32_t i = index; i > 0 && !after; --i) {
        DisplayObjectObject* sibling = parent->childAt(i - 1);
        if (sibling && sibling->node && sibling->node->parent == parent->node)
            after = sibling->node;
    }
    host->LinkNode(child->node, parent->node, after);
}

SObject* DisplayObjectObject::ensureNode()
{
    if (node)
        return node;
    DisplayNodeHost* host = NodeHost(this);
    if (!host || !(node = host->CreateNode(this)))
        return nullptr;
    // What script set before the node existed.
    writeNodeMatrix();
    writeNodeScroll();
    writeNodeOpaqueBackground();
    writeNode3D();
    node->blendMode = uint8_t(blendMode);
    if (alpha != 1) {
        node->cxform.multiply[ColorTransform::kAlpha] = int16_t(alpha * 256.0);
        node->cxform.flags |= ColorTransform::kHasMultiply;
    }
    if (!visible)
        node->flags &= ~uint32_t(SObject::kVisible);
    node->tabIndex = tabIndex;
    for (uint32_t i = 0; i < numChildren(); ++i)
        LinkChildNode(this, i);
    return node;
}

void DisplayObjectObject::setGraphics(ScriptObject* graphics) { corvex::GC::writeBarrierRC(&m_graphics, graphics); }

void DisplayObjectObject::insertChild(DisplayObjectObject* child, uint32_t index)
{
    m_children->insertAt(int32_t(index), child->toAtom());
    corvex::GC::writeBarrierRC(&child->m_parent, this);
    child->setBelowStage(stage() != nullptr);
    LinkChildNode(this, index);
}

DisplayObjectObject* DisplayObjectObject::removeChildAt(uint32_t index)
{
    DisplayObjectObject* child = childAt(index);
    m_children->removeAt(int32_t(index));
    if (child) {
        corvex::GC::writeBarrierRC(&child->m_parent, nullptr);
        child->setBelowStage(false);
        DisplayNodeHost* host = NodeHost(this);
        if (host && node && child->node && child->node->parent == node)
            host->UnlinkNode(child->node);
    }
    return child;
}

void DisplayObjectObject::moveChild(uint32_t from, uint32_t to)
{
    DisplayObjectObject* child = childAt(from);
    m_children->removeAt(int32_t(from));
    m_children->insertAt(int32_t(to), child ? child->toAtom() : corvex::nullObjectAtom);
    DisplayNodeHost* host = NodeHost(this);
    if (!host || !node || !child || !child->node || child->node->parent != node)
        return;
    SObject* after = nullptr;
    for (uint32_t i = to; i > 0 && !after; --i) {
        DisplayObjectObject* sibling = childAt(i - 1);
        if (sibling && sibling->node && sibling->node->parent == node)
            after = sibling->node;
    }
    host->LinkNode(child->node, node, after);
}

// An object that can no longer take keys (taken away or hidden) loses the focus when it or one
// of its children holds it: the holder hears "focusOut" as for any move.
static void ReleaseFocusWithin(DisplayNodeHost* host, const DisplayObjectObject* object)
{
    for (DisplayObjectObject* o = host ? host->FocusObject() : nullptr; o; o = o->parent())
        if (o == object) {
            host->SetFocusObject(nullptr);
            return;
        }
}

// A plain bubbling event of the type from `target`, when anything on its way listens.
static void SendBubblingEvent(DisplayObjectObject* target, const char* typeName)
{
    target->DispatchSimpleEvent(typeName, true);
}

void EventDispatcherObject::DispatchSimpleEventToSubtree(const char* typeName, bool bubbles, bool cancelable)
{
    if (!canDispatchEvents() || !isDisplayObject())
        return;
    String* type = internedType(core(), typeName);
    // Nobody listening anywhere (the usual case of "addedToStage" and "removedFromStage"):
    // nothing to pick.
    if (!anyoneMayListenFor(type)) return;
    // Parents first, children in their order; picked (those that would hear it) before any
    // listener runs, and kept in a collected array meanwhile.
    ArrayClass* arrays = static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* picked = arrays->newArray(0);
    // Below the first object, an object's way up is its parent's and the parent: one asked
    // question per object, not a walk up the chain for each.
    struct Visit {
        DisplayObjectObject* object;
        bool heardAbove;
    };
    EventDispatcherObject* above = dispatchParent();
    std::vector<Visit> walk{{static_cast<DisplayObjectObject*>(this), above && above->willTrigger(type)}};
    while (!walk.empty()) {
        const Visit v = walk.back();
        walk.pop_back();
        const bool heard = v.heardAbove || v.object->hasListenersOfInterned(type);
        if (heard) {
            Atom a = v.object->toAtom();
            picked->push(&a, 1);
        }
        for (uint32_t i = v.object->numChildren(); i > 0; --i)
            if (DisplayObjectObject* c = v.object->childAt(i - 1)) walk.push_back({c, heard});
    }
    for (uint32_t i = 0; i < picked->getLength(); ++i)
        static_cast<DisplayObjectObject*>(atomPtr(picked->getUintProperty(i)))
            ->DispatchSimpleEvent(typeName, bubbles, cancelable);
}

void DisplayObjectObject::attachChild(DisplayObjectObject* child, uint32_t index)
{
    if (DisplayObjectObject* old = child->parent()) {
        if (old == this) {
            // A new place among the same siblings: it never left, so nobody hears of it.
            moveChild(uint32_t(indexOf(child)), std::min(index, numChildren() - 1));
            return;
        }
        SendBubblingEvent(child, "removed");
        if (child->parent() == old && old->stage())
            child->DispatchSimpleEventToSubtree("removedFromStage");
        if (static_cast<PlayerAvmCore*>(core())->halted())
            return;
        // Checked once the listeners have run, on the tree they left: the child stays put.
        if (child->isAncestorOf(this))
            child->toplevel()->throwArgumentError(PlayerErrorId::kChildOfDescendant);
        ReleaseFocusWithin(NodeHost(this), child);
        // The listeners may have moved it already.
        if (DisplayObjectObject* now = child->parent())
            now->removeChildAt(uint32_t(now->indexOf(child)));
        // They may have changed this list too.
        if (index > numChildren())
            index = numChildren();
    }
    insertChild(child, index);
    SendBubblingEvent(child, "added");
    if (child->parent() == this && stage())
        child->DispatchSimpleEventToSubtree("addedToStage");
}

DisplayObjectObject* DisplayObjectObject::detachChildAt(uint32_t index)
{
    DisplayObjectObject* child = childAt(index);
    if (!child)
        return nullptr;
    auto* player = static_cast<PlayerAvmCore*>(core());
    // A listener of its removal that removes it again.
    if (child->m_beingRemoved)
        player->playerToplevel()->throwError(PlayerErrorId::kDispatchRecursion);
    child->m_beingRemoved = true;
    corvex::Exception* ended = corvex::catchException(player, [&] {
        SendBubblingEvent(child, "removed");
        if (child->parent() == this && stage())
            child->DispatchSimpleEventToSubtree("removedFromStage");
        // The focus leaves it while it is still in place, so that its "focusOut" is heard there.
        ReleaseFocusWithin(NodeHost(this), child);
        // The listeners may have moved it already.
        int32_t at = indexOf(child);
        if (at >= 0)
            removeChildAt(uint32_t(at));
    });
    child->m_beingRemoved = false;
    if (ended)
        player->throwException(ended);
    return child;
}

void DisplayObjectObject::setName(String* name) { corvex::GC::writeBarrierRC(&m_name, name); }

void DisplayObjectObject::readNodeMatrix()
{
    if (!node)
        return;
    const SMATRIX& m = node->matrix;
    if (m.kind == 1) {
        a = m.fa, b = m.fb, c = m.fc, d = m.fd;
    } else {
        a = m.a / 65536.0, b = m.b / 65536.0, c = m.c / 65536.0, d = m.d / 65536.0;
    }
    x = m.tx / kTwipsPerPixel;
    y = m.ty / kTwipsPerPixel;
    blendMode = node->blendMode;
    alpha = node->cxform.multiply[ColorTransform::kAlpha] / 256.0;
    visible = (node->flags & SObject::kVisible) != 0;
}

void DisplayObjectObject::followTimeline()
{
    if (node && !(node->flags & (SObject::kCreatedByScript | SObject::kScriptModified)) && !is3D())
        readNodeMatrix();
}

void DisplayObjectObject::writeNodeMatrix()
{
    if (!node)
        return;
    SMATRIX& m = node->matrix;
    if (hasMatrix3D) {
        // The whole transform is the node's 3D matrix; its position is the object's.
        m.SetIdentity(false);
        node->flags |= SObject::kScriptModified;
        node->Modify();
        writeNode3D();
        return;
    }
    m.kind = 0;
    m.a = int32_t(std::lround(a * 65536.0));
    m.b = int32_t(std::lround(b * 65536.0));
    m.c = int32_t(std::lround(c * 65536.0));
    m.d = int32_t(std::lround(d * 65536.0));
    m.tx = int32_t(std::lround(x * kTwipsPerPixel));
    m.ty = int32_t(std::lround(y * kTwipsPerPixel));
    node->flags |= SObject::kScriptModified;
    node->Modify();
    // The turns out of the plane come after the x and y scales, which the node's 3D part
    // therefore carries too.
    if (threeD) {
        writeNode3D();
        return;
    }
    if (m_matrix3D) m_matrix3D->pullFromOwner();
}

void DisplayObjectObject::writeNode3D()
{
    if (hasMatrix3D) {
        matrix3D.m[12] = float(x);
        matrix3D.m[13] = float(y);
        matrix3D.m[14] = float(z);
    }
    if (m_matrix3D) m_matrix3D->pullFromOwner();
    DisplayList* list = node ? node->GetDisplayList() : nullptr;
    if (!list)
        return;
    if (hasMatrix3D) {
        list->SetMatrix3D(node, &matrix3D);
    } else if (z == 0 && rotationX == 0 && rotationY == 0 && scaleZ == 1) {
        // Without depth, turns out of the plane or a depth scale the object draws flat.
        list->SetMatrix3D(node, nullptr);
    } else {
        const Matrix44 m = own3D();
        list->SetMatrix3D(node, &m);
    }
}

Matrix44 DisplayObjectObject::own3D() const {
    // The whole transform is scale (x, y and depth), the turn about x, then about y, then
    // about z, then the move: the flat matrix after this one brings the x and y scales, the
    // turn about z and the move in the plane, so the scales it brings are taken off first and
    // put back before the turns out of the plane. A skew of the flat matrix rides with the
    // scales. Singular scales keep the turns after them.
    constexpr double kRadians = 0.017453292519943295;
    const double cz = std::cos(std::atan2(b, a)), sz = std::sin(std::atan2(b, a));
    // The flat linear part without its turn about z: k = [a b; c d] x Rz(-turn).
    const double k[2][2] = {{a * cz + b * sz, b * cz - a * sz}, {c * cz + d * sz, d * cz - c * sz}};
    const double det = k[0][0] * k[1][1] - k[0][1] * k[1][0];
    const bool unscaled = !(std::abs(det) > 0) || !std::isfinite(1 / det);
    const double ki[2][2] = {{unscaled ? 1 : k[1][1] / det, unscaled ? 0 : -k[0][1] / det},
                             {unscaled ? 0 : -k[1][0] / det, unscaled ? 1 : k[0][0] / det}};
    const double cx = std::cos(rotationX * kRadians), sx = std::sin(rotationX * kRadians);
    const double cy = std::cos(rotationY * kRadians), sy = std::sin(rotationY * kRadians);
    // Rx x Ry (points as row vectors): rows are the images of the axes.
    const double r[3][3] = {{cy, 0, -sy}, {sx * sy, cx, sx * cy}, {cx * sy, -sx, cx * cy}};
    const double left[3][3] = {{unscaled ? 1 : k[0][0], unscaled ? 0 : k[0][1], 0},
                               {unscaled ? 0 : k[1][0], unscaled ? 1 : k[1][1], 0},
                               {0, 0, scaleZ}};
    const double right[3][3] = {{ki[0][0], ki[0][1], 0}, {ki[1][0], ki[1][1], 0}, {0, 0, 1}};
    double lr[3][3] = {}, out[16] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int n = 0; n < 3; ++n) lr[i][j] += left[i][n] * r[n][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int n = 0; n < 3; ++n) out[4 * i + j] += lr[i][n] * right[n][j];
    // The move in depth comes after the turns out of the plane and is not scaled back.
    out[14] = z;
    out[15] = 1;
    Matrix44 m;
    m.SetFromDoubles(out);
    return m;
}

Matrix44 DisplayObjectObject::localMatrix3D() const {
    if (hasMatrix3D) return matrix3D;
    const Matrix44 turned = own3D();
    const Matrix44 flat = {{float(a), float(b), 0, 0, float(c), float(d), 0, 0, 0, 0, 1, 0, float(x), float(y), 0, 1}};
    Matrix44 m;
    Matrix44::Multiply(m, turned, flat);
    return m;
}

void DisplayObjectObject::setMatrix3D(const Matrix44& m) {
    hasMatrix3D = true;
    threeD = true;
    matrix3D = m;
    x = m.m[12];
    y = m.m[13];
    z = m.m[14];
    ensureNode();
    writeNodeMatrix();
}

void DisplayObjectObject::clearMatrix3D() {
    if (m_matrix3D) {
        m_matrix3D->setOwner(nullptr);
        setMatrix3DObject(nullptr);
    }
    if (hasMatrix3D) {
        const float* m = matrix3D.m;
        a = m[0], b = m[1], c = m[4], d = m[5];
        x = std::round(m[12] * kTwipsPerPixel) / kTwipsPerPixel;
        y = std::round(m[13] * kTwipsPerPixel) / kTwipsPerPixel;
    }
    hasMatrix3D = false;
    threeD = false;
    z = rotationX = rotationY = 0;
    scaleZ = 1;
    writeNodeMatrix();
    writeNode3D();
    if (node) node->SetMatrix(node->matrix);
}

bool DisplayObjectObject::matrix3DParts(Parts3D* out) const {
    Vector4f t;
    EulerAngles e;
    Vector3f s;
    if (!matrix3D.DecomposeToEuler(t, e, s)) return false;
    constexpr double kDegrees = 57.29577951308232;
    *out = {x, y, z, e.x * kDegrees, e.y * kDegrees, e.z * kDegrees, s.x, s.y, s.z};
    return true;
}

void DisplayObjectObject::setMatrix3DParts(const Parts3D& p) {
    constexpr double kRadians = 0.017453292519943295;
    const float t[3] = {float(p.x), float(p.y), float(p.z)};
    const float turns[3] = {float(p.rotationX * kRadians), float(p.rotationY * kRadians),
                            float(p.rotationZ * kRadians)};
    const float s[3] = {float(p.scaleX), float(p.scaleY), float(p.scaleZ)};
    setMatrix3D(Matrix3DObject::Compose(t, turns, s));
}

void DisplayObjectObject::setMatrix3DObject(Matrix3DObject* o) { corvex::GC::writeBarrierRC(&m_matrix3D, o); }

void DisplayObjectObject::toStage(double* px, double* py) const
{
    for (const DisplayObjectObject* o = this; o; o = o->parent())
        o->toParent(px, py);
}

void DisplayObjectObject::localToGlobal(double* px, double* py) const
{
    double qx = 0, qy = 0;
    if (DisplayObject3D::SeenInPerspective(this) &&
        DisplayObject3D::LocalToStage(this, *px / kTwipsPerPixel, *py / kTwipsPerPixel, 0, &qx, &qy)) {
        *px = qx * kTwipsPerPixel;
        *py = qy * kTwipsPerPixel;
        return;
    }
    toStage(px, py);
}

void DisplayObjectObject::writeNodeScroll()
{
    if (!node)
        return;
    if (DisplayList* list = node->GetDisplayList())
        list->SetScrollRect(node, scrolled, scroll[0], scroll[1], scroll[2], scroll[3]);
}

void DisplayObjectObject::writeNodeOpaqueBackground()
{
    if (!node)
        return;
    if (DisplayList* list = node->GetDisplayList())
        list->SetOpaqueBackground(node, opaqueSet, opaqueRgb);
}

void DisplayObjectObject::toParent(double* px, double* py) const
{
    // The content of a scrolled object is moved by minus the rectangle's corner.
    const double ox = *px - (scrolled ? scroll[0] : 0), oy = *py - (scrolled ? scroll[1] : 0);
    *px = a * ox + c * oy + x * kTwipsPerPixel;
    *py = b * ox + d * oy + y * kTwipsPerPixel;
}

bool DisplayObjectObject::fromParent(double* px, double* py) const
{
    const double det = a * d - b * c;
    if (det == 0)
        return false;
    const double ox = *px - x * kTwipsPerPixel, oy = *py - y * kTwipsPerPixel;
    *px = (d * ox - c * oy) / det + (scrolled ? scroll[0] : 0);
    *py = (a * oy - b * ox) / det + (scrolled ? scroll[1] : 0);
    return true;
}

void DisplayObjectObject::fromStage(double* px, double* py) const
{
    std::vector<const DisplayObjectObject*> chain;
    for (const DisplayObjectObject* o = this; o; o = o->parent())
        chain.push_back(o);
    // The chain inverts only when every transform in it does; otherwise the point stays.
    double qx = *px, qy = *py;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (!(*it)->fromParent(&qx, &qy))
            return;
    *px = qx;
    *py = qy;
}

bool DisplayObjectObject::containsStagePoint(double px, double py, bool ignoreVisibility) const
{
    // The shapes are tested in the parent's space, where the node's matrix applies.
    if (parent())
        parent()->fromStage(&px, &py);
    return containsParentPoint(px, py, ignoreVisibility);
}

bool DisplayObjectObject::containsParentPoint(double px, double py, bool ignoreVisibility) const
{
    SObject* found = nullptr;
    hitsAtParentPoint(px, py, ignoreVisibility, &found, nullptr);
    return found != nullptr;
}

namespace {
SPOINT ParentSpaceTwipsPoint(double px, double py)
{
    return SPOINT{int32_t(std::clamp(px, double(INT32_MIN), double(INT32_MAX))),
                  int32_t(std::clamp(py, double(INT32_MIN), double(INT32_MAX)))};
}
} // namespace

void DisplayObjectObject::hitsAtParentPoint(double px, double py, bool ignoreVisibility, SObject** found,
                                            std::vector<SObject*>* hits) const
{
    if (!node)
        return;
    render::RenderState parentSpace;
    SObject::HitTestPoint(node, found, &parentSpace, ParentSpaceTwipsPoint(px, py), ignoreVisibility, false, hits);
}

bool DisplayObjectObject::takesPointerAtParentPoint(double px, double py) const
{
    if (!m_hitArea)
        return containsParentPoint(px, py, false);
    // The area's node is placed by its own ancestors; the walk's space here is this parent's.
    if (!node || !m_hitArea->node)
        return false;
    return SObject::HitAreaContains(node, m_hitArea->node, render::RenderState(), ParentSpaceTwipsPoint(px, py));
}

bool DisplayObjectObject::showsAtParentPoint(double px, double py, bool ancestorsToo) const
{
    return node && SObject::ShowsThroughClips(node, render::RenderState(), ParentSpaceTwipsPoint(px, py), ancestorsToo);
}

void DisplayObjectObject::setHitArea(DisplayObjectObject* area) { corvex::GC::writeBarrierRC(&m_hitArea, area); }

void DisplayObjectObject::setFilterShaders(corvex::ArrayObject* shaders) {
    corvex::GC::writeBarrierRC(&m_filterShaders, shaders);
}

void DisplayObjectObject::setMetaData(ScriptObject* value) { corvex::GC::writeBarrierRC(&m_metaData, value); }

void DisplayObjectObject::setContextMenu(ScriptObject* value) { corvex::GC::writeBarrierRC(&m_contextMenu, value); }

void DisplayObjectObject::setFrameScript(uint32_t frame, Atom fn)
{
    if (!m_frameScripts) {
        ArrayClass* arrays = static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass));
        corvex::GC::writeBarrierRC(&m_frameScripts, arrays->newArray(0));
    }
    m_frameScripts->setUintProperty(frame, fn);
}

Atom DisplayObjectObject::frameScript(uint32_t frame) const
{
    if (!m_frameScripts || frame >= m_frameScripts->getLength())
        return undefinedAtom;
    return m_frameScripts->getUintProperty(frame);
}

// ---- the class

DisplayObjectClass::DisplayObjectClass(VTable* cvtable) : DisplayObjectClass(cvtable, createInstance) {}

DisplayObjectClass::DisplayObjectClass(VTable* cvtable, CreateInstanceProc creator) : ClassClosure(cvtable, creator)
{
    createDefaultPrototype();
}

ClassClosure* DisplayObjectClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(DisplayObjectClass))) DisplayObjectClass(cvtable);
}

TimelineOnlyClass::TimelineOnlyClass(VTable* cvtable) : DisplayObjectClass(cvtable, createInstance) {}

ClassClosure* TimelineOnlyClass::create(VTable* cvtable)
{
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(TimelineOnlyClass))) TimelineOnlyClass(cvtable);
}

ScriptObject* TimelineOnlyClass::createInstance(ClassClosure* cls)
{
    auto* core = static_cast<PlayerAvmCore*>(cls->core());
    if (!core->constructingTimelineObject)
        cls->toplevel()->throwArgumentError1(ErrorId::kClassCannotBeInstantiated, cls->ivtable()->traits->name());
    return DisplayObjectClass::createInstance(cls);
}

ScriptObject* DisplayObjectClass::createInstance(ClassClosure* cls)
{
    // The bases of the display classes only stand under a subclass.
    static const char* const kAbstractBases[][2] = {
        {"DisplayObject", "kestrel.display.DisplayObject"},
        {"InteractiveObject", "kestrel.display.InteractiveObject"},
        {"DisplayObjectContainer", "kestrel.display.DisplayObjectContainer"},
    };
    if (String* name = cls->ivtable()->traits->name())
        for (const auto& base : kAbstractBases)
            if (name->equalsLatin1(base[0]) &&
                static_cast<PlayerToplevel*>(cls->toplevel())->findClassByName(base[1]) == cls)
                cls->toplevel()->throwArgumentError1(ErrorId::kClassCannotBeInstantiated,
                                                     cls->core()->internConstantStringLatin1(base[0]));
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(DisplayObjectObject)))
        DisplayObjectObject(cls->ivtable(), cls->prototypePtr());
}

void DisplayObjectClass::takeName(MethodEnv* env, DisplayObjectObject* self)
{
    if (self->name())
        return;
    AvmCore* core = env->core();
    if (SObject* node = self->node; node && !(node->flags & SObject::kCreatedByScript)) {
        if (node->hasName)
            self->setName(core->newStringUTF8(node->name.c_str()));
        return;
    }
    DisplayNodeHost* host = NodeHost(self);
    const int32_t number = host ? host->NextInstanceNumber() : ++static_cast<PlayerAvmCore*>(core)->instanceCounter;
    self->setName(core->newStringUTF8(("instance" + std::to_string(number)).c_str()));
}

String* DisplayObjectClass::get_name(MethodEnv* env, DisplayObjectObject* self)
{
    return self->name() ? self->name() : env->core()->internConstantStringLatin1("");
}

void DisplayObjectClass::set_name(MethodEnv* env, DisplayObjectObject* self, String* value)
{
    Top(env)->checkNull(value, "name");
    // Objects the timeline placed keep the name it gave them.
    if (self->node && !(self->node->flags & SObject::kCreatedByScript))
        CallerTop(env)->throwPlayerError(PlayerAvmCore::kIllegalOperationErrorClass,
                                         PlayerErrorId::kTimelineNameReadOnly);
    self->setName(value);
}

namespace {

// SecurityError 2047 for code that cannot script the sandbox of the movie whose code made
// `o` (a placed object's own movie's).
void RequireAccessToChild(MethodEnv* env, DisplayObjectObject* o, const char* operation) {
    if (!o) return;
    SecurityContext* caller = Top(env)->currentSecurityContext();
    SecurityContext* owner = SandboxOfDispatcher(static_cast<PlayerAvmCore*>(env->core()), o);
    if (caller && owner && caller != owner && !caller->CanAccess(owner, true)) {
        PlayerToplevel* top = Top(env);
        CallerTop(env)->throwSecurityError(PlayerErrorId::kSandboxCannotAccess, env->core()->newStringUTF8(operation),
                                           top->urlOf(caller), top->urlOf(owner));
    }
}

// Whether the calling code may see the content of what the movie whose code made `o` holds;
// the refusal's access code in `access`, and the two contexts for the error text.
bool CallerSeesContent(MethodEnv* env, DisplayObjectObject* o, int32_t* access = nullptr,
                       SecurityContext** caller = nullptr, SecurityContext** owner = nullptr) {
    SecurityContext* from = Top(env)->currentSecurityContext();
    SecurityContext* to = SandboxOfDispatcher(static_cast<PlayerAvmCore*>(env->core()), o);
    if (caller) *caller = from;
    if (owner) *owner = to;
    const int32_t verdict = !from || !to || from == to ? kContentAccessAllowed : from->CheckContentAccess(to);
    if (access) *access = verdict;
    return verdict == kContentAccessAllowed;
}

// The SecurityError of the refusal for code that may not see the child's content.
void RequireContentOfChild(MethodEnv* env, DisplayObjectObject* child, const char* operation) {
    int32_t access = kContentAccessAllowed;
    SecurityContext* caller = nullptr;
    SecurityContext* owner = nullptr;
    if (child && !CallerSeesContent(env, child, &access, &caller, &owner)) {
        PlayerToplevel* top = Top(env);
        CallerTop(env)->throwSandboxViolation(access, operation, top->urlOf(caller), top->urlOf(owner));
    }
}

}  // namespace

ScriptObject* DisplayObjectClass::get_parent(MethodEnv* env, DisplayObjectObject* self) {
    DisplayObjectObject* parent = self->parent();
    // The stage is everybody's parent; another container is as private as its sandbox.
    if (parent && parent != static_cast<PlayerAvmCore*>(env->core())->stage())
        RequireAccessToChild(env, parent, "parent");
    return parent;
}

DisplayObjectObject* DisplayObjectClass::get_root(MethodEnv*, DisplayObjectObject* self)
{
    // The root of the movie the object is in: a loaded movie's content has its own.
    DisplayObjectObject* stage = self->stage();
    if (self == stage)
        return stage;
    return MovieRootOf(self);
}

ScriptObject* DisplayObjectClass::get_stage(MethodEnv*, DisplayObjectObject* self) { return self->stage(); }

int32_t DisplayObjectClass::get_stageWidth(MethodEnv* env, ScriptObject*)
{
    Top(env)->requireStageOwner();
    return static_cast<PlayerAvmCore*>(env->core())->stageWidth();
}

ScriptObject* DisplayObjectClass::get_focus(MethodEnv* env, ScriptObject*)
{
    DisplayNodeHost* host = static_cast<PlayerAvmCore*>(env->core())->nodeHost();
    DisplayObjectObject* focus = host ? host->FocusObject() : nullptr;
    // Code that may not reach the focus object's maker is not shown it.
    return focus && !StageObject::creatorInaccessible(env, focus) ? focus : nullptr;
}

void DisplayObjectClass::set_focus(MethodEnv* env, ScriptObject*, ScriptObject* value)
{
    if (DisplayNodeHost* host = static_cast<PlayerAvmCore*>(env->core())->nodeHost())
        host->SetFocusObject(value ? AsDisplayObject(value) : nullptr);
}

bool DisplayObjectClass::get_stageFocusRect(MethodEnv* env, ScriptObject*)
{
    Top(env)->requireStageOwner();
    DisplayNodeHost* host = static_cast<PlayerAvmCore*>(env->core())->nodeHost();
    return !host || host->FocusRectDefault();
}

void DisplayObjectClass::set_stageFocusRect(MethodEnv* env, ScriptObject*, bool value)
{
    Top(env)->requireStageOwner();
    if (DisplayNodeHost* host = static_cast<PlayerAvmCore*>(env->core())->nodeHost())
        host->SetFocusRectDefault(value);
}

int32_t DisplayObjectClass::get_stageHeight(MethodEnv* env, ScriptObject*)
{
    Top(env)->requireStageOwner();
    return static_cast<PlayerAvmCore*>(env->core())->stageHeight();
}

void DisplayObjectClass::set_stageSize(MethodEnv* env, ScriptObject*, int32_t value) {
    // The stage's size is the window's: only the caller's right to the stage is checked.
    if (value > 0) Top(env)->requireStageOwner();
}

void DisplayObjectClass::requireOwnerPermissions(MethodEnv* env, ScriptObject*) { Top(env)->requireStageOwner(); }

double DisplayObjectClass::get_frameRate(MethodEnv* env, ScriptObject*)
{
    return static_cast<PlayerAvmCore*>(env->core())->frameRate();
}

ScriptObject* DisplayObjectClass::get_loaderInfo(MethodEnv* env, DisplayObjectObject* self)
{
    // The info of the movie the object is in: a loaded movie's is its Loader's; an object in
    // no movie has none.
    auto* core = static_cast<PlayerAvmCore*>(env->core());
    ScriptPlayer* movie = MovieOfDisplayObject(core, self);
    if (!movie)
        return nullptr;
    if (LoaderInfoObject* info = LoaderInfoOfMovie(core, movie))
        return info;
    return core->loaderInfo();
}

double DisplayObjectClass::get_x(MethodEnv*, DisplayObjectObject* self) { return self->x; }
double DisplayObjectClass::get_y(MethodEnv*, DisplayObjectObject* self) { return self->y; }

void DisplayObjectClass::set_x(MethodEnv*, DisplayObjectObject* self, double value)
{
    // NaN moves to 0; positions are whole twips.
    if (std::isnan(value))
        value = 0;
    self->x = std::round(value * kTwipsPerPixel) / kTwipsPerPixel;
    self->writeNodeMatrix();
}

void DisplayObjectClass::set_y(MethodEnv*, DisplayObjectObject* self, double value)
{
    if (std::isnan(value))
        value = 0;
    self->y = std::round(value * kTwipsPerPixel) / kTwipsPerPixel;
    self->writeNodeMatrix();
}

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// A 3D object's scale never reaches 0, which would make its matrix singular: what lies
// closer to 0 becomes the least normal float; NaN counts as 0.
double Scale3D(double value)
{
    constexpr double kLeast = 1.175494351e-36;
    if (std::isnan(value) || std::abs(value) < kLeast)
        return kLeast;
    return value;
}

// The parts of a whole 3D transform, when the object has one that can be taken apart.
bool Parts(const DisplayObjectObject* o, DisplayObjectObject::Parts3D* p) {
    return o->hasMatrix3D && o->matrix3DParts(p);
}

double ScaleX(const DisplayObjectObject* o) {
    if (DisplayObjectObject::Parts3D p; Parts(o, &p)) return p.scaleX;
    return std::sqrt(o->a * o->a + o->b * o->b);
}
double ScaleY(const DisplayObjectObject* o) {
    if (DisplayObjectObject::Parts3D p; Parts(o, &p)) return p.scaleY;
    return std::sqrt(o->c * o->c + o->d * o->d);
}

// Rebuilds the linear terms from scales and a rotation in degrees (no skew); a whole 3D
// transform is made again with them.
void SetLinear(DisplayObjectObject* o, double sx, double sy, double degrees)
{
    if (o->hasMatrix3D) {
        if (DisplayObjectObject::Parts3D p; o->matrix3DParts(&p)) {
            p.scaleX = sx, p.scaleY = sy, p.rotationZ = degrees;
            o->setMatrix3DParts(p);
        }
        return;
    }
    const double r = degrees / kDegreesPerRadian;
    o->a = sx * std::cos(r);
    o->b = sx * std::sin(r);
    o->c = -sy * std::sin(r);
    o->d = sy * std::cos(r);
    o->writeNodeMatrix();
}

} // namespace

double DisplayObjectClass::get_scaleX(MethodEnv*, DisplayObjectObject* self) { return ScaleX(self); }
double DisplayObjectClass::get_scaleY(MethodEnv*, DisplayObjectObject* self) { return ScaleY(self); }

double DisplayObjectClass::get_rotation(MethodEnv*, DisplayObjectObject* self)
{
    if (DisplayObjectObject::Parts3D p; Parts(self, &p)) return p.rotationZ;
    return std::atan2(self->b, self->a) * kDegreesPerRadian;
}

void DisplayObjectClass::set_scaleX(MethodEnv* env, DisplayObjectObject* self, double value)
{
    if (self->is3D())
        value = Scale3D(value);
    else if (std::isnan(value))
        return;
    SetLinear(self, value, ScaleY(self), get_rotation(env, self));
}

void DisplayObjectClass::set_scaleY(MethodEnv* env, DisplayObjectObject* self, double value)
{
    if (self->is3D())
        value = Scale3D(value);
    else if (std::isnan(value))
        return;
    SetLinear(self, ScaleX(self), value, get_rotation(env, self));
}

void DisplayObjectClass::set_rotation(MethodEnv*, DisplayObjectObject* self, double value)
{
    // A 3D object turns to 0 for NaN; a flat one, like every object for the infinities, stays.
    if (std::isnan(value) && self->is3D())
        value = 0;
    if (!std::isfinite(value))
        return;
    // Angles are kept within -180 to 180.
    double degrees = std::fmod(value, 360.0);
    if (degrees > 180)
        degrees -= 360;
    else if (degrees < -180)
        degrees += 360;
    SetLinear(self, ScaleX(self), ScaleY(self), degrees);
}

double DisplayObjectClass::get_alpha(MethodEnv*, DisplayObjectObject* self) { return self->alpha; }

void DisplayObjectClass::set_alpha(MethodEnv*, DisplayObjectObject* self, double value)
{
    if (std::isnan(value))
        return;
    // Kept as the 8.8 multiplier the renderer uses.
    self->alpha = std::round(std::clamp(value, -128.0, 127.0) * 256.0) / 256.0;
    if (self->node) {
        self->node->cxform.multiply[ColorTransform::kAlpha] = int16_t(self->alpha * 256.0);
        self->node->cxform.flags |= ColorTransform::kHasMultiply;
        // The timeline no longer recolours or moves what a script faded.
        self->node->flags |= SObject::kScriptModified;
        self->node->Modify();
    }
}

namespace {

// A point in twips from `o`'s space to the stage's, or back; a chain that cannot be
// inverted leaves the point as it was.
void LocalToGlobal(const DisplayObjectObject* o, double* px, double* py) { o->localToGlobal(px, py); }

void GlobalToLocal(const DisplayObjectObject* self, double* px, double* py)
{
    double qx = 0, qy = 0;
    if (DisplayObject3D::SeenInPerspective(self) &&
        DisplayObject3D::StageToLocal(self, *px / kTwipsPerPixel, *py / kTwipsPerPixel, &qx, &qy)) {
        *px = qx * kTwipsPerPixel;
        *py = qy * kTwipsPerPixel;
        return;
    }
    self->fromStage(px, py);
}

// A point of the caller in pixels, through the chain of transforms, as a new Point.
ScriptObject* ConvertPoint(MethodEnv* env, DisplayObjectObject* self, ScriptObject* point, bool toLocal)
{
    Toplevel* t = env->toplevel();
    Top(env)->checkNull(point, "point");
    AvmCore* core = env->core();
    double px = AvmCore::number(t->getpublicproperty(point->toAtom(), core->internConstantStringLatin1("x")));
    double py = AvmCore::number(t->getpublicproperty(point->toAtom(), core->internConstantStringLatin1("y")));
    // Twips, truncated toward zero; NaN is 0.
    px = std::isnan(px) ? 0 : std::trunc(px * kTwipsPerPixel);
    py = std::isnan(py) ? 0 : std::trunc(py * kTwipsPerPixel);
    if (!toLocal)
        LocalToGlobal(self, &px, &py);
    else
        GlobalToLocal(self, &px, &py);
    return Top(env)->constructPoint(px / kTwipsPerPixel, py / kTwipsPerPixel);
}

// What a node and its descendants draw, in twips under `m`; `edges` leaves strokes out.
// Without recursion, as scripts nest objects deeper than the stack would hold one.
SRECT SubtreeBounds(const SObject* top, const SMATRIX& topMatrix, bool edges)
{
    SRECT r;
    std::vector<std::pair<const SObject*, SMATRIX>> pending{{top, topMatrix}};
    while (!pending.empty()) {
        const SObject* n = pending.back().first;
        const SMATRIX m = pending.back().second;
        pending.pop_back();
        // A scrolled object covers its rectangle, placed at its origin.
        if (SRECT area; render::ScrollClipOf(n, &area)) {
            r.Union(m.TransformRect(area));
            continue;
        }
        // A text-engine line measures as its line box, whatever its glyphs' ink.
        if (const TextLineGlyphs* line = n->TextLine(); line && !line->box.IsEmpty()) {
            r.Union(m.TransformRect(line->box));
        } else if (!edges) {
            r.Union(n->GetShapeBoundsInSpace(m, int32_t(kTwipsPerPixel)));
        } else if (const kshape::DrawCommandList* drawing = n->DrawCommands(); drawing && drawing->count > 0) {
            r.Union(m.TransformRect(drawing->edgeBounds));
        } else if (n->character) {
            r.Union(m.TransformRect(n->character->edgeBounds));
        }
        for (const SObject* c = n->firstChild; c; c = c->nextSibling)
            pending.emplace_back(c, render::Concat(c->matrix, m));
    }
    return r;
}

// The root movie's file version, which chooses how bounds are measured.
int32_t RootMovieVersion(const DisplayObjectObject* o)
{
    const ScriptPlayer* root = static_cast<PlayerAvmCore*>(o->core())->rootMovie();
    return root ? root->version : 0;
}

// What a projected object covers on the device, back in the stage's twips (the list's camera
// undone): the projection of its content, not of its rectangle's corners.
SRECT ProjectedBoundsOnStage(const SObject* node, bool edges)
{
    const DisplayList* list = node->GetDisplayList();
    SMATRIX fromDevice;
    const SRECT device = node->GetBounds(true, edges);
    if (!list || device.IsEmpty() || !list->camera.Invert(fromDevice, true))
        return SRECT{};
    return fromDevice.TransformRect(device);
}

// The object's bounds in twips in `target`'s space (null: the stage's): its own bounds,
// corners mapped to the stage and into the target. Empty when it draws nothing.
SRECT BoundsIn(DisplayObjectObject* self, const DisplayObjectObject* target, bool edges, bool toStage)
{
    SRECT own;
    SObject* node = self->ensureNode();
    if (!node)
        return own;
    // A projected object measured for another space is measured where it shows.
    const bool projected = self->is3D() && node->HasProjectedSurface() && (target != self || toStage);
    if (projected) {
        own = ProjectedBoundsOnStage(node, edges);
    } else {
        SMATRIX identity;
        identity.SetIdentity(true);
        // In the object's own space, where a scrolled object's rectangle starts at its corner;
        // before version 10 the rectangle was measured where its parent shows it, at the origin.
        if (self->scrolled && RootMovieVersion(self) >= kScrollCornerBoundsVersion)
            identity.SetTranslate(self->scroll[0], self->scroll[1], true);
        own = SubtreeBounds(node, identity, edges);
    }
    if (own.IsEmpty() || (target == self && !toStage))
        return own;
    const double xs[2] = {double(own.xmin), double(own.xmax)}, ys[2] = {double(own.ymin), double(own.ymax)};
    double left = HUGE_VAL, right = -HUGE_VAL, top = HUGE_VAL, bottom = -HUGE_VAL;
    for (double cx : xs) {
        for (double cy : ys) {
            double px = cx, py = cy;
            if (!projected)
                LocalToGlobal(self, &px, &py);
            if (!toStage)
                GlobalToLocal(target, &px, &py);
            left = std::min(left, px), right = std::max(right, px);
            top = std::min(top, py), bottom = std::max(bottom, py);
        }
    }
    auto clamp = [](double v) { return int32_t(std::clamp(std::floor(v + 0.5), -double(SRECT::kHugeMax), double(SRECT::kHugeMax))); };
    return SRECT::Make(clamp(left), clamp(right), clamp(top), clamp(bottom));
}

// A Rectangle in pixels of a rectangle in twips; an empty one is all zeros.
ScriptObject* NewRectangleOfTwips(MethodEnv* env, const SRECT& r)
{
    const bool empty = r.IsEmpty();
    const double left = empty ? 0 : r.xmin / kTwipsPerPixel, top = empty ? 0 : r.ymin / kTwipsPerPixel;
    const double width = empty ? 0 : r.xmax / kTwipsPerPixel - left;
    const double height = empty ? 0 : r.ymax / kTwipsPerPixel - top;
    return NewRectangle(env, left, top, width, height);
}

// The extent of the object's bounds in its parent's space, in twips, along x or y.
double Extent(DisplayObjectObject* self, bool horizontal)
{
    SObject* node = self->ensureNode();
    if (!node)
        return 0;
    SRECT r = SubtreeBounds(node, node->matrix, false);
    if (r.IsEmpty())
        return 0;
    return horizontal ? double(r.xmax) - r.xmin : double(r.ymax) - r.ymin;
}

} // namespace

ScriptObject* DisplayObjectClass::localToGlobal(MethodEnv* env, DisplayObjectObject* self, ScriptObject* point)
{
    return ConvertPoint(env, self, point, false);
}

ScriptObject* DisplayObjectClass::globalToLocal(MethodEnv* env, DisplayObjectObject* self, ScriptObject* point)
{
    return ConvertPoint(env, self, point, true);
}

ScriptObject* DisplayObjectClass::getBounds(MethodEnv* env, DisplayObjectObject* self, DisplayObjectObject* target)
{
    if (!self->ensureNode())
        return nullptr;
    return NewRectangleOfTwips(env, BoundsIn(self, target ? target : self, false, false));
}

ScriptObject* DisplayObjectClass::getRect(MethodEnv* env, DisplayObjectObject* self, DisplayObjectObject* target)
{
    if (!self->ensureNode())
        return nullptr;
    return NewRectangleOfTwips(env, BoundsIn(self, target ? target : self, true, false));
}

bool DisplayObjectClass::hitTestObject(MethodEnv* env, DisplayObjectObject* self, DisplayObjectObject* other)
{
    Top(env)->checkNull(other, "hitTestObject");
    if (!self->ensureNode())
        return false;
    SRECT mine = BoundsIn(self, nullptr, false, true);
    SRECT theirs = BoundsIn(other, nullptr, false, true);
    // Closed rectangles: a shared edge is a hit.
    return !mine.IsEmpty() && !theirs.IsEmpty() && render::RectsTouch(mine, theirs);
}

bool DisplayObjectClass::hitTestPoint(MethodEnv* env, DisplayObjectObject* self, double x, double y, bool shapeFlag)
{
    SObject* node = self->ensureNode();
    if (!node)
        return false;
    double px = std::isnan(x) ? 0 : std::trunc(x * kTwipsPerPixel);
    double py = std::isnan(y) ? 0 : std::trunc(y * kTwipsPerPixel);
    if (!shapeFlag) {
        // The box test takes the point in the root movie's space, mapped from its root onto
        // the stage.
        auto* core = static_cast<PlayerAvmCore*>(env->core());
        const ScriptPlayer* root = core->rootMovie();
        DisplayNodeHost* host = core->nodeHost();
        if (DisplayObjectObject* document = root && root->rootObject && host ? host->ObjectOfNode(root->rootObject) : nullptr)
            LocalToGlobal(document, &px, &py);
        SRECT r = BoundsIn(self, nullptr, false, true);
        return !r.IsEmpty() && px >= r.xmin && px <= r.xmax && py >= r.ymin && py <= r.ymax;
    }
    // The shape test takes it on the stage.
    return self->containsStagePoint(px, py, true);
}

namespace {

// A number into a 16-bit term: toward zero, then its low 16 bits, as the record has always
// stored it; what is not a finite number counts as 0.
int16_t Term(double v)
{
    if (!std::isfinite(v))
        return 0;
    const auto whole = int32_t(std::fmod(std::trunc(v), 65536.0));
    return int16_t(uint16_t(uint32_t(whole) & 0xFFFFu));
}

} // namespace

ScriptObject* DisplayObjectClass::ownMatrix(MethodEnv* env, DisplayObjectObject* self)
{
    // A 3D object, made so by a whole 3D transform or by a 3D property, has no 2D matrix to
    // give.
    if (self->is3D()) return nullptr;
    return Top(env)->newGeometry("kestrel.geom.Matrix", {self->a, self->b, self->c, self->d, self->x, self->y});
}

void DisplayObjectClass::setOwnMatrix(MethodEnv* env, DisplayObjectObject* self, ScriptObject* value)
{
    // Content from version 10 on makes the object 3D with no matrix, keeping where it is.
    if (!value) {
        ScriptPlayer* caller = Top(env)->callerMovie();
        if (!caller || caller->GetMovieVersion() < 10)
            Top(env)->checkNull(value, "matrix");
        if (!self->hasMatrix3D) self->setMatrix3D(self->localMatrix3D());
        if (self->node) self->node->flags |= SObject::kScriptModified;
        return;
    }
    double terms[6];
    const char* names[6] = {"a", "b", "c", "d", "tx", "ty"};
    for (int i = 0; i < 6; ++i)
        terms[i] = NumberProperty(env, value, names[i]);
    // Scales and skews that are not all numbers leave the object as it was; a translation is
    // whole twips toward zero, what is not a number placing it at 0.
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(terms[i])) {
            // The object is the script's all the same: its timeline leaves it be.
            if (self->node) self->node->flags |= SObject::kScriptModified;
            return;
        }
    if (self->is3D()) self->clearMatrix3D();
    self->a = terms[0], self->b = terms[1], self->c = terms[2], self->d = terms[3];
    self->x = TruncatedTwips(terms[4]) / kTwipsPerPixel;
    self->y = TruncatedTwips(terms[5]) / kTwipsPerPixel;
    self->writeNodeMatrix();
    if (self->node)
        self->node->SetMatrix(self->node->matrix);
}

ScriptObject* DisplayObjectClass::ownColorTransform(MethodEnv* env, DisplayObjectObject* self)
{
    ColorTransform c;
    if (self->node)
        c = self->node->cxform;
    else
        c.multiply[ColorTransform::kAlpha] = int16_t(self->alpha * 256.0);
    return Top(env)->newColorTransform(c);
}

void DisplayObjectClass::setOwnColorTransform(MethodEnv* env, DisplayObjectObject* self, ScriptObject* value)
{
    Top(env)->checkNull(value, "colorTransform");
    using C = ColorTransform;
    ColorTransform c;
    const int channels[4] = {C::kRed, C::kGreen, C::kBlue, C::kAlpha};
    const char* multipliers[4] = {"redMultiplier", "greenMultiplier", "blueMultiplier", "alphaMultiplier"};
    const char* offsets[4] = {"redOffset", "greenOffset", "blueOffset", "alphaOffset"};
    for (int i = 0; i < 4; ++i) {
        c.multiply[channels[i]] = Term(NumberProperty(env, value, multipliers[i]) * 256.0);
        c.add[channels[i]] = Term(NumberProperty(env, value, offsets[i]));
        if (c.multiply[channels[i]] != 256)
            c.flags |= C::kHasMultiply;
        if (c.add[channels[i]] != 0)
            c.flags |= C::kHasAdd;
    }
    self->alpha = c.multiply[C::kAlpha] / 256.0;
    if (SObject* node = self->ensureNode()) {
        node->SetColorTransform(c);
        // The timeline no longer recolours or moves what a script recoloured.
        node->flags |= SObject::kScriptModified;
        node->Modify();
    }
}

void DisplayObjectClass::requireTransformOwner(MethodEnv* env, ClassClosure*, Atom displayObject)
{
    if (isNullOrUndefined(displayObject))
        Top(env)->checkNull(nullptr, "displayObject");
}

void DisplayObjectClass::checkTransform(MethodEnv* env, DisplayObjectObject*, ScriptObject* value)
{
    Top(env)->checkNull(value, "transform");
}

ScriptObject* DisplayObjectClass::concatenatedMatrix(MethodEnv* env, DisplayObjectObject* self)
{
    if (self->is3D()) return nullptr;
    SObject* node = self->ensureNode();
    if (!node)
        return ownMatrix(env, self);
    const SMATRIX m = node->GetConcatenatedMatrix(true);
    return Top(env)->newMatrix(m);
}

ScriptObject* DisplayObjectClass::concatenatedColorTransform(MethodEnv* env, DisplayObjectObject* self)
{
    SObject* node = self->ensureNode();
    return node ? Top(env)->newColorTransform(node->GetConcatenatedColorTransform()) : ownColorTransform(env, self);
}

ScriptObject* DisplayObjectClass::pixelBounds(MethodEnv* env, DisplayObjectObject* self)
{
    SObject* node = self->ensureNode();
    const SRECT r = node ? node->GetPixelBounds() : SRECT::Make(0, 0, 0, 0);
    return Top(env)->newRectangleFromBounds(r.xmin, r.ymin, r.xmax, r.ymax);
}

namespace {

// A 3D property: NaN is 0, the infinities leave it; the node follows.
void Set3D(DisplayObjectObject* self, double* field, double value)
{
    if (std::isnan(value))
        value = 0;
    if (!std::isfinite(value))
        return;
    // Even an unchanged value makes the object 3D.
    self->threeD = true;
    // A whole 3D transform is made again with the new part (its depth follows z itself).
    if (DisplayObjectObject::Parts3D p; field != &self->z && Parts(self, &p)) {
        (field == &self->rotationX ? p.rotationX : field == &self->rotationY ? p.rotationY : p.scaleZ) = value;
        self->setMatrix3DParts(p);
        return;
    }
    // The timeline no longer moves an object made 3D.
    if (self->node)
        self->node->flags |= SObject::kScriptModified;
    if (*field == value)
        return;
    *field = value;
    self->ensureNode();
    self->writeNode3D();
}

} // namespace

double DisplayObjectClass::get_z(MethodEnv*, DisplayObjectObject* self) { return self->z; }
void DisplayObjectClass::set_z(MethodEnv*, DisplayObjectObject* self, double value) { Set3D(self, &self->z, value); }
double DisplayObjectClass::get_rotationX(MethodEnv*, DisplayObjectObject* self) {
    if (DisplayObjectObject::Parts3D p; Parts(self, &p)) return p.rotationX;
    return self->rotationX;
}
void DisplayObjectClass::set_rotationX(MethodEnv*, DisplayObjectObject* self, double value)
{
    Set3D(self, &self->rotationX, value);
}
double DisplayObjectClass::get_rotationY(MethodEnv*, DisplayObjectObject* self) {
    if (DisplayObjectObject::Parts3D p; Parts(self, &p)) return p.rotationY;
    return self->rotationY;
}
void DisplayObjectClass::set_rotationY(MethodEnv*, DisplayObjectObject* self, double value)
{
    Set3D(self, &self->rotationY, value);
}
double DisplayObjectClass::get_rotationZ(MethodEnv* env, DisplayObjectObject* self)
{
    return self->threeD ? get_rotation(env, self) : 0;
}
void DisplayObjectClass::set_rotationZ(MethodEnv* env, DisplayObjectObject* self, double value)
{
    if (std::isinf(value))
        return;
    self->threeD = true;
    set_rotation(env, self, value);
}
double DisplayObjectClass::get_scaleZ(MethodEnv*, DisplayObjectObject* self) {
    if (DisplayObjectObject::Parts3D p; Parts(self, &p)) return p.scaleZ;
    return self->scaleZ;
}
void DisplayObjectClass::set_scaleZ(MethodEnv*, DisplayObjectObject* self, double value)
{
    Set3D(self, &self->scaleZ, Scale3D(value));
}

bool DisplayObjectClass::get_cacheAsBitmap(MethodEnv*, DisplayObjectObject* self)
{
    // A 3D object draws through a surface of its own.
    return self->is3D() || (self->node && self->node->GetCacheAsBitmapProperty());
}

void DisplayObjectClass::set_cacheAsBitmap(MethodEnv*, DisplayObjectObject* self, bool value)
{
    // A surface of its own changes how the node is drawn, not who places it: the timeline
    // keeps moving it.
    if (SObject* node = self->ensureNode())
        node->SetCacheAsBitmapRequest(value);
}

double DisplayObjectClass::get_width(MethodEnv* env, DisplayObjectObject* self) {
    Top(env)->requireStageOwnerOf(self);
    return Extent(self, true) / kTwipsPerPixel;
}

double DisplayObjectClass::get_height(MethodEnv* env, DisplayObjectObject* self) {
    Top(env)->requireStageOwnerOf(self);
    return Extent(self, false) / kTwipsPerPixel;
}

namespace {

// The scale on one axis that gives the extent asked for: measured at scale 1 there, the
// other scale and the rotation kept. Negative sizes change nothing, nor do NaN sizes of a
// flat object; a 3D object takes NaN as 0, as its other transform properties do.
void SetExtent(MethodEnv* env, DisplayObjectObject* self, double pixels, bool horizontal)
{
    if (std::isnan(pixels) && self->is3D())
        pixels = 0;
    if (!(pixels >= 0) || !self->ensureNode())
        return;
    // A text field takes the size as its rectangle's, unscaled.
    if (self->node->TextField()) {
        self->node->SetTransformProperty(horizontal ? SObject::kPropertyWidth : SObject::kPropertyHeight, pixels);
        return;
    }
    const double sx = ScaleX(self), sy = ScaleY(self), degrees = DisplayObjectClass::get_rotation(env, self);
    SetLinear(self, horizontal ? 1 : sx, horizontal ? sy : 1, degrees);
    const double unit = Extent(self, horizontal);
    const double scale = unit == 0 ? 0 : pixels * kTwipsPerPixel / unit;
    SetLinear(self, horizontal ? scale : sx, horizontal ? sy : scale, degrees);
}

} // namespace

void DisplayObjectClass::set_width(MethodEnv* env, DisplayObjectObject* self, double value)
{
    SetExtent(env, self, value, true);
}

void DisplayObjectClass::set_height(MethodEnv* env, DisplayObjectObject* self, double value)
{
    SetExtent(env, self, value, false);
}

DisplayObjectObject* DisplayObjectClass::get_mask(MethodEnv*, DisplayObjectObject* self)
{
    DisplayNodeHost* host = NodeHost(self);
    SObject* partner = self->node ? self->node->Aux().maskPartner : nullptr;
    return host && partner ? host->ObjectOfNode(partner) : nullptr;
}

void DisplayObjectClass::set_mask(MethodEnv* env, DisplayObjectObject* self, DisplayObjectObject* mask)
{
    SObject* node = self->ensureNode();
    SObject* maskNode = mask ? mask->ensureNode() : nullptr;
    const BugCompatibility* rules = env->core()->currentBugCompatibility();
    if (node)
        node->SetMask(maskNode, rules && rules->isSet(BugCompatibility::kCachedMaskRedraw));
}

ScriptObject* DisplayObjectClass::get_scrollRect(MethodEnv* env, DisplayObjectObject* self)
{
    if (!self->scrolled)
        return nullptr;
    AvmCore* core = env->core();
    ClassClosure* cls = Top(env)->findClassByName("kestrel.geom.Rectangle");
    Atom argv[5] = {nullObjectAtom};
    for (int i = 0; i < 4; ++i)
        argv[i + 1] = core->doubleToAtom(self->scroll[i] / kTwipsPerPixel);
    return static_cast<ScriptObject*>(atomPtr(cls->construct(4, argv)));
}

void DisplayObjectClass::set_scrollRect(MethodEnv* env, DisplayObjectObject* self, ScriptObject* value)
{
    self->scrolled = value != nullptr;
    if (value) {
        // Taken as a copy in whole pixels, each edge rounded; an edge before its opposite one
        // is moved onto it, so the size is never negative.
        SRECT r = PixelRectOf(env, value);
        r.xmax = std::max(r.xmax, r.xmin);
        r.ymax = std::max(r.ymax, r.ymin);
        const int64_t edges[4] = {r.xmin, r.ymin, int64_t(r.xmax) - r.xmin, int64_t(r.ymax) - r.ymin};
        for (int i = 0; i < 4; ++i)
            self->scroll[i] = int32_t(std::clamp<int64_t>(edges[i] * int64_t(kTwipsPerPixel), -SRECT::kHugeMax,
                                                          SRECT::kHugeMax));
    }
    // A scrolled object is the script's: the timeline no longer moves it.
    if (SObject* node = self->ensureNode())
        node->MarkScriptModified();
    self->writeNodeScroll();
}

Atom DisplayObjectClass::get_opaqueBackground(MethodEnv* env, DisplayObjectObject* self)
{
    return self->opaqueSet ? env->core()->intToAtom(int32_t(self->opaqueRgb)) : nullObjectAtom;
}

void DisplayObjectClass::set_opaqueBackground(MethodEnv*, DisplayObjectObject* self, Atom value)
{
    self->opaqueSet = !isNullOrUndefined(value);
    // Only the colour counts; what lies above its low 24 bits is dropped.
    self->opaqueRgb = self->opaqueSet ? uint32_t(AvmCore::integer(value)) & 0xFFFFFFu : 0;
    if (SObject* node = self->ensureNode())
        node->MarkScriptModified();
    self->writeNodeOpaqueBackground();
}

ScriptObject* DisplayObjectClass::get_scale9Grid(MethodEnv* env, DisplayObjectObject* self)
{
    if (!self->node)
        return nullptr;
    const SRECT& g = self->node->Aux().scale9Grid;
    if (g.IsEmpty())
        return nullptr;
    // Read back in whole pixels: each part is cut toward zero.
    constexpr int32_t kTwips = int32_t(kTwipsPerPixel);
    return NewRectangle(env, g.xmin / kTwips, g.ymin / kTwips, (int64_t(g.xmax) - g.xmin) / kTwips,
                        (int64_t(g.ymax) - g.ymin) / kTwips);
}

void DisplayObjectClass::set_scale9Grid(MethodEnv* env, DisplayObjectObject* self, ScriptObject* value)
{
    SRECT grid;
    if (value) {
        auto twips = [](double v) {
            // To the nearest twip, halves to the even one.
            v = std::nearbyint(v * kTwipsPerPixel);
            return std::isnan(v) ? 0 : int32_t(std::clamp(v, double(-SRECT::kHugeMax), double(SRECT::kHugeMax)));
        };
        const double x = NumberProperty(env, value, "x"), y = NumberProperty(env, value, "y");
        const double w = NumberProperty(env, value, "width"), h = NumberProperty(env, value, "height");
        grid = SRECT::Make(twips(x), twips(x + w), twips(y), twips(y + h));
    }
    SObject* node = self->ensureNode();
    if (!node)
        return;
    node->SetScale9Grid(grid);
    node->Modify(SObject::kChanged);
    node->MarkScriptModified();
    if (grid.IsEmpty())
        return;
    // The grid is kept even when it cannot apply to what the object shows now; the script is
    // told so. It is judged against the content as drawn untransformed: a turned or mirrored
    // object takes a grid its content allows.
    kshape::Scale9Mapper check;
    SMATRIX identity;
    identity.SetIdentity(true);
    check.Reset(identity, true);
    if (!check.ComputeCells(grid, identity, node->GetScale9SourceBounds()))
        CallerTop(env)->throwArgumentError(ErrorId::kInvalidParam);
}

String* DisplayObjectClass::get_blendMode(MethodEnv* env, DisplayObjectObject* self)
{
    // "opaque" may be set but has no mode to read back, nor has a code a placement record
    // gave beyond the last mode.
    constexpr int32_t kFirstNamedBlendMode = 1, kLastBlendMode = 15;
    if (self->blendMode < kFirstNamedBlendMode || self->blendMode > kLastBlendMode)
        return nullptr;
    return Top(env)->blendModeName(self->blendMode);
}

void DisplayObjectClass::set_blendMode(MethodEnv* env, DisplayObjectObject* self, String* value)
{
    self->blendMode = Top(env)->checkBlendMode(value);
    if (self->node)
        self->node->SetBlendModeProperty(self->blendMode);
}

bool DisplayObjectClass::get_visible(MethodEnv*, DisplayObjectObject* self) { return self->visible; }

void DisplayObjectClass::set_visible(MethodEnv* env, DisplayObjectObject* self, bool value)
{
    const bool hiding = self->visible && !value;
    self->visible = value;
    if (self->node) {
        self->node->flags = value ? (self->node->flags | SObject::kVisible) : (self->node->flags & ~uint32_t(SObject::kVisible));
        self->node->Modify();
    }
    // A hidden object takes no keys.
    if (hiding)
        ReleaseFocusWithin(static_cast<PlayerAvmCore*>(env->core())->nodeHost(), self);
}

ScriptObject* DisplayObjectClass::get_filters(MethodEnv* env, DisplayObjectObject* self)
{
    DisplayList* list = self->node ? self->node->GetDisplayList() : nullptr;
    const FilterList* shown = list ? list->GetFilters(self->node) : nullptr;
    FilterList none;
    return FilterArrayOf(env, shown ? *shown : none, self->filterShaders());
}

void DisplayObjectClass::set_filters(MethodEnv* env, DisplayObjectObject* self, ScriptObject* value)
{
    // No filters for an object that never had any changes nothing: a placed object stays its
    // timeline's.
    if (!value && !(self->node && self->node->Aux().ownRenderTarget) && !self->filterShaders())
        return;
    bool whole = true;
    {
        // The filters before an element that is no filter stay applied; the error comes once
        // this block's list is gone.
        FilterList filters;
        ArrayObject* shaders = nullptr;
        whole = !value || ReadFilterArray(env, value, &filters, &shaders);
        SObject* node = self->ensureNode();
        if (node)
            node->MarkScriptModified();
        if (DisplayList* list = node ? node->GetDisplayList() : nullptr)
            list->SetFilters(node, filters);
        self->setFilterShaders(shaders);
    }
    if (!whole) ThrowNotAFilter(env);
}

ScriptObject* DisplayObjectClass::get_graphics(MethodEnv* env, ScriptObject* object)
{
    DisplayObjectObject* self = AsDisplayObject(object);
    if (!self->graphics()) {
        ClassClosure* cls = Top(env)->findClassByName("kestrel.display.Graphics");
        auto* g = static_cast<GraphicsObject*>(cls->ivtable()->createInstance(cls));
        g->setOwner(self);
        self->setGraphics(g);
    }
    return self->graphics();
}

// ---- containers

namespace {

// Whether `child` stands under `parent` as the property of the name its timeline gave it.
bool HasTimelineName(const DisplayObjectObject* parent, const DisplayObjectObject* child)
{
    const SObject* n = child->node;
    return n && parent->node && n->parent == parent->node && n->hasName && !(n->flags & SObject::kGeneratedName) &&
           child->name() && !(n->character && n->character->type == kCharRoot);
}

// That property's name: public in the version the movies' code was read with.
Multiname TimelineNameOf(PlayerAvmCore* core, const DisplayObjectObject* child)
{
    return Multiname(core->getPublicNamespace(core->getDefaultAPI()), core->internString(child->name()));
}

} // namespace

void NameTimelineChild(DisplayObjectObject* parent, DisplayObjectObject* child)
{
    if (!HasTimelineName(parent, child))
        return;
    child->timelineNamed = true;
    auto* core = static_cast<PlayerAvmCore*>(parent->core());
    core->callIntoScript([&] {
        Multiname name = TimelineNameOf(core, child);
        parent->toplevel()->setproperty(parent->toAtom(), &name, child->toAtom(), parent->vtable());
    });
}

void ReleaseNamedChildSlot(DisplayObjectObject* parent, DisplayObjectObject* child)
{
    if (!parent || !HasTimelineName(parent, child))
        return;
    auto* core = static_cast<PlayerAvmCore*>(parent->core());
    core->callIntoScript([&] {
        // A parent whose property cannot be read or written keeps it, without a word.
        corvex::catchException(core, [&] {
            Multiname name = TimelineNameOf(core, child);
            Toplevel* t = parent->toplevel();
            const Atom held = t->getproperty(parent->toAtom(), &name, parent->vtable());
            if (!isNullOrUndefined(held))
                t->setproperty(parent->toAtom(), &name, nullObjectAtom, parent->vtable());
        });
    });
}

void DisplayObjectClass::initContainer(MethodEnv*, ScriptObject* self)
{
    DisplayObjectObject* container = AsDisplayObject(self);
    // One that script makes: a class linked to a symbol of another kind makes the movie invalid.
    if (!container->node && !container->character && !container->timeline)
        static_cast<PlayerToplevel*>(container->toplevel())->findCharacterForClass(container->traits(), kCharSprite);
    container->makeContainer();
    if (!container->node)
        if (DisplayNodeHost* host = NodeHost(container))
            host->ShowLinkedSymbol(container);
    // The timeline's children are there before the constructor's own code runs on.
    for (uint32_t i = 0; i < container->numChildren(); ++i)
        if (DisplayObjectObject* child = container->childAt(i))
            NameTimelineChild(container, child);
    container->awaitsContainerConstructor = false;
}

void DisplayObjectClass::initShape(MethodEnv*, ScriptObject* self)
{
    DisplayObjectObject* shape = AsDisplayObject(self);
    auto* top = static_cast<PlayerToplevel*>(shape->toplevel());
    // One that script makes: a class linked to a symbol of another kind makes the movie invalid.
    if (!shape->node && !shape->character && !shape->timeline) {
        top->findCharacterForClass(shape->traits(), kCharShape);
        return;
    }
    // One that the timeline places from a symbol of another kind linked to its class: the same.
    // The symbol keeps its kind: its data is no shape's, and other placements still read it.
    const CharacterDef* c = shape->character;
    if (c && c->type != kCharShape && top->findClassForCharacter(c)) {
        top->playerCore()->haltPlayer();
        top->throwPlayerError(PlayerAvmCore::kInvalidSWFErrorClass, PlayerErrorId::kInvalidSwf,
                              top->urlOf(top->currentSecurityContext()));
    }
}

int32_t DisplayObjectClass::get_numChildren(MethodEnv* env, ScriptObject* self) {
    Top(env)->requireStageOwnerOf(self);
    return int32_t(AsDisplayObject(self)->numChildren());
}

DisplayObjectObject* DisplayObjectClass::addChild(MethodEnv* env, ScriptObject* self, DisplayObjectObject* child)
{
    Top(env)->requireStageOwnerOf(self);
    CheckChild(env, child);
    DisplayObjectObject* parent = AsDisplayObject(self);
    uint32_t count = parent->numChildren();
    // Re-adding a child moves it to the top.
    if (child->parent() == parent)
        --count;
    return addChildAt(env, self, child, int32_t(count));
}

DisplayObjectObject* DisplayObjectClass::addChildAt(MethodEnv* env, ScriptObject* self, DisplayObjectObject* child,
                                                    int32_t index)
{
    Top(env)->requireStageOwnerOf(self);
    CheckChild(env, child);
    DisplayObjectObject* parent = AsDisplayObject(self);
    if (child == static_cast<PlayerAvmCore*>(env->core())->stage())
        CallerTop(env)->throwArgumentError(PlayerErrorId::kStageAsChild);
    if (child == parent) CallerTop(env)->throwArgumentError(PlayerErrorId::kChildOfItself);
    if (child->isAvm1Movie() && child->parent()) {
        ScriptPlayer* caller = Top(env)->callerMovie();
        if (caller && caller->GetMovieVersion() >= 10)
            CallerTop(env)->throwArgumentError(PlayerErrorId::kAvm1ContentMoved);
    }
    // An index one past the end appends, also for a child of this container (which the move
    // takes out first).
    if (index < 0 || uint32_t(index) > parent->numChildren())
        ThrowIndexOutOfRange(env);
    // A child that has a parent is asked once its "removed" listeners have run.
    if (!child->parent() && child->isAncestorOf(parent))
        CallerTop(env)->throwArgumentError(PlayerErrorId::kChildOfDescendant);
    parent->attachChild(child, uint32_t(index));
    return child;
}

DisplayObjectObject* DisplayObjectClass::removeChild(MethodEnv* env, ScriptObject* self, DisplayObjectObject* child)
{
    CheckChild(env, child);
    DisplayObjectObject* parent = AsDisplayObject(self);
    int32_t index = parent->indexOf(child);
    if (index < 0) CallerTop(env)->throwArgumentError(PlayerErrorId::kNotAChildOfCaller);
    return parent->detachChildAt(uint32_t(index));
}

DisplayObjectObject* DisplayObjectClass::removeChildAt(MethodEnv* env, ScriptObject* self, int32_t index)
{
    DisplayObjectObject* parent = AsDisplayObject(self);
    if (index < 0 || uint32_t(index) >= parent->numChildren())
        ThrowIndexOutOfRange(env);
    // The stage answers for its children by its own rule.
    if (self == static_cast<PlayerAvmCore*>(env->core())->stage())
        RequireAccessToChild(env, parent->childAt(uint32_t(index)), "Stage.removeChildAt");
    RequireContentOfChild(env, parent->childAt(uint32_t(index)), "removeChildAt");
    return parent->detachChildAt(uint32_t(index));
}

DisplayObjectObject* DisplayObjectClass::getChildAt(MethodEnv* env, ScriptObject* self, int32_t index)
{
    DisplayObjectObject* parent = AsDisplayObject(self);
    if (index < 0 || uint32_t(index) >= parent->numChildren())
        ThrowIndexOutOfRange(env);
    DisplayObjectObject* child = parent->childAt(uint32_t(index));
    RequireContentOfChild(env, child, "getChildAt");
    return child;
}

int32_t DisplayObjectClass::getChildIndex(MethodEnv* env, ScriptObject* self, DisplayObjectObject* child)
{
    CheckChild(env, child);
    int32_t index = AsDisplayObject(self)->indexOf(child);
    if (index < 0) CallerTop(env)->throwArgumentError(PlayerErrorId::kNotAChildOfCaller);
    return index;
}

DisplayObjectObject* DisplayObjectClass::getChildByName(MethodEnv* env, ScriptObject* self, String* name)
{
    Top(env)->checkNull(name, "name");
    DisplayObjectObject* parent = AsDisplayObject(self);
    for (uint32_t i = 0; i < parent->numChildren(); ++i) {
        DisplayObjectObject* c = parent->childAt(i);
        if (c && c->name() && c->name()->equals(name)) {
            RequireContentOfChild(env, c, "getChildByName");
            return c;
        }
    }
    return nullptr;
}

bool DisplayObjectClass::contains(MethodEnv* env, ScriptObject* self, DisplayObjectObject* child)
{
    CheckChild(env, child);
    return AsDisplayObject(self)->isAncestorOf(child);
}

void DisplayObjectClass::removeChildren(MethodEnv* env, ScriptObject* self, int32_t beginIndex, int32_t endIndex)
{
    DisplayObjectObject* parent = AsDisplayObject(self);
    const uint32_t count = parent->numChildren();
    if (beginIndex < 0 || endIndex < 0 || endIndex < beginIndex)
        ThrowIndexOutOfRange(env);
    if (endIndex != INT32_MAX && uint32_t(endIndex) >= count)
        ThrowIndexOutOfRange(env);
    // The children are picked first, so listeners that change the list do not disturb it.
    ArrayClass* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* picked = arrays->newArray(0);
    for (uint32_t i = uint32_t(beginIndex); i < count && i <= uint32_t(endIndex); ++i) {
        Atom a = parent->childAt(i)->toAtom();
        picked->push(&a, 1);
    }
    for (uint32_t i = 0; i < picked->getLength(); ++i) {
        auto* child = static_cast<DisplayObjectObject*>(atomPtr(picked->getUintProperty(i)));
        int32_t at = parent->indexOf(child);
        if (at >= 0)
            parent->detachChildAt(uint32_t(at));
    }
}

void DisplayObjectClass::setChildIndex(MethodEnv* env, ScriptObject* self, DisplayObjectObject* child, int32_t index)
{
    Top(env)->requireStageOwnerOf(self);
    CheckChild(env, child);
    DisplayObjectObject* parent = AsDisplayObject(self);
    if (index < 0 || uint32_t(index) >= parent->numChildren())
        ThrowIndexOutOfRange(env);
    int32_t at = parent->indexOf(child);
    if (at < 0) CallerTop(env)->throwArgumentError(PlayerErrorId::kNotAChildOfCaller);
    if (at == index)
        return;
    parent->moveChild(uint32_t(at), uint32_t(index));
}

void DisplayObjectClass::swapChildren(MethodEnv* env, ScriptObject* self, DisplayObjectObject* child1,
                                      DisplayObjectObject* child2)
{
    DisplayObjectObject* parent = AsDisplayObject(self);
    CheckChild(env, child1);
    int32_t at1 = parent->indexOf(child1);
    if (at1 < 0) CallerTop(env)->throwArgumentError(PlayerErrorId::kNotAChildOfCaller);
    CheckChild(env, child2);
    int32_t at2 = parent->indexOf(child2);
    if (at2 < 0) CallerTop(env)->throwArgumentError(PlayerErrorId::kNotAChildOfCaller);
    swapChildrenAt(env, self, at1, at2);
}

void DisplayObjectClass::swapChildrenAt(MethodEnv* env, ScriptObject* self, int32_t index1, int32_t index2)
{
    DisplayObjectObject* parent = AsDisplayObject(self);
    const uint32_t count = parent->numChildren();
    if (index1 < 0 || uint32_t(index1) >= count || index2 < 0 || uint32_t(index2) >= count)
        ThrowIndexOutOfRange(env);
    // Only the stage keeps its children from swaps by another sandbox.
    if (self == static_cast<PlayerAvmCore*>(env->core())->stage()) {
        RequireAccessToChild(env, parent->childAt(uint32_t(index1)), "Stage.swapChildrenAt");
        RequireAccessToChild(env, parent->childAt(uint32_t(index2)), "Stage.swapChildrenAt");
    }
    if (index1 == index2)
        return;
    DisplayObjectObject* second = parent->childAt(uint32_t(index2));
    // The first goes to the second's place, then the second to the first's.
    parent->moveChild(uint32_t(index1), uint32_t(index2));
    parent->moveChild(uint32_t(parent->indexOf(second)), uint32_t(index1));
}

void DisplayObjectClass::stopAllMovieClips(MethodEnv* env, ScriptObject* self)
{
    // Children before their parents; the timelines stop where they are.
    std::vector<DisplayObjectObject*> order;
    // Content of sandboxes the caller cannot reach plays on.
    std::vector<DisplayObjectObject*> walk{AsDisplayObject(self)};
    while (!walk.empty()) {
        DisplayObjectObject* o = walk.back();
        walk.pop_back();
        order.push_back(o);
        for (uint32_t i = 0; i < o->numChildren(); ++i)
            if (DisplayObjectObject* c = o->childAt(i))
                if (c->isContainer() && CallerSeesContent(env, c)) walk.push_back(c);
    }
    // Only clips stop: loaded older content keeps its own timeline going.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if ((*it)->timeline && (*it)->isMovieClip())
            (*it)->timeline->Stop();
}

bool DisplayObjectClass::get_mouseChildren(MethodEnv* env, ScriptObject* self) {
    Top(env)->requireStageOwnerOf(self);
    return AsDisplayObject(self)->mouseChildren;
}

void DisplayObjectClass::set_mouseChildren(MethodEnv* env, ScriptObject* self, bool value) {
    Top(env)->requireStageOwnerOf(self);
    AsDisplayObject(self)->mouseChildren = value;
}

// ---- interactive objects

int32_t DisplayObjectClass::get_tabIndex(MethodEnv*, ScriptObject* self)
{
    DisplayObjectObject* o = AsDisplayObject(self);
    return o->node ? o->node->tabIndex : o->tabIndex;
}

void DisplayObjectClass::set_tabIndex(MethodEnv* env, ScriptObject* self, int32_t value)
{
    // -1 (no place in the tab order) is the lowest value.
    if (value < -1)
        CallerTop(env)->throwRangeError2(PlayerErrorId::kParameterNegative,
                                         env->core()->internConstantStringLatin1("tabIndex"),
                                         env->core()->internInt(value));
    DisplayObjectObject* o = AsDisplayObject(self);
    if (get_tabIndex(env, self) == value)
        return;
    o->tabIndex = value;
    if (o->node)
        o->node->tabIndex = value;
    SendBubblingEvent(o, "tabIndexChange");
}

bool DisplayObjectClass::get_tabEnabled(MethodEnv* env, ScriptObject* self)
{
    return TabEnabledOf(static_cast<PlayerAvmCore*>(env->core()), AsDisplayObject(self));
}

void DisplayObjectClass::set_tabEnabled(MethodEnv* env, ScriptObject* self, bool value)
{
    DisplayObjectObject* o = AsDisplayObject(self);
    const bool was = get_tabEnabled(env, self);
    o->tabEnabled = value;
    o->tabEnabledSet = true;
    if (was == value)
        return;
    SendBubblingEvent(o, "tabEnabledChange");
}

bool DisplayObjectClass::get_mouseEnabled(MethodEnv*, ScriptObject* self) { return AsDisplayObject(self)->mouseEnabled; }

void DisplayObjectClass::set_mouseEnabled(MethodEnv*, ScriptObject* self, bool value)
{
    AsDisplayObject(self)->mouseEnabled = value;
}

bool DisplayObjectClass::get_doubleClickEnabled(MethodEnv*, ScriptObject* self)
{
    return AsDisplayObject(self)->doubleClickEnabled;
}

void DisplayObjectClass::set_doubleClickEnabled(MethodEnv*, ScriptObject* self, bool value)
{
    AsDisplayObject(self)->doubleClickEnabled = value;
}

Atom DisplayObjectClass::get_focusRect(MethodEnv*, ScriptObject* self)
{
    switch (AsDisplayObject(self)->focusRect) {
    case DisplayObjectObject::kFocusRectTrue: return trueAtom;
    case DisplayObjectObject::kFocusRectFalse: return falseAtom;
    default: return nullObjectAtom;
    }
}

void DisplayObjectClass::set_focusRect(MethodEnv*, ScriptObject* self, Atom value)
{
    // null or undefined: the player's setting; true: on; anything else: off.
    DisplayObjectObject* o = AsDisplayObject(self);
    if (isNull(value) || value == undefinedAtom)
        o->focusRect = DisplayObjectObject::kFocusRectNull;
    else
        o->focusRect = value == trueAtom ? DisplayObjectObject::kFocusRectTrue : DisplayObjectObject::kFocusRectFalse;
}

// ---- timelines

void DisplayObjectClass::addFrameScript(MethodEnv* env, ScriptObject* self, int32_t restc, const Atom* restv)
{
    DisplayObjectObject* clip = AsDisplayObject(self);
    if (restc < 2 || restc % 2)
        static_cast<PlayerToplevel*>(env->toplevel())->checkArgumentCount(restc, restc + 1);
    // Pairs of a 0-based frame and a function (null removes the frame's script).
    for (int32_t i = 0; i + 1 < restc; i += 2) {
        int32_t frame = AvmCore::integer(restv[i]);
        // A timeline counts its frames in 16 bits: no frame lies beyond.
        if (frame < 0 || frame > 0xFFFF)
            continue;
        // Any object is kept: one that is no function fails when its frame calls it, which
        // stops the clip like any other failing script.
        Atom fn = restv[i + 1];
        clip->setFrameScript(uint32_t(frame), isObjectAtom(fn) ? fn : undefinedAtom);
    }
    // A script for the frame shown now runs at the next frame-script pass, also when that
    // frame's pass is over (not again from inside the script itself).
    ScriptThread* t = clip->timeline;
    if (t && !clip->inFrameScript && isObjectAtom(clip->frameScript(uint32_t(t->currentFrame < 0 ? 0 : t->currentFrame))))
        clip->frameScriptFrame = -1;
}

namespace {

// The timeline's scene table, null when it has none or an empty one.
const SceneTable* Scenes(const ScriptThread* t)
{
    return t && t->sceneTable && !t->sceneTable->scenes.empty() ? t->sceneTable : nullptr;
}

// The index of the scene holding the current frame (0 without a table).
size_t CurrentSceneIndex(const ScriptThread* t)
{
    const SceneTable* table = Scenes(t);
    if (!table)
        return 0;
    for (size_t i = 0; i + 1 < table->scenes.size(); ++i)
        if (table->scenes[i + 1].frameOffset > t->currentFrame)
            return i;
    return table->scenes.size() - 1;
}

int32_t SceneOffset(const ScriptThread* t)
{
    const SceneTable* table = Scenes(t);
    return table ? table->scenes[CurrentSceneIndex(t)].frameOffset : 0;
}

// A frame argument that is a whole number, or a text that reads as one (sign and surrounding
// white space allowed); false for anything else, which names a label. A number whose text is
// not all digits (Infinity, 1e+21) names the label of that text.
bool WholeFrameNumber(AvmCore* core, Atom frame, double* out)
{
    if (atomKind(frame) == kIntptrType ||
        (atomKind(frame) == kDoubleType && std::fabs(AvmCore::number(frame)) < 1e21 &&
         std::trunc(AvmCore::number(frame)) == AvmCore::number(frame))) {
        *out = AvmCore::number(frame);
        return true;
    }
    StringUTF8Buffer text(core->string(frame));
    const char* p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    while (*p >= '0' && *p <= '9')
        ++p;
    const char* end = p;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (*p)
        return false;
    *out = std::strtod(std::string(start, end).c_str(), nullptr);
    return true;
}

// The 0-based frame a goto names: `frame` in the scene named `scene` (the current one when
// null). ArgumentError 2108 for an unknown scene, 2109 for an unknown label.
int32_t GotoTarget(MethodEnv* env, ScriptThread* t, Atom frame, String* scene)
{
    AvmCore* core = env->core();
    const SceneTable* table = Scenes(t);
    const SceneTable::Scene* record = table ? &table->scenes[CurrentSceneIndex(t)] : nullptr;
    // The name buffers go before anything is thrown: a throw skips their destructors.
    if (scene) {
        record = nullptr;
        {
            StringUTF8Buffer name(scene);
            for (size_t i = 0; table && i < table->scenes.size() && !record; ++i)
                if (table->scenes[i].name == name.c_str())
                    record = &table->scenes[i];
        }
        if (!record) CallerTop(env)->throwArgumentError2(PlayerErrorId::kSceneNotFound, scene, nullptr);
    }
    const int32_t offset = record ? record->frameOffset : 0;
    double n = 0;
    if (WholeFrameNumber(core, frame, &n))
        return int32_t(std::clamp(double(offset) + n - 1, -1.0, double(INT32_MAX)));
    String* label = core->string(frame);
    int found = -1;
    {
        StringUTF8Buffer text(label);
        if (record) {
            for (const SceneTable::Label& l : table->labels)
                if (found < 0 && l.name == text.c_str() && l.frame >= offset && l.frame < offset + record->frameCount)
                    found = l.frame;
        } else if (t) {
            found = t->FindFrameLabel(text.c_str(), offset, true);
        }
    }
    // Older content without a scene table goes to the first frame instead.
    if (found < 0 &&
        (record || kestrel_api::fixes::FixOn(core, kestrel_api::fixes::kLabelMissThrows)))
        CallerTop(env)->throwArgumentError2(PlayerErrorId::kFrameLabelNotFound, label,
                                            record ? core->newStringUTF8(record->name.c_str()) : label);
    return found;
}

void Goto(MethodEnv* env, ScriptObject* self, Atom frame, String* scene, bool play)
{
    DisplayObjectObject* clip = AsDisplayObject(self);
    int32_t target = GotoTarget(env, clip->timeline, frame, scene);
    clip->navigate(target, play);
}

} // namespace

int32_t DisplayObjectClass::get_currentFrame(MethodEnv*, ScriptObject* self)
{
    ScriptThread* t = AsDisplayObject(self)->timeline;
    if (!t)
        return 1;
    return (t->currentFrame < 0 ? 0 : t->currentFrame) - SceneOffset(t) + 1;
}

int32_t DisplayObjectClass::get_totalFrames(MethodEnv*, ScriptObject* self)
{
    ScriptThread* t = AsDisplayObject(self)->timeline;
    return t && t->frameCount > 0 ? t->frameCount : 1;
}

bool DisplayObjectClass::get_isPlaying(MethodEnv*, ScriptObject* self)
{
    ScriptThread* t = AsDisplayObject(self)->timeline;
    // A clip of one frame has nothing to play.
    return t && t->frameCount > 1 && t->IsPlaying();
}

void DisplayObjectClass::play(MethodEnv*, ScriptObject* self)
{
    if (ScriptThread* t = AsDisplayObject(self)->timeline)
        t->Play(true);
}

void DisplayObjectClass::stop(MethodEnv*, ScriptObject* self)
{
    if (ScriptThread* t = AsDisplayObject(self)->timeline)
        t->Stop();
}

void DisplayObjectClass::gotoAndStop(MethodEnv* env, ScriptObject* self, Atom frame, String* scene)
{
    Goto(env, self, frame, scene, false);
}

void DisplayObjectClass::gotoAndPlay(MethodEnv* env, ScriptObject* self, Atom frame, String* scene)
{
    Goto(env, self, frame, scene, true);
}

void DisplayObjectClass::nextScene(MethodEnv*, ScriptObject* self)
{
    DisplayObjectObject* clip = AsDisplayObject(self);
    ScriptThread* t = clip->timeline;
    if (!t)
        return;
    const SceneTable* table = Scenes(t);
    size_t i = CurrentSceneIndex(t);
    clip->navigate(table ? table->scenes[std::min(i + 1, table->scenes.size() - 1)].frameOffset : 0, true);
}

void DisplayObjectClass::prevScene(MethodEnv*, ScriptObject* self)
{
    DisplayObjectObject* clip = AsDisplayObject(self);
    ScriptThread* t = clip->timeline;
    if (!t)
        return;
    const SceneTable* table = Scenes(t);
    size_t i = CurrentSceneIndex(t);
    clip->navigate(table ? table->scenes[i > 0 ? i - 1 : 0].frameOffset : 0, true);
}

namespace {

// A new Scene of the scene at `index`, its labels as FrameLabels numbered within it.
ScriptObject* MakeScene(MethodEnv* env, DisplayObjectObject* clip, size_t index)
{
    ScriptThread* t = clip->timeline;
    auto* core = static_cast<PlayerAvmCore*>(env->core());
    ArrayClass* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* labels = arrays->newArray(0);
    ClassClosure* labelClass = Top(env)->findClassByName("kestrel.display.FrameLabel");
    auto addLabel = [&](Atom name, int32_t frame, int32_t sceneOffset) {
        Atom argv[3] = {nullObjectAtom, name, core->intToAtom(frame)};
        Atom made = labelClass->construct(2, argv);
        static_cast<FrameLabelObject*>(atomPtr(made))->bind(clip, frame, sceneOffset);
        labels->push(&made, 1);
    };
    const SceneTable* table = Scenes(t);
    String* name = core->internConstantStringLatin1("");
    int32_t frames = t && t->frameCount > 0 ? t->frameCount : 1;
    if (table) {
        const SceneTable::Scene& sc = table->scenes[index];
        name = core->newStringUTF8(sc.name.c_str());
        frames = sc.frameCount;
        for (const SceneTable::Label& l : table->labels)
            if (l.frame >= sc.frameOffset && l.frame < sc.frameOffset + sc.frameCount)
                addLabel(core->newStringUTF8(l.name.c_str())->toAtom(), l.frame - sc.frameOffset + 1, sc.frameOffset);
    } else if (t) {
        // Every label of the tags, a frame's several ones too, gathered in one walk before any
        // label object is made.
        ArrayObject* found = arrays->newArray(0);
        t->ForEachFrameLabel(INT32_MAX, [&](int frame, const char* label) {
            Atom pair[2] = {core->intToAtom(frame), core->newStringUTF8(label)->toAtom()};
            found->push(pair, 2);
        });
        for (uint32_t i = 0; i + 1 < found->getLength(); i += 2)
            addLabel(found->getUintProperty(i + 1), AvmCore::integer(found->getUintProperty(i)) + 1, 0);
    }
    ClassClosure* sceneClass = Top(env)->findClassByName("kestrel.display.Scene");
    Atom argv[4] = {nullObjectAtom, name->toAtom(), labels->toAtom(), core->intToAtom(frames)};
    return static_cast<ScriptObject*>(atomPtr(sceneClass->construct(3, argv)));
}

} // namespace

ScriptObject* DisplayObjectClass::get_scenes(MethodEnv* env, ScriptObject* self)
{
    ScriptThread* t = AsDisplayObject(self)->timeline;
    ArrayClass* arrays = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass));
    ArrayObject* out = arrays->newArray(0);
    const SceneTable* table = Scenes(t);
    for (size_t i = 0; i < (table ? table->scenes.size() : 1); ++i) {
        Atom a = MakeScene(env, AsDisplayObject(self), i)->toAtom();
        out->push(&a, 1);
    }
    return out;
}

ScriptObject* DisplayObjectClass::get_currentScene(MethodEnv* env, ScriptObject* self)
{
    return MakeScene(env, AsDisplayObject(self), CurrentSceneIndex(AsDisplayObject(self)->timeline));
}

String* DisplayObjectClass::get_currentLabel(MethodEnv* env, ScriptObject* self)
{
    // The label of the current frame or the nearest labelled frame before it.
    ScriptThread* t = AsDisplayObject(self)->timeline;
    if (const SceneTable* table = Scenes(t)) {
        const char* last = nullptr;
        for (const SceneTable::Label& l : table->labels)
            if (l.frame <= t->currentFrame)
                last = l.name.c_str();
        return last ? env->core()->newStringUTF8(last) : nullptr;
    }
    const char* last = nullptr;
    if (t && t->currentFrame >= 0)
        t->ForEachFrameLabel(t->currentFrame, [&](int, const char* label) { last = label; });
    return last ? env->core()->newStringUTF8(last) : nullptr;
}

String* DisplayObjectClass::get_currentFrameLabel(MethodEnv* env, ScriptObject* self)
{
    ScriptThread* t = AsDisplayObject(self)->timeline;
    const char* label = t && t->currentFrame >= 0 ? t->GetFrameLabel(t->currentFrame) : nullptr;
    return label ? env->core()->newStringUTF8(label) : nullptr;
}

void DisplayObjectClass::nextFrame(MethodEnv*, ScriptObject* self)
{
    DisplayObjectObject* clip = AsDisplayObject(self);
    if (ScriptThread* t = clip->timeline)
        clip->navigate(t->currentFrame + 1 < t->frameCount ? t->currentFrame + 1 : t->currentFrame, false);
}

void DisplayObjectClass::prevFrame(MethodEnv*, ScriptObject* self)
{
    DisplayObjectObject* clip = AsDisplayObject(self);
    if (ScriptThread* t = clip->timeline)
        clip->navigate(t->currentFrame > 0 ? t->currentFrame - 1 : 0, false);
}

namespace {

// A point argument in stage twips: the whole pixels of x and y.
void StagePointOf(MethodEnv* env, ScriptObject* point, double* px, double* py)
{
    Top(env)->checkNull(point, "point");
    AvmCore* core = env->core();
    Toplevel* t = env->toplevel();
    double x = AvmCore::number(t->getpublicproperty(point->toAtom(), core->internConstantStringLatin1("x")));
    double y = AvmCore::number(t->getpublicproperty(point->toAtom(), core->internConstantStringLatin1("y")));
    *px = std::isnan(x) ? 0 : std::trunc(x) * kTwipsPerPixel;
    *py = std::isnan(y) ? 0 : std::trunc(y) * kTwipsPerPixel;
}

} // namespace

namespace {

// The objects inside `container` whose content covers the stage point given as a Point, in
// display order; nodes without objects are left out.
std::vector<DisplayObjectObject*> ObjectsUnderPoint(MethodEnv* env, DisplayObjectObject* container,
                                                    ScriptObject* point)
{
    double px = 0, py = 0;
    StagePointOf(env, point, &px, &py);
    std::vector<DisplayObjectObject*> found;
    DisplayNodeHost* host = static_cast<PlayerAvmCore*>(env->core())->nodeHost();
    if (!host || !container->node)
        return found;
    if (DisplayObjectObject* parent = container->parent())
        parent->fromStage(&px, &py);
    SObject* top = nullptr;
    std::vector<SObject*> hits;
    container->hitsAtParentPoint(px, py, false, &top, &hits);
    for (SObject* n : hits) {
        DisplayObjectObject* o = n == container->node ? nullptr : host->ObjectOfNode(n);
        if (o && o != container && container->isAncestorOf(o))
            found.push_back(o);
    }
    return found;
}

} // namespace

ScriptObject* DisplayObjectClass::getObjectsUnderPoint(MethodEnv* env, ScriptObject* self, ScriptObject* point)
{
    const std::vector<DisplayObjectObject*> objects = ObjectsUnderPoint(env, AsDisplayObject(self), point);
    ArrayObject* found = static_cast<ArrayClass*>(env->toplevel()->builtinClass(Toplevel::kArrayClass))->newArray(0);
    for (DisplayObjectObject* o : objects) {
        Atom a = o->toAtom();
        found->push(&a, 1);
    }
    return found;
}

bool DisplayObjectClass::areInaccessibleObjectsUnderPoint(MethodEnv* env, ScriptObject* self, ScriptObject* point)
{
    for (DisplayObjectObject* o : ObjectsUnderPoint(env, AsDisplayObject(self), point))
        if (!CallerSeesContent(env, o))
            return true;
    return false;
}

bool DisplayObjectClass::get_tabChildren(MethodEnv* env, ScriptObject* self) {
    Top(env)->requireStageOwnerOf(self);
    return AsDisplayObject(self)->tabChildren;
}

void DisplayObjectClass::set_tabChildren(MethodEnv* env, ScriptObject* self, bool value)
{
    Top(env)->requireStageOwnerOf(self);
    DisplayObjectObject* container = AsDisplayObject(self);
    if (container->tabChildren == value)
        return;
    container->tabChildren = value;
    auto* core = static_cast<PlayerAvmCore*>(env->core());
    EventObject* event = EventClass::make(core->playerClass(PlayerAvmCore::kEventClass),
                                          core->internConstantStringLatin1("tabChildrenChange"), true, false);
    container->dispatch(event);
}

void DisplayObjectClass::invalidate(MethodEnv* env, ScriptObject*)
{
    ScriptPlayer* movie = static_cast<PlayerToplevel*>(env->toplevel())->currentScriptPlayer();
    static_cast<PlayerAvmCore*>(env->core())->invalidateStage(movie ? movie->securityContext : nullptr);
}

namespace {
const PlayerToplevel::EnumRow kScaleModes[] = {{"showAll", PlayerAvmCore::kShowAll},
                                               {"exactFit", PlayerAvmCore::kExactFit},
                                               {"noBorder", PlayerAvmCore::kNoBorder},
                                               {"noScale", PlayerAvmCore::kNoScale},
                                               {nullptr, 0}};
} // namespace

String* DisplayObjectClass::get_scaleMode(MethodEnv* env, ScriptObject*)
{
    Top(env)->requireStageOwner();
    auto* core = static_cast<PlayerAvmCore*>(env->core());
    return core->playerToplevel()->enumToString(kScaleModes, "scaleMode", core->scaleMode());
}

void DisplayObjectClass::set_scaleMode(MethodEnv* env, ScriptObject*, String* value)
{
    Top(env)->requireStageOwner();
    auto* core = static_cast<PlayerAvmCore*>(env->core());
    core->setScaleMode(
        PlayerAvmCore::StageScaleMode(core->playerToplevel()->checkEnumArgument(kScaleModes, "scaleMode", value)));
}

namespace {

// The pointer's last position in the object's space, in pixels.
void PointerIn(MethodEnv* env, DisplayObjectObject* self, double* px, double* py)
{
    auto* core = static_cast<PlayerAvmCore*>(env->core());
    core->mousePositionRead = true;
    *px = core->pointerTwipsX;
    *py = core->pointerTwipsY;
    self->fromStage(px, py);
    *px /= kTwipsPerPixel;
    *py /= kTwipsPerPixel;
}

} // namespace

double DisplayObjectClass::get_mouseX(MethodEnv* env, DisplayObjectObject* self)
{
    double x = 0, y = 0;
    PointerIn(env, self, &x, &y);
    return x;
}

double DisplayObjectClass::get_mouseY(MethodEnv* env, DisplayObjectObject* self)
{
    double x = 0, y = 0;
    PointerIn(env, self, &x, &y);
    return y;
}

Atom DisplayObjectClass::get_metaData(MethodEnv*, DisplayObjectObject* self)
{
    return self->metaData() ? self->metaData()->toAtom() : nullObjectAtom;
}

void DisplayObjectClass::set_metaData(MethodEnv* env, DisplayObjectObject* self, Atom value)
{
    if (!isObjectAtom(value) || !atomPtr(value)) CallerTop(env)->throwTypeError(ErrorId::kInvalidParam);
    self->setMetaData(static_cast<ScriptObject*>(atomPtr(value)));
}

bool DisplayObjectClass::get_buttonMode(MethodEnv*, ScriptObject* self) { return AsDisplayObject(self)->buttonMode; }

namespace {

// A drag's bounds as the whole pixels of their left, top, right and bottom; null for none.
const double* DragEdges(MethodEnv* env, ScriptObject* bounds, double (&edges)[4])
{
    if (!bounds)
        return nullptr;
    const double x = NumberProperty(env, bounds, "x"), y = NumberProperty(env, bounds, "y");
    const double w = NumberProperty(env, bounds, "width"), h = NumberProperty(env, bounds, "height");
    auto whole = [](double v) { return std::isfinite(v) ? std::trunc(v) : 0.0; };
    edges[0] = whole(x);
    edges[1] = whole(y);
    edges[2] = whole(x + w);
    edges[3] = whole(y + h);
    return edges;
}

} // namespace

void DisplayObjectClass::startDrag(MethodEnv* env, ScriptObject* self, bool lockCenter, ScriptObject* bounds)
{
    DisplayObjectObject* sprite = AsDisplayObject(self);
    DisplayNodeHost* host = NodeHost(sprite);
    if (!host)
        return;
    double edges[4];
    host->StartDrag(sprite, lockCenter, DragEdges(env, bounds, edges));
}

void DisplayObjectClass::stopDrag(MethodEnv*, ScriptObject* self)
{
    if (DisplayNodeHost* host = NodeHost(AsDisplayObject(self)))
        host->StopDrag();
}

void DisplayObjectClass::startTouchDrag(MethodEnv* env, ScriptObject* self, int32_t touchPointID, bool lockCenter,
                                        ScriptObject* bounds)
{
    DisplayObjectObject* sprite = AsDisplayObject(self);
    DisplayNodeHost* host = NodeHost(sprite);
    if (!host)
        return;
    double edges[4];
    host->StartTouchDrag(touchPointID, sprite, lockCenter, DragEdges(env, bounds, edges));
}

void DisplayObjectClass::stopTouchDrag(MethodEnv*, ScriptObject* self, int32_t touchPointID)
{
    if (DisplayNodeHost* host = NodeHost(AsDisplayObject(self)))
        host->StopTouchDrag(touchPointID);
}

ScriptObject* DisplayObjectClass::get_spriteSoundTransform(MethodEnv* env, ScriptObject* self)
{
    ScriptThread* timeline = AsDisplayObject(self)->timeline;
    return SoundTransformObject::make(env, timeline ? timeline->GetStreamSound()->transform : SoundXform());
}

void DisplayObjectClass::set_spriteSoundTransform(MethodEnv* env, ScriptObject* self, ScriptObject* value)
{
    Top(env)->checkNull(value, "soundTransform");
    if (ScriptThread* timeline = AsDisplayObject(self)->timeline)
        timeline->GetStreamSound()->transform = static_cast<SoundTransformObject*>(value)->toXform();
}

ScriptObject* DisplayObjectClass::get_dropTarget(MethodEnv*, ScriptObject* self)
{
    DisplayObjectObject* sprite = AsDisplayObject(self);
    DisplayNodeHost* host = NodeHost(sprite);
    return host ? host->DropTarget(sprite) : nullptr;
}

void DisplayObjectClass::constructChildren(MethodEnv*, ScriptObject* self)
{
    DisplayObjectObject* sprite = AsDisplayObject(self);
    if (DisplayNodeHost* host = NodeHost(sprite))
        host->ConstructTimelineChildren(sprite);
}

void DisplayObjectClass::set_buttonMode(MethodEnv*, ScriptObject* self, bool value)
{
    AsDisplayObject(self)->buttonMode = value;
}

bool DisplayObjectClass::get_useHandCursor(MethodEnv*, ScriptObject* self) {
    return AsDisplayObject(self)->useHandCursor;
}

void DisplayObjectClass::set_useHandCursor(MethodEnv*, ScriptObject* self, bool value) {
    AsDisplayObject(self)->useHandCursor = value;
}

ScriptObject* DisplayObjectClass::get_hitArea(MethodEnv*, ScriptObject* self) { return AsDisplayObject(self)->hitArea(); }

void DisplayObjectClass::set_hitArea(MethodEnv*, ScriptObject* self, ScriptObject* value)
{
    // The script's type check lets only sprites (or null) through.
    AsDisplayObject(self)->setHitArea(value ? AsDisplayObject(value) : nullptr);
}

ScriptObject* DisplayObjectClass::get_contextMenu(MethodEnv*, ScriptObject* self)
{
    return AsDisplayObject(self)->contextMenu();
}

void DisplayObjectClass::set_contextMenu(MethodEnv*, ScriptObject* self, ScriptObject* value)
{
    AsDisplayObject(self)->setContextMenu(value);
}

int32_t DisplayObjectClass::get_framesLoaded(MethodEnv*, ScriptObject* self)
{
    ScriptThread* t = AsDisplayObject(self)->timeline;
    // A clip that script made is one frame, there from the start.
    if (!t)
        return 1;
    // A sprite has all its frames; the main timeline those the loader has read to their end.
    if (!t->movie || static_cast<ScriptThread*>(t->movie) != t)
        return t->frameCount;
    const int32_t last = t->movie->framesLoaded;
    return last < t->frameCount ? last + 1 : t->frameCount;
}

// Kept on the object: a clip that script made has its node only once it is shown.
bool DisplayObjectClass::get_enabled(MethodEnv*, ScriptObject* self) { return AsDisplayObject(self)->enabled; }

void DisplayObjectClass::set_enabled(MethodEnv*, ScriptObject* self, bool value)
{
    AsDisplayObject(self)->enabled = value;
}

bool DisplayObjectClass::get_trackAsMenu(MethodEnv*, ScriptObject* self) { return AsDisplayObject(self)->trackAsMenu; }

void DisplayObjectClass::set_trackAsMenu(MethodEnv*, ScriptObject* self, bool value)
{
    AsDisplayObject(self)->trackAsMenu = value;
}

void DisplayObjectObject::navigate(int32_t frame, bool play)
{
    if (!timeline)
        return;
    if (inFrameScript) {
        pendingFrame = std::max(frame, 0);
        pendingPlay = play;
        return;
    }
    timeline->GotoFrameAndStop(std::max(frame, 0));
    if (play)
        timeline->Play(true);
    // Movies from version 10 on see the new frame's scripts run before the jump returns.
    DisplayNodeHost* host = static_cast<PlayerAvmCore*>(core())->nodeHost();
    if (host && timeline && timeline->movie && timeline->movie->GetMovieVersion() >= 10)
        host->RunFrameScriptsNow();
}

void DisplayObjectObject::applyPendingGoto()
{
    const int32_t frame = pendingFrame;
    pendingFrame = -1;
    if (frame >= 0 && timeline && !inFrameScript)
        navigate(frame, pendingPlay);
}

} // namespace kestrel_api
