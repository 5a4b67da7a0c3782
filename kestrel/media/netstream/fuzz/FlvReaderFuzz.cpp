// libFuzzer target of progressive FLV playback: the bytes are a file delivered to a stream in
// pieces whose size the first byte chooses, played for a bounded number of frame services with
// a seek whose target the second byte chooses, so that the reader's header, tag, index and
// seek paths and the data messages it hands the client all meet damaged input.
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = size_t(data[0]) * 16 + 1;
    const double seekTo = data[1] / 16.0;
    nstest::SilentConnectionClient quiet;
    NetConnection connection(nullptr, &quiet);
    connection.ConnectNull();
    nstest::ManualHost host;
    nstest::RecordingClient client;
    {
        NetStream stream(&connection, &host, &client);
        stream.DispatchCommand("play", {AMFValue::String("http://127.0.0.1/fuzz.flv"), AMFValue::Number(0)});
        std::vector<uint8_t> file(data + 2, data + size);
        for (size_t at = 0; at < file.size() && host.sink; at += piece) {
            // Each piece in a block of its own size, so a read past what has arrived is caught.
            std::vector<uint8_t> block(file.begin() + long(at), file.begin() + long(std::min(file.size(), at + piece)));
            host.sink->OnData(block.data(), int64_t(block.size()), int64_t(file.size()));
            host.now += 40;
            stream.Service();
        }
        if (host.sink) host.sink->OnData(nullptr, 0, -1);
        for (int tick = 0; tick < 120 && !client.Saw("NetStream.Play.Stop"); tick++) {
            if (tick == 20) stream.DispatchCommand("seek", {AMFValue::Number(seekTo)});
            host.now += 40;
            stream.Service();
            std::this_thread::yield();
        }
    }
    return 0;
}
