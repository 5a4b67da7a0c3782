/*
 * Turns a structural fault into a VerifyError, or into an abort when there is no toplevel.
 */
#include "vm/exec/AbcBytes.h"

#include <cstdio>
#include <cstdlib>

#include "vm/core/Toplevel.h"

namespace corvex {

void abcVerifyFailed(Toplevel* toplevel, int32_t id, String* a1, String* a2) {
    if (toplevel) {
        // Each throw leaves the function, so the first match wins.
        if (a2) toplevel->throwVerifyError2(id, a1, a2);
        if (a1) toplevel->throwVerifyError1(id, a1);
        toplevel->throwVerifyError(id);
    }
    std::fprintf(stderr, "internal error: the program's own ABC block is malformed (VerifyError %d)\n", int(id));
    std::abort();
}

}  // namespace corvex
