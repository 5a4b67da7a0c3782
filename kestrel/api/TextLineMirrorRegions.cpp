/*
 * Builds the rectangles through which a text line passes events to the event mirrors of its
 * content, and does the passing. MakeMirrorRegions fetches the line's atoms, then RegionMaker
 * walks the content tree by text index, merges an element's atoms into boxes and appends a region
 * for each mirror concerned to the line's mirrorRegions. Regions of one element are chained
 * through previousRegion and nextRegion, also across lines. For an event, forwardEvent picks the
 * regions by hit test, and the `hovered` flag kept on each region between mouse moves decides when
 * a mirror is told of mouseOver and mouseOut.
 */
#include "kestrel/api/TextLineMirrorRegions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gc/GC.h"
#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/EventDispatcherObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/api/TextBlockObject.h"
#include "kestrel/api/TextContentObjects.h"
#include "kestrel/api/TextEngineNames.h"
#include "kestrel/api/TextLineObject.h"
#include "kestrel/text/render/TextEngineService.h"
#include "vm/builtins/ObjectEncodingClasses.h"
#include "vm/builtins/VectorClass.h"
#include "vm/builtins/VectorObject.h"
#include "vm/core/CatchException.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;

namespace kestrel_api {

namespace {

using textengine::kLayoutUnits;

// Set while a line makes a region: the only time one may be constructed.
bool gMakingRegion = false;

constexpr const char* kRegionClass = "kestrel.text.engine.TextLineMirrorRegion";

// Text indexes an element covers: its text, or its children's.
int32_t ContentLength(const ContentElementObject* e) {
    if (e->kind == ContentElementObject::kText) return e->text ? e->text->length() : 0;
    // A graphic takes up one text index, so a group of the text "abc" and a graphic has length 4.
    if (e->kind == ContentElementObject::kGraphic) return 1;
    // Null children are passed over here as in Walk; the two must agree, or the text indexes of
    // later siblings would drift.
    int32_t n = 0;
    for (uint32_t i = 0; i < e->ChildCount(); ++i)
        if (const ContentElementObject* child = e->ChildAt(i)) n += ContentLength(child);
    return n;
}

bool IsRegionOf(ScriptObject* regions, ScriptObject* region) {
    // Looks for the very same object; a line without regions has a null list and counts as empty.
    const uint32_t n = regions ? regions->getLengthProperty() : 0;
    for (uint32_t i = 0; i < n; ++i)
        if (atomPtr(regions->getUintProperty(i)) == region) return true;
    return false;
}

// A region still shown by a valid line.
bool Live(TextLineMirrorRegionObject* r) {
    // A valid line alone is not enough: the region must also still be in that line's list, as an
    // element can remember a region its line no longer holds.
    return r && r->textLine && r->textLine->validity == TextLineObject::kValid &&
           IsRegionOf(r->textLine->mirrorRegions, r);
}

struct Box {
    double left, top, right, bottom;
};

// Walks the content for the regions of one line over text indexes [a, b).
struct RegionMaker {
    MethodEnv* env;
    TextLineObject* line;
    int32_t a, b;
    // All of the line's atoms in replay order, not only those of the element at hand.
    std::vector<TextLineObject::AtomData> atoms;
    std::vector<ContentElementObject*> groups;  // the mirrored groups around the walk, outermost first

    void MakeRegion(ContentElementObject* element, ScriptObject* mirror, ScriptObject* bounds) {
        TextLineMirrorRegionObject* r = TextLineMirrorRegionObject::Make(env);
        GC::writeBarrierRC(&r->textLine, line);
        GC::writeBarrierRC(&r->mirror, mirror);
        GC::writeBarrierRC(&r->element, element);
        GC::writeBarrierRC(&r->bounds, bounds);
        // The element's latest region is the natural predecessor, whether it lies on this line or
        // another. It is read before the new region takes its place at the end of this method.
        auto* last = static_cast<TextLineMirrorRegionObject*>(element->lastMirrorRegion);
        TextLineMirrorRegionObject* previous = Live(last) ? last : nullptr;
        if (!previous && line->previous && line->previous->validity == TextLineObject::kValid) {
            ScriptObject* before = line->previous->mirrorRegions;
            // Otherwise the line before is searched from its end, so the last region the element
            // has there is chosen.
            for (uint32_t i = before ? before->getLengthProperty() : 0; i > 0 && !previous; --i) {
                auto* candidate = static_cast<TextLineMirrorRegionObject*>(atomPtr(before->getUintProperty(i - 1)));
                if (candidate && candidate->element == element) previous = candidate;
            }
        }
        if (previous) {
            // Linked from both sides; whatever the predecessor had as its next region is replaced.
            GC::writeBarrierRC(&r->previousRegion, previous);
            GC::writeBarrierRC(&previous->nextRegion, r);
        }
        auto* regions = static_cast<TypedVectorObject*>(line->mirrorRegions);
        // Appends by storing at the current length.
        regions->storeConverted(regions->getLength(), r->toAtom());
        GC::writeBarrierRC(&element->lastMirrorRegion, static_cast<ScriptObject*>(r));
    }

    void Emit(ContentElementObject* leaf, const Box& box) {
        // One rectangle object is shared by the regions of all mirrors that cover this box.
        ScriptObject* bounds = Top(env)->newRectangle(box.left, box.top, box.right - box.left, box.bottom - box.top);
        // The list is made with the first region, so a line with no mirrored content keeps it
        // null.
        if (!line->mirrorRegions) {
            Toplevel* t = env->toplevel();
            auto* vectors = static_cast<VectorClass*>(t->builtinClass(ObjectEncodingClasses::kVectorClass));
            ScriptObject* made = vectors->newVector(Top(env)->findClassByName(kRegionClass), 0);
            GC::writeBarrierRC(&line->mirrorRegions, made);
        }
        // Groups go first, outermost to innermost, then the leaf. For a mirrored leaf in two
        // nested mirrored groups that is three regions, and events are later handed out in this
        // same order. Walk pushes only groups that have a mirror, so no check is needed here.
        for (ContentElementObject* g : groups) MakeRegion(g, g->eventMirror, bounds);
        if (leaf->eventMirror) MakeRegion(leaf, leaf->eventMirror, bounds);
    }

    // The element's atoms on the line, merged into boxes where they meet.
    void TextRegions(ContentElementObject* e, int32_t c, int32_t n) {
        // The element's range clipped to the line's: an element at 5 with length 10 on a line
        // covering [8, 12) leaves 8 to 12.
        const int32_t from = std::max(c, a), to = std::min(b, c + n);
        auto meets = [](double p, double q) { return std::fabs(p - q) <= 0.1; };
        bool open = false;
        Box box{};
        for (const TextLineObject::AtomData& atom : atoms) {
            // Only the atom's begin is tested. A foreign atom closes the box, so an element whose
            // atoms are interrupted in replay order gets several regions.
            if (atom.begin < from || atom.begin >= to) {
                if (open) Emit(e, box);
                open = false;
                continue;
            }
            const Box at{atom.left / kLayoutUnits, atom.top / kLayoutUnits, atom.right / kLayoutUnits,
                         atom.bottom / kLayoutUnits};
            // The edges are tried in turn and the first that meets, within a tenth of a pixel,
            // moves outwards; the box's other edges stay as its first atom set them. A box from 0
            // to 10 followed by an atom from 10.05 to 18 becomes 0 to 18.
            if (!open) {
                box = at;
                open = true;
            } else if (meets(at.right, box.left)) {
                // The atom lies to the left of the box, so the box grows leftwards.
                box.left = at.left;
            } else if (meets(at.left, box.right)) {
                box.right = at.right;
            } else if (meets(at.bottom, box.top)) {
                box.top = at.top;
            } else if (meets(at.top, box.bottom)) {
                box.bottom = at.bottom;
            } else {
                // No edge meets: the box is finished and this atom starts the next, with `open`
                // still true.
                Emit(e, box);
                box = at;
            }
        }
        // The last box has no foreign atom after it to close it.
        if (open) Emit(e, box);
    }

    // The graphic's atom, its edges cut toward zero to whole twips.
    void GraphicRegion(ContentElementObject* e, int32_t c) {
        for (const TextLineObject::AtomData& atom : atoms) {
            // The first atom whose text range holds the graphic's index is used, giving at most
            // one box.
            if (c < atom.begin || c >= atom.end) continue;
            // An edge at 12.37 pixels is 247.4 twips, cut to 247, which is 12.35 pixels.
            auto twips = [](int32_t v) { return std::trunc(v / kLayoutUnits * 20) / 20; };
            Emit(e, Box{twips(atom.left), twips(atom.top), twips(atom.right), twips(atom.bottom)});
            return;
        }
    }

    // False once the walk has passed the line's text.
    bool Walk(ContentElementObject* e, int32_t c) {
        const int32_t n = ContentLength(e);
        // The element begins at or after the line's end, and so does everything following it;
        // false ends the loops of the enclosing groups as well.
        if (c >= b) return false;
        // The element ends before the line starts, so it is skipped and the walk goes on. With a
        // line starting at 8, an element at 3 of length 5 is passed over.
        if (c + n <= a && c < a) return true;
        if (e->kind == ContentElementObject::kGroup) {
            // Kept in a local so that the push and the pop below are decided by the same answer.
            const bool pushed = e->eventMirror != nullptr;
            if (pushed) groups.push_back(e);
            bool going = true;
            int32_t at = c;
            for (uint32_t i = 0; going && i < e->ChildCount(); ++i)
                if (ContentElementObject* child = e->ChildAt(i)) {
                    going = Walk(child, at);
                    // The next child starts where this one's text ends, whether or not it produced
                    // regions.
                    at += ContentLength(child);
                }
            // Popped even when the walk has been stopped, which keeps `groups` equal to the groups
            // around the element.
            if (pushed) groups.pop_back();
            return going;
        }
        // Neither the element nor a group around it has a mirror, so no region could come of it.
        if (!e->eventMirror && groups.empty()) return true;
        if (e->kind == ContentElementObject::kText) TextRegions(e, c, n);
        if (e->kind == ContentElementObject::kGraphic && e->graphic) GraphicRegion(e, c);
        return true;
    }
};

// Whether the mirror has listeners for the (interned) type.
EventDispatcherObject* ListeningMirror(ScriptObject* mirror, String* type) {
    // Null, and objects that are not event dispatchers, both end up as null here.
    auto* d = dynamic_cast<EventDispatcherObject*>(mirror);
    return d && d->hasListenersOfInterned(type) ? d : nullptr;
}

double NumberMember(Toplevel* t, Atom object, const char* name) {
    return AvmCore::number(PublicMember(t, object, name));
}

bool BooleanMember(Toplevel* t, Atom object, const char* name) {
    return AvmCore::boolean(PublicMember(t, object, name));
}

}  // namespace

bool TextLineMirrorRegionObject::gcTrace(GC* gc, size_t cursor) {
    // The object's own references are marked in the first step only; a new reference field has to
    // be added to this list to be kept alive through the region.
    if (cursor == 0) {
        gc->markItem(textLine);
        gc->markItem(nextRegion);
        gc->markItem(previousRegion);
        gc->markItem(mirror);
        gc->markItem(element);
        gc->markItem(bounds);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

TextLineMirrorRegionObject* TextLineMirrorRegionObject::Make(MethodEnv* env) {
    // The flag passed here is the one createInstance tests, which is what tells this construction
    // from one by a script.
    return static_cast<TextLineMirrorRegionObject*>(ConstructWhileAllowed(env, kRegionClass, gMakingRegion));
}

ScriptObject* TextLineMirrorRegionObject::get_textLine(Env*, Self* self) { return self->textLine; }
ScriptObject* TextLineMirrorRegionObject::get_nextRegion(Env*, Self* self) { return self->nextRegion; }
ScriptObject* TextLineMirrorRegionObject::get_previousRegion(Env*, Self* self) { return self->previousRegion; }
ScriptObject* TextLineMirrorRegionObject::get_mirror(Env*, Self* self) { return self->mirror; }
ScriptObject* TextLineMirrorRegionObject::get_bounds(Env*, Self* self) { return self->bounds; }

ScriptObject* TextLineMirrorRegionObject::get_element(Env* env, Self* self) {
    // The other getters answer for any line; this one alone requires the line to be valid, and a
    // region with no line counts as invalid.
    if (!self->textLine || self->textLine->validity != TextLineObject::kValid)
        Core(env)->throwErrorV(CallerTop(env)->playerClass(PlayerAvmCore::kIllegalOperationErrorClass),
                               PlayerErrorId::kTextLineInvalid, nullptr, nullptr, nullptr);
    return self->element;
}

TextLineMirrorRegionClass::TextLineMirrorRegionClass(VTable* cvtable) : ClassClosure(cvtable, createInstance) {
    createDefaultPrototype();
}

ClassClosure* TextLineMirrorRegionClass::create(VTable* cvtable) {
    return ::new (ClassClosure::allocClassObject(cvtable, sizeof(TextLineMirrorRegionClass)))
        TextLineMirrorRegionClass(cvtable);
}

ScriptObject* TextLineMirrorRegionClass::createInstance(ClassClosure* cls) {
    // Checked before any memory is allocated for the instance.
    if (!gMakingRegion)
        cls->toplevel()->throwArgumentError1(ErrorId::kClassCannotBeInstantiated, cls->ivtable()->traits->name());
    return ::new (ClassClosure::allocInstance(cls->ivtable(), sizeof(TextLineMirrorRegionObject)))
        TextLineMirrorRegionObject(cls->ivtable(), cls->prototypePtr());
}

void TextLineObject::MakeMirrorRegions(Env* env, int32_t begin, int32_t end) {
    // A line without a block, or a block without content, gets no regions. Otherwise the new ones
    // are added to whatever the list holds; nothing is cleared here.
    ContentElementObject* content = block ? block->Content() : nullptr;
    if (!content) return;
    RegionMaker maker{env, this, begin, end, {}, {}};
    {
        // The lock covers the atom replay only. Walk creates script objects and can raise a script
        // error, which would jump past the lock's destructor.
        TextEngineLock::Scope engine;
        maker.atoms = AllAtoms();
    }
    // A script error jumps past destructors: the maker's lists go first.
    Exception* failed = catchException(core(), [&] { maker.Walk(content, 0); });
    // Assigning an empty maker frees its lists while this function still has control, before the
    // error is thrown on.
    maker = RegionMaker{};
    if (failed) core()->throwException(failed);
}

ScriptObject* TextLineObject::get_mirrorRegions(Env*, Self* self) { return self->mirrorRegions; }

ScriptObject* TextLineObject::getMirrorRegion(Env*, Self* self, ScriptObject* mirror) {
    ScriptObject* regions = self->mirrorRegions;
    const uint32_t n = regions ? regions->getLengthProperty() : 0;
    // A mirror can have several regions on a line; the first in list order is returned, or null if
    // it has none.
    for (uint32_t i = 0; i < n; ++i) {
        auto* r = static_cast<TextLineMirrorRegionObject*>(atomPtr(regions->getUintProperty(i)));
        if (r && r->mirror == mirror) return r;
    }
    return nullptr;
}

bool TextLineObject::forwardsEventsOf(String* type) {
    ScriptObject* regions = mirrorRegions;
    const uint32_t n = regions ? regions->getLengthProperty() : 0;
    if (n == 0) return false;
    // Hovering is tracked whoever listens.
    if (type->equalsLatin1("mouseMove") || type->equalsLatin1("rollOut")) return true;
    for (uint32_t i = 0; i < n; ++i) {
        auto* r = static_cast<TextLineMirrorRegionObject*>(atomPtr(regions->getUintProperty(i)));
        if (r && ListeningMirror(r->mirror, type)) return true;
    }
    return false;
}

namespace {

// The regions of a line that an event concerns: every one, those it targets, those the mouse
// entered and those it left.
struct ForwardLists {
    std::vector<TextLineMirrorRegionObject*> all, targets, entered, left;
};

// The lists belong to the caller, which can then free them if a listener's error cuts this
// function short.
void ForwardToMirrors(TextLineObject* line, EventObject* event, ForwardLists& lists) {
    ScriptObject* regions = line->mirrorRegions;
    const uint32_t n = regions ? regions->getLengthProperty() : 0;
    if (n == 0 || line->validity != TextLineObject::kValid) return;
    auto* top = static_cast<PlayerToplevel*>(line->toplevel());
    auto* core = static_cast<PlayerAvmCore*>(line->core());
    // The listener lookups below expect an interned type.
    String* type = core->internString(event->type());
    // The regions as they stand now: listeners below may make the line again.
    std::vector<TextLineMirrorRegionObject*>& all = lists.all;
    for (uint32_t i = 0; i < n; ++i)
        if (auto* r = static_cast<TextLineMirrorRegionObject*>(atomPtr(regions->getUintProperty(i)))) all.push_back(r);
    std::vector<TextLineMirrorRegionObject*>&targets = lists.targets, &entered = lists.entered, &left = lists.left;
    const Atom eventAtom = event->toAtom();
    ClassClosure* mouseEvents = top->findClassByName("kestrel.events.MouseEvent");
    // If the class cannot be found the event is treated as not being a mouse event.
    const bool mouse = mouseEvents && IsInstanceOfClass(eventAtom, mouseEvents);
    double x = 0, y = 0, localX = 0, localY = 0;
    if (!mouse) {
        // Without a point to test, the event concerns every region.
        targets = all;
    } else {
        x = NumberMember(top, eventAtom, "localX");
        y = NumberMember(top, eventAtom, "localY");
        // The point as the event gave it, kept for the mouseOut and mouseOver made below; x and y
        // go on to be converted into the line's space for the hit test.
        localX = x;
        localY = y;
        if (event->target() != line) {
            // The target's point, through the stage, into the line's space.
            auto* from = dynamic_cast<DisplayObjectObject*>(event->target());
            double tx = x * kTwipsPerPixel, ty = y * kTwipsPerPixel;
            // A target that is not a display object has no space of its own, and the point is then
            // taken as a stage point.
            if (from) from->toStage(&tx, &ty);
            line->fromStage(&tx, &ty);
            x = tx / kTwipsPerPixel;
            y = ty / kTwipsPerPixel;
        }
        // Left and top edges are inside, right and bottom are not: x 10 with width 5 takes 10 but
        // not 15, so regions side by side do not both match. The rectangle is the same object
        // get_bounds hands out and is read anew for each event, so changes made to it count.
        auto under = [&](TextLineMirrorRegionObject* r) {
            if (!r->bounds) return false;
            const Atom b = r->bounds->toAtom();
            const double bx = NumberMember(top, b, "x"), by = NumberMember(top, b, "y");
            return x >= bx && y >= by && x < bx + NumberMember(top, b, "width") &&
                   y < by + NumberMember(top, b, "height");
        };
        // Flags are flipped here, before any listener runs. When the mouse moves from region A to
        // region B, B is the target, `entered` holds B and `left` holds A; a move within B changes
        // neither list.
        if (type->equalsLatin1("mouseMove")) {
            for (TextLineMirrorRegionObject* r : all) {
                if (under(r)) {
                    targets.push_back(r);
                    if (!r->hovered) {
                        entered.push_back(r);
                        r->hovered = true;
                    }
                } else if (r->hovered) {
                    left.push_back(r);
                    r->hovered = false;
                }
            }
        } else if (type->equalsLatin1("mouseOut") || type->equalsLatin1("mouseOver") ||
                   type->equalsLatin1("rollOver")) {
            // Mirrors get mouseOver and mouseOut derived from the hover flags on mouseMove and
            // rollOut instead, so these types are not passed on.
            return;
        } else if (type->equalsLatin1("rollOut")) {
            // Leaving the line ends all hovering. No targets are set, so the rollOut itself
            // reaches no mirror, only the mouseOut made from `left`.
            if (event->target() == line)
                for (TextLineMirrorRegionObject* r : all)
                    if (r->hovered) {
                        left.push_back(r);
                        r->hovered = false;
                    }
        } else {
            // Other mouse events, such as a click, go to each region under the point, groups
            // included.
            for (TextLineMirrorRegionObject* r : all)
                if (under(r)) targets.push_back(r);
        }
    }
    for (TextLineMirrorRegionObject* r : targets) {
        // Asked just before each call, since an earlier listener may have changed who listens. A
        // mirror with two regions among the targets is called twice.
        EventDispatcherObject* mirror = ListeningMirror(r->mirror, type);
        if (!mirror) continue;
        mirror->invokeListeners(event);
        // Ends the passing on of this event; the mouseOut and mouseOver below are still sent.
        if (event->stopImmediate) break;
    }
    if (left.empty() && entered.empty()) return;
    // mouseOut and mouseOver of the line's own, for the mirrors alone.
    DisplayNodeHost* host = core->nodeHost();
    // Without a host all three keys count as released.
    const bool ctrl = host && host->IsKeyDown(17), alt = host && host->IsKeyDown(18),
               shift = host && host->IsKeyDown(16);
    const bool buttonDown = mouse && BooleanMember(top, eventAtom, "buttonDown");
    auto tell = [&](const std::vector<TextLineMirrorRegionObject*>& regions, const char* name) {
        // Interned for the same listener lookup as above.
        String* kind = core->internConstantStringLatin1(name);
        for (TextLineMirrorRegionObject* r : regions) {
            EventDispatcherObject* mirror = ListeningMirror(r->mirror, kind);
            if (!mirror) continue;
            Atom argv[] = {nullObjectAtom,
                           kind->toAtom(),
                           falseAtom,
                           falseAtom,
                           core->doubleToAtom(localX),
                           core->doubleToAtom(localY),
                           line->toAtom(),
                           ctrl ? trueAtom : falseAtom,
                           alt ? trueAtom : falseAtom,
                           shift ? trueAtom : falseAtom,
                           buttonDown ? trueAtom : falseAtom,
                           core->intToAtom(0)};
            // The first slot is not counted as an argument, hence the size less one. The class is
            // known to exist here, because `left` and `entered` are filled for mouse events only.
            // Each region gets a new event, so what one listener does to it does not carry over.
            const Atom made = mouseEvents->construct(int32_t(std::size(argv)) - 1, argv);
            if (!isObjectAtom(made)) continue;
            auto* e = static_cast<EventObject*>(atomPtr(made));
            // The event is handed directly to the mirror's listeners and not dispatched, so
            // target, current target and phase are set by hand, to the line.
            e->setTarget(line);
            e->setCurrentTarget(line);
            e->phase = EventObject::kAtTarget;
            mirror->invokeListeners(e);
        }
    };
    // Regions left are told before regions entered.
    tell(left, "mouseOut");
    tell(entered, "mouseOver");
}

}  // namespace

void TextLineObject::forwardEvent(EventObject* event) {
    // Acts only while the event is at this line itself and nothing has stopped it so far.
    if (event->stopPropagation || event->stopImmediate || event->currentTarget() != this) return;
    // The end of a run passes through the mirrors' listeners: the lists go first.
    ForwardLists lists;
    Exception* ended = catchException(core(), [&] { ForwardToMirrors(this, event, lists); });
    lists = ForwardLists{};
    if (ended) core()->throwException(ended);
}

}  // namespace kestrel_api
