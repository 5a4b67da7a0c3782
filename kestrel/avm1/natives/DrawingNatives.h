#pragma once
// The drawing methods of movie clips.

namespace avm1 {

class Interpreter;

namespace natives {
void InstallDrawing(Interpreter& in);
}  // namespace natives

}  // namespace avm1
