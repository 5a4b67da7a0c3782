/*
 * Keeps a captured stack as one collected block and turns it into text on demand. A trace is made
 * with create, filled through the two setters, and read by format, which caches its result. An
 * element's method word decides how its name word is read, so the destructor and the tracer both
 * ask nameIsString before they treat that word as a String.
 */
#include "vm/core/StackTrace.h"

#include <new>

#include "gc/GCHeap.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CountedRef.h"
#include "vm/core/DebugAbcRecord.h"
#include "vm/core/TextWriter.h"
#include "vm/exec/MethodInfo.h"

namespace corvex {

StackTrace* StackTrace::create(GC* gc, int32_t depth) {
    if (depth < 0) depth = 0;
    const int32_t room = depth > 1 ? depth : 1;
    // The struct already contains one Element, so depth 5 adds four more and depths 0 and 1 add
    // none. The sum is taken in 64 bits, so a huge depth reaches the size check instead of
    // wrapping round.
    const uint64_t bytes = sizeof(StackTrace) + uint64_t(room - 1) * sizeof(Element);
    if (bytes >= (uint64_t(1) << 32)) GCHeap::abortObjectTooLarge();
    return ::new (gc->alloc(size_t(bytes), kAllocFlags)) StackTrace(depth);
}

StackTrace::~StackTrace() {
    releaseCounted(m_cachedText);
    m_cachedText = nullptr;
    for (int32_t i = 0; i < m_depth; i++) {
        Element& e = m_elements[i];
        // A native frame's name word is a bare identifier that holds no reference, so it must not
        // be released as a String.
        if (e.nameIsString()) {
            releaseCounted(reinterpret_cast<String*>(e.nameWord));
            e.nameWord = 0;
        }
        releaseCounted(e.file);
        e.file = nullptr;
    }
}

bool StackTrace::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) gc->markItem(m_cachedText);
    // The first frames go with the fixed field, as every stepped tracer's do.
    const uint64_t first = uint64_t(cursor) * kTraceStep;
    if (first >= uint64_t(m_depth)) return false;
    const int32_t end = int32_t(first + kTraceStep < uint64_t(m_depth) ? first + kTraceStep : m_depth);
    for (int32_t i = int32_t(first); i < end; i++) {
        const Element& e = m_elements[i];
        gc->markItem(e.method());
        if (e.nameIsString()) gc->markItem(reinterpret_cast<const void*>(e.nameWord));
        gc->markItem(e.file);
    }
    // True means frames remain: with 600 frames, cursors 0, 1 and 2 mark 0 to 249, 250 to 499 and
    // 500 to 599, and the last returns false.
    return end < m_depth;
}

void StackTrace::setScriptFrame(int32_t i, MethodInfo* method, int32_t line, String* name, String* file) {
    Element& e = m_elements[i];
    GC::writeBarrier(GC::getGC(this), this, &e.methodWord, method);
    e.line = line;
    GC::writeBarrierRC(&e.nameWord, name);
    GC::writeBarrierRC(&e.file, file);
}

void StackTrace::setNativeFrame(int32_t i, uintptr_t identifier, int32_t line) {
    Element& e = m_elements[i];
    e.methodWord = kNativeFrame;
    e.line = line;
    e.nameWord = identifier;
}

void StackTrace::writeFileName(TextWriter& w, const String* file) {
    const int32_t n = file->length();
    // A single backslash anywhere decides for the whole name: "a;b;;C.as" gives "a/b/C.as", but
    // "C:\src;C.as" gives "C:\src\C.as".
    const wchar16 separator = file->indexOfCharCode('\\', 0, n) >= 0 ? '\\' : '/';
    bool afterSeparator = false;
    for (int32_t i = 0; i < n; i++) {
        wchar16 c = file->charAt(i);
        if (c == ';') {
            if (afterSeparator) continue;
            c = separator;
        }
        afterSeparator = c == separator;
        w.writeCodePoint(c);
    }
}

String* StackTrace::format(AvmCore* core) {
    if (m_cachedText) return m_cachedText;
    StringBuilder builder(core->getGC());
    TextWriter w(core);
    w.setSink(&builder);
    const int32_t count = m_depth < kMaxFormattedElements ? m_depth : kMaxFormattedElements;
    for (int32_t i = 0; i < count; i++) {
        const Element& e = m_elements[i];
        MethodInfo* method = e.method();
        // Native and pseudo frames have no method and write no line, yet they count toward the 64
        // elements looked at.
        if (!method) continue;
        // Indexes count the skipped frames too: a pseudo frame at the top leaves a
        // leading line feed.
        if (i != 0) w.writeChar('\n');
        w.write("\tat ").writeMethod(method);
        if (e.file) {
            w.writeChar('[');
            writeFileName(w, e.file);
            w.writeChar(':').writeInt(e.line).writeChar(']');
        }
        // Under a debugger: the block the method's source is filed under.
        if (DebugAbcRecord* record = method->sourceFile(); record && record->name())
            w.write(" <").writeString(record->name()).writeChar('>');
    }
    String* text = builder.toString(core);
    GC::writeBarrierRC(&m_cachedText, text);
    return text;
}

}  // namespace corvex
