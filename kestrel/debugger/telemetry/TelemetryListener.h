#pragma once
// What a telemetry transport reports to its session.
#include <cstdint>

class TelemetryListener {
public:
    virtual void OnConnected() = 0;
    // The connection failed or ended.
    virtual void OnClosed() = 0;
    virtual void OnData(const uint8_t* bytes, uint32_t count) = 0;

protected:
    ~TelemetryListener() = default;
};
