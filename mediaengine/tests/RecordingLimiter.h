/*
 * Keeps a text log of limiter calls and a running byte total for tests to compare, with one mutex
 * guarding updates to both so that calls may come from several threads.
 */
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "mediaengine/net/HttpConnection.h"

// Writes down what a limiter is told, in order; every transfer gets id 7.
class RecordingLimiter : public net::IOLimiter {
public:
    uint64_t BeginTransfer(const char*) override { return Note("begin"), 7; }
    void OnTransferResponse(uint64_t id) override { Note("response:" + std::to_string(id)); }
    // Bytes are summed but not logged, so the log stays the same however a transfer is split into
    // pieces.
    void OnTransferBytes(uint64_t, int32_t count) override {
        std::lock_guard<std::mutex> l(m_);
        bytes += count;
    }
    void EndTransfer(uint64_t id, int32_t code) override {
        Note("end:" + std::to_string(id) + ":" + std::to_string(code));
    }
    void Note(const std::string& e) {
        std::lock_guard<std::mutex> l(m_);
        // A space goes before every entry but the first, as in "begin response:7 end:7:0".
        calls += (calls.empty() ? "" : " ") + e;
    }
    std::string Calls() {
        std::lock_guard<std::mutex> l(m_);
        return calls;
    }
    int64_t bytes = 0;

private:
    std::mutex m_;
    std::string calls;
};
