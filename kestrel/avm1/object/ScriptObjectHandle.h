#pragma once
// A weak handle of a script object, for loads, loader events and player services that wait
// on a clip or object that may be replaced or unloaded meanwhile. For a clip it keeps the
// clip's target path, so that a holder that allows it re-finds a clip made anew at that path.
#include <memory>
#include <string>

namespace avm1 {

class Interpreter;
class ScriptObject;


class ScriptObjectHandle {
public:
    // The object, or null when it is gone or the running code may not reach it. A dead clip
    // is looked up by its path when `byPath` is set. `skipCheck` skips the security check.
    ScriptObject* Resolve(bool skipCheck = false) const;
    // The object while it lives (a clip object lives while its clip does), without checks.
    ScriptObject* Live() const;

    std::string path;
    bool byPath = false;

private:
    friend class ScriptObject;
    ScriptObject* target_ = nullptr; // cleared by the object when it goes
    Interpreter* owner_ = nullptr;
};

} // namespace avm1
