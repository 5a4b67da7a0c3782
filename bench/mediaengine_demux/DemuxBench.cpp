// Demultiplexes the same files with our container parsers (read by the engine's
// file loader, every sample delivered to a sink that touches its bytes) and with
// ffmpeg ("ffmpeg -i F -c copy -f null -", libavformat's demuxers and parsers),
// and prints the processor time of each (user + system, all threads) and the
// ratio ours / ffmpeg. The files are made on first run in the working directory
// by looping a short clip ffmpeg encodes from its own test sources.
//   mediaengine_demux_bench [megabytes, default 1024] [rounds, default 1] [kind...: ts flv mp4]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/EngineComponent.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/engine/SampleSink.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/tests/ParseDriver.h"

namespace {

struct Kind {
    const char* name;
    int32_t parser;
    const char* muxer;  // ffmpeg's options for the file
};

const Kind kKinds[] = {
    {"ts", kM2TSParser, "-f mpegts"},
    {"flv", kThreadedFLVParser, "-f flv"},
    {"mp4", kMP4Parser, "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof"},
};

// Registered with the engine as the streamer is, which parsers of local files
// deliver to.
class CountingSink : public EngineComponent, public ISampleSink {
public:
    explicit CountingSink(IEngine* engine) : owner_(engine) { engine->RegisterComponent(kHTTPStreamer, this); }
    ~CountingSink() override { owner_->UnregisterComponent(this); }
    int32_t OnSample(MediaSample* s, int32_t) override {
        ++samples;
        bytes += static_cast<uint64_t>(s->size > 0 ? s->size : 0);
        if (s->size > 0) touched += s->data[0] + s->data[s->size - 1];
        s->Release();
        return 0;
    }
    void SetSource(IMediaSource*) override {}
    void OnError(int32_t) override { ++errors; }
    void OnEndOfStream(int32_t) override { ++ends; }
    uint64_t samples = 0, bytes = 0, touched = 0;
    int errors = 0, ends = 0;

private:
    IEngine* owner_;
};

double ProcessSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

long long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A 20 s clip of 640 x 360 H.264 at about 2 Mbit/s with AAC, looped to the size.
std::string MakeFile(const Kind& k, long long megabytes) {
    const std::string file = "demux_bench_" + std::to_string(megabytes) + "mb." + k.name;
    if (FileSize(file) > 0) return file;
    const std::string clip = std::string("demux_bench_clip.") + k.name;
    if (FileSize(clip) <= 0 &&
        !Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -preset veryfast -b:v 2M -g 60 -bf 2 "
             "-x264-params log-level=error -c:a aac -b:a 128k " + std::string(k.muxer) + " '" + clip + "'"))
        return "";
    if (!Run("ffmpeg -nostdin -v error -y -stream_loop -1 -i '" + clip + "' -c copy -fs " +
             std::to_string(megabytes * 1000000) + " " + k.muxer + " '" + file + "'"))
        return "";
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    std::vector<std::string> wanted(argv + std::min(argc, 3), argv + argc);
    IEngine* engine = Engine::Get();
    printf("%-5s %10s %10s %10s %12s %8s\n", "kind", "MB", "ours s", "ffmpeg s", "samples", "ratio");
    for (const Kind& k : kKinds) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), k.name) == wanted.end()) continue;
        const std::string file = MakeFile(k, megabytes);
        if (file.empty()) {
            fprintf(stderr, "%s: ffmpeg could not write the file\n", k.name);
            return 1;
        }
        for (int r = 0; r < rounds; ++r) {
            // Both read the file from the page cache: each reads it once before it is timed.
            Run("cat '" + file + "' > /dev/null");
            CountingSink sink(engine);
            ParseWatch watch;
            watch.finished = [&] { return sink.ends != 0 || sink.errors != 0; };
            watch.received = [&] { return static_cast<size_t>(sink.samples); };
            const double before = ProcessSeconds(RUSAGE_SELF);
            char absolute[PATH_MAX];
            if (!realpath(file.c_str(), absolute) || !ParseLocalFile(engine, k.parser, absolute, &sink, watch, k.parser == kThreadedFLVParser)) {
                fprintf(stderr, "%s: the parser did not open the file\n", k.name);
                return 1;
            }
            const double ours = ProcessSeconds(RUSAGE_SELF) - before;
            const double childBefore = ProcessSeconds(RUSAGE_CHILDREN);
            if (!Run("ffmpeg -nostdin -v error -i '" + file + "' -c copy -f null -")) return 1;
            const double theirs = ProcessSeconds(RUSAGE_CHILDREN) - childBefore;
            printf("%-5s %10.0f %10.2f %10.2f %12llu %8.2f%s\n", k.name, FileSize(file) / 1e6, ours, theirs,
                   static_cast<unsigned long long>(sink.samples), ours / theirs,
                   sink.errors ? "  (the parser reported an error)" : "");
            fflush(stdout);
        }
    }
    engine->Release();
    Kernel::Release();
    return 0;
}
