#pragma once
// How Stage3D joins the player: its script block is added to every world, the stage's
// stage3Ds getter makes the four layers through it, and each machine's host runs the
// layers' context requests once a frame.
namespace kestrel_stage3d {

class Stage3DView;

// Once per process, before the first machine boots (later calls do nothing).
void RegisterStage3D();
// Serves every layer's requests through `view` instead of the stage's own (tests); null
// restores the stage's. Not owned.
void SetStage3DViewOverride(Stage3DView* view);

}  // namespace kestrel_stage3d
