#include "tools/abcrun/ShellNatives.h"

#include <cstdio>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/MethodEnv.h"

namespace abcrun {

void print(corvex::MethodEnv* env, corvex::ScriptObject*, int32_t restc, const corvex::Atom* restv) {
    corvex::AvmCore* core = env->core();
    // The line is made in collected strings before anything is written: a conversion
    // that throws leaves nothing behind and prints nothing.
    corvex::String* line = core->internConstantStringLatin1("");
    corvex::String* space = core->internConstantStringLatin1(" ");
    for (int32_t i = 0; i < restc; i++) {
        if (i) line = corvex::String::concat(core, line, space);
        line = corvex::String::concat(core, line, core->string(restv[i]));
    }
    corvex::StringUTF8Buffer text(line);
    std::fwrite(text.c_str(), 1, size_t(text.length()), stdout);
    std::fputc('\n', stdout);
}

}  // namespace abcrun
