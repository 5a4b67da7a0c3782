#pragma once
// The player's settings panel for the movie's site, as a dialog of the toolkit: the camera and
// microphone answer, the local storage the site may keep, the microphone and camera chosen, the
// microphone's volume and echo reduction, hardware acceleration, and a help link.
struct SettingsPanelState;

// Shows the panel on the tab `state.panel` names (privacy for those it has no tab of) with what
// `state` holds; true when the user closed it with OK, the changes then in `state`.
bool RunSettingsPanelDialog(SettingsPanelState& state);
