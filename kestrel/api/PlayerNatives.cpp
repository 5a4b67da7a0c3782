#include "kestrel/api/PlayerNatives.h"

#include <string>

#include "kestrel/api/PlayerAvmCore.h"
#include "vm/builtins/String.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

void trace(MethodEnv* env, ScriptObject*, int32_t restc, const Atom* restv)
{
    AvmCore* core = env->core();
    // The line is made in collected strings first: a conversion that throws writes nothing.
    String* line = core->internConstantStringLatin1("");
    String* space = core->internConstantStringLatin1(" ");
    for (int32_t i = 0; i < restc; i++) {
        if (i)
            line = String::concat(core, line, space);
        line = String::concat(core, line, core->string(restv[i]));
    }
    StringUTF8Buffer text(line);
    // A line break inside the text starts another line of the output.
    std::string all(text.c_str(), size_t(text.length()));
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
        static_cast<PlayerAvmCore*>(core)->traceLine(all.substr(start, nl - start));
    static_cast<PlayerAvmCore*>(core)->traceLine(all.substr(start));
}

} // namespace kestrel_api
