/*
 * Produces reference data with ffmpeg and ffprobe, runs the engine's parsers and compares the two
 * results. ProbePackets turns ffprobe's text into packets with nanosecond times, while ParseFile
 * and ParseBytes drive a parser that delivers into a SampleRecorder. The recorder copies what it
 * needs from a sample and then releases it, so results can be read after the parser is gone.
 * ExpectSameFrames pairs the two lists by index, so both have to be narrowed to the same kind
 * first, as MediaFrames and OfType do.
 */
#include "mediaengine/tests/MediaFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "mediaengine/engine/Engine.h"
#include "mediaengine/engine/Loader.h"
#include "mediaengine/engine/MediaSample.h"
#include "mediaengine/kernel/Thread.h"
#include "mediaengine/parsers/FLVParser.h"
#include "mediaengine/parsers/ParserComponent.h"
#include "mediaengine/tests/ParseDriver.h"
#include "mediaengine/tests/ScratchDir.h"

bool Ffmpeg(const std::string& arguments) {
    int status = 0;
    // With -nostdin and -y ffmpeg neither reads the terminal nor asks before overwriting a file.
    RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " 2>&1", &status);
    return status == 0;
}

std::string Ffprobe(const std::string& arguments, int* status) {
    // The error stream is not merged here, because callers parse the returned text.
    return RunCommand("ffprobe -hide_banner -loglevel error " + arguments, status);
}

namespace {

// Converts ticks of num/den seconds to nanoseconds, cutting off the fraction: one tick of 1/90000
// gives 11111. A missing time becomes INT64_MIN, which ExpectSameFrames looks for in decoding
// times. The product is formed in 128 bits because ticks times 1000000000 can exceed 64.
int64_t ToNs(const std::string& v, int64_t num, int64_t den) {
    if (v.empty() || v == "N/A") return INT64_MIN;
    const long long ticks = std::stoll(v);
    // Exact for the time bases containers use.
    return static_cast<int64_t>((static_cast<__int128>(ticks) * num * 1000000000) / den);
}

std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) out.push_back(field);
    // getline reports no empty field after a final comma, so "a," would otherwise give one field
    // instead of two.
    if (!line.empty() && line.back() == ',') out.push_back("");
    return out;
}

}  // namespace

std::vector<ProbedPacket> ProbePackets(const std::string& path, const std::string& options, bool withData) {
    int status = 0;
    const std::string f = options.empty() ? "" : options + " ";
    std::string streams = Ffprobe(f + "-show_entries stream=index,time_base -of csv=p=0 '" + path + "'", &status);
    // Maps a stream index to its time base, so "1/90000" is kept as {1, 90000}. The packet times
    // below are in ticks and cannot be converted without it, hence the separate first run.
    std::map<int, std::pair<int64_t, int64_t>> bases;
    std::istringstream s(streams);
    for (std::string line; std::getline(s, line);) {
        auto v = SplitCsv(line);
        if (v.size() < 2) continue;
        const auto slash = v[1].find('/');
        bases[std::stoi(v[0])] = {std::stoll(v[1].substr(0, slash)), std::stoll(v[1].substr(slash + 1))};
    }
    std::string out = Ffprobe(f + "-show_packets " + (withData ? "-show_data " : "") + "'" + path + "'", &status);
    std::vector<ProbedPacket> packets;
    std::istringstream in(out);
    ProbedPacket p;
    std::map<std::string, std::string> fields;
    bool inData = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "[PACKET]") {
            // Clearing the fields keeps a value that this packet lacks from being taken over from
            // the one before.
            fields.clear();
            p = ProbedPacket();
            inData = false;
            continue;
        }
        if (line == "[/PACKET]") {
            p.type = fields["codec_type"];
            p.stream = std::stoi(fields["stream_index"]);
            auto base = bases[p.stream];
            p.ptsNs = ToNs(fields["pts"], base.first, base.second);
            p.dtsNs = ToNs(fields["dts"], base.first, base.second);
            p.size = std::stoi(fields["size"]);
            p.key = fields["flags"].find('K') != std::string::npos;
            packets.push_back(p);
            continue;
        }
        if (line == "data=") {
            inData = true;
            continue;
        }
        // A dump line has an eight-digit offset and a colon at index 8. The 40 characters from
        // index 10 hold up to eight groups of four digits with their spaces; the text column after
        // them must not be read as hex.
        if (inData && line.size() > 10 && line[8] == ':') {
            // "00000000: 0000 0001 09f0 ...  text"
            const std::string hex = line.substr(10, 40);
            // Spaces advance by one and digit pairs by two, through the extra step at the end of
            // the body. A short last line is padded with spaces, which are skipped too.
            for (size_t k = 0; k + 1 < hex.size(); ++k) {
                if (hex[k] == ' ') continue;
                p.data.push_back(static_cast<uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
                ++k;
            }
            continue;
        }
        // The first line that is not part of the dump ends it, and key=value lines are read again.
        inData = false;
        const auto eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return packets;
}

// Example: 00 00 00 01 09 F0 00 00 01 65 becomes 00 00 00 02 09 F0 00 00 00 01 65. The first start
// code is found at index 1, its unit ends at index 6, and the last unit runs to the end of the
// data.
std::vector<uint8_t> AnnexBToLengthPrefixed(const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out;
    const size_t n = b.size();
    size_t i = 0;
    auto startCodeAt = [&](size_t k) { return k + 2 < n && b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1; };
    while (i + 2 < n && !startCodeAt(i)) ++i;
    while (i + 2 < n) {
        size_t start = i + 3, end = start;
        while (end + 2 < n && !(b[end] == 0 && b[end + 1] == 0 && b[end + 2] <= 1)) ++end;
        if (end + 2 >= n) {
            // The last unit of the data; zero bytes after it belong to no unit.
            end = n;
            while (end > start && b[end - 1] == 0) --end;
        }
        const uint32_t len = static_cast<uint32_t>(end - start);
        // Adjacent start codes enclose no bytes, and no zero length is written for them.
        if (len > 0) {
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(len >> shift));
            out.insert(out.end(), b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(end));
        }
        // Resuming at the end of the unit lets the search pass over extra zeros before the next
        // start code.
        i = end;
        while (i + 2 < n && !startCodeAt(i)) ++i;
    }
    return out;
}

// Registers the recorder under the streamer's component type. A null engine is allowed and skips
// the registration.
SampleRecorder::SampleRecorder(IEngine* engine, bool keep) : keepBytes(keep), owner_(engine) {
    if (engine) engine->RegisterComponent(kHTTPStreamer, this);
}

SampleRecorder::~SampleRecorder() {
    // The engine is called here, so it has to outlive the recorder.
    if (owner_) owner_->UnregisterComponent(this);
}

DeliveredSample DescribeSample(const MediaSample* s, bool keepBytes) {
    DeliveredSample d;
    d.kind = s->kind;
    d.type = s->sampleType;
    d.time = s->time;
    d.decodeTime = s->decodeTime;
    d.size = s->size;
    d.flags = s->flags;
    d.audioCodec = s->audioCodec;
    d.videoCodec = s->videoCodec;
    if (keepBytes && s->data && s->size > 0) d.bytes.assign(s->data, s->data + s->size);
    // Range i fills entries 2i and 2i + 1 of both vectors, which keeps them parallel.
    for (uint32_t i = 0; i < s->ranges.count; ++i) {
        d.ranges.push_back(s->ranges.data[i].offset);
        d.ranges.push_back(s->ranges.data[i].length);
        d.subsamples.push_back(s->ranges.data[i].clearBytes);
        d.subsamples.push_back(s->ranges.data[i].protectedBytes);
    }
    if (s->ivBytes && s->ivLength > 0) d.iv.assign(s->ivBytes, s->ivBytes + s->ivLength);
    return d;
}

int32_t SampleRecorder::OnSample(MediaSample* s, int32_t) {
    // Copy first: the recorder gives up the sample's reference on the next line and must not touch
    // it afterwards.
    samples.push_back(DescribeSample(s, keepBytes));
    s->Release();
    return 0;
}

std::vector<DeliveredSample> MediaFrames(const std::vector<DeliveredSample>& all, int32_t kind) {
    std::vector<DeliveredSample> out;
    for (const DeliveredSample& d : all) {
        // Samples of other types carry no frame and would upset a comparison by index. Kind 0 lets
        // both audio and video through.
        const bool frame = d.type == kSampleAudioFrame || d.type == kSampleKeyFrame || d.type == kSampleFrame;
        if (frame && (kind == 0 || d.kind == kind)) out.push_back(d);
    }
    return out;
}

std::vector<ProbedPacket> OfType(const std::vector<ProbedPacket>& all, const std::string& type) {
    std::vector<ProbedPacket> out;
    for (const ProbedPacket& p : all) {
        if (p.type == type) out.push_back(p);
    }
    return out;
}

namespace {

// Parsing is over once the recorder has an end of stream or an error.
ParseWatch WatchOf(SampleRecorder& sink) {
    ParseWatch watch;
    // The lambdas hold the recorder's address, so it has to outlive the watch.
    watch.finished = [s = &sink] { return s->ends != 0 || !s->errors.empty(); };
    watch.received = [s = &sink] { return s->samples.size(); };
    return watch;
}

}  // namespace

void ParseFile(IEngine* engine, int32_t parserType, const std::string& path, SampleRecorder& sink, bool viaThread) {
    auto* loader = static_cast<LocalFileLoader*>(engine->CreateComponent(kLocalFileLoader));
    ASSERT_NE(loader, nullptr);
    auto* parser = static_cast<ParserComponent*>(engine->CreateComponent(parserType));
    ASSERT_NE(parser, nullptr);
    // The loader is connected before it opens, and the parser gets its output before it opens, so
    // nothing is delivered without a receiver.
    loader->Attach(parser);
    LoadRequest request;
    request.url = UTF8String(path.c_str());
    ASSERT_EQ(loader->Open(request, nullptr), kSuccess) << path;
    ASSERT_TRUE(parser->SetOutput(&sink));
    OpenRecorder opened;
    parser->Open(&opened);
    if (viaThread) {
        parser->SetRunMode(kRunModeRun);
        // The parser's own thread parses to the end of the data.
        auto* flv = dynamic_cast<FLVParser*>(parser);
        // Waits at most 6000 times 10 ms, one minute, for an end or an error.
        for (int i = 0; i < 6000 && sink.ends == 0 && sink.errors.empty(); ++i) {
            // Data found not to be FLV also ends the wait. For other parsers the cast gave null
            // and this test is skipped.
            if (flv && flv->ParseState() == kFlvNotFlv) break;
            usleep(10000);
        }
        // What the end of the data left unfinished (the last access unit) comes with the flush.
        parser->Abort();
        parser->Flush(false);
    } else {
        ParseToEnd(parser, WatchOf(sink));
    }
    parser->Abort();
    // The sink belongs to the caller, so the parser lets go of it before being destroyed; the
    // loader goes last because it feeds the parser.
    parser->SetOutput(nullptr);
    engine->DestroyComponent(parser);
    engine->DestroyComponent(loader);
}

void ExpectSameFrames(const std::vector<DeliveredSample>& ours, const std::vector<ProbedPacket>& probed,
                      const FrameComparison& how, const std::string& label) {
    // A differing count ends the comparison, since the loop indexes both lists.
    ASSERT_EQ(ours.size(), probed.size()) << label;
    auto norm = [&](int64_t t) {
        t -= how.shiftNs;
        // The second modulo brings negative times into range: with a wrap of 100, -30 becomes 70.
        if (how.wrapNs) t = ((t % how.wrapNs) + how.wrapNs) % how.wrapNs;
        return t;
    };
    for (size_t i = 0; i < ours.size(); ++i) {
        const DeliveredSample& o = ours[i];
        const ProbedPacket& p = probed[i];
        const int64_t pts = norm(how.timeIsDts ? p.dtsNs : p.ptsNs);
        EXPECT_LE(std::llabs(norm(o.time) - pts), how.tolerance) << label << " frame " << i << " time " << o.time;
        // A packet without a decoding time has nothing to compare.
        if (how.checkDecodeTime && p.dtsNs != INT64_MIN)
            EXPECT_LE(std::llabs(norm(o.decodeTime) - norm(p.dtsNs)), how.tolerance)
                << label << " frame " << i << " dts";
        if (how.annexB) {
            EXPECT_EQ(o.bytes, AnnexBToLengthPrefixed(p.data)) << label << " frame " << i << " bytes";
        } else {
            // Only sizes are compared here: with 7 header bytes, our 200 has to match ffprobe's
            // 207.
            EXPECT_EQ(o.size + how.headerBytes, p.size) << label << " frame " << i << " size";
        }
        if (o.kind == kMediaVideo) EXPECT_EQ(o.type == kSampleKeyFrame, p.key) << label << " frame " << i << " key";
    }
}

void ParseBytes(IEngine* engine, int32_t parserType, const std::vector<uint8_t>& bytes, SampleRecorder& sink,
                int32_t chunk, ParserContext* context) {
    // An error also finishes the watch, so a test has to look at sink.errors to tell a failed
    // parse from a normal end.
    EXPECT_TRUE(ParseInMemory(engine, parserType, bytes, &sink, WatchOf(sink), chunk, context))
        << "parser type " << parserType;
}
