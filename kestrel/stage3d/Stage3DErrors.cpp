/*
 * Turns up to three integer arguments into decimal strings and throws the script error with them;
 * FailCheck adds the guard for callers that may have no toplevel.
 */
#include "kestrel/stage3d/Stage3DErrors.h"

#include <string>

#include "vm/builtins/String.h"
#include "vm/core/AvmCore.h"
#include "vm/core/Toplevel.h"

namespace kestrel_stage3d {

void RaiseError(corvex::Toplevel* toplevel, int32_t classNumber, int32_t id, std::initializer_list<int64_t> args)
{
    corvex::AvmCore* core = toplevel->core();
    corvex::String* s[3] = {};
    int32_t n = 0;
    for (int64_t a : args) {
        // Three slots exist, so a fourth argument is dropped; slots left unfilled are passed as
        // null.
        if (n == 3)
            break;
        s[n++] = core->newStringUTF8(std::to_string(a).c_str());
    }
    toplevel->throwErrorOfClass(classNumber, id, s[0], s[1], s[2]);
}

bool FailCheck(corvex::Toplevel* toplevel, int32_t classNumber, int32_t id, std::initializer_list<int64_t> args)
{
    if (toplevel)
        RaiseError(toplevel, classNumber, id, args);
    return false;
}

}  // namespace kestrel_stage3d
