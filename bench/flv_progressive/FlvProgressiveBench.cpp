// Reading and demultiplexing a large FLV file through the progressive path (the download into
// the stream's store, the reader's worker, the playback queue and the media handed on as its
// time comes, with the clock run fast) against `ffmpeg -i file.flv -c copy -f null -` on the
// same file, side by side, in processor time (ours: this process's threads; ffmpeg: the child's,
// from wait4). The file is made at start-up by ffmpeg: a noisy test pattern coded finely, with a
// tone, about 100 MB. Prints both times, the tags each side handled and the ratio (ours /
// ffmpeg's: at most 1.0 means ours costs no more).
//   flv_progressive_bench [seconds of video, default 55] [rounds, default 3]
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStream.h"
#include "kestrel/media/tests/NetStreamTestSupport.h"
#include "kestrel/net/rtmp/NetConnection.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace {

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Quiet : NetConnection::Client {
    void OnNetStatus(const NetConnection::Status&) override {}
};

// Counts what the stream hands on, as the decoders would take it.
struct CountingSink : NetStreamMediaSink {
    void OnAudioMessage(RtmpMessage* m) override {
        bytes += m->DataSize();
        tags++;
        delete m;
    }
    void OnVideoMessage(RtmpMessage* m) override {
        bytes += m->DataSize();
        tags++;
        delete m;
    }
    size_t tags = 0;
    uint64_t bytes = 0;
};

double RunOurs(const std::vector<uint8_t>& file, size_t* tags) {
    Quiet quiet;
    NetConnection connection(nullptr, &quiet);
    connection.ConnectNull();
    nstest::ManualHost host;
    nstest::RecordingClient client;
    CountingSink sink;
    const double start = ProcessSeconds();
    {
        NetStream stream(&connection, &host, &client);
        stream.SetMediaSink(&sink);
        stream.SetBufferTime(2000);
        stream.DispatchCommand("play", {AMFValue::String("http://127.0.0.1/big.flv"), AMFValue::Number(0)});
        // The download arrives in the blocks a transfer hands on.
        for (size_t at = 0; at < file.size(); at += 65536) {
            const size_t n = std::min<size_t>(65536, file.size() - at);
            host.sink->OnData(file.data() + at, int64_t(n), int64_t(file.size()));
        }
        host.sink->OnData(nullptr, 0, -1);
        while (!client.Saw("NetStream.Play.Stop") && !client.Saw("NetStream.Play.StreamNotFound")) {
            host.now += 200;
            stream.Service();
        }
    }
    *tags = sink.tags;
    return ProcessSeconds() - start;
}

double RunFfmpeg(const std::string& path) {
    pid_t child = fork();
    if (child == 0) {
        execlp("ffmpeg", "ffmpeg", "-v", "error", "-nostdin", "-i", path.c_str(), "-c", "copy", "-f", "null", "-",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 55;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    char folder[] = "/tmp/flv-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string path = std::string(folder) + "/big.flv";
    // Noise keeps the encoder from shrinking the pictures: about 1.8 MB a second.
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25,noise=alls=40:allf=t -f lavfi "
        "-i sine=frequency=440 -t " +
        std::to_string(seconds) + " -c:v flv -qmin 1 -qmax 3 -g 25 -c:a libmp3lame -b:a 128k -f flv '" + path + "'";
    if (std::system(make.c_str()) != 0) return 1;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    double ours = 1e9, theirs = 1e9;
    size_t tags = 0;
    for (int round = 0; round < rounds; round++) {
        ours = std::min(ours, RunOurs(file, &tags));
        const double f = RunFfmpeg(path);
        if (f < 0) return 1;
        theirs = std::min(theirs, f);
    }
    std::printf("file: %.1f MB, %zu audio and video tags handed on\n", file.size() / 1e6, tags);
    std::printf("progressive path: %.3f s of processor time (best of %d)\n", ours, rounds);
    std::printf("ffmpeg -c copy -f null: %.3f s of processor time (best of %d)\n", theirs, rounds);
    std::printf("ratio ours/ffmpeg: %.2f\n", ours / theirs);
    std::remove(path.c_str());
    rmdir(folder);
    return 0;
}
