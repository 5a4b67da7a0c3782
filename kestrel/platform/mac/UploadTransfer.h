#pragma once
// The transfer of one file upload on a thread of its own: the multipart body (head, the file,
// tail) is written to a temporary file, then POSTed in one attempt to the request URL over
// HTTP or HTTPS, redirects not followed. The owner polls it on the main thread for the open,
// the bytes sent and the outcome; a cancel stops the thread and ends it without an outcome.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class UploadTransfer {
public:
    struct Request {
        std::string url;
        std::string path;       // the file
        std::string fileName;   // as the form gives it
        std::string postData;   // form variables
        std::string fieldName;  // the file's form field
        int32_t noise = 0;      // the boundary's noise
    };
    // What a poll finds.
    struct State {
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

    UploadTransfer() = default;
    ~UploadTransfer() { Cancel(); }
    UploadTransfer(const UploadTransfer&) = delete;
    UploadTransfer& operator=(const UploadTransfer&) = delete;

    // False, changing nothing, while a transfer runs.
    bool Start(const Request& request);
    State Poll();
    // Stops the thread (it ends without an outcome).
    void Cancel();

private:
    void Work(Request request);

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    State state_;
    bool openedReported_ = false;
};
