// libFuzzer target of the H.264 path: AVC configuration records and samples through the
// parameter-set reader, the Annex B conversion (with refusals that make it resume) and the
// software H.264 codec on libavcodec. The input is a run of FLV video tag bodies, each behind
// a 2-byte big-endian length; the first input byte's low bit asks for the hardware check.
#include <cstdint>
#include <cstring>
#include <vector>

#include "gc/GCHeap.h"
#include "kestrel/media/tests/PlainVideoHost.h"
#include "kestrel/media/video/H264SoftwareAdapter.h"
#include "kestrel/media/video/H264Utils.h"
#include "kestrel/media/video/VideoCodecTable.h"
#include "kestrel/media/video/YUVFrameBuffer.h"
#include "kestrel/platform/host/AvcodecH264Decoder.h"

using namespace KestrelVideo;

namespace {

class BodyPayload : public Payload {
public:
    BodyPayload(const uint8_t* d, size_t n, uint32_t t) : bytes(d, d + n) {
        type = kVideo;
        time = t;
        data = bytes.data();
        length = static_cast<uint32_t>(bytes.size());
        frameType = n ? bytes[0] >> 4 : 0;
        headerLength = 5;
    }
    std::vector<uint8_t> bytes;
};

// Refuses every seventh unit, so that samples are resumed.
class Sink : public H264NalSink {
public:
    bool OnParameterSet(const uint8_t* d, int32_t n, bool, bool, bool) override {
        Touch(d, n);
        return true;
    }
    bool OnSliceData(int32_t, const uint8_t* d, int32_t n, bool) override {
        Touch(d, n);
        return ++calls % 7 != 0;
    }
    void Touch(const uint8_t* d, int32_t n) {
        for (int32_t i = 0; i < n; ++i) sum += d[i];
    }
    uint32_t calls = 0;
    uint32_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    corvex::GCHeap::enterLockAcquire();
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    corvex::GCHeap::enterLockRelease();
    InstallAvcodecH264Decoder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool forHardware = data[0] & 1;
    PlainVideoHost host;
    Sink sink;
    H264Utils utils;
    utils.Init();
    utils.SetSink(&sink);
    VideoCodec* codec = CreateH264SoftwareAdapter(nullptr);
    StreamFormat format = FrameQueueFormat(kCodecH264, &host);
    OutputFormat out{};
    codec->Configure(&format, &out);
    uint32_t time = 0;
    for (size_t at = 1; at + 2 <= size;) {
        const size_t n = (size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        if (n > size - at) break;
        const uint8_t* body = data + at;
        at += n;
        time += 40;
        auto* payload = new BodyPayload(body, n, time);
        if (n >= 2 && body[1] == 0) {
            utils.ParseConfig(payload, true, forHardware);
            if (n > 5) {
                H264SequenceParameterSet sps;
                H264ParseSPS(body + 5, static_cast<int32_t>(n - 5), &sps);
            }
        } else if (n >= 2 && body[1] == 1) {
            for (int tries = 0; tries < 4 && utils.ParseSample(payload, tries == 0) == H264Utils::kRefused; ++tries) {
            }
        }
        // The codec takes the second reference when it accepts the payload, and may keep one of
        // its own as its configuration.
        payload->AddRef();
        bool taken = false;
        for (int tries = 0; tries < 3 && !(taken = codec->Decode(payload, false)); ++tries) {
            VideoFrame frame{};
            while (codec->GetVideoFrame(0, frame, true)) codec->ReleaseVideoFrame(frame);
        }
        if (!taken) payload->Release();
        payload->Release();
        if (data[0] & 2) codec->Seek(time / 2);
        VideoFrame frame{};
        while (codec->GetVideoFrame(0, frame, true)) codec->ReleaseVideoFrame(frame);
    }
    codec->Stop(false);
    codec->Release();
    utils.ReleaseConfig();
    return 0;
}
