#pragma once
// FLV video tags fed through a video pipeline as a stream's feeder does, taking each frame the
// pipeline hands out, until `expected` frames came or about ten seconds passed.
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/tests/VideoTestSupport.h"
#include "kestrel/media/video/VideoPipeline.h"

namespace videotest {

// take(frame) is called with every frame before it is given back; it answers whether the frame
// counts towards `expected`.
template <typename Take>
void PlayThroughPipeline(KestrelVideo::VideoPipeline* pipeline, const std::vector<FlvTag>& tags, size_t expected,
                         Take take) {
    using namespace KestrelVideo;
    size_t got = 0;
    auto drain = [&] {
        VideoFrame f{};
        while (pipeline->GetVideoFrame(kNextFrame, f, true)) {
            got += take(f) ? 1 : 0;
            pipeline->ReleaseVideoFrame(f);
        }
    };
    for (const FlvTag& t : tags) {
        Payload* p = new BytesPayload(Payload::kVideo, t.body, t.time);
        while (!pipeline->Decode(p, false)) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (int i = 0; i < 5000 && got < expected; ++i) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    drain();
}

}  // namespace videotest
