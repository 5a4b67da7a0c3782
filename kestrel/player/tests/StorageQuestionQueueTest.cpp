// A flush that needs more local storage than its site may keep asks the user in its turn among
// the settings dialogs: behind a dialog already up, once for the same shared object, not at all
// when the limit grew meanwhile, and safely when the shared objects went before the answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrel/net/security/tests/SecurityTestFixture.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/StorageQuestion.h"
#include "kestrel/net/storage/tests/BytesSharedObject.h"
#include "kestrel/player/SettingsDialogManager.h"
#include "core/testing/ScratchFolder.h"

namespace {

using kestrel::testing::ScratchFolder;

class StorageQuestionQueue : public SecurityTestFixture {
protected:
    void SetUp() override {
        m = std::make_unique<SettingsDialogManager>(folder.path());
        m->askCrossDomain = [this](const std::string& a, const std::string&) { crossDomain.push_back(a); };
        SetStorageQuestion([this](StorageAsk ask) { return m->QueueStorageQuestion(std::move(ask), root); });
    }
    void TearDown() override { SetStorageQuestion(nullptr); }
    // A cross-domain question on the screen, which a storage question must wait behind.
    void DialogUp() {
        m->RequestCrossDomainAccess(root, "example.com", "media.example.com");
        ASSERT_EQ(crossDomain.size(), 1u);
    }
    ScratchFolder folder;
    std::shared_ptr<SecurityContext> root = Movie("http://example.com/m.swf", 10);
    std::unique_ptr<SettingsDialogManager> m;
    std::vector<std::string> crossDomain, storageAsked;
};

TEST_F(StorageQuestionQueue, ItWaitsItsTurnAsksOnceAndALimitGrownMeanwhileAnswersTheRest) {
    m->askStorage = [this](const std::string& domain, int32_t kilobytes) {
        storageAsked.push_back(domain + " " + std::to_string(kilobytes));
    };
    SharedObjectList list(folder.path());
    SettingsStore store(list);
    LimitBySettings(list, store);
    OpenedObject a = OpenBytesObject(list, "a"), b = OpenBytesObject(list, "b");
    DialogUp();
    a.object->data = "x";
    b.object->data = "y";
    EXPECT_EQ(kFlushPending, a.object->Flush(true, false, 200 * 1024));
    EXPECT_EQ(kFlushPending, a.object->Flush(true, false, 300 * 1024));
    EXPECT_EQ(kFlushPending, b.object->Flush(true, false, 150 * 1024));
    list.Service(false, true);
    EXPECT_TRUE(storageAsked.empty()) << "asked over the dialog up";
    EXPECT_TRUE(a.object->statuses.empty());
    EXPECT_EQ(m->DialogCount(), 3u) << "the cross-domain question and one storage question per object";

    const std::string allow = "allow";
    m->AnswerCrossDomain(&allow);
    m->Service();
    ASSERT_EQ(storageAsked, std::vector<std::string>{"example.com 200"});
    EXPECT_TRUE(a.object->statuses.empty()) << "the flushes wait for the answer";
    m->AnswerStorage(true);
    EXPECT_EQ(a.object->statuses,
              (std::vector<std::string>{"SharedObject.Flush.Success status", "SharedObject.Flush.Success status"}))
        << "one question answers both flushes of the object";
    EXPECT_TRUE(b.object->statuses.empty());
    // The room given (1 MB) holds b's request: it is answered without a question.
    m->Service();
    EXPECT_EQ(b.object->statuses, std::vector<std::string>{"SharedObject.Flush.Success status"});
    EXPECT_EQ(storageAsked.size(), 1u);
    EXPECT_EQ(m->DialogCount(), 0u);
    EXPECT_EQ(m->Store().GetGlobalInt("panel"), 1) << "the settings panel opens next on local storage";
}

TEST_F(StorageQuestionQueue, WithNobodyToAskOrNoObjectsLeftTheLimitAnswers) {
    {
        // No dialog to show it: refused by the limit, in the question's turn.
        SharedObjectList list(folder.path());
        SettingsStore store(list);
        LimitBySettings(list, store);
        OpenedObject a = OpenBytesObject(list, "a");
        a.object->data = "x";
        EXPECT_EQ(kFlushPending, a.object->Flush(true, false, 200 * 1024));
        list.Service(false, true);
        EXPECT_EQ(a.object->statuses, std::vector<std::string>{"SharedObject.Flush.Failed error"});
        EXPECT_EQ(m->DialogCount(), 0u);
    }
    m->askStorage = [this](const std::string& domain, int32_t) { storageAsked.push_back(domain); };
    DialogUp();
    {
        // The shared objects go while the question waits.
        SharedObjectList list(folder.path());
        SettingsStore store(list);
        LimitBySettings(list, store);
        OpenedObject a = OpenBytesObject(list, "a");
        a.object->data = "x";
        EXPECT_EQ(kFlushPending, a.object->Flush(true, false, 200 * 1024));
        list.Service(false, true);
        EXPECT_EQ(m->DialogCount(), 2u);
    }
    m->AnswerCrossDomain(nullptr);
    for (int frame = 0; frame < 3; ++frame) m->Service();
    EXPECT_TRUE(storageAsked.empty()) << "nothing left to ask for";
    EXPECT_EQ(m->DialogCount(), 0u);
}

}  // namespace
