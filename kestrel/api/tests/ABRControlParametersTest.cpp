// com.orvane.lanyard.mediacore.ABRControlParameters: the defaults, the constructor's order of
// arguments against the record's fields, values kept unchecked, instances made over a record
// the engine filled, and Error 2004 from an instance with no record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/api/ABRControlParametersObject.h"
#include "kestrel/api/tests/support/BootedPlayerCore.h"

using namespace corvex;
using kestrel_api::ABRControlParametersData;
using kestrel_api::HalyardABRControlParametersClass;

namespace {

constexpr const char* kClass = "com.orvane.lanyard.mediacore.ABRControlParameters";

// The eight properties in the constructor's order.
const char* const kProperties[] = {"initialBitRate",      "minBitRate",          "maxBitRate",
                                   "policy",              "minTrickPlayBitRate", "maxTrickPlayBitRate",
                                   "maxTrickPlayBandwidthUsage", "maxPlayoutRate"};

// The helpers turn script values into doubles and back, so the tests can compare whole property
// lists as plain numbers.
class ABRControlParameters : public kestrel_api_test::BootedPlayerCore {
protected:
    ClassClosure* Class() { return core_->findClassByName(kClass); }
    Atom New(const std::vector<double>& args) {
        // The first slot is the receiver's and stays out of the count: New({}) passes one atom
        // with a count of 0.
        std::vector<Atom> argv{nullObjectAtom};
        for (double a : args) argv.push_back(core_->doubleToAtom(a));
        return Class()->construct(int(args.size()), argv.data());
    }
    double Get(Atom o, const char* name) {
        return AvmCore::number(top()->getpublicproperty(o, core_->internStringLatin1(name)));
    }
    void Set(Atom o, const char* name, double v) {
        top()->setpublicproperty(o, core_->internStringLatin1(name), core_->doubleToAtom(v));
    }
    // Values come in the order of kProperties, which the expected lists must follow.
    std::vector<double> All(Atom o) {
        std::vector<double> values;
        for (const char* p : kProperties) values.push_back(Get(o, p));
        return values;
    }
};

TEST_F(ABRControlParameters, ArgumentsFillTheirFieldsAndTheRestKeepTheirDefaults) {
    ASSERT_EQ(Thrown([&] { ASSERT_NE(Class(), nullptr); }), "");
    // Each row pairs the arguments with the eight values read back; a short row leaves the tail at
    // its defaults. In the last row -1 stays -1 as the policy but reads back as 4294967295, which
    // is 2^32 - 1, as minTrickPlayBitRate.
    const struct {
        std::vector<double> args, values;
    } cases[] = {
        {{}, {0, 0, 2147483647, 1, 0, 2147483647, 2147483647, 1}},
        {{1000, 200, 5000, 2}, {1000, 200, 5000, 2, 0, 2147483647, 2147483647, 1}},
        {{1, 2, 3, 0, 4, 5, 6, 2.5}, {1, 2, 3, 0, 4, 5, 6, 2.5}},
        // Nothing is checked: a minimum over the maximum stays; the script's conversion wraps.
        {{0, 9000, 10, -1, -1}, {0, 9000, 10, -1, 4294967295, 2147483647, 2147483647, 1}},
    };
    for (const auto& c : cases) {
        Atom made = 0;
        ASSERT_EQ(Thrown([&] { made = New(c.args); }), "") << c.args.size();
        // Exact comparison works because the whole numbers used, 2.5 and 0.5 have exact double
        // values.
        EXPECT_EQ(All(made), c.values) << c.args.size();
    }
    // The fields the constructor filled are what the engine reads.
    Atom made = New({7, 8, 9, 2, 10, 11, 12, 0.5});
    // Looks past the script getters at the native record, so a getter and a constructor that
    // swapped the same two fields could not hide it.
    auto* record = static_cast<kestrel_api::HalyardABRControlParametersObject*>(atomPtr(made))->parameters;
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->initialBitRate, 7u);
    EXPECT_EQ(record->maxBitRate, 9u);
    EXPECT_EQ(record->policy, 2);
    EXPECT_EQ(record->minTrickPlayBitRate, 10u);
    EXPECT_EQ(record->maxTrickPlayBandwidthUsage, 12u);
    EXPECT_EQ(record->maxPlayoutRate, 0.5);
    EXPECT_EQ(record->getUserData(), nullptr);
    // Setters store what they are given.
    for (size_t i = 0; i < std::size(kProperties); i++) Set(made, kProperties[i], double(100 + i));
    // A different number for each property shows up a setter that writes to the wrong field. Index
    // 5 is maxTrickPlayBitRate, hence 105 in the record below.
    EXPECT_EQ(All(made), (std::vector<double>{100, 101, 102, 103, 104, 105, 106, 107}));
    EXPECT_EQ(record->maxTrickPlayBitRate, 105u);
}

TEST_F(ABRControlParameters, TheClassConstantsAreTheDefaultsAndPolicies) {
    // The constants are read from the class object itself, not from an instance.
    Atom cls = Class()->toAtom();
    const std::pair<const char*, double> constants[] = {
        {"DEFAULT_ABR_INITIAL_BITRATE", 0}, {"DEFAULT_ABR_MIN_BITRATE", 0}, {"DEFAULT_ABR_MAX_BITRATE", 2147483647},
        {"DEFAULT_ABR_POLICY", 1},          {"DEFAULT_MAX_PLAYOUT_RATE", 1}, {"CONSERVATIVE_POLICY", 0},
        {"MODERATE_POLICY", 1},             {"AGGRESSIVE_POLICY", 2}};
    for (auto [name, value] : constants) EXPECT_EQ(Get(cls, name), value) << name;
}

TEST_F(ABRControlParameters, AWrappedRecordIsReadAsTheEngineFilledItAndNoRecordThrows) {
    // Only four fields are set; the other values expected below are the record's own defaults,
    // such as 0 for minBitRate and 2147483647 for maxTrickPlayBitRate.
    auto* record = new ABRControlParametersData;
    record->initialBitRate = 800000;
    record->maxBitRate = 3000000;
    record->policy = 2;
    record->maxPlayoutRate = 4;
    Atom wrapped = HalyardABRControlParametersClass::wrap(Class(), record)->toAtom();
    EXPECT_EQ(All(wrapped), (std::vector<double>{800000, 0, 3000000, 2, 0, 2147483647, 2147483647, 4}));

    // Wrapping a null pointer gives an instance without a record; making it is allowed, and the
    // error comes when a property is used.
    Atom bare = HalyardABRControlParametersClass::wrap(Class(), nullptr)->toAtom();
    for (const char* p : kProperties) {
        EXPECT_EQ(Thrown([&] { Get(bare, p); }), "Error: Error #2004: One of the parameters is invalid.") << p;
        // For writes, only the fact that something is thrown is checked; for reads, the full
        // message is compared.
        EXPECT_NE(Thrown([&] { Set(bare, p, 1); }), "") << p;
    }
}

}  // namespace
