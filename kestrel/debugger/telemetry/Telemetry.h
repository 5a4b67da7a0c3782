#pragma once
// The player's telemetry session. Every part of the player reports metrics,
// spans and time marks through it; each report passes the receiver's metric
// filter, becomes one small transient object on the buffered writer and goes
// to the transport at the next flush. Commands from the receiver come back
// over the same connection and are dispatched on the player thread.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/PlatformCriticalSection.h"
#include "gc/Telemetry.h"
#include "kestrel/debugger/telemetry/TelemetryCommand.h"
#include "kestrel/debugger/telemetry/TelemetryListener.h"
#include "kestrel/debugger/telemetry/TlmBufferedWriter.h"
#include "kestrel/debugger/telemetry/TlmRingReader.h"

class TelemetryTransport;
class TlmClassRegistry;
class TlmContext;
class TlmMetricFilter;
class TlmObjectValue;
class TlmReaderTables;
class TlmWriterTables;
struct TlmVariant;

// The lower layers (the collector, the virtual machine, the renderer) know the
// session through its collector-side face; its enabled flag is the open
// state, its nesting depth the span depth.
class Telemetry : public corvex::Telemetry,
                  public TelemetryListener,
                  public TelemetryCommandHandler,
                  public TlmSink,
                  public TlmDrainSource,
                  public TlmReplySink {
public:
    // Spans shorter than this many microseconds are dropped unless forced.
    static constexpr uint32_t kDefaultSpanThreshold = 5;
    static constexpr uint32_t kFlushIntervalMs = 1000;
    // A buffer asked for at this length or less is flushed on every pump.
    static constexpr uint32_t kSmallBufferLength = 256;

    explicit Telemetry(TelemetryTransport* transport);
    virtual ~Telemetry();
    Telemetry(const Telemetry&) = delete;
    Telemetry& operator=(const Telemetry&) = delete;

    // Closes any open session, then opens a new one when open is true.
    void SetSessionOpen(bool open);
    bool IsSessionOpen() const { return sessionOpen_; }

    // Microseconds since the session opened.
    virtual uint64_t GetTime() const;
    virtual void WriteValue(const char* name, bool value);
    virtual void WriteValue(const char* name, uint32_t value);
    virtual void WriteValue(const char* name, int32_t value);
    virtual void WriteValue(const char* name, double value);
    // A null text is written as null.
    void WriteValue(const char* name, const char* text) override;
    virtual void WriteValue(const char* name, uint64_t value);
    virtual void WriteValue(const char* name, int64_t value);
    virtual void WriteValue(const char* name, const uint8_t* bytes, uint32_t count);
    virtual void WriteValue(const char* name, const uint32_t* values, uint32_t count);
    virtual void WriteSpan(const char* name, uint64_t start, bool force = false, bool dynamicName = false);
    // The collector-side face: the two words are the force and dynamic-name flags
    // (the lower layers pass neither, so their short spans fall under the threshold).
    uint64_t sessionTime() override { return GetTime(); }
    void WriteSpan(const char* name, uint64_t start, uint64_t force, uint64_t dynamicName) override {
        WriteSpan(name, start, force != 0, dynamicName != 0);
    }
    void WriteSpanText(const char* name, uint64_t start, const char* text) override {
        WriteSpanValue(name, start, text, false, false);
    }
    virtual void WriteTime(const char* name);
    // Names built at run time pass dynamicName, so the filter does not cache them.
    void WriteValue(const char* name, TlmObjectValue* value, bool dynamicName);
    void WriteValue(const char* name, const TlmVariant* value, bool dynamicName);
    void WriteSpanValue(const char* name, uint64_t start, TlmObjectValue* value, bool force, bool dynamicName);
    void WriteSpanValue(const char* name, uint64_t start, const TlmVariant* value, bool force, bool dynamicName);
    void WriteSpanValue(const char* name, uint64_t start, uint32_t value, bool force, bool dynamicName);
    void WriteSpanValue(const char* name, uint64_t start, int32_t value, bool force, bool dynamicName);
    void WriteSpanValue(const char* name, uint64_t start, const char* text, bool force, bool dynamicName);

    void Flush();
    // The periodic service: commands, then a flush once a second (or at
    // once when the receiver asked for a small buffer).
    void Pump();
    void WriteTransmitTime();
    void ProcessCommands();
    uint64_t MemoryUse(uint64_t* transportBytes);

    uint32_t GetBufferLength();
    void SetBufferLength(uint32_t length);
    void SetMetricEnabled(const char* pattern, bool enabled);
    bool IsMetricEnabled(const char* name, bool useCache);
    uint32_t SpanThreshold() const { return spanThreshold_; }
    int32_t SpanDepth() const { return nestingDepth; }
    TelemetryTransport* Transport() const { return transport_; }

    // Commands. Names are case-sensitive; a taken name cannot be added again.
    bool AddCommandHandler(const char* name, TelemetryCommandHandler* handler);
    // With a handler given, only when the name is that handler's.
    bool RemoveCommandHandler(const char* name, const TelemetryCommandHandler* handler = nullptr);
    void DispatchCommand(TelemetryCommand* command);
    bool HandleBuiltinCommand(TelemetryCommand* command);

    // Faces.
    void OnConnected() override {}
    void OnClosed() override { SetSessionOpen(false); }
    void OnData(const uint8_t* bytes, uint32_t count) override;
    bool Handle(TelemetryCommand* command) override { return HandleBuiltinCommand(command); }
    void Send(const uint8_t* bytes, uint32_t count) override;
    void Drain() override { ProcessCommands(); }
    // Only ".response" objects are sent; they pass no filter.
    void SendResponse(TlmObjectValue* value) override;

protected:
    // Wall-clock milliseconds since 1970; tests stand in their own clock.
    virtual uint64_t CurrentTimeMillis() const;

private:
    class WriteScope;
    void RegisterBuiltinCommands();
    // What every report goes through; false when the report is dropped.
    bool PassesFilter(const char* name, bool dynamicName);
    template <typename Members>
    void Report(const char* name, bool dynamicName, Members members);
    template <typename Value>
    void ReportSpan(const char* name, uint64_t start, bool force, bool dynamicName, Value value);
    void CloseSession();

    bool sessionOpen_ = false;
    PlatformCriticalSection lock_;
    uint64_t startTicks_ = 0;
    // What one open session decodes and encodes with; the reader goes first.
    struct Stream {
        Stream();
        ~Stream();
        Stream(Stream&&) noexcept;
        Stream& operator=(Stream&&) noexcept;
        std::unique_ptr<TlmWriterTables> writerTables;
        std::unique_ptr<TlmReaderTables> readerTables;
        std::unique_ptr<TlmClassRegistry> registry;
        std::unique_ptr<TlmContext> context;
        std::unique_ptr<TlmRingReader> reader;
    };
    // The end of a decoding run: a stream retired meanwhile goes.
    void LeaveDecoding();

    std::unique_ptr<TlmBufferedWriter> writer_;
    std::unique_ptr<TlmMetricFilter> filter_;
    Stream stream_;
    uint32_t spanThreshold_ = kDefaultSpanThreshold;
    uint64_t lastEventTime_ = 0;
    bool inWrite_ = false;
    std::unordered_map<std::string, TelemetryCommandHandler*> commandTable_;
    TelemetryTransport* transport_;
    uint64_t lastFlushMs_ = 0;
    uint32_t flushIntervalMs_ = kFlushIntervalMs;
    // Decoding runs on this stack: a session closed meanwhile keeps its
    // reader until decoding has returned.
    int32_t decoding_ = 0;
    Stream retired_;
};
