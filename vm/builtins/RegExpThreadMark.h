// Records the calling thread's toplevel for the span of a regular-expression
// operation, so that PCRE2's compile callback finds the right stack limit; the earlier
// mark comes back afterwards.
#pragma once

#include "vm/core/AvmCore.h"

namespace corvex {

class RegExpThreadMark {
public:
    explicit RegExpThreadMark(Toplevel* toplevel) : m_previous(AvmCore::currentThreadToplevel()) {
        AvmCore::setCurrentThreadToplevel(toplevel);
    }
    ~RegExpThreadMark() { AvmCore::setCurrentThreadToplevel(m_previous); }
    RegExpThreadMark(const RegExpThreadMark&) = delete;
    RegExpThreadMark& operator=(const RegExpThreadMark&) = delete;

private:
    Toplevel* m_previous;
};

}  // namespace corvex
