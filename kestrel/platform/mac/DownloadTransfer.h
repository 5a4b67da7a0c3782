#pragma once
// The transfer of one file download on a thread of its own: a GET (a POST when a body is given)
// of an HTTP or HTTPS URL through the system's proxy, redirects followed, written to a file
// beside the chosen one and moved into its place only once complete, so a failed or cancelled
// download leaves what was there (so does an answer without a byte, which fails); the file
// carries the address it came from and the content that asked for it. An answer that came from
// another address than the one asked for is held until the owner's sandbox has judged that
// address too. The owner polls it on the main thread.
#include <condition_variable>
#include <cstdint>
#include <string>

#include "kestrel/platform/mac/TransferThread.h"

// What a poll of a download finds.
struct DownloadTransferState {
    bool opened = false;  // reported once
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;  // the bytes so far while the size is not known
    bool done = false;
    bool failed = false;
    // -1 for a failure without an answer, else the HTTP status.
    int32_t status = 0;
    // Where a redirected answer came from, held until `Judge` is told; then cleared.
    std::string heldFor;
    // The sandbox refused where the answer came from: nothing was saved.
    bool refused = false;
};

class DownloadTransfer : public TransferThread<DownloadTransferState> {
public:
    using State = DownloadTransferState;
    // A movie hears of a download's progress only once this much of it is saved.
    static constexpr uint64_t kFirstProgressBytes = 12;
    struct Request {
        std::string url;
        std::string path;
        std::string body;
        // The URL of the content that asked; the saved file is marked as downloaded for it.
        std::string requesterUrl;
    };

    DownloadTransfer() = default;
    ~DownloadTransfer() { Cancel(); }

    // False, changing nothing, while a transfer runs.
    bool Start(const Request& request) {
        return Run([this, request] { Work(request); });
    }
    // The sandbox's verdict on `heldFor`.
    void Judge(bool allowed);

private:
    void Work(Request request);
    // False when the verdict refused, or the transfer was cancelled while waiting for it.
    bool AwaitVerdict(const std::string& fetched);

    std::condition_variable verdict_;
};
