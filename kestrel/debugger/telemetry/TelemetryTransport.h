#pragma once
// Carries the telemetry session's bytes over one TCP connection to the
// receiver and brings the receiver's bytes back. The socket works on a thread
// of its own; its events wait in a queue until the player thread ticks the
// transport, so the session hears of them only on that thread.
#include <cstdint>
#include <memory>
#include <string>

class CorePlayer;
class PlayerTelemetry;
class TelemetryListener;
class TelemetrySocket;
struct TelemetrySocketEvents;

class TelemetryTransport {
public:
    TelemetryTransport(CorePlayer* player, const std::string& host, int32_t port);
    virtual ~TelemetryTransport();
    TelemetryTransport(const TelemetryTransport&) = delete;
    TelemetryTransport& operator=(const TelemetryTransport&) = delete;

    virtual void SetListener(TelemetryListener* listener) { listener_ = listener; }
    // Starts connecting; false (and closed) when that cannot start.
    virtual bool Connect();
    virtual void Close();
    virtual bool IsConnected() const { return connected_; }
    virtual void Send(const uint8_t* bytes, uint32_t count);
    virtual void Flush();
    virtual uint64_t MemoryUse() const;
    // Microseconds spent sending since the last call.
    virtual uint64_t TakeTransmitTime();
    // Delivers the socket's events, then ticks the attached player telemetry
    // and pumps its session.
    virtual void Tick();
    // Delivers the socket's events only (the frame service pumps and ticks itself).
    void PollSocket();

    // The player attaches its telemetry after creating it and detaches it
    // first at shutdown; only while attached does the transport close its socket.
    void AttachPlayerTelemetry(PlayerTelemetry* telemetry) { playerTelemetry_ = telemetry; }
    const std::string& Host() const { return host_; }
    int32_t Port() const { return port_; }

protected:
    // The shared reaction to a failed connect, a closed connection and a read error.
    void StopCollection();

    TelemetryListener* listener_ = nullptr;

private:
    bool connected_ = false;
    std::string host_;
    int32_t port_;
    // Closes and cancels the socket the events lead to, if it is still there, and forgets it.
    static void DropSocket(TelemetrySocketEvents& events);

    // Its events, and through them the socket, which the player's object registry owns.
    std::shared_ptr<TelemetrySocketEvents> events_;
    CorePlayer* player_;
    PlayerTelemetry* playerTelemetry_ = nullptr;
};
