#pragma once
// The player around the streams of one movie: the player's clock, the movie's version, URLs
// resolved against the movie and judged by its sandbox, local files through the platform's
// file system, and downloads through the player's loads.
#include <memory>
#include <string>
#include <vector>

#include "kestrel/media/netstream/NetStreamHost.h"

class CorePlayer;
class PlayerNetStreams;
class ScriptPlayer;
struct VideoLoadTarget;

class PlayerNetStreamHost final : public NetStreamHost {
public:
    PlayerNetStreamHost(CorePlayer* player, ScriptPlayer* movie, FileSystemBase* files);
    // The host of a script's stream: the stream may outlive the player (until its script object
    // is collected), and from the moment the player's registry goes the host reaches no player.
    PlayerNetStreamHost(const std::shared_ptr<PlayerNetStreams>& streams, ScriptPlayer* movie);
    ~PlayerNetStreamHost() override;

    // The statistics go to the external-video log channel.
    bool StatisticsLogOn() override;
    void LogStatistics(const std::string& line) override;
    bool ProcessUsage(double* cpuSeconds, double* memoryBytes) override;
    uint32_t ConnectionTime() override;
    void WakeForStream() override;
    void PrepareStreamSound() override;
    int32_t ActiveMovieVersion() override;
    corvex::Telemetry* TelemetrySession() override;
    FileSystemBase* Files() override { return files_; }
    std::string ResolveURL(const std::string& text) override;
    int32_t CheckGetURLTarget(const std::string& url) override;
    bool StartVideoDownload(const std::string& url, bool preferDisk, VideoDownloadSink* sink) override;
    void CancelVideoDownloads(VideoDownloadSink* sink) override;
    // A data context of the player's sandbox table, as a loaded sound's file has.
    std::shared_ptr<SecurityContext> DataContext(const std::string& url) override;
    void ReportScriptStreamUrl(const std::string& url) override;
    // The process's stream audio players, once the platform gave them outputs.
    StreamAudioRegistry* StreamAudio() override;
    bool GlobalSoundTransform(SoundXform* out) override;
    // The player's root movie (its first layer).
    CSoundChannel::TimelineLink* RootSoundTimeline() override;

    // The stream's file waits for its server's policy file, so that the pictures of a file of
    // another domain may be read once that file allows it (the script's checkPolicyFile).
    bool checkPolicyFile = false;

private:
    // The player while it stands; null once it went.
    CorePlayer* Player() const;
    CorePlayer* player_;
    std::weak_ptr<PlayerNetStreams> streams_;
    bool tracked_ = false;
    ScriptPlayer* movie_;
    FileSystemBase* files_;
    std::vector<std::shared_ptr<VideoLoadTarget>> downloads_;
};
