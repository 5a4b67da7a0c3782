// The content's keyboard focus while the settings dialogs are up: taken once when the first
// dialog shows, given back once the queue has emptied, never for a dialog that could not show.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/security/tests/SecurityTestFixture.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "core/testing/ScratchFolder.h"

namespace {

using kestrel::testing::ScratchFolder;

// One ordered list takes the focus calls and the questions alike, so a test can check their order
// as well as their number.
class SettingsDialogFocus : public SecurityTestFixture {
protected:
    void SetUp() override {
        m = std::make_unique<SettingsDialogManager>(folder.path());
        m->askCrossDomain = [this](const std::string& a, const std::string&) { events.push_back("ask " + a); };
        m->saveKeyboardFocus = [this] { events.push_back("save"); };
        m->restoreKeyboardFocus = [this] { events.push_back("restore"); };
    }
    // Root and target stay the same, so the accessor alone tells requests apart in the recorded
    // events.
    void Ask(const std::string& accessor) { m->RequestCrossDomainAccess(root, accessor, "media.example.com"); }
    // Members are destroyed in reverse order, so the folder declared here outlives the manager
    // built on its path.
    ScratchFolder folder;
    std::shared_ptr<SecurityContext> root = Movie("http://example.com/m.swf", 10);
    std::unique_ptr<SettingsDialogManager> m;
    std::vector<std::string> events;
};

TEST_F(SettingsDialogFocus, TheFirstDialogTakesItAndTheEmptiedQueueGivesItBackOnce) {
    Ask("a.example.com");
    Ask("b.example.com");
    // The second request leaves no event yet: b waits behind a.
    EXPECT_EQ(events, (std::vector<std::string>{"save", "ask a.example.com"}));
    m->AnswerCrossDomain(nullptr);
    m->Service();
    EXPECT_EQ(events.back(), "ask b.example.com");
    EXPECT_EQ(std::count(events.begin(), events.end(), "save"), 1) << "the next dialog finds it taken";
    EXPECT_EQ(std::count(events.begin(), events.end(), "restore"), 0) << "given back while a dialog waits";
    m->AnswerCrossDomain(nullptr);
    // Further services run on an emptied queue, so a focus given back at each frame would add
    // entries to the exact list below.
    for (int frame = 0; frame < 3; ++frame) m->Service();
    EXPECT_EQ(m->DialogCount(), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"save", "ask a.example.com", "ask b.example.com", "restore"}));

    // A later dialog takes it again.
    events.clear();
    Ask("c.example.com");
    m->AnswerCrossDomain(nullptr);
    m->Service();
    EXPECT_EQ(events, (std::vector<std::string>{"save", "ask c.example.com", "restore"}));
}

TEST_F(SettingsDialogFocus, ADialogTooBigForTheViewLeavesItWithTheContent) {
    // One unit short in width with the height an exact fit, so width alone keeps the dialog out.
    // It is set before the request because a question on an empty queue goes up at once, without a
    // service.
    m->viewSize = [](int32_t* width, int32_t* height, double* scale) {
        *width = SettingsDialogManager::kDialogWidth - 1;
        *height = SettingsDialogManager::kDialogHeight;
        *scale = 1;
        return true;
    };
    Ask("a.example.com");
    for (int frame = 0; frame < 3; ++frame) m->Service();
    // Only the focus calls are counted, so the test leaves open whether the question itself was
    // recorded.
    EXPECT_EQ(std::count(events.begin(), events.end(), "save"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "restore"), 0);
}

}  // namespace
