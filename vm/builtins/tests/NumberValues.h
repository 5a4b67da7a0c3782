// The doubles the number and string tests name.
#pragma once

#include <limits>

namespace corvex::test {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

}  // namespace corvex::test
