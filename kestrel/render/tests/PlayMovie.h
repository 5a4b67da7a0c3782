#pragma once
// Plays a test movie on a display list, frame by frame, and prints its node tree.
#include <memory>
#include <string>
#include <vector>

#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "kestrel/render/DisplayList.h"
#include "kestrel/swf/CharacterDef.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace playtest {

struct Playing {
    DisplayList list;
    std::unique_ptr<ScriptPlayer> movie;
    // The movie's root clip.
    SObject* Root() { return list.Root()->firstChild; }
};

// The movie loaded whole, played to frame `frames` (1 = the first frame).
inline std::unique_ptr<Playing> Play(const std::vector<uint8_t>& bytes, int frames = 1)
{
    // The player makes the page heap at start-up; the codecs a movie's videos open take from it.
    corvex::GCHeap::enterLockAcquire();
    if (!corvex::GCHeap::instance()) corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::GCHeap::enterLockRelease();
    auto p = std::make_unique<Playing>();
    p->movie = std::make_unique<ScriptPlayer>(&p->list);
    p->list.RegisterTimeline(p->movie.get());
    p->movie->PushStreamData(bytes.data(), int32_t(bytes.size()));
    p->movie->FinishStreamData();
    p->movie->StreamComplete(true);
    for (int i = 1; i < frames; ++i)
        p->list.AdvanceFrame();
    return p;
}

// "depth:id" for each child, its own children in brackets: "1:1 2:5[1:1] 3:2".
inline std::string Tree(const SObject* parent)
{
    std::string out;
    for (const SObject* c = parent ? parent->firstChild : nullptr; c; c = c->nextSibling) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(c->depth) + ':' + std::to_string(c->character ? c->character->id : 0);
        if (c->firstChild)
            out += '[' + Tree(c) + ']';
    }
    return out;
}

} // namespace playtest
