#pragma once
// A URL stream whose transfer runs through the media engine's HTTP client instead of the
// platform's provider: the load path makes one for content whose sandbox came through the
// engine's road (its context's engine-loading mark, which child contexts inherit). The engine's
// threads write into the stream's buffer and record what they saw; the player's thread takes
// it all in the stream's service turn (a media component of the player) and hands it to the
// consumer as a platform stream's notifications would. The same engine side serves the
// scripting API's engine stream, which feeds a script object instead.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "kestrel/player/MediaComponentManager.h"
#include "kestrel/swf/URLStream.h"
#include "mediaengine/net/HttpConnection.h"
#include "mediaengine/net/SharedRef.h"

class CorePlayer;
class INet;

class EngineURLStream : public URLStream, public KestrelVideo::MediaComponent {
public:
    // `host` is the player core (or a stand-in for it in front of the player core).
    explicit EngineURLStream(URLStreamHost* host);
    ~EngineURLStream() override;

    // The engine's side, on its threads.
    // Where the next `wanted` bytes go; *available is how many fit there (0, with null, when
    // the buffer cannot grow).
    uint8_t* GetWriteBuffer(int32_t wanted, int32_t* available);
    void CommitWrite(int32_t count);
    // -1 while running; 0 success, any other value a failure.
    void SetEndState(int32_t code);
    // A response: its status, the text of its "Set-Cookie" header and its length.
    void OnResponse(int32_t status, const std::string& cookie, int64_t contentLength);
    void OnContentLength(int64_t total);
    void OnOpened(bool ok);
    // The engine asks whether the transfer may go on from this URL: the player's thread
    // answers in its service.
    void AskOpen(const std::string& urlText, bool ok);
    // The transfer stopped at a redirect to another origin (`urlText`) rather than take there
    // what its own origin approved; its end follows.
    void OnRedirectRefused(const std::string& urlText);

    // The player's side: the component's turn.
    bool service() override;

    // URLStream's operations as the engine's road does them.
    bool Start() override;
    bool Open(const std::string& urlText) override;
    int NotifyPlayer(int argument) override;
    void OnTotalLength(int64_t) override {}

    // The most of an announced length the buffer is grown to ahead of the bytes: a server's
    // figure alone never makes the player reserve more.
    static constexpr int64_t kMaxAheadGrowth = 16 * 1024 * 1024;

    int32_t HttpStatus() const { return httpStatus_; }
    int64_t Received();

protected:
    // What the service hands on, by kind of stream. The engine stream's consumer is the load's
    // target (a movie, or a video download's sink).
    virtual bool HasConsumer();
    virtual void TellOpened();
    virtual void TellTotal(int64_t total);
    virtual void TellResponse();
    // Builds the request from the provider's fields and starts it; `cookie` is sent as the
    // request's Cookie header when not empty. False when it did not start.
    bool StartEngineRequest(const std::string& cookie);
    // The URL that answered has passed the engine road's checks (`effective`: what is fetched
    // there): the consumer takes it. False when the stream is not to go on from it.
    virtual bool TakeAnsweredUrl(const std::string& effective);
    // The request carries what its target had to approve (custom header lines): its transfer
    // follows no redirect to another origin, where nobody approved them.
    virtual bool KeepsToApprovedOrigin();
    // A URL that climbs above its root with dot-dot segments is reported and the stream fails:
    // true then.
    bool RefusedTraversal(const std::string& effective);
    // The transfer stops; no engine call reaches the stream afterwards.
    void StopTransfer();

    CorePlayer* player_;
    // The response's "Set-Cookie" text (the last one the engine reported).
    std::string cookie_;
    std::atomic<int32_t> httpStatus_{0};
    std::atomic<bool> responsePending_{false};

private:
    class Listener;
    void Wake();

    Listener* listener_ = nullptr;
    SharedRef<IHttpConnection> transaction_;
    // The buffer's growth: contents copied into the grown buffer, and at least the old size
    // shifted left by this.
    bool copyOnGrow_ = true;
    uint8_t growShift_ = 0;
    // The bytes not yet handed on are pending_ bytes from start_; the engine writes past them,
    // and while it holds such a region lent (from its ask until its commit or next ask) the
    // buffer neither moves nor is taken away.
    uint8_t* buffer_ = nullptr;
    int64_t capacity_ = 0;
    int64_t start_ = 0;
    int64_t pending_ = 0;
    bool lent_ = false;
    int64_t received_ = 0;
    std::atomic<int64_t> expectedTotal_{0};
    std::mutex lock_;
    std::atomic<int32_t> endState_{-1};
    std::atomic<bool> openPending_{false};
    std::atomic<bool> totalPending_{false};
    // The URL the engine asks about, and the answer it is waiting for.
    std::string openUrl_;
    bool openOk_ = false;
    std::atomic<bool> openAsked_{false};
    // Where a redirect the transfer did not follow led (under lock_).
    std::string refusedRedirect_;
    // The player's thread let the transfer go on from the URL that answered.
    bool openChecked_ = false;
    bool registered_ = false;
};
