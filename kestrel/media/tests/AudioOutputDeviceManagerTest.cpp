// The choice of the sound output device: the first selection, the user's choices and the
// system's device changes, over a device list the test sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/media/tests/FakeAudioOutputDevices.h"

namespace {

using Calls = std::vector<std::string>;

struct Listener : AudioOutputDeviceListener {
    void OnOutputDeviceChanged(bool byDeviceChange) override { told.push_back(byDeviceChange); }
    std::vector<bool> told;
};

// Tracking on, with `uid` selected by the user; what that asked of the player is forgotten.
void TrackAndSelect(FakeAudioOutputDevices& m, RecordingAudioPlayer& p, const char* uid) {
    m.SetEnabled(true, AudioOutputDeviceManager::kTracking, &p);
    m.SetRequestedDevice(uid);
    m.ApplyUserSelection(&p);
    p.calls.clear();
}

}  // namespace

TEST(AudioOutputDeviceManager, FirstSelectionIsTheDefaultAndUntrackedChangesOnlyMarkTheList) {
    FakeAudioOutputDevices m;
    RecordingAudioPlayer p;
    m.Set({"A", "B", "C"}, 1);
    EXPECT_EQ(m.GetSelectedIndex(), 0);  // nothing selected yet
    m.SelectDevice(nullptr, false);      // no player: nothing
    EXPECT_FALSE(m.GetSelectedDeviceUID());
    m.SelectDevice(&p, false);
    EXPECT_EQ(m.GetSelectedDeviceUID(), "uid-B");
    // Only the first call selects.
    m.SetRequestedDevice("uid-C");
    m.SelectDevice(&p, false);
    EXPECT_EQ(m.GetSelectedIndex(), 1);
    // A user choice while untracked does nothing; devices that change are read on next use.
    m.ApplyUserSelection(&p);
    m.Set({"A", "C"}, 0);
    m.WatchDevices(0);
    EXPECT_EQ(m.PendingChanges(), 0);
    EXPECT_EQ(m.GetDeviceCount(), 2);
    EXPECT_EQ(m.GetDeviceName(1), "C");
    EXPECT_TRUE(p.calls.empty());
    // The first use by content selects the system default, whatever was asked before.
    m.SetRequestedDevice("uid-C");
    m.SetEnabled(true, AudioOutputDeviceManager::kTracking, &p);
    EXPECT_EQ(m.GetSelectedDeviceName(), "A");
    EXPECT_TRUE(m.IsEnabled(AudioOutputDeviceManager::kSupportedAndTracking));
    EXPECT_TRUE(p.calls.empty());
}

TEST(AudioOutputDeviceManager, TheSelectedDeviceIsNamedByItsEntry) {
    FakeAudioOutputDevices m;
    RecordingAudioPlayer p;
    m.Set({"A", "B", "C"}, 0);
    // Nothing selected: no texts at all.
    EXPECT_FALSE(m.GetSelectedDeviceName());
    EXPECT_FALSE(m.GetSelectedDeviceUID());
    EXPECT_FALSE(m.GetSelectedDeviceSourceName());
    TrackAndSelect(m, p, "uid-B");
    EXPECT_EQ(m.GetSelectedDeviceName(), "B");
    EXPECT_EQ(m.GetSelectedDeviceUID(), "uid-B");
    // The base knows no data sources; a platform that does answers for the selected entry.
    EXPECT_FALSE(m.GetSelectedDeviceSourceName());
    m.sources = {"jack A", "jack B", "jack C"};
    EXPECT_EQ(m.GetSelectedDeviceSourceName(), "jack B");
    EXPECT_FALSE(m.GetDeviceSourceName(3));
}

TEST(AudioOutputDeviceManager, UserSelectionMovesTheOutputOnlyWhenItChanges) {
    FakeAudioOutputDevices m;
    RecordingAudioPlayer p;
    Listener l;
    m.Set({"A", "B", "C"}, 1);
    m.SetEnabled(true, AudioOutputDeviceManager::kTracking, &p);
    m.AddListener(&l);
    m.AddListener(&l);
    struct Case {
        const char* uid;
        int32_t selected;
        Calls calls;
    } cases[] = {
        {"uid-C", 2, {"userSelection", "reopen"}},
        {"uid-C", 2, {}},                              // already in use
        {"uid-gone", 1, {"userSelection", "reopen"}},  // not listed: the default
        {"uid-B", 1, {}},
    };
    for (const Case& c : cases) {
        p.calls.clear();
        const int32_t readsBefore = m.reads;
        m.SetRequestedDevice(c.uid);
        m.ApplyUserSelection(&p);
        EXPECT_EQ(m.reads, readsBefore + 1) << c.uid;  // the list is read again each time
        EXPECT_EQ(m.GetSelectedIndex(), c.selected) << c.uid;
        EXPECT_EQ(p.calls, c.calls) << c.uid;
    }
    EXPECT_EQ(l.told, (std::vector<bool>{false, false}));
    // With no device left the outputs close and nothing is selected.
    m.RemoveListener(&l);
    m.Set({});
    p.calls.clear();
    m.ApplyUserSelection(&p);
    EXPECT_EQ(p.calls, Calls{"close"});
    EXPECT_EQ(m.GetSelectedIndex(), 0);
    EXPECT_TRUE(m.DeviceNames(&p).empty());
}

TEST(AudioOutputDeviceManager, DeviceChangesAreHandledOneEachFrame) {
    struct Case {
        const char* name;
        std::initializer_list<const char*> after;
        int32_t afterDefault;
        const char* selected;  // after the change; null: none
        Calls calls;
        std::vector<bool> told;
    } cases[] = {
        {"selected unplugged", {"A", "B"}, 1, "B", {"deviceChange", "reopen"}, {true}},
        {"another unplugged", {"B", "C"}, 0, "C", {"reopen", "deviceChange"}, {}},
        {"one plugged in", {"A", "B", "C", "D"}, 0, "C", {"reopen", "deviceChange"}, {}},
        {"all unplugged", {}, 0, nullptr, {"close", "deviceChange"}, {}},
        {"default changed", {"A", "B", "C"}, 0, "C", {"reopen", "deviceChange"}, {}},
        {"same devices", {"A", "B", "C"}, 1, "C", {}, {}},
    };
    for (const Case& c : cases) {
        FakeAudioOutputDevices m;
        RecordingAudioPlayer p;
        Listener l;
        m.Set({"A", "B", "C"}, 1);
        TrackAndSelect(m, p, "uid-C");
        m.AddListener(&l);
        m.devices.clear();
        for (const char* n : c.after) m.devices.push_back({n, std::string("uid-") + n});
        m.defaultIndex = c.afterDefault;
        m.WatchDevices(0);
        m.HandlePendingChange(&p);
        EXPECT_EQ(m.PendingChanges(), 0) << c.name;
        EXPECT_EQ(m.GetSelectedDeviceName(), c.selected ? std::optional<std::string>(c.selected) : std::nullopt)
            << c.name;
        EXPECT_EQ(p.calls, c.calls) << c.name;
        EXPECT_EQ(l.told, c.told) << c.name;
    }
    // Two changes noted in one frame take two frames.
    FakeAudioOutputDevices m;
    RecordingAudioPlayer p;
    m.Set({"A", "B"});
    TrackAndSelect(m, p, "uid-A");
    m.NotePendingChange();
    m.NotePendingChange();
    m.HandlePendingChange(&p);
    EXPECT_EQ(m.PendingChanges(), 1);
    EXPECT_EQ(p.calls, (Calls{"reopen", "deviceChange"}));
    m.HandlePendingChange(&p);
    EXPECT_EQ(m.PendingChanges(), 0);
    EXPECT_EQ(p.calls.size(), 4u);
}

TEST(AudioOutputDeviceManager, TheListIsReadWhenToldOrOnceAnInterval) {
    constexpr int64_t kInterval = AudioOutputDeviceManager::kDeviceCheckInterval;
    FakeAudioOutputDevices m;
    RecordingAudioPlayer p;
    m.Set({"A", "B"});
    TrackAndSelect(m, p, "uid-A");
    struct Step {
        const char* name;
        int64_t now;
        bool told;
        int32_t reads;
    } steps[] = {
        {"first look", 0, false, 1},
        {"within the interval", kInterval / 2, false, 0},
        {"told", kInterval / 2 + 100, true, 1},
        {"the interval counts from the last look", kInterval + 500, false, 0},
        {"the interval passed", kInterval * 3 / 2 + 100, false, 1},
        {"the clock went back", 1000, false, 0},
        {"the interval counts from there", 1000 + kInterval - 1, false, 0},
        {"and passes", 1000 + kInterval, false, 1},
    };
    for (const Step& s : steps) {
        const int32_t before = m.reads;
        if (s.told) m.NoteDeviceListChanged();
        m.WatchDevices(s.now);
        EXPECT_EQ(m.reads - before, s.reads) << s.name;
    }
    EXPECT_EQ(m.PendingChanges(), 0);
    EXPECT_TRUE(p.calls.empty());
    // Untracked, the same looks only mark the list: it is read at its next use.
    FakeAudioOutputDevices untracked;
    untracked.Set({"A"});
    untracked.WatchDevices(0);
    EXPECT_EQ(untracked.GetDeviceCount(), 1);
    untracked.Set({"A", "B"});
    untracked.WatchDevices(10);
    EXPECT_EQ(untracked.GetDeviceCount(), 1);
    untracked.NoteDeviceListChanged();
    untracked.WatchDevices(20);
    EXPECT_EQ(untracked.reads, 1);
    EXPECT_EQ(untracked.GetDeviceCount(), 2);
    EXPECT_EQ(untracked.PendingChanges(), 0);
}
