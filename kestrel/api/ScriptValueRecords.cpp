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
#include "vm/builtins/XMLObject.h"
#include "vm/core/AtomTableObject.h"
#include "vm/core/CatchException.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/DebugFrameView.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ObjectKinds.h"
#include "vm/core/ScopeChain.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/TextWriter.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/VTable.h"
#include "vm/exec/MethodInfo.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"

using namespace corvex;
using namespace kestrel_api;

namespace {

// Type codes of the variable records.
enum : uint16_t {
    // These numbers go out as the 16-bit type field of a record, so they are part of the record
    // format, gaps included.
    kNumberRecord = 0,
    kBooleanRecord = 1,
    kStringRecord = 2,
    kObjectRecord = 3,
    kNullRecord = 5,
    kUndefinedRecord = 6,
    kNamespaceRecord = 18,
    kHeadingRecord = 19,
};

uint16_t TypeCodeOf(Atom value)
{
    switch (atomKind(value)) {
    case kIntptrType:
    case kDoubleType: return kNumberRecord;
    case kBooleanType: return kBooleanRecord;
    default: break;
    }
    // Tested before the switch on the pointer kinds, so a null string, object or namespace is
    // reported as null and the code that writes those kinds never gets a null pointer.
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
    // Internal is the private and protected bits together (0x800000 + 0x1000000 = 0x1800000), so a
    // reader has to compare both bits at once: testing the private bit alone also matches internal
    // members.
    case Namespace::NS_PackageInternal: return kRecordInternal;
    // A public namespace with an empty URI is the ordinary public one and adds no bit; only one
    // with a URI of its own is marked.
    case Namespace::NS_Public: return ns->getURI() && ns->getURI()->length() > 0 ? uint32_t(kRecordNamespaced) : 0u;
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

} // namespace

// ---- one value

void PlayerVMDebugger::writeVariable(DataRecorder& out, Atom parent, const std::string& name, uint32_t flags,
                                     Atom value, bool force)
{
    // Checked before anything is written, so a function that is left out leaves no partial record
    // behind.
    if (!force && isObjectAtom(value) && isFunction(objectOf(value)))
        return;
    // Worked out once and handed to writeValue, so that the code in the header and the shape of
    // the body agree. The value true gives type 1 in the header and a single byte 1 as its body.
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
    // The identifier written for these two kinds is the atom itself. Pinning it is what lets
    // pinnedValue accept the same number when the debugger sends it back in a later request.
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
        // The 1 marks a function; MemberWriter::method and MemberWriter::accessor write the same
        // layout by hand, so a change to these fields has to be made there too.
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
    // Null and undefined have no body: their record ends with the flags.
    default: break;
    }
}

std::string PlayerVMDebugger::classText(ScriptObject* object)
{
    if (!object)
        return "null";
    // An XML value says what kind of node it is, and an element its start tag.
    if (XMLObject* xml = XMLObject::fromAtom(object->toAtom()))
        return Utf8Text(xml->debugDescription());
    return Printed(core(), [&](TextWriter& w) { object->print(w); });
}

std::string PlayerVMDebugger::memberName(Namespace* ns, String* local)
{
    const std::string name = Utf8Text(local);
    // Public members go by their bare name, even when the namespace has a URI; NamespaceFlags is
    // what tells those apart.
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

// Turns a name as memberName writes it back into a multiname. A bare name is public, "uri::name"
// names a namespace by its URI, and "text@hex::name" names a pinned namespace by its identifier.
// On false, out is left untouched.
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
    // Searched backwards from the colons, so an @ in the local part does not count. In
    // "Foo@1f05::count" the @ is at 3 and the colons at 8, which leaves the 4 characters "1f05" as
    // the identifier and "count" as the local name.
    const size_t at = text.rfind('@', colons);
    if (at == std::string::npos) {
        String* uri = c->internStringUTF8(text.c_str(), int32_t(colons));
        out = Multiname(c->internNamespace(c->newNamespace(uri->toAtom())), name);
        return true;
    }
    // Only a namespace reported during this stop: any other number names nothing.
    uint64_t id = 0;
    if (!parseIdentifier(text.substr(at + 1, colons - at - 1), 16, id))
        return false;
    const Atom ns = pinnedValue(id);
    // An object can be pinned as well, so the kind is checked before the pointer is used as a
    // namespace.
    if (atomKind(ns) != kNamespaceType || isNull(ns))
        return false;
    out = Multiname(reinterpret_cast<Namespace*>(atomPtr(ns)), name);
    return true;
}

void PlayerVMDebugger::pin(Atom value)
{
    GC* gc = core()->getGC();
    // The table is made at the first pin and stored through the write barrier, so that the
    // collector learns of the new reference from this object.
    if (!m_pinned)
        GC::writeBarrier(gc, this, &m_pinned, AtomTableObject::create(gc, 2));
    // The atom is both key and value: the key answers pinnedValue's lookup, and the entry refers
    // to the object for as long as the table lasts.
    m_pinned->add(value, value);
}

// Turns a number sent by the debugger into an atom only if pin has recorded it. Zero, other kinds
// of atom and unknown numbers all give undefined, so callers must test the kind of what they get.
Atom PlayerVMDebugger::pinnedValue(uint64_t id)
{
    const Atom a = Atom(id);
    if (isNull(a) || (atomKind(a) != kObjectType && atomKind(a) != kNamespaceType))
        return undefinedAtom;
    return m_pinned && m_pinned->contains(a) ? a : undefinedAtom;
}

// ---- the members of a value

Toplevel* PlayerVMDebugger::toplevelOf(Atom value)
{
    if (isObjectAtom(value))
        return objectOf(value)->toplevel();
    // A plain value belongs to the world of the stopped code.
    const int32_t frames = countFrames();
    // Goes from frame 0 outwards and takes the first frame whose receiver is an object. With no
    // such frame the result is null, and enumerateMembers then lists nothing.
    for (int32_t i = 0; i < frames; ++i) {
        Atom self = undefinedAtom;
        DebugFrameView* frame = getFrame(i);
        if (frame && frame->thisObject(&self) && isObjectAtom(self))
            return objectOf(self)->toplevel();
    }
    return nullptr;
}

// Reports the declared members first, then the dynamic properties, the prototypes and last the
// statics of the classes in scope. The order matters: MemberWriter keeps the first record of a
// name and MemberFinder the first match, so a nearer member hides a farther one.
void PlayerVMDebugger::enumerateMembers(ScriptMemberVisitor& visitor, Atom value, bool includeMethods, bool withHeadings)
{
    if (value == undefinedAtom || isNull(value))
        return;
    Toplevel* top = toplevelOf(value);
    if (!top)
        return;
    AvmCore* c = core();
    const bool xml = isObjectAtom(value) && XMLObject::fromAtom(value) != nullptr;
    // What is found walking an object's tables is there to be read; a failing walk ends with
    // what it found.
    auto dynamicOf = [&](ScriptObject* o, uint32_t flags, bool force, bool skipConstructor) {
        // Each part of the walk has its own catch, so an error in one still lets the parts after
        // it run.
        catchException(c, [&] {
            // Index 0 both starts the iteration and ends it.
            for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i)) {
                const Atom key = o->nextName(i);
                const std::string name = isObjectAtom(key) ? classText(objectOf(key)) : Utf8Text(c->string(key));
                if (skipConstructor && name == "constructor")
                    continue;
                // The holder passed is the value being examined, not o. A prototype's property is
                // therefore looked up later from the value itself, with that value as the
                // receiver.
                visitor.variable(value, name, flags, o->nextValue(i), force);
            }
        });
    };
    if (xml) {
        // An XML value shows its children.
        Atom children = undefinedAtom;
        // The property named * of an XML value is the list of its children; if reading it throws,
        // children stays undefined and the list is skipped.
        catchException(c, [&] { children = objectOf(value)->getAtomProperty(c->internConstantStringLatin1("*")->toAtom()); });
        if (isObjectAtom(children))
            dynamicOf(objectOf(children), kRecordReadOnly, includeMethods, false);
    }
    Traits* traits = nullptr;
    catchException(c, [&] { traits = top->toTraits(value); });
    if (traits)
        enumerateTraits(visitor, traits, value, false, includeMethods, withHeadings);
    // Forced, so a function stored in a dynamic property is listed even when methods are left out.
    // Functions on the prototypes below follow includeMethods instead.
    if (isObjectAtom(value) && !xml)
        dynamicOf(objectOf(value), kRecordDynamic, true, false);
    // What the prototypes add is there to be read, not set.
    ScriptObject* proto = nullptr;
    catchException(c, [&] { proto = top->toPrototype(value); });
    // The constructor entry that prototypes carry is skipped at each step of the chain.
    for (ScriptObject* p = proto; p; p = p->getDelegate())
        dynamicOf(p, kRecordReadOnly, includeMethods, true);
    if (!xml)
        enumerateScopeClasses(visitor, value, includeMethods, withHeadings);
}

void PlayerVMDebugger::enumerateTraits(ScriptMemberVisitor& visitor, Traits* traits, Atom value, bool ownLevelOnly,
                                       bool includeMethods, bool withHeadings)
{
    // Goes from the most derived class to its bases, so an override is met before what it
    // overrides. With ownLevelOnly the walk stops after the first level, which is how a class
    // object's statics are listed without the members of its base type.
    for (Traits* t = traits; t; t = t->base()) {
        if (withHeadings)
            visitor.heading(value, Utf8Text(t->name()));
        enumerateTraitsLevel(visitor, t, value, ownLevelOnly, includeMethods);
        if (ownLevelOnly)
            break;
    }
}

void PlayerVMDebugger::enumerateTraitsLevel(ScriptMemberVisitor& visitor, Traits* traits, Atom value,
                                            bool ownLevelOnly, bool includeMethods)
{
    TraitsBindings* b = traits->getTraitsBindings();
    if (!b || !b->table)
        return;
    ScriptObject* object = isObjectAtom(value) ? objectOf(value) : nullptr;
    String* length = core()->internConstantStringLatin1("length");
    for (int32_t i = b->table->next(0); i; i = b->table->next(i)) {
        Namespace* ns = b->table->nsAt(i);
        String* local = b->table->keyAt(i);
        const Binding binding = Binding(b->table->valueAt(i));
        // Building the name also pins a non-public namespace, so the name can be parsed again when
        // the debugger sends it back.
        const std::string name = memberName(ns, local);
        uint32_t flags = NamespaceFlags(ns) | (ownLevelOnly ? uint32_t(kRecordClassLevel) : 0u);
        switch (bindingKind(binding)) {
        case BKIND_METHOD:
            if (includeMethods)
                visitor.method(value, name, flags, b->getMethod(bindingId(binding)));
            break;
        case BKIND_GET:
        case BKIND_SET:
        case BKIND_GETSET: {
            // A class's own prototype is no member of its own to show.
            if (ownLevelOnly && name == "prototype")
                break;
            // A getter alone gives 0x80000 + 0x4 = 0x80004 (has a getter, read-only), a pair gives
            // 0x180000, and a setter alone gives 0x100000.
            const uint32_t kind = bindingKind(binding);
            if (kind == BKIND_GET || kind == BKIND_GETSET)
                flags |= kRecordHasGetter;
            if (kind == BKIND_SET || kind == BKIND_GETSET)
                flags |= kRecordHasSetter;
            else
                flags |= kRecordReadOnly;
            // Only the binding is passed on. The getter is not run here, so listing members does
            // not execute the accessors' script code.
            visitor.accessor(value, name, flags, binding);
            break;
        }
        case BKIND_VAR:
        case BKIND_CONST: {
            // Slots live in an object; a plain value such as a number has none to read.
            if (!object)
                break;
            const bool constant = bindingKind(binding) == BKIND_CONST;
            const Atom slot = object->getSlotAtom(bindingId(binding));
            if (ownLevelOnly) {
                // A class's statics leave out the classes it holds and a native class's length.
                if (isObjectAtom(slot) && objectOf(slot)->asClassClosure())
                    break;
                // Compares pointers, which works because both strings are interned.
                if (constant && local == length && (traits->flags & Traits::kNativeClassFlag))
                    break;
            }
            if (constant)
                flags |= kRecordConstant | kRecordReadOnly;
            // Forced, because a slot that holds a function is still a variable and not a method.
            visitor.variable(value, name, flags, slot, true);
            break;
        }
        default: break;
        }
    }
}

void PlayerVMDebugger::enumerateScopeClasses(ScriptMemberVisitor& visitor, Atom value, bool includeMethods,
                                             bool withHeadings)
{
    if (!isObjectAtom(value))
        return;
    VTable* vtable = objectOf(value)->vtable();
    // The scope chain that the class's instance initializer closed over holds the class objects
    // whose statics the code of the class can name without qualifying them.
    const ScopeChain* scope = vtable && vtable->init ? vtable->init->scope() : nullptr;
    if (!scope)
        return;
    const ScopeTypeChain* types = scope->scopeTraits();
    // Innermost first; the global scope is listed on its own.
    for (int32_t i = scope->getSize() - 1; i > 0; --i) {
        const Atom entry = scope->getScope(i);
        // Scopes opened by a with statement are skipped, since they hold whatever object the code
        // named. The fullsize test keeps isWith inside its array.
        if (!isObjectAtom(entry) || (types && i < types->fullsize && types->isWith(i)))
            continue;
        ScriptObject* cls = objectOf(entry);
        // The holder passed is the class object, so a static found here is read from and written
        // to the class, not the instance.
        if (cls->asClassClosure())
            enumerateTraits(visitor, cls->traits(), entry, true, includeMethods, withHeadings);
    }
}

void PlayerVMDebugger::forEachScopeEntry(uint32_t frameIndex, ScriptMemberVisitor& visitor, Atom parent)
{
    DebugFrameView* frame = getFrame(int32_t(frameIndex));
    Atom* entries = nullptr;
    int32_t count = 0;
    if (!frame || !frame->scopeChain(&entries, &count))
        return;
    int32_t n = 0;
    // Entries are named by the running count n and not by i, so skipped ones leave no gap: null,
    // A, B are reported as A under "0" and B under "1".
    for (int32_t i = 0; i < count; ++i) {
        const Atom entry = entries[i];
        if (entry == undefinedAtom || isNull(entry) || atomKind(entry) == kEmptyTag)
            continue;
        const uint32_t flags = isObjectAtom(entry) && objectOf(entry)->asClassClosure() ? uint32_t(kRecordClassScope) : 0u;
        visitor.variable(parent, std::to_string(n++), flags, entry, true);
    }
}

// ---- the visitors

MemberWriter::MemberWriter(PlayerVMDebugger* debugger, DataRecorder& out, Atom parent)
    : m_debugger(debugger), m_out(out), m_parent(parent)
{
}

bool MemberWriter::firstTime(const std::string& name) { return m_names.insert(name).second; }

void MemberWriter::variable(Atom, const std::string& name, uint32_t flags, Atom value, bool force)
{
    // Comes before firstTime, so a function that is left out does not use up its name and a later
    // member of the same name can still be written.
    if (!force && isObjectAtom(value) && isFunction(objectOf(value)))
        return;
    if (firstTime(name))
        m_debugger->writeVariable(m_out, m_parent, name, flags, value, force);
}

// Writes a header with no body. The class name is not entered in the set of names, so a member of
// the same name is still listed.
void MemberWriter::heading(Atom, const std::string& className)
{
    m_out.WriteU64(m_parent);
    m_out.WriteString(className);
    m_out.WriteU16(kHeadingRecord);
    m_out.WriteU32(0);
}

void MemberWriter::method(Atom, const std::string& name, uint32_t flags, MethodInfo* m)
{
    if (!firstTime(name))
        return;
    m_out.WriteU64(m_parent);
    m_out.WriteString(name);
    m_out.WriteU16(kObjectRecord);
    m_out.WriteU32(flags);
    // The identifier field carries the address of the MethodInfo, which is neither an atom nor
    // pinned, unlike the one writeValue sends for a function object.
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
    // The binding takes the place of an identifier, and the member's own name that of the
    // function's.
    m_out.WriteU64(binding);
    m_out.WriteU32(0);
    m_out.WriteU16(1);
    m_out.WriteU16(0);
    m_out.WriteString(name);
}

void ScopeMemberWalker::variable(Atom, const std::string&, uint32_t, Atom entry, bool)
{
    // The entry's own name and flags are dropped; the inner visitor sees the entry's members,
    // methods included, with the entry as their holder.
    m_debugger->enumerateMembers(m_inner, entry, true);
}

void MemberFinder::met(Atom holder, const std::string& name)
{
    // An exact match wins even when it is met after a local one. Searching "count", a walk that
    // meets "Foo@1f05::count" and then "count" keeps both, and holder() and name() return the
    // second.
    if (m_exact == undefinedAtom && name == m_searched) {
        m_exact = holder;
        return;
    }
    // Only the first match by local name is kept, so the nearest level of the walk decides between
    // namespaces.
    if (m_byLocal != undefinedAtom)
        return;
    const size_t colons = name.rfind("::");
    if (colons != std::string::npos && name.compare(colons + 2, std::string::npos, m_searched) == 0) {
        m_byLocal = holder;
        m_qualified = name;
    }
}
