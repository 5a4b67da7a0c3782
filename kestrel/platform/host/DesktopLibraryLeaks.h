#pragma once
// The desktop libraries keep what they load for the life of the process (font lists, the
// session bus connection, type tables) and never free it: the leak checker of sanitizer builds
// is told to look past them, in the player and in tests that run the toolkit in-process.

inline const char* DesktopLibraryLeakSuppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libpango\n"
           "leak:libharfbuzz.so\n"
           "leak:libcairo.so\n";
}
