// Parses HLS media playlists of 10 000 segments as ffmpeg writes them (EXTINF
// with six decimals, program date times, and one with byte ranges and a key)
// into a sink that keeps every segment, as the manifest does, and the segment
// elements of MPDs with 10 000 segments (a timeline of distinct S elements, a
// SegmentList), read with the XML tokenizer and as whole MPDs into the DASH
// manifest, and an MPD of 300 video and 300 audio representations (90 000
// profiles and their descriptions); prints the median processor time of each.
// Goal: under 50 ms.
//   mediaengine_playlist_bench [segments, default 10000] [rounds, default 21]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/kernel/Kernel.h"
#include "mediaengine/manifests/DASHManifest.h"
#include "mediaengine/manifests/DASHPeriod.h"
#include "mediaengine/manifests/DASHSegmentInfo.h"
#include "mediaengine/manifests/HLSManifest.h"
#include "mediaengine/manifests/HLSPlaylistParser.h"
#include "mediaengine/manifests/XmlTokenizer.h"
#include "mediaengine/tests/PlaylistCollector.h"

namespace {

// Builds a playlist of two-second segments. With ranges, all segments are slices of one file and
// share a key; without, each has its own file name.
std::string Playlist(int segments, bool ranges) {
    std::string t = "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
    if (ranges)
        t += "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k.bin\",IV=0x000102030405060708090a0b0c0d0e0f\n";
    char line[256];
    long offset = 0;
    for (int i = 0; i < segments; ++i) {
        // Segment 2000 starts at second 4000, written as 01:06:40. The hour wraps after 43200
        // segments while the date stays the same.
        const int second = i * 2;
        snprintf(line, sizeof line, "#EXT-X-PROGRAM-DATE-TIME:2026-12-29T%02d:%02d:%02d.000+0000\n#EXTINF:2.000000,\n",
                 second / 3600 % 24, second / 60 % 60, second % 60);
        t += line;
        if (ranges) {
            // Lengths vary between 180000 and 199999 so that the lines differ, and each range
            // begins where the last one ended: segment 0 is 180000@0, segment 1 is 187919@180000
            // and segment 2 starts at 367919.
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

// An MPD whose representation lists its segments as a timeline of distinct S
// elements or as SegmentURLs.
std::string Mpd(int segments, bool list) {
    std::string t =
        "<?xml version=\"1.0\"?>\n<MPD type=\"static\" mediaPresentationDuration=\"PT20000S\"><Period>"
        "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"800000\">\n";
    char line[160];
    if (list) {
        t += "<SegmentList timescale=\"1000\" duration=\"2000\"><Initialization sourceURL=\"init.mp4\"/>\n";
        for (int i = 0; i < segments; ++i) {
            // The last byte of a range is inclusive, so segment 3 is 3000-3999, which is 1000
            // bytes.
            snprintf(line, sizeof line, "<SegmentURL media=\"seg%d.m4s\" mediaRange=\"%d-%d\"/>\n", i, i * 1000,
                     i * 1000 + 999);
            t += line;
        }
        t += "</SegmentList>";
    } else {
        t += "<SegmentTemplate timescale=\"90000\" media=\"$Number%05d$.m4s\" "
             "initialization=\"init.mp4\"><SegmentTimeline>\n";
        for (int i = 0; i < segments; ++i) {
            // Starts are 180000 ticks apart, two seconds at a timescale of 90000. Durations run
            // from 179000 to 180999 and differ between neighbours, so the entries cannot be read
            // as one run of equal segments. Segment 0 therefore ends 1000 ticks before segment 1
            // starts, while segment 1500 runs 500 ticks past the next start.
            snprintf(line, sizeof line, "<S t=\"%lld\" d=\"%d\"/>\n", 180000LL * i, 179000 + i % 2000);
            t += line;
        }
        t += "</SegmentTimeline></SegmentTemplate>";
    }
    return t + "</Representation></AdaptationSet></Period></MPD>\n";
}

// One video and one audio set of n representations each, every pair a profile.
std::string ProfileMpd(int n) {
    // Each adaptation set carries one SegmentTemplate for all its representations, so the text
    // grows with n while the pairs grow with n squared: 300 gives 600 elements and 90000 pairs.
    std::string t =
        "<?xml version=\"1.0\"?>\n<MPD type=\"static\" mediaPresentationDuration=\"PT60S\"><Period>"
        "<AdaptationSet mimeType=\"video/mp4\"><SegmentTemplate timescale=\"1000\" duration=\"2000\" "
        "media=\"v$RepresentationID$-$Number$.m4s\"/>\n";
    char line[200];
    for (int i = 0; i < n; ++i) {
        // Each video representation gets its own bandwidth and size, from 200000 and 320x180
        // upwards, while the codec strings repeat every eight.
        snprintf(line, sizeof line,
                 "<Representation id=\"v%d\" bandwidth=\"%d\" width=\"%d\" height=\"%d\" codecs=\"avc1.%d\"/>\n", i,
                 200000 + i * 1000, 320 + i, 180 + i, i % 8);
        t += line;
    }
    t += "</AdaptationSet><AdaptationSet mimeType=\"audio/mp4\"><SegmentTemplate timescale=\"1000\" "
         "duration=\"2000\" media=\"a$RepresentationID$-$Number$.m4s\"/>\n";
    for (int i = 0; i < n; ++i) {
        snprintf(line, sizeof line, "<Representation id=\"a%d\" bandwidth=\"%d\" codecs=\"mp4a.40.%d\"/>\n", i,
                 32000 + i * 500, i % 3);
        t += line;
    }
    return t + "</AdaptationSet></Period></MPD>\n";
}

// Counts the processor time of all threads in the process, so work done for a load on another
// thread is included, while time spent waiting is not.
double CpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int segments = argc > 1 ? std::atoi(argv[1]) : 10000;
    // At least one round is run, since the median below reads an element of the list of times and
    // needs it not to be empty.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    printf("%-28s %8s %10s %12s\n", "playlist", "segments", "bytes", "median ms");
    for (bool ranges : {false, true}) {
        const std::string text = Playlist(segments, ranges);
        std::vector<double> times;
        size_t parsed = 0;
        for (int r = 0; r < rounds; ++r) {
            const double start = CpuMs();
            {
                // The inner scope ends before the clock is read again, so freeing the sink and its
                // segments is timed along with the parse. The segment count has to be copied out
                // before that.
                PlaylistCollector sink;
                HLSPlaylistParser parser(nullptr, &sink, text.data(), static_cast<int64_t>(text.size()), nullptr,
                                         false);
                if (parser.Parse(sink.url, false, 0) != 0) return 1;
                parsed = sink.segments.size();
            }
            times.push_back(CpuMs() - start);
        }
        std::sort(times.begin(), times.end());
        // With the default 21 rounds the median is element 10 of the sorted times; for an even
        // number of rounds it is the upper of the two middle ones.
        printf("%-28s %8zu %10zu %12.2f\n", ranges ? "byte ranges, key, dates" : "segment files, dates", parsed,
               text.size(), times[times.size() / 2]);
    }
    // The whole main-manifest load: the file read through the engine's loader,
    // the parse into the manifest's playlist, dates, and its period.
    {
        IEngine* engine = Engine::Get();
        char path[] = "/tmp/kestrel-playlist-bench-XXXXXX";
        // mkstemp writes the unique name into the array and creates the file. Only the name is
        // needed, so the descriptor is closed and the file is opened again by path.
        const int fd = mkstemp(path);
        if (fd < 0) return 1;
        close(fd);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the first round reads the file.
        std::ofstream(path, std::ios::binary) << Playlist(segments, false);
        std::vector<double> times;
        uint32_t loaded = 0;
        for (int r = 0; r < rounds; ++r) {
            // A new timeline and manifest in each round keep one load from reusing what another
            // has parsed. Both are made before the clock starts, so only the load itself is timed.
            PeriodTimeline timeline(engine);
            timeline.Init(nullptr, nullptr, nullptr, nullptr, nullptr);
            ManifestBase* m = timeline.CreateManifest(3, UTF8String(path));
            if (!m) return 1;
            UTF8String text;
            const double start = CpuMs();
            const int32_t status = timeline.SetMainManifest(m, kLocalFileLoader, 0, &text);
            times.push_back(CpuMs() - start);
            if (status != 0) return 1;
            // The cast is unchecked and relies on CreateManifest having made an HLS manifest. The
            // count is read before the manifest is released.
            loaded = static_cast<HLSManifest*>(m)->current->segments.count;
            m->Release();
        }
        unlink(path);
        engine->Release();
        Kernel::Release();
        std::sort(times.begin(), times.end());
        printf("%-28s %8u %10s %12.2f\n", "HLS manifest load, dates", loaded, "-", times[times.size() / 2]);
    }
    for (bool list : {false, true}) {
        const std::string text = Mpd(segments, list);
        std::vector<double> times;
        int32_t counted = 0;
        for (int r = 0; r < rounds; ++r) {
            const double start = CpuMs();
            {
                XmlTokenizer tokenizer;
                tokenizer.Init(text.c_str(), false, true, -1);
                XmlToken token;
                DASHSegmentInfo info;
                // Any nonzero result from the tokenizer ends the loop. The outer elements, such as
                // MPD and Period, are handed to ParseChild just like the segment ones.
                while (tokenizer.Next(&token, "") == 0) {
                    if (token.kind == kXmlElementTag && info.ParseChild(nullptr, &tokenizer, &token) != 0) return 1;
                }
                // The argument is the document's PT20000S with nine more zeros, enough for 10000
                // segments of two seconds. The product, 2 * 10^13, does not fit 32 bits, so the
                // first factor is widened before multiplying. Counting is part of the timed work.
                counted = info.CountSegments(int64_t(20000) * 1000000000);
            }
            times.push_back(CpuMs() - start);
        }
        std::sort(times.begin(), times.end());
        printf("%-28s %8d %10zu %12.2f\n", list ? "MPD segment list" : "MPD segment timeline", counted, text.size(),
               times[times.size() / 2]);
    }
    // The whole MPD read into the manifest: its period, adaptation set, representation and
    // segment arithmetic.
    for (bool list : {false, true}) {
        const std::string text = Mpd(segments, list);
        std::vector<double> times;
        for (int r = 0; r < rounds; ++r) {
            auto* manifest = new DASHManifest(UTF8String("http://media.example/a.mpd"), nullptr, nullptr, false, nullptr);
            const double start = CpuMs();
            const int32_t status = manifest->ParseDocument(text.c_str(), int64_t(text.size()));
            // The clock is read before the manifest is torn down, so unlike the tokenizer case
            // above, this one leaves out the cost of freeing.
            times.push_back(CpuMs() - start);
            manifest->ClearPeriods();
            manifest->Release();
            // Checked only after the clean-up, so a failed parse frees its manifest too.
            if (status != 0) return 1;
        }
        std::sort(times.begin(), times.end());
        // The column shows the number of segments asked for, not a count taken from the manifest.
        printf("%-28s %8d %10zu %12.2f\n", list ? "MPD parse, segment list" : "MPD parse, timeline", segments,
               text.size(), times[times.size() / 2]);
    }
    // Few rounds: each builds 90 000 profiles.
    {
        const std::string text = ProfileMpd(300);
        std::vector<double> times;
        uint32_t built = 0;
        // A quarter of the rounds, rounded down but at least one: 21 gives 5, and 3 gives 1.
        for (int r = 0; r < std::max(1, rounds / 4); ++r) {
            auto* manifest =
                new DASHManifest(UTF8String("http://media.example/p.mpd"), nullptr, nullptr, false, nullptr);
            const double start = CpuMs();
            const int32_t status = manifest->ParseDocument(text.c_str(), int64_t(text.size()));
            times.push_back(CpuMs() - start);
            // The first period is looked at only if the parse succeeded and left one, and before
            // ClearPeriods. With every video and audio pair made into a profile, the printed
            // number is 90000.
            built = status == 0 && manifest->periods.count ? manifest->periods[0]->profiles.count : 0;
            manifest->ClearPeriods();
            manifest->Release();
            if (status != 0) return 1;
        }
        std::sort(times.begin(), times.end());
        printf("%-28s %8u %10zu %12.2f\n", "MPD 300 x 300, profiles", built, text.size(), times[times.size() / 2]);
    }
    return 0;
}
