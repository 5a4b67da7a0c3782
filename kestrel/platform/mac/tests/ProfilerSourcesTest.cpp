// A profiling tool against a headless player that plays a movie: the display-list dump it asks
// for is made on the player's thread after a drawn frame, and a tool that pauses the player
// does not keep the player from ending.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kestrel/debugger/profiler/ProfilerServer.h"
#include "kestrel/platform/mac/ProfilerSources.h"
#include "kestrel/platform/mac/tests/LoadingPlayer.h"

namespace {

// Reads what the server sends until `want` has arrived, the connection closed, or a bound far
// above what any machine needs passed.
std::string ReadUntil(int tool, const std::string& want, bool* closed) {
    std::string got;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
        pollfd fd{tool, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(tool, buffer, sizeof buffer, 0);
        if (n <= 0) {
            *closed = true;
            break;
        }
        got.append(buffer, size_t(n));
    }
    return got;
}

int ConnectTo(int32_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// A looping two-frame movie at 60 frames a second with one shape at depth 3.
std::vector<uint8_t> ShapeMovie() {
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000}, 60 << 8);
    b.DefineShape(1, {0, 400, 0, 400}).PlaceObject2(3, 1);
    b.ShowFrame().ShowFrame().End();
    return b.Build();
}

class ProfiledPlayer : public LoadingPlayer {
protected:
    void SetUp() override {
        CoreProfiler::SetServerPort(0);
        CoreProfiler::SetPollIntervalMs(10);
        CoreProfiler::EnableServer();
        InstallProfilerSources();
        ProfilerServer::Install();
    }
    // Plays the movie's frames on the player's clock while `tool` runs on a thread of its own.
    template <class Tool> void PlayWith(Tool tool) {
        Play(ShapeMovie());
        ScriptPlayer& movie = file_.movie;
        MovieLink movieLink(movie, "file:///movie.swf");
        int framesPlayed = 1;
        FrameLink frameLink(scripts_.List(), movie, framesPlayed, -1);
        scripts_.Hook(frameLink);
        player_.SetRootMovie(&movieLink);
        player_.AddTimeline(&frameLink);
        player_.OnMovieStart();
        std::atomic<bool> done{false};
        std::thread side([&] {
            tool();
            done.store(true);
        });
        player_.RunServices([&] { return done.load(); });
        side.join();
        // The player ends with the tool's last command in force.
        player_.Shutdown();
        player_.RemoveTimeline(&frameLink);
        player_.SetRootMovie(nullptr);
    }
    // The tool connects once the first tick has set the listener up.
    int ConnectTool() {
        ProfilerServer& server = ProfilerServer::Instance();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (server.ListeningPort() < 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ConnectTo(server.ListeningPort());
    }
};

TEST_F(ProfiledPlayer, TheDumpShowsTheMoviesTreeAndAPausedPlayerStillEnds) {
    std::string dump, paused;
    bool closed = false;
    int tool = -1;
    PlayWith([&] {
        tool = ConnectTool();
        ASSERT_GE(tool, 0);
        ReadUntil(tool, "</profiler>\n", &closed);
        ASSERT_EQ(::send(tool, "<displaylist/>", 14, 0), 14);
        dump = ReadUntil(tool, "</displaylist>", &closed);
        // Answered inside the pause: the tick is held from here on.
        ASSERT_EQ(::send(tool, "<pause/><get-log/>", 18, 0), 18);
        paused = ReadUntil(tool, "<log-state>", &closed);
    });
    const size_t at = dump.find("<displaylist>");
    ASSERT_NE(at, std::string::npos) << dump;
    EXPECT_NE(dump.find("<shape stag=\"stagDefineShape\" tag=\"1\" depth=\"3\" width=\"20\" height=\"20\"", at),
              std::string::npos)
        << dump.substr(at);
    EXPECT_NE(paused.find("<log-state>"), std::string::npos);
    // The player's end closed the paused tool's connection.
    ReadUntil(tool, "never sent", &closed);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(ProfilerServer::Instance().HasClient());
    ::close(tool);
}

}  // namespace
