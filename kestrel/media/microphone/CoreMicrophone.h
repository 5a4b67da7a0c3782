#pragma once
// The process-wide state of one audio capture device, shared by every player's microphone
// objects: the capture settings scripts set (rate, codec, gain, silence, echo suppression,
// the Speex parameters), the format word that tells the rest of the system what is captured,
// and the capture thread that reads the device.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/media/microphone/MicrophoneEncoder.h"
#include "kestrel/media/sound/SoundDescriptor.h"

class AudioCaptureDevice;
class RtmpMessage;

// Told on the capture thread: a sound buffer (samples of the format word, with its time) and
// changes between sound and silence. A player's microphone user implements it.
class MicrophoneConsumer {
public:
    virtual void OnMicrophoneBuffer(const int16_t* samples, int32_t count, uint32_t timestamp) = 0;
    virtual void OnMicrophoneActivityChange() = 0;
    // The buffer's audio message in the microphone's codec (an empty one starts a silence);
    // the consumer owns it.
    virtual void OnMicrophonePacket(RtmpMessage* message);
    // How much the consumer wants the sound now: the capture runs while the sum over the
    // microphone's consumers is above 0, and only those above 0 (or that keep sending) are
    // handed packets. A player's microphone instance counts the streams and local playbacks
    // it serves; any other consumer counts once. Called under the microphone's consumer lock,
    // on any thread.
    virtual int32_t ConsumerCount() { return 1; }
    // Packets keep coming although the count is 0 (a privacy answer is being changed).
    virtual bool KeepSending() { return false; }
    // The microphone disposed its users (another microphone took the duplex kit's input): the
    // consumer takes nothing more of it, and lets it go on its own thread. Called under the
    // consumer lock, on any thread, after the message that ended the talk spurt.
    virtual void OnMicrophoneDisposed() {}

protected:
    ~MicrophoneConsumer() = default;
};

class CoreMicrophone {
public:
    // Where capture devices come from: the system input for the microphone's index at the
    // sample rate the format word asks for.
    using DeviceFactory = std::function<std::unique_ptr<AudioCaptureDevice>(CoreMicrophone& owner)>;

    static constexpr int32_t kInitialNellymoser8k = 0x52;
    static constexpr size_t kNoiseValues = 320;
    static constexpr uint32_t kSampleDataLimit = 2048000;
    // How far a buffer's time stamp may run ahead of the clock: a burst of buffers keeps its
    // spacing up to here, and a device whose own clock runs fast stays this close.
    static constexpr uint32_t kStampLeadLimitMs = 100;

    CoreMicrophone(int32_t index, std::string deviceName, int32_t gainSetting, bool echoSetting,
                   DeviceFactory factory = nullptr);
    virtual ~CoreMicrophone();
    CoreMicrophone(const CoreMicrophone&) = delete;
    CoreMicrophone& operator=(const CoreMicrophone&) = delete;

    void SetRate(int32_t kHz);
    // False when the name is one of the four codecs; true (and nothing changes) otherwise.
    bool SetCodec(const std::string& name);
    void SetFramesPerPacket(int32_t n);
    void SetEncodeQuality(int32_t q);
    void SetNoiseSuppressionLevel(int32_t db);
    void SetEnableVAD(bool on);
    void SetGain(double gain);
    void SetSilenceLevel(int32_t timeout, double level);
    void SetUseEchoSuppression(bool value, bool fromScript);
    int32_t GetActivityLevel() const;
    // The rate the device is opened at and time stamps count in.
    int32_t CaptureSampleRate() const;
    // The format word into effect: the descriptor is reset and its samples per buffer set.
    void ApplyFormat(int32_t word);

    int32_t Index() const { return index_; }
    void SetIndex(int32_t index) { index_ = index; }
    const std::string& DeviceName() const { return deviceName_; }
    int32_t RateKHz() const { return rateKHz_; }
    double Gain() const { return gain_; }
    float GainMultiplier() const { return gainMultiplier_; }
    double SilenceLevel() const { return silenceLevel_; }
    int32_t SilenceTimeout() const { return silenceTimeout_; }
    bool UseEchoSuppression() const { return useEchoSuppression_; }
    const std::string& Codec() const { return codec_; }
    int32_t FramesPerPacket() const { return framesPerPacket_; }
    int32_t EncodeQuality() const { return encodeQuality_; }
    int32_t NoiseSuppressionLevel() const { return noiseSuppressionLevel_; }
    bool EnableVAD() const { return enableVAD_ == 1; }
    int32_t PendingFormat() const { return pendingFormat_; }
    int32_t LastGoodFormat() const { return lastGoodFormat_; }
    const SoundDescriptor& Format() const { return format_; }
    bool Silent() const { return silent_; }
    const int16_t* NoiseTable() const { return noiseTable_; }

    // Consumers and the capture thread.
    void AddConsumer(MicrophoneConsumer* c);
    void RemoveConsumer(MicrophoneConsumer* c);
    // Starts the capture thread while the consumers' counts sum above 0 (stopping: above 1,
    // the caller is about to remove one) and stops it otherwise.
    void UpdateCaptureThread(bool stopping);
    bool Capturing() const { return running_.load(); }
    // Another microphone took the duplex kit's input: this one's capture stops at its next
    // buffer, and its users are disposed. Any thread.
    void YieldKitInput();
    // Every user of the microphone (script objects, clips and streams that play or publish it)
    // is disposed: each consumer that takes the sound is sent one empty audio message (the end
    // of its talk spurt), then every consumer is told it is disposed. Any thread.
    void DisposeUsers();
    uint32_t Disposals() const { return disposals_.load(); }
    // The time stamp of the last buffer captured.
    uint32_t LastTimestamp() const { return sentTimestamp_.load(); }
    bool StopRequested() const { return stop_.load(); }
    // The samples kept for the sample-data event, taken out (empty while no one wants them),
    // and the count of samples captured up to their end.
    void SetSampleDataWanted(bool wanted);
    std::vector<uint8_t> TakeSampleData(int32_t* totalSamples = nullptr);
    int32_t TotalSamples() const { return totalSamples_; }

    // The millisecond clock of time stamps and silence; the platform's unless a test sets one.
    void SetClock(std::function<uint32_t()> clock) { clock_ = std::move(clock); }
    // Whether the machine's own sound is heard now (the mixer's output open, a stream audio
    // player not silent): echo suppression halves a plain device's input meanwhile. None:
    // never. Asked by the capture thread at every buffer.
    void SetOutputAudible(std::function<bool()> audible);
    // Whether a device of this kind (enhanced or not) is the wrong one now (the process's mode
    // changed under the capture): the capture thread asks before each read, and opens a device
    // of the right kind, or stops when nobody takes the sound. None: any kind serves.
    void SetDeviceKindCheck(std::function<bool(bool enhancedDevice)> wrong);

private:
    // Under consumersLock_.
    int32_t CountConsumers();
    bool HasConsumers();
    bool OpenCapture();
    bool OpenDevice();
    void ReleaseCapture();
    void CaptureThreadMain();
    void ProcessBuffer(uint32_t* silenceStart);
    // lastTimestamp_ for a buffer of count samples that just arrived.
    void StampBuffer(int32_t count);
    void AppendSampleData(bool silent, const int16_t* samples, int32_t bytes);
    void NotifyActivityChange();
    void EncodeAndSend(uint32_t timestamp);
    void DistributePacket(RtmpMessage* message);
    void DistributeLocked(RtmpMessage* message);
    uint32_t Now() const;
    int32_t FrameBytes() const;

    int32_t index_;
    std::string deviceName_;
    DeviceFactory factory_;
    std::atomic<bool> silent_{true};
    double silenceLevel_ = 10;
    int32_t silenceTimeout_ = 2000;
    int32_t rateKHz_ = 8;
    double gain_ = 0;
    bool useEchoSuppression_ = false;
    bool echoFollowsSetting_ = true;
    float gainMultiplier_ = 0;
    std::string codec_ = "nellymoser";
    int32_t framesPerPacket_ = 2;
    int16_t noiseTable_[kNoiseValues] = {};
    int32_t noiseSuppressionLevel_ = -30;
    int32_t enableVAD_ = 1;
    int32_t encodeQuality_ = 6;
    SoundDescriptor format_;
    std::atomic<float> activityLevel_{-1.0f};
    int32_t pendingFormat_ = -1;
    int32_t lastGoodFormat_ = kInitialNellymoser8k;
    std::recursive_mutex captureLock_;
    std::vector<int16_t> sampleBuffer_;
    uint32_t lastTimestamp_ = 0, baseTime_ = 0, samplesSinceBase_ = 0;
    // lastTimestamp_ for other threads: the time of the last buffer captured.
    std::atomic<uint32_t> sentTimestamp_{0};
    std::mutex sampleDataLock_;
    std::vector<uint8_t> sampleData_;
    // What the sample-data buffer has room for: it doubles as samples come, and past the limit
    // what does not fit is dropped.
    size_t sampleDataCapacity_ = 0;
    std::atomic<int32_t> totalSamples_{0};
    std::atomic<bool> sampleDataWanted_{false};
    std::unique_ptr<AudioCaptureDevice> device_;
    // The open device's level scale, for readers on other threads: the capture thread may let
    // the device go at any time.
    std::atomic<int32_t> levelScale_{16384};
    std::mutex encoderLock_;
    MicrophoneEncoder encoder_;
    std::function<uint32_t()> clock_;
    std::mutex audibleLock_;
    std::function<bool()> outputAudible_;
    std::function<bool(bool)> wrongKind_;

    std::mutex consumersLock_;
    std::vector<MicrophoneConsumer*> consumers_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> disposals_{0};
};
