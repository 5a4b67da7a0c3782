// The chunk-stream reader on loopback TCP traffic: a sender thread writes a stream of the
// messages a server sends while playing (video in 4096-byte chunks, audio between them, now and
// then a data message), the reader takes it off the socket and reassembles the messages.
// Unpaced, the figure is the rate the reader (with the socket) reaches; paced at 1 Gbit/s, the
// "behind_ms" counter says how long after the sender's last byte the reader finished, and
// "messages" that none was lost.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kestrel/net/rtmp/RtmpChunkReader.h"
#include "kestrel/net/rtmp/RtmpChunkWriter.h"
#include "kestrel/net/rtmp/RtmpCommand.h"
#include "kestrel/net/rtmp/RtmpControl.h"

namespace {

struct Count : RtmpChunkReader::Sink {
    void OnMessage(std::unique_ptr<RtmpMessage> m) override {
        messages++;
        bytes += m->DataSize();
    }
    uint64_t messages = 0;
    uint64_t bytes = 0;
};

// About 8 MB of play traffic: per 40 ms a video frame of 20 kB and two audio frames.
std::vector<uint8_t> PlayTraffic(uint64_t* messages) {
    RtmpChunkWriter w;
    std::vector<uint8_t> bytes;
    w.WriteMessage(2, *MakeControlMessage(kRtmpSetChunkSize, 4096), bytes);
    w.SetChunkSize(4096);
    *messages = 0;
    RtmpMessage video(20000), audio(400);
    video.SetType(kRtmpVideo);
    video.SetLength(20000);
    video.SetStreamId(1);
    audio.SetType(kRtmpAudio);
    audio.SetLength(400);
    audio.SetStreamId(1);
    for (uint32_t i = 0; i < 400; i++) {
        video.SetTimestamp(i * 40);
        w.WriteMessage(6, video, bytes);
        for (uint32_t k = 0; k < 2; k++) {
            audio.SetTimestamp(i * 40 + k * 20);
            w.WriteMessage(4, audio, bytes);
        }
        *messages += 3;
        if (i % 50 == 0) {
            auto data = MakeRtmpData({AMFValue::String("onCuePoint"), AMFValue::Object({{"time", AMFValue::Number(i)}})}, false);
            data->SetStreamId(1);
            data->SetTimestamp(i * 40);
            w.WriteMessage(5, *data, bytes);
            *messages += 1;
        }
    }
    return bytes;
}

bool SocketPair(int* sender, int* receiver) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return false;
    *sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(*sender, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    *receiver = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return *receiver >= 0;
}

// Sends the traffic `rounds` times, paced to bytesPerSecond when it is not 0; the reader reads it
// all. Answers the seconds from the first byte until the reader had the last one, and the
// seconds the sender took.
void Transfer(const std::vector<uint8_t>& traffic, int rounds, double bytesPerSecond, Count* count,
              double* readerSeconds, double* senderSeconds) {
    int sender = -1, receiver = -1;
    if (!SocketPair(&sender, &receiver)) return;
    const auto start = std::chrono::steady_clock::now();
    std::thread send([&] {
        const size_t slice = 64 * 1024;
        uint64_t sent = 0;
        for (int r = 0; r < rounds; r++) {
            // The set chunk size leads only the first round.
            const size_t from = r == 0 ? 0 : 16;
            for (size_t at = from; at < traffic.size(); at += slice) {
                const size_t n = std::min(slice, traffic.size() - at);
                if (bytesPerSecond > 0) {
                    const auto due = start + std::chrono::duration<double>(double(sent) / bytesPerSecond);
                    std::this_thread::sleep_until(due);
                }
                size_t done = 0;
                while (done < n) {
                    const ssize_t k = ::send(sender, traffic.data() + at + done, n - done, MSG_NOSIGNAL);
                    if (k <= 0) return;
                    done += size_t(k);
                }
                sent += n;
            }
        }
        *senderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::shutdown(sender, SHUT_WR);
    });
    RtmpChunkReader reader(count);
    std::vector<uint8_t> buffer(256 * 1024);
    for (ssize_t n; (n = ::recv(receiver, buffer.data(), buffer.size(), 0)) > 0;)
        if (!reader.Feed(buffer.data(), size_t(n))) break;
    *readerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    send.join();
    ::close(sender);
    ::close(receiver);
}

}  // namespace

static void BM_ChunkReaderLoopback(benchmark::State& state) {
    uint64_t perRound = 0;
    const std::vector<uint8_t> traffic = PlayTraffic(&perRound);
    const int rounds = 16;
    uint64_t bytes = 0;
    for (auto _ : state) {
        Count count;
        double reader = 0, sender = 0;
        Transfer(traffic, rounds, 0, &count, &reader, &sender);
        if (count.messages != perRound * rounds) state.SkipWithError("messages were lost");
        bytes += uint64_t(traffic.size()) * rounds;
        state.SetIterationTime(reader);
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["Gbit/s"] = benchmark::Counter(double(bytes) * 8 / 1e9, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChunkReaderLoopback)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_ChunkReaderPaced1Gbit(benchmark::State& state) {
    uint64_t perRound = 0;
    const std::vector<uint8_t> traffic = PlayTraffic(&perRound);
    const int rounds = 16;  // about 1 s at 1 Gbit/s
    for (auto _ : state) {
        Count count;
        double reader = 0, sender = 0;
        Transfer(traffic, rounds, 125e6, &count, &reader, &sender);
        state.counters["behind_ms"] = (reader - sender) * 1000;
        state.counters["messages"] = double(count.messages);
        state.counters["expected"] = double(perRound * rounds);
        state.SetIterationTime(reader);
    }
}
BENCHMARK(BM_ChunkReaderPaced1Gbit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The reader alone, over bytes in memory.
static void BM_ChunkReaderMemory(benchmark::State& state) {
    uint64_t perRound = 0;
    const std::vector<uint8_t> traffic = PlayTraffic(&perRound);
    for (auto _ : state) {
        Count count;
        RtmpChunkReader reader(&count);
        for (size_t at = 0; at < traffic.size(); at += 65536)
            reader.Feed(traffic.data() + at, std::min<size_t>(65536, traffic.size() - at));
        benchmark::DoNotOptimize(count.messages);
    }
    state.SetBytesProcessed(int64_t(traffic.size()) * state.iterations());
}
BENCHMARK(BM_ChunkReaderMemory)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
