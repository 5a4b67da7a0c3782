// Stream audio cases' pieces: sox tones as 16-bit samples, audio messages of a format byte, and
// an output the case plays by hand (each Play is one request of the device).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/media/sound/AudioDeviceBuffer.h"
#include "kestrel/media/sound/StreamAudioOutput.h"
#include "kestrel/media/sound/StreamAudioPlayer.h"
#include "kestrel/net/rtmp/RtmpMessage.h"

namespace streamaudiotest {

// `seconds` of what sox's synth makes of `what` (a type and its values, and any effects after
// them) at `rate`, as raw 16-bit mono; empty when sox cannot write it.
inline std::vector<int16_t> SoxSound(int32_t rate, const std::string& what, double seconds)
{
    kestrel::testing::ScratchFolder dir;
    const std::string raw = dir / "sound.raw";
    const std::string make = "sox -D -R -n -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer -L " + raw +
                             " synth " + std::to_string(seconds) + " " + what + " 2>/dev/null";
    if (!dir.made() || std::system(make.c_str()) != 0)
        return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// A sine of `hz` at `rate` for `seconds`, at half of full scale.
inline std::vector<int16_t> SoxTone(int32_t rate, int32_t hz, double seconds)
{
    return SoxSound(rate, "sine " + std::to_string(hz) + " vol 0.5", seconds);
}

// An audio message: the format byte, then the bytes.
inline RtmpMessage* AudioMessage(uint8_t format, const void* bytes, uint32_t count, uint32_t timestamp)
{
    RtmpMessage* m = RtmpMessage::Create(count + 1);
    m->SetDataSize(count + 1);
    m->SetType(kRtmpAudio);
    m->SetTimestamp(timestamp);
    m->Payload()[0] = format;
    if (count)
        std::memcpy(m->Payload() + 1, bytes, count);
    return m;
}

// Zero crossings a second: twice the frequency of a clean tone.
inline double ToneFrequency(const int16_t* s, size_t count, int32_t rate)
{
    size_t crossings = 0;
    for (size_t i = 1; i < count; ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    return count ? crossings * double(rate) / 2.0 / double(count) : 0;
}

inline double Rms(const int16_t* s, size_t count)
{
    double e = 0;
    for (size_t i = 0; i < count; ++i)
        e += double(s[i]) * s[i];
    return count ? std::sqrt(e / double(count)) : 0;
}

// A stream output that takes each block as it comes (the player's decoded, transformed sound)
// and hands it straight back.
class RecordingOutput final : public QueuedStreamAudioOutput {
public:
    RecordingOutput(StreamAudioPlayer* player, std::mutex* lock, std::vector<int16_t>* heard)
        : QueuedStreamAudioOutput(player), lock_(lock), heard_(heard)
    {
    }
    bool Open() override { return true; }
    void Close() override { ReturnQueued(); }
    void Stop() override { Close(); }
    void QueueBuffer(AudioDeviceBuffer* block) override
    {
        {
            std::lock_guard<std::mutex> hold(*lock_);
            const auto* s = reinterpret_cast<const int16_t*>(block->data);
            heard_->insert(heard_->end(), s, s + block->length / 2);
        }
        Player()->BufferPlayed(block);
    }

private:
    std::mutex* lock_;
    std::vector<int16_t>* heard_;
};

class ManualOutput final : public QueuedStreamAudioOutput {
public:
    using QueuedStreamAudioOutput::QueuedStreamAudioOutput;
    ~ManualOutput() override { Close(); }
    bool Open() override
    {
        if (refuse)
            return false;
        if (!open) {
            ++opens;
            openRate = Player()->GetSampleRate();
        }
        open = MakePullBuffer();
        return open;
    }
    void Close() override
    {
        if (open)
            ++closes;
        open = false;
        ReturnQueued();
        ReleasePullBuffer();
    }
    void Stop() override { Close(); }
    // One request of `bytes`, kept in `played`.
    void Play(int32_t bytes)
    {
        std::vector<uint8_t> out(static_cast<size_t>(bytes));
        Render(out.data(), bytes);
        played.insert(played.end(), out.begin(), out.end());
    }
    std::vector<int16_t> PlayedSamples() const
    {
        std::vector<int16_t> s(played.size() / 2);
        if (!s.empty())
            std::memcpy(s.data(), played.data(), s.size() * 2);
        return s;
    }
    bool refuse = false;
    bool open = false;
    int32_t opens = 0, closes = 0, openRate = 0;
    std::vector<uint8_t> played;
};

} // namespace streamaudiotest
