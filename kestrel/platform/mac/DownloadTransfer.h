#pragma once
// The transfer of one file download on a thread of its own: a GET (a POST when a body is given)
// of an HTTP or HTTPS URL through the system's proxy, redirects followed, written to a file
// beside the chosen one and moved into its place only once complete, so a failed or cancelled
// download leaves what was there (so does an answer without a byte, which fails); the file
// carries the address it came from and the content that asked for it. The owner polls it on the main thread.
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
};

class DownloadTransfer : public TransferThread<DownloadTransferState> {
public:
    using State = DownloadTransferState;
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

private:
    void Work(Request request);
};
