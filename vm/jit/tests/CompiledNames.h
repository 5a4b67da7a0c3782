// A listener that keeps the names of the methods compiled, for tests that must know a
// method ran as compiled code.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "vm/builtins/String.h"
#include "vm/exec/MethodInfo.h"
#include "vm/jit/codegen/JitListener.h"

namespace corvex::testing {

class CompiledNames : public JitListener {
public:
    void codeGenerated(MethodInfo* m, const std::vector<CodeRange>&, const std::vector<SourcePosition>&) override {
        names.insert(StringUTF8Buffer(m->getMethodName()).c_str());
    }
    std::set<std::string> names;
};

}  // namespace corvex::testing
