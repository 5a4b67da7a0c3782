// Running one benchmark program in our virtual machine and the same program in node,
// each timed in processor time around the program's own run: the parts that the
// script-against-node benchmarks share.
#pragma once


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/common/BenchBootedWorld.h"
#include "bench/common/NodeRun.h"
#include "vm/builtins/String.h"
#include "vm/core/Domain.h"
#include "vm/core/DomainEnv.h"
#include "vm/core/ExceptionFrame.h"
#include "vm/core/MethodEnv.h"
#include "vm/core/ScriptObject.h"
#include "vm/exec/CodeBuffer.h"
#include "vm/exec/Multiname.h"

namespace benchnode {

using namespace corvex;

struct Program {
    const char* name;
    const uint8_t* abc;
    size_t length;
    const char* jsDir = nullptr;  // where NAME.js is, when not in the benchmark's own folder
};

inline std::string textOf(String* s) {
    std::string out;
    for (int32_t i = 0; i < s->length(); i++) out += char(s->charAt(i));
    return out;
}

// The text of a thrown value; for an error object its message as well.
inline std::string describe(BenchBootedWorld& w, Atom thrown) {
    AvmCore* core = w.core;
    std::string out;
    ExceptionFrame frame;
    frame.beginTry(core);
    if (fsetjmp(frame.jmpbuf) == 0) {
        out = textOf(core->string(thrown));
        if (isObjectAtom(thrown)) {
            Multiname name(core->builtinTraits(BUILTIN_object)->ns(), core->internStringLatin1("message"));
            ScriptObject* o = static_cast<ScriptObject*>(atomPtr(thrown));
            out += ": " + textOf(core->string(w.toplevel->getproperty(thrown, &name, o->vtable())));
        }
        frame.endTry();
    } else {
        frame.beginCatch();
    }
    return out;
}

// The API version the programs are loaded with: their public names are in its public
// namespace, which is not the unversioned one of the builtin types.
constexpr int32_t kProgramApi = 76;

inline Run runOurs(BenchBootedWorld& w, const Program& p) {
    AvmCore* core = w.core;
    Run run;
    ExceptionFrame frame;
    frame.beginTry(core);
    if (fsetjmp(frame.jmpbuf) == 0) {
        Domain* domain = Domain::create(core, core->builtinDomain());
        DomainEnv* domainEnv = DomainEnv::create(core, domain, w.factory.made.at(0)->domainEnv());
        domainEnv->setToplevel(w.toplevel);
        w.kept.objects.push_back(domainEnv);
        CodeContext* context = w.factory.create(domainEnv, core->builtinBugCompatibility());
        CodeBuffer* code = CodeBuffer::copyOf(core->getGC(), p.abc, p.length);
        ScriptEnv* env = core->handleActionBlock(code, w.toplevel, domain, context, kProgramApi);
        w.kept.objects.push_back(env);
        const double start = processMilliseconds();
        core->runScript(env);
        run.ms = processMilliseconds() - start;
        Multiname name(core->getPublicNamespace(kProgramApi), core->internStringLatin1("result"));
        ScriptObject* global = env->global();
        run.result = textOf(core->string(w.toplevel->getproperty(global->toAtom(), &name, global->vtable())));
        frame.endTry();
    } else {
        frame.beginCatch();
        run.ms = -1;
        run.error = "uncaught: " + describe(w, core->exceptionInFlight->atom);
    }
    return run;
}

}  // namespace benchnode
