#pragma once
// A stream event goes to one of two handlers kept side by side; the event's own flag picks
// which. An empty handler slot swallows the event.
#include <cstdint>

class StreamEventHandler {
public:
    virtual ~StreamEventHandler() = default;
    virtual void OnStreamEventA(intptr_t a, bool flag, intptr_t c, intptr_t d, intptr_t e) = 0;
    virtual void OnStreamEventB(uint32_t aLow, int64_t a, int64_t b, bool flag) = 0;
    virtual int32_t OnStreamEventC(int64_t a, int64_t b, bool flag) = 0;
};

struct StreamEventTarget {
    // [0] takes the events whose flag is false, [1] those whose flag is true.
    StreamEventHandler* handlers[2] = {nullptr, nullptr};
};

void forwardStreamEventA(StreamEventTarget* target, intptr_t a, bool flag, intptr_t c, intptr_t d, intptr_t e);
// `x` belongs to the caller's calling convention and is not handed on.
void forwardStreamEventB(StreamEventTarget* target, intptr_t x, int64_t a, int64_t b, bool flag);
// With no handler for the flag the event counts as not handled: 0.
int32_t forwardStreamEventC(StreamEventTarget* target, int64_t a, int64_t b, bool flag);
