/*
 * Checks how a command and its argument become a request, and how a named program is then found
 * and started. The first test runs a table through ParseFSCommand. The second builds an
 * application's folder tree in a scratch folder, has FSCommandFolder find the program folder from
 * the executable's path, and hands that folder to LaunchFSCommandProgram. A started program proves
 * that it ran by creating a marker file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/FSCommands.h"
#include "kestrel/platform/mac/tests/DesktopSession.h"

using kestrel::testing::ScratchFolder;

namespace {

TEST(FSCommands, CommandsAndTheirArguments)
{
    using R = FSCommandRequest;
    // The toggle and value flags are separate: "TOGGLE" sets toggle and leaves value false, while
    // "true", "2" and "yes" set value. A refused exec argument gives kNone with an empty program,
    // not kExec with a bad name.
    struct Case {
        const char* command;
        const char* argument;
        R::Kind kind;
        bool toggle, value;
        const char* program;
    } cases[] = {
        {"FSCommand:quit", "", R::kQuit, false, false, ""},
        {"  fscommand:QUIT", nullptr, R::kQuit, false, false, ""},
        {"quit", "", R::kNone, false, false, ""},
        {"FSCommand:", "", R::kNone, false, false, ""},
        {"FSCOMMAND:FULLSCREEN", "TOGGLE", R::kFullScreen, true, false, ""},
        {"FSCommand:fullscreen", "true", R::kFullScreen, false, true, ""},
        {"FSCommand:fullscreen", "2", R::kFullScreen, false, true, ""},
        {"FSCommand:fullscreen", "off", R::kFullScreen, false, false, ""},
        {"FSCommand:allowscale", "0", R::kAllowScale, false, false, ""},
        {"FSCommand:allowscale", "yes", R::kAllowScale, false, true, ""},
        {"FSCommand:trapallkeys", "Yes", R::kTrapAllKeys, false, true, ""},
        {"FSCommand:showmenu", "false", R::kShowMenu, false, false, ""},
        {"FSCommand:exec", "tool.app", R::kExec, false, false, "tool.app"},
        {"FSCommand:exec", "run_me2", R::kExec, false, false, "run_me2"},
        {"FSCommand:exec", "../evil", R::kNone, false, false, ""},
        {"FSCommand:exec", "a/b", R::kNone, false, false, ""},
        {"FSCommand:exec", "two words", R::kNone, false, false, ""},
        {"FSCommand:exec", "..", R::kNone, false, false, ""},
        {"FSCommand:exec", "", R::kNone, false, false, ""},
        {"FSCommand:exec", nullptr, R::kNone, false, false, ""},
        {"FSCommand:launch", "x", R::kNone, false, false, ""},
        {nullptr, "x", R::kNone, false, false, ""},
    };
    for (const Case& c : cases) {
        // The table holds null commands and arguments, and building a std::string from a null
        // pointer is undefined.
        SCOPED_TRACE(std::string(c.command ? c.command : "(null)") + " " + (c.argument ? c.argument : "(null)"));
        R r = ParseFSCommand(c.command, c.argument);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.toggle, c.toggle);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.program, c.program);
    }
}

TEST(FSCommands, ExecStartsProgramsOfTheFscommandFolderOnly)
{
    struct Case {
        const char* name;
        bool besideBundle;  // the folder three levels above the executable's
        bool executable;
        bool started;
    } cases[] = {
        {"beside the executable", false, true, true},
        {"beside the bundle", true, true, true},
        {"not executable", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        std::string exe = dir / "App/Contents/MacOS/";
        std::filesystem::create_directories(exe);
        // Three levels up from App/Contents/MacOS/ is the scratch folder itself, so the second
        // case puts fscommand/ next to App.
        std::string folder = c.besideBundle ? dir / "fscommand/" : exe + "fscommand/";
        std::filesystem::create_directories(folder);
        EXPECT_EQ(FSCommandFolder(exe), folder);
        std::string marker = dir / "ran";
        std::string program = folder + "tool.sh";
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is launched.
        std::ofstream(program) << "#!/bin/sh\ntouch '" << marker << "'\n";
        chmod(program.c_str(), c.executable ? 0755 : 0644);
        EXPECT_EQ(LaunchFSCommandProgram(folder, "tool.sh"), c.started);
        if (c.started) {
            // The script runs as its own process, so the marker may appear only after the launch
            // has returned.
            EXPECT_TRUE(shelltest::WaitFor([&] { return std::filesystem::exists(marker); }));
        }
        EXPECT_FALSE(LaunchFSCommandProgram(folder, "missing.sh"));
        // This path leads back to the tool.sh that exists, so in the first two cases the refusal
        // comes from the form of the name, not from a missing file.
        EXPECT_FALSE(LaunchFSCommandProgram(folder, "../fscommand/tool.sh"));
    }
    ScratchFolder empty;
    EXPECT_EQ(FSCommandFolder(empty.path() + "/"), "");
    EXPECT_EQ(FSCommandFolder(""), "");
    EXPECT_NE(ExecutableFolder(), "");
}

} // namespace
