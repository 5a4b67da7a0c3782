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

    MethodFrame() : m_next(nullptr), m_word(0), m_dxns(nullptr), m_passOn(0) {}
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
    // What the frame's calls pass on about the time limit and other interrupts. A method
    // may be interrupted at its entry (and its calls pass that on) only when the call that
    // entered it came from a site that may pass it on: script code that was itself entered
    // so, or a native entry that runs script under the time limit (a script's initializer
    // run by the player). Native code passes nothing on, so that a method without loops that
    // native code calls, and whatever it calls, is never interrupted; builtins never are.
    // The word is kPassesOn, or 0, and while a call of the frame enters a method, that
    // method's environment with the frame's own bit: the callee takes it as passed on when
    // the word is its environment with kPassesOn.
    enum : uintptr_t { kPassesOn = 1 };
    uintptr_t passOn() const { return m_passOn; }
    void setPassOn(uintptr_t word) { m_passOn = word; }
    bool passesOn() const { return m_passOn & kPassesOn; }
    // Before a call that enters env, and after it.
    void passOnTo(const MethodEnv* env) { m_passOn = (m_passOn & kPassesOn) | reinterpret_cast<uintptr_t>(env); }
    void passOnToNone() { m_passOn &= kPassesOn; }
    // Whether a method entered now in env, with this frame innermost, was passed it on.
    bool passedOnTo(const MethodEnv* env) const { return m_passOn == (reinterpret_cast<uintptr_t>(env) | kPassesOn); }
    void exitLinked(MethodFrame*& head) { head = m_next; }
    // The record stands where other, the one just below it, stood: other's word and default
    // XML namespace, and other's next, so that other is no longer in the chain.
    void takePlaceOf(const MethodFrame& other) {
        m_word = other.m_word;
        m_dxns = other.m_dxns;
        m_next = other.m_next;
        m_passOn = other.m_passOn;
    }

    MethodFrame* next() const { return m_next; }
    // The record's layout, for compiled code that links and unlinks its own.
    static constexpr int32_t kNextOffset = 0;
    static constexpr int32_t kWordOffset = 8;
    static constexpr int32_t kDxnsOffset = 16;
    static constexpr int32_t kPassOnOffset = 24;
    static constexpr int32_t kSize = 32;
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
    uintptr_t m_passOn;
};

constexpr bool MethodFrame::layoutHolds() {
    return offsetof(MethodFrame, m_next) == kNextOffset && offsetof(MethodFrame, m_word) == kWordOffset &&
           offsetof(MethodFrame, m_dxns) == kDxnsOffset && offsetof(MethodFrame, m_passOn) == kPassOnOffset &&
           sizeof(MethodFrame) == kSize;
}
static_assert(MethodFrame::layoutHolds());

}  // namespace corvex
