// The debugger's requests about script variables during a stop: values by name, the
// variables of a frame, and watches on slots.
#include <strings.h>

#include <string>

#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerAvmCore.h"
#include "kestrel/api/PlayerVMDebugger.h"
#include "kestrel/api/ScriptMemberVisitor.h"
#include "kestrel/debugger/DataRecorder.h"
#include "vm/builtins/String.h"
#include "vm/core/AtomTableObject.h"
#include "vm/core/CallStackEntry.h"
#include "vm/core/CatchException.h"
#include "vm/core/DebugFrameView.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/Namespace.h"
#include "vm/exec/OperationHelpers.h"

using namespace corvex;
using namespace kestrel_api;

namespace {

// CmdGetValue's flag bits.
constexpr uint32_t kRunGetters = 1;
// The bits combine: flags of 10 (2 + 8) list the members with class headings and methods, while 6
// (2 + 4) lists them without methods or headings.
constexpr uint32_t kListMembers = 2;
constexpr uint32_t kLeaveOutMethods = 4;
constexpr uint32_t kWithHeadings = 8;
// A watch on reads cannot be kept for script slots.
constexpr uint16_t kReadWatch = 1;
// Written in place of the frame's index when there is no such frame; nothing follows it.
constexpr uint32_t kNoFrame = 0xFFFFFFFF;

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The same value: numbers by value (a stored number may be a new box), the rest by identity.
bool SameValue(Atom a, Atom b)
{
    if (a == b)
        return true;
    if (atomIsNumber(a) && atomIsNumber(b)) {
        const double x = AvmCore::number_d(a), y = AvmCore::number_d(b);
        // The second half makes NaN equal to NaN. Without it, a watched slot holding NaN would
        // count as changed at every check.
        return x == y || (x != x && y != y);
    }
    return false;
}

} // namespace

// ---- reading under the debugger's time limit

Atom PlayerVMDebugger::evaluate(int32_t limitMs, uint32_t* flags, const std::function<Atom()>& code)
{
    // Runs code under a time limit and returns its value, or the text of what it threw with
    // kRecordException set in flags. flags must not be null; its other bits are kept.
    Atom result = undefinedAtom;
    const PlayerAvmCore::ScriptTimerState saved = m_playerCore->beginDebuggerDeadline(limitMs);
    Exception* e = catchException(m_playerCore, [&] { result = code(); });
    // Reached after an error as well, since catchException returns what was thrown; the script
    // timer is thus restored on both paths.
    m_playerCore->endDebuggerDeadline(saved);
    if (e) {
        // What it threw stands for the value.
        String* text = nullptr;
        // Turning the thrown value into text can itself throw, in which case the empty string
        // stands for the value.
        catchException(m_playerCore, [&] { text = m_playerCore->string(e->atom); });
        result = (text ? text : m_playerCore->emptyString())->toAtom();
        *flags |= kRecordException;
    }
    return result;
}

Atom PlayerVMDebugger::evaluateGet(Atom holder, const Multiname& name, uint32_t* flags)
{
    if (!isObjectAtom(holder))
        return undefinedAtom;
    Toplevel* top = objectOf(holder)->toplevel();
    return evaluate(getterTimeout, flags, [&] { return top->getproperty(holder, &name, toVTable(top, holder)); });
}

// The return value only says whether the name could be parsed. When no member is met, holder is
// the value itself and the name is used as given, so callers that need a real match must pass
// found.
bool PlayerVMDebugger::findMember(Atom value, const std::string& name, Atom* holder, Multiname* parsed, bool* found)
{
    MemberFinder finder(name);
    catchException(core(), [&] { enumerateMembers(finder, value, true); });
    const bool met = finder.holder() != undefinedAtom;
    if (found)
        *found = met;
    *holder = met ? finder.holder() : value;
    return parseName(met ? finder.name() : name, *parsed);
}

// Tries the receiver, then the scopes of the method, then the global object, and last the members
// of the frame's own scope entries. The first that has the name wins. On false, holder and parsed
// may have been written by a failed attempt.
bool PlayerVMDebugger::findInScope(uint32_t frameIndex, const std::string& name, Atom* holder, Multiname* parsed)
{
    DebugFrameView* frame = getFrame(int32_t(frameIndex));
    if (!frame)
        return false;
    Atom self = undefinedAtom;
    frame->thisObject(&self);
    bool found = false;
    // found is tested as well, because findMember returns true for any name it can parse.
    if (isObjectAtom(self) && findMember(self, name, holder, parsed, &found) && found)
        return true;
    // The scopes the method closes over, its global object and the definitions of its
    // domain, as the code itself would look the name up.
    CallStackEntry* entry = m_playerCore->callStack;
    // Frame 0 is the innermost call, so frameIndex steps outwards reach the entry of the frame; a
    // stack that is too short leaves entry null.
    for (uint32_t i = 0; entry && i < frameIndex; ++i)
        entry = entry->next;
    // The name is parsed afresh, since the attempt on the receiver may have left a different
    // multiname in parsed.
    if (entry && entry->env && parseName(name, *parsed)) {
        Atom scope = undefinedAtom;
        Atom local = self;
        catchException(core(), [&] {
            // The receiver is passed as the one local scope on top of those the method closed
            // over. The lookup is strict, so a name found nowhere throws; scope then stays
            // undefined and the search goes on below.
            scope = entry->env->findproperty(entry->env->scope(), &local, isObjectAtom(self) ? 1 : 0, parsed, true, nullptr);
        });
        if (isObjectAtom(scope)) {
            *holder = scope;
            return true;
        }
    }
    // Then a member of the global object, or of a scope of the frame, by its local name alone.
    if (Toplevel* top = toplevelOf(self); top && top->global() &&
        findMember(top->global()->toAtom(), name, holder, parsed, &found) && found)
        return true;
    MemberFinder finder(name);
    ScopeMemberWalker walker(this, finder);
    catchException(core(), [&] { forEachScopeEntry(frameIndex, walker, undefinedAtom); });
    if (finder.holder() == undefinedAtom)
        return false;
    *holder = finder.holder();
    // The finder's name may be the qualified form of the one asked for, so it is parsed again to
    // get the right namespace.
    return parseName(finder.name(), *parsed);
}

// ---- values by name

Atom PlayerVMDebugger::findInFrame(const std::string& name, uint32_t* flags)
{
    DebugFrameView* frame = getFrame(0);
    if (!frame)
        return undefinedAtom;
    AvmCore* c = core();
    // Locals and arguments by the names the method's debug records give them.
    Atom* values = nullptr;
    int32_t count = 0;
    // Register 0 is the receiver, the arguments follow from 1 and the locals come after them. With
    // 2 arguments, those are registers 1 and 2 and the first local is 3.
    int32_t firstRegister = 1;
    if (frame->arguments(&values, &count)) {
        for (int32_t i = 0; i < count; ++i) {
            String* n = nullptr;
            if (frame->registerName(firstRegister + i, &n) && n && Utf8Text(n) == name)
                return values[i];
        }
        firstRegister += count;
    }
    if (frame->locals(&values, &count)) {
        for (int32_t i = 0; i < count; ++i) {
            String* n = nullptr;
            // A register without a name of its own carries the shared string "undefined";
            // comparing pointers skips it.
            if (frame->registerName(firstRegister + i, &n) && n && n != c->constantString(AvmCore::kUndefinedString) &&
                Utf8Text(n) == name)
                return values[i];
        }
    }
    // Then the members of the receiver and of its global object.
    Atom holder = undefinedAtom;
    Multiname mn;
    return findInScope(0, name, &holder, &mn) ? evaluateGet(holder, mn, flags) : undefinedAtom;
}

// Parent 0 asks about the innermost frame; any other parent must be a pinned object or namespace.
// An empty name asks for the parent itself. A record is written in every case, holding undefined
// when nothing was found.
void PlayerVMDebugger::GetValue(uint64_t parent, const std::string& name, uint32_t flags, DataRecorder& out)
{
    Atom result = undefinedAtom;
    uint32_t recordFlags = 0;
    // Parent 0 gives undefined here as well, so the branches on its kind below cannot be taken by
    // mistake.
    const Atom given = pinnedValue(parent);
    if (parent == 0) {
        if (SameText(name, "this")) {
            if (DebugFrameView* frame = getFrame(0))
                frame->thisObject(&result);
        } else {
            result = findInFrame(name, &recordFlags);
        }
    } else if (atomKind(given) == kNamespaceType) {
        Namespace* ns = reinterpret_cast<Namespace*>(atomPtr(given));
        if (name.empty())
            result = given;
        else if (SameText(name, "uri"))
            result = ns->getURI() ? ns->getURI()->toAtom() : undefinedAtom;
        else if (SameText(name, "prefix"))
            result = ns->getPrefix();
    } else if (isObjectAtom(given)) {
        // A named member of an object is read only with kRunGetters, since the read may run script
        // code; without that bit the record says undefined.
        if (name.empty()) {
            result = given;
        } else if (flags & kRunGetters) {
            Atom holder = undefinedAtom;
            Multiname mn;
            if (findMember(given, name, &holder, &mn))
                result = evaluateGet(holder, mn, &recordFlags);
        }
    }
    writeVariable(out, Atom(parent), name, recordFlags, result, true);
    if (!(flags & kListMembers))
        return;
    if (isObjectAtom(result)) {
        // A walk that fails ends the list with what it wrote.
        MemberWriter writer(this, out, Atom(parent));
        catchException(core(), [&] {
            enumerateMembers(writer, result, !(flags & kLeaveOutMethods), (flags & kWithHeadings) != 0);
        });
    } else if (atomKind(result) == kNamespaceType && !isNull(result)) {
        Namespace* ns = reinterpret_cast<Namespace*>(atomPtr(result));
        writeVariable(out, Atom(parent), "uri", 0, ns->getURI() ? ns->getURI()->toAtom() : undefinedAtom, true);
        writeVariable(out, Atom(parent), "prefix", 0, ns->getPrefix(), true);
    }
}

// ---- the variables of a frame

void PlayerVMDebugger::GetFrame(uint32_t index, DataRecorder& out)
{
    // The range is checked before getFrame is called, so an index past the last frame gets the
    // kNoFrame answer.
    DebugFrameView* frame = index < uint32_t(countFrames()) ? getFrame(int32_t(index)) : nullptr;
    if (!frame) {
        out.WriteU32(kNoFrame);
        return;
    }
    AvmCore* c = core();
    out.WriteU32(index);
    out.WriteU32(0);
    // The frame's records hang off the text of its index.
    const std::string indexText = std::to_string(index);
    // This is a string atom, which pinnedValue does not accept; it ties the records of the frame
    // together but cannot be sent back as a parent.
    const Atom frameId = c->internStringLatin1(indexText.c_str())->toAtom();
    writeVariable(out, frameId, "frame", 0, frameId, true);
    Atom self = undefinedAtom;
    if (frame->thisObject(&self) && self != undefinedAtom)
        writeVariable(out, frameId, "this", 0, self, true);
    Atom* args = nullptr;
    int32_t argCount = 0;
    frame->arguments(&args, &argCount);
    Atom* locals = nullptr;
    int32_t localCount = 0;
    frame->locals(&locals, &localCount);
    String* unnamed = c->constantString(AvmCore::kUndefinedString);
    for (int32_t i = 0; i < localCount; ++i) {
        String* n = nullptr;
        // Locals come after the arguments in the registers: with 2 arguments, local 0 is register
        // 1 + 2 + 0 = 3. Unnamed locals are left out.
        if (frame->registerName(1 + argCount + i, &n) && n && n != unnamed)
            writeVariable(out, frameId, Utf8Text(n), 0, locals[i], true);
    }
    // Announces how many argument records come next.
    writeVariable(out, frameId, "$arguments", 0, c->intToAtom(argCount), true);
    for (int32_t i = 0; i < argCount; ++i) {
        String* n = nullptr;
        // An argument is written even without a name, under its position counted from 0, so the
        // count above stays right.
        const std::string name = frame->registerName(1 + i, &n) && n && n != unnamed ? Utf8Text(n) : std::to_string(i);
        writeVariable(out, frameId, name, 0, args[i], true);
    }
    writeVariable(out, frameId, "$scopechain", 0, c->intToAtom(0), true);
    // This writer has a name set of its own, so scope entries "0" and "1" are written even if
    // unnamed arguments already used those names.
    MemberWriter scopes(this, out, frameId);
    catchException(c, [&] { forEachScopeEntry(index, scopes, frameId); });
}

// ---- watches

Atom PlayerVMDebugger::readSlot(Atom holder, uint32_t slot) const
{
    return isObjectAtom(holder) ? objectOf(holder)->getSlotAtom(slot) : undefinedAtom;
}

ScriptWatchResult PlayerVMDebugger::SetWatch(uint64_t id, const std::string& text, uint16_t kind, uint16_t tag)
{
    ScriptWatchResult r;
    AvmCore* c = core();
    // Interned, so that the names of watches can be compared by pointer.
    String* name = c->internStringUTF8(text.c_str(), int32_t(text.size()));
    // A watch is found by its object's identifier alone: the debugger may change or remove
    // it while the player runs, when no identifier is given out.
    size_t found = m_watches.size();
    for (size_t i = 0; i < m_watches.size(); ++i)
        if (m_watches[i].object == Atom(id) && m_watches[i].name == name)
            found = i;
    Atom object = pinnedValue(id);
    if (!isObjectAtom(object) && found < m_watches.size())
        object = m_watches[found].object;
    // handled tells that the object was recognised, result that a watch was set or removed; a
    // refusal further down returns with handled true and result not set.
    r.handled = isObjectAtom(object);
    if (!r.handled)
        return r;
    if (kind == 0) {
        if (found < m_watches.size()) {
            r.result = 1;
            r.previousKind = 2;
            r.previousTag = m_watches[found].tag;
            m_watches.erase(m_watches.begin() + ptrdiff_t(found));
            // Rebuilds the table, so that what the removed watch referred to is no longer held by
            // it.
            keepWatchValues();
        }
        return r;
    }
    // Tests one bit, so a kind of 3 (reads and writes) is refused as well as 1.
    if (kind & kReadWatch)
        return r;
    Atom holder = undefinedAtom;
    Multiname mn;
    // A name that matches no member still passes here with the object as holder; the binding
    // lookup below is what rejects it.
    if (!findMember(object, text, &holder, &mn) || !isObjectAtom(holder))
        return r;
    TraitsBindings* bindings = objectOf(holder)->traits()->getTraitsBindings();
    const Binding binding = bindings ? bindings->findBinding(mn.name, static_cast<Namespace*>(mn.ns)) : BKIND_NONE;
    // Only declared variables and constants have a slot. Accessors, methods and dynamic properties
    // cannot be watched.
    if (!bindingIsSlot(binding))
        return r;
    const uint32_t slot = bindingId(binding);
    // The slot's present value is the baseline for watchesChanged. The object asked for and the
    // holder are both stored, as they differ when the member is a static of a class in scope.
    const Watch w{tag, object, name, holder, slot, readSlot(holder, slot)};
    if (found < m_watches.size()) {
        r.previousKind = kind;
        r.previousTag = m_watches[found].tag;
        m_watches[found] = w;
    } else {
        m_watches.push_back(w);
    }
    r.result = 1;
    keepWatchValues();
    return r;
}

// Compares without updating the stored values, so it keeps returning true after a change until
// refreshWatches takes the new ones.
bool PlayerVMDebugger::watchesChanged()
{
    for (const Watch& w : m_watches)
        if (!SameValue(readSlot(w.holder, w.slot), w.value))
            return true;
    return false;
}

void PlayerVMDebugger::refreshWatches()
{
    if (m_watches.empty())
        return;
    for (Watch& w : m_watches)
        w.value = readSlot(w.holder, w.slot);
    // The new values replace the old ones in the table too, or a newly stored object could be
    // collected while the watch still compares against it.
    keepWatchValues();
}

void PlayerVMDebugger::keepWatchValues()
{
    GC* gc = core()->getGC();
    // Room for the four atoms of each watch and two more: 3 watches ask for 14.
    AtomTableObject* kept = AtomTableObject::create(gc, int32_t(m_watches.size() * 4 + 2));
    for (const Watch& w : m_watches) {
        // Doubles are included because such an atom points to a box on the heap; integers and
        // booleans carry their value in the atom and need no holding.
        for (Atom a : {w.object, w.holder, w.value, w.name->toAtom()})
            if (!isNull(a) && (atomKind(a) == kObjectType || atomKind(a) == kStringType ||
                               atomKind(a) == kNamespaceType || atomKind(a) == kDoubleType))
                kept->add(a, a);
    }
    // The whole table is replaced, which drops the entries of earlier values in one step.
    GC::writeBarrier(gc, this, &m_watchValues, kept);
}

// ---- setting variables

void PlayerVMDebugger::SetVariable(uint64_t parent, const std::string& name, const ScriptTypedText& text)
{
    const Atom value = parseTypedValue(text);
    if (parent == 0) {
        // A local of the innermost frame by its name, else an argument.
        DebugFrameView* frame = getFrame(0);
        if (!frame)
            return;
        Atom* values = nullptr;
        int32_t args = 0, locals = 0;
        // Only the counts matter here; the second call overwrites values.
        frame->arguments(&values, &args);
        frame->locals(&values, &locals);
        auto named = [&](int32_t reg) {
            String* n = nullptr;
            return frame->registerName(reg, &n) && n && n != core()->constantString(AvmCore::kUndefinedString) &&
                   Utf8Text(n) == name;
        };
        for (int32_t i = 0; i < locals; ++i)
            if (named(1 + args + i)) {
                // setLocal takes the position among the locals, not the register: with 2
                // arguments, register 4 is local 1.
                frame->setLocal(i, value);
                return;
            }
        for (int32_t i = 0; i < args; ++i)
            if (named(1 + i)) {
                frame->setArgument(i, value);
                return;
            }
        // Only the frame's registers are tried; a name that is a member of the receiver is not set
        // through parent 0.
        return;
    }
    const Atom object = pinnedValue(parent);
    Atom holder = undefinedAtom;
    Multiname mn;
    // If no member has the name, holder is the object itself and the assignment below is tried on
    // it.
    if (!isObjectAtom(object) || !findMember(object, name, &holder, &mn) || !isObjectAtom(holder))
        return;
    Toplevel* top = objectOf(holder)->toplevel();
    // A setter that throws changes nothing more: the report says what was asked.
    uint32_t flags = 0;
    // Assigning can run a setter, so it goes through evaluate and its time limit; flags is
    // required by the call and is not reported.
    evaluate(setterTimeout, &flags, [&] {
        top->setproperty(holder, &mn, value, toVTable(top, holder));
        return undefinedAtom;
    });
}
