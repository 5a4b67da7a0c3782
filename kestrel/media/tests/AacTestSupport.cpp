/*
 * Runs the external tools that make the fixtures, drives AacDecoder over the results and measures
 * how close two decodes are. DecodeAdts feeds a byte stream in chunks and lets the parser find the
 * units, while DecodeRaw sets a configuration and hands over one unit at a time, as cut from an
 * MP4 by ExtractRaw. Both pass each parsed unit to DecodeParsed, which gathers samples, tools and
 * failures in one Pcm. Parsing must come first, since both the tool flags and DecodeFrame work
 * from what ParseFrame left in the decoder. Fixtures share one folder per process, removed after
 * the tests.
 */
#include "AacTestSupport.h"

#include "kestrel/media/codecs/AacDecoderState.h"
#include "kestrel/media/codecs/AacRawDataBlockParser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

using namespace codecs;

namespace aactest {

namespace {

// Removal of this test process's fixtures at exit.
class WorkDirCleanup : public ::testing::Environment {
public:
    // Asks created() first because WorkDir() would make a folder on the spot, and because the flag
    // stays false when mkdtemp failed, so rm -rf is not given the fallback path.
    void TearDown() override
    {
        if (created()) Run("rm -rf '" + WorkDir() + "'");
    }
    static bool& created()
    {
        static bool flag = false;
        return flag;
    }
};

// Registered while statics are set up, before the tests run; googletest takes ownership, so
// nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kCleanup = ::testing::AddGlobalTestEnvironment(new WorkDirCleanup);

}  // namespace

// The lambda runs at the first call alone, so the whole process shares one folder.
std::string WorkDir()
{
    static std::string dir = [] {
        // A fresh folder: a leftover of a killed run with the same process id could hold
        // half-written fixtures that would be taken as made.
        std::string d = ::testing::TempDir() + "kestrel_aac_test_XXXXXX";
        if (!mkdtemp(d.data())) {
            // Never a folder other processes write: the fixtures would not be this run's.
            ADD_FAILURE() << "cannot make a fixture folder";
            return std::string("/nonexistent-kestrel-aac-fixtures");
        }
        WorkDirCleanup::created() = true;
        return d;
    }();
    return dir;
}

bool Run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Describes the latest ParseFrame, so it must be called before the next unit is parsed.
unsigned ToolsOfLastBlock(const AacDecoder& decoder)
{
    unsigned tools = 0;
    const RawDataBlockParser* parser = decoder.state ? decoder.state->parser : nullptr;
    if (!parser) return 0;
    for (int i = 0; i < parser->channelCount && i < parser->recordsAllocated; ++i) {
        const AacChannel* c = parser->records[i]->channel;
        if (c->windowSequence == kEightShort) tools |= kToolShortWindows;
        if (c->jointStereo && c->elementKind == kPairLeft && c->jointStereo->msMaskPresent) tools |= kToolMidSide;
        if (c->tns && c->tns->present) tools |= kToolTns;
        if (c->prediction && c->prediction->present && c->windowSequence != kEightShort) tools |= kToolPrediction;
        // A long block has one group, a short one up to eight; a zero length ends the list, so
        // lengths 3, 5, 0 mean two groups.
        const int groups = c->windowSequence == kEightShort ? 8 : 1;
        for (int g = 0; g < groups && c->windowGroupLength[g] > 0; ++g) {
            for (int b = 0; b < c->maxSfb; ++b) {
                // Bands are stored group after group: with maxSfb 12, band 3 of group 1 is entry
                // 15.
                int cb = c->sectionInfo[g * c->maxSfb + b].codebook;
                if (cb == 13) tools |= kToolNoise;
                if (cb == 14 || cb == 15) tools |= kToolIntensity;
            }
        }
    }
    return tools;
}

namespace {

void Append(Pcm& pcm, const AacOutputBuffer& out, const AacOutputInfo& info)
{
    // A unit without output, such as the priming one, neither counts as a frame nor sets the
    // format.
    if (info.channels <= 0 || out.used <= 0) return;
    if (pcm.frames > 0 && (info.channels != pcm.channels || info.sampleRate != pcm.rate)) ++pcm.formatChanges;
    const float* f = reinterpret_cast<const float*>(out.data);
    // used is in bytes: 8192 make 2048 floats, or 1024 stereo frames.
    pcm.samples.insert(pcm.samples.end(), f, f + out.used / 4);
    pcm.channels = info.channels;
    pcm.rate = info.sampleRate;
    ++pcm.frames;
}

// Decodes the unit just parsed and appends its output.
void DecodeParsed(AacDecoder& dec, std::vector<uint8_t>& buffer, Pcm& pcm)
{
    // Taken before decoding, so a unit whose decode fails still reports its tools.
    pcm.tools |= ToolsOfLastBlock(dec);
    AacOutputBuffer out{buffer.data(), 0, static_cast<int32_t>(buffer.size())};
    AacOutputInfo oi{};
    if (dec.DecodeFrame(&out, &oi) == 0)
        Append(pcm, out, oi);
    else
        ++pcm.failures;
}

}  // namespace

Pcm DecodeAdts(const std::vector<uint8_t>& stream, int outputChannels, bool conceal, size_t chunk)
{
    Pcm pcm;
    AacDecoder dec;
    AacOptions options{6, outputChannels, 1, conceal ? 1 : 0};
    if (dec.SetOptions(&options) != 0) return pcm;
    AacRawParameters params{0, 2, 44100, 2};
    dec.SetRawParameters(&params);
    // A chunk of 0 means the whole stream at once; the step itself must not be 0, or fed would
    // stand still.
    if (chunk == 0) chunk = stream.size() > 0 ? stream.size() : 1;
    std::vector<uint8_t> buffer(1 << 16);
    std::vector<uint8_t> pending;
    size_t fed = 0;
    int guard = 0;
    for (;;) {
        const size_t take = std::min(chunk, stream.size() - fed);
        pending.insert(pending.end(), stream.begin() + fed, stream.begin() + fed + take);
        fed += take;
        const int32_t size = static_cast<int32_t>(pending.size());
        // Built anew for each chunk, as the insert may have moved pending's storage.
        AacInputBuffer in{pending.data(), 0, size, size};
        while (in.position < in.end && guard++ < 1000000) {
            const int32_t before = in.position;
            AacFrameInfo fi{};
            int32_t r = dec.ParseFrame(&in, &fi);
            ++pcm.calls;
            if (r == 0) {
                DecodeParsed(dec, buffer, pcm);
            } else if (r != kAacNothing) {  // "nothing": input skipped, or more needed
                ++pcm.failures;
            }
            if (in.position == before) break;  // nothing more can be taken from this buffer
        }
        // Bytes not taken move to the front and are joined by the next chunk, so a unit may span
        // several chunks.
        pending.erase(pending.begin(), pending.begin() + in.position);
        if (fed >= stream.size()) break;
    }
    pcm.leftover = static_cast<int>(pending.size());
    return pcm;
}

bool ExtractRaw(const std::string& mp4, RawStream* out)
{
    const std::string list = WorkDir() + "/packets.txt";
    const std::string extra = WorkDir() + "/extradata.txt";
    if (!Run("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size -of compact=p=0:nk=0 '" + mp4 +
             "' > " + list))
        return false;
    if (!Run("ffprobe -v error -select_streams a:0 -show_data -show_entries stream=extradata '" + mp4 + "' > " + extra))
        return false;
    std::vector<uint8_t> file = ReadFile(mp4);
    std::ifstream packets(list);
    std::string line;
    while (std::getline(packets, line)) {
        long size = -1, pos = -1;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            if (field.rfind("size=", 0) == 0) size = std::atol(field.c_str() + 5);
            if (field.rfind("pos=", 0) == 0) pos = std::atol(field.c_str() + 4);
        }
        // The -1 defaults drop lines lacking a field, and the range test keeps the copy inside the
        // file.
        if (size <= 0 || pos < 0 || static_cast<size_t>(pos + size) > file.size()) continue;
        out->units.emplace_back(file.begin() + pos, file.begin() + pos + size);
    }
    std::ifstream ex(extra);
    while (std::getline(ex, line)) {
        // hexdump lines: "00000000: 1210 56e5 00    ..V.."
        size_t colon = line.find(": ");
        if (colon != 8) continue;
        std::string hex = line.substr(colon + 2, 40);
        // A short line is padded with spaces before its text column, so the first double space
        // ends the hex: 1210 56e5 00 gives five bytes.
        size_t end = hex.find("  ");
        if (end != std::string::npos) hex = hex.substr(0, end);
        std::string digits;
        for (char ch : hex)
            if (ch != ' ') digits += ch;
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            out->config.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return !out->units.empty() && !out->config.empty();
}

Pcm DecodeRaw(const RawStream& raw, int outputChannels)
{
    Pcm pcm;
    AacDecoder dec;
    AacOptions options{6, outputChannels, 1, 0};
    if (dec.SetOptions(&options) != 0) return pcm;
    AacConfig config{};
    config.data = raw.config.data();
    config.dataLength = static_cast<int32_t>(raw.config.size());
    // These calls fill in the object type, rate and channel configuration from the raw bytes, so
    // they must come before params is built.
    if (dec.CheckConfig(&config) != 0 || dec.SetConfig(&config) != 0) return pcm;
    AacRawParameters params{2, config.audioObjectType, config.samplingFrequency, config.channelConfiguration};
    if (dec.SetRawParameters(&params) != 0) return pcm;
    std::vector<uint8_t> buffer(1 << 16);
    for (const auto& unit : raw.units) {
        AacInputBuffer in{unit.data(), 0, static_cast<int32_t>(unit.size()), static_cast<int32_t>(unit.size())};
        AacFrameInfo fi{};
        if (dec.ParseFrame(&in, &fi) != 0) {
            ++pcm.failures;
            continue;
        }
        DecodeParsed(dec, buffer, pcm);
    }
    return pcm;
}

std::vector<int16_t> ToS16(const std::vector<float>& samples)
{
    std::vector<int16_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // Samples are already on the 16-bit scale, so they are rounded but not multiplied; 40000.2
        // becomes 32767 instead of wrapping in the cast.
        long v = std::lrintf(samples[i]);
        out[i] = static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    }
    return out;
}

std::vector<int16_t> ReadS16(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<int16_t> out(bytes.size() / 2);
    // Low byte first, whatever the host's byte order: 0x34 0x12 gives 0x1234. An odd last byte is
    // dropped.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test)
{
    double signal = 0, noise = 0;
    const size_t n = reference.size() < test.size() ? reference.size() : test.size();
    for (size_t i = 0; i < n; ++i) {
        double d = double(reference[i]) - double(test[i]);
        signal += double(reference[i]) * reference[i];
        noise += d * d;
    }
    // Tested before the signal, so two silent or empty inputs count as a perfect match. A
    // reference of 1000 with an error of 1 throughout gives 60 dB.
    if (noise == 0) return std::numeric_limits<double>::infinity();
    if (signal == 0) return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}

}  // namespace aactest
