#pragma once
// setInterval, setTimeout, clearInterval and clearTimeout over the player's script timers.

namespace avm1 {

class Interpreter;

void InstallIntervals(Interpreter& in);

} // namespace avm1
