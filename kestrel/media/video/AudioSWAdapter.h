// The pipeline's audio codec: the player's sound decompressors (one per codec family, kept in a
// cache) behind the codec interface. The pipeline's audio thread hands it one FLV audio payload at
// a time and drains the PCM into its ring. Voice codecs (Nellymoser, G.711, Speex) are decoded a
// whole packet at a time into a buffer of the adapter and raised to the next standard rate; the
// other formats (linear PCM, ADPCM, MP3, AAC) are decoded in as many pieces as the blocks take.
#pragma once
#include <cstdint>
#include <memory>

#include "kestrel/media/netstream/sound/SoundDecompressorFactory.h"
#include "kestrel/media/sound/SoundDescriptor.h"
#include "kestrel/media/video/VideoCodec.h"

class SoundDecompressor;

namespace KestrelVideo {

class AudioSWAdapter final : public VideoCodec {
public:
    // The voice buffer: allocated larger than it counts, so that raising a full packet to the
    // higher rate stays inside it.
    static constexpr int32_t kVoiceBufferBytes = 32768;
    static constexpr int32_t kVoiceBufferCapacity = 8192;
    // The most samples taken from one MP3 or AAC packet.
    static constexpr int32_t kCompressedPacketCap = 88200;

    explicit AudioSWAdapter(void* platformPlayer);

    void AddRef() override { ++refs_; }
    void Release() override;
    bool GetCapabilities(VideoHost*, CodecCapabilities*) override { return true; }
    bool Configure(const StreamFormat* format, OutputFormat* out) override;
    bool Decode(Payload* payload, bool) override;
    void EndOfStream(uint32_t value) override;
    bool Reconfigure(const StreamFormat* format, OutputFormat* out) override;
    bool Seek(uint32_t time) override;
    bool PullAudio(AudioBlock* block) override;

private:
    ~AudioSWAdapter() override;
    void Setup();
    bool IsVoice() const;
    void FinishPacket();
    bool PullVoice(AudioBlock* block);
    bool PullCompressed(AudioBlock* block);
    int32_t PacketSamples() const;

    SoundDecompressorCache cache_;
    SoundDecompressor* decoder_ = nullptr;
    SoundDescriptor descriptor_;
    bool firstPacket_ = true;
    StreamFormat format_{};
    OutputFormat output_{};
    int32_t refs_ = 1;
    Payload* pending_ = nullptr;
    int32_t bytesPerFrame_ = 2;
    bool packetPending_ = false;
    bool aacConfigSeen_ = false;
    std::unique_ptr<uint8_t[]> buffer_;
    int32_t bufferCapacity_ = 0;
    int32_t buffered_ = 0;
    int32_t readOffset_ = 0;
};

// The pipeline's audio codec factory.
VideoCodec* CreateAudioAdapter(void* platformPlayer);

// Raises `count` 16-bit frames of `channels` channels in place to `outCount` frames by linear
// interpolation; the buffer holds outCount frames.
void UpsampleLinear16(int16_t* samples, int32_t count, int32_t outCount, int32_t channels);

}  // namespace KestrelVideo
