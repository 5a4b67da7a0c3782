// A captured call stack: a compact array of frames, newest first, that errors and
// thrown exceptions keep. The "\tat " text is built only when somebody asks for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gc/GC.h"

namespace corvex {

class AvmCore;
class MethodInfo;
class String;
class TextWriter;

class StackTrace : public GCFinalizedObject {
public:
    // The method word of an element that is not a script frame.
    enum : uintptr_t { kPseudoFrame = 0, kNativeFrame = 1 };
    // Only the newest frames are put in the text.
    static constexpr int32_t kMaxFormattedElements = 64;
    // Elements marked per tracing step.
    static constexpr int32_t kTraceStep = 250;
    static constexpr uint32_t kAllocFlags = GCAllocFlags::Zero | GCAllocFlags::ContainsPointers |
                                            GCAllocFlags::Finalized | GCAllocFlags::ExactlyTraced;

    struct Element {
        // A MethodInfo*, or kPseudoFrame, or kNativeFrame.
        uintptr_t methodWord;
        int32_t line;
        int32_t unused;
        // A pseudo frame's name (String*), or a native frame's identifier.
        uintptr_t nameWord;
        String* file;

        MethodInfo* method() const {
            return methodWord > kNativeFrame ? reinterpret_cast<MethodInfo*>(methodWord) : nullptr;
        }
        bool nameIsString() const { return methodWord != kNativeFrame; }
    };

    // A trace of depth elements, all pseudo frames with no name until filled.
    static StackTrace* create(GC* gc, int32_t depth);
    ~StackTrace() override;
    bool gcTrace(GC* gc, size_t cursor) override;

    // Filling, once, by the capture. The name and file strings are counted, so that
    // the trace never outlives the text it points at.
    void setScriptFrame(int32_t i, MethodInfo* method, int32_t line, String* name, String* file);
    void setNativeFrame(int32_t i, uintptr_t identifier, int32_t line);

    // The "\tat " lines of the newest frames, made once and kept.
    String* format(AvmCore* core);

    // A source file name as the text shows it: semicolons (the compiler's separators
    // of source path, package path and file) become the separator that the name uses,
    // and one right after a separator is dropped.
    static void writeFileName(TextWriter& w, const String* file);

    int32_t depth() const { return m_depth; }
    const Element& element(int32_t i) const { return m_elements[i]; }
    String* cachedText() const { return m_cachedText; }

private:
    explicit StackTrace(int32_t depth) : m_depth(depth) {}

    int32_t m_depth;
    String* m_cachedText = nullptr;
    Element m_elements[1];
};

}  // namespace corvex
