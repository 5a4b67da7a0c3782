// The streaming connection against a real server: nginx's RTMP module, fed by ffmpeg, checked
// with ffprobe.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "host/ProxySettings.h"
#include "kestrel/net/rtmp/RtmpControl.h"
#include "kestrel/platform/generic/tests/RtmpTestPeers.h"
#include "kestrel/platform/generic/tests/TlsTestServer.h"

using namespace rtmptest;

namespace {

// A test pattern and a tone, Sorenson Spark and MP3 at 44.1 kHz, a key frame a second, with the
// index of key frames that the server seeks by.
bool MakeMedia(const std::string& path, int seconds) {
    return Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-c:v", "flv1", "-g", "25",
                "-c:a", "libmp3lame", "-ar", "44100", "-flvflags", "add_keyframe_index", "-f", "flv", path}) == 0;
}

struct FlvTag {
    uint8_t type;
    uint32_t time;
    std::vector<uint8_t> data;
};

std::vector<FlvTag> ReadFlvTags(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<FlvTag> tags;
    size_t at = 13;
    while (at + 11 <= b.size()) {
        const uint32_t size = uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
        const uint32_t time = uint32_t(b[at + 7]) << 24 | uint32_t(b[at + 4]) << 16 | uint32_t(b[at + 5]) << 8 | b[at + 6];
        if (at + 11 + size > b.size()) break;
        tags.push_back(FlvTag{b[at], time, std::vector<uint8_t>(b.begin() + long(at + 11), b.begin() + long(at + 11 + size))});
        at += 11 + size + 4;
    }
    return tags;
}

// The media of one kind as (time, payload size); ffprobe's packets leave out the tag's first
// byte (codec and format).
std::vector<std::pair<int64_t, size_t>> Received(const StreamLog& s, uint8_t type, size_t from = 0) {
    std::vector<std::pair<int64_t, size_t>> out;
    for (size_t i = from; i < s.media.size(); i++)
        if (s.media[i]->Type() == type) out.emplace_back(s.media[i]->Timestamp(), s.media[i]->DataSize() - 1);
    return out;
}

std::vector<std::pair<int64_t, size_t>> Expected(const std::vector<Packet>& packets, char kind) {
    std::vector<std::pair<int64_t, size_t>> out;
    for (const Packet& p : packets)
        if (p.kind == kind) out.emplace_back(p.dtsMs, p.size);
    return out;
}

// An HTTP proxy of the test's own that serves CONNECT requests only: any host it is asked for
// is this machine, the port the one asked; it answers `status` and, with 200, relays the bytes
// both ways.
class ConnectProxy {
public:
    explicit ConnectProxy(int status = 200) : status_(status) {
        listener_ = tlstest::ListenOnLoopback(&port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ConnectProxy() {
        ::shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        thread_.join();
        for (std::thread& t : pumps_) t.join();
        ::close(listener_);
        for (int fd : open_) ::close(fd);
    }
    uint16_t port() const { return port_; }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }

private:
    void Serve() {
        for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                open_.push_back(client);
            }
            std::string in;
            char buffer[4096];
            for (ssize_t n; in.find("\r\n\r\n") == std::string::npos && (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
                in.append(buffer, size_t(n));
            const std::string line = in.substr(0, in.find("\r\n"));
            {
                std::lock_guard<std::mutex> hold(lock_);
                requests_.push_back(line);
            }
            const size_t colon = line.rfind(':');
            const int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
            int server = -1;
            if (status_ == 200 && line.rfind("CONNECT ", 0) == 0 && port > 0) {
                server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(uint16_t(port));
                if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    ::close(server);
                    server = -1;
                }
            }
            const std::string answer = server >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n"
                                                   : "HTTP/1.1 " + std::to_string(status_ == 200 ? 502 : status_) +
                                                         " Refused\r\nContent-Length: 0\r\n\r\n";
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (server < 0) {
                ::shutdown(client, SHUT_WR);
                continue;
            }
            std::lock_guard<std::mutex> hold(lock_);
            open_.push_back(server);
            // What came behind the request goes on first.
            const std::string early = in.substr(in.find("\r\n\r\n") + 4);
            if (!early.empty()) ::send(server, early.data(), early.size(), MSG_NOSIGNAL);
            pumps_.emplace_back([client, server] { Pump(client, server); });
            pumps_.emplace_back([client, server] { Pump(server, client); });
        }
    }
    static void Pump(int from, int to) {
        char b[65536];
        for (ssize_t n; (n = ::recv(from, b, sizeof b, 0)) > 0;)
            if (::send(to, b, size_t(n), MSG_NOSIGNAL) != n) break;
        ::shutdown(to, SHUT_WR);
    }

    int status_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::thread> pumps_;
    std::vector<int> open_;
    std::vector<std::string> requests_;
};

// A TLS server of the test's own in front of a plain one: each connection's TLS ends here, with
// the certificate given, and its bytes go on to 127.0.0.1:upstream and back.
class TlsFront {
public:
    TlsFront(const tlstest::Certificate& cert, uint16_t upstream) : upstream_(upstream) {
        context_ = SSL_CTX_new(TLS_server_method());
        if (!context_ || SSL_CTX_use_certificate_file(context_, cert.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, cert.key.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        listener_ = tlstest::ListenOnLoopback(&port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TlsFront() {
        stop_ = true;
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        for (std::thread& t : pumps_) t.join();
        if (listener_ >= 0) ::close(listener_);
        SSL_CTX_free(context_);
    }
    uint16_t port() const { return port_; }

private:
    void Serve() {
        for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;)
            pumps_.emplace_back([this, client] { Relay(client); });
    }
    void Relay(int client) {
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, client);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(upstream_);
        if (SSL_accept(ssl) == 1 && ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            char b[16384];
            for (bool open = true; open && !stop_;) {
                pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (SSL_pending(ssl) == 0 && ::poll(fds, 2, 100) <= 0) continue;
                if (SSL_pending(ssl) > 0 || fds[0].revents) {
                    const int n = SSL_read(ssl, b, sizeof b);
                    open = n > 0 && ::send(server, b, size_t(n), MSG_NOSIGNAL) == n;
                }
                if (open && fds[1].revents) {
                    const ssize_t n = ::recv(server, b, sizeof b, 0);
                    open = n > 0 && SSL_write(ssl, b, int(n)) == int(n);
                }
            }
        }
        SSL_free(ssl);
        ::close(server);
        ::close(client);
    }

    uint16_t upstream_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> pumps_;
};

// The system's HTTP proxy for the test's lifetime.
class SystemProxy {
public:
    explicit SystemProxy(uint16_t port) {
        ProxySettings::Shared().SetDesktopReader([port](ProxySnapshot& out) {
            out.httpEnabled = out.httpsEnabled = true;
            out.httpProxy = out.httpsProxy = "127.0.0.1";
            out.httpPort = out.httpsPort = port;
        });
        ProxySettings::Shared().ReadProxySettings();
    }
    ~SystemProxy() {
        ProxySettings::Shared().SetDesktopReader(nullptr);
        ProxySettings::Shared().ReadProxySettings();
    }
};

class RtmpServerTest : public NginxServerFixture {
protected:
    void ReleaseStreams() override { channel.reset(); }
    // A stream of the connection with its command channel, playing or publishing through it.
    uint32_t OpenStream() {
        const uint32_t id = NewStream();
        if (!id) return 0;
        connection->AttachStream(id, &stream);
        channel = std::make_unique<RtmpMessageStream>();
        channel->Bind(connection.get(), nullptr, 10, 2);
        channel->streamId = id;
        return id;
    }
    void Command(const std::string& name, std::vector<AMFValue> args) {
        args.insert(args.begin(), AMFValue::Null());
        connection->ResetStreamTimes(channel->streamId);
        auto m = MakeRtmpCommand(name, 0, args, false);
        m->SetTimestamp(connection->GetTime());
        channel->QueueMessage(m.release());
    }
    bool WaitForCode(const std::string& code) {
        return ServiceUntil(*connection, [&] { return stream.Has(code) || log.Has("NetConnection.Connect.Closed"); }) &&
               stream.Has(code);
    }

    StreamLog stream;
    std::unique_ptr<RtmpMessageStream> channel;
};

}  // namespace

TEST_F(RtmpServerTest, PlaysARecordedFileWithItsTimeStamps) {
    ASSERT_TRUE(MakeMedia(server->media() + "/spark.flv", 3));
    const std::vector<Packet> packets = ProbePackets(server->media() + "/spark.flv");
    ASSERT_GT(packets.size(), 100u);

    ASSERT_TRUE(ConnectTo(server->Url("vod"))) << log.Joined();
    EXPECT_EQ(log.levels[0], "status");
    const uint32_t id = OpenStream();
    ASSERT_NE(id, 0u);
    connection->SendUserControl(kSetBufferLength, id, 2000);
    Command("play", {AMFValue::String("spark.flv")});
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return stream.media.size() >= packets.size(); })) << log.Joined();
    EXPECT_TRUE(stream.Has("NetStream.Play.Start"));
    EXPECT_EQ(Received(stream, kRtmpVideo), Expected(packets, 'v'));
    EXPECT_EQ(Received(stream, kRtmpAudio), Expected(packets, 'a'));
    // The server's StreamBegin for the stream reached the stream.
    EXPECT_TRUE(std::any_of(stream.other.begin(), stream.other.end(), [](const auto& m) {
        return m->Type() == kRtmpUserControl && m->Payload()[1] == kStreamBegin;
    }));
    connection->Close();
    EXPECT_EQ(log.codes.back(), "NetConnection.Connect.Closed");
}

TEST_F(RtmpServerTest, SeeksAndPausesARecordedFile) {
    ASSERT_TRUE(MakeMedia(server->media() + "/long.flv", 8));
    const std::vector<Packet> packets = ProbePackets(server->media() + "/long.flv");
    ASSERT_TRUE(ConnectTo(server->Url("vod"))) << log.Joined();
    const uint32_t id = OpenStream();
    ASSERT_NE(id, 0u);
    connection->SendUserControl(kSetBufferLength, id, 500);
    Command("play", {AMFValue::String("long.flv")});
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return stream.media.size() >= 20; })) << log.Joined();

    // A seek into the sixth second: the server goes on from a key frame next to it, with the
    // source's packets from there on.
    Command("seek", {AMFValue::Number(5500)});
    ASSERT_TRUE(WaitForCode("NetStream.Seek.Notify")) << log.Joined();
    const size_t from = stream.mediaAtCode.back();
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return Received(stream, kRtmpVideo, from).size() >= 5; }));
    const auto video = Received(stream, kRtmpVideo, from);
    const auto expected = Expected(packets, 'v');
    auto at = std::find(expected.begin(), expected.end(), video.front());
    ASSERT_NE(at, expected.end()) << "video after the seek starts at " << video.front().first;
    EXPECT_GE(video.front().first, 4500);
    EXPECT_LE(video.front().first, 6600);
    EXPECT_TRUE(std::equal(video.begin(), video.end(), at));

    // Paused, the stream stops; unpaused, it goes on.
    Command("pause", {AMFValue::Boolean(true), AMFValue::Number(5600)});
    ASSERT_TRUE(WaitForCode("NetStream.Pause.Notify")) << log.Joined();
    ServiceUntil(*connection, [] { return false; }, std::chrono::milliseconds(300));
    const size_t paused = stream.media.size();
    ServiceUntil(*connection, [] { return false; }, std::chrono::milliseconds(1000));
    EXPECT_EQ(stream.media.size(), paused);
    Command("pause", {AMFValue::Boolean(false), AMFValue::Number(5600)});
    ASSERT_TRUE(WaitForCode("NetStream.Unpause.Notify")) << log.Joined();
    EXPECT_TRUE(ServiceUntil(*connection, [&] { return stream.media.size() > paused + 10; }));
    EXPECT_FALSE(log.Has("NetConnection.Connect.Failed")) << log.Joined();
}

TEST_F(RtmpServerTest, PlaysALiveStreamThatFfmpegPublishes) {
    const std::string source = server->media() + "/source.flv";
    ASSERT_TRUE(MakeMedia(source, 20));
    const auto expected = Expected(ProbePackets(source), 'v');
    Background publisher({"ffmpeg", "-v", "error", "-re", "-i", source, "-c", "copy", "-f", "flv",
                          server->Url("live") + "/cam"});
    ASSERT_TRUE(ConnectTo(server->Url("live"))) << log.Joined();
    const uint32_t id = OpenStream();
    ASSERT_NE(id, 0u);
    connection->SendUserControl(kSetBufferLength, id, 0);
    // The publisher may not have begun yet: the server then starts the play when it does.
    Command("play", {AMFValue::String("cam")});
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return Received(stream, kRtmpVideo).size() >= 60; })) << log.Joined();
    // What arrives is a run of the source's packets, shifted by one offset in time.
    const auto video = Received(stream, kRtmpVideo);
    auto at = std::find_if(expected.begin(), expected.end(), [&](const auto& p) { return p.second == video.front().second; });
    ASSERT_NE(at, expected.end());
    for (; at != expected.end() && size_t(at - expected.begin()) + video.size() <= expected.size(); ++at) {
        bool same = true;
        for (size_t i = 0; i < video.size() && same; i++)
            same = at[long(i)].second == video[i].second &&
                   at[long(i)].first - at->first == video[i].first - video.front().first;
        if (same) break;
    }
    ASSERT_NE(at, expected.end()) << "the live video is no run of the source's";
    EXPECT_TRUE(stream.Has("NetStream.Play.Start"));
}

TEST_F(RtmpServerTest, PublishesATestPatternThatFfprobeReadsBack) {
    const std::string pattern = scratch / "pattern.flv";
    ASSERT_TRUE(MakeMedia(pattern, 2));
    std::vector<FlvTag> tags = ReadFlvTags(pattern);
    ASSERT_GT(tags.size(), 50u);
    ASSERT_TRUE(ConnectTo(server->Url("live"))) << log.Joined();
    const uint32_t id = OpenStream();
    ASSERT_NE(id, 0u);
    Command("publish", {AMFValue::String("pubtest"), AMFValue::String("live")});
    ASSERT_TRUE(WaitForCode("NetStream.Publish.Start")) << log.Joined();
    // The tags as the camera and microphone would send them, each kind on a channel of its own.
    RtmpMessageStream audio, video;
    audio.Bind(connection.get(), nullptr, 100, 0);
    video.Bind(connection.get(), nullptr, 1, 1);
    audio.streamId = video.streamId = id;
    size_t sent = 0;
    for (const FlvTag& t : tags) {
        if (t.type != kRtmpAudio && t.type != kRtmpVideo) continue;
        (t.type == kRtmpAudio ? audio : video).SendMessage(t.type, t.data.data(), uint32_t(t.data.size()), t.time);
        sent++;
    }
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return audio.QueuedCount() + video.QueuedCount() == 0; }));
    // The server closes its recording when the stream goes.
    ServiceUntil(*connection, [] { return false; }, std::chrono::milliseconds(300));
    Command("deleteStream", {AMFValue::Number(id)});
    ServiceUntil(*connection, [] { return false; }, std::chrono::milliseconds(500));
    connection->Close();
    audio.Unbind();
    video.Unbind();

    std::string streams;
    rtmptest::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", server->Url("vod") + "/pubtest.flv"},
        &streams);
    EXPECT_NE(streams.find("flv1"), std::string::npos) << streams;
    EXPECT_NE(streams.find("mp3"), std::string::npos) << streams;
    const std::vector<Packet> back = ProbePackets(server->Url("vod") + "/pubtest.flv");
    EXPECT_EQ(back.size(), sent);
    EXPECT_EQ(Expected(back, 'v'), Expected(ProbePackets(pattern), 'v'));
}

TEST_F(RtmpServerTest, CallsGetTheirReplies) {
    // Commands in the newer value format (message type 17) after a connect that asks for it.
    NetConnection::ConnectParameters p = Parameters();
    p.objectEncoding = 3;
    Connection().Connect(server->Url("vod"), p);
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return !log.codes.empty(); }));
    ASSERT_TRUE(log.Has("NetConnection.Connect.Success")) << log.Joined();
    EXPECT_EQ(connection->ObjectEncoding(), 3u);
    // Two calls in flight at once: each reply reaches its own handler, once (this server gives
    // every stream the id 1).
    std::vector<double> ids;
    for (int i = 0; i < 2; i++)
        connection->CreateStream([&](bool ok, uint32_t streamId) {
            EXPECT_TRUE(ok);
            ids.push_back(streamId);
        });
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return ids.size() == 2; }));
    EXPECT_EQ(ids[0], 1);
    // A call the server leaves unanswered is answered as failed when the connection goes.
    bool failed = false;
    connection->Call("noSuchMethod", [&](bool isResult, const RtmpCommand&, const NetConnection::Unanswered&) { failed = !isResult; }, {AMFValue::Number(1)});
    ServiceUntil(*connection, [] { return false; }, std::chrono::milliseconds(300));
    connection->Close();
    EXPECT_TRUE(failed);
}

TEST_F(RtmpServerTest, PlaysThroughTheHttpTunnel) {
    ASSERT_TRUE(MakeMedia(server->media() + "/spark.flv", 2));
    const std::vector<Packet> packets = ProbePackets(server->media() + "/spark.flv");
    TunnelRelay relay(server->port());
    ASSERT_TRUE(ConnectTo("rtmpt://127.0.0.1:" + std::to_string(relay.port()) + "/vod")) << log.Joined();
    const uint32_t id = OpenStream();
    ASSERT_NE(id, 0u);
    connection->SendUserControl(kSetBufferLength, id, 2000);
    Command("play", {AMFValue::String("spark.flv")});
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return stream.media.size() >= packets.size(); })) << log.Joined();
    EXPECT_TRUE(stream.Has("NetStream.Play.Start"));
    EXPECT_EQ(Received(stream, kRtmpVideo), Expected(packets, 'v'));
    EXPECT_EQ(Received(stream, kRtmpAudio), Expected(packets, 'a'));
    connection->Close();
    // The tunnel's connection says what a direct one says: its success, then its close.
    EXPECT_EQ(log.codes, (std::vector<std::string>{"NetConnection.Connect.Success", "NetConnection.Connect.Closed"}))
        << log.Joined();
    // The close has left when Close returns; the relay may still be reading it.
    std::vector<std::string> commands = relay.Commands();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::find(commands.begin(), commands.end(), "close") == commands.end() && std::chrono::steady_clock::now() < until;
         commands = relay.Commands())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "open");
    EXPECT_NE(std::find(commands.begin(), commands.end(), "send"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "idle"), commands.end());
    EXPECT_EQ(commands.back(), "close");
}

// With proxyType "CONNECT" (or "best") an rtmp connection goes through the system's HTTP proxy
// in a CONNECT tunnel, naming the server as the URL does (the proxy resolves it); "none" goes
// straight to the server; a proxy's refusal fails the connect with its answer.
TEST_F(RtmpServerTest, ProxyTypeTakesTheConnectionThroughTheSystemsProxy) {
    const std::string port = std::to_string(server->port());
    {
        ConnectProxy proxy;
        SystemProxy system(proxy.port());
        NetConnection::ConnectParameters p = Parameters();
        p.proxyType = "CONNECT";
        Connection().Connect("rtmp://streams.example:" + port + "/vod", p);
        ServiceUntil(*connection, [&] { return !log.codes.empty(); });
        ASSERT_TRUE(log.Has("NetConnection.Connect.Success")) << log.Joined();
        EXPECT_NE(NewStream(), 0u) << "the tunnel carries the server's answers";
        EXPECT_EQ(connection->ConnectedProxyType(), "CONNECT");
        EXPECT_EQ(proxy.Requests(), std::vector<std::string>{"CONNECT streams.example:" + port + " HTTP/1.1"});
        connection.reset();

        log = StatusLog();
        ASSERT_TRUE(ConnectTo("rtmp://127.0.0.1:" + port + "/vod")) << log.Joined();
        EXPECT_EQ(connection->ConnectedProxyType(), "none");
        EXPECT_EQ(proxy.Requests().size(), 1u) << "proxyType none goes straight to the server";
        connection.reset();
    }
    ConnectProxy refusing(403);
    SystemProxy system(refusing.port());
    NetConnection::ConnectParameters p = Parameters();
    p.proxyType = "best";
    log = StatusLog();
    Connection().Connect("rtmp://streams.example:" + port + "/vod", p);
    ServiceUntil(*connection, [&] { return !log.codes.empty(); });
    ASSERT_EQ(log.codes, std::vector<std::string>{"NetConnection.Connect.Failed"});
    EXPECT_NE(log.descriptions[0].find("403"), std::string::npos) << log.descriptions[0];
}

// rtmpt with proxyType "HTTP" sends its requests to the system's proxy, each naming the
// server by its whole URL.
TEST_F(RtmpServerTest, TheHttpTunnelsRequestsGoToTheProxy) {
    TunnelRelay relay(server->port());
    SystemProxy system(relay.port());
    NetConnection::ConnectParameters p = Parameters();
    p.proxyType = "HTTP";
    Connection().Connect("rtmpt://streams.example:8080/vod", p);
    ServiceUntil(*connection, [&] { return !log.codes.empty(); });
    ASSERT_TRUE(log.Has("NetConnection.Connect.Success")) << log.Joined();
    EXPECT_NE(NewStream(), 0u);
    EXPECT_EQ(connection->ConnectedProxyType(), "HTTP");
    const std::vector<std::string> lines = relay.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "POST http://streams.example:8080/open/1 HTTP/1.1");
}

// rtmps and rtmpts go through the system's proxy in a CONNECT tunnel too: TLS is spoken with
// the server inside it, so the certificate is judged for the server's name (one for another
// name fails the connect), and rtmpts sends its requests inside as to the server itself.
TEST_F(RtmpServerTest, SecureConnectionsTunnelThroughTheSystemsProxy) {
    const tlstest::Certificate cert = tlstest::MakeCertificate(scratch, "streams.example", "DNS:streams.example");
    const tlstest::Certificate other = tlstest::MakeCertificate(scratch, "other.example", "DNS:other.example");
    factory.TrustCertificates(cert.cert);
    ConnectProxy proxy;
    SystemProxy system(proxy.port());
    NetConnection::ConnectParameters p = Parameters();
    p.proxyType = "best";
    {
        TlsFront front(cert, server->port());
        ASSERT_NE(front.port(), 0);
        const std::string port = std::to_string(front.port());
        Connection().Connect("rtmps://streams.example:" + port + "/vod", p);
        ServiceUntil(*connection, [&] { return !log.codes.empty(); });
        ASSERT_TRUE(log.Has("NetConnection.Connect.Success")) << log.Joined();
        EXPECT_NE(NewStream(), 0u);
        EXPECT_EQ(connection->ConnectedProxyType(), "CONNECT");
        EXPECT_EQ(proxy.Requests(), std::vector<std::string>{"CONNECT streams.example:" + port + " HTTP/1.1"});
        connection.reset();
    }
    {
        TlsFront wrongName(other, server->port());
        log = StatusLog();
        Connection().Connect("rtmps://streams.example:" + std::to_string(wrongName.port()) + "/vod", p);
        ServiceUntil(*connection, [&] { return !log.codes.empty(); });
        EXPECT_EQ(log.codes, std::vector<std::string>{"NetConnection.Connect.Failed"}) << log.Joined();
        connection.reset();
    }
    TunnelRelay relay(server->port());
    TlsFront front(cert, relay.port());
    log = StatusLog();
    Connection().Connect("rtmpts://streams.example:" + std::to_string(front.port()) + "/vod", p);
    ServiceUntil(*connection, [&] { return !log.codes.empty(); });
    ASSERT_TRUE(log.Has("NetConnection.Connect.Success")) << log.Joined();
    EXPECT_NE(NewStream(), 0u);
    EXPECT_EQ(connection->ConnectedProxyType(), "CONNECT");
    const std::vector<std::string> lines = relay.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "POST /open/1 HTTP/1.1");
    EXPECT_EQ(proxy.Requests().size(), 3u);
}

// A change of the machine's addresses reaches a connected connection as a status; the
// connection fails when the address of its own end is not among the machine's any more.
TEST_F(RtmpServerTest, ANetworkChangeFailsOnlyAConnectionWhoseAddressWent) {
    ASSERT_TRUE(ConnectTo(server->Url("vod"))) << log.Joined();
    std::vector<std::string> asked;
    auto machine = [&](bool has) {
        return [&asked, has](const std::string& address) {
            asked.push_back(address);
            return has;
        };
    };
    EXPECT_TRUE(connection->OnNetworkChange(machine(true)));
    EXPECT_EQ(log.codes.back(), "NetConnection.Connect.NetworkChange");
    EXPECT_EQ(log.levels.back(), "status");
    EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1"});
    ServiceUntil(*connection, [] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(connection->IsConnected()) << log.Joined();

    EXPECT_TRUE(connection->OnNetworkChange(machine(false)));
    ASSERT_TRUE(ServiceUntil(*connection, [&] { return log.Has("NetConnection.Connect.Closed"); })) << log.Joined();
    const size_t change = log.codes.size() - 3;
    EXPECT_EQ(log.codes[change], "NetConnection.Connect.NetworkChange") << log.Joined();
    EXPECT_EQ(log.codes[change + 1], "NetConnection.Connect.Failed") << log.Joined();
    EXPECT_FALSE(connection->IsConnected());
    // A closed connection has no network side to tell.
    const size_t before = log.codes.size();
    EXPECT_FALSE(connection->OnNetworkChange(machine(false)));
    EXPECT_EQ(log.codes.size(), before);
}
