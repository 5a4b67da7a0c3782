#pragma once
// Raising a Stage3D script error by id, class and decimal arguments; without a toplevel a
// check only answers false.
#include <cstdint>
#include <initializer_list>

namespace corvex {
class Toplevel;
}

namespace kestrel_stage3d {

// Answers false when toplevel is null; raises otherwise (class numbers of corvex::Toplevel).
bool FailCheck(corvex::Toplevel* toplevel, int32_t classNumber, int32_t id, std::initializer_list<int64_t> args = {});
[[noreturn]] void RaiseError(corvex::Toplevel* toplevel, int32_t classNumber, int32_t id,
                             std::initializer_list<int64_t> args = {});

}  // namespace kestrel_stage3d
