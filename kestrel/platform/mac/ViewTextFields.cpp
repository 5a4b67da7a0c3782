// The view's side of classic text fields: a press on a selectable field gives it the keyboard
// focus and places its caret, drags select, keys and typed text go to the focused field, the
// wheel scrolls the field under the pointer, and the focused field's caret blinks.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/PlatformSystem.h"
#include "kestrel/platform/host/Clipboard.h"
#include "kestrel/platform/host/KeySymbols.h"
#include "kestrel/platform/mac/View.h"
#include "kestrel/player/CorePlayer.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/text/field/EditText.h"
#include "kestrel/text/field/FieldInternal.h"

namespace coreplayer {

namespace {

constexpr double kFieldTwipsPerPixel = 20;
// A second press this close (view pixels) and this soon counts as a repeated click.
constexpr int32_t kFieldClickSlop = 3;
// The caret changes after this many sixtieths of a second.
constexpr int64_t kCaretBlinkTicks = 35;

int64_t CaretTicksNow() { return fieldinternal::MonotonicMs() * 60 / 1000; }

// The topmost visible text field in the subtree whose rectangle holds the stage point, with
// the point in the field's own twips.
void FindFieldAt(SObject* n, SPOINT stage, SObject** found, SPOINT* local) {
    if (!n || n->destroyed || !(n->flags & SObject::kVisible)) return;
    if (EditText* field = n->TextField()) {
        const SMATRIX m = n->GetConcatenatedMatrix(true);
        SMATRIX inverse;
        const int32_t version = field->GetMovieVersion();
        if (m.Invert(inverse, version >= 8)) {
            const SPOINT p = inverse.TransformPoint(stage);
            const SRECT& r = field->definedBounds;
            if (!fieldinternal::RectIsEmpty(r) && p.x >= r.xmin && p.x <= r.xmax && p.y >= r.ymin && p.y <= r.ymax) {
                *found = n;
                *local = p;
            }
        }
    }
    for (SObject* c = n->firstChild; c; c = c->nextSibling) FindFieldAt(c, stage, found, local);
}

// The desktop's clipboard for text fields: plain text in the movie's encoding.
class DesktopFieldClipboard : public FieldClipboard {
public:
    bool HasText() override { return PlatformClipboardHasText(); }
    std::optional<std::string> GetText(int32_t movieVersion) override {
        char* buffer = nullptr;
        const char* text = PlatformGetClipboardText(&buffer, movieVersion);
        std::optional<std::string> out;
        if (text && *text) out = std::string(text);
        PlatformFreeClipboardText(buffer);
        return out;
    }
    void SetText(const std::string& bytes, int32_t movieVersion) override {
        PlatformSetClipboardText(bytes.c_str(), movieVersion);
    }
    void SetRichText(const std::string& richText, const std::string& plainText, int32_t) override {
        PlatformSetClipboardRichText(richText.c_str(), plainText.c_str());
    }
    std::optional<std::string> GetRichText() override {
        char* rich = PlatformGetClipboardRichText();
        std::optional<std::string> out;
        if (rich) out = std::string(rich);
        PlatformFreeClipboardText(rich);
        return out;
    }
};

}  // namespace

void View::UseDesktopClipboardForTextFields() {
    static DesktopFieldClipboard desktop;
    if (FieldClipboard::Current() != &desktop) FieldClipboard::Set(&desktop);
}

SObject* View::FocusedTextFieldNode() const {
    SObject* n = displayList ? displayList->keyboardFocus : nullptr;
    return n && !n->destroyed && n->TextField() ? n : nullptr;
}

SObject* View::ScriptFocusObject() const {
    SObject* n = displayList ? displayList->keyboardFocus : nullptr;
    return n && !n->destroyed && player && player->rootMovie && player->rootMovie->IsActionScript3() ? n : nullptr;
}

int32_t View::EditMenuState() const {
    SObject* node = FocusedTextFieldNode();
    // Script objects decide what the commands do: they all apply.
    if (!node && editCommandToScriptFocus && ScriptMovieTypesIntoFocus())
        return EditText::kMenuCut | EditText::kMenuCopy | EditText::kMenuPaste | EditText::kMenuClear |
               EditText::kMenuSelectAll;
    return node ? node->TextField()->GetEditMenuState() : 0;
}

int32_t View::ContextTextAt(int32_t x, int32_t y, std::string* url, std::string* target, SObject** fieldNode) const {
    SPOINT local{0, 0};
    SObject* node = TextFieldAt(x, y, &local);
    EditText* field = node ? node->TextField() : nullptr;
    if (fieldNode) *fieldNode = field ? node : nullptr;
    if (!field) return kContextNoText;
    std::string window;
    if (const std::string* link = field->LinkAtPoint(local.x, local.y, &window)) {
        if (url) *url = *link;
        if (target) *target = window;
        return kContextLink;
    }
    return field->IsReadOnly() ? kContextNoText : kContextEditableText;
}

int32_t View::FocusContextText() const {
    if (SObject* node = FocusedTextFieldNode()) return node->TextField()->IsReadOnly() ? kContextNoText : kContextEditableText;
    return ScriptFocusObject() ? kContextEditableText : kContextNoText;
}

bool View::PerformEditCommand(int32_t specialKey) {
    KestrelKey key;
    key.charCode = specialKey;
    key.special = true;
    key.translated = true;
    return HandleKeyPress(&key, false, nullptr);
}

bool View::StageTwipsAt(int32_t x, int32_t y, SPOINT* out) const {
    double stageX = x, stageY = y;
    if (screen_ && !screen_->ViewToStage(x, y, &stageX, &stageY)) return false;
    auto twips = [](double v) {
        return int32_t(std::clamp(std::floor(v * kFieldTwipsPerPixel), double(INT32_MIN / 2), double(INT32_MAX / 2)));
    };
    *out = SPOINT{twips(stageX), twips(stageY)};
    return true;
}

bool View::UpdateLinkHovers(int32_t x, int32_t y) {
    SObject* root = displayList ? displayList->Root() : nullptr;
    SPOINT stage;
    if (!root || !StageTwipsAt(x, y, &stage)) return false;
    bool changed = false;
    ForEachInSubtree(root, [&](SObject* n) {
        if (n->destroyed || !(n->flags & SObject::kVisible)) return false;
        EditText* field = n->TextField();
        if (!field || !field->HasStyleSheet()) return true;
        SMATRIX inverse;
        // A field squashed to nothing has no point under the pointer: its links are left.
        const bool placed = n->GetConcatenatedMatrix(true).Invert(inverse, field->GetMovieVersion() >= 8);
        const SPOINT p = placed ? inverse.TransformPoint(stage) : SPOINT{INT32_MIN / 2, INT32_MIN / 2};
        if (field->UpdateLinkHover(p.x, p.y, mouse.leftDown)) {
            n->Modify(SObject::kChanged);
            changed = true;
        }
        return true;
    });
    return changed;
}

SObject* View::TextFieldAt(int32_t x, int32_t y, SPOINT* local) const {
    SObject* root = displayList ? displayList->Root() : nullptr;
    SPOINT stage;
    if (!root || !StageTwipsAt(x, y, &stage)) return nullptr;
    SObject* found = nullptr;
    FindFieldAt(root, stage, &found, local);
    return found;
}

bool View::FieldInputClient::HasScriptObject() {
    return node && view_->textFieldHasScript && view_->textFieldHasScript(node);
}

bool View::FieldInputClient::TextInput(const std::u16string& text) {
    return !node || !view_->textFieldInput || view_->textFieldInput(node, text);
}

void View::FieldInputClient::FollowLink(const std::string& url, const std::string& target) {
    // The view follows it once the release is through, as for a field that tells no one.
    if (EditText* field = node && !node->destroyed ? node->TextField() : nullptr)
        field->followedLink = std::make_pair(url, target);
}

void View::FieldInputClient::CommitComposition() { view_->CompositionAbandoned(true); }

void View::FieldInputClient::SelectInComposition(int32_t start, int32_t end) {
    if (!view_->inImeClientCall) view_->client_->CompositionSelectionChanged(start, end);
}

void View::FieldInputClient::ResetCaretBlink() { view_->ResetCaretBlink(); }

std::optional<std::string> View::FieldInputClient::CopyRichText() {
    if (!node || !view_->textFieldCopyRichText) return std::nullopt;
    return view_->textFieldCopyRichText(node);
}

bool View::FieldInputClient::PasteRichText(const std::string& richText) {
    return node && view_->textFieldPasteRichText && view_->textFieldPasteRichText(node, richText);
}

EditText* View::InputField(SObject* node) {
    EditText* field = node->TextField();
    field->client = &fieldClient_;
    fieldClient_.node = node;
    return field;
}

bool View::FocusTextField(SObject* node) {
    SObject* old = FocusedTextFieldNode();
    if (old == node || !displayList) return old == node;
    return MoveFocusByPointer(node);
}

bool View::MoveFocusByPointer(SObject* node) {
    DisplayList& list = *displayList;
    if (list.script3Focus.pointerFocusChange && list.script3Focus.pointerFocusChange(node)) return false;
    // The listeners may have taken the object away meanwhile.
    if (node && (node->destroyed || !list.Holds(node))) return false;
    MoveFocusWithFields([&] { list.SetTabFocus(node, DisplayList::kFocusByPointer, false); });
    return node && list.keyboardFocus == node;
}

void View::FocusPressedObject(int32_t x, int32_t y) {
    DisplayList* list = displayList;
    SPOINT stage;
    SObject* hit = nullptr;
    if (!list || !list->script3Focus.pressedObject || !StageTwipsAt(x, y, &stage) ||
        !list->script3Focus.pressedObject(stage, &hit)) {
        FocusTextField(nullptr);
        return;
    }
    // What cannot take the focus (the stage, a plain sprite) takes it away from the holder.
    SObject* to = hit && list->TakesFocusByPointer(hit) ? hit : nullptr;
    SObject* held = list->keyboardFocus && !list->keyboardFocus->destroyed ? list->keyboardFocus : nullptr;
    if (to != held) MoveFocusByPointer(to);
}

void View::WindowActivated(bool active) {
    if (!MoveFocusForActivation(active)) return;
    if (runActions) runActions();
    UpdateScreen();
}

bool View::MoveFocusForActivation(bool active) {
    if (!displayList || !MovieRunning()) return false;
    MoveFocusWithFields([&] { displayList->WindowActivated(active); });
    return true;
}

bool View::MoveFocusForSettingsDialog(bool shown) {
    if (!displayList || !MovieRunning()) return false;
    MoveFocusWithFields([&] {
        if (shown)
            displayList->EnterSettingsDialogFocus();
        else
            displayList->LeaveSettingsDialogFocus();
    });
    return true;
}

void View::MoveFocusWithFields(const std::function<void()>& move) {
    SObject* old = FocusedTextFieldNode();
    // The old field still tells this view while it hears that the focus goes.
    if (old) InputField(old);
    move();
    if (old && !old->destroyed) old->TextField()->client = nullptr;
    fieldClient_.node = nullptr;
    // Where the list moved the focus without its fields' own part, the view does it.
    SObject* now = FocusedTextFieldNode();
    if (old && old != now && !old->destroyed) {
        EditText* field = InputField(old);
        if (field->HasFocus()) field->OnFocusChanged(false);
        field->client = nullptr;
        fieldClient_.node = nullptr;
        old->Modify(SObject::kChanged);
    }
    if (now) {
        EditText* field = InputField(now);
        if (!field->HasFocus()) field->OnFocusChanged(true);
        now->Modify(SObject::kChanged);
        ResetCaretBlink();
    }
}

void View::ResetCaretBlink() {
    caretChangeTicks_ = CaretTicksNow();
    if (SObject* node = FocusedTextFieldNode()) {
        EditText* field = node->TextField();
        if (!field->CaretPhase()) {
            field->SetCaretPhase(true);
            node->Modify(SObject::kChanged);
        }
    }
}

void View::BlinkCaret() {
    SObject* node = FocusedTextFieldNode();
    if (!node) return;
    EditText* field = node->TextField();
    // The selection follows a pointer held past the field's edge.
    if (fieldPressed_) {
        const int32_t v = field->scrollV, h = field->scrollH;
        field->DragAutoScroll();
        if (field->scrollV != v || field->scrollH != h) {
            node->Modify(SObject::kChanged);
            if (textFieldScrolled) textFieldScrolled(node);
        }
    }
    const int64_t now = CaretTicksNow();
    if (now - caretChangeTicks_ < kCaretBlinkTicks) return;
    caretChangeTicks_ = now;
    field->SetCaretPhase(!field->CaretPhase());
    node->Modify(SObject::kChanged);
}

void View::TextFieldChanged(SObject* node) {
    EditText* field = node->TextField();
    if (field && field->textEdited && textFieldEdited)
        textFieldEdited(node);
    else if (field && textFieldScrolled)
        textFieldScrolled(node);  // keys that move the caret may scroll
    node->Modify(SObject::kChanged);
}

bool View::TextFieldPress(int32_t x, int32_t y, uint32_t modifiers) {
    SPOINT local{0, 0};
    SObject* node = TextFieldAt(x, y, &local);
    EditText* field = node ? node->TextField() : nullptr;
    pressedLinkField_ = nullptr;
    const bool onLink = field && field->LinkAtPoint(local.x, local.y, nullptr);
    if (!field || (!field->IsSelectable() && !onLink)) {
        FocusPressedObject(x, y);
        return false;
    }
    if (!field->IsSelectable()) {
        // A link of a field that cannot be selected is followed on release; the field takes
        // no focus.
        FocusPressedObject(x, y);
        pressedLinkField_ = node;
        field->HandleMouse(local.x, local.y, EditText::kMousePress, 1);
        return true;
    }
    // The movie's scripts may keep the focus where it is: the press then leaves the field be.
    if (!FocusTextField(node)) return false;
    const int64_t now = fieldinternal::MonotonicMs();
    // Repeated within the system's double-click time, as the desktop's own text does.
    if (fieldDoubleClickMs_ < 0) fieldDoubleClickMs_ = PlatformGetDoubleClickMs();
    const bool repeated = std::abs(x - lastFieldPressX_) <= kFieldClickSlop &&
                          std::abs(y - lastFieldPressY_) <= kFieldClickSlop &&
                          now - lastFieldPressMs_ < fieldDoubleClickMs_;
    fieldClickCount_ = repeated ? 2 : 1;
    lastFieldPressMs_ = now;
    lastFieldPressX_ = x;
    lastFieldPressY_ = y;
    field->HandleMouse(local.x, local.y, EditText::kMousePress, fieldClickCount_, (modifiers & kModifierShift) != 0);
    fieldPressed_ = true;
    ResetCaretBlink();
    node->Modify(SObject::kChanged);
    return true;
}

bool View::TextFieldRightPress(int32_t x, int32_t y) {
    SPOINT local{0, 0};
    SObject* node = TextFieldAt(x, y, &local);
    EditText* field = node ? node->TextField() : nullptr;
    if (!field || (!field->IsSelectable() && MovieVersion() >= kRightClickSelectableOnlyVersion)) return false;
    if (FocusedTextFieldNode() == node) return false;
    // The movie's scripts may keep the focus where it is: the field is then left as it was.
    if (!FocusTextField(node)) return false;
    // Over an inline image the field only takes the focus.
    if (!field->HitTestInlineObject(local.x, local.y)) {
        const int32_t at = field->PositionAtPoint(local.x, local.y);
        InputField(node)->SetSelection(at, at);
    }
    ResetCaretBlink();
    node->Modify(SObject::kChanged);
    return true;
}

void View::FollowTextFieldLink(SObject* node) {
    EditText* field = node->TextField();
    if (!field->followedLink) return;
    const auto [url, window] = *field->followedLink;
    field->followedLink.reset();
    if (textFieldLink) textFieldLink(node, url, window);
}

bool View::TextFieldDrag(int32_t x, int32_t y, int32_t type) {
    if (pressedLinkField_ && type == EditText::kMouseRelease) {
        // Released over the same field: its link is followed.
        SPOINT local{0, 0};
        SObject* under = TextFieldAt(x, y, &local);
        const bool same = under && under == pressedLinkField_;
        pressedLinkField_ = nullptr;
        if (!same) return false;
        under->TextField()->HandleMouse(local.x, local.y, EditText::kMouseRelease, 1);
        FollowTextFieldLink(under);
        return true;
    }
    SObject* node = FocusedTextFieldNode();
    if (!fieldPressed_ || !node) return false;
    if (type == EditText::kMouseRelease) fieldPressed_ = false;
    double stageX = x, stageY = y;
    if (screen_ && !screen_->ViewToStage(x, y, &stageX, &stageY)) return false;
    EditText* field = node->TextField();
    SMATRIX inverse;
    if (!node->GetConcatenatedMatrix(true).Invert(inverse, field->GetMovieVersion() >= 8)) return false;
    auto twips = [](double v) {
        return int32_t(std::clamp(std::floor(v * kFieldTwipsPerPixel), double(INT32_MIN / 2), double(INT32_MAX / 2)));
    };
    const SPOINT local = inverse.TransformPoint(SPOINT{twips(stageX), twips(stageY)});
    field->HandleMouse(local.x, local.y, type, -1);
    node->Modify(SObject::kChanged);
    if (type == EditText::kMouseRelease) FollowTextFieldLink(node);
    return true;
}

int32_t View::EditCommandOfShortcut(const KestrelKey& key) {
    if (key.special || !(key.control || key.command)) return 0;
    // The desktop's edit shortcuts stand for the Edit menu's commands.
    switch (key.charCode | 0x20) {
        case 'x': return kEditCut;
        case 'c': return kEditCopy;
        case 'v': return kEditPaste;
        case 'a': return kEditSelectAll;
        default: return 0;
    }
}

bool View::TextFieldKey(const KestrelKey* key) {
    SObject* node = FocusedTextFieldNode();
    if (!node) return false;
    EditText* field = InputField(node);
    FieldKey k;
    k.code = key->charCode;
    k.special = key->special;
    k.shift = key->shift;
    k.control = key->control;
    k.option = key->option;
    k.command = key->command;
    if (!key->special && (key->control || key->command)) {
        // Other shortcuts type nothing.
        k.code = EditCommandOfShortcut(*key);
        if (k.code == 0) return false;
        // The Edit menu's commands come without modifiers.
        k.special = true;
        k.shift = k.control = k.option = k.command = false;
    } else if (!key->special && (key->charCode < 0x20 || key->charCode == 0x7F)) {
        // Control characters are no text.
        return false;
    }
    const bool handled = field->HandleKey(k);
    // Later movies hear of Enter in a field as of an edit, a form's cue to take the text,
    // even where it changed nothing.
    if (key->special && key->charCode == kKeyEnter && MovieVersion() >= kEnterTellsChangeVersion)
        field->textEdited = true;
    ResetCaretBlink();
    TextFieldChanged(node);
    return handled;
}

bool View::TextFieldWheel(int32_t delta, int32_t x, int32_t y) {
    SPOINT local{0, 0};
    SObject* node = TextFieldAt(x, y, &local);
    EditText* field = node ? node->TextField() : nullptr;
    if (!field || !field->mouseWheelEnabled) return false;
    const int32_t before = field->scrollV;
    field->ScrollByWheel(-delta);
    if (field->scrollV == before) return false;
    node->Modify(SObject::kChanged);
    if (textFieldScrolled) textFieldScrolled(node);
    return true;
}

}  // namespace coreplayer
