#pragma once
// What a stream needs of the player around it and tells its script object, so that the engine
// stands below the loader, the script machines and the sound output: the connection clock, the
// running movie's version, URL resolution and the sandbox's check, video downloads, and the
// script side's status events and client calls.
#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/net/rtmp/AMFValue.h"

class FileSystemBase;
class RtmpMessage;

// Where a video download delivers its bytes (on the player's thread): each block with the
// announced length (-1 unknown), then once with no data at the end.
class VideoDownloadSink {
public:
    virtual void OnData(const uint8_t* data, int64_t length, int64_t contentLength) = 0;

protected:
    ~VideoDownloadSink() = default;
};

class NetStreamHost {
public:
    virtual ~NetStreamHost() = default;
    // The connection clock in ms (the player's time source).
    virtual uint32_t ConnectionTime() = 0;
    virtual int32_t ActiveMovieVersion() = 0;
    // The file system local files are opened through and temporary files made in.
    virtual FileSystemBase* Files() = 0;
    // The text resolved against the player's base URL.
    virtual std::string ResolveURL(const std::string& text) = 0;
    // 1 when content may load the URL (any other answer is a refusal the host reported).
    virtual int32_t CheckGetURLTarget(const std::string& url) = 0;
    // Starts a download whose bytes go to sink; preferDisk asks for a download into a file.
    // False when it cannot start.
    virtual bool StartVideoDownload(const std::string& url, bool preferDisk, VideoDownloadSink* sink) = 0;
    // Ends every download going to sink; no call to it follows.
    virtual void CancelVideoDownloads(VideoDownloadSink* sink) = 0;
};

// The stream's script object.
class NetStreamClient {
public:
    virtual void OnNetStreamStatus(const std::string& code, const std::string& level, const std::string& description,
                                   const AMFValue& details) = 0;
    // A data message's handler on the stream's client ("onMetaData", "onCuePoint", ...).
    virtual void OnClientCall(const std::string& name, const std::vector<AMFValue>& args, uint32_t timeMs) = 0;

protected:
    ~NetStreamClient() = default;
};

// Where the media of a playing stream goes as its time comes: the sound decompressor of the
// stream's channel and the video pipeline. A message handed over is the sink's.
class NetStreamMediaSink {
public:
    virtual void OnAudioMessage(RtmpMessage* message) = 0;
    virtual void OnVideoMessage(RtmpMessage* message) = 0;
    // Playback restarts (seek, new play): whatever is under way is dropped.
    virtual void OnMediaReset() {}

protected:
    ~NetStreamMediaSink() = default;
};
