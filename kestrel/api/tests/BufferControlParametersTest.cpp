// com.orvane.lanyard.mediacore.BufferControlParameters: what a movie's `new` puts in the record,
// the defaults, values kept unchecked, instances made over a record the engine filled, and
// Error 2004 from an instance with no record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/BufferControlParametersObject.h"
#include "kestrel/api/tests/support/BootedPlayerCore.h"
#include "kestrel/api/tests/support/DocumentSource.h"
#include "kestrel/api/tests/support/ScriptMovieHarness.h"

using namespace corvex;
using kestrel_api::BufferControlParametersData;
using kestrel_api::HalyardBufferControlParametersObject;

namespace {

constexpr const char* kClass = "com.orvane.lanyard.mediacore.BufferControlParameters";

// Script text that leaves a new BufferControlParameters of `args` on the stack.
std::string NewParameters(const std::vector<std::string>& args) {
    std::string s = "        findpropstrict \"com.orvane.lanyard.mediacore\"::BufferControlParameters\n";
    for (const std::string& a : args) s += "        pushdouble " + a + "\n";
    return s + "        constructprop \"com.orvane.lanyard.mediacore\"::BufferControlParameters, " +
           std::to_string(args.size()) + "\n";
}

// Traces both times of a new instance of `args`, then of the same instance after `set` ran on it.
std::string TraceBoth(const std::vector<std::string>& args, const std::string& set = "") {
    return NewParameters(args) + "        coerce_a\n        setlocal2\n" + set +
           kestrel_api_test::TraceLabelled("times", "        getlocal2\n        getproperty initialBufferTime\n"
                                                    "        getlocal2\n        getproperty playBufferTime\n", 2);
}

TEST(BufferControlParametersMovie, NewFillsTheRecordAndMissingArgumentsAreTheDefaults) {
    using kestrel_api_test::PlayDocument;
    const std::string body =
        TraceBoth({"1000", "5000"}) + TraceBoth({}) + TraceBoth({"750"}) +
        // Nothing is checked: an initial time over the play time, negatives and fractions stay.
        TraceBoth({"9000", "-1.5"}) +
        TraceBoth({"1000", "5000"}, "        getlocal2\n        pushdouble 2500.5\n        setproperty playBufferTime\n") +
        kestrel_api_test::TraceLabelled(
            "defaults",
            "        getlex \"com.orvane.lanyard.mediacore\"::BufferControlParameters\n"
            "        getproperty DEFAULT_INITIAL_BUFFER_TIME\n"
            "        getlex \"com.orvane.lanyard.mediacore\"::BufferControlParameters\n"
            "        getproperty DEFAULT_PLAY_BUFFER_TIME\n",
            2);
    const std::vector<std::string> lines = PlayDocument(body);
    EXPECT_EQ(lines, (std::vector<std::string>{"times 1000 5000", "times 2000 30000", "times 750 30000",
                                               "times 9000 -1.5", "times 1000 2500.5", "defaults 2000 30000"}))
        << kestrel_api_test::Joined(lines);
}

class BufferControlParameters : public kestrel_api_test::BootedPlayerCore {
protected:
    ClassClosure* Class() { return core_->findClassByName(kClass); }
    double Get(Atom o, const char* name) {
        return AvmCore::number(top()->getpublicproperty(o, core_->internStringLatin1(name)));
    }
};

TEST_F(BufferControlParameters, TheConstructorsRecordIsWhatTheEngineReads) {
    ASSERT_NE(Class(), nullptr);
    Atom argv[] = {nullObjectAtom, core_->doubleToAtom(1000), core_->doubleToAtom(5000)};
    Atom made = 0;
    ASSERT_EQ(Thrown([&] { made = Class()->construct(2, argv); }), "");
    const BufferControlParametersData* record = static_cast<HalyardBufferControlParametersObject*>(atomPtr(made))->parameters;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->initialBufferTime, 1000);
    EXPECT_EQ(record->playBufferTime, 5000);
    EXPECT_EQ(record->getUserData(), nullptr);
}

TEST_F(BufferControlParameters, AWrappedRecordIsKeptAsGivenAndNoRecordThrows) {
    ASSERT_NE(Class(), nullptr);
    // The constructor does not run: the instance holds the very record, not one of the defaults.
    auto* record = new BufferControlParametersData(4000, 12000);
    int owner = 0;
    record->setUserData(&owner);
    HalyardBufferControlParametersObject* wrapped = kestrel_api::WrapBufferControlParameters(Class(), record);
    EXPECT_EQ(wrapped->parameters, record);
    EXPECT_EQ(Get(wrapped->toAtom(), "initialBufferTime"), 4000);
    EXPECT_EQ(Get(wrapped->toAtom(), "playBufferTime"), 12000);
    EXPECT_EQ(record->getUserData(), &owner);

    HalyardBufferControlParametersObject* defaults = kestrel_api::CreateDefaultBufferControlParameters(Class());
    ASSERT_NE(defaults->parameters, nullptr);
    EXPECT_EQ(Get(defaults->toAtom(), "initialBufferTime"), 2000);
    EXPECT_EQ(Get(defaults->toAtom(), "playBufferTime"), 30000);

    Atom bare = kestrel_api::WrapBufferControlParameters(Class(), nullptr)->toAtom();
    for (const char* p : {"initialBufferTime", "playBufferTime"}) {
        EXPECT_EQ(Thrown([&] { Get(bare, p); }), "Error: Error #2004: One of the parameters is invalid.") << p;
        EXPECT_NE(Thrown([&] { top()->setpublicproperty(bare, core_->internStringLatin1(p), core_->doubleToAtom(1)); }),
                  "")
            << p;
    }
}

}  // namespace
