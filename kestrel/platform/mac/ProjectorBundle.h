#pragma once
// A player program that carries its own movie, as an application bundle carries one: for the
// program <prefix>/bin/kestrel-player the movie is <prefix>/share/kestrel-player/movie.swf,
// and <prefix> is the bundle. Such a player opens that movie at start-up and no other.
#include <string>

struct ProjectorBundle {
    std::string bundle;  // the prefix folder, without a trailing '/'
    std::string movie;   // the movie's path
};

// For the folder holding the program (ExecutableFolder()); false when it carries no movie.
bool FindProjectorBundle(const std::string& programFolder, ProjectorBundle* out);
