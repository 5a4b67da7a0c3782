// libFuzzer target of the bytes a script appends to a stream started with play(null): the bytes
// are an FLV file appended in pieces whose size the first byte chooses; the second byte's bits
// choose where the script resets the parser (from the start or after a seek), ends the
// sequence or seeks, so that headers and tags cut anywhere, kept leftovers and resets meet
// damaged input. The seeds are the FLV reader's, whose first two bytes read the same way.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = size_t(data[0]) % 64 + 1;
    const uint8_t actions = data[1];
    nstest::SilentConnectionClient quiet;
    NetConnection connection(nullptr, &quiet);
    connection.ConnectNull();
    nstest::ManualHost host;
    nstest::RecordingClient client;
    {
        NetStream stream(&connection, &host, &client);
        stream.DispatchCommand("play", {AMFValue::Null()});
        const std::vector<uint8_t> file(data + 2, data + size);
        size_t count = 0;
        for (size_t at = 0; at < file.size(); at += piece, ++count) {
            // Each piece in a block of its own size, so a read past what was appended is caught.
            const std::vector<uint8_t> block(file.begin() + long(at),
                                             file.begin() + long(std::min(file.size(), at + piece)));
            stream.AppendBytes(block.data(), block.size());
            const uint8_t bit = uint8_t(1u << (count % 8));
            if (actions & bit) {
                switch (count % 4) {
                    case 0: stream.AppendBytesAction("resetBegin"); break;
                    case 1: stream.AppendBytesAction("resetSeek"); break;
                    case 2: stream.DispatchCommand("seek", {AMFValue::Number(double(count % 5))}); break;
                    default: stream.AppendBytesAction("endSequence"); break;
                }
            }
            host.now += 40;
            stream.Service();
        }
        stream.AppendBytesAction("endSequence");
        for (int tick = 0; tick < 60 && !client.Saw("NetStream.Buffer.Empty"); tick++) {
            host.now += 40;
            stream.Service();
        }
    }
    return 0;
}
