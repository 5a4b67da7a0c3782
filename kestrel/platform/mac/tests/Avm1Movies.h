#pragma once
// ActionScript 1 and 2 movies for the player cases: exported tones of one level, a first frame
// whose script the case writes, a stage that does not scale, and the reading of the WAV files
// the headless player writes.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/swf/TagCodes.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace avm1movies {

// DefineSound of a mono 16-bit 44 kHz tone: `samples` samples at `level`.
inline std::vector<uint8_t> ToneTag(uint16_t id, int16_t level, int32_t samples) {
    swftest::Writer w;
    w.U16(id).U8(0x3E).U32(uint32_t(samples));
    for (int32_t i = 0; i < samples; ++i) w.U16(uint16_t(level));
    return w.bytes;
}

// A movie of `frames` frames at 24 per second with the tone "tone" (level 1000, 2048
// samples); its first frame runs `script`.
inline std::vector<uint8_t> ToneMovie(const avm1test::Code& script, int frames, uint8_t version = 8) {
    swftest::SwfBuilder b(version, {0, 11000, 0, 8000});
    b.Tag(stagDefineSound, ToneTag(7, 1000, 2048), true);
    swftest::Writer ex;
    ex.U16(1).U16(7).Str("tone");
    b.Tag(stagExportAssets, ex.bytes);
    swftest::ActionAssembler a;
    script(a);
    b.DoAction(a.Bytes()).ShowFrame();
    for (int i = 1; i < frames; ++i) b.ShowFrame();
    b.End();
    return b.Build();
}

// A first-frame script that stops the stage's scaling and traces "resize W H" at each onResize
// of a listener; then `more`.
inline avm1test::Code NoScaleStageScript(avm1test::Code more) {
    namespace at = avm1test;
    auto add = [](at::Code a, at::Code b) { return at::Op2(std::move(a), std::move(b), avm1::kActionAdd2); };
    const at::Code size = add(add(add(at::S("resize "), at::Get(at::Var("Stage"), at::S("width"))), at::S(" ")),
                              at::Get(at::Var("Stage"), at::S("height")));
    return at::Seq({at::Put(at::Var("Stage"), at::S("scaleMode"), at::S("noScale")),
                    at::Let("l", at::New("Object", {})),
                    at::Put(at::Var("l"), at::S("onResize"), at::Fn({}, at::Out(size))),
                    at::Do(at::Call(at::Var("Stage"), "addListener", {at::Var("l")})), std::move(more)});
}

// The samples of a 16-bit stereo WAV file, left and right interleaved; empty when the file
// is not one.
inline std::vector<int16_t> WaveSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return {};
    const uint32_t length =
        uint32_t(bytes[40]) | uint32_t(bytes[41]) << 8 | uint32_t(bytes[42]) << 16 | uint32_t(bytes[43]) << 24;
    if (length != bytes.size() - 44) return {};
    std::vector<int16_t> samples(length / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint16_t(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8));
    return samples;
}

// How many stereo frames hold exactly `left` and `right`.
inline int32_t FramesAt(const std::vector<int16_t>& s, int16_t left, int16_t right) {
    int32_t n = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) n += s[i] == left && s[i + 1] == right;
    return n;
}

}  // namespace avm1movies
