// A movie of the sound cases: its sounds go to a capture sink the case pulls, classes Main (the
// document) and Tone (a Sound linked to the movie's sound character 5, when it has one), and
// calls into script from the case.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/PlayerToplevel.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"
#include "kestrel/media/tests/CaptureSoundLink.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"
#include "vm/builtins/ByteArrayObject.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"

namespace kestrel_api_test {

// The player's sound side for a movie of the cases; the movie host only for its sound.
class ScriptSoundSink : public CaptureSoundLink, public MovieHost {
public:
    ~ScriptSoundSink() override { Shutdown(); }
    SObject* PlaceObject(SObject*, const PlaceInfo&) override { return nullptr; }
    SObject* MoveObject(SObject*, const PlaceInfo&) override { return nullptr; }
    void RemoveChildAtDepth(SObject*, int32_t) override {}
    void SetHalted(bool) override {}
    bool IsHalted() const override { return false; }
    CSoundMixer* GetSoundMixer() override { return &out; }
    SoundPlayerLink* GetSoundPlayer() override { return this; }
};

// A DefineSound body of `frames` 16-bit little-endian frames (`right` < 0: mono) at rate index
// `rate` (3: 44.1 kHz).
inline std::vector<uint8_t> ScriptToneBody(uint16_t id, const std::vector<int16_t>& samples, bool stereo,
                                           int rate = 3) {
    swftest::Writer w;
    const uint32_t frames = uint32_t(samples.size() / (stereo ? 2 : 1));
    w.U16(id).U8(uint8_t(0x32 | (rate << 2) | (stereo ? 1 : 0))).U32(frames);
    for (int16_t s : samples) w.U16(uint16_t(s));
    return w.bytes;
}

// Frames of one level: left `left`, right `right`.
inline std::vector<int16_t> ScriptToneLevels(int32_t frames, int16_t left, int16_t right) {
    std::vector<int16_t> s;
    for (int32_t i = 0; i < frames; ++i) {
        s.push_back(left);
        s.push_back(right);
    }
    return s;
}

inline std::string ScriptSoundSource() {
    return "class Main extends \"kestrel.display\"::Sprite {\n"
           "    iinit () {\n        getlocal0\n        pushscope\n        getlocal0\n        constructsuper 0\n"
           "        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n"
           "    method heard(e:*) : void {\n        getlocal0\n        pushscope\n        findpropstrict trace\n       "
           " pushstring \"heard \"\n"
           "        getlocal1\n        getproperty type\n        add\n        callpropvoid trace, 1\n"
           "        returnvoid\n    }\n"
           // Loads a Sound from the URL given, as the movie's own code.
           "    method loadUrl(u:*) : void {\n        getlocal0\n        pushscope\n"
           "        findpropstrict \"kestrel.media\"::Sound\n        findpropstrict \"kestrel.net\"::URLRequest\n"
           "        getlocal1\n        constructprop \"kestrel.net\"::URLRequest, 1\n"
           "        constructprop \"kestrel.media\"::Sound, 1\n        pop\n        returnvoid\n    }\n"
           // The sound mixer's sandboxed calls, made by the movie's own code.
           "    method soundsInaccessible() : * {\n        getlocal0\n        pushscope\n"
           "        getlex \"kestrel.media\"::SoundMixer\n        callproperty areSoundsInaccessible, 0\n"
           "        returnvalue\n    }\n"
           "    method stopAllSounds() : void {\n        getlocal0\n        pushscope\n"
           "        getlex \"kestrel.media\"::SoundMixer\n        callpropvoid stopAll, 0\n        returnvoid\n    }\n"
           "    method spectrum(b:*) : void {\n        getlocal0\n        pushscope\n"
           "        getlex \"kestrel.media\"::SoundMixer\n        getlocal1\n        callpropvoid computeSpectrum, 1\n"
           "        returnvoid\n    }\n"
           // A "sampleData" listener: `frames` frames of (0.5, -0.25).
           "    var frames:int = 2048\n"
           // A "sampleData" listener that moves the position past what it wrote.
           "    method skip(e:*) : void {\n        getlocal1\n        getproperty data\n"
           "        pushint 16384\n        setproperty position\n        returnvoid\n    }\n"
           "    method fill(e:*) : void {\n        getlocal0\n        pushscope\n        pushbyte 0\n"
           "        setlocal2\n    top:\n        label\n        getlocal2\n        getlocal0\n"
           "        getproperty frames\n        ifge out\n        getlocal1\n        getproperty data\n"
           "        pushdouble 0.5\n        callpropvoid writeFloat, 1\n        getlocal1\n"
           "        getproperty data\n        pushdouble -0.25\n        callpropvoid writeFloat, 1\n"
           "        inclocal_i 2\n        jump top\n    out:\n        returnvoid\n    }\n"
           "}\n"
           "class Tone extends \"kestrel.media\"::Sound {\n"
           "    iinit () {\n        getlocal0\n        pushscope\n        getlocal0\n        constructsuper 0\n"
           "        returnvoid\n    }\n    cinit {\n        returnvoid\n    }\n}\n"
           "script {\n    init {\n        getlocal0\n        pushscope\n"
           "        getlocal0\n        getlex \"kestrel.display\"::Sprite\n        pushscope\n"
           "        getlex \"kestrel.display\"::Sprite\n        newclass Main\n        popscope\n"
           "        initproperty Main\n"
           "        getlocal0\n        getlex \"kestrel.media\"::Sound\n        pushscope\n"
           "        getlex \"kestrel.media\"::Sound\n        newclass Tone\n        popscope\n"
           "        initproperty Tone\n        returnvoid\n    }\n    class Main\n    class Tone\n}\n";
}

// The movie with `sound` (a DefineSound body of character 5, or none) linked to Tone.
struct ScriptSoundCase {
    explicit ScriptSoundCase(const std::vector<uint8_t>& sound = {}, uint8_t version = 10) {
        TestHeap();
        m.host.SetSoundHost(&sink);
        MovieSpec spec;
        spec.source = ScriptSoundSource();
        spec.version = version;
        spec.frames = 2;
        spec.firstFrame = [&](swftest::SwfBuilder& b) {
            if (sound.empty()) return;
            b.Tag(14, sound, true);
            std::vector<uint8_t> links = {1, 0, 5, 0};
            AppendString(links, "Tone");
            b.Tag(kSymbolClass, links);
        };
        m.Load(BuildMovie(spec));
    }
    ~ScriptSoundCase() { m.host.SetSoundHost(nullptr); }

    PlayerAvmCore* core() { return m.host.core(); }
    PlayerToplevel* top() { return core()->playerToplevel(); }
    corvex::Atom Name(const char* s) { return core()->internStringLatin1(s)->toAtom(); }
    corvex::Atom Num(double d) { return core()->doubleToAtom(d); }
    corvex::Atom Get(corvex::Atom o, const char* name) {
        return top()->getpublicproperty(o, core()->internStringLatin1(name));
    }
    void Set(corvex::Atom o, const char* name, corvex::Atom v) {
        top()->setpublicproperty(o, core()->internStringLatin1(name), v);
    }
    // Calls inside the machine, as a script run; null atoms past `argc` are not passed.
    corvex::Atom Call(corvex::Atom o, const char* name, int argc = 0, corvex::Atom a = 0, corvex::Atom b = 0,
                      corvex::Atom c = 0, corvex::Atom d = 0, corvex::Atom e = 0) {
        corvex::Atom fn = Get(o, name);
        corvex::Atom argv[6] = {o, a, b, c, d, e};
        return static_cast<corvex::ScriptObject*>(corvex::atomPtr(fn))->call(argc, argv);
    }
    corvex::Atom New(const char* cls, int argc = 0, corvex::Atom a = 0, corvex::Atom b = 0) {
        corvex::Atom argv[3] = {corvex::nullObjectAtom, a, b};
        return core()->findClassByName(cls)->construct(argc, argv);
    }
    corvex::ByteArrayObject* Bytes(const std::vector<uint8_t>& data = {}) {
        corvex::ClassClosure* cls = top()->builtinClass(corvex::Toplevel::kByteArrayClass);
        auto* array = static_cast<corvex::ByteArrayObject*>(cls->constructObject());
        if (!data.empty()) array->byteArray().write(data.data(), uint32_t(data.size()));
        array->byteArray().position = 0;
        return array;
    }
    // Runs f inside the machine; "" when it threw nothing, else the error's class and id.
    template <class F>
    std::string Thrown(F f) {
        std::string what;
        core()->callIntoScript([&] {
            corvex::Exception* e = corvex::catchException(core(), [&] { f(); });
            if (!e) return;
            auto* o = static_cast<corvex::ScriptObject*>(corvex::atomPtr(e->atom));
            corvex::StringUTF8Buffer name(o->traits()->name());
            what = std::string(name.c_str()) + " " + std::to_string(corvex::AvmCore::integer(Get(e->atom, "errorID")));
        });
        return what;
    }
    double Number(corvex::Atom a) { return corvex::AvmCore::number(a); }
    // Adds Main.heard (or another method of Main) as a listener of `type` on o: "heard TYPE"
    // on the trace.
    void Listen(corvex::Atom o, const char* type, const char* method = "heard") {
        corvex::Atom heard = Get(m.host.RootClip()->toAtom(), method);
        Call(o, "addEventListener", 2, Name(type), heard);
    }

    ScriptSoundSink sink;  // outlives the movie, whose channels leave it as they go
    Movie m;
};

}  // namespace kestrel_api_test
