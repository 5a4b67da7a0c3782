#pragma once
// A stream of the case's own whose outputs are a scripted sound sink, its host's clock moved
// by the case 10 ms a tick; the connection is made by the case (with null, as a rule).
#include <gtest/gtest.h>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"

namespace nstest {

class SinkStreamTest : public ::testing::Test {
protected:
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            host.now += 10;
            stream.Service();
        }
    }

    SilentConnectionClient noStatus;
    NetConnection connection{nullptr, &noStatus};
    ManualHost host;
    RecordingClient client;
    ScriptedSoundSink sink;
    NetStream stream{&connection, &host, &client};
};

}  // namespace nstest
