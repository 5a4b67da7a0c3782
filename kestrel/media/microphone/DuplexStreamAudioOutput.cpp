#include "kestrel/media/microphone/DuplexStreamAudioOutput.h"

#include <vector>

#include "kestrel/media/microphone/DuplexAudioKit.h"
#include "kestrel/media/sound/AudioDeviceBuffer.h"
#include "kestrel/media/sound/StreamAudioPlayer.h"

DuplexStreamAudioOutput::DuplexStreamAudioOutput(StreamAudioPlayer* player, std::unique_ptr<StreamAudioOutput> system,
                                                 std::shared_ptr<DuplexAudioKit> kit)
    : player_(player), system_(std::move(system)), kit_(std::move(kit))
{
    if (!system_ || !kit_)
        return;
    // The tap runs on the output's thread for every request it fills, silence included, so
    // that the kit's record of what was played stays in step with the room.
    system_->SetRenderTap([this](const uint8_t* bytes, int32_t count) {
        const uint32_t flags = player_->FormatFlags();
        const int32_t channels = (flags & 1) ? 2 : 1;
        const int32_t rate = player_->GetSampleRate();
        if (flags & 2) {
            kit_->Render(reinterpret_cast<const int16_t*>(bytes), count / (2 * channels), rate, channels, this);
            return;
        }
        // 8-bit sound is unsigned.
        std::vector<int16_t> wide(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            wide[size_t(i)] = int16_t((int32_t(bytes[i]) - 128) << 8);
        kit_->Render(wide.data(), count / channels, rate, channels, this);
    });
}

DuplexStreamAudioOutput::~DuplexStreamAudioOutput()
{
    // The system output goes first: its thread may be in the tap.
    system_.reset();
    if (kit_)
        kit_->RemoveSource(this);
}

bool DuplexStreamAudioOutput::Open() { return system_ && system_->Open(); }

void DuplexStreamAudioOutput::Close()
{
    // Closed, the output is not muted, and neither may be the one it plays through: the player
    // unmutes only an output that says it is muted.
    muted_ = false;
    if (system_) {
        system_->Close();
        system_->Unmute();
    }
}

void DuplexStreamAudioOutput::Stop()
{
    Close();
    if (system_)
        system_->Stop();
    // What this output played no longer echoes.
    if (kit_)
        kit_->RemoveSource(this);
}

void DuplexStreamAudioOutput::Mute()
{
    muted_ = true;
    if (system_)
        system_->Mute();
}

void DuplexStreamAudioOutput::Unmute()
{
    muted_ = false;
    if (system_)
        system_->Unmute();
}

bool DuplexStreamAudioOutput::IsMuted() const { return muted_; }

void DuplexStreamAudioOutput::QueueBuffer(AudioDeviceBuffer* block)
{
    if (system_)
        system_->QueueBuffer(block);
    else
        player_->BufferPlayed(block);
}

void DuplexStreamAudioOutput::AttachBuffer(AudioDeviceBuffer* block)
{
    if (system_)
        system_->AttachBuffer(block);
}

void DuplexStreamAudioOutput::DetachBuffer(AudioDeviceBuffer* block)
{
    if (system_)
        system_->DetachBuffer(block);
}
