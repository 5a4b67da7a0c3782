// The instance type of RegExp: the pattern text, its compiled form (shared through the
// core's cache), the flags and lastIndex; and the matching, replacing and splitting that
// String's methods run with a regular expression.
#pragma once

#include <cstdint>

#include "vm/core/ScriptObject.h"

namespace corvex {

class ArrayObject;
class CompiledRegExp;
class IndexableUTF8Buffer;
class PcreRegex;

class RegExpObject : public ScriptObject {
public:
    // Option bits the flags set (PCRE2 values).
    static constexpr uint32_t kCaseless = 0x8;
    static constexpr uint32_t kMultiline = 0x401;  // MULTILINE with ALLOW_EMPTY_CLASS
    static constexpr uint32_t kDotAll = 0x20;
    static constexpr uint32_t kExtended = 0x80;
    // Group numbers in a name table at or above this make every match fail.
    static constexpr int32_t kMaxNamedGroup = 49;

    // flags null: the flag letters are read after the source's second unescaped slash.
    RegExpObject(VTable* vtable, ScriptObject* delegate, String* source, String* flags);
    // A copy of other with lastIndex 0, sharing its compiled pattern.
    RegExpObject(VTable* vtable, ScriptObject* delegate, const RegExpObject* other);
    ~RegExpObject() override;
    static RegExpObject* create(VTable* vtable, ScriptObject* delegate, String* source, String* flags);
    // The copy with the vtable and delegate of the class making it.
    static RegExpObject* copy(const RegExpObject* other, VTable* vtable, ScriptObject* delegate);
    bool gcTrace(GC* gc, size_t cursor) override;
    // Replace the pattern, as the constructors make it, with lastIndex 0: instances of
    // subclasses are made first and given their pattern by the constructor.
    void setPattern(String* source, String* flags);
    void copyPattern(const RegExpObject* other);

    // Called as a function: exec of the first argument's text.
    Atom call(int32_t argc, Atom* argv) override;

    // ---- script-visible natives
    String* get_source() const { return m_source; }
    bool get_global() const { return m_global; }
    bool get_ignoreCase() const { return (m_options & kCaseless) != 0; }
    bool get_multiline() const { return (m_options & kMultiline) != 0; }
    bool get_dotall() const { return (m_options & kDotAll) != 0; }
    bool get_extended() const { return (m_options & kExtended) != 0; }
    int32_t get_lastIndex() const { return m_lastIndex; }
    void set_lastIndex(int32_t i) { m_lastIndex = i; }
    // The match Array, or null (a null subject reads as "null").
    Atom exec(String* subject);

    // ---- what String's methods use
    Atom match(String* subject);
    int32_t search(String* subject);
    ArrayObject* split(String* subject, uint32_t limit);
    String* replace(String* subject, String* replacement);
    // function is called with an undefined receiver, the matched text, the groups, the
    // match's index and the subject; errors it throws pass through.
    String* replace(String* subject, ScriptObject* function);

    // ---- state
    uint32_t options() const { return m_options; }
    bool hasNamedGroups() const { return m_hasNamedGroups; }
    CompiledRegExp* compiled() const { return m_compiled; }
    // Whether the pattern compiled (one that did not never matches).
    bool isValid() const;

    // Reads flag letters into the global flag and option bits; other letters are ignored.
    static void applyFlags(const String* flags, int32_t start, bool* global, uint32_t* options);

private:
    struct MatchResult {
        int32_t position = 0;  // bytes
        int32_t length = 0;
    };
    void compile(String* flags);
    // One match from startByte: the Array (or null) and where it was in bytes.
    ArrayObject* execAt(String* subject, IndexableUTF8Buffer& utf8, int32_t startByte, MatchResult* where);
    const PcreRegex* regex() const;
    ArrayObject* newArray(uint32_t capacity);

    String* m_source;            // counted
    CompiledRegExp* m_compiled;  // counted
    int32_t m_lastIndex;
    uint32_t m_options;
    bool m_global;
    bool m_hasNamedGroups;
};

}  // namespace corvex
