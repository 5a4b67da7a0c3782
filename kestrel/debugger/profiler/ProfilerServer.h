#pragma once
// The profiler's server: one profiling tool at a time over TCP, NUL-terminated XML messages
// out, small command elements in. It has no thread: everything runs in the profiler's tick
// on the frame-timing thread, polling with zero time-outs (blocking only while the tool has
// paused the player). It listens on the loopback interface only. Screenshots and display-list
// dumps are made on the player's thread after its next drawn frame (ServeFrameRequests) and
// sent by the tick that follows.
#include "kestrel/debugger/profiler/PngWriter.h"
#include "kestrel/debugger/profiler/ProfilerCommandParser.h"
#include "kestrel/debugger/profiler/ProfilerImageStream.h"
#include "kestrel/platform/host/CoreProfiler.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class SObject;

class ProfilerServer : public ProfilerClientSink, public PngImageSink {
public:
    ProfilerServer();
    ~ProfilerServer() override;
    ProfilerServer(const ProfilerServer&) = delete;
    ProfilerServer& operator=(const ProfilerServer&) = delete;

    // The process's server, made the profiler's tick (and given the player's frames and end)
    // when `EnableKestrelProfilerServer` is on.
    static ProfilerServer& Instance();
    static void Install();

    // One tick: sets the listener up on the first, then counters, reports and commands.
    void Tick(CorePlayer* player);
    // The poll interval the tool asked for ("set" "speed"), in milliseconds.
    static double PollIntervalMs() { return CoreProfiler::PollIntervalMs(); }
    bool HasClient() const { return clientSocket_ >= 0; }
    // Sends text inside the message envelope; false when the connection failed (and closed).
    bool SendText(const char* text);
    bool Send(const char* bytes, size_t count) override;
    // Closes the envelope ("</profiler>\n" and its NUL) when one is open.
    bool Flush();
    // The bound port (useful with port 0), -1 when not listening.
    int32_t ListeningPort() const;
    bool Listening() const { return listenSocket_ >= 0; }

    // Where "grab" finds the stage's canvas; without one a grab sends nothing. Both sources
    // are asked on the player's thread, in ServeFrameRequests; set them before the ticks start.
    using ScreenSource = Canvas* (*)(CorePlayer* player);
    void SetScreenSource(ScreenSource source) { screenSource_ = source; }
    // Where "displaylist" finds the root of the stage's display tree; without one it sends
    // nothing.
    using DisplayRootSource = const SObject* (*)(CorePlayer* player);
    void SetDisplayRootSource(DisplayRootSource source) { displayRootSource_ = source; }
    // The player's thread, after a frame was drawn: makes the screenshot and the dump asked
    // for since, for the next tick to send.
    void ServeFrameRequests(CorePlayer* player);
    // Any thread: the player ends. The next tick, or the one waiting in a pause, closes the
    // connection, so a paused player is let go.
    void ReleasePause();

    // The screenshot as base64 text inside a bitmap element.
    bool BeginImage(Canvas* canvas) override;
    bool WriteImageBytes(const uint8_t* bytes, size_t count) override;
    bool EndImage() override;

    // Runs one command (also used by the parser).
    void HandleCommand(const ProfilerCommand& command);
    void ParseCommandBytes(const char* bytes, size_t count);

private:
    bool StartListening();
    void StartServer();
    void PollServer(CorePlayer* player);
    void Accept();
    void Report();
    void CommandLoop();
    void CloseConnection();
    bool SendRaw(const char* bytes, size_t count);
    // Formats one element into the reply buffer and sends it.
    bool SendFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool SendCounterList();
    bool SendCounterItem(int32_t id);
    bool SendProfile();
    void ServeRequests(CorePlayer* player);
    // A grab or a dump for the player's thread to make.
    void RequestFrameWork(uint32_t what);
    // Forgets what was asked of and answered by the player's thread for a closed connection.
    void DropFrameRequests();
    // Consumes a release; true when one was asked for.
    bool TakeRelease();

    bool serverActive_ = false;
    int listenSocket_ = -1;
    int clientSocket_ = -1;
    bool inEnvelope_ = false;
    bool paused_ = false;
    // What the player's thread is asked to make and what it made, for the connection
    // `generation_` counts; an answer for a connection closed meanwhile is dropped.
    static constexpr uint32_t kGrab = 1;
    static constexpr uint32_t kDisplayList = 2;
    std::mutex frameLock_;
    uint32_t frameRequests_ = 0;
    uint64_t generation_ = 0;
    std::optional<std::string> grabAnswer_;
    std::optional<std::string> displayListAnswer_;
    // Written by ReleasePause to wake a tick waiting in a pause.
    int wakeFd_ = -1;
    std::atomic<bool> releaseRequested_{false};
    ProfilerCommandParser parser_;
    char reply_[4096];
    ScreenSource screenSource_ = nullptr;
    DisplayRootSource displayRootSource_ = nullptr;
    ProfilerImageStream imageStream_{this};
};
