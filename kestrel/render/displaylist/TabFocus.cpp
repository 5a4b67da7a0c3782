// Keyboard navigation between the interactive objects of a display list: the tab order, the
// moves of Tab and Shift+Tab, the focus highlight, and Enter or Space pressing a focused button.
#include <cmath>
#include <cstdint>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/ScriptThread.h"
#include "kestrel/text/field/EditText.h"

namespace {

// The transitions a key press of a focused button runs: as a press, then as a release.
constexpr int kPressTransition = 2;
constexpr int kReleaseTransition = 3;

// From this version on every line of the text engine is in the tab order.
constexpr int32_t kTextLineTabVersion = 10;

bool IsSpriteKind(const SObject* n) { return n->kind == kCharSprite || n->kind == kCharSpriteExternal; }

// The sort key of a position: rows count six times as much as columns.
int32_t TabKeyOf(const SRECT& r) { return r.xmin / 3 + r.ymin * 2; }

// Where the object is on the screen for the tab order; an object made by a script, which has
// no character to tell its kind, by its bounds.
SRECT TabBoundsOf(const SObject* n) {
    SRECT r = n->GetFocusBounds(false);
    if (r.IsEmpty() && !n->character) r = n->GetBounds(true, false);
    return r;
}

}  // namespace

// The scripts' answer where they give one, else the clip's own property with its default.
static bool TabFocusProperty(DisplayList& list, const SObject* n, const char* name, bool fallback) {
    if (list.script3Focus.property) {
        const int32_t v = list.script3Focus.property(n, name);
        if (v >= 0) return v != 0;
    }
    return n->GetBooleanProperty(name, fallback);
}

// Whether the objects below `n` may take part in the tab order: never below a button, else as
// the scripts or the clip's own property say.
static bool TabChildrenOpen(DisplayList& list, const SObject* n) {
    if (n->kind == kCharButton) return false;
    const int32_t byScript = list.script3Focus.property ? list.script3Focus.property(n, "tabChildren") : -1;
    if (byScript >= 0) return byScript != 0;
    return !(IsSpriteKind(n) || n->kind == kCharRoot) || n->GetBooleanProperty("tabChildren", true);
}

// Buttons and clips show the highlight (and objects that scripts made, which are no fields),
// when their focus-rectangle setting (or the movie's default) asks for it.
static void ShowFocusHighlightOn(DisplayList& list, SObject* node) {
    if (!node || node->destroyed || !(node->kind == kCharButton || IsSpriteKind(node) || !node->character)) return;
    int32_t setting = list.script3Focus.property ? list.script3Focus.property(node, "focusRect") : -1;
    if (setting < 0) setting = node->GetFocusRect();
    const bool shown = setting < 0 ? list.focusRectDefault : setting != 0;
    if (!shown || list.tabFocusRect.IsEmpty()) return;
    list.focusRectNode = node;
    list.focusRect = list.tabFocusRect;
    list.AddDirtyRect(list.focusRect);
}

// Whether the node's timeline belongs to a movie whose root is placed at the settings dialog's
// level.
static bool InSettingsDialogLevel(const SObject* node) {
    const ScriptThread* t = node->thread;
    const ScriptPlayer* movie = t ? t->movie : nullptr;
    return movie && movie->rootObject && !movie->loadParent && movie->depth == ScriptPlayer::kSettingsFirstLevel;
}

int32_t DisplayList::ActiveMovieVersion() {
    if (playerActiveMovieVersion) return playerActiveMovieVersion();
    if (const int32_t running = RunningActionVersion()) return running;
    return MovieVersion(Root()->ChildAtDepth(0));
}

bool DisplayList::IsTabEnabled(const SObject* node, int32_t* tabIndex) {
    if (tabIndex) *tabIndex = -1;
    if (!node || node->destroyed) return false;
    bool enabled = false;
    // Objects of ActionScript 3 movies are judged by their class.
    const int32_t byScript = script3Focus.property ? script3Focus.property(node, "tabFocusable") : -1;
    const bool asButton = IsSpriteKind(node) && node->ActsAsButton();
    if (byScript >= 0) {
        // A line of the text engine takes part whatever its own settings say (they cannot be
        // set on a line); its scripts answer "textLine" with 1.
        enabled = byScript != 0 || (ActiveMovieVersion() >= kTextLineTabVersion &&
                                    script3Focus.property(node, "textLine") == 1);
    } else if (node->kind == kCharButton || asButton) {
        enabled = TabFocusProperty(*this, node, "tabEnabled", true);
    } else if (node->kind == kCharEditText) {
        // Fields that cannot be typed into are passed over.
        const EditText* field = node->TextField();
        enabled = field && !field->IsReadOnly() && TabFocusProperty(*this, node, "tabEnabled", true);
    } else if (IsSpriteKind(node)) {
        // A plain clip takes part only when it asks to.
        const bool wanted = node->tabIndex != -1 || TabFocusProperty(*this, node, "tabEnabled", false);
        enabled = wanted && TabFocusProperty(*this, node, "tabEnabled", true);
    }
    if (enabled && tabIndex && node != Root()) *tabIndex = node->tabIndex;
    return enabled;
}

void DisplayList::CollectTabObjects(SObject* parent, bool* sawTabIndex, std::vector<SObject*>* out) {
    // Too deep for the stack: the list halts and the order holds what was collected.
    if (StackShort()) return;
    for (SObject* child = parent->firstChild; child; child = child->nextSibling) {
        if (child->destroyed) continue;
        // From the first object with an index on, only indexed objects count: also when that
        // object is hidden or outside the dialog's level, and so takes no part itself.
        if (child->tabIndex != -1 && !*sawTabIndex) {
            *sawTabIndex = true;
            out->clear();
        }
        if (!(child->flags & SObject::kVisible)) continue;
        // While the settings dialog is open only its level takes part.
        if (settingsDialogActive && !InSettingsDialogLevel(child)) continue;
        int32_t index = -1;
        if (IsTabEnabled(child, &index) && (index != -1 || !*sawTabIndex)) out->push_back(child);
        if (TabChildrenOpen(*this, child)) CollectTabObjects(child, sawTabIndex, out);
    }
}

bool DisplayList::TakesFocusByPointer(const SObject* node) {
    if (!node || node->destroyed || !Holds(node) || !IsTabEnabled(node, nullptr)) return false;
    for (const SObject* p = node->parent; p; p = p->parent)
        if (!TabChildrenOpen(*this, p)) return false;
    return true;
}

void DisplayList::RestoreLastTabFocus() {
    if (tabFocus || (keyboardFocus && !keyboardFocus->destroyed)) return;
    SObject* last = lastTabFocus;
    if (!last || last->destroyed || !Holds(last)) return;
    tabFocus = last;
    tabFocusRect = TabBoundsOf(last);
}

std::vector<DisplayList::TabEntry> DisplayList::BuildTabOrder() {
    bool sawTabIndex = false;
    std::vector<SObject*> objects;
    CollectTabObjects(Root(), &sawTabIndex, &objects);
    std::vector<TabEntry> order;
    order.reserve(objects.size());
    for (SObject* o : objects) {
        TabEntry e;
        e.object = o;
        e.bounds = TabBoundsOf(o);
        e.key = o->tabIndex != -1 ? o->tabIndex : TabKeyOf(e.bounds);
        order.push_back(e);
    }
    // A stable sort: equal keys keep the order of the display list.
    for (size_t i = 1; i < order.size(); ++i)
        for (size_t j = i; j > 0 && order[j].key < order[j - 1].key; --j) std::swap(order[j], order[j - 1]);
    if (sawTabIndex)
        for (size_t i = 0; i < order.size(); ++i) order[i].key = int32_t(i);
    return order;
}

bool DisplayList::TabNext(bool backward, int32_t* wrapped) {
    if (wrapped) *wrapped = 0;
    if (tabFocus && tabFocus->destroyed) tabFocus = nullptr;
    // A holder the focus reached otherwise (a click, a script) is where Tab goes on from.
    if (keyboardFocus && !keyboardFocus->destroyed && keyboardFocus != tabFocus && Holds(keyboardFocus)) {
        tabFocus = keyboardFocus;
        tabFocusRect = TabBoundsOf(keyboardFocus);
    }
    // Movies before version 9 (and a player that shuts down) start before every object and
    // hear of no focus change; later ones start from a point above and left of the stage.
    const bool tellScripts = ActiveMovieVersion() >= kFocusEventsVersion;
    const int32_t f = GetSubpixelFactor();
    int32_t a = tellScripts ? (-10 * f) / 3 - 20 * f : -1;
    if (tabFocus) a = tabFocus->tabIndex != -1 ? tabFocus->tabIndex : TabKeyOf(tabFocusRect);
    // The older ones lose the highlight first, also when the focus then stays.
    if (!tellScripts) HideFocusHighlight();
    std::vector<TabEntry> order = BuildTabOrder();
    const bool shift = backward;
    if (order.empty()) {
        // Nothing to move to: the holder keeps the keyboard focus (a field keeps its typing),
        // only Tab's own focus and the highlight go.
        if (tabFocus) lastTabFocus = tabFocus;
        tabFocus = nullptr;
        tabFocusRect.SetEmpty();
        if (wrapped) *wrapped = backward ? -1 : 1;
        if (tellScripts && !(script3Focus.keyFocusChange && script3Focus.keyFocusChange(nullptr, shift)))
            HideFocusHighlight();
        return false;
    }
    const int32_t n = int32_t(order.size());
    if (tabFocus && tabFocus->tabIndex != -1) {
        for (int32_t i = 0; i < n; ++i)
            if (order[i].object == tabFocus) a = order[i].key;
    }
    int32_t i = -1;
    if (!backward) {
        for (int32_t k = 0; k < n && i < 0; ++k)
            if (order[k].key > a) i = k;
        if (i >= 0 && order[i].object == tabFocus) i = i + 1 < n ? i + 1 : -1;
        if (i < 0) {
            if (wrapped) {
                *wrapped = 1;
                return false;
            }
            i = order[0].object == tabFocus && n > 1 ? 1 : 0;
        }
    } else {
        if (a == -1) {
            i = n - 1;
        } else {
            for (int32_t k = n - 1; k >= 0 && i < 0; --k)
                if (order[k].key < a) i = k;
            if (i >= 0 && order[i].object == tabFocus) i = i - 1;
        }
        if (i < 0) {
            if (wrapped) {
                *wrapped = -1;
                return false;
            }
            i = order[n - 1].object == tabFocus && n > 1 ? n - 2 : n - 1;
        }
    }
    SObject* chosen = order[i].object;
    // The movie's scripts may keep the focus where it is.
    if (tellScripts && script3Focus.keyFocusChange && script3Focus.keyFocusChange(chosen, shift)) {
        if (wrapped) *wrapped = 0;
        return false;
    }
    // The scripts may have removed it meanwhile.
    if (chosen->destroyed || !Holds(chosen)) return false;
    tabFocus = chosen;
    tabFocusRect = order[i].bounds;
    SetTabFocus(chosen, kFocusByKeys, true);
    return true;
}

namespace {

// The length of the gap between `r` and the focus `f` (0 on an axis where they overlap).
double ArrowGap(const SRECT& f, const SRECT& r) {
    auto gap = [](int32_t aMin, int32_t aMax, int32_t bMin, int32_t bMax) {
        if (aMin - bMax > 0) return double(aMin) - bMax;
        if (bMin - aMax > 0) return double(bMin) - aMax;
        return 0.0;
    };
    return std::hypot(gap(f.xmin, f.xmax, r.xmin, r.xmax), gap(f.ymin, f.ymax, r.ymin, r.ymax));
}

}  // namespace

bool DisplayList::ArrowNavigate(int32_t direction) {
    if (tabFocus && tabFocus->destroyed) tabFocus = nullptr;
    if (!tabFocus || direction < kArrowUp || direction > kArrowLeft) return false;
    const bool tellScripts = ActiveMovieVersion() >= kFocusEventsVersion;
    if (!tellScripts) HideFocusHighlight();
    const SRECT f = tabFocusRect;
    const bool vertical = direction == kArrowUp || direction == kArrowDown;
    // The cross axis: across the direction of the move.
    auto crossMin = [vertical](const SRECT& r) { return vertical ? r.xmin : r.ymin; };
    auto crossMax = [vertical](const SRECT& r) { return vertical ? r.xmax : r.ymax; };
    auto overlaps = [&](const SRECT& r) { return crossMin(r) <= crossMax(f) && crossMax(r) >= crossMin(f); };
    std::vector<TabEntry> order = BuildTabOrder();
    const TabEntry* best = nullptr;
    for (const TabEntry& n : order) {
        const SRECT& c = n.bounds;
        if (n.object == tabFocus || c.IsEmpty()) continue;
        const bool inDirection = direction == kArrowUp      ? c.ymax < f.ymax
                                 : direction == kArrowDown  ? f.ymax < c.ymax
                                 : direction == kArrowRight ? f.xmax < c.xmax
                                                            : c.xmin < f.xmin;
        if (!inDirection) continue;
        if (!best) {
            best = &n;
            continue;
        }
        const SRECT& b = best->bounds;
        const bool nearer = ArrowGap(f, c) < ArrowGap(f, b);
        bool take = nearer;
        if (crossMax(f) >= crossMin(b) && (overlaps(c) || overlaps(b))) {
            // Objects in line with the focus come before those beside it.
            take = overlaps(c) && overlaps(b) ? nearer : overlaps(c);
        } else if (crossMax(f) < crossMin(b) && overlaps(c)) {
            take = true;
        } else if (direction == kArrowDown && ((c.ymin > f.ymax) != (b.ymin > f.ymax))) {
            take = !(c.ymin > f.ymax);
        }
        if (take) best = &n;
    }
    if (!best) {
        // The focus stays: older movies show its highlight again.
        if (!tellScripts) ShowFocusHighlightOn(*this, tabFocus);
        return false;
    }
    SObject* chosen = best->object;
    if (tellScripts && script3Focus.keyFocusChange && script3Focus.keyFocusChange(chosen, false)) return false;
    if (chosen->destroyed || !Holds(chosen)) return false;
    SetTabFocus(chosen, kFocusByKeys, true);
    return tabFocus == chosen;
}

void DisplayList::MoveFocusHolder(SObject* node) {
    SObject* old = keyboardFocus && !keyboardFocus->destroyed ? keyboardFocus : nullptr;
    if (old == node) {
        // A holder that went is no holder.
        keyboardFocus = node;
        return;
    }
    if (moveFocus)
        moveFocus(node);
    else
        keyboardFocus = node;
    if (script3Focus.moved) script3Focus.moved(old, keyboardFocus);
}

void DisplayList::SetTabFocus(SObject* node, int32_t reason, bool highlight) {
    HideFocusHighlight();
    if (node && (node->destroyed || !Holds(node))) return;
    SObject* old = keyboardFocus && !keyboardFocus->destroyed ? keyboardFocus : nullptr;
    if (!node) {
        // Where Tab goes on from once nothing has the focus.
        SObject* leaving = tabFocus && !tabFocus->destroyed ? tabFocus : old;
        if (leaving) lastTabFocus = leaving;
    }
    MoveFocusHolder(node);
    // Handlers of the move may have removed it, or sent the focus elsewhere.
    if (node && (node->destroyed || keyboardFocus != node)) {
        tabFocus = keyboardFocus;
        return;
    }
    tabFocus = node;
    tabFocusRect = node ? TabBoundsOf(node) : SRECT();
    if (!node) return;
    if (EditText* field = node->TextField()) {
        // A field reached by keys has all of its text selected.
        if (reason == kFocusByKeys) field->SetSelection(0, field->TextLength());
        node->Modify(SObject::kChanged);
        return;
    }
    if (highlight) ShowFocusHighlightOn(*this, node);
}

void DisplayList::HideFocusHighlight() {
    if (!focusRect.IsEmpty()) AddDirtyRect(focusRect);
    focusRect.SetEmpty();
    focusRectNode = nullptr;
}

void DisplayList::FollowFocusHighlight()
{
    if (!focusRectNode || focusRect.IsEmpty() || focusRectNode->destroyed)
        return;
    const SRECT now = TabBoundsOf(focusRectNode);
    if (now.IsEmpty() || now == focusRect)
        return;
    AddDirtyRect(focusRect);
    focusRect = now;
    if (focusRectNode == tabFocus)
        tabFocusRect = now;
    AddDirtyRect(focusRect);
}

void DisplayList::SyncTabFocus() {
    if (!tabFocusLost) return;
    tabFocusLost = false;
    // The scripts gave the focus to something meanwhile.
    if (tabFocus || (keyboardFocus && !keyboardFocus->destroyed)) return;
    for (const TabEntry& e : BuildTabOrder()) {
        if (e.bounds == lostTabFocusRect) {
            SetTabFocus(e.object, kFocusByKeys, true);
            return;
        }
    }
    TabNext(false);
}

void DisplayList::EnterSettingsDialogFocus() {
    if (settingsDialogActive) return;
    SObject* held = keyboardFocus && !keyboardFocus->destroyed ? keyboardFocus : tabFocus;
    focusBeforeDialog = held && !held->destroyed ? held : nullptr;
    highlightBeforeDialog = !focusRect.IsEmpty();
    SetTabFocus(nullptr, kFocusBySettingsDialog, true);
    settingsDialogActive = true;
}

void DisplayList::LeaveSettingsDialogFocus() {
    if (!settingsDialogActive) return;
    settingsDialogActive = false;
    SObject* back = focusBeforeDialog;
    const bool highlight = highlightBeforeDialog;
    focusBeforeDialog = nullptr;
    highlightBeforeDialog = false;
    if (!back || back->destroyed || !Holds(back)) return;
    // Given back as it was taken: with its highlight, or as by the pointer without one.
    SetTabFocus(back, highlight ? kFocusBySettingsDialog : kFocusByPointer, highlight);
    if (!highlight) HideFocusHighlight();
}

void DisplayList::DropSettingsDialogFocus() {
    settingsDialogActive = false;
    highlightBeforeDialog = false;
    focusBeforeDialog = nullptr;
}

void DisplayList::WindowActivated(bool active) {
    if (!active) {
        SObject* held = keyboardFocus && !keyboardFocus->destroyed ? keyboardFocus : tabFocus;
        if (!held || held->destroyed) return;
        focusBeforeDeactivation = held;
        highlightBeforeDeactivation = !focusRect.IsEmpty();
        SetTabFocus(nullptr, kFocusByActivation, true);
        return;
    }
    SObject* back = focusBeforeDeactivation;
    focusBeforeDeactivation = nullptr;
    // Something else took the focus meanwhile (a script), or the object left.
    if (!back || back->destroyed || !Holds(back) || (keyboardFocus && !keyboardFocus->destroyed)) return;
    SetTabFocus(back, kFocusByActivation, highlightBeforeDeactivation);
}

bool DisplayList::ActivateFocus() {
    SObject* node = tabFocus && !tabFocus->destroyed && Holds(tabFocus) ? tabFocus : nullptr;
    if (!node) return false;
    // The script side knows which of its objects act as buttons.
    if (script3Focus.activated && script3Focus.activated(node)) return true;
    if (IsScript3(node) || !(node->kind == kCharButton || (IsSpriteKind(node) && node->ActsAsButton()))) return false;
    if (isEnabled && !isEnabled(node)) return false;
    RunButtonTransition(node, kPressTransition);
    if (!node->destroyed) RunButtonTransition(node, kReleaseTransition);
    return true;
}
