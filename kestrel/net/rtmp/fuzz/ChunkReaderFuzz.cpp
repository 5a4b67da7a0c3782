// libFuzzer target of the chunk-stream reader and of what reads the messages it delivers: the
// bytes a server sends after the opening exchange, cut into pieces whose size the first byte
// chooses (so that headers and chunks split at every place), and every command, data or
// shared-object message read on as the connection would.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/AMFByteStream.h"
#include "kestrel/net/rtmp/RtmpChunkReader.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/SharedObjectMessage.h"

namespace {

struct Sink : RtmpChunkReader::Sink {
    void OnMessage(std::unique_ptr<RtmpMessage> m) override {
        // Messages own their room exactly: a read past the payload and its padding is caught.
        if (m->Capacity() < m->DataSize()) __builtin_trap();
        switch (m->Type()) {
            case kRtmpCommand:
            case kRtmpCommandAmf3: {
                RtmpCommand c;
                std::string why;
                ParseRtmpCommand(*m, &c, &why);
                break;
            }
            case kRtmpData:
            case kRtmpDataAmf3: {
                std::vector<AMFValue> values;
                std::string why;
                ReadMessageValues(*m, &values, &why);
                break;
            }
            case kRtmpSharedObject:
            case kRtmpSharedObjectAmf3: {
                SharedObjectMessage so;
                so.Read(*m);
                break;
            }
            default:
                break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = size_t(data[0] % 64) + 1;
    std::vector<uint8_t> copy(data + 1, data + size);
    Sink sink;
    RtmpChunkReader reader(&sink);
    for (size_t at = 0; at < copy.size(); at += piece) {
        const size_t n = std::min(piece, copy.size() - at);
        // Each piece in a block of its own size, so a read past what has arrived is caught.
        std::vector<uint8_t> block(copy.begin() + long(at), copy.begin() + long(at + n));
        if (!reader.Feed(block.data(), block.size())) break;
    }
    return 0;
}
