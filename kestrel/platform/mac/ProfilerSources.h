#pragma once
// What the profiler's screenshots and display-list dumps show of a player: the canvas its
// display list paints into and the root of that list. Asked on the player's thread only.
class Canvas;
class CorePlayer;
class SObject;

Canvas* ProfilerStageCanvas(CorePlayer* player);
const SObject* ProfilerDisplayRoot(CorePlayer* player);
// Gives the process's profiler server both sources.
void InstallProfilerSources();
