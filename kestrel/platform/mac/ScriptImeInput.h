#pragma once
// The text-input client of a script movie whose focus is on an interactive object: while no
// text field has the focus, the window's input method reaches the client the movie names for
// its compositions through it (kestrel/api/ImeClientBridge.h).
#include <cstdint>
#include <string>

#include "kestrel/api/ImeClientBridge.h"
#include "kestrel/platform/mac/View.h"

class PlayerScriptHost;

class ScriptImeInput : public coreplayer::TextInputClient, private kestrel_api::ImeWindow {
public:
    // Becomes the view's text-input client until destroyed; both must outlive it.
    ScriptImeInput(coreplayer::View& view, PlayerScriptHost& scripts);
    ~ScriptImeInput() override;
    ScriptImeInput(const ScriptImeInput&) = delete;
    ScriptImeInput& operator=(const ScriptImeInput&) = delete;

    bool InsertText(const std::u16string& text) override;
    void SetMarkedText(const std::u16string& text, int32_t selectionStart, int32_t selectionEnd) override;
    void ConfirmComposition(const std::u16string& marked, bool commit) override;
    // In stage pixels: the client's rectangle taken through the focused object's place.
    bool FirstRect(int32_t start, int32_t end, SRECT* pixels) override;
    bool MarkedRange(int32_t* start, int32_t* end) override;
    bool SelectedRange(int32_t* start, int32_t* end, bool* editable) override;
    void SetSelectedRange(int32_t start, int32_t end) override;
    bool Substring(int32_t start, int32_t end, std::u16string* out) override;
    int32_t MovieVersion() const override;

private:
    bool OldMovieImeMode() const override;
    void SetImeEnabled(bool on) override;
    bool ImeEnabled() const override;
    void SetUpdatingComposition(bool on) override;
    // The input method was switched off for an object without a client; the next focus move
    // switches it on again, as no script of this player can.
    bool switchedOff_ = false;
    coreplayer::View& view_;
    PlayerScriptHost& scripts_;
};
