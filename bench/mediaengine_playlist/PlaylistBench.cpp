// Parses HLS media playlists of 10 000 segments as ffmpeg writes them (EXTINF
// with six decimals, program date times, and one with byte ranges and a key) and
// prints the median processor time of a parse into a sink that keeps every
// segment, as the manifest does. Goal: under 50 ms.
//   mediaengine_playlist_bench [segments, default 10000] [rounds, default 21]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "mediaengine/manifests/HLSPlaylistParser.h"
#include "mediaengine/tests/PlaylistCollector.h"

namespace {

std::string Playlist(int segments, bool ranges) {
    std::string t = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
    if (ranges)
        t += "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k.bin\",IV=0x000102030405060708090a0b0c0d0e0f\n";
    char line[256];
    long offset = 0;
    for (int i = 0; i < segments; ++i) {
        const int second = i * 2;
        snprintf(line, sizeof line, "#EXT-X-PROGRAM-DATE-TIME:2026-12-29T%02d:%02d:%02d.000+0000\n#EXTINF:2.000000,\n",
                 second / 3600 % 24, second / 60 % 60, second % 60);
        t += line;
        if (ranges) {
            const long length = 180000 + (i * 7919) % 20000;
            snprintf(line, sizeof line, "#EXT-X-BYTERANGE:%ld@%ld\nstream.ts\n", length, offset);
            offset += length;
        } else {
            snprintf(line, sizeof line, "stream%d.ts\n", i);
        }
        t += line;
    }
    return t + "#EXT-X-ENDLIST\n";
}

double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int segments = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    printf("%-28s %8s %10s %12s\n", "playlist", "segments", "bytes", "median ms");
    for (bool ranges : {false, true}) {
        const std::string text = Playlist(segments, ranges);
        std::vector<double> times;
        size_t parsed = 0;
        for (int r = 0; r < rounds; ++r) {
            const double start = CpuMs();
            {
                PlaylistCollector sink;
                HLSPlaylistParser parser(nullptr, &sink, text.data(), static_cast<int64_t>(text.size()), nullptr,
                                         false);
                if (parser.Parse(sink.url, false, 0) != 0) return 1;
                parsed = sink.segments.size();
            }
            times.push_back(CpuMs() - start);
        }
        std::sort(times.begin(), times.end());
        printf("%-28s %8zu %10zu %12.2f\n", ranges ? "byte ranges, key, dates" : "segment files, dates", parsed,
               text.size(), times[times.size() / 2]);
    }
    return 0;
}
