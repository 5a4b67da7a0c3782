#pragma once
// The commands a movie sends to the standalone player ("FSCommand:quit", "FSCommand:fullscreen",
// "FSCommand:trapAllKeys", "FSCommand:allowscale", "FSCommand:exec", "FSCommand:showmenu"):
// their parsing, and the starting of a program from the player's fscommand folder.
#include <string>

// What a recognised command asks of the player.
struct FSCommandRequest {
    enum Kind { kNone, kQuit, kFullScreen, kTrapAllKeys, kAllowScale, kExec, kShowMenu };
    Kind kind = kNone;
    bool toggle = false;  // "fullscreen" with "toggle"
    bool value = false;   // the boolean argument
    std::string program;  // "exec": the file name, already checked
};

// Parses a command and its argument (booleans as CorePlayer::ParseBool reads them); kind kNone for anything not meant for this player
// (no "FSCommand:" prefix, an unknown name, an "exec" name that could leave the folder).
FSCommandRequest ParseFSCommand(const char* command, const char* argument);

// The folder holding the running executable, with a trailing '/'; "" when unknown.
std::string ExecutableFolder();

// The fscommand folder for an executable folder: "../../../fscommand/" from it (beside an
// application bundle) when that exists, else "fscommand/" inside it; "" when neither exists.
std::string FSCommandFolder(const std::string& executableFolder);

// Starts `program` of `folder` without a shell and without waiting for it; false when it is
// not an executable file there or could not be started.
bool LaunchFSCommandProgram(const std::string& folder, const std::string& program);
