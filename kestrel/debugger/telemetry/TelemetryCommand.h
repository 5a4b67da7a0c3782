#pragma once
// A command from the receiver as its handler gets it.
#include <cstdint>

class TlmObjectValue;
class TlmRequest;

// Sends a reply on the outbound stream.
class TlmReplySink {
public:
    virtual void SendResponse(TlmObjectValue* value) = 0;

protected:
    ~TlmReplySink() = default;
};

struct TelemetryCommand {
    TlmRequest* request;  // one reference held while the handler runs
    TlmReplySink* reply;
    int32_t reserved = -1;
};

class TelemetryCommandHandler {
public:
    // True when the command was dealt with (answered or refused with an
    // error); false when the handler does not know the method.
    virtual bool Handle(TelemetryCommand* command) = 0;

protected:
    ~TelemetryCommandHandler() = default;
};
