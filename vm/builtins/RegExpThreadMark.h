// Marks the calling thread as running a machine for the span of a regular-expression
// operation, so that PCRE2's compile callback finds the right stack limit; the earlier
// mark comes back afterwards.
#pragma once

#include "vm/core/AvmCore.h"

namespace corvex {

class RegExpThreadMark {
public:
    explicit RegExpThreadMark(AvmCore* core) : m_previous(AvmCore::currentThreadCore()) {
        AvmCore::setCurrentThreadCore(core);
    }
    ~RegExpThreadMark() { AvmCore::setCurrentThreadCore(m_previous); }
    RegExpThreadMark(const RegExpThreadMark&) = delete;
    RegExpThreadMark& operator=(const RegExpThreadMark&) = delete;

private:
    AvmCore* m_previous;
};

}  // namespace corvex
