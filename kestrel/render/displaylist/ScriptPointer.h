#pragma once
// The pointer as the movie's scripts set it: hidden or shown, a named shape, or a cursor the
// scripts registered from bitmaps. The view reads it whenever it chooses the cursor.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One image of a registered cursor: ARGB pixels, not premultiplied, row by row.
struct ScriptCursorFrame {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
};

struct ScriptCursor {
    std::string name;
    int32_t hotX = 0;
    int32_t hotY = 0;
    // Milliseconds each frame shows.
    int32_t frameInterval = 1000;
    std::vector<ScriptCursorFrame> frames;

    // The frame an animated cursor shows at a time (milliseconds on any steady clock).
    size_t FrameAt(int64_t ms) const {
        if (frames.size() < 2 || ms < 0) return 0;
        return size_t(ms / std::max<int64_t>(frameInterval, 1)) % frames.size();
    }
};

struct ScriptPointer {
    enum Kind : int32_t { kAuto = 0, kArrow = 1, kButton = 2, kHand = 3, kIBeam = 4, kCustom = 6 };

    bool hidden = false;
    // A hide asked for while the player kept the pointer shown (its settings dialog was up,
    // or it prohibits full screen); a show clears it.
    bool hidePending = false;
    // Held in place and hidden, its motion given as movement only: scripts may ask for it in
    // full screen, and it ends with full screen.
    bool locked = false;
    int32_t kind = kAuto;
    // The object under the pointer is a button (or a sprite in button mode) that shows the
    // pointing hand.
    bool overHandButton = false;
    // The registered cursor in force while the kind is kCustom.
    std::shared_ptr<const ScriptCursor> custom;
    std::map<std::string, std::shared_ptr<const ScriptCursor>> cursors;
    // The view chooses the cursor anew.
    std::function<void()> changed;

    void Changed() const
    {
        if (changed)
            changed();
    }
};
