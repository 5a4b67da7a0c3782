// A text line's atoms: no table is kept; each query replays the line's recording until the
// atom it asks for is reached, and the last atom found stays in a one-entry cache (bounds,
// centre, indexes and level of one atom are usually asked together).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/TextEngineNames.h"
#include "kestrel/api/TextLineObject.h"
#include "kestrel/api/TextContentObjects.h"
#include "kestrel/text/render/TextEngineService.h"
#include "modules/text/engine/EastAsianJustification.h"
#include "modules/text/layout/LineDrawing.h"
#include "vm/core/ErrorIds.h"

using namespace corvex;
using namespace fontengine;

namespace kestrel_api {

namespace {

using namespace textengine;


// The engine knows only the callback table, so all search state lives behind it and is reached
// through Of(). The same walk serves two uses: finding one atom by index, text index or point, or
// collecting every atom when the `every` list is set.
struct AtomSearch {
    // Must stay the first member: Of() casts the table's address straight back to the search.
    LineDrawCallbacks table;
    int32_t mode;
    int32_t x, y, textIndex, wanted;
    // Counts the clusters passed so far, skipped ones left out, so at a hit it equals the atom's
    // index.
    int32_t counter = 0;
    bool found = false, skipNext = false;
    // The current level: origin, rotation, ascent and descent (negative), and the enclosing one.
    int32_t ox = 0, oy = 0, rotation = 0, ascent = 0, descent = 0;
    // Filled by BeginEmbeddedRun and put back by EndEmbeddedRun. There is room for one enclosing
    // level.
    int32_t savedOx = 0, savedOy = 0, savedRotation = 0, savedAscent = 0, savedDescent = 0;
    TextLineObject::AtomData atom;
    std::vector<TextLineObject::AtomData>* every = nullptr;  // collects every atom when set
    // The line's graphics; those drawn whose atom has not come yet (their places); the one of
    // the atom at hand, or -1.
    const std::vector<TextLineObject::GraphicPlace>* graphics = nullptr;
    // Holds positions in `graphics`, not the graphics' own index values.
    std::vector<int32_t> pending;
    int32_t current = -1;

    // The graphic drawn whose box starts where the atom does: the engine reports an atom once
    // the next one begins, after that one's graphic was drawn.
    void TakeGraphic(int32_t xLeft) {
        current = -1;
        for (size_t k = 0; k < pending.size(); ++k) {
            const TextLineObject::GraphicPlace& g = (*graphics)[size_t(pending[k])];
            int32_t box[4] = {0, g.width, 0, -g.height};
            RotateBoxByQuadrants(g.orientation, &box[0], &box[1], &box[2], &box[3]);
            // Both sides are whole layout units, so the edges must be equal; no tolerance is
            // applied.
            if (g.localX + box[0] != xLeft) continue;
            current = pending[k];
            // Taken off the list so that one drawn graphic goes to one atom. The return right
            // after keeps the loop from running on over the shifted list.
            pending.erase(pending.begin() + std::ptrdiff_t(k));
            return;
        }
    }

    static AtomSearch* Of(LineDrawCallbacks* t) { return reinterpret_cast<AtomSearch*>(t); }

    // The box of the atom from left x to right x at the current level; an inline graphic's
    // atom reaches as high and as low as the graphic does.
    void Measure(int32_t xLeft, int32_t xCenter, int32_t xRight) {
        // Works from distances above the baseline, up being positive, to a box whose y grows
        // downwards. Unrotated, with origin (100, 0), ascent 800, descent -200 and x from 50 to
        // 350, the box is left 150, right 450, top -800, bottom 200.
        int32_t asc = ascent, desc = descent;
        TextLineObject::AtomData& a = atom;
        a.graphic = -1;
        if (current >= 0) {
            const TextLineObject::GraphicPlace& g = (*graphics)[size_t(current)];
            int32_t box[4] = {0, g.width, 0, -g.height};
            RotateBoxByQuadrants(g.orientation, &box[0], &box[1], &box[2], &box[3]);
            // The level's own extent is only ever widened: a graphic smaller than the text leaves
            // ascent and descent as they were.
            asc = std::max(asc, g.y + box[2]);
            desc = std::min(desc, g.y + box[3]);
            a.graphic = current;
        }
        switch (rotation) {
            case 0:
                a.left = ox + xLeft, a.right = ox + xRight, a.top = -(asc + oy), a.bottom = -(desc + oy);
                a.center = ox + xCenter;
                break;
            // Text advances up the screen here, so xRight gives the top and ascent the left. With
            // the numbers above: left -700, right 300, top -350, bottom -50. The centre is a y
            // coordinate for this rotation and for the default case, and an x coordinate for the
            // other two.
            case 1:
                a.left = ox - asc, a.right = ox - desc, a.bottom = -(xLeft + oy), a.top = -(xRight + oy);
                a.center = -(xCenter + oy);
                break;
            case 2:
                a.left = ox - xRight, a.right = ox - xLeft, a.bottom = asc - oy, a.top = desc - oy;
                a.center = ox - xCenter;
                break;
            default:
                a.left = desc + ox, a.right = asc + ox, a.bottom = xRight - oy, a.top = xLeft - oy;
                a.center = xCenter - oy;
                break;
        }
        a.rotation = rotation;
    }

    AtomSearch(int32_t m, int32_t px, int32_t py, int32_t index, int32_t atomIndex, int32_t lineAscent,
               int32_t lineDescent, int32_t lineRotation)
        : mode(m),
          x(px),
          y(py),
          textIndex(index),
          wanted(atomIndex),
          rotation(lineRotation & 3),
          ascent(lineAscent),
          descent(lineDescent) {
        // The callbacks are lambdas without captures, so the table pointer they receive is their
        // one way to the search. Each of them returns at once when `found` is set: the replay runs
        // on to its end, and later calls must not disturb the atom, the level or the counter.
        table = {};
        table.DrawObject = [](LineDrawCallbacks* t, int32_t, const uint64_t* attributes, int32_t, int32_t,
                              int32_t) {
            AtomSearch* s = Of(t);
            if (s->found || !s->graphics || !attributes) return;
            // The attribute holds the graphic's index plus one: a value of 3 looks for the place
            // whose index is 2.
            const int64_t index = int64_t(attributes[kGraphicAttribute]) - 1;
            for (size_t k = 0; k < s->graphics->size(); ++k)
                if ((*s->graphics)[k].index == index) s->pending.push_back(int32_t(k));
        };
        table.BeginEmbeddedRun = [](LineDrawCallbacks* t, int32_t, int32_t runX, int32_t runY, int32_t orientation,
                                    int32_t extentP, int32_t extentQ) {
            AtomSearch* s = Of(t);
            if (s->found) return;
            s->savedOx = s->ox, s->savedOy = s->oy, s->savedRotation = s->rotation;
            s->savedAscent = s->ascent, s->savedDescent = s->descent;
            // The run's offset is given along the enclosing level's axes, so it is turned before
            // it is added. At rotation 1, runX 10 and runY 4 move the origin by -4 across and 10
            // up, in step with case 1 of Measure.
            switch (s->rotation) {
                case 0:
                    s->ox += runX, s->oy += runY;
                    break;
                case 1:
                    s->ox -= runY, s->oy += runX;
                    break;
                case 2:
                    s->ox -= runX, s->oy -= runY;
                    break;
                default:
                    s->ox += runY, s->oy -= runX;
                    break;
            }
            // Quarter turns add up modulo four: 3 and 2 give 5, which is 1. This comes after the
            // switch, which needs the enclosing rotation.
            s->rotation = (s->rotation + orientation) & 3;
            // The nested store's box: the extent above its baseline and the one below it.
            s->ascent = extentP;
            s->descent = extentQ;
        };
        table.EndEmbeddedRun = [](LineDrawCallbacks* t) {
            AtomSearch* s = Of(t);
            if (s->found) return;
            s->ox = s->savedOx, s->oy = s->savedOy, s->rotation = s->savedRotation;
            s->ascent = s->savedAscent, s->descent = s->savedDescent;
            // The clusters inside the run were already reported as atoms; the one reported next,
            // after the run, is dropped without being counted, so it shifts no later atom's index.
            s->skipNext = true;
        };
        table.Cluster = [](LineDrawCallbacks* t, int32_t xLeft, int32_t xCenter, int32_t xRight, int32_t cursorOnLeft,
                           int32_t cursorOnRight, int32_t wordBoundaryOnLeft, int32_t, int32_t level) {
            AtomSearch* s = Of(t);
            if (s->found) return;
            if (s->skipNext) {
                s->skipNext = false;
                return;
            }
            // Done for each counted cluster, wanted or not, so that graphics of passed atoms leave
            // the pending list. It must come before Measure, which reads `current`.
            if (s->graphics) s->TakeGraphic(xLeft);
            // The mode is ignored and `found` stays false, so the walk covers the whole line.
            if (s->every) {
                s->Measure(xLeft, xCenter, xRight);
                s->Finish(cursorOnLeft, cursorOnRight, wordBoundaryOnLeft, level);
                s->atom.index = s->counter++;
                s->every->push_back(s->atom);
                return;
            }
            switch (s->mode) {
                case TextLineObject::kByAtomIndex:
                    if (s->counter == s->wanted) {
                        s->Measure(xLeft, xCenter, xRight);
                        s->found = true;
                    }
                    break;
                case TextLineObject::kByTextIndex: {
                    // The cursor on the left is the larger one in right-to-left text, hence the
                    // ordering. The range is half open: cursors 7 and 6 cover text index 6 alone,
                    // and equal cursors cover nothing.
                    const int32_t lo = cursorOnLeft < cursorOnRight ? cursorOnLeft : cursorOnRight;
                    const int32_t hi = cursorOnLeft < cursorOnRight ? cursorOnRight : cursorOnLeft;
                    if (s->textIndex >= lo && s->textIndex < hi) {
                        s->Measure(xLeft, xCenter, xRight);
                        s->found = true;
                    }
                    break;
                }
                default: {
                    // The box is needed for the test itself, so each atom is measured on the way.
                    // All four edges count as inside, and a point on an edge shared by two atoms
                    // goes to the one replayed first.
                    s->Measure(xLeft, xCenter, xRight);
                    const TextLineObject::AtomData& a = s->atom;
                    s->found = a.left <= s->x && s->x <= a.right && a.top <= s->y && s->y <= a.bottom;
                    break;
                }
            }
            if (!s->found) {
                // Raised on a miss only, which leaves the counter at the index of the atom that
                // was hit.
                ++s->counter;
                return;
            }
            s->Finish(cursorOnLeft, cursorOnRight, wordBoundaryOnLeft, level);
        };
    }

    void Finish(int32_t cursorOnLeft, int32_t cursorOnRight, int32_t wordBoundaryOnLeft, int32_t level) {
        atom.bidiLevel = level;
        // Kept in text order: a right-to-left atom's left edge is its end.
        const bool rtl = (level & 1) != 0;
        // At level 1, a left cursor of 7 and a right cursor of 6 give begin 6 and end 7.
        atom.begin = rtl ? cursorOnRight : cursorOnLeft;
        atom.end = rtl ? cursorOnLeft : cursorOnRight;
        atom.wordBoundaryOnLeft = wordBoundaryOnLeft != 0;
    }
};

}  // namespace

bool TextLineObject::LookupAtom(int32_t mode, int32_t x, int32_t y, int32_t textIndex, int32_t atomIndex) {
    // Without a recording or a match the cached atom is left untouched and false is returned. The
    // callers hold the engine lock around this call.
    if (!m_recording) return false;
    AtomSearch search(mode, x, y, textIndex, atomIndex, fit.ascent, fit.descent, m_lineRotation);
    search.graphics = &m_graphicPlaces;
    ++m_walkDepth;
    ReplayDrawRecording(m_recording, &search.table);
    --m_walkDepth;
    if (!search.found) return false;
    m_atom = search.atom;
    // A single search does not fill in the atom's own index; the counter supplies it, and AtomAt
    // compares against it.
    m_atom.index = search.counter;
    return true;
}

std::vector<TextLineObject::AtomData> TextLineObject::AllAtoms() {
    std::vector<AtomData> out;
    if (!m_recording) return out;
    out.reserve(size_t(m_atomCount));
    // The mode and the wanted index play no part once `every` is set. The one-entry cache is
    // neither read nor changed, and the caller takes the engine lock.
    AtomSearch search(kByAtomIndex, 0, 0, 0, -1, fit.ascent, fit.descent, m_lineRotation);
    search.graphics = &m_graphicPlaces;
    search.every = &out;
    ++m_walkDepth;
    ReplayDrawRecording(m_recording, &search.table);
    --m_walkDepth;
    return out;
}

const TextLineObject::AtomData& TextLineObject::AtomAt(Env* env, int32_t a) {
    // Checked before the lock is taken, since a script error jumps past destructors. The reference
    // returned is to the cache itself and shows another atom after the next successful lookup.
    if (a < 0 || a >= m_atomCount) CallerTop(env)->throwRangeError(ErrorId::kIndexOutOfBounds);
    if (a != m_atom.index) {
        TextEngineLock::Scope engine;
        LookupAtom(kByAtomIndex, 0, 0, 0, a);
    }
    return m_atom;
}

ScriptObject* TextLineObject::getAtomBounds(Env* env, Self* self, int32_t atomIndex) {
    const AtomData& a = self->AtomAt(env, atomIndex);
    return Top(env)->newRectangle(a.left / kLayoutUnits, a.top / kLayoutUnits, (a.right - a.left) / kLayoutUnits,
                                  (a.bottom - a.top) / kLayoutUnits);
}

double TextLineObject::getAtomCenter(Env* env, Self* self, int32_t atomIndex) {
    return self->AtomAt(env, atomIndex).center / kLayoutUnits;
}

int32_t TextLineObject::getAtomBidiLevel(Env* env, Self* self, int32_t atomIndex) {
    return self->AtomAt(env, atomIndex).bidiLevel;
}

String* TextLineObject::getAtomTextRotation(Env* env, Self* self, int32_t atomIndex) {
    return NameOf(Core(env), kLineRotations, self->AtomAt(env, atomIndex).rotation);
}

int32_t TextLineObject::getAtomTextBlockBeginIndex(Env* env, Self* self, int32_t atomIndex) {
    return self->AtomAt(env, atomIndex).begin;
}

int32_t TextLineObject::getAtomTextBlockEndIndex(Env* env, Self* self, int32_t atomIndex) {
    return self->AtomAt(env, atomIndex).end;
}

bool TextLineObject::getAtomWordBoundaryOnLeft(Env* env, Self* self, int32_t atomIndex) {
    return self->AtomAt(env, atomIndex).wordBoundaryOnLeft;
}

ScriptObject* TextLineObject::getAtomGraphic(Env* env, Self* self, int32_t atomIndex) {
    // The atom's graphic is a position in m_graphicPlaces, and the same position is used in
    // m_graphicElements, so the two lists must keep the same order. An atom without a graphic has
    // -1 and gives null.
    const int32_t k = self->AtomAt(env, atomIndex).graphic;
    ScriptObject* elements = self->m_graphicElements;
    if (k < 0 || !elements || uint32_t(k) >= elements->getLengthProperty()) return nullptr;
    const Atom a = elements->getUintProperty(uint32_t(k));
    if (!isObjectAtom(a) || isNull(a)) return nullptr;
    return static_cast<ContentElementObject*>(atomPtr(a))->graphic;
}

int32_t TextLineObject::getAtomIndexAtPoint(Env*, Self* self, double x, double y) {
    // Stage pixels to whole twips, into the line's space.
    double tx = std::isnan(x) ? 0 : std::trunc(x * 20), ty = std::isnan(y) ? 0 : std::trunc(y * 20);
    self->fromStage(&tx, &ty);
    const int32_t px = ToLayoutUnits(tx / 20), py = ToLayoutUnits(ty / 20);
    TextEngineLock::Scope engine;
    // A hit also fills the cache, so asking for this atom's bounds next needs no second replay.
    return self->LookupAtom(kByPoint, px, py, 0, 0) ? self->m_atom.index : -1;
}

int32_t TextLineObject::getAtomIndexAtCharIndex(Env*, Self* self, int32_t charIndex) {
    TextEngineLock::Scope engine;
    // Gives -1 when no atom's text range holds the index.
    return self->LookupAtom(kByTextIndex, 0, 0, charIndex, 0) ? self->m_atom.index : -1;
}

}  // namespace kestrel_api
