// A telemetry receiver hears of each request that ends: when it was made, its URL and the
// stream's identifier, whether the transfer closed or failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/tests/TelemetryTestSession.h"
#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/swf/URLStream.h"

namespace {

class Provider : public URLStreamProvider {
public:
    using URLStreamProvider::URLStreamProvider;
    bool Start() override { return Reopen(url); }
};

class FinishedRequestTelemetryTest : public PlayerTest {};

TEST_F(FinishedRequestTelemetryTest, EachEndedRequestIsReportedWithItsTimeURLAndIdentifier) {
    for (bool closes : {true, false}) {
        tlmtest::FakeTransport transport;
        tlmtest::ClockedTelemetry session(&transport);
        session.SetSessionOpen(true);
        tlmtest::FreshRecords fresh(&session, &transport);
        TestPlayer* p = MakePlayer();
        p->telemetry = &session;
        Provider* made = nullptr;
        // The lambda holds made by reference, so the provider the player asks for during LoadURL
        // can be driven by hand below.
        p->streamProviderFactory = [&made](CorePlayer* player, URLStreamCallback* cb) {
            return made = new Provider(player, cb);
        };
        p->now = 1234;
        p->LoadURL("file:///movies/b.swf", LoadTarget::Level(2), 0, nullptr, nullptr, false, {}, "");
        ASSERT_NE(made, nullptr) << closes;
        const std::string id = std::to_string(made->id);
        // The result is dropped: what was recorded up to here, while the session opened and the
        // request began, must not count among the records of its end.
        fresh();
        // The clock moves on before the end, which tells the two times apart: the expected record
        // carries 1234, when the request was made, and not 2000.
        p->now = 2000;
        made->callback->NotifyPlayer(0);
        if (closes)
            made->callback->OnClose();
        else
            made->callback->OnFailed();
        std::vector<std::string> r;
        std::string all;
        for (const std::string& record : fresh()) {
            all += record + "\n";
            // The prefix has no closing quote, so it takes in the time, requesturl and request.id
            // records alike, while records of other names just appear in the failure text.
            if (record.find("'.network.request") != std::string::npos) r.push_back(record);
        }
        const std::vector<std::string> expected = {
            tlmtest::ValueRecord(".network.request.time", "'1234'"),
            tlmtest::ValueRecord(".network.requesturl", "'file:///movies/b.swf'"),
            tlmtest::ValueRecord(".network.request.id", "'" + id + "'"),
        };
        EXPECT_EQ(r, expected) << closes << "\n" << all;
        // The player goes before its session.
        players.clear();
    }
}

}  // namespace
