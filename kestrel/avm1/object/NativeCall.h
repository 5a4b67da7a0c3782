#pragma once
// What a native procedure of a built-in class receives, and the argument lists of calls:
// views of values where the caller keeps them (its machine stack, or rooted memory), so that
// the collector sees them while the call runs.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "kestrel/avm1/object/ScriptAtom.h"
#include "kestrel/avm1/object/ScriptHeap.h"

namespace avm1 {

class Interpreter;
class ScriptObject;

class ArgList {
public:
    ArgList() = default;
    ArgList(ScriptAtom* values, size_t count) : p_(values), n_(count) {}
    // Lists the caller keeps read-only (a native may rewrite its own arguments in place).
    ArgList(const ScriptAtom* values, size_t count) : p_(const_cast<ScriptAtom*>(values)), n_(count) {}
    ArgList(AtomVector& v) : p_(v.data()), n_(v.size()) {}
    // A list written in place, valid for the call it is given to (a view of the call's
    // argument expression, never kept beyond it).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
    ArgList(std::initializer_list<ScriptAtom> values)
        : p_(const_cast<ScriptAtom*>(values.begin())), n_(values.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ArgList(const AtomVector& v) : p_(const_cast<ScriptAtom*>(v.data())), n_(v.size()) {}

    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    ScriptAtom& operator[](size_t i) const { return p_[i]; }
    ScriptAtom* begin() const { return p_; }
    ScriptAtom* end() const { return p_ + n_; }
    ScriptAtom* data() const { return p_; }
    // The list without its first `k` values.
    ArgList Drop(size_t k) const { return k >= n_ ? ArgList() : ArgList(p_ + k, n_ - k); }

private:
    ScriptAtom* p_ = nullptr;
    size_t n_ = 0;
};

// Argument values a call collects: on the machine stack for a few, in rooted memory beyond.
class ArgBuffer {
public:
    static constexpr size_t kInline = 16;
    ArgBuffer() = default;
    ArgBuffer(const ArgBuffer&) = delete;
    ArgBuffer& operator=(const ArgBuffer&) = delete;
    void push_back(const ScriptAtom& v) {
        if (n_ < kInline && more_.empty()) {
            inline_[n_++] = v;
            return;
        }
        if (more_.empty()) more_.assign(inline_, inline_ + n_);
        more_.push_back(v);
        ++n_;
    }
    size_t size() const { return n_; }
    ArgList List() { return more_.empty() ? ArgList(inline_, n_) : ArgList(more_.data(), n_); }

private:
    ScriptAtom inline_[kInline];
    AtomVector more_;
    size_t n_ = 0;
};

// Arguments of a native call.
struct NativeCall {
    Interpreter& interp;
    ScriptAtom thisValue;
    ArgList args;
    ScriptObject* callee;
    bool construct;
    const ScriptAtom& Arg(size_t i) const {
        static const ScriptAtom undefined;
        return i < args.size() ? args[i] : undefined;
    }
};

}  // namespace avm1
