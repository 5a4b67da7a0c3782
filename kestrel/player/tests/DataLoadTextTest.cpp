// The text a data load hands its object: movies below version 6 read the bytes as they came, in
// the system code page; later ones by their byte-order mark.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kestrel/player/tests/PlayerTestSupport.h"
#include "kestrel/swf/URLStream.h"
#include "kestrel/swf/tests/RecordingHost.h"

namespace {

// Brings no data of its own: the tests play the network by calling the provider's callback.
class DataProvider : public URLStreamProvider {
public:
    using URLStreamProvider::URLStreamProvider;
    bool Start() override { return Reopen(url); }
};

struct HeardData : DataLoadListener {
    void OnDataProgress(int64_t, int64_t) override {}
    void OnDataHTTPStatus(int32_t) override {}
    // A null text still counts as loaded and leaves text empty, so the flag tells a finished load
    // without text from one that never finished.
    void OnDataLoaded(const std::string* t) override {
        loaded = true;
        if (t) text = *t;
    }
    bool loaded = false;
    std::string text;
};

class DataLoadTextTest : public PlayerTest {};

TEST_F(DataLoadTextTest, BelowVersion6TheBytesAreCodePageTextAsTheyCame) {
    // At version 5 each byte is converted by itself: E9 becomes C3 A9, and the three mark bytes
    // become six. At 6 the mark is dropped, while a lone E9 stays as it is although it is not
    // valid UTF-8. Version 0 is read like the later ones. The literals are split before "a"
    // because a hex escape would take that letter as another digit.
    struct Case {
        int32_t version;
        std::string bytes, text;
    } cases[] = {
        {5, "caf\xE9", "caf\xC3\xA9"},
        {5, "\xEF\xBB\xBF" "a=1", "\xC3\xAF\xC2\xBB\xC2\xBF" "a=1"},
        {6, "caf\xE9", "caf\xE9"},
        {6, "\xEF\xBB\xBF" "a=1", "a=1"},
        {0, "\xEF\xBB\xBF" "a=1", "a=1"},
    };
    for (const Case& c : cases) {
        TestPlayer* p = MakePlayer();
        DataProvider* made = nullptr;
        // Keeps the provider the stream asks for, so that the test can reach its callback after
        // Start.
        p->streamProviderFactory = [&made](CorePlayer* player, URLStreamCallback* cb) {
            return made = new DataProvider(player, cb);
        };
        auto heard = std::make_shared<HeardData>();
        auto* stream = new URLStream(p);
        stream->SetRequest("file:///data/vars.txt", {}, {}, nullptr, LoadTarget::Object(heard), loadflags::kVariables,
                           nullptr, {}, c.version);
        ASSERT_TRUE(stream->Start()) << c.version;
        ASSERT_NE(made, nullptr);
        // The order of a real load: status, bytes, close. The text is checked only after the
        // close.
        made->callback->NotifyPlayer(0);
        made->callback->OnData(reinterpret_cast<const uint8_t*>(c.bytes.data()), int32_t(c.bytes.size()));
        made->callback->OnClose();
        EXPECT_TRUE(heard->loaded) << c.version << " " << c.bytes;
        EXPECT_EQ(heard->text, c.text) << c.version << " " << c.bytes;
    }
}

// Variables for a level are decoded from the same text: below version 6 a UTF-8 mark is code-page
// text like the rest, and the level that shows nothing is made to take them.
TEST_F(DataLoadTextTest, VariablesBelowVersion6KeepTheMarkAsCodePageText) {
    struct Case {
        int32_t version;
        std::string name;
    } cases[] = {
        {5, "\xC3\xAF\xC2\xBB\xC2\xBF" "a"},
        {6, "a"},
    };
    for (const Case& c : cases) {
        TestPlayer* p = MakePlayer();
        RecordingHost list;
        p->SetDisplayHost(&list);
        DataProvider* made = nullptr;
        p->streamProviderFactory = [&made](CorePlayer* player, URLStreamCallback* cb) {
            return made = new DataProvider(player, cb);
        };
        std::string heard;
        // Joins every variable into one string, so an extra or repeated one would also fail the
        // comparison.
        p->clipVariables = [&heard](ScriptThread*, const std::string& name, const std::string& value) {
            heard += name + "=" + value + ";";
        };
        auto* stream = new URLStream(p);
        stream->SetRequest("file:///data/vars.txt", {}, {}, nullptr, LoadTarget::Level(5), loadflags::kVariables,
                           nullptr, {}, c.version);
        ASSERT_TRUE(stream->Start()) << c.version;
        ASSERT_NE(made, nullptr);
        const std::string bytes = "\xEF\xBB\xBF" "a=1";
        made->callback->NotifyPlayer(0);
        made->callback->OnData(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
        made->callback->OnClose();
        // For version 5 the name is the six converted mark bytes and then "a"; for version 6 it is
        // "a" alone. The value is "1" in both.
        EXPECT_EQ(heard, c.name + "=1;") << c.version;
        // The callback and the display host refer to locals of this pass, and the player is not
        // destroyed here, so both are taken off it first.
        p->clipVariables = nullptr;
        p->SetDisplayHost(nullptr);
    }
}

}  // namespace
