// Script values as the debugger's variable records carry them, and the walk over a value's
// members that the debugger's views list.
#include <cstdio>
#include <functional>
#include <string>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerVMDebugger.h"
#include "kestrel/api/ScriptMemberVisitor.h"
#include "kestrel/debugger/DataRecorder.h"
#include "vm/builtins/String.h"
#include "vm/core/AtomTableObject.h"
#include "vm/core/CatchException.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"

using namespace corvex;
using namespace kestrel_api;

namespace {

// Type codes of the variable records.
enum : uint16_t {
    kNumberRecord = 0,
    kBooleanRecord = 1,
    kStringRecord = 2,
    kObjectRecord = 3,
    kNullRecord = 5,
    kUndefinedRecord = 6,
    kNamespaceRecord = 18,
};
// Identifiers the debugger can hand back as a value are at most this long as text.
constexpr size_t kMaxIdentifierDigits = 64;

uint16_t TypeCodeOf(Atom value)
{
    switch (atomKind(value)) {
    case kIntptrType:
    case kDoubleType: return kNumberRecord;
    case kBooleanType: return kBooleanRecord;
    default: break;
    }
    if (isNull(value))
        return kNullRecord;
    switch (atomKind(value)) {
    case kStringType: return kStringRecord;
    case kObjectType: return kObjectRecord;
    case kNamespaceType: return kNamespaceRecord;
    default: return kUndefinedRecord;
    }
}

// The namespace-kind bits of a member's flags.
uint32_t NamespaceFlags(Namespace* ns)
{
    if (!ns)
        return 0;
    switch (ns->getType()) {
    case Namespace::NS_Private: return kRecordPrivate;
    case Namespace::NS_Protected:
    case Namespace::NS_StaticProtected: return kRecordProtected;
    case Namespace::NS_PackageInternal: return kRecordInternal;
    case Namespace::NS_Public: return ns->getURI() && ns->getURI()->length() > 0 ? kRecordNamespaced : 0;
    default: return 0;
    }
}

std::string Printed(AvmCore* core, const std::function<void(TextWriter&)>& print)
{
    StringBuilder sb(core->getGC());
    TextWriter w(core);
    w.setSink(&sb);
    print(w);
    return Utf8Text(sb.toString(core));
}

// A hexadecimal number of at most 64 digits, with an optional 0x; false for anything else.
bool ParseHex(const std::string& text, uint64_t& out)
{
    size_t at = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        at = 2;
    if (at == text.size() || text.size() - at > kMaxIdentifierDigits)
        return false;
    uint64_t v = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        v = v << 4 | uint64_t(digit);
    }
    out = v;
    return true;
}

} // namespace

// ---- one value

void PlayerVMDebugger::writeVariable(DataRecorder& out, Atom parent, const std::string& name, uint32_t flags,
                                     Atom value, bool force)
{
    if (!force && isObjectAtom(value) && isFunction(objectOf(value)))
        return;
    const uint16_t type = TypeCodeOf(value);
    out.WriteU64(parent);
    out.WriteString(name);
    out.WriteU16(type);
    out.WriteU32(flags);
    writeValue(out, value, type);
}

void PlayerVMDebugger::writeValue(DataRecorder& out, Atom value, uint16_t type)
{
    AvmCore* c = core();
    if (type == kObjectRecord || type == kNamespaceRecord)
        pin(value);
    switch (type) {
    case kNumberRecord: out.WriteString(Utf8Text(c->string(value))); break;
    case kBooleanRecord: out.WriteU8(value == trueAtom ? 1 : 0); break;
    case kStringRecord: out.WriteString(Utf8Text(reinterpret_cast<String*>(atomPtr(value)))); break;
    case kObjectRecord: {
        ScriptObject* object = objectOf(value);
        const bool function = isFunction(object);
        out.WriteU64(value);
        out.WriteU32(0);
        out.WriteU16(function ? 1 : 0);
        out.WriteU16(0);
        out.WriteString(function ? Utf8Text(object->traits()->name()) : classText(object));
        break;
    }
    case kNamespaceRecord:
        out.WriteU64(value);
        out.WriteU32(0);
        out.WriteU16(0);
        out.WriteU16(0);
        out.WriteString("Namespace@" + std::to_string(uint64_t(value)));
        break;
    default: break;
    }
}

std::string PlayerVMDebugger::classText(ScriptObject* object)
{
    if (!object)
        return "null";
    return Printed(core(), [&](TextWriter& w) { object->print(w); });
}

std::string PlayerVMDebugger::memberName(Namespace* ns, String* local)
{
    const std::string name = Utf8Text(local);
    if (!ns || ns->isPublic())
        return name;
    // The name carries the namespace's identifier: it must stay valid while stopped.
    pin(ns->toAtom());
    return Printed(core(), [&](TextWriter& w) {
        ns->print(w);
        w.write("@");
        w.writeHex(uint64_t(ns->toAtom()));
    }) + "::" + name;
}

bool PlayerVMDebugger::parseName(const std::string& text, Multiname& out)
{
    AvmCore* c = core();
    const size_t colons = text.find("::");
    if (colons == std::string::npos) {
        out = Multiname(c->findPublicNamespace(), c->internStringUTF8(text.c_str(), int32_t(text.size())));
        return true;
    }
    const std::string local = text.substr(colons + 2);
    String* name = c->internStringUTF8(local.c_str(), int32_t(local.size()));
    const size_t at = text.rfind('@', colons);
    if (at == std::string::npos) {
        String* uri = c->internStringUTF8(text.c_str(), int32_t(colons));
        out = Multiname(c->internNamespace(c->newNamespace(uri->toAtom())), name);
        return true;
    }
    // Only a namespace reported during this stop: any other number names nothing.
    uint64_t id = 0;
    if (!ParseHex(text.substr(at + 1, colons - at - 1), id))
        return false;
    const Atom ns = pinnedValue(id);
    if (atomKind(ns) != kNamespaceType || isNull(ns))
        return false;
    out = Multiname(reinterpret_cast<Namespace*>(atomPtr(ns)), name);
    return true;
}

void PlayerVMDebugger::pin(Atom value)
{
    GC* gc = core()->getGC();
    if (!m_pinned)
        GC::writeBarrier(gc, this, &m_pinned, AtomTableObject::create(gc, 2));
    m_pinned->add(value, value);
}

Atom PlayerVMDebugger::pinnedValue(uint64_t id)
{
    const Atom a = Atom(id);
    if (isNull(a) || (atomKind(a) != kObjectType && atomKind(a) != kNamespaceType))
        return undefinedAtom;
    return m_pinned && m_pinned->contains(a) ? a : undefinedAtom;
}

void PlayerVMDebugger::writeValueRecord(AvmCore* core, Atom value, std::vector<uint8_t>& out)
{
    // The exception's record goes out at once: nothing needs to stay pinned for it.
    DataRecorder r;
    const uint16_t type = TypeCodeOf(value);
    r.WriteU64(0);
    r.WriteString("");
    r.WriteU16(type);
    r.WriteU32(0);
    if (type == kObjectRecord) {
        ScriptObject* object = objectOf(value);
        r.WriteU64(value);
        r.WriteU32(0);
        r.WriteU16(isFunction(object) ? 1 : 0);
        r.WriteU16(0);
        r.WriteString(Utf8Text(object->traits()->name()));
    } else if (type == kNamespaceRecord) {
        r.WriteU64(value);
        r.WriteU32(0);
        r.WriteU32(0);
        r.WriteString("Namespace@" + std::to_string(uint64_t(value)));
    } else if (type == kNumberRecord) {
        r.WriteString(Utf8Text(core->string(value)));
    } else if (type == kBooleanRecord) {
        r.WriteU8(value == trueAtom ? 1 : 0);
    } else if (type == kStringRecord) {
        r.WriteString(Utf8Text(reinterpret_cast<String*>(atomPtr(value))));
    }
    out.insert(out.end(), r.Data(), r.Data() + r.Length());
}

// ---- the members of a value

void PlayerVMDebugger::enumerateMembers(ScriptMemberVisitor& visitor, Atom value, bool includeMethods)
{
    if (!isObjectAtom(value))
        return;
    ScriptObject* object = objectOf(value);
    // Declared members, level by level from the object's own class up: a name met at a lower
    // level hides the same name above it.
    for (Traits* t = object->traits(); t; t = t->base()) {
        TraitsBindings* b = t->getTraitsBindings();
        if (!b || !b->table)
            continue;
        for (int32_t i = b->table->next(0); i; i = b->table->next(i)) {
            Namespace* ns = b->table->nsAt(i);
            const Binding binding = Binding(b->table->valueAt(i));
            const std::string name = memberName(ns, b->table->keyAt(i));
            uint32_t flags = NamespaceFlags(ns);
            switch (bindingKind(binding)) {
            case BKIND_METHOD:
                if (includeMethods)
                    visitor.method(value, name, flags, b->getMethod(bindingId(binding)));
                break;
            case BKIND_GET:
            case BKIND_SET:
            case BKIND_GETSET: {
                const uint32_t kind = bindingKind(binding);
                if (kind == BKIND_GET || kind == BKIND_GETSET)
                    flags |= kRecordHasGetter;
                if (kind == BKIND_SET || kind == BKIND_GETSET)
                    flags |= kRecordHasSetter;
                else
                    flags |= kRecordReadOnly;
                visitor.accessor(value, name, flags, binding);
                break;
            }
            case BKIND_VAR:
            case BKIND_CONST:
                if (bindingKind(binding) == BKIND_CONST)
                    flags |= kRecordConstant | kRecordReadOnly;
                visitor.variable(value, name, flags, object->getSlotAtom(bindingId(binding)), true);
                break;
            default: break;
            }
        }
    }
    // Dynamic properties; a failing enumeration ends the walk with what it found.
    AvmCore* c = core();
    auto dynamicOf = [&](ScriptObject* o, Atom holder, uint32_t flags, bool force, bool skipConstructor) {
        catchException(c, [&] {
            for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
                const Atom key = o->nextName(i);
                const std::string name =
                    isObjectAtom(key) ? classText(objectOf(key)) : Utf8Text(c->string(key));
                if (skipConstructor && name == "constructor")
                    continue;
                visitor.variable(holder, name, flags, o->nextValue(i), force);
            }
        });
    };
    dynamicOf(object, value, kRecordDynamic, true, false);
    // What the prototypes add is there to be read, not set.
    for (ScriptObject* p = object->getDelegate(); p; p = p->getDelegate())
        dynamicOf(p, value, kRecordReadOnly, includeMethods, true);
}

// ---- the visitors

MemberWriter::MemberWriter(PlayerVMDebugger* debugger, DataRecorder& out, Atom parent)
    : m_debugger(debugger), m_out(out), m_parent(parent)
{
}

bool MemberWriter::firstTime(const std::string& name) { return m_names.insert(name).second; }

void MemberWriter::variable(Atom, const std::string& name, uint32_t flags, Atom value, bool force)
{
    if (!force && isObjectAtom(value) && isFunction(objectOf(value)))
        return;
    if (firstTime(name))
        m_debugger->writeVariable(m_out, m_parent, name, flags, value, force);
}

void MemberWriter::method(Atom, const std::string& name, uint32_t flags, MethodInfo* m)
{
    if (!firstTime(name))
        return;
    m_out.WriteU64(m_parent);
    m_out.WriteString(name);
    m_out.WriteU16(kObjectRecord);
    m_out.WriteU32(flags);
    m_out.WriteU64(uint64_t(reinterpret_cast<uintptr_t>(m)));
    m_out.WriteU32(0);
    m_out.WriteU16(1);
    m_out.WriteU16(0);
    String* methodName = m ? m->getMethodName(false) : nullptr;
    m_out.WriteString(methodName ? Utf8Text(methodName) : "");
}

void MemberWriter::accessor(Atom, const std::string& name, uint32_t flags, uint32_t binding)
{
    if (!firstTime(name))
        return;
    m_out.WriteU64(m_parent);
    m_out.WriteString(name);
    m_out.WriteU16(kObjectRecord);
    m_out.WriteU32(flags);
    m_out.WriteU64(binding);
    m_out.WriteU32(0);
    m_out.WriteU16(1);
    m_out.WriteU16(0);
    m_out.WriteString(name);
}

void MemberFinder::met(Atom holder, const std::string& name)
{
    if (m_exact == undefinedAtom && name == m_searched) {
        m_exact = holder;
        return;
    }
    if (m_byLocal != undefinedAtom)
        return;
    const size_t colons = name.rfind("::");
    if (colons != std::string::npos && name.compare(colons + 2, std::string::npos, m_searched) == 0) {
        m_byLocal = holder;
        m_qualified = name;
    }
}
