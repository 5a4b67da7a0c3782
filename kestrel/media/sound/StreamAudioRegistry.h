#pragma once
// The process's live stream audio players, so that the output device choice, the switch to
// enhanced audio and the microphone's echo suppression reach every one; and where their
// outputs come from: the system's output the platform installs, or in enhanced mode the duplex
// kit's output over it.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class EnhancedAudioManager;
class SecurityContext;
class StreamAudioOutput;
class StreamAudioPlayer;

class StreamAudioRegistry {
public:
    using OutputFactory = std::function<std::unique_ptr<StreamAudioOutput>(StreamAudioPlayer*)>;

    StreamAudioRegistry() = default;
    ~StreamAudioRegistry() = default;
    StreamAudioRegistry(const StreamAudioRegistry&) = delete;
    StreamAudioRegistry& operator=(const StreamAudioRegistry&) = delete;

    // The process's own.
    static StreamAudioRegistry& Shared();

    void Add(StreamAudioPlayer* player);
    void Remove(StreamAudioPlayer* player);
    // True when no player is heard now (also with none): the microphone's echo suppression.
    bool AllSilent();
    // Every player's output stopped and opened again (the output device changed), or stopped.
    // Player's thread, without the lock, as the enhanced switch walks the list.
    void ReopenAll();
    void StopAll();
    // The content of the first player whose sound `readable` refuses, null when there is none
    // (a player without content is everyone's).
    std::shared_ptr<SecurityContext> FirstUnreadable(const std::function<bool(const SecurityContext*)>& readable);
    // Every player, in list order (player's thread).
    void ForEach(const std::function<void(StreamAudioPlayer*)>& visit);
    int32_t Count();

    // The system's outputs (the platform's); without one players have no output and drop
    // what they get.
    void SetSystemOutputs(OutputFactory factory);
    bool HasSystemOutputs();
    // The output device the system outputs open (the output device selection's), empty for
    // the system default; asked at every open.
    void SetDeviceChooser(std::function<std::string()> chooser);
    std::string ChosenDevice();
    // The enhanced-audio manager whose kit output players use in enhanced mode.
    void SetEnhancedAudio(EnhancedAudioManager* manager) { enhanced_ = manager; }
    EnhancedAudioManager* EnhancedAudio() const { return enhanced_; }
    // The output a player uses now: the kit's while it is active, else the system's.
    std::unique_ptr<StreamAudioOutput> MakeOutput(StreamAudioPlayer* player);
    std::unique_ptr<StreamAudioOutput> MakeSystemOutput(StreamAudioPlayer* player);
    // "Convert8kAnd16kAudio": new players convert speech to 11 and 22 kHz PCM.
    void SetConvertSpeech(bool on) { convertSpeech_ = on; }
    bool ConvertSpeech() const { return convertSpeech_; }

private:
    std::mutex lock_;
    StreamAudioPlayer* head_ = nullptr;
    std::mutex factoryLock_;
    OutputFactory system_;
    std::function<std::string()> chooser_;
    EnhancedAudioManager* enhanced_ = nullptr;
    bool convertSpeech_ = false;
};
