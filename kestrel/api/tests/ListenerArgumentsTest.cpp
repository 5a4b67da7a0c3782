// A listener passes many values to one call: every value arrives, interpreted or compiled.
#include <gtest/gtest.h>

#include <string>

#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieBuilder.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace kestrel_api_test;

TEST(ListenerArguments, ATraceOfSixteenValuesFromAListener) {
    // Each entry pushes exactly one value from the event in local 1, so the argument count given
    // to the listener equals the number of entries appended.
    const char* const kValues[] = {"        getlocal1\n        getproperty type\n", "        getlocal1\n",
                                   "        getlocal1\n        getproperty bubbles\n",
                                   "        getlocal1\n        getproperty eventPhase\n"};
    std::string push;
    std::string expected = "x";
    // Fifteen pushed values plus the leading "x" make sixteen; the last, i = 14, gives 14 % 4 = 2,
    // so the line ends in " false".
    for (int i = 0; i < 15; i++) {
        push += kValues[i % 4];
        // These cases must keep the order of kValues. The phase is 2, at target, because the event
        // is dispatched on the very object that listens.
        expected += i % 4 == 0   ? " x"
                    : i % 4 == 1 ? " [Event type=\"x\" bubbles=false cancelable=false eventPhase=2]"
                    : i % 4 == 2 ? " false"
                                 : " 2";
    }
    // The listener is added before the dispatch, and the second getlocal0 of the last part stays
    // on the stack as the receiver of dispatchEvent.
    const std::string ctor =
        "        getlocal0\n        pushstring \"x\"\n        getlocal0\n        getproperty onX\n"
        "        callpropvoid addEventListener, 2\n"
        "        getlocal0\n        findpropstrict \"kestrel.events\"::Event\n"
        "        pushstring \"x\"\n        constructprop \"kestrel.events\"::Event, 1\n"
        "        callpropvoid dispatchEvent, 1\n";
    MovieSpec spec;
    spec.source = DocumentSource(ctor, TracingListener("onX", "x", push, 15));
    for (int jit : {0, 2}) {
        Movie m;
        // Set before Load, since the constructor that dispatches runs during it.
        m.host.SetScriptExecution(jit, 1);
        m.Load(BuildMovie(spec));
        // Fatal on a wrong count, because m.lines[0] is read next.
        ASSERT_EQ(m.lines.size(), 1u) << "as3jit " << jit << "\n" << Joined(m.lines);
        EXPECT_EQ(m.lines[0], expected) << "as3jit " << jit;
    }
}
