#pragma once
// What a movie's view hands to the movie's scripts: its buttons' actions to run, the key state,
// keys and mouse events for ActionScript 1 and 2 listeners and clip events.
class ScriptedDisplayList;

namespace coreplayer {
class View;
}

// `scripts` outlives the view's use of the links.
void LinkViewToScripts(coreplayer::View& view, ScriptedDisplayList& scripts);
