#pragma once
// The focused text field remembered while a timeline seeks: a field placed again at its depth
// and bound to the same variable takes back its selection, its scroll position and the focus.
// One per display list, filled when the outermost seek starts and emptied when it ends.
#include <cstdint>
#include <string>

class SObject;
class ScriptPlayer;

struct TextFocusMemory {
    std::string variableName; // empty: nothing remembered, or a field without a variable
    int32_t depth = 0;
    int32_t selectionStart = 0;
    int32_t caretIndex = 0;
    int32_t scrollH = 0;
    int32_t scrollV = 0;
    bool dragSelecting = false;

    // Takes the state of `focused` when it is a live text field of `movie`; anything else
    // leaves the memory empty.
    void Capture(const SObject* focused, const ScriptPlayer* movie);
    void Clear();
};
