#pragma once
// The transfer of one file upload on a thread of its own: the multipart body (head, the file,
// tail) is written to a temporary file, then POSTed in one attempt to the request URL over
// HTTP or HTTPS, redirects not followed. The owner polls it on the main thread for the open,
// the bytes sent and the outcome; a cancel stops the thread and ends it without an outcome.
#include <cstdint>
#include <string>

#include "kestrel/platform/mac/TransferThread.h"

// What a poll of an upload finds.
struct UploadTransferState {
    bool opened = false;     // the request is set up (reported once)
    uint64_t bytesSent = 0;  // request bytes sent, at most the file's size
    uint64_t bytesTotal = 0;
    bool done = false;  // an outcome is known
    bool failed = false;
    // 0 while waiting, -1 for a failure before or without an answer, else the HTTP status.
    int32_t status = 0;
    std::string response;  // the answer's body
    std::string location;  // its Location header
};

class UploadTransfer : public TransferThread<UploadTransferState> {
public:
    using State = UploadTransferState;
    struct Request {
        std::string url;
        std::string path;       // the file
        std::string fileName;   // as the form gives it
        std::string postData;   // form variables
        std::string fieldName;  // the file's form field
        int32_t noise = 0;      // the boundary's noise
    };

    UploadTransfer() = default;
    ~UploadTransfer() { Cancel(); }

    // False, changing nothing, while a transfer runs.
    bool Start(const Request& request) {
        return Run([this, request] { Work(request); });
    }

private:
    void Work(Request request);
};
