// A fixture that makes types from ABC trait declarations: a block of public names and
// methods, the builtin types the slots name, and types whose declarations are given.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "gc/GCRoot.h"
#include "vm/core/Traits.h"
#include "vm/core/TraitsBindings.h"
#include "vm/core/tests/TestErrorClasses.h"
#include "vm/core/tests/VMTestCore.h"
#include "vm/exec/AbcParser.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/DomainMgr.h"
#include "vm/exec/Multiname.h"
#include "vm/exec/PoolObject.h"
#include "vm/exec/tests/AbcWriter.h"

namespace corvex {
namespace {

using test::AbcWriter;
using test::ByteWriter;
using test::TraitSpec;


struct Capture : OutputStream {
    void write(const char* t) override { text += t; }
    void write(const char* t, size_t n) override { text.append(t, n); }
    std::string text;
};

class TraitsBindingsTest : public VMTest, public Traits::InterfaceSource {
protected:
    void SetUp() override {
        VMTest::SetUp();
        holder = new TestToplevelHolder(core);
        keeper = new KeptObjects(gc.get());
        core->setConsoleStream(&console);
    }
    // Also run by the base's set-up before anything exists.
    void TearDown() override {
        if (core) core->setConsoleStream(nullptr);
        delete keeper;
        delete holder;
        keeper = nullptr;
        holder = nullptr;
        VMTest::TearDown();
    }

    // ---- the block: public names, a few methods, the builtin type names
    uint32_t name(const std::string& n, uint32_t ns = 0) {
        if (!ns) ns = pub();
        auto key = n + "@" + std::to_string(ns);
        auto it = names.find(key);
        if (it != names.end()) return it->second;
        return names[key] = w.qname(ns, w.addString(n));
    }
    uint32_t pub() {
        if (!publicNs) publicNs = w.addNamespace(0x16, w.addString(""));
        return publicNs;
    }
    // The block, with 'methods' method descriptions.
    PoolObject* finishPool(int methods = 8) {
        for (const char* n : {"int", "uint", "Number", "Boolean", "String", "Object", "Namespace"}) name(n);
        // The public names the tests declare.
        for (const char* n : {"f", "g", "h", "m", "x", "y", "s", "i", "n", "v", "d", "j", "k", "z", "any", "new", "fin",
                              "other", "p", "e", "C", "D", "fn"})
            name(n);
        for (int i = 0; i < methods; i++) w.addMethod(AbcWriter::Method());
        std::vector<uint8_t> bytes = w.finish();
        PoolObject* pool =
            AbcParser::decodeAbc(core, CodeBuffer::copyOf(gc.get(), bytes.data(), bytes.size()), holder->toplevel,
                                 nullptr, nullptr, 0);
        keeper->objects.push_back(pool);
        return pool;
    }
    // The builtin types the slots name, as plain types with their codes.
    void makeBuiltins(PoolObject* pool) {
        const std::pair<const char*, BuiltinType> builtins[] = {
            {"int", BUILTIN_int},         {"uint", BUILTIN_uint},     {"Number", BUILTIN_number},
            {"Boolean", BUILTIN_boolean}, {"String", BUILTIN_string}, {"Object", BUILTIN_object},
            {"Namespace", BUILTIN_namespace}};
        for (const auto& [n, code] : builtins) {
            Traits* t = code == BUILTIN_object ? objectTraits(pool) : plain(pool, nullptr);
            t->builtinType = uint8_t(code);
            define(pool, name(n), t);
        }
    }
    // Type names of a block resolve through its private definitions, as the reader
    // registers a block's classes.
    void define(PoolObject* pool, uint32_t index, Traits* t) {
        types[{pool, index}] = t;
        Multiname m;
        pool->parseMultiname(m, index);
        core->domainMgr()->addNamedInstanceTraits(pool, m.name, m.getNamespace(), t);
    }
    Traits* typeOf(PoolObject* pool, const char* n) { return types[{pool, name(n)}]; }
    Traits* objectTraits(PoolObject* pool) {
        if (!object) {
            object = plain(pool, nullptr);
            resolve(object);
        }
        return object;
    }
    Traits* plain(PoolObject* pool, Traits* base) {
        Traits* t = Traits::newTraits(core, pool, base, 32, 0, nullptr, TRAITSTYPE_INSTANCE);
        keeper->objects.push_back(t);
        return t;
    }

    // A type whose declarations are 'traits', over a native record of 'size' bytes whose
    // slots start at 'slotsAt' (0: after the base).
    Traits* type(PoolObject* pool, Traits* base, const std::vector<TraitSpec>& traits, int32_t kind = TRAITSTYPE_INSTANCE,
                 const std::vector<Traits*>& interfaces = {}, uint32_t protectedNs = 0, uint16_t size = 32,
                 uint16_t slotsAt = 0) {
        ByteWriter b;
        if (kind == TRAITSTYPE_INSTANCE || kind == TRAITSTYPE_INTERFACE)
            test::writeInstanceInfo(b, 0, 0, protectedNs ? 0x08 : 0, protectedNs, {}, 0, traits);
        else if (kind == TRAITSTYPE_ACTIVATION)
            test::writeTraitList(b, traits);
        else
            test::writeTraitList(b.u30(0), traits);
        lists.push_back(b.bytes);
        const uint8_t* pos = lists.back().data();
        pending = interfaces;
        Traits* t = Traits::newTraits(core, pool, base, size, slotsAt, pos, kind, this);
        keeper->objects.push_back(t);
        if (protectedNs) t->setProtectedNamespace(pool->namespaces.get(protectedNs));
        return t;
    }
    void declaredInterfaces(Traits*, Traits::List& out) override {
        for (Traits* i : pending) out.append(i);
        pending.clear();
    }

    // The steps of resolution that the bindings serve: full bindings, then the layout.
    TraitsBindings* resolve(Traits* t) {
        TraitsBindings* b = TraitsBindings::build(t, holder->toplevel, TraitsBindings::kFull);
        t->layoutInstance(b);
        t->flags |= Traits::kResolved;
        return b;
    }
    String* nameString(PoolObject* pool, const std::string& n, uint32_t ns = 0) {
        Multiname m;
        pool->parseMultiname(m, name(n, ns));
        return m.name;
    }
    Namespace* nsOf(PoolObject* pool, uint32_t nsIndex = 0) {
        return core->getVersionedNamespace(pool->namespaces.get(nsIndex ? nsIndex : pub()), 76);
    }
    Binding lookup(TraitsBindings* b, PoolObject* pool, const std::string& n, uint32_t ns = 0) {
        return b->findBinding(nameString(pool, n, ns), nsOf(pool, ns));
    }
    CaughtError buildFails(Traits* t, TraitsBindings::Mode mode = TraitsBindings::kFull) {
        Toplevel* toplevel = holder->toplevel;
        return catchScriptError(core, [&] { TraitsBindings::build(t, toplevel, mode); });
    }

    AbcWriter w;
    uint32_t publicNs = 0;
    std::map<std::string, uint32_t> names;
    std::map<std::pair<const PoolObject*, uint32_t>, Traits*> types;
    std::deque<std::vector<uint8_t>> lists;
    std::vector<Traits*> pending;
    Traits* object = nullptr;
    TestToplevelHolder* holder = nullptr;
    KeptObjects* keeper = nullptr;
    Capture console;
};

}  // namespace
}  // namespace corvex
