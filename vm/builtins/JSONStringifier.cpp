/*
 * Turns a script value into JSON text by recursive descent. stringify() builds a writer on its own
 * frame and run() drives it. writeValue() applies toJSON and the replacer, then either writes the
 * result or answers kSkipped with nothing written; containers go to writeArray() and
 * writeObject(), which call back for what they hold. m_depth and m_path follow the nesting, and
 * all text passes through write() into the chunks that finish() joins. After kCycle or an
 * exception the nesting state is not restored, since the whole call ends.
 */
#include "vm/builtins/JSONStringifier.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gc/FixedMalloc.h"
#include "gc/GCHeap.h"
#include "vm/builtins/ArrayObject.h"
#include "vm/builtins/JSONClass.h"
#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/UnicodeUtils.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/TraitsMetadata.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/OperationHelpers.h"
#include "vm/exec/PoolObject.h"

namespace corvex {
namespace {


// The builtin AS3 namespace as code running now names it.
Namespace* as3Namespace(AvmCore* core) {
    return core->internNamespace(core->newNamespace(core->internConstantStringLatin1("kestrel:as3")->toAtom()));
}

}  // namespace

JSONStringifier::JSONStringifier(Toplevel* toplevel, ArrayObject* propertyList, ScriptObject* replacerFunction,
                                 String* gap)
    : m_toplevel(toplevel),
      m_core(toplevel->core()),
      m_propertyList(propertyList),
      m_replacer(replacerFunction),
      m_toJSONName(toplevel->core()->internConstantStringLatin1("toJSON")),
      m_as3(as3Namespace(toplevel->core())) {
    // A null gap counts as empty. m_gapLength then stays 0, which turns off both the line breaks
    // and the blank after a colon.
    const int32_t n = gap ? std::min(gap->length(), JSONClass::kMaxGap) : 0;
    for (int32_t i = 0; i < n; i++) {
        uint32_t c = gap->charAt(i);
        // A gap is only ever blanks or text of the caller's; a lone surrogate in it has
        // no UTF-8 form and becomes the replacement character.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        m_gapLength += ucs4ToUtf8(c, m_gap + m_gapLength);
    }
}

JSONStringifier::~JSONStringifier() { release(); }

void JSONStringifier::release() {
    while (m_head) {
        Chunk* next = m_head->next;
        FixedMalloc::freeDefaultPlain(m_head);
        m_head = next;
    }
    m_tail = nullptr;
    m_total = 0;
}

String* JSONStringifier::stringify(Toplevel* toplevel, Atom value, ArrayObject* propertyList,
                                   ScriptObject* replacerFunction, String* gap) {
    Exception* thrown = nullptr;
    String* result;
    {
        JSONStringifier writer(toplevel, propertyList, replacerFunction, gap);
        result = writer.run(value, &thrown);
    }
    // The writer's chunks and tables are gone before anything leaves by a long jump.
    if (thrown) toplevel->core()->throwException(thrown);
    return result;
}

String* JSONStringifier::run(Atom value, Exception** thrown) {
    int32_t result = kSkipped;
    *thrown = catchException(m_core, [&] {
        // Only the replacer sees the holder, so the object with the value under the empty name is
        // made just when there is one.
        Atom holder = nullObjectAtom;
        if (m_replacer) {
            ScriptObject* h = m_toplevel->objectClass()->newPlainObject();
            h->setAtomProperty(m_core->emptyString()->toAtom(), value);
            holder = h->toAtom();
            value = h->getAtomProperty(m_core->emptyString()->toAtom());
        }
        result = writeValue(value, m_core->emptyString()->toAtom(), holder, kNone, false);
        // Thrown inside the guarded region, so it lands in *thrown like an exception of script
        // code.
        if (result == kCycle) m_toplevel->throwTypeError(JSONClass::kCyclicStructure);
    });
    if (*thrown || result == kSkipped) return nullptr;
    return finish();
}

// ---- values

Atom JSONStringifier::callToJSON(Atom value, Atom key) {
    VTable* vtable = toVTable(m_toplevel, value);
    Multiname as3(m_as3, m_toJSONName);
    Multiname pub(m_core->findPublicNamespace(), m_toJSONName);
    const Multiname* name = nullptr;
    // The AS3 name wins when both exist; a value with neither is written as it is.
    if (m_as3 && m_toplevel->hasproperty(value, &as3, vtable)) name = &as3;
    else if (m_toplevel->hasproperty(value, &pub, vtable)) name = &pub;
    if (!name) return value;
    // A setter alone has nothing to read.
    if (bindingKind(getBinding(m_toplevel, vtable->traits, name)) == BKIND_SET) return value;
    Atom f = m_toplevel->getproperty(value, name, vtable);
    if (!JSONClass::isFunction(m_toplevel, f)) return value;
    // The first entry is the receiver and is not in the count of 1. An element's index is passed
    // as a string, so element 0 gives toJSON the key "0".
    Atom argv[2] = {value, atomIsIntptr(key) ? m_core->string(key)->toAtom() : key};
    return objectOf(f)->call(1, argv);
}

// Subtypes of the four vector types count as well; a type for which the core has no traits is
// passed over.
bool JSONStringifier::isVector(ScriptObject* o) const {
    static constexpr int32_t kVectorTypes[] = {BUILTIN_vectorObject, BUILTIN_vectorInt, BUILTIN_vectorUint,
                                               BUILTIN_vectorDouble};
    Traits* t = o->traits();
    for (int32_t type : kVectorTypes) {
        Traits* v = m_core->builtinTraits(type);
        if (v && t->isSubtypeOf(v)) return true;
    }
    return false;
}

// The order matters: toJSON first, then the replacer on its result, then the test for values
// without JSON text. Separator and key wait for that test, so a skipped value leaves no trace and
// the caller decides what stands in its place.
int32_t JSONStringifier::writeValue(Atom value, Atom key, Atom holder, Separator sep, bool withKey) {
    m_core->stackCheck(m_toplevel);
    if (!isNullOrUndefined(value)) value = callToJSON(value, key);
    if (m_replacer) {
        // The holder is the receiver; key and value are the two counted arguments.
        Atom argv[3] = {holder, atomIsIntptr(key) ? m_core->string(key)->toAtom() : key, value};
        value = m_replacer->call(2, argv);
    }
    if (value == undefinedAtom || (atomKind(value) == kNamespaceType && !isNull(value)) ||
        JSONClass::isFunction(m_toplevel, value))
        return kSkipped;
    writeSeparator(sep);
    if (withKey) writeKey(key);
    // Undefined was skipped above, so this is a null of whatever kind, and the string and object
    // cases below may use the atom's pointer.
    if (isNull(value)) {
        write("null", 4);
        return kWritten;
    }
    switch (atomKind(value)) {
        case kBooleanType:
            if (value == trueAtom) write("true", 4);
            else write("false", 5);
            return kWritten;
        case kIntptrType:
        case kDoubleType:
            writeNumber(value);
            return kWritten;
        case kStringType:
            writeQuoted(static_cast<String*>(atomPtr(value)));
            return kWritten;
        case kObjectType: {
            ScriptObject* o = objectOf(value);
            if (JSONClass::isArray(m_toplevel, value) || isVector(o)) return writeArray(o);
            return writeObject(o);
        }
        default:
            write("null", 4);  // no other kind reaches script code
            return kWritten;
    }
}

// ---- containers

int32_t JSONStringifier::writeArray(ScriptObject* array) {
    // The insertion fails for an array already on the path from the root. The erase at the end
    // lets the same array be written again beside itself: an empty array a held twice in another
    // gives [[],[]].
    if (!m_path.insert(array).second) return kCycle;
    m_depth++;
    writeByte('[');
    const uint32_t length = array->getLengthProperty();
    Separator sep = kFirst;
    for (uint32_t i = 0; i < length; i++) {
        const int32_t r = writeValue(array->getUintProperty(i), m_core->uintToAtom(i), array->toAtom(), sep, false);
        if (r == kCycle) return r;
        // A skipped element still takes its place, so the later ones keep their indices: 1,
        // undefined, 2 gives [1,null,2]. writeValue() left the separator unwritten, so it is
        // written here.
        if (r == kSkipped) {
            writeSeparator(sep);
            write("null", 4);
        }
        sep = kFollowing;
    }
    // Lowered before the closing indent, so the bracket lines up with the line that opened it. An
    // empty array keeps kFirst and closes as [] even with a gap.
    m_depth--;
    if (sep == kFollowing && m_gapLength) writeIndent(m_depth);
    writeByte(']');
    m_path.erase(array);
    return kWritten;
}

int32_t JSONStringifier::writeProperty(ScriptObject* object, String* name, Atom value, Separator sep) {
    return writeValue(value, name->toAtom(), object->toAtom(), sep, true);
}

int32_t JSONStringifier::writeObject(ScriptObject* object) {
    if (!m_path.insert(object).second) return kCycle;
    m_depth++;
    writeByte('{');
    Separator sep = kFirst;
    auto one = [&](String* name, Atom value) {
        const int32_t r = writeProperty(object, name, value, sep);
        // Only a written member moves past kFirst, so a skipped one leaves no stray comma:
        // undefined under a and 1 under b give {"b":1}.
        if (r == kWritten) sep = kFollowing;
        return r;
    };
    const Atom self = object->toAtom();
    // A property list replaces the enumeration below: its names are read in its order, and members
    // outside it are not visited. writeArray() does not consult it.
    if (m_propertyList) {
        const uint32_t n = m_propertyList->getLengthProperty();
        for (uint32_t i = 0; i < n; i++) {
            String* name = m_core->string(m_propertyList->getUintProperty(i));
            if (one(name, m_toplevel->getpublicproperty(self, name)) == kCycle) return kCycle;
        }
    } else {
        // Declared members first; a class's list is made once per call and never
        // changes afterwards, so it may be walked while nested values add others.
        const std::vector<Member>& members = membersOf(object->traits());
        for (size_t i = 0; i < members.size(); i++) {
            String* name = members[i].name;
            if (one(name, m_toplevel->getpublicproperty(self, name)) == kCycle) return kCycle;
        }
        // The dynamic properties, walked by index: 0 starts the walk, and an answer of 0 or less
        // ends it.
        for (int32_t index = object->nextNameIndex(0); index > 0; index = object->nextNameIndex(index)) {
            const Atom name = object->nextName(index);
            String* text;
            Atom value;
            if (atomKind(name) == kStringType && !isNull(name)) {
                if (!object->getAtomPropertyIsEnumerable(name)) continue;
                text = static_cast<String*>(atomPtr(name));
                value = object->getAtomProperty(name);
            } else if (atomIsIntptr(name)) {
                text = m_core->string(name);
                const int64_t i = atomGetIntptr(name);
                // Indices up to 4294967294 are read as numbers; negative or larger ones go by
                // their decimal text.
                value = i >= 0 && i <= 0xFFFFFFFEll ? object->getUintProperty(uint32_t(i))
                                                    : object->getAtomProperty(text->toAtom());
            } else {
                continue;  // object keys of a dictionary have no JSON name
            }
            if (one(text, value) == kCycle) return kCycle;
        }
    }
    m_depth--;
    if (sep == kFollowing && m_gapLength) writeIndent(m_depth);
    writeByte('}');
    m_path.erase(object);
    return kWritten;
}

// The public variables, constants and readable accessors of a class and its bases
// (Object's own left out), variables first, each in declaration order from the root
// down; a name redeclared lower keeps its first place. Members marked "Transient" and
// accessors without a getter are left out.
const std::vector<JSONStringifier::Member>& JSONStringifier::membersOf(Traits* t) {
    // One list per class and writer, empty lists included. The returned reference stays good while
    // nested objects add classes, because an unordered_map keeps its elements in place when it
    // grows.
    auto found = m_members.find(t);
    if (found != m_members.end()) return found->second;
    std::vector<Member>& list = m_members[t];
    // One set of scratch lists serves nested objects too, since membersOf() does not call itself
    // and is done with them when it returns.
    m_levels.clear();
    // Stops at the traits without a base and leaves them out. For C extending B extending Object
    // it collects C, B; the loop at the end runs backwards and visits B first.
    for (Traits* l = t; l && l->base(); l = l->base()) m_levels.push_back(l);
    TraitsBindings* bindings = t->getTraitsBindings();
    TraitsMetadata* metadata = t->getTraitsMetadata();
    String* transient = m_core->internConstantStringLatin1("Transient");
    auto slotIsTransient = [&](uint32_t slot) {
        PoolObject* pool = nullptr;
        const uint8_t* pos = metadata->getSlotMetadataPos(slot, &pool);
        return pos && pool && pool->hasMetadataName(pos, transient);
    };
    auto methodIsTransient = [&](uint32_t id) {
        PoolObject* pool = nullptr;
        const uint8_t* pos = metadata->getMethodMetadataPos(id, &pool);
        return pos && pool && pool->hasMetadataName(pos, transient);
    };
    std::vector<Member>& accessors = m_accessors;
    accessors.clear();
    auto visit = [&](Traits* level) {
        TraitListReader reader(level);
        TraitDeclaration d;
        while (reader.next(d)) {
            const uint8_t kind = d.kind();
            // A setter is let through because its name may have a getter declared at another
            // level; the binding found below decides.
            if (kind != TRAIT_Slot && kind != TRAIT_Const && kind != TRAIT_Getter && kind != TRAIT_Setter) continue;
            Multiname m;
            level->pool()->parseMultiname(m, d.name);
            Namespace* ns = m.getNamespace();
            if (!m.name || m.name->length() == 0 || !ns || ns->getType() != Namespace::NS_Public ||
                !m_core->isAPIVisible(ns))
                continue;
            auto same = [&](const Member& e) { return String_equals(e.name, m.name); };
            bool seen = false;
            for (const Member& e : list) seen = seen || same(e);
            for (const Member& e : accessors) seen = seen || same(e);
            if (seen) continue;
            // The bindings are those of t, not of the level being read, so a declaration in a base
            // is judged by what an instance of t has under that name.
            const Binding b = bindings->findBinding(m.name, TraitsBindings::bindingNamespace(m_core, m));
            switch (bindingKind(b)) {
                case BKIND_VAR:
                case BKIND_CONST:
                    if (slotIsTransient(bindingId(b))) continue;
                    list.push_back({m.name});
                    break;
                case BKIND_GET:
                case BKIND_GETSET: {
                    if (methodIsTransient(bindingId(b))) continue;
                    // The setter's id is the one after the getter's. A mark on either half leaves
                    // the accessor out.
                    if (bindingKind(b) == BKIND_GETSET && methodIsTransient(bindingId(b) + 1)) continue;
                    accessors.push_back({m.name});
                    break;
                }
                default:
                    break;  // write-only, methods, or hidden
            }
        }
    };
    for (size_t i = m_levels.size(); i-- > 0;) visit(m_levels[i]);
    list.insert(list.end(), accessors.begin(), accessors.end());
    return list;
}

// ---- text

void JSONStringifier::writeSeparator(Separator sep) {
    // kNone writes nothing, kFirst just the new line, kFollowing the comma as well. Without a gap
    // the comma is all that remains, as in [1,2].
    if (sep == kFollowing) writeByte(',');
    if (sep != kNone && m_gapLength) writeIndent(m_depth);
}

void JSONStringifier::writeIndent(int32_t depth) {
    writeByte('\n');
    for (int32_t i = 0; i < depth; i++) write(m_gap, m_gapLength);
}

void JSONStringifier::writeKey(Atom key) {
    if (atomIsIntptr(key)) {
        char digits[24];
        const int n = std::snprintf(digits, sizeof digits, "\"%u\"", uint32_t(atomGetIntptr(key)));
        write(digits, n);
    } else {
        writeQuoted(static_cast<String*>(atomPtr(key)));
    }
    writeByte(':');
    if (m_gapLength) writeByte(' ');
}

void JSONStringifier::writeNumber(Atom number) {
    if (atomIsIntptr(number)) {
        char digits[24];
        const int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(atomGetIntptr(number)));
        write(digits, n);
        return;
    }
    const double d = atomGetDouble(number);
    // NaN and the infinities have no JSON number form.
    if (!std::isfinite(d)) {
        write("null", 4);
        return;
    }
    String* text = m_core->doubleToString(d);
    // Number texts are ASCII.
    for (int32_t i = 0; i < text->length(); i++) writeByte(char(text->charAt(i)));
}

// Quotes and escapes as JSON requires and copies everything else as UTF-8. A lone
// surrogate has no UTF-8 form: it is written as its escape, so the text reads back as
// the same string.
void JSONStringifier::writeQuoted(const String* s) {
    static const char kHex[] = "0123456789abcdef";
    writeByte('"');
    const int32_t n = s->length();
    char buffer[64];
    int32_t fill = 0;
    auto flush = [&] {
        write(buffer, fill);
        fill = 0;
    };
    for (int32_t i = 0; i < n; i++) {
        if (fill > int32_t(sizeof buffer) - 8) flush();
        uint32_t c = s->charAt(i);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            buffer[fill++] = char(c);
            continue;
        }
        // What is left below 0x80 is the quote, the backslash and the control characters under
        // 0x20; 0x7F was copied above.
        if (c < 0x80) {
            buffer[fill++] = '\\';
            switch (c) {
                case '"':
                case '\\':
                    buffer[fill++] = char(c);
                    break;
                case '\b':
                    buffer[fill++] = 'b';
                    break;
                case '\t':
                    buffer[fill++] = 't';
                    break;
                case '\n':
                    buffer[fill++] = 'n';
                    break;
                case '\f':
                    buffer[fill++] = 'f';
                    break;
                case '\r':
                    buffer[fill++] = 'r';
                    break;
                default:
                    buffer[fill++] = 'u';
                    buffer[fill++] = '0';
                    buffer[fill++] = '0';
                    buffer[fill++] = kHex[c >> 4];
                    buffer[fill++] = kHex[c & 15];
                    break;
            }
            continue;
        }
        // The bound is tested before the next unit is read. A pair is joined into one code point:
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, four bytes of UTF-8.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s->charAt(i + 1) >= 0xDC00 && s->charAt(i + 1) <= 0xDFFF) {
            const uint32_t v = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s->charAt(i + 1)) - 0xDC00);
            i++;
            fill += ucs4ToUtf8(v, buffer + fill);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            buffer[fill++] = '\\';
            buffer[fill++] = 'u';
            for (int shift = 12; shift >= 0; shift -= 4) buffer[fill++] = kHex[(c >> shift) & 15];
            continue;
        }
        fill += ucs4ToUtf8(c, buffer + fill);
    }
    flush();
    writeByte('"');
}

void JSONStringifier::write(const char* bytes, int32_t count) {
    // Compared by subtraction, as m_total + count could overflow. m_total thus stays within
    // int32_t, which finish() needs for its one buffer.
    if (count > INT32_MAX - m_total) GCHeap::abortObjectTooLarge();
    m_total += count;
    while (count > 0) {
        if (!m_tail || m_tail->fill == Chunk::kCapacity) {
            auto* c = static_cast<Chunk*>(FixedMalloc::allocDefault(sizeof(Chunk)));
            c->next = nullptr;
            c->fill = 0;
            if (m_tail) m_tail->next = c;
            else m_head = c;
            m_tail = c;
        }
        // A piece larger than the room left is split: 10 bytes with 4 free put 4 here and 6 in a
        // new chunk. The cut may fall inside a UTF-8 sequence.
        const int32_t n = std::min(count, Chunk::kCapacity - m_tail->fill);
        std::memcpy(m_tail->data + m_tail->fill, bytes, size_t(n));
        m_tail->fill += n;
        bytes += n;
        count -= n;
    }
}

String* JSONStringifier::finish() {
    if (!m_head) return m_core->emptyString();
    if (!m_head->next) return m_core->newStringUTF8(m_head->data, m_head->fill);
    // The chunks are joined before decoding, since a character may be split between two of them.
    char* joined = static_cast<char*>(FixedMalloc::allocDefault(size_t(m_total)));
    int32_t at = 0;
    for (Chunk* c = m_head; c; c = c->next) {
        std::memcpy(joined + at, c->data, size_t(c->fill));
        at += c->fill;
    }
    String* result = m_core->newStringUTF8(joined, m_total);
    FixedMalloc::freeDefaultPlain(joined);
    return result;
}

}  // namespace corvex
