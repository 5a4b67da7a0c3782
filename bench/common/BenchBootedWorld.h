// A core with the builtin classes booted, for benchmarks that run the builtin library.
#pragma once

#include <memory>
#include <vector>

#include "bench/common/BenchArrayWorld.h"
#include "vm/core/CodeContext.h"
#include "vm/core/Toplevel.h"

// Boots a core with its builtin library on an entered collector and keeps the resulting toplevel
// alive. The core makes its toplevels without worker classes, and the factory creates and owns the
// code contexts that tie a domain environment to its compatibility settings.
class BenchBootedCore : public BenchCore {
public:
    explicit BenchBootedCore(corvex::GC* gc) : BenchCore(gc) {}
    corvex::Toplevel* createToplevel(corvex::AbcEnv*) override {
        return new (getGC(), corvex::Toplevel::kAllocFlags) BenchToplevel(this);
    }
};

class BenchCodeContext : public corvex::CodeContext {
public:
    BenchCodeContext(corvex::DomainEnv* env, corvex::BugCompatibility* b) : m_env(env), m_bugs(b) {}
    corvex::BugCompatibility* bugCompatibility() const override { return m_bugs; }
    corvex::DomainEnv* domainEnv() const override { return m_env; }

private:
    corvex::DomainEnv* m_env;
    corvex::BugCompatibility* m_bugs;
};

class BenchCodeContextFactory : public corvex::CodeContextFactory {
public:
    corvex::CodeContext* create(corvex::DomainEnv* env, corvex::BugCompatibility* b) override {
        // Held by pointer, so growth of the vector leaves the contexts already handed out at their
        // addresses.
        made.push_back(std::make_unique<BenchCodeContext>(env, b));
        return made.back().get();
    }
    // In order of creation: runOurs takes the domain environment of the first one as the base for
    // each program's own.
    std::vector<std::unique_ptr<BenchCodeContext>> made;
};

// The booted core and its toplevel; kept.objects[0] holds the toplevel, the others are
// the benchmark's own.
struct BenchBootedWorld {
    BenchBootedWorld() : core(new BenchBootedCore(entered.gc)), kept(entered.gc) {
        // The builtin pool is set up before the toplevel that is made from it.
        core->initBuiltinPool(0);
        toplevel = core->initToplevel(&factory);
        kept.objects[0] = toplevel;
    }
    // Declared first because core and kept are both initialised from its collector.
    BenchGC entered;
    BenchBootedCore* core;
    BenchArrayWorld::Kept kept;
    BenchCodeContextFactory factory;
    corvex::Toplevel* toplevel = nullptr;
};
