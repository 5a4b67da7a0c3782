#pragma once
// What the debugger's walk over a script value's members reports to: the writer of a
// reply's records, and the finder of the object that holds a named member.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "vm/core/Atom.h"

class DataRecorder;
class PlayerVMDebugger;

namespace corvex {
class MethodInfo;
}

namespace kestrel_api {

// Flag bits of the records of script values.
enum ScriptRecordFlag : uint32_t {
    kRecordReadOnly = 0x4,
    kRecordDynamic = 0x20000,
    kRecordException = 0x40000,
    kRecordHasGetter = 0x80000,
    kRecordHasSetter = 0x100000,
    kRecordClassLevel = 0x200000,
    kRecordConstant = 0x400000,
    kRecordPrivate = 0x800000,
    kRecordProtected = 0x1000000,
    kRecordInternal = 0x1800000,
    kRecordNamespaced = 0x2000000,
    kRecordClassScope = 0x4000000,
};

class ScriptMemberVisitor {
public:
    virtual ~ScriptMemberVisitor() = default;
    // holder: the object walked when the member was met.
    virtual void variable(corvex::Atom holder, const std::string& name, uint32_t flags, corvex::Atom value,
                          bool force) = 0;
    virtual void method(corvex::Atom holder, const std::string& name, uint32_t flags, corvex::MethodInfo* m) = 0;
    virtual void accessor(corvex::Atom holder, const std::string& name, uint32_t flags, uint32_t binding) = 0;
    // A class level begins (when the walk lists them): its members follow.
    virtual void heading(corvex::Atom holder, const std::string& className)
    {
        (void)holder;
        (void)className;
    }
};

// Writes each member as a record under parent; a name met again is left out.
class MemberWriter : public ScriptMemberVisitor {
public:
    MemberWriter(PlayerVMDebugger* debugger, DataRecorder& out, corvex::Atom parent);
    void variable(corvex::Atom holder, const std::string& name, uint32_t flags, corvex::Atom value,
                  bool force) override;
    void method(corvex::Atom holder, const std::string& name, uint32_t flags, corvex::MethodInfo* m) override;
    void accessor(corvex::Atom holder, const std::string& name, uint32_t flags, uint32_t binding) override;
    void heading(corvex::Atom holder, const std::string& className) override;

private:
    // True the first time the name is met.
    bool firstTime(const std::string& name);

    PlayerVMDebugger* m_debugger;
    DataRecorder& m_out;
    corvex::Atom m_parent;
    std::unordered_set<std::string> m_names;
};

// Finds the object that holds a member of the name: exactly, or else by its local name
// (the last part of a qualified name), whose full name it then keeps.
class MemberFinder : public ScriptMemberVisitor {
public:
    explicit MemberFinder(std::string searched) : m_searched(std::move(searched)) {}
    void variable(corvex::Atom holder, const std::string& name, uint32_t, corvex::Atom, bool) override
    {
        met(holder, name);
    }
    void method(corvex::Atom holder, const std::string& name, uint32_t, corvex::MethodInfo*) override
    {
        met(holder, name);
    }
    void accessor(corvex::Atom holder, const std::string& name, uint32_t, uint32_t) override { met(holder, name); }

    // The holder and the name to look the member up by; undefined when none was met.
    corvex::Atom holder() const { return m_exact != corvex::undefinedAtom ? m_exact : m_byLocal; }
    const std::string& name() const { return m_exact != corvex::undefinedAtom ? m_searched : m_qualified; }

private:
    void met(corvex::Atom holder, const std::string& name);

    std::string m_searched;
    std::string m_qualified;
    corvex::Atom m_exact = corvex::undefinedAtom;
    corvex::Atom m_byLocal = corvex::undefinedAtom;
};

// Walks the members of each scope entry it is given with the inner visitor, so that a
// finder sees what the stopped code's scopes hold.
class ScopeMemberWalker : public ScriptMemberVisitor {
public:
    ScopeMemberWalker(PlayerVMDebugger* debugger, ScriptMemberVisitor& inner) : m_debugger(debugger), m_inner(inner) {}
    void variable(corvex::Atom holder, const std::string& name, uint32_t flags, corvex::Atom value,
                  bool force) override;
    void method(corvex::Atom, const std::string&, uint32_t, corvex::MethodInfo*) override {}
    void accessor(corvex::Atom, const std::string&, uint32_t, uint32_t) override {}

private:
    PlayerVMDebugger* m_debugger;
    ScriptMemberVisitor& m_inner;
};

}  // namespace kestrel_api
