/*
 * Pushes and pops records on the core's chain of running code by moving currentMethodFrame, with
 * low tag bits telling what each word points to.
 */
#include "vm/core/MethodFrame.h"

#include "vm/core/AvmCore.h"

namespace corvex {

void MethodFrame::link(AvmCore* core, uintptr_t word) {
    m_word = word;
    m_dxns = nullptr;
    m_passOn = 0;
    m_next = core->currentMethodFrame;
    core->currentMethodFrame = this;
}

void MethodFrame::enter(AvmCore* core, CodeContext* cc) { link(core, reinterpret_cast<uintptr_t>(cc) | kCodeContextBit); }

void MethodFrame::enter(AvmCore* core, MethodEnv* env) { link(core, reinterpret_cast<uintptr_t>(env)); }

void MethodFrame::enterWithDxns(AvmCore* core, MethodEnv* env, Namespace* dxns) {
    // link clears m_dxns, so the namespace must be stored after it.
    link(core, reinterpret_cast<uintptr_t>(env) | kDxnsBit);
    m_dxns = dxns;
}

void MethodFrame::exit(AvmCore* core) { core->currentMethodFrame = m_next; }

}  // namespace corvex
