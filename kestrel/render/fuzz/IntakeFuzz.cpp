// libFuzzer target of the movie intake. The first byte chooses how the rest arrives (chunk
// size, content type, a sound load); the rest is the movie. Each chunk is copied into a block of its exact
// size so that any read past it is caught; the movie then plays a few frames and its static
// texts are walked.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/StaticTextChars.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace {

// Compressed movies claiming more than this are skipped: what they inflate to is bounded by the
// claim, and this is the fuzzer's memory limit, not the player's. An uncompressed movie holds
// what arrived whatever it claims.
constexpr uint32_t kMaxClaimed = 64u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    ++data;
    --size;
    if (size >= 8) {
        uint32_t claimed = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
        if (claimed > kMaxClaimed && data[0] != 'F')
            return 0;
    }
    static const size_t kChunks[] = {1, 7, 4096, 0};
    size_t chunk = kChunks[mode & 3];
    if (chunk == 0 || chunk > size)
        chunk = size ? size : 1;

    DisplayList list;
    ScriptPlayer movie(&list);
    if (mode & 4)
        movie.responseHeaders = {{"Content-Type", "application/x-brimsurge-kestrel"}};
    // A sound load looks for audio frames in what arrives.
    if (mode & 0x80)
        movie.requestFlags = ScriptPlayer::kRequestSound;
    list.RegisterTimeline(&movie);
    for (size_t at = 0; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        std::vector<uint8_t> piece(data + at, data + at + n);
        movie.PushStreamData(piece.data(), int32_t(n));
    }
    movie.FinishStreamData();
    movie.StreamComplete(true);
    movie.StartMovie();
    int frames = 1 + (mode >> 4);
    for (int i = 0; i < frames && !list.IsHalted(); ++i) {
        list.AdvanceFrame();
        if (mode & 8)
            movie.GotoFrameAndStop(i & 1);
    }
    int32_t w, h;
    movie.GetStageSize(&w, &h);
    movie.FindFrameLabel("a", 0, false);
    // Static text is read where it is drawn and where scripts read it: its records once more.
    for (const CharacterDef* ch : movie.Characters()) {
        if (ch->type != kCharText)
            continue;
        std::u16string chars;
        render::StaticTextChars(ch, u"\n", &chars);
        std::vector<render::GlyphRunInfo> runs;
        SMATRIX identity;
        identity.SetIdentity(false);
        render::StaticGlyphRuns(ch, identity, 0, 64, {}, &runs);
    }
    return 0;
}
