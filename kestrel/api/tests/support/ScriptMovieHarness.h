// A movie of the tests played on its own collector through the player's script host.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gc/GC.h"
#include "gc/GCHeap.h"
#include "gc/GCHeapSettings.h"
#include "gc/GCRoot.h"
#include "kestrel/api/InputDispatch.h"
#include "kestrel/api/PlayerScriptHost.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/render/shape/DrawCommands.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"

namespace kestrel_api_test {

inline corvex::GCHeap* TestHeap()
{
    if (!corvex::GCHeap::instance())
        corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    return corvex::GCHeap::instance();
}

// One drawing command as a line of text.
inline std::string DescribeCommand(const uint32_t* c)
{
    using L = kshape::DrawCommandList;
    char text[160];
    switch (c[0] & 0xFF) {
    case L::kSolidFill:
        std::snprintf(text, sizeof text, "fill %06x none %d alpha %d", L::Int(c, 8), L::Byte(c, 4), L::Half(c, 6));
        break;
    case L::kLineStyle:
        std::snprintf(text, sizeof text, "line width %d none %d flags %x miter %d alpha %d", L::Half(c, 8),
                      L::Byte(c, 2), L::Half(c, 6), L::Half(c, 4), L::Half(c, 10));
        break;
    case L::kMoveTo:
        std::snprintf(text, sizeof text, "M %d %d", L::Int(c, 4), L::Int(c, 8));
        break;
    case L::kLineTo:
        std::snprintf(text, sizeof text, "L %d %d", L::Int(c, 4), L::Int(c, 8));
        break;
    case L::kCurveTo:
        std::snprintf(text, sizeof text, "Q %d %d %d %d", L::Int(c, 4), L::Int(c, 8), L::Int(c, 12), L::Int(c, 16));
        break;
    case L::kEndFill:
        std::snprintf(text, sizeof text, "E");
        break;
    default:
        std::snprintf(text, sizeof text, "code %u", c[0] & 0xFF);
    }
    return text;
}

// A movie on its own collector, its first frame placed and its trace output collected.
struct Movie {
    explicit Movie(const std::vector<uint8_t>& swf) : Movie() { Load(swf); }
    Movie()
        : gc(TestHeap(), corvex::GCConfig()),
          host(&gc,
               [this](const std::string& l) {
                   lines.push_back(l);
                   if (onTrace)
                       onTrace(l);
               }),
          movie(&host)
    {
        host.RegisterTimeline(&movie);
    }
    // The whole movie, its first frame placed and its document object made.
    void Load(const std::vector<uint8_t>& swf)
    {
        movie.PushStreamData(swf.data(), int32_t(swf.size()));
        movie.FinishStreamData();
        movie.StreamComplete(true);
        if (!movie.started)
            movie.StartMovie();
        host.AfterFrame();
    }
    // One service of the player with a frame due: the local connections, the frame, then the
    // shared objects.
    void Frame()
    {
        host.ServiceLocalConnections(1);
        host.AdvanceFrame();
        host.FrameAdvanced();
        host.AfterFrame();
        host.ServiceSharedObjects();
    }
    std::vector<std::string> lines;
    // Told each line as it is traced, inside the script that traces it.
    std::function<void(const std::string&)> onTrace;
    corvex::GC gc;
    PlayerScriptHost host;
    ScriptPlayer movie;
};

// Script values the test holds on to, alive while this lives: counted (against the reaper)
// and marked (against the sweep).
struct KeptValues : corvex::GCRoot {
    explicit KeptValues(corvex::GC* gc) : corvex::GCRoot(gc, corvex::GCRoot::ExactTag()) {}
    ~KeptValues() override {
        for (corvex::Atom a : atoms) corvex::gcRelease(corvex::atomPtr(a));
    }
    bool gcTrace(corvex::GC* gc, size_t) override {
        for (corvex::Atom a : atoms) gc->markItem(corvex::atomPtr(a));
        return false;
    }
    corvex::Atom Keep(corvex::Atom a) {
        const int kind = corvex::atomKind(a);
        if ((kind == corvex::kObjectType || kind == corvex::kStringType) && corvex::atomPtr(a)) {
            corvex::gcRetain(corvex::atomPtr(a));
            atoms.push_back(a);
        }
        return a;
    }
    std::vector<corvex::Atom> atoms;
};

// Assembler text that traces "not reached": appended to code that must throw.
inline const char kTraceNotReached[] = "        findpropstrict trace\n        pushstring \"not reached\"\n"
                                       "        callpropvoid trace, 1\n";

// The trace shows the uncaught `error` and not what follows the throwing code.
inline void ExpectThrewBeforeTheEnd(const std::vector<std::string>& lines, const char* error, const std::string& code)
{
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_EQ(all.find("not reached"), std::string::npos) << all;
    EXPECT_NE(all.find(error), std::string::npos) << code << all;
}

// The trace of a movie of that version whose document class's constructor runs `body`.
inline std::vector<std::string> PlayDocument(const std::string& body, uint8_t version = 11)
{
    MovieSpec spec;
    spec.version = version;
    spec.source = DocumentSource(body);
    Movie m(BuildMovie(spec));
    return m.lines;
}

// The trace of a movie's first frame, a full collection and its second frame: what the first
// frame's objects kept.
inline std::vector<std::string> PlayWithCollectionBetweenFrames(const std::vector<uint8_t>& swf) {
    Movie m(swf);
    m.gc.collect(false);
    m.Frame();
    return m.lines;
}

// A script value as UTF-8 text.
inline std::string Text(corvex::AvmCore* core, corvex::Atom a)
{
    corvex::StringUTF8Buffer b(core->string(a));
    return b.c_str();
}

// Pointer input at stage pixels (x, y).
inline kestrel_api::PointerInput Pointer(kestrel_api::PointerInput::Kind kind, double x, double y, uint64_t t = 0,
                                         uint32_t modifiers = 0, int delta = 0)
{
    kestrel_api::PointerInput p;
    p.kind = kind;
    p.x = x;
    p.y = y;
    p.timeMs = t;
    p.modifiers = modifiers;
    p.delta = delta;
    return p;
}

} // namespace kestrel_api_test
