/*
 * Each call picks one handler by the flag through Chosen and passes the event on with the flag
 * included; a null target or an empty slot ends the call there.
 */
#include "core/StreamEventForwarders.h"

namespace {
StreamEventHandler* Chosen(StreamEventTarget* target, bool flag) { return target ? target->handlers[flag ? 1 : 0] : nullptr; }
} // namespace

void forwardStreamEventA(StreamEventTarget* target, intptr_t a, bool flag, intptr_t c, intptr_t d, intptr_t e)
{
    if (StreamEventHandler* h = Chosen(target, flag)) h->OnStreamEventA(a, flag, c, d, e);
}

void forwardStreamEventB(StreamEventTarget* target, intptr_t /*x*/, int64_t a, int64_t b, bool flag)
{
    // The first argument is the low 32 bits of a: 0x100000002 gives 2.
    if (StreamEventHandler* h = Chosen(target, flag)) h->OnStreamEventB(uint32_t(uint64_t(a)), a, b, flag);
}

int32_t forwardStreamEventC(StreamEventTarget* target, int64_t a, int64_t b, bool flag)
{
    StreamEventHandler* h = Chosen(target, flag);
    return h ? h->OnStreamEventC(a, b, flag) : 0;
}
