// The VM's formatting writer: turns numbers, strings, atoms and VM objects into UTF-8
// text for an output stream or a growable string builder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/core/Atom.h"


namespace corvex {

class GC;

class AvmCore;
class String;
class Namespace;
class ScriptObject;
class NamespaceSet;
class Multiname;
class MethodInfo;
class Traits;
struct MethodRule;

// The embedder's text sink.
class OutputStream {
public:
    virtual ~OutputStream() {}
    virtual void write(const char* text) = 0;
    virtual void write(const char* text, size_t length) = 0;
};

// A growable NUL-terminated UTF-8 buffer in collected memory.
class StringBuilder {
public:
    explicit StringBuilder(GC* gc);
    virtual ~StringBuilder();
    virtual void append(const char* text);
    virtual void append(const char* text, size_t length);
    StringBuilder(const StringBuilder&) = delete;
    StringBuilder& operator=(const StringBuilder&) = delete;

    const char* c_str() const { return m_data ? m_data : ""; }
    int32_t length() const { return m_length; }
    // The content as a VM string.
    String* toString(AvmCore* core) const;

private:
    GC* m_gc;
    char* m_data = nullptr;
    int32_t m_length = 0;
};

class TextWriter {
public:
    explicit TextWriter(AvmCore* core = nullptr) : m_core(core) {}

    void setCore(AvmCore* core) { m_core = core; }
    void setStream(OutputStream* stream) {
        m_stream = stream;
        m_builder = nullptr;
    }
    void setSink(StringBuilder* builder) {
        m_builder = builder;
        m_stream = nullptr;
    }

    TextWriter& write(const char* text);
    TextWriter& write(const char* text, size_t length);
    TextWriter& writeChar(char c);
    TextWriter& writeCodePoint(uint32_t unit);
    TextWriter& writeUTF16(const uint16_t* units, size_t count);
    TextWriter& writeInt(int32_t v);
    TextWriter& writeUInt(uint32_t v);
    TextWriter& writeInt64(int64_t v);
    TextWriter& writeUInt64(uint64_t v);
    TextWriter& writeBool(bool b);
    TextWriter& writeHex(uint64_t v);
    TextWriter& writeHexByte(uint8_t v);
    TextWriter& writeHexWord(uint16_t v);
    TextWriter& writeHex64(uint64_t v);
    TextWriter& writeDouble(double d);
    TextWriter& writeString(const String* s);
    TextWriter& writeNamespace(const Namespace* ns);
    TextWriter& writeObject(ScriptObject* o);
    // The traits' short printed form; "*" for none (the any type).
    TextWriter& writeTraits(const Traits* t);
    TextWriter& writeNamespaceSet(const NamespaceSet* set);
    TextWriter& writeMultiname(const Multiname& m);
    // The method's display name and "()".
    TextWriter& writeMethod(const MethodInfo* m);
    // A rule of the verbose-only method list as it prints itself; "null" for none.
    TextWriter& writeRule(const MethodRule* rule);
    TextWriter& writeAtom(Atom a);
    // Copies format, replacing %1, %2 and %3 by the given strings (see the message
    // templates of the error tables).
    TextWriter& formatMessage(const char* format, const String* first, const String* second, const String* third);
    // The same with args[0..count) for %1 to %8; a "%" that ends the format is kept when
    // keepTrailingPercent is set, else dropped.
    TextWriter& formatMessage(const char* format, const String* const* args, int32_t count, bool keepTrailingPercent);

private:
    AvmCore* m_core;
    OutputStream* m_stream = nullptr;
    StringBuilder* m_builder = nullptr;
};

}  // namespace corvex
