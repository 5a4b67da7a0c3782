// A movie's close of a stream that plays from a server of the case's own, in either script
// language: the server is told to end the stream ("closeStream" on the stream's id), as it
// would be by the close command itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/platform/generic/tests/RtmpFakeServer.h"
#include "kestrel/platform/mac/tests/ScriptStreamMovies.h"

namespace {

using namespace streamtest;
using rtmptest::FakeServer;

void Application(FakeServer& s, const RtmpCommand& c, uint32_t stream)
{
    if (c.name == "createStream") {
        s.Command("_result", c.transactionId, {AMFValue::Null(), AMFValue::Number(1)});
    } else if (c.name == "play" && stream == 1) {
        const AMFValue info = AMFValue::Object(
            {{"level", AMFValue::String("status")}, {"code", AMFValue::String("NetStream.Play.Start")}});
        s.Command("onStatus", 0, {AMFValue::Null(), info}, 1);
    }
}

const std::string kAs3CloseOnStart =
    When("NetStream.Play.Start", "notStarted", "        getlocal0\n        getproperty ns\n        callpropvoid close, 0\n");
const std::string kAs2CloseOnStart =
    Avm1When("NetStream.Play.Start", "notStarted", "push 0, \"ns\"\ngetvariable\npush \"close\"\ncallmethod\npop\n");

class ScriptStreamClose : public ScriptNetStream, public ::testing::WithParamInterface<bool> {
protected:
    // Traces "server closed" once the server got the stream's closeStream.
    void OnServiceStep() override
    {
        if (!server_ || Traced("server closed"))
            return;
        for (const RtmpCommand& c : server_->Commands())
            if (c.name == "closeStream" && c.streamId == 1)
                traces.push_back("server closed");
    }
    FakeServer* server_ = nullptr;
};

TEST_P(ScriptStreamClose, TheServerIsToldToEndTheStream)
{
    FakeServer server([](FakeServer& s) { s.Accept(); }, Application);
    server_ = &server;
    PlayUntilTraced(GetParam() ? Avm1StreamingMovie(server.Url(), "live", kAs2CloseOnStart)
                               : MovieOf(StreamingMovie(server.Url(), "live", "", kAs3CloseOnStart)),
                    "server closed");
    server_ = nullptr;
    EXPECT_TRUE(Traced("NetStream.Play.Start")) << Joined();
    EXPECT_TRUE(Traced("server closed")) << Joined();
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptStreamClose, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ActionScript2" : "ActionScript3";
                         });

} // namespace
