/*
 * Holds one regular expression and runs it against strings through PCRE2. setPattern resets the
 * state, reads the flags and calls compile, which takes the compiled pattern from the core's cache
 * or builds it; copies share that pattern. exec, search and match go through execAt, which does a
 * single match and reports it in bytes. PCRE2 sees UTF-8 while scripts count string indices, so
 * positions are converted through IndexableUTF8Buffer on the way in and out, and m_lastIndex is
 * kept in string indices.
 */
#include "vm/builtins/RegExpObject.h"

// pcre2.h needs the code unit width before it is included; 8 selects the functions that take UTF-8
// bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>

#include "vm/builtins/ArrayClass.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/CompiledRegExp.h"
#include "vm/builtins/RegExpThreadMark.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/CountedRef.h"
#include "vm/core/RegExpCache.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/VTable.h"

namespace corvex {

RegExpObject::RegExpObject(VTable* vtable, ScriptObject* delegate, String* source, String* flags)
    : ScriptObject(vtable, delegate),
      m_source(nullptr),
      m_compiled(nullptr),
      m_lastIndex(0),
      m_options(PcreRegex::kUtf),
      m_global(false),
      m_hasNamedGroups(false) {
    setPattern(source, flags);
}

void RegExpObject::setPattern(String* source, String* flags) {
    AvmCore* c = core();
    m_lastIndex = 0;
    m_options = PcreRegex::kUtf;
    m_global = false;
    m_hasNamedGroups = false;
    if (!source) source = c->emptyString();
    GC::writeBarrierRC(&m_source, source);
    // A cached pattern brings its own options and flags in compile, so the scan runs only for one
    // that is not there.
    if (!c->regExpCache().contains(source, flags)) {
        const int32_t n = source->length();
        int32_t slashes = 0;
        int32_t flagStart = -1;
        for (int32_t i = 0; i < n; i++) {
            const wchar16 u = source->charAt(i);
            if (u == 0) break;
            if (u == '(' && i + 3 < n && source->charAt(i + 1) == '?' && source->charAt(i + 2) == 'P' &&
                source->charAt(i + 3) == '<')
                m_hasNamedGroups = true;
            // Every unescaped slash from the second on moves the flags to the text after it.
            if (!flags && u == '/' && (i == 0 || source->charAt(i - 1) != '\\') && ++slashes >= 2) flagStart = i + 1;
        }
        // With source /ab/gi and null flags, the slashes at 0 and 3 set flagStart to 4, and g and
        // i are read from there. Flags that are given, even empty ones, turn this reading off.
        if (flags) applyFlags(flags, 0, &m_global, &m_options);
        else if (flagStart >= 0) applyFlags(source, flagStart, &m_global, &m_options);
    }
    compile(flags);
}

void RegExpObject::copyPattern(const RegExpObject* other) {
    m_lastIndex = 0;
    m_options = other->m_options;
    m_global = other->m_global;
    m_hasNamedGroups = other->m_hasNamedGroups;
    GC::writeBarrierRC(&m_source, other->m_source);
    GC::writeBarrierRC(&m_compiled, other->m_compiled);
}

RegExpObject::RegExpObject(VTable* vtable, ScriptObject* delegate, const RegExpObject* other)
    : ScriptObject(vtable, delegate),
      m_source(nullptr),
      m_compiled(nullptr),
      m_lastIndex(0),
      m_options(other->m_options),
      m_global(other->m_global),
      m_hasNamedGroups(other->m_hasNamedGroups) {
    GC::writeBarrierRC(&m_source, other->m_source);
    GC::writeBarrierRC(&m_compiled, other->m_compiled);
}

RegExpObject::~RegExpObject() {
    releaseCounted(m_compiled);
    m_compiled = nullptr;
    releaseCounted(m_source);
    m_source = nullptr;
}

RegExpObject* RegExpObject::create(VTable* vtable, ScriptObject* delegate, String* source, String* flags) {
    return ::new (ClassClosure::allocInstance(vtable, sizeof(RegExpObject))) RegExpObject(vtable, delegate, source, flags);
}

RegExpObject* RegExpObject::copy(const RegExpObject* other, VTable* vtable, ScriptObject* delegate) {
    return ::new (ClassClosure::allocInstance(vtable, sizeof(RegExpObject))) RegExpObject(vtable, delegate, other);
}

bool RegExpObject::gcTrace(GC* gc, size_t cursor) {
    if (cursor == 0) {
        gc->markItem(m_source);
        gc->markItem(m_compiled);
    }
    return ScriptObject::gcTrace(gc, cursor);
}

void RegExpObject::applyFlags(const String* flags, int32_t start, bool* global, uint32_t* options) {
    // Bits are only added, never cleared, so callers reset global and options first; repeats and
    // the order of letters do not matter.
    for (int32_t i = start; i < flags->length(); i++) {
        switch (flags->charAt(i)) {
        case 'g': *global = true; break;
        case 'i': *options |= kCaseless; break;
        case 'm': *options |= kMultiline; break;
        case 's': *options |= kDotAll; break;
        case 'x': *options |= kExtended; break;
        default: break;
        }
    }
}

void RegExpObject::compile(String* flags) {
    AvmCore* c = core();
    RegExpCache& cache = c->regExpCache();
    bool hit = false;
    RegExpCache::Record* record = cache.lookup(m_source, flags, &hit);
    if (hit) {
        m_global = record->optionBytes[0] != 0;
        m_hasNamedGroups = record->optionBytes[1] != 0;
        m_options = record->options;
        GC::writeBarrierRC(&m_compiled, record->compiled);
        return;
    }
    CompiledRegExp* holder = new (gc(), CompiledRegExp::kAllocFlags) CompiledRegExp();
    bool exhausted = false;
    {
        RegExpThreadMark mark(toplevel());
        StringUTF8Buffer utf8(m_source);
        // If the contexts cannot be made or the pattern does not compile, the holder has no code;
        // isValid is then false and matching fails without an error.
        if (holder->regex.createContexts()) holder->regex.compile(utf8.c_str(), size_t(utf8.length()), m_options);
        exhausted = holder->regex.stackExhausted();
    }
    GC::writeBarrierRC(&m_compiled, holder);
    if (exhausted) {
        // Raised now that PCRE2 and the buffers are behind us; the result depends on the
        // stack, so it is not cached.
        c->handleInterrupt(toplevel());
        return;
    }
    // A pattern that failed to compile is stored too, so it is not tried again while the cache
    // keeps it. The option bytes carry the two flags that m_options has no bit for.
    if (!cache.isDisabled()) {
        cache.store(record, m_source, flags, holder, m_options);
        record->optionBytes[0] = m_global;
        record->optionBytes[1] = m_hasNamedGroups;
    }
}

bool RegExpObject::isValid() const { return m_compiled && m_compiled->regex.code(); }

const PcreRegex* RegExpObject::regex() const { return &m_compiled->regex; }

ArrayObject* RegExpObject::newArray(uint32_t capacity) {
    return static_cast<ArrayClass*>(toplevel()->builtinClass(Toplevel::kArrayClass))->newArray(capacity);
}

ArrayObject* RegExpObject::execAt(String* subject, IndexableUTF8Buffer& utf8, int32_t startByte, MatchResult* where) {
    where->position = where->length = 0;
    // A start outside the subject is a failed match, not an error. where is already zero and stays
    // so on every failing path, which is how exec with g puts lastIndex back to 0.
    if (startByte < 0 || startByte > utf8.length() || !isValid()) return nullptr;
    AvmCore* c = core();
    RegExpThreadMark mark(toplevel());
    PcreRegex::MatchState state;
    // The text comes from the buffer's own conversion, so PCRE2's UTF check is skipped; startByte
    // must therefore lie on a character boundary.
    const int n = regex()->match(utf8.c_str(), size_t(utf8.length()), size_t(startByte), PcreRegex::kNoUtfCheck, &state);
    if (n <= 0) {
        state.release();
        return nullptr;
    }
    const size_t* ov = state.ovector;
    ArrayObject* result = newArray(uint32_t(n));
    result->setAtomProperty(c->internStringLatin1("index")->toAtom(), c->intToAtom(utf8.toIndex(int32_t(ov[0]))));
    result->setAtomProperty(c->internStringLatin1("input")->toAtom(), subject->toAtom());
    for (int i = 0; i < n; i++) {
        Atom v = undefinedAtom;
        // PCRE2_UNSET marks a group that took no part; it must be tested before the value is used
        // as an offset, and leaves the element undefined.
        if (ov[2 * i] != PCRE2_UNSET)
            v = c->newStringUTF8(utf8.c_str() + ov[2 * i], int32_t(ov[2 * i + 1] - ov[2 * i]))->toAtom();
        result->setUintProperty(uint32_t(i), v);
    }
    if (m_hasNamedGroups) {
        uint32_t entrySize = 0, count = 0;
        const uint8_t* table = nullptr;
        regex()->patternInfo(PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
        regex()->patternInfo(PCRE2_INFO_NAMECOUNT, &count);
        regex()->patternInfo(PCRE2_INFO_NAMETABLE, &table);
        for (uint32_t k = 0; k < count && table; k++) {
            const uint8_t* entry = table + size_t(k) * entrySize;
            // A name entry is the group number, high byte first, then the name ending in NUL. The
            // bytes are read as signed: 0 and 3 give group 3, while 0 and 200 give -56, which
            // fails the match just as a number from kMaxNamedGroup on does.
            const int32_t group = int32_t(int8_t(entry[0])) * 256 + int32_t(int8_t(entry[1]));
            if (group < 0 || group >= kMaxNamedGroup) {
                state.release();
                return nullptr;
            }
            const char* name = reinterpret_cast<const char*>(entry + 2);
            Atom v = c->emptyString()->toAtom();
            // Groups from n on have no result in this match, so ov is not read for them. Their
            // name, like that of an unset group, gets the empty string and not undefined.
            if (group < n && ov[2 * group] != PCRE2_UNSET)
                v = c->newStringUTF8(utf8.c_str() + ov[2 * group], int32_t(ov[2 * group + 1] - ov[2 * group]))->toAtom();
            result->setAtomProperty(c->internStringUTF8(name)->toAtom(), v);
        }
    }
    where->position = int32_t(ov[0]);
    where->length = int32_t(ov[1] - ov[0]);
    state.release();
    return result;
}

Atom RegExpObject::exec(String* subject) {
    if (!subject) subject = core()->constantString(AvmCore::kNullString);
    IndexableUTF8Buffer utf8(subject);
    // Without g the search starts at 0 and lastIndex is neither read nor written. With g, /a/ on
    // "éab" matches bytes 2 to 3, and toIndex turns the end 3 into lastIndex 2.
    const int32_t start = m_global ? utf8.toUtf8Index(m_lastIndex) : 0;
    MatchResult where;
    ArrayObject* result = execAt(subject, utf8, start, &where);
    if (m_global) m_lastIndex = utf8.toIndex(where.position + where.length);
    return result ? result->toAtom() : nullObjectAtom;
}

Atom RegExpObject::call(int32_t argc, Atom* argv) {
    return exec(argc >= 1 ? core()->string(argv[1]) : core()->emptyString());
}

int32_t RegExpObject::search(String* subject) {
    IndexableUTF8Buffer utf8(subject);
    MatchResult where;
    // Starts at 0 whatever g and lastIndex say, and leaves lastIndex alone.
    return execAt(subject, utf8, 0, &where) ? utf8.toIndex(where.position) : -1;
}

Atom RegExpObject::match(String* subject) {
    IndexableUTF8Buffer utf8(subject);
    MatchResult where;
    if (!m_global) {
        ArrayObject* result = execAt(subject, utf8, 0, &where);
        return result ? result->toAtom() : nullObjectAtom;
    }
    const int32_t saved = m_lastIndex;
    m_lastIndex = 0;
    ArrayObject* out = newArray(0);
    uint32_t count = 0;
    for (;;) {
        const int32_t last = m_lastIndex;
        ArrayObject* found = execAt(subject, utf8, utf8.toUtf8Index(m_lastIndex), &where);
        m_lastIndex = utf8.toIndex(where.position + where.length);
        // Stops at a failure, and also when lastIndex did not move, as after an empty match at the
        // search start; otherwise the same place would match forever. /a/g on "aba" collects two
        // matches, with lastIndex 1 and then 3, before the third search fails.
        if (!found || m_lastIndex == last) break;
        out->setUintProperty(count++, found->getUintProperty(0));
    }
    if (m_lastIndex == saved) m_lastIndex = saved + 1;
    return out->toAtom();
}

}  // namespace corvex
