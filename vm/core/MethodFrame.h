// One record of the core's chain of running code, innermost first. Every entry into
// script or native code pushes one on the machine stack and pops it on the way out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

class AvmCore;
class CodeContext;
class MethodEnv;
class Namespace;

class MethodFrame {
public:
    // The frame word: a code context with bit 0 set, or a method environment whose
    // bit 1 says that the frame carries its own default XML namespace. A word below 4
    // carries nothing.
    enum : uintptr_t { kCodeContextBit = 1, kDxnsBit = 2, kTagMask = 3 };

    MethodFrame() : m_next(nullptr), m_word(0), m_dxns(nullptr) {}
    // A record left unset, for a caller whose enterLinked sets every field before
    // anything reads one.
    struct Unset {};
    explicit MethodFrame(Unset) {}

    // A frame for code that the player runs on behalf of a movie.
    void enter(AvmCore* core, CodeContext* cc);
    // A frame for a method running in env.
    void enter(AvmCore* core, MethodEnv* env);
    // A native thunk's frame, carrying its caller's default XML namespace.
    void enterWithDxns(AvmCore* core, MethodEnv* env, Namespace* dxns);
    // Unlinks the frame; it must be the innermost one.
    void exit(AvmCore* core);
    // enter (core, env) and exit (core) for callers that hold the core's current-frame
    // word (head): inline, for the interpreter's calls.
    // The namespace word is left as it is: only a frame whose word has kDxnsBit reads it.
    void enterLinked(MethodFrame*& head, MethodEnv* env) {
        m_word = reinterpret_cast<uintptr_t>(env);
        m_next = head;
        head = this;
    }
    void exitLinked(MethodFrame*& head) { head = m_next; }
    // The record stands where other, the one just below it, stood: other's word and default
    // XML namespace, and other's next, so that other is no longer in the chain.
    void takePlaceOf(const MethodFrame& other) {
        m_word = other.m_word;
        m_dxns = other.m_dxns;
        m_next = other.m_next;
    }

    MethodFrame* next() const { return m_next; }
    // The record's layout, for compiled code that links and unlinks its own.
    static constexpr int32_t kNextOffset = 0;
    static constexpr int32_t kWordOffset = 8;
    static constexpr int32_t kDxnsOffset = 16;
    static constexpr int32_t kSize = 24;
    static constexpr bool layoutHolds();
    uintptr_t word() const { return m_word; }
    bool carriesNothing() const { return m_word < 4; }
    bool isCodeContextFrame() const { return !carriesNothing() && (m_word & kCodeContextBit); }
    bool isMethodFrame() const { return !carriesNothing() && !(m_word & kCodeContextBit); }
    bool carriesDxns() const { return isMethodFrame() && (m_word & kDxnsBit); }
    CodeContext* codeContext() const {
        return isCodeContextFrame() ? reinterpret_cast<CodeContext*>(m_word & ~uintptr_t(kTagMask)) : nullptr;
    }
    MethodEnv* env() const {
        return isMethodFrame() ? reinterpret_cast<MethodEnv*>(m_word & ~uintptr_t(kTagMask)) : nullptr;
    }
    Namespace* dxns() const { return carriesDxns() ? m_dxns : nullptr; }
    // From now on the method frame carries ns as its default XML namespace.
    void setDxns(Namespace* ns) {
        m_word |= kDxnsBit;
        m_dxns = ns;
    }

private:
    void link(AvmCore* core, uintptr_t word);

    MethodFrame* m_next;
    uintptr_t m_word;
    Namespace* m_dxns;
};

constexpr bool MethodFrame::layoutHolds() {
    return offsetof(MethodFrame, m_next) == kNextOffset && offsetof(MethodFrame, m_word) == kWordOffset &&
           offsetof(MethodFrame, m_dxns) == kDxnsOffset && sizeof(MethodFrame) == kSize;
}
static_assert(MethodFrame::layoutHolds());

}  // namespace corvex
