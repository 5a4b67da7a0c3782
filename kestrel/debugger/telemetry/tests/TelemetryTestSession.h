// A session for the tests: a transport that keeps what it is handed, and a
// clock the test moves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel/debugger/telemetry/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryTransport.h"
#include "kestrel/debugger/telemetry/tests/TlmRecordDecoder.h"

namespace tlmtest {

class FakeTransport : public TelemetryTransport {
public:
    FakeTransport() : TelemetryTransport(nullptr, "receiver", 7934) {}
    bool Connect() override {
        connects++;
        return true;
    }
    void Close() override { closes++; }
    bool IsConnected() const override { return true; }
    void Send(const uint8_t* bytes, uint32_t count) override { sent.insert(sent.end(), bytes, bytes + count); }
    void Flush() override { flushes++; }
    uint64_t MemoryUse() const override { return 100; }
    uint64_t TakeTransmitTime() override {
        uint64_t t = transmitTime;
        transmitTime = 0;
        return t;
    }
    void Tick() override {}
    // The receiver's view of everything sent so far.
    std::vector<std::string> Received() const { return tlmtest::DecodeRecords(sent); }

    std::vector<uint8_t> sent;
    int connects = 0, closes = 0, flushes = 0;
    uint64_t transmitTime = 0;
};

class ClockedTelemetry : public ::Telemetry {
public:
    using ::Telemetry::Telemetry;
    uint64_t GetTime() const override { return now; }
    uint64_t CurrentTimeMillis() const override { return wallMs; }
    uint64_t now = 0;
    uint64_t wallMs = 1700000000000ULL;
};

// A value record as the receiver renders it.
inline std::string ValueRecord(const char* name, const std::string& value) {
    return std::string(".value{name='") + name + "',value=" + value + "}";
}

// The records that reached the transport since the last call, the session flushed first.
class FreshRecords {
public:
    FreshRecords(::Telemetry* session, FakeTransport* transport) : session_(session), transport_(transport) {}
    std::vector<std::string> operator()() {
        session_->Flush();
        std::vector<std::string> all = transport_->Received();
        std::vector<std::string> fresh(all.begin() + long(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

private:
    ::Telemetry* session_;
    FakeTransport* transport_;
    size_t seen_ = 0;
};

}  // namespace tlmtest
