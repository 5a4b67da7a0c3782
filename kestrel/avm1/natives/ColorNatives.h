#pragma once
// The colour classes: Color and kestrel.geom.ColorTransform.

namespace avm1 {

class Interpreter;

namespace natives {
void InstallColors(Interpreter& in);
}  // namespace natives

}  // namespace avm1
