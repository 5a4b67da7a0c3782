// TEMPORARY, until the execution manager gives methods their implementation on first
// call: the interpreter for every method of a pool that has a body, verified when the
// method is first called.
#pragma once

namespace corvex {

class PoolObject;

// Natives and methods without a body are left alone. A method that has an entry
// already keeps it.
void installFirstCallInterpreter(PoolObject* pool);

}  // namespace corvex
