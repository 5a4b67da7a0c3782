#pragma once
// Streams with WebVTT subtitles, made by ffmpeg from the tests' own cues: 4 s of pictures and a
// tone, as HLS in 1 s transport stream segments with each rendition's cues cut beside them, or
// as DASH in 1 s fragmented MP4 segments with text adaptation sets naming ffmpeg's WebVTT files
// or cues in fragmented MP4 written by a small writer of the tests' own (ffmpeg writes WebVTT
// into MP4 only unfragmented).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace captiontest {

// ffmpeg's H.264 options of the tests' subtitled streams: a key frame every second.
constexpr const char* kSubtitledVideoCodec = "-c:v libx264 -g 25 -keyint_min 25 -sc_threshold 0 -bf 0";

inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// In folder: master.m3u8, naming media_0.m3u8 and, in the subtitle group "subs", the
// rendition ffmpeg cut from cues (DEFAULT=YES). video is the lavfi picture source, options
// further encoder options.
inline bool MakeSubtitledHls(const std::string& folder, const std::string& video, const std::string& options,
                             const std::string& cues) {
    std::ofstream(folder + "/subs.vtt") << cues;
    return Shell("cd '" + folder + "' && ffmpeg -nostdin -v error -y -f lavfi -i " + video +
                 " -f lavfi -i sine=sample_rate=48000 -i subs.vtt -t 4 -map 0:v -map 1:a -map 2:s " +
                 kSubtitledVideoCodec + " " + options + " -c:a aac -c:s webvtt -f hls -hls_time 1 -hls_list_size 0 "
                 "-hls_segment_type mpegts -var_stream_map 'v:0,a:0,s:0,sgroup:subs' -master_pl_name master.m3u8 "
                 "-hls_segment_filename 'seg_%v_%d.ts' 'media_%v.m3u8'");
}

// A further rendition of the group, named name (files name_*): ffmpeg cuts its cues beside the
// same pictures, so that its segments keep the stream's times, and the master playlist names
// it after ffmpeg's own.
inline bool AddSubtitleRendition(const std::string& folder, const std::string& video, const std::string& options,
                                 const std::string& cues, const std::string& name, const std::string& language) {
    std::ofstream(folder + "/" + name + ".vtt") << cues;
    if (!Shell("cd '" + folder + "' && ffmpeg -nostdin -v error -y -f lavfi -i " + video + " -i '" + name +
               ".vtt' -t 4 -map 0:v -map 1:s " + kSubtitledVideoCodec + " " + options +
               " -c:s webvtt -f hls -hls_time 1 -hls_list_size 0 -hls_segment_type mpegts "
               "-var_stream_map 'v:0,s:0,sgroup:subs' -hls_segment_filename '" + name + "_%v_%d.ts' '" + name +
               "_%v.m3u8'"))
        return false;
    std::string master;
    {
        std::ifstream in(folder + "/master.m3u8");
        master.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t media = master.find("#EXT-X-MEDIA:");
    if (media == std::string::npos) return false;
    master.insert(master.find('\n', media) + 1, "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"" + name +
                                                    "\",LANGUAGE=\"" + language + "\",URI=\"" + name + "_0_vtt.m3u8\"\n");
    std::ofstream(folder + "/master.m3u8", std::ios::trunc) << master;
    return true;
}

// In folder: stream.mpd, ffmpeg's DASH presentation of the pictures and the tone (1 s segments).
inline bool MakeDash(const std::string& folder, const std::string& video, const std::string& options) {
    return Shell("cd '" + folder + "' && ffmpeg -nostdin -v error -y -f lavfi -i " + video +
                 " -f lavfi -i sine=sample_rate=48000 -t 4 -map 0:v -map 1:a " + kSubtitledVideoCodec + " " + options +
                 " -c:a aac -f dash -seg_duration 1 -use_timeline 0 stream.mpd");
}

// The pictures of MakeDash's presentation as one file (out): its initialisation section and
// segments joined, which ffmpeg reads as any fragmented MP4.
inline bool JoinDashVideo(const std::string& folder, const std::string& out) {
    return Shell("cd '" + folder + "' && cat init-stream0.m4s chunk-stream0-*.m4s > '" + out + "'");
}

// A text adaptation set added to folder's stream.mpd, in the language given, its cues converted
// by ffmpeg: with segmentSeconds 0 one WebVTT file (name.vtt) that the representation's BaseURL
// names, else ffmpeg's segments of that length (name_1.vtt, ...) that a SegmentTemplate numbers.
inline bool AddDashTextTrack(const std::string& folder, const std::string& cues, const std::string& name,
                             const std::string& language, int segmentSeconds = 0, bool ttml = false) {
    std::ofstream(folder + "/" + name + "-cues.vtt") << cues;
    const std::string convert = "cd '" + folder + "' && ffmpeg -nostdin -v error -y -i '" + name + "-cues.vtt' -c:s webvtt ";
    std::string representation = "<Representation id=\"" + name + "\" bandwidth=\"256\">";
    // One TTML file by ffmpeg, its set known by its mime type alone.
    std::string set = "<AdaptationSet contentType=\"text\" mimeType=\"text/vtt\" lang=\"" + language + "\">";
    if (ttml) {
        if (!Shell("cd '" + folder + "' && ffmpeg -nostdin -v error -y -i '" + name + "-cues.vtt' -f ttml '" + name +
                   ".ttml'"))
            return false;
        representation += "<BaseURL>" + name + ".ttml</BaseURL>";
        set = "<AdaptationSet mimeType=\"application/ttml+xml\" lang=\"" + language + "\">";
    } else if (segmentSeconds == 0) {
        if (!Shell(convert + "'" + name + ".vtt'")) return false;
        representation += "<BaseURL>" + name + ".vtt</BaseURL>";
    } else {
        if (!Shell(convert + "-f segment -segment_time " + std::to_string(segmentSeconds) +
                   " -segment_start_number 1 -segment_format webvtt '" + name + "_%d.vtt'"))
            return false;
        representation += "<SegmentTemplate timescale=\"1000\" duration=\"" + std::to_string(segmentSeconds * 1000) +
                          "\" startNumber=\"1\" media=\"" + name + "_$Number$.vtt\"/>";
    }
    representation += "</Representation>";
    std::string mpd;
    {
        std::ifstream in(folder + "/stream.mpd");
        mpd.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t end = mpd.find("</Period>");
    if (end == std::string::npos) return false;
    mpd.insert(end, set + representation + "</AdaptationSet>\n");
    std::ofstream(folder + "/stream.mpd", std::ios::trunc) << mpd;
    return true;
}

// The ISO BMFF boxes of cues in fragmented MP4: "wvtt" sample entries, or "stpp" ones whose
// samples are TTML documents.
namespace wvtt {

inline void Put(std::string& b, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(char(v >> (8 * i) & 0xFF));
}
inline std::string Box(const char* type, const std::string& body) {
    std::string b;
    Put(b, 8 + body.size(), 4);
    b.append(type, 4);
    return b + body;
}
inline std::string Full(const char* type, uint8_t version, uint32_t flags, const std::string& body) {
    std::string b;
    Put(b, uint64_t(version) << 24 | flags, 4);
    return Box(type, b + body);
}
inline std::string Zeros(size_t n) { return std::string(n, '\0'); }
inline std::string Matrix() {
    std::string m;
    for (uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) Put(m, v, 4);
    return m;
}

// The initialisation section: one text track of timescale 1000 (with ttml, a subtitle track
// of TTML documents).
inline std::string Init(bool ttml = false) {
    std::string mvhd = Zeros(8), tkhd = Zeros(8), mdhd = Zeros(8), hdlr = Zeros(4), trex;
    Put(mvhd, 1000, 4);
    mvhd += Zeros(4);
    Put(mvhd, 0x10000, 4);
    Put(mvhd, 0x100, 2);
    mvhd += Zeros(10) + Matrix() + Zeros(24);
    Put(mvhd, 2, 4);
    Put(tkhd, 1, 4);
    tkhd += Zeros(4 + 4 + 8 + 2 + 2 + 2 + 2) + Matrix() + Zeros(8);
    Put(mdhd, 1000, 4);
    mdhd += Zeros(4);
    Put(mdhd, (uint32_t('e' - 0x60) << 10) | (uint32_t('n' - 0x60) << 5) | uint32_t('g' - 0x60), 2);
    mdhd += Zeros(2);
    hdlr += std::string(ttml ? "subt" : "text") + Zeros(12) + Zeros(1);
    std::string entryCount;
    Put(entryCount, 1, 4);
    // A TTML entry names the documents' namespace, then no schema and no further types.
    const std::string sampleEntry =
        ttml ? Box("stpp", Zeros(6) + std::string("\0\1", 2) + std::string("http://www.w3.org/ns/ttml\0\0\0", 28))
             : Box("wvtt", Zeros(6) + std::string("\0\1", 2) + Box("vttC", "WEBVTT"));
    const std::string stbl = Box("stbl", Full("stsd", 0, 0, entryCount + sampleEntry) + Full("stts", 0, 0, Zeros(4)) +
                                             Full("stsc", 0, 0, Zeros(4)) + Full("stsz", 0, 0, Zeros(8)) +
                                             Full("stco", 0, 0, Zeros(4)));
    const std::string dinf = Box("dinf", Full("dref", 0, 0, entryCount + Full("url ", 0, 1, "")));
    const std::string minf = Box("minf", Full(ttml ? "sthd" : "nmhd", 0, 0, "") + dinf + stbl);
    const std::string trak =
        Box("trak", Full("tkhd", 0, 3, tkhd) + Box("mdia", Full("mdhd", 0, 0, mdhd) + Full("hdlr", 0, 0, hdlr) + minf));
    Put(trex, 1, 4);
    Put(trex, 1, 4);
    trex += Zeros(12);
    return Box("ftyp", "iso6" + Zeros(4) + "iso6dash") +
           Box("moov", Full("mvhd", 0, 0, mvhd) + trak + Box("mvex", Full("trex", 0, 0, trex)));
}

struct Cue {
    int64_t fromMs, toMs;
    std::string text;
};

// A media segment from fromMs of the samples (duration ms, payload) in one run.
inline std::string Fragment(uint32_t number, int64_t fromMs,
                            const std::vector<std::pair<int64_t, std::string>>& samples) {
    std::string data, mfhd, tfhd, tfdt;
    for (const auto& s : samples) data += s.second;
    Put(mfhd, number, 4);
    Put(tfhd, 1, 4);
    Put(tfdt, uint64_t(fromMs), 8);
    auto moof = [&](uint32_t offset) {
        std::string trun;
        Put(trun, samples.size(), 4);
        Put(trun, offset, 4);
        for (const auto& s : samples) {
            Put(trun, uint64_t(s.first), 4);
            Put(trun, s.second.size(), 4);
        }
        return Box("moof", Full("mfhd", 0, 0, mfhd) +
                               Box("traf", Full("tfhd", 0, 0x20000, tfhd) + Full("tfdt", 1, 0, tfdt) +
                                               Full("trun", 0, 0x301, trun)));
    };
    const uint32_t offset = uint32_t(moof(0).size() + 8);
    return Box("styp", "msdh" + Zeros(4) + "msdhmsix") + moof(offset) + Box("mdat", data);
}

// The media segment of [fromMs, toMs): a sample for each cue's time within it and one for each
// time between them.
inline std::string Segment(uint32_t number, int64_t fromMs, int64_t toMs, const std::vector<Cue>& cues) {
    std::vector<std::pair<int64_t, std::string>> samples;  // duration, payload
    int64_t t = fromMs;
    for (const Cue& c : cues) {
        const int64_t a = std::max(c.fromMs, fromMs), b = std::min(c.toMs, toMs);
        if (b <= a) continue;
        if (a > t) samples.emplace_back(a - t, Box("vtte", ""));
        samples.emplace_back(b - a, Box("vttc", Box("sttg", "line:85%") + Box("payl", c.text)));
        t = b;
    }
    if (t < toMs) samples.emplace_back(toMs - t, Box("vtte", ""));
    return Fragment(number, fromMs, samples);
}

}  // namespace wvtt

// ffmpeg's TTML document of the cues that overlap [fromMs, toMs), their times kept (a TTML
// sample counts from the track's start); a document without paragraphs when none does.
inline std::string TtmlDocument(const std::string& folder, const std::vector<wvtt::Cue>& cues, int64_t fromMs,
                                int64_t toMs) {
    auto stamp = [](int64_t ms) {
        char text[32];
        snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", (long long)(ms / 3600000),
                 (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60), (long long)(ms % 1000));
        return std::string(text);
    };
    std::string vtt = "WEBVTT\n\n";
    for (const wvtt::Cue& c : cues)
        if (c.toMs > fromMs && c.fromMs < toMs)
            vtt += stamp(c.fromMs) + " --> " + stamp(c.toMs) + "\n" + c.text + "\n\n";
    if (vtt.size() == 8)
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<tt xmlns=\"http://www.w3.org/ns/ttml\"><body/></tt>\n";
    const std::string in = folder + "/sample.vtt", out = folder + "/sample.ttml";
    std::ofstream(in) << vtt;
    if (!Shell("ffmpeg -nostdin -v error -y -i '" + in + "' -f ttml '" + out + "'")) return std::string();
    std::ifstream document(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(document), std::istreambuf_iterator<char>());
}

// A text adaptation set of cues in fragmented MP4 added to folder's stream.mpd: name-init.mp4 and
// segments of segmentSeconds (name-1.m4s, ...) over seconds of media, which a SegmentTemplate
// numbers; the last one runs on to the end of a cue that outlasts the media. With ttml each
// segment is one sample, ffmpeg's TTML document of the cues over its time.
inline bool AddDashMp4TextTrack(const std::string& folder, const std::vector<wvtt::Cue>& cues, const std::string& name,
                                const std::string& language, int segmentSeconds, int seconds, bool ttml = false) {
    std::ofstream(folder + "/" + name + "-init.mp4", std::ios::binary) << wvtt::Init(ttml);
    int64_t lastEnd = int64_t(seconds) * 1000;
    for (const wvtt::Cue& c : cues) lastEnd = std::max(lastEnd, c.toMs);
    for (int n = 1; (n - 1) * segmentSeconds < seconds; ++n) {
        const bool last = n * segmentSeconds >= seconds;
        const int64_t from = int64_t(n - 1) * segmentSeconds * 1000,
                      to = last ? lastEnd : int64_t(n) * segmentSeconds * 1000;
        std::string segment;
        if (ttml) {
            const std::string document = TtmlDocument(folder, cues, from, to);
            if (document.empty()) return false;
            segment = wvtt::Fragment(uint32_t(n), from, {{to - from, document}});
        } else {
            segment = wvtt::Segment(uint32_t(n), from, to, cues);
        }
        std::ofstream(folder + "/" + name + "-" + std::to_string(n) + ".m4s", std::ios::binary) << segment;
    }
    std::string mpd;
    {
        std::ifstream in(folder + "/stream.mpd");
        mpd.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t end = mpd.find("</Period>");
    if (end == std::string::npos) return false;
    mpd.insert(end, std::string("<AdaptationSet contentType=\"text\" mimeType=\"application/mp4\" codecs=\"") +
                        (ttml ? "stpp" : "wvtt") + "\" lang=\"" + language + "\"><Representation id=\"" + name +
                        "\" bandwidth=\"512\"><SegmentTemplate timescale=\"1000\" duration=\"" +
                        std::to_string(segmentSeconds * 1000) + "\" startNumber=\"1\" initialization=\"" + name +
                        "-init.mp4\" media=\"" + name + "-$Number$.m4s\"/></Representation></AdaptationSet>\n");
    std::ofstream(folder + "/stream.mpd", std::ios::trunc) << mpd;
    return true;
}

}  // namespace captiontest
