// The engine's memory of video formats that failed to decode.
#include "mediaengine/engine/DecoderQueryHooks.h"
#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/IDecoder.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/ParameterSetParser.h"
#include "mediaengine/kernel/IKernel.h"

#include <initializer_list>

namespace {

// A failure goes on the list only when an equal one came at most this long before it.
constexpr int64_t kRepeatWindowMs = 20000;
// Stored in lastFailure to forget it: its codec 0 makes CompareFormats return 0 for a failure of
// any other codec.
constexpr FormatLimit kNoFailure{2147483647, 2147483647, 127, 127, 0};

// Calls the maker directly and not through CreateComponent, so the parser belongs to the caller;
// Engine releases its parsers with a plain delete.
ParameterSetParser* MakeParser(int32_t type) {
    ComponentMaker make = FindComponentMaker(type);
    int32_t size = 0;
    return make ? dynamic_cast<ParameterSetParser*>(make(nullptr, &size)) : nullptr;
}

}  // namespace

void DestroyEngineDecoder(IEngine* engine, IDecoder* decoder) {
    if (!decoder) return;
    // A decoder that is also a component is destroyed by its engine; any other, or one without an
    // engine, is deleted here.
    if (auto* component = dynamic_cast<EngineComponent*>(decoder); component && engine)
        engine->DestroyComponent(component);
    else
        delete decoder;
}

// Returns 3 for equal demands, 1 when a is at least b in area, profile and level, 2 when it is at
// most b, and 0 when they cannot be ordered. At equal profiles, 1920x1080 level 40 against
// 1280x720 level 31 gives 1, but against 1280x720 level 41 gives 0. Only the area counts, so
// 1920x1080 equals 1080x1920.
int32_t CompareFormats(const FormatLimit& a, const FormatLimit& b) {
    if (a.codec != b.codec) return 0;
    // Unsigned multiplication wraps on huge sizes, where a signed one would be undefined.
    int32_t areaA = static_cast<int32_t>(static_cast<uint32_t>(a.width) * static_cast<uint32_t>(a.height));
    int32_t areaB = static_cast<int32_t>(static_cast<uint32_t>(b.width) * static_cast<uint32_t>(b.height));
    // Equality is tested first because both tests below would accept it too.
    if (areaA == areaB && a.profile == b.profile && a.level == b.level) return 3;
    if (areaA >= areaB && a.profile >= b.profile && a.level >= b.level) return 1;
    if (areaA <= areaB && a.profile <= b.profile && a.level <= b.level) return 2;
    return 0;
}

void Engine::NoteDecoderFailure(int32_t width, int32_t height, uint8_t profile, uint8_t level, int32_t codec) {
    IKernel* k = GetKernel();
    int64_t now = k ? k->GetMonotonicTime() / 1000000 : 0;
    FormatLimit f{width, height, profile, level, codec};
    if (CompareFormats(f, lastFailure) == 3 && now - lastFailureTimeMs <= kRepeatWindowMs) {
        lastFailure = kNoFailure;
        lastFailureTimeMs = 0;
        // A kept parser would recognise the same configuration and make CheckDecoderSupport repeat
        // its cached answer. Without it the next check reads the stream again and consults the new
        // list.
        delete avcParser;
        delete hevcParser;
        avcParser = hevcParser = nullptr;
        for (uint32_t i = 0; i < failureList.count; ++i) {
            int32_t c = CompareFormats(f, failureList.data[i]);
            // An entry no more demanding than f already rules f out.
            if (c == 1 || c == 3) return;
            // The new failure is the lower limit and takes the entry's place: a failed 1280x720
            // replaces 1920x1080 at the same profile and level. Returning at once avoids walking
            // on over shifted entries.
            if (c == 2) {
                failureList.RemoveAt(i);
                failureList.Append(f);
                return;
            }
        }
        failureList.Append(f);
        return;
    }
    lastFailure = f;
    lastFailureTimeMs = now;
}

void Engine::LoadDecoderHooks(VideoDecoderHooks* decoder) {
    EngineComponent* made = nullptr;
    if (!decoder) {
        // The types are tried in this order and the first that can be made supplies the hooks.
        for (int32_t type : {4, 9, static_cast<int32_t>(kSoftwareH264Decoder)}) {
            made = CreateComponent(type);
            if (made) break;
        }
        if (!made) return;
        decoder = dynamic_cast<VideoDecoderHooks*>(made);
    }
    // A decoder component of the factory's answers its hooks through its two callback queries.
    auto* queried = made && !decoder ? dynamic_cast<IDecoder*>(made) : nullptr;
    DecoderQueryHooks queries(queried);
    if (queried) decoder = &queries;
    if (decoder) {
        // A null answer leaves the earlier hook in place.
        if (AcceptanceHook h = decoder->GetAcceptanceHook()) acceptHook = h;
        if (DecoderHook h = decoder->GetDecoderHook()) decoderHook = h;
    }
    // Destroyed only after its hooks were read; the engine goes on using them without the
    // component.
    if (made) DestroyComponent(made);
}

bool Engine::CheckDecoderSupport(MediaSample* sample) {
    bool answer = true;
    int32_t codec = sample ? sample->videoCodec : 0;
    if (codec == kCodecH264 || codec == kCodecHEVC) {
        bool h264 = codec == kCodecH264;
        ParameterSetParser*& mine = h264 ? avcParser : hevcParser;
        ParameterSetParser*& other = h264 ? hevcParser : avcParser;
        // At most one parser is kept, so a change of codec and back reads the configuration
        // afresh.
        delete other;
        other = nullptr;
        if (!mine) mine = MakeParser(h264 ? kAVCParameterSetParser : kHEVCParameterSetParser);
        if (mine) {
            if (mine->IsSameConfiguration(sample)) return lastAnswer;
            mine->ReadConfiguration(sample, true, false);
        }
        // Loaded once, so the null test and the call see the same pointer even if the hook changes
        // meanwhile.
        const AcceptanceHook accept = acceptHook.load();
        answer = accept ? accept(sample) : true;
        if (mine && failureList.count) {
            // HEVC is compared with profile and level 0, so against an entry that also holds zeros
            // the area alone decides.
            FormatLimit c{mine->width, mine->height, static_cast<uint8_t>(h264 ? mine->profileIdc : 0),
                          static_cast<uint8_t>(h264 ? mine->levelIdc : 0), codec};
            for (uint32_t i = 0; i < failureList.count; ++i) {
                int32_t r = CompareFormats(c, failureList.data[i]);
                // A format at least as demanding as a failed one is refused, even if the hook
                // accepted it.
                if (r == 1 || r == 3) answer = false;
            }
        }
    }
    lastAnswer = answer;
    return answer;
}

// The answer is whether the engine can make the component; the one made for the test is destroyed
// again.
bool Engine::ProbeDecoder(bool enhanced) {
    EngineComponent* c = CreateComponent(enhanced ? kEAC3Decoder : kAC3Decoder);
    if (!c) return false;
    DestroyComponent(c);
    return true;
}

uintptr_t Engine::InvokeDecoderHook(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e) {
    const DecoderHook hook = decoderHook.load();
    return hook ? hook(a, b, c, d, e) : 0;
}
