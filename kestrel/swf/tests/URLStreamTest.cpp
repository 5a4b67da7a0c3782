// A stream between a provider the test drives and movies made by a test player core: the
// access step, the consumer's notifications and the clip-loader events.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/CoreHeapFixture.h"
#include "gc/tests/SpanLog.h"
#include "kestrel/net/security/SecurityContextTable.h"
#include "kestrel/net/security/UrlPermissionRequest.h"
#include "kestrel/swf/URLStream.h"
#include "kestrel/swf/tests/RecordingHost.h"
#include "kestrel/swf/tests/support/SwfBuilder.h"

namespace {

// A provider without a network. The tests play the transfer by calling the stream's notification
// methods themselves, and Start only reports what Reopen makes of the URL, so a refused URL makes
// Start return false.
class TestProvider : public URLStreamProvider {
public:
    explicit TestProvider(URLStreamCallback* cb) : URLStreamProvider(nullptr, cb) {}
    bool Start() override { return Reopen(url); }
    // Keeps the answer given to a redirect that was waiting, so that a test can check both the
    // answer and that it came once.
    void Resume(bool go) override { resumed.push_back(go); }
    std::vector<bool> resumed;
};

// The player as the stream sees it. It opens movies on request, finds one clip, and keeps the
// refusals and any deferred work where a test can read them.
class StreamHost : public URLStreamHost {
public:
    CorePlayer* StreamPlayer() override { return nullptr; }
    int32_t StreamsActiveMovieVersion() override { return activeVersion; }
    int32_t activeVersion = 0;
    corvex::Telemetry* StreamTelemetry() override { return telemetry; }
    corvex::Telemetry* telemetry = nullptr;
    // Only the newest provider is remembered, and it is not owned here. A test that starts several
    // streams has to look at each provider before it makes the next stream.
    URLStreamProvider* CreateStreamProvider(URLStreamCallback* cb) override { return provider = new TestProvider(cb); }
    // Each call makes a new movie, even for a level that was opened before. The vector holds
    // pointers, so a movie's address stays good while more movies are added.
    ScriptPlayer* OpenLayer(int32_t level, ScriptPlayer*) override
    {
        movies.push_back(std::make_unique<ScriptPlayer>(&host));
        movies.back()->depth = level;
        movies.back()->isRootMovie = false;
        return movies.back().get();
    }
    // The movie made for a clip has depth 0. An unknown path gives null, which leaves the stream
    // without a consumer.
    ScriptPlayer* LoadIntoClip(const std::string& path, ScriptPlayer* requester) override
    {
        return FindClip(path, requester) ? OpenLayer(0, requester) : nullptr;
    }
    // The dataLoad mark is how the tests tell a consumer of variables from a movie opened for a
    // level or a clip.
    ScriptPlayer* CreateLoaderMovie(const LoadTarget&, ScriptPlayer* requester) override
    {
        ScriptPlayer* movie = OpenLayer(0, requester);
        movie->dataLoad = true;
        return movie;
    }
    // "/holder" is the one path that names a clip; any other path stands for a clip that does not
    // exist.
    ScriptThread* FindClip(const std::string& path, ScriptPlayer*) override
    {
        return path == "/holder" ? &holder : nullptr;
    }
    void ReportSecurityMessage(int32_t id, const std::string& url, const std::string&) override
    {
        refused.push_back(std::to_string(id) + " " + url);
    }
    // Runs the work inside the call unless deferWork is set. Tests that don't care about the delay
    // therefore see its effects as soon as the call returns.
    void RunAtNextPump(std::function<void()> work) override
    {
        if (deferWork)
            later.push_back(std::move(work));
        else
            work();
    }
    // The list is swapped out before anything runs. Work that queues more work then adds to an
    // empty list, which waits for the next pump and cannot disturb this loop.
    void Pump()
    {
        std::vector<std::function<void()>> work;
        work.swap(later);
        for (auto& w : work)
            w();
    }
    bool deferWork = false;
    std::vector<std::function<void()>> later;

    // Declared before the clip and the movies, which are given its address, so that it is built
    // before them and destroyed after them.
    RecordingHost host;
    ScriptThread holder{&host};
    std::vector<std::unique_ptr<ScriptPlayer>> movies;
    TestProvider* provider = nullptr;
    std::vector<std::string> refused;
};

// Turns each loader event into one line of text, so that a whole load can be compared as a list:
// "onLoadStart", "onLoadProgress 10/52", "onLoadComplete 0", "onLoadError URLNotFound 404".
class EventLog : public LoaderListener {
public:
    void OnLoaderEvent(const LoaderEvent& e) override
    {
        std::string line = e.method;
        if (e.method == std::string("onLoadProgress"))
            line += " " + std::to_string(int64_t(e.loaded)) + "/" + std::to_string(int64_t(e.total));
        if (e.errorText)
            line += std::string(" ") + e.errorText;
        // The status is added only to events that carry a second argument, which leaves
        // onLoadStart bare. Progress has its numbers already, and an error gets its status below,
        // after the error text.
        if (e.argumentCount >= 2 && !e.errorText && e.method != std::string("onLoadProgress"))
            line += " " + std::to_string(e.httpStatus);
        if (e.errorText)
            line += " " + std::to_string(e.httpStatus);
        // The line is stored before the hook runs, so an event raised from inside the hook is
        // listed after the one that caused it.
        lines.push_back(line);
        if (during)
            during(e);
    }
    std::vector<std::string> lines;
    std::function<void(const LoaderEvent&)> during;
};

// The smallest complete movie the tests load: one shape, placed in a single frame, then the End
// tag. Its header states its true length.
std::vector<uint8_t> Movie()
{
    swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
    b.DefineShape(1, {0, 200, 0, 200}).PlaceObject2(1, 1).ShowFrame().End();
    return b.Build();
}

class URLStreamTest : public CoreHeapFixture {
protected:
    // The streams go before the movies they feed, and both go before the base class takes the heap
    // down.
    void TearDown() override
    {
        // What the player's sweep does each frame: cancelled providers go, with their streams.
        list_->CancelAll();
        list_.reset();
        host.movies.clear();
        CoreHeapFixture::TearDown();
    }

    // A load into level 1 (or `target`) registered by the clip loader of `log`.
    URLStream* Start(const std::string& url, LoadTarget target = LoadTarget::Level(1), const std::string& requesterUrl = "")
    {
        // Nothing in the tests deletes a stream. It goes with its provider when the list is swept
        // or destroyed.
        auto* stream = new URLStream(&host);
        auto* record = new LoaderRecord;
        // A load into a clip has no level, so its record carries -1 and is known by its path.
        // Level and path are both copied here because the target is moved away in the SetRequest
        // call below.
        record->level = target.kind == LoadTarget::kLevel ? target.level : -1;
        record->targetPath = target.path;
        record->listener = log;
        auto security = std::make_unique<UrlStreamSecurity>();
        security->requesterUrl = requesterUrl;
        stream->SetRequest(url, {}, {}, record, std::move(target), 0, std::move(security), {}, 8);
        // The result is kept aside so that the stream can be returned even when it was refused;
        // the refusal tests go on to examine it.
        started = stream->Start();
        return stream;
    }
    // The provider's notifications of a transfer that answers `bytes`, in `chunk`-byte blocks.
    void Deliver(URLStream* stream, const std::vector<uint8_t>& bytes, size_t chunk, int32_t status = 0,
                 bool close = true)
    {
        TestProvider* p = host.provider;
        // The calls follow the order of a real transfer: opened, status known, length known,
        // blocks, end. The status has to be in place before the first block, because a 404 must
        // keep onLoadStart from being raised.
        stream->NotifyPlayer(0);
        p->httpStatus = status;
        stream->OnTotalLength(int64_t(bytes.size()));
        // The last block is cut to what is left: 12 bytes in blocks of 8 arrive as 8 and 4. The
        // chunk must not be 0, or the loop would never advance.
        for (size_t at = 0; at < bytes.size(); at += chunk)
            stream->OnData(bytes.data() + at, int32_t(std::min(chunk, bytes.size() - at)));
        // Without the close the transfer stays open, which lets a test end it with OnFailed
        // instead.
        if (close)
            stream->OnClose();
    }

    // No test hands this list to a stream or a provider, yet the streams are found through it. It
    // therefore has to exist before the first stream is made.
    std::unique_ptr<IdentifiedObjectList> list_ = std::make_unique<IdentifiedObjectList>();
    StreamHost host;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    bool started = false;
};

TEST_F(URLStreamTest, AFileLoadRaisesStartProgressAndCompleteAndHandsTheRecordOver)
{
    const std::vector<uint8_t> movie = Movie();
    URLStream* stream = Start("file:///tmp/child.swf");
    ASSERT_TRUE(started);
    ScriptPlayer* consumer = stream->GetTarget();
    ASSERT_NE(nullptr, consumer);
    EXPECT_EQ("file:///tmp/child.swf", consumer->url);
    // Blocks of half + 1 bytes always make two: 50 bytes arrive as 26 and 24, 51 bytes as 26 and
    // 25. Two progress lines are expected for that reason.
    const size_t half = movie.size() / 2;
    Deliver(stream, movie, half + 1);
    const std::string size = std::to_string(movie.size());
    const std::vector<std::string> expected = {"onLoadStart", "onLoadProgress " + std::to_string(half + 1) + "/" + size,
                                               "onLoadProgress " + size + "/" + size, "onLoadComplete 0"};
    EXPECT_EQ(expected, log->lines);
    EXPECT_TRUE(consumer->streamOpened);
    EXPECT_TRUE(consumer->started);
    // The record moves from the stream to the movie when the load completes, so exactly one of
    // them holds it afterwards.
    EXPECT_NE(nullptr, consumer->loaderRecord);
    EXPECT_EQ(nullptr, stream->Record());
    // A finished transfer is marked cancelled as well; that mark is what lets the sweep take the
    // provider.
    EXPECT_TRUE(host.provider->cancelled.load());
}

TEST_F(URLStreamTest, NotFoundGivesNoStartAndAnErrorWithTheStatus)
{
    URLStream* stream = Start("http://127.0.0.1/missing.swf");
    std::vector<uint8_t> page = {'<', 'h', 't', 'm', 'l', '>'};
    Deliver(stream, page, page.size(), 404);
    ASSERT_FALSE(log->lines.empty());
    EXPECT_EQ("onLoadError URLNotFound 404", log->lines.back());
    // "onLoadProgress" is 14 characters long. Comparing just those leaves the byte counts open
    // while still proving that the first event was not onLoadStart.
    EXPECT_EQ("onLoadProgress", log->lines.front().substr(0, 14));
}

TEST_F(URLStreamTest, ATransferThatFailsAfterItStartedNeverCompleted)
{
    URLStream* stream = Start("http://127.0.0.1/child.swf");
    const std::vector<uint8_t> movie = Movie();
    // Only 10 bytes are announced and delivered, and the close is left out. The progress line
    // still shows the whole movie's size as the total, because the header's length has arrived and
    // counts for more than the announced one.
    Deliver(stream, std::vector<uint8_t>(movie.begin(), movie.begin() + 10), 10, 200, false);
    stream->OnFailed();
    const std::vector<std::string> expected = {"onLoadStart", "onLoadProgress 10/" + std::to_string(movie.size()),
                                               "onLoadError LoadNeverCompleted 200"};
    EXPECT_EQ(expected, log->lines);
    // The failure ends the record's life in the stream too, so no later notification has a
    // listener to report to.
    EXPECT_EQ(nullptr, stream->Record());
    // Notifications after the end do nothing.
    stream->OnData(movie.data(), 4);
    stream->OnClose();
    EXPECT_EQ(3u, log->lines.size());
}

TEST_F(URLStreamTest, MalformedAndTruncatedMoviesEndWithTheErrorEvent)
{
    std::vector<uint8_t> truncated = Movie();
    // The last 5 bytes are the End tag (2), the ShowFrame (2) and one byte of the tag before them,
    // so not even the first frame is complete. That is what makes this an error, where a file cut
    // after a whole frame completes.
    truncated.resize(truncated.size() - 5);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not a movie", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
        {"lower-case signature", {'f', 'w', 's', 8, 30, 0, 0, 0, 0, 0, 0, 0}},
        {"truncated", truncated},
        {"a header claiming 4 GB", {'F', 'W', 'S', 8, 0xFF, 0xFF, 0xFF, 0xFF, 0x50, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        log->lines.clear();
        URLStream* stream = Start("file:///tmp/bad.swf");
        ScriptPlayer* consumer = stream->GetTarget();
        ASSERT_NE(nullptr, consumer) << c.name;
        // Blocks of 4 bytes split the header: the signature and version come first, the length in
        // the second block. A header must be judged correctly although it arrives in pieces.
        Deliver(stream, c.bytes, 4);
        ASSERT_FALSE(log->lines.empty()) << c.name;
        EXPECT_EQ("onLoadError LoadNeverCompleted 0", log->lines.back()) << c.name;
        // A bad file may have got as far as one of the two states, but never both.
        EXPECT_FALSE(consumer->started && consumer->ImageComplete()) << c.name;
    }
}

// Writers that put a larger length in the header: the End tag completes the movie, so the
// progress of its last chunk reaches the total, which is then what arrived; a file cut after
// its first frame reports the header's total until it ends, and completes with what arrived.
TEST_F(URLStreamTest, MoviesWhoseHeaderClaimsMoreCompleteWithWhatArrived)
{
    // Uncut, this is Movie() with a second ShowFrame, which takes 2 bytes. A claim of
    // Movie().size() + 2 + 1 is therefore exactly one byte too large.
    auto movie = [](uint32_t claimed, bool cut) {
        swftest::SwfBuilder b(8, {0, 2000, 0, 2000});
        b.DefineShape(1, {0, 200, 0, 200}).PlaceObject2(1, 1).ShowFrame();
        if (!cut)
            b.ShowFrame().End();
        else
            b.Tag(26, std::vector<uint8_t>(30, 0)); // the next frame's first tag, whole, then cut
        b.SetClaimedLength(claimed);
        std::vector<uint8_t> bytes = b.Build();
        // Takes the last 10 bytes of the 30-byte body, so the file ends inside a tag, with one
        // finished frame before it and no End tag.
        if (cut)
            bytes.resize(bytes.size() - 10);
        return bytes;
    };
    const uint32_t placeholder = 104857600;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool lastProgressWhole;
    } cases[] = {
        {"length one too large", movie(uint32_t(Movie().size() + 2 + 1), false), true},
        {"placeholder length", movie(placeholder, false), true},
        {"cut after its first frame", movie(placeholder, true), false},
    };
    for (const Case& c : cases) {
        log->lines.clear();
        URLStream* stream = Start("file:///tmp/child.swf");
        ScriptPlayer* consumer = stream->GetTarget();
        ASSERT_NE(nullptr, consumer) << c.name;
        const size_t half = c.bytes.size() / 2 + 1;
        // The header keeps its length in bytes 4 to 7, lowest first: 104857600 is 0x06400000,
        // stored as 00 00 40 06. The top byte is widened before the shift because a value of 0x80
        // or more would not fit a signed int.
        const uint32_t claimed = uint32_t(c.bytes[4] | c.bytes[5] << 8 | c.bytes[6] << 16 | uint32_t(c.bytes[7]) << 24);
        Deliver(stream, c.bytes, half);
        const std::string size = std::to_string(c.bytes.size());
        const std::string last = c.lastProgressWhole ? size + "/" + size : size + "/" + std::to_string(claimed);
        // The first progress line uses the header's claim although Deliver announces the true
        // size: until the end is known, the header decides the total.
        const std::vector<std::string> expected = {"onLoadStart",
                                                   "onLoadProgress " + std::to_string(half) + "/" + std::to_string(claimed),
                                                   "onLoadProgress " + last, "onLoadComplete 0"};
        EXPECT_EQ(expected, log->lines) << c.name;
        EXPECT_TRUE(consumer->ImageComplete()) << c.name;
        EXPECT_EQ(consumer->endedEarly, !c.lastProgressWhole) << c.name;
        // Once the load is over the total is what arrived, in the cut case too, although its last
        // progress event still showed the claimed length.
        int32_t loaded = 0, total = 0;
        consumer->GetLoadProgress(&loaded, &total);
        EXPECT_EQ(loaded, total) << c.name;
    }
}

TEST_F(URLStreamTest, TheAccessStepRefusesBeforeAnyByteIsFetched)
{
    struct Case {
        const char* url;
        const char* requester;
        const char* message; // null: refused before a movie was chosen, without a message
    } cases[] = {
        {"javascript:alert(1)", "", nullptr},
        {"file:///tmp/%2e%2e/%2e%2e/etc/passwd", "", "0 file:///tmp/%2e%2e/%2e%2e/etc/passwd"},
        {"file:///tmp/child.swf", "http://example.com/m.swf", "51 file:///tmp/child.swf"},
    };
    for (const Case& c : cases) {
        log->lines.clear();
        host.refused.clear();
        URLStream* stream = Start(c.url, LoadTarget::Level(1), c.requester);
        // The refusal happens within Start, before any notification, so the provider is already
        // cancelled here.
        EXPECT_TRUE(host.provider->cancelled.load()) << c.url;
        if (c.message) {
            // A refused load still tells its listener, in the same words as a missing file. The
            // status is 0 because no request was answered.
            EXPECT_EQ(std::vector<std::string>{"onLoadError URLNotFound 0"}, log->lines) << c.url;
            EXPECT_EQ(std::vector<std::string>{c.message}, host.refused) << c.url;
        } else {
            // With no movie chosen there is nobody to raise an event for, so the refusal is
            // silent.
            EXPECT_TRUE(log->lines.empty()) << c.url;
            EXPECT_TRUE(host.refused.empty()) << c.url;
            EXPECT_EQ(nullptr, stream->GetTarget()) << c.url;
        }
        // The refused stream takes no more notifications.
        EXPECT_EQ(0, stream->NotifyPlayer(0));
    }
}

TEST_F(URLStreamTest, AVariablesLoadOfALocalFileForARemoteMovieIsRefused)
{
    // The same local file is asked for by a remote movie and by a local one; only the requester's
    // URL differs, so it alone decides.
    for (const char* requester : {"http://example.com/m.swf", "file:///tmp/m.swf"}) {
        host.refused.clear();
        auto* stream = new URLStream(&host);
        auto security = std::make_unique<UrlStreamSecurity>();
        security->kind = UrlStreamSecurity::kDataLoad;
        security->requesterUrl = requester;
        // The target names a clip, but the variables flag sends the bytes to a data movie made for
        // the load, not to a movie put in place of the clip.
        stream->SetRequest("file:///tmp/secret.txt", {}, {}, nullptr, LoadTarget::Path("/holder"), loadflags::kVariables,
                           std::move(security), {}, 8);
        const bool remote = requester[0] == 'h';
        EXPECT_EQ(!remote, stream->Start()) << requester;
        EXPECT_EQ(remote, host.provider->cancelled.load()) << requester;
        EXPECT_EQ(remote ? std::vector<std::string>{"51 file:///tmp/secret.txt"} : std::vector<std::string>{}, host.refused);
        // A refused stream has let its consumer go; the other one feeds a data load.
        if (!remote) {
            ASSERT_NE(nullptr, stream->GetTarget());
            EXPECT_TRUE(stream->GetTarget()->dataLoad);
        } else {
            EXPECT_EQ(nullptr, stream->GetTarget());
        }
    }
}

TEST_F(URLStreamTest, TheFirstQueryStaysAndArchivePartsAreFetchedAsTheirArchive)
{
    URLStream* stream = Start("http://h/a.swf?x=1");
    ScriptPlayer* consumer = stream->GetTarget();
    ASSERT_NE(nullptr, consumer);
    EXPECT_TRUE(host.provider->Reopen("http://h/b.swf?y=2"));
    // Host and path follow the new URL while the query stays that of the first request: "?x=1" is
    // kept and "?y=2" is dropped.
    EXPECT_EQ("http://h/b.swf?x=1", consumer->url);
    URLStream* archive = Start("mhtml:http://h/pack.mht!part.swf");
    ASSERT_TRUE(started);
    // The "mhtml:" prefix and everything from the "!" on are removed, which leaves the address of
    // the archive itself.
    EXPECT_EQ("http://h/pack.mht", archive->GetTarget()->url);
}

using corvex::SpanLog;

TEST_F(URLStreamTest, EachBlockAndTheEndAreSpansOfTheStream)
{
    SpanLog session;
    session.enabled = 1;
    host.telemetry = &session;
    URLStream* stream = Start("file:///m.swf");
    ASSERT_TRUE(started);
    const std::string id = std::to_string(host.provider->id);
    const std::vector<uint8_t> bytes = Movie();
    // The block size is rounded up so that an odd length still makes two blocks: 51 bytes arrive
    // as 26 and 25. Rounding down would leave a third block of one byte and one span more.
    Deliver(stream, bytes, (bytes.size() + 1) / 2);
    const std::vector<std::string> expected = {".network.loader.receive " + id, ".network.loader.receive " + id,
                                               ".network.loader.close " + id};
    EXPECT_EQ(expected, session.spans);
    // A depth of 0 shows that each span opened was also closed.
    EXPECT_EQ(0, session.nestingDepth);
    // A cancelled stream sees nothing more.
    stream->OnData(bytes.data(), 4);
    stream->OnClose();
    EXPECT_EQ(3u, session.spans.size());
    // The session is a local of this test, and TearDown still cancels streams after it is gone, so
    // the host must let go of it first.
    host.telemetry = nullptr;
}

TEST_F(URLStreamTest, AFailureRaisedFromItsOwnErrorHandlerOnlyReleases)
{
    URLStream* stream = Start("http://h/child.swf");
    int errors = 0;
    // The handler fails the stream again while the first failure is still raising its event. If
    // that raised another event the two would call each other without end; the count of 1 shows
    // that the inner call raises none.
    log->during = [&](const LoaderEvent& e) {
        if (e.errorText) {
            ++errors;
            stream->OnFailed();
        }
    };
    stream->OnFailed();
    EXPECT_EQ(1, errors);
    EXPECT_TRUE(host.provider->cancelled.load());
}

TEST_F(URLStreamTest, ClipTargetsNeedTheClipAndTheRecordOfThatPath)
{
    URLStream* stream = Start("file:///tmp/child.swf", LoadTarget::Path("/holder"));
    ASSERT_NE(nullptr, stream->GetTarget());
    // A block size of 1048576 bytes is larger than the movie, so all of it arrives in one block.
    Deliver(stream, Movie(), 1 << 20);
    EXPECT_EQ("onLoadComplete 0", log->lines.back());
    log->lines.clear();
    // No clip of that path: no consumer, no events, and the load does nothing.
    URLStream* nowhere = Start("file:///tmp/child.swf", LoadTarget::Path("/none"));
    EXPECT_EQ(nullptr, nowhere->GetTarget());
    // A stream without a consumer must put up with notifications, since its provider may still
    // send them.
    nowhere->OnTotalLength(10);
    EXPECT_TRUE(log->lines.empty());
    nowhere->OnFailed();
}

TEST_F(URLStreamTest, OnlyAPlainLoadIntoLevelZeroTargetsLevelZero)
{
    auto* stream = new URLStream(&host);
    stream->SetRequest("a.swf", {}, {}, nullptr, LoadTarget::Level(0), 0, nullptr, {}, 8);
    EXPECT_TRUE(stream->TargetsLevelZero());
    // The flags and the target are changed on the provider itself, because the answer is worked
    // out from its current state at each call.
    host.provider->loadFlags = loadflags::kVariables;
    EXPECT_FALSE(stream->TargetsLevelZero());
    host.provider->loadFlags = 0;
    // A path spelled "0" looks like the level's number but is still a path, so the kind of target
    // counts and not its text.
    host.provider->target = LoadTarget::Path("0");
    EXPECT_FALSE(stream->TargetsLevelZero());
    // This stream was never started, so no end of a transfer will release it; it is given up by
    // hand.
    stream->Abandon();
}

// When a request carries flags of more than one consumer kind, the first in a fixed order
// decides: a movie's debug information before the root movie, variables before a level.
TEST_F(URLStreamTest, TheFirstConsumerKindInOrderChoosesTheConsumer)
{
    const struct {
        const char* what;
        uint32_t flags;
        bool dataConsumer;
    } cases[] = {
        {"debug information asked for by the root movie's request", loadflags::kDebugInfo | loadflags::kRootMovie, true},
        {"variables into a level", loadflags::kVariables | loadflags::kLayer, true},
        {"a level alone", loadflags::kLayer, false},
    };
    for (const auto& c : cases) {
        // The movies of the last case can go because its stream was abandoned, and so no longer
        // points at one of them.
        host.movies.clear();
        auto* stream = new URLStream(&host);
        stream->SetRequest("vars.txt", {}, {}, nullptr, LoadTarget::Level(3), c.flags, nullptr, {}, 8);
        // Choosing the consumer is called directly, without Start, so no access step or fetch can
        // affect the result.
        stream->ResolveTarget();
        // The level on its own is expected to give no consumer here, not merely one of another
        // kind.
        EXPECT_EQ(stream->GetTarget() != nullptr, c.dataConsumer) << c.what;
        if (stream->GetTarget())
            EXPECT_TRUE(stream->GetTarget()->dataLoad) << c.what;
        stream->Abandon();
    }
}

TEST_F(URLStreamTest, TheSweepDeletesTheProviderWithItsStream)
{
    URLStream* stream = Start("file:///tmp/child.swf");
    // The id is copied because the provider is deleted by the purge, while the last lookup still
    // needs it.
    const int64_t id = host.provider->id;
    EXPECT_EQ(stream, URLStream::FindById(list_.get(), id, false));
    Deliver(stream, Movie(), 64);
    // The finished load has cancelled its provider. The lookup passes over cancelled streams
    // unless its last argument is true, and the object itself stays until the purge.
    EXPECT_EQ(nullptr, URLStream::FindById(list_.get(), id, false));
    EXPECT_EQ(stream, URLStream::FindById(list_.get(), id, true));
    list_->Purge(nullptr);
    EXPECT_EQ(nullptr, URLStream::FindById(list_.get(), id, true));
}

// A movie of a.example reads data from b.example: the sandbox leaves that to b's policy file,
// whose verdict the test gives when it likes. Until then the consumer holds what arrives.
class HeldDataLoadTest : public URLStreamTest {
protected:
    void SetUp() override
    {
        URLStreamTest::SetUp();
        // The table works with this configuration and state by address, so a test can still change
        // a setting, such as settingsURL, after this call.
        table.Init(&config, &state);
        // Takes each policy request over and parks it, so that the load stays undecided until the
        // test calls Verdict.
        state.policyCheck = [this](std::unique_ptr<UrlPermissionRequest> r) { parked.push_back(std::move(r)); };
        host.host.securityTable = &table;
        requester.url = "http://a.example/m.swf";
        UrlResolution where;
        where.Set(requester.url);
        // The context is made from the requester's resolved URL, so the URL has to be set first.
        // It places the requester in a.example, which is what makes b.example a foreign domain.
        requester.securityContext = table.CreateContext(where, 8, false, SecurityContextTable::kLoadNormal, &requester);
        ASSERT_TRUE(requester.securityContext);
    }
    void TearDown() override
    {
        // Parked requests go first, then the context, then the table that made it. The base class
        // comes last and takes down the streams and movies.
        parked.clear();
        requester.securityContext.reset();
        table.Destroy();
        URLStreamTest::TearDown();
    }
    // What a loading object hears.
    struct Progress : DataLoadListener {
        void OnDataProgress(int64_t loaded, int64_t total) override
        {
            lines.push_back("progress " + std::to_string(loaded) + "/" + std::to_string(total));
        }
        // Statuses are kept apart from the other lines, so the tests that compare progress lines
        // need not expect them.
        void OnDataHTTPStatus(int32_t status) override { statuses.push_back(status); }
        // A null text means that the load failed.
        void OnDataLoaded(const std::string* text) override { lines.push_back(text ? "loaded" : "failed"); }
        std::vector<std::string> lines;
        std::vector<int32_t> statuses;
    };

    // With a listener the data goes to a loading object, without one to the clip "/holder". Either
    // way the request crosses domains and is held for a verdict.
    URLStream* StartDataLoad(std::shared_ptr<Progress> listener = nullptr, int32_t requesterVersion = 8)
    {
        auto* stream = new URLStream(&host);
        auto security = std::make_unique<UrlStreamSecurity>(UrlStreamSecurity::kDataLoad, &requester);
        stream->SetRequest("http://b.example/data.txt", {}, {}, nullptr,
                           listener ? LoadTarget::Object(listener) : LoadTarget::Path("/holder"), loadflags::kVariables,
                           std::move(security), {}, requesterVersion);
        started = stream->Start();
        return stream;
    }
    void Verdict(bool allowed)
    {
        ASSERT_EQ(1u, parked.size());
        // The request is taken out and the list emptied before it is completed, so that a request
        // parked during the completion would not be thrown away. Complete receives the ownership.
        std::unique_ptr<UrlPermissionRequest> r = std::move(parked.front());
        parked.clear();
        UrlPermissionRequest::Complete(std::move(r), allowed);
    }
    static std::string Text(ScriptPlayer* movie) { return movie->GetLoadedText(); }

    SecurityConfiguration config;
    SecurityPlayerState state;
    SecurityContextTable table;
    ScriptPlayer requester{&host.host};
    std::vector<std::unique_ptr<UrlPermissionRequest>> parked;
    // The 7 bytes of "a=1&b=2". The tests split them after the third, which gives progress of 3/7
    // and then 7/7.
    const std::vector<uint8_t> body = {'a', '=', '1', '&', 'b', '=', '2'};
};

// A movie's load with a header of its own is redirected to another domain: it follows only
// where that domain grants the header; without headers of its own it fails at once.
TEST_F(HeldDataLoadTest, ARedirectElsewhereFollowsOnlyWhereTheCustomHeadersAreGranted)
{
    for (const bool allowed : {true, false}) {
        auto* stream = new URLStream(&host);
        // The header text holds two lines: the content type of the posted body, then one header of
        // the movie's own.
        stream->SetRequest("http://a.example/child.swf", {'x'}, "application/x-www-form-urlencoded\r\nX-Mine: 1",
                           nullptr, LoadTarget::Level(1), loadflags::kPost,
                           std::make_unique<UrlStreamSecurity>(UrlStreamSecurity::kContentLoad, &requester), {}, 8);
        ASSERT_TRUE(stream->Start());
        TestProvider* p = host.provider;
        // A redirect that must wait for a grant is accepted, not refused: the provider stays
        // alive, without fetching, until Resume is called.
        EXPECT_TRUE(p->OnRedirect("http://c.example/moved.swf"));
        EXPECT_FALSE(p->cancelled.load());
        ASSERT_EQ(1u, parked.size());
        // Only X-Mine needs a grant; the content type line is not passed on as a custom header.
        EXPECT_EQ(std::vector<std::string>{"X-Mine"}, parked.front()->requestHeaders);
        EXPECT_EQ("http://c.example/moved.swf", parked.front()->targetURL);
        Verdict(allowed);
        EXPECT_EQ(std::vector<bool>{allowed}, p->resumed) << allowed;
        // The provider takes the new URL only when the verdict allows it, so after a refusal it
        // still names the address that redirected.
        EXPECT_EQ(allowed ? "http://c.example/moved.swf" : "http://a.example/child.swf", p->url) << allowed;
        EXPECT_EQ(!allowed, p->cancelled.load()) << allowed;
    }
    auto* plain = new URLStream(&host);
    plain->SetRequest("http://a.example/child.swf", {}, {}, nullptr, LoadTarget::Level(1), 0,
                      std::make_unique<UrlStreamSecurity>(UrlStreamSecurity::kContentLoad, &requester), {}, 8);
    ASSERT_TRUE(plain->Start());
    EXPECT_FALSE(host.provider->OnRedirect("http://c.example/moved.swf"));
    // No request was parked, so this redirect was decided inside the call, without asking the
    // other domain.
    EXPECT_TRUE(parked.empty());
    EXPECT_TRUE(host.provider->cancelled.load());
}

TEST_F(HeldDataLoadTest, TheEndWaitsForTheVerdictAndThenEndsTheLoadWithItsEvents)
{
    auto listener = std::make_shared<Progress>();
    URLStream* stream = StartDataLoad(listener);
    ASSERT_TRUE(started);
    ScriptPlayer* consumer = stream->GetTarget();
    ASSERT_NE(nullptr, consumer);
    // This kind of hold lets the bytes in as they come and keeps back only the end of the load.
    EXPECT_EQ(ScriptPlayer::kHoldEnd, consumer->HoldKind());
    stream->NotifyPlayer(0);
    stream->OnTotalLength(int64_t(body.size()));
    stream->OnData(body.data(), 3);
    stream->OnData(body.data() + 3, int32_t(body.size() - 3));
    stream->OnClose();
    // The bytes came in; the end did not finish the load, and the transfer waits.
    EXPECT_EQ(int32_t(body.size()), consumer->bytesReceived);
    EXPECT_TRUE(consumer->EndSeenWhileHeld());
    EXPECT_FALSE(consumer->loadComplete);
    EXPECT_FALSE(host.provider->cancelled.load());
    EXPECT_EQ(listener->lines, (std::vector<std::string>{"progress 3/7", "progress 7/7"}));
    Verdict(true);
    // The verdict lifts the hold and then finishes the load within the same call, so text and
    // completion can be checked at once.
    EXPECT_EQ(ScriptPlayer::kHoldNone, consumer->HoldKind());
    EXPECT_EQ("a=1&b=2", Text(consumer));
    EXPECT_TRUE(consumer->loadComplete);
    // The close the verdict replayed ended the transfer.
    EXPECT_TRUE(host.provider->cancelled.load());
    EXPECT_TRUE(host.refused.empty());
    // The verdict adds no further progress line: both blocks were reported as they came in, and
    // replaying the end does not report them again.
    EXPECT_EQ(listener->lines.size(), 2u);
}

// The settings service's pages are for content of the service's own host, however a URL spells
// the host or the letters of the path.
TEST_F(HeldDataLoadTest, TheSettingsLocationMatchesWhateverTheLettersCase)
{
    // The rows change the case of host and path in turn, then step outside the location (a sibling
    // page, a path shorter than the setting), and last ask from the service's own host, which is
    // allowed.
    config.settingsURL = "http://settings.example/support/sys/";
    struct Case {
        std::string requester, target;
        bool refused;
    } cases[] = {
        {"http://a.example/m.swf", "http://settings.example/support/sys/panel.swf", true},
        {"http://a.example/m.swf", "http://settings.example/Support/SYS/panel.swf", true},
        {"http://a.example/m.swf", "http://SETTINGS.example/support/sys/panel.swf", true},
        {"http://a.example/m.swf", "http://settings.example/support/other.swf", false},
        {"http://a.example/m.swf", "http://settings.example/support", false},
        {"http://settings.example/m.swf", "http://settings.example/support/sys/panel.swf", false},
        {"http://Settings.Example/m.swf", "http://settings.example/SUPPORT/sys/panel.swf", false},
    };
    const std::string own = requester.url;
    for (const Case& c : cases) {
        // The requester's URL is changed before the security object is made from it, so the object
        // cannot have taken the earlier address.
        requester.url = c.requester;
        UrlStreamSecurity security(UrlStreamSecurity::kContentLoad, &requester);
        EXPECT_EQ(URLStream::RefusedSettingsLocation(&security, c.target), c.refused) << c.requester << " " << c.target;
    }
    requester.url = own;
}

// "onHTTPStatus" goes by the version of the content the player runs, not by that of the
// movie that asked for the data (which stands in while the player runs none).
TEST_F(HeldDataLoadTest, TheHTTPStatusEventFollowsTheRunningContentsVersion)
{
    struct Case {
        int32_t active, requester;
        std::vector<int32_t> statuses;
    } cases[] = {
        {7, 7, {}},
        {8, 8, {200}},
        {7, 8, {}},
        {8, 7, {200}},
        // No content running: the asking movie's version decides.
        {0, 7, {}},
        {0, 8, {200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.active) + " " + std::to_string(c.requester));
        // 0 stands for a player that runs no content, the only case in which the requester's
        // version is used. With 8 running and 7 asking the status is reported; with 7 running and
        // 8 asking it is not.
        host.activeVersion = c.active;
        auto listener = std::make_shared<Progress>();
        URLStream* stream = StartDataLoad(listener, c.requester);
        ASSERT_TRUE(started);
        stream->NotifyPlayer(0);
        host.provider->httpStatus = 200;
        // Each case must use up its request, because Verdict expects exactly one to be parked.
        Verdict(true);
        stream->OnData(body.data(), int32_t(body.size()));
        stream->OnClose();
        EXPECT_EQ(c.statuses, listener->statuses);
    }
}

TEST_F(HeldDataLoadTest, AVerdictBeforeTheEndLetsTheLoadEndByItself)
{
    URLStream* stream = StartDataLoad();
    ScriptPlayer* consumer = stream->GetTarget();
    ASSERT_NE(nullptr, consumer);
    stream->NotifyPlayer(0);
    stream->OnData(body.data(), 3);
    Verdict(true);
    EXPECT_EQ(ScriptPlayer::kHoldNone, consumer->HoldKind());
    // Permission alone is not the end: with 3 of 7 bytes received, lifting the hold must leave the
    // load open for the rest.
    EXPECT_FALSE(consumer->loadComplete);
    stream->OnData(body.data() + 3, int32_t(body.size() - 3));
    stream->OnClose();
    EXPECT_TRUE(consumer->loadComplete);
    EXPECT_EQ("a=1&b=2", Text(consumer));
}

// A refusal reports and fails the load: at once when it comes inside a call of the stream, at
// the player's next pump when it comes later (with a policy file's end), so that no load event
// runs inside the call that brings it.
TEST_F(HeldDataLoadTest, ARefusalReportsAndFailsTheLoadAtOnceOrAtTheNextPump)
{
    for (bool late : {false, true}) {
        SCOPED_TRACE(late);
        host.refused.clear();
        // With deferWork off the host runs the failure inside the verdict, as for a refusal within
        // a call of the stream. With it on, the failure is parked until Pump.
        host.deferWork = late;
        auto listener = std::make_shared<Progress>();
        URLStream* stream = StartDataLoad(listener);
        ScriptPlayer* consumer = stream->GetTarget();
        ASSERT_NE(nullptr, consumer);
        stream->NotifyPlayer(0);
        stream->OnData(body.data(), int32_t(body.size()));
        stream->OnClose();
        Verdict(false);
        if (late) {
            // Between the verdict and the pump nothing may show: no message, the hold still on,
            // the provider still alive.
            EXPECT_TRUE(host.refused.empty());
            EXPECT_EQ(ScriptPlayer::kHoldEnd, consumer->HoldKind());
            EXPECT_FALSE(host.provider->cancelled.load());
            host.Pump();
        }
        EXPECT_EQ(std::vector<std::string>{"3 http://b.example/data.txt"}, host.refused);
        EXPECT_FALSE(consumer->loadComplete);
        EXPECT_EQ(ScriptPlayer::kHoldNone, consumer->HoldKind());
        EXPECT_TRUE(host.provider->cancelled.load());
        ASSERT_FALSE(listener->lines.empty());
        EXPECT_EQ(listener->lines.back(), "failed");
    }
}

TEST_F(HeldDataLoadTest, AVerdictAfterTheStreamWentFindsNothingToDo)
{
    URLStream* stream = StartDataLoad();
    ScriptPlayer* consumer = stream->GetTarget();
    ASSERT_NE(nullptr, consumer);
    stream->OnData(body.data(), int32_t(body.size()));
    stream->Abandon();
    // Giving up the stream lifts the hold without any verdict, so the movie is not left waiting
    // for a stream that has gone.
    EXPECT_EQ(ScriptPlayer::kHoldNone, consumer->HoldKind());
    // Deletes the provider and the stream while their request is still parked, so the verdict
    // below arrives with neither of them there. The consumer belongs to the host and can still be
    // read.
    list_->CancelAll();
    list_->Purge(nullptr);
    Verdict(true);
    EXPECT_FALSE(consumer->loadComplete);
}

// A movie held by hand, without a stream: the verdict completes it itself.
TEST_F(URLStreamTest, AHeldMovieFinishesItsOwnLoadAtTheVerdict)
{
    const std::vector<uint8_t> movie = Movie();
    struct Case {
        const char* name;
        int32_t kind;
        bool endFirst;
        bool allowed;
        // A data hold keeps the bytes aside and counts none of them until the verdict; an end hold
        // counts them at once. The same push therefore shows 0 for one kind and the full size for
        // the other.
        int32_t receivedBeforeVerdict;
        bool completed;
    } cases[] = {
        {"data held, end seen, allowed", ScriptPlayer::kHoldData, true, true, 0, true},
        {"data held, end seen, refused", ScriptPlayer::kHoldData, true, false, 0, false},
        {"end held, allowed before the end", ScriptPlayer::kHoldEnd, false, true, int32_t(movie.size()), true},
        {"end held, end seen, allowed", ScriptPlayer::kHoldEnd, true, true, int32_t(movie.size()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptPlayer* m = host.OpenLayer(1, nullptr);
        m->HoldForPermission(c.kind);
        m->PushStreamData(movie.data(), int32_t(movie.size()));
        EXPECT_EQ(c.receivedBeforeVerdict, m->bytesReceived);
        if (c.endFirst) {
            // The end comes as two calls, the data first and then the stream. While the movie is
            // held they are only noted, and the verdict acts on them.
            m->FinishStreamData();
            m->StreamComplete(true);
            EXPECT_FALSE(m->loadComplete);
            EXPECT_TRUE(m->EndSeenWhileHeld());
        }
        m->ResumeAfterPermission(c.allowed);
        // Here the verdict came first and found no end to replay, so the ordinary end has to
        // complete the load.
        if (!c.endFirst) {
            m->FinishStreamData();
            m->StreamComplete(true);
        }
        EXPECT_EQ(c.completed, m->loadComplete);
        // Bytes held back and then refused are dropped without being counted, so the movie stays
        // at 0 and never starts.
        EXPECT_EQ(c.completed ? int32_t(movie.size()) : 0, m->bytesReceived);
        EXPECT_EQ(c.completed, m->started);
    }
    // A refusal after the load completed changes nothing.
    ScriptPlayer* done = host.OpenLayer(2, nullptr);
    done->PushStreamData(movie.data(), int32_t(movie.size()));
    done->FinishStreamData();
    done->StreamComplete(true);
    // The hold is placed on a movie that is already complete, so the refusal finds nothing left to
    // undo.
    done->HoldForPermission(ScriptPlayer::kHoldEnd);
    done->ResumeAfterPermission(false);
    EXPECT_TRUE(done->loadComplete);
    EXPECT_TRUE(done->started);
}

// The verdict of an import's permission check finds its two movies by their handles: an
// importer that went hears nothing, an exporter that went leaves the import refused.
TEST_F(URLStreamTest, AnImportVerdictAfterAMovieWentBindsNothing)
{
    ScriptPlayer* importer = host.OpenLayer(1, nullptr);
    ScriptPlayer* exporter = host.OpenLayer(2, nullptr);
    ScriptPlayerHandle* importerHandle = importer->GetMovieHandle();
    ScriptPlayerHandle* exporterHandle = exporter->GetMovieHandle();
    // The extra references keep both handles alive after their movies are destroyed, which is what
    // allows the verdict to find out that a movie has gone.
    importerHandle->Retain();
    exporterHandle->Retain();
    importer->importCheckPending = true;
    importer->pendingImportLevel = 2;
    // The exporter goes first: the verdict, even an allowing one, ends the import refused.
    host.movies.back().reset();
    ScriptPlayer::ImportAssetsPermissionDone(importerHandle, exporterHandle, true);
    // The importer is still there, so its pending state must be cleared and the level put back to
    // -1; otherwise it would wait for an exporter that cannot answer.
    EXPECT_FALSE(importer->importCheckPending);
    EXPECT_EQ(importer->pendingImportLevel, -1);
    // Then the importer: a verdict finds nobody.
    importer->importCheckPending = true;
    // The importer is destroyed here and its plain pointer must not be used again; from now on
    // only the handles are.
    host.movies.clear();
    ScriptPlayer::ImportAssetsPermissionDone(importerHandle, exporterHandle, true);
    // A handle outlives its movie with a null target, and the verdict has to check for that before
    // it touches the movie.
    EXPECT_EQ(importerHandle->target, nullptr);
    importerHandle->Release();
    exporterHandle->Release();
}

} // namespace
