// The window's input method and a script movie whose focus is on an interactive object rather
// than on a text field: the object hears "imeStartComposition", through which a listener may
// name the client that shows what is composed (a kestrel.text.ime.IIMEClient), and the input
// method's questions and changes go to that client's members by name. A client's errors never
// leave the bridge: the request then takes its failure answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/SRECT.h"
#include "vm/core/Atom.h"

namespace corvex {
class GC;
class ScriptObject;
}  // namespace corvex
class PlayerAvmCore;

namespace kestrel_api {

class DisplayObjectObject;

// A run of the text being composed, its ends relative to the composition's start.
struct ImeClause {
    int32_t start = 0, end = 0;  // end exclusive
    bool thick = false;          // the run being converted
    bool isClause = false;       // a clause of its own rather than plain marked text
};

// What the bridge asks of the window's input method.
class ImeWindow {
public:
    virtual ~ImeWindow() = default;
    // The focused text belongs to a movie old enough that the window composes it itself.
    virtual bool OldMovieImeMode() const = 0;
    virtual void SetImeEnabled(bool on) = 0;
    // Whether the input method is on now.
    virtual bool ImeEnabled() const = 0;
    // On while the client hears of the composition so far: a composition abandoned meanwhile
    // is the client's own doing, and the window lets it be.
    virtual void SetUpdatingComposition(bool on) = 0;
};

class ImeClientBridge {
public:
    ImeClientBridge(corvex::GC* gc, PlayerAvmCore* core);
    ~ImeClientBridge();
    ImeClientBridge(const ImeClientBridge&) = delete;
    ImeClientBridge& operator=(const ImeClientBridge&) = delete;

    // The client of the composition (null while none was named); kept alive while it is.
    corvex::ScriptObject* Client() const;
    void SetClient(corvex::ScriptObject* client);

    // Each runs inside a script call of the caller's, which holds the texts and lists passed;
    // `target` is the focused interactive object.
    // Typed text as a cancelable "textInput"; false when nobody took it (nobody listens, a
    // listener cancelled it, or another such dispatch is running).
    bool DispatchTextInput(DisplayObjectObject* target, const std::u16string& text);
    // The composition so far, its runs and the selection in it; without a client the target is
    // asked for one, and with none after that the window's input method is switched off.
    void UpdateComposition(DisplayObjectObject* target, ImeWindow& window, const std::u16string& text,
                           const std::vector<ImeClause>& clauses, int32_t start, int32_t end);
    // The composition ends: the client is told, the target hears "textInput" with the text, and
    // the client is let go.
    void ConfirmComposition(DisplayObjectObject* target, const std::u16string& text, bool preserveSelection);
    // Where characters start..end show, in whole pixels of the client's space.
    bool GetTextBounds(int32_t start, int32_t end, SRECT* pixels);
    bool GetCompositionRange(int32_t* start, int32_t* end);
    bool IsVerticalTextLayout();
    // The client's selection, low end first; hasClient once there is a client to ask.
    bool GetSelectionRange(DisplayObjectObject* target, const ImeWindow& window, int32_t* start, int32_t* end,
                           bool* hasClient);
    void SelectRange(int32_t anchor, int32_t active);
    // The client's text start..end; false (and the client let go) when it gives none.
    bool GetTextInRange(int32_t start, int32_t end, std::u16string* out);
    // Somebody on the target listens for "imeStartComposition".
    bool WantsImeComposition(DisplayObjectObject* target) const;

private:
    // Asks the target for a client when there is none; whether there is one then.
    bool EnsureClient(DisplayObjectObject* target);
    // The client's member `name` called with argv[1..argc] (argv[0] is the receiver's slot);
    // false when there is no client or the call threw.
    bool Call(const char* name, int32_t argc, corvex::Atom* argv, corvex::Atom* result = nullptr);
    // The client's property `name`; false when there is no client or reading it threw.
    bool Read(const char* name, corvex::Atom* value);
    corvex::Atom NewString(const std::u16string& text) const;

    struct Root;
    PlayerAvmCore* core_;
    std::unique_ptr<Root> root_;
};

}  // namespace kestrel_api
