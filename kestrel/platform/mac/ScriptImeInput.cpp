/*
 * Carries the window's text-input calls to the input-method client of a script movie's focused
 * object, and the client's own requests back to the window. Text and range calls go through
 * ImeRequest, which hands a lambda the bridge and the target object; answers come back in locals
 * or out parameters the lambda fills. In the other direction, the ImeWindow methods act on the
 * view and its client. The flag switchedOff_ links the two sides, remembering a switch-off made
 * here until focus moves or the input method is switched on again.
 */
#include "kestrel/platform/mac/ScriptImeInput.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/swf/ScriptPlayer.h"

using kestrel_api::DisplayObjectObject;
using kestrel_api::ImeClientBridge;

namespace {

constexpr double kTwipsPerPixel = 20;

}  // namespace

ScriptImeInput::ScriptImeInput(coreplayer::View& view, PlayerScriptHost& scripts) : view_(view), scripts_(scripts)
{
    view_.textInputClient = this;
    scripts_.inputMethod = this;
    scripts_.focusMoved = [this] {
        // An input method that was not switched off through SetImeEnabled is left as it is.
        if (!switchedOff_)
            return;
        switchedOff_ = false;
        if (coreplayer::ViewClient* client = view_.Client())
            client->SetIMEEnabled(true);
    };
}

ScriptImeInput::~ScriptImeInput()
{
    scripts_.focusMoved = nullptr;
    // Another object registered since then keeps its place: these two pointers are cleared while
    // they still name this one.
    if (scripts_.inputMethod == this)
        scripts_.inputMethod = nullptr;
    if (view_.textInputClient == this)
        view_.textInputClient = nullptr;
}

bool ScriptImeInput::OldMovieImeMode() const { return view_.IsOldMovieIMEMode(); }

void ScriptImeInput::SetImeEnabled(bool on)
{
    // Remembered even when the view has no client, because ImeEnabled answers from this flag then.
    switchedOff_ = !on;
    if (coreplayer::ViewClient* client = view_.Client())
        client->SetIMEEnabled(on);
}

bool ScriptImeInput::ImeEnabled() const
{
    coreplayer::ViewClient* client = view_.Client();
    return client ? client->IsIMEEnabled() : !switchedOff_;
}

void ScriptImeInput::SetUpdatingComposition(bool on) { view_.inImeClientCall = on; }

int32_t ScriptImeInput::MovieVersion() const
{
    PlayerAvmCore* core = scripts_.core();
    ScriptPlayer* movie = core ? core->rootMovie() : nullptr;
    // Without a script movie no old movie's text composes here either.
    return movie ? movie->GetMovieVersion() : INT32_MAX;
}

bool ScriptImeInput::InsertText(const std::u16string& text)
{
    // The lambda must run within ImeRequest, as it writes to this local by reference. If it is not
    // run, the text counts as not taken; the other queries here use the same pattern.
    bool taken = false;
    scripts_.ImeRequest([&](ImeClientBridge& ime, DisplayObjectObject* target) {
        taken = ime.DispatchTextInput(target, text);
    });
    return taken;
}

void ScriptImeInput::SetMarkedText(const std::u16string& text, int32_t selectionStart, int32_t selectionEnd)
{
    // The clauses come from the view and not from the arguments, so the view must already hold
    // those belonging to `text`.
    std::vector<kestrel_api::ImeClause> clauses;
    for (const coreplayer::CompositionClause& c : view_.compositionClauses)
        clauses.push_back({c.start, c.end, c.thick, c.isClause});
    scripts_.ImeRequest([&](ImeClientBridge& ime, DisplayObjectObject* target) {
        ime.UpdateComposition(target, *this, text, clauses, selectionStart, selectionEnd);
    });
}

void ScriptImeInput::ConfirmComposition(const std::u16string& marked, bool commit)
{
    scripts_.ImeRequest([&](ImeClientBridge& ime, DisplayObjectObject* target) {
        ime.ConfirmComposition(target, marked, commit);
    });
}

bool ScriptImeInput::FirstRect(int32_t start, int32_t end, SRECT* pixels)
{
    bool found = false;
    scripts_.ImeRequest([&](ImeClientBridge& ime, DisplayObjectObject* target) {
        SRECT local;
        if (!ime.GetTextBounds(start, end, &local))
            return;
        // The corners in twips through the object's place on the stage, back in pixels.
        double xs[4] = {double(local.xmin), double(local.xmax), double(local.xmin), double(local.xmax)};
        // Paired by index with xs, these give the corners top left, top right, bottom left and
        // bottom right.
        double ys[4] = {double(local.ymin), double(local.ymin), double(local.ymax), double(local.ymax)};
        // All four corners are needed because a rotated object swaps its sides. A 10 by 20
        // rectangle at the origin, turned a quarter so that (x, y) goes to (-y, x), spans -20 to 0
        // across and 0 to 10 down. The infinities let the first corner set each bound.
        double left = HUGE_VAL, right = -HUGE_VAL, top = HUGE_VAL, bottom = -HUGE_VAL;
        for (int i = 0; i < 4; ++i) {
            double x = xs[i] * kTwipsPerPixel, y = ys[i] * kTwipsPerPixel;
            target->toStage(&x, &y);
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
        *pixels = SRECT::Make(int32_t(std::lround(left / kTwipsPerPixel)), int32_t(std::lround(right / kTwipsPerPixel)),
                              int32_t(std::lround(top / kTwipsPerPixel)), int32_t(std::lround(bottom / kTwipsPerPixel)));
        found = true;
    });
    return found;
}

bool ScriptImeInput::MarkedRange(int32_t* start, int32_t* end)
{
    bool found = false;
    scripts_.ImeRequest([&](ImeClientBridge& ime, DisplayObjectObject*) { found = ime.GetCompositionRange(start, end); });
    return found;
}

bool ScriptImeInput::SelectedRange(int32_t* start, int32_t* end, bool* editable)
{
    bool found = false;
    scripts_.ImeRequest([&](ImeClientBridge& ime, DisplayObjectObject* target) {
        // The bridge gets this object as its ImeWindow, a conversion open to this class alone
        // since the base is private.
        found = ime.GetSelectionRange(target, *this, start, end, editable);
    });
    return found;
}

void ScriptImeInput::SetSelectedRange(int32_t start, int32_t end)
{
    scripts_.ImeRequest([&](ImeClientBridge& ime, DisplayObjectObject*) { ime.SelectRange(start, end); });
}

bool ScriptImeInput::Substring(int32_t start, int32_t end, std::u16string* out)
{
    bool found = false;
    scripts_.ImeRequest([&](ImeClientBridge& ime, DisplayObjectObject*) { found = ime.GetTextInRange(start, end, out); });
    return found;
}
