// Older content (version 6 and earlier) reading a neighbouring host of its superdomain, where no
// policy file grants it: the administrator's LegacyDomainMatching decides, else the user is asked
// once per domain record while the reads wait, and an answer the user asked to keep serves later
// runs. Anything else no policy file grants stays refused without a question.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/ScratchFolder.h"
#include "kestrel/net/security/LegacyDomainAccess.h"
#include "kestrel/net/security/tests/PolicyTestSupport.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/player/SettingsDialogManager.h"

namespace {

using kestrel::testing::ScratchFolder;

// The player, the policy manager, the request table and the policy log come from the base fixture.
// This class adds a settings manager over a scratch folder and records each question and each
// console notice as text, so that a case can check both the wording and how often the user was
// disturbed.
class LegacyDomainAccess : public PolicyTestFixture {
protected:
    void SetUp() override {
        PolicyTestFixture::SetUp();
        player.reportSecurityDialog = [this](const std::string& a, const std::string& b) {
            consoleLines.push_back(a + " -> " + b);
        };
    }
    void TearDown() override {
        // Once this has run, the player's question hook must not be called any more: it goes
        // through this pointer without a check.
        settings.reset();
        PolicyTestFixture::TearDown();
    }
    // The player's settings over the case's folder; questions are recorded, not answered.
    SettingsDialogManager& Settings() {
        // Built on first use and again after a case resets the pointer. That is how a case plays a
        // later run: the folder stays, so kept answers are found again, while anything held only
        // in memory is gone. The recorded questions are not cleared, so their count runs on over
        // all runs of a case.
        if (!settings) {
            settings = std::make_unique<SettingsDialogManager>(folder.path());
            settings->askCrossDomain = [this](const std::string& a, const std::string& p) {
                questions.push_back(a + " " + p);
            };
            // The hook looks the manager up at call time instead of holding on to it, so a manager
            // rebuilt after a reset is the one that gets the next request.
            player.requestCrossDomainAccess = [this](const std::shared_ptr<SecurityContext>& c, const std::string& a,
                                                     const std::string& p) {
                settings->RequestCrossDomainAccess(c, a, p);
            };
        }
        return *settings;
    }
    // A read as the movie, with the match mode its version gives.
    std::shared_ptr<int> Read(const std::shared_ptr<SecurityContext>& movie, const std::string& target) {
        // 0 means the callback has not run yet, 1 allowed, -1 refused. The value is shared because
        // the callback may run long after this function has returned, and a case may even drop its
        // own copy.
        auto verdict = std::make_shared<int>(0);
        auto r = std::make_unique<UrlPermissionRequest>(
            &player, movie, [verdict](UrlPermissionRequest&, bool allowed) { *verdict = allowed ? 1 : -1; },
            movie->url.url, target, movie->url.url, target, MatchModeFor(movie.get()), true, false);
        // The request is handed over here. A verdict still at 0 afterwards means that the read
        // waits, for a policy file or for the user.
        ResolveRequestURL(table, std::move(r));
        return verdict;
    }
    // The target host has no policy file.
    void NoPolicyFileAt(const std::string& host) {
        // The manager gets its turn before the result arrives, in the same order as in the case
        // that answers with a document. The host is given without a closing slash, since the file
        // name is appended to it.
        manager.ServicePolicyFiles();
        manager.OnHTTPPolicyLoaded(host + "/crossdomain.xml", host + "/crossdomain.xml", false, "", nullptr);
    }
    bool Denied88() const {
        // Searching backwards from position 0 can only match at the very start, so this tests
        // whether a log line begins with the error level and the number of the denial message. The
        // rest of the line is ignored.
        for (const std::string& l : log)
            if (l.rfind(std::to_string(kPolicyLogError) + " " + std::to_string(kPolicyMsgDenied), 0) == 0) return true;
        return false;
    }

    // Declared before the settings manager and so destroyed after it: the folder is still there
    // for as long as a manager works in it.
    ScratchFolder folder;
    std::unique_ptr<SettingsDialogManager> settings;
    std::vector<std::string> questions, consoleLines;
};

// Settings() is not called here, so nobody is there to ask. With 3 the read goes through, with 2
// it is refused, and 0, which leaves the choice to the user, ends in a refusal as well.
TEST_F(LegacyDomainAccess, TheAdministratorDecidesFirstAndNobodyToAskRefuses) {
    const auto old = Movie("http://www.a.example/old.swf", 6);
    struct Case {
        int32_t administrator;
        int verdict;
    } cases[] = {{3, 1}, {2, -1}, {0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.administrator);
        player.legacyDomainMatching = c.administrator;
        log.clear();
        const std::string host = "http://data" + std::to_string(c.administrator) + ".a.example";
        auto v = Read(old, host + "/scores.txt");
        EXPECT_EQ(*v, 0) << "waits for the host's policy file";
        NoPolicyFileAt(host);
        EXPECT_EQ(*v, c.verdict);
        // The denial is logged exactly when the read is refused. The log was emptied at the start
        // of the round, so a line found here belongs to this host.
        EXPECT_EQ(Denied88(), c.verdict < 0);
    }
    // Even the undecided value 0 gives no console notice, because no question was put.
    EXPECT_TRUE(consoleLines.empty());
}

TEST_F(LegacyDomainAccess, TheUserIsAskedOncePerRecordAndEveryWaitingReadHearsTheAnswer) {
    Settings();
    const auto old = Movie("http://www.a.example/old.swf", 6);
    // Both reads start before the host's policy file is settled, so both are waiting when the
    // question comes up and one answer has to release the two of them.
    auto first = Read(old, "http://data.a.example/1.txt");
    auto second = Read(old, "http://data.a.example/2.txt");
    NoPolicyFileAt("http://data.a.example");
    EXPECT_EQ(questions, std::vector<std::string>{"www.a.example data.a.example"});
    // The console notice names the full addresses and comes once, with the target of the first
    // read; the second read joins the open question without a notice.
    EXPECT_EQ(consoleLines, (std::vector<std::string>{"http://www.a.example/old.swf -> http://data.a.example/1.txt"}));
    EXPECT_EQ(*first, 0);
    EXPECT_EQ(*second, 0);
    const std::string forThisRun = "allow";
    settings->AnswerCrossDomain(&forThisRun);
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(*second, 1);
    // The record keeps the answer: a later read of another neighbour goes without a question.
    auto later = Read(old, "http://cdn.a.example/3.txt");
    NoPolicyFileAt("http://cdn.a.example");
    EXPECT_EQ(*later, 1);
    EXPECT_EQ(questions.size(), 1u);
    // Not remembered: the next run asks again.
    settings.reset();
    Settings();
    // A new superdomain and version 5, so neither the answered record nor the hosts used above can
    // play a part. The count of 2 includes the question of the first run.
    const auto again = Movie("http://www.b.example/old.swf", 5);
    auto v = Read(again, "http://data.b.example/1.txt");
    NoPolicyFileAt("http://data.b.example");
    EXPECT_EQ(questions.size(), 2u);
    // A null pointer stands for a dialog closed without an answer.
    settings->AnswerCrossDomain(nullptr);
    EXPECT_EQ(*v, -1) << "no answer refuses";
}

// The dialogs are served once a frame: an answered question leaves at the next service, which
// asks the question that waited behind it, or settles it when the answer is to be remembered.
TEST_F(LegacyDomainAccess, TheNextQuestionComesAtTheNextServiceOrIsSettledByAKeptAnswer) {
    for (const char* first : {"allow", "always_allow"}) {
        SCOPED_TRACE(first);
        // The folder is new in each round, so the second round does not start with anything the
        // first one stored. It must outlive the manager, which is why the manager is reset at the
        // end of the loop body.
        ScratchFolder own;
        settings = std::make_unique<SettingsDialogManager>(own.path());
        settings->askCrossDomain = [this](const std::string& a, const std::string& p) { questions.push_back(a + " " + p); };
        player.requestCrossDomainAccess = [this](const std::shared_ptr<SecurityContext>& c, const std::string& a,
                                                 const std::string& p) { settings->RequestCrossDomainAccess(c, a, p); };
        questions.clear();
        const std::string tag = std::string(first) == "allow" ? "p" : "k";
        auto one = Read(Movie("http://www.one" + tag + ".example/old.swf", 6), "http://data.one" + tag + ".example/x");
        NoPolicyFileAt("http://data.one" + tag + ".example");
        auto two = Read(Movie("http://www.two" + tag + ".example/old.swf", 6), "http://data.two" + tag + ".example/x");
        NoPolicyFileAt("http://data.two" + tag + ".example");
        ASSERT_EQ(questions.size(), 1u) << "one question at a time";
        const std::string answer = first;
        settings->AnswerCrossDomain(&answer);
        EXPECT_EQ(*one, 1);
        EXPECT_EQ(questions.size(), 1u) << "the next waits for the service";
        EXPECT_EQ(*two, 0);
        // This comes before the service, while the second question is still hidden. If it counted,
        // the second read would be allowed by an answer meant for the first.
        settings->AnswerCrossDomain(&answer);
        EXPECT_EQ(*two, 0) << "an answer to a question not shown is no answer";
        settings->Service();
        if (answer == "allow") {
            ASSERT_EQ(questions.size(), 2u);
            EXPECT_EQ(questions[1], "www.two" + tag + ".example data.two" + tag + ".example");
            settings->AnswerCrossDomain(nullptr);
            EXPECT_EQ(*two, -1);
        } else {
            EXPECT_EQ(questions.size(), 1u) << "the kept answer settles it";
            EXPECT_EQ(*two, 1);
        }
        // The second service takes away the question that was answered or settled last, so no
        // dialog is left over.
        settings->Service();
        EXPECT_EQ(settings->DialogCount(), 0u);
        // The hook goes before the manager it calls into.
        player.requestCrossDomainAccess = nullptr;
        settings.reset();
    }
}

TEST_F(LegacyDomainAccess, WhatIsNoLegacyReadIsRefusedWithoutAQuestion) {
    Settings();
    // Someone is there to be asked in each of these rows, so an empty question list shows that the
    // read did not qualify, not that nobody was listening.
    struct Case {
        const char* movie;
        int32_t version;
        const char* target;
    } cases[] = {
        {"http://www.a.example/new.swf", 7, "http://data.a.example/x.txt"},   // exact domains from version 7
        {"http://www.a.example/old.swf", 6, "http://data.b.example/x.txt"},   // another superdomain
        {"http://www.a.example/as3.swf", 9, "http://data.a.example/y.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        log.clear();
        auto v = Read(Movie(c.movie, c.version), c.target);
        const std::string t = c.target;
        NoPolicyFileAt(t.substr(0, t.find('/', 7)));
        EXPECT_EQ(*v, -1);
        EXPECT_TRUE(Denied88());
    }
    EXPECT_TRUE(questions.empty());
    // A policy file of the host that leaves the movie out has the last word.
    const auto old = Movie("http://www.a.example/old.swf", 6);
    // Version 6 and a neighbour in the same superdomain would be enough for a question. What rules
    // it out here is that the host does have a policy file, one that grants access to somebody
    // else.
    auto v = Read(old, "http://cdn.a.example/z.txt");
    manager.ServicePolicyFiles();
    Answer("http://cdn.a.example/crossdomain.xml", PolicyDocument("<allow-access-from domain=\"elsewhere.org\"/>"));
    EXPECT_EQ(*v, -1);
    EXPECT_TRUE(questions.empty());
}

TEST_F(LegacyDomainAccess, AnHttpsTargetIsNamedWithItsSchemeAndAKeptAnswerServesLaterRuns) {
    Settings();
    const auto old = Movie("http://www.a.example/old.swf", 6);
    // Its own host over https needs the question too.
    auto v = Read(old, "https://www.a.example/secure.txt");
    NoPolicyFileAt("https://www.a.example");
    // With https on one side both names carry their scheme; when both sides are http, the bare
    // hosts are shown.
    EXPECT_EQ(questions, std::vector<std::string>{"http:www.a.example https:www.a.example"});
    // The odd capitals are deliberate: the "always" part is recognised in any case, so this
    // refusal is kept.
    const std::string keptRefusal = "ALWAYS_deny";
    settings->AnswerCrossDomain(&keptRefusal);
    EXPECT_EQ(*v, -1);
    settings.reset();
    Settings();
    // Another superdomain in a new run: the kept answer holds for all domains, not just for the
    // pair that was asked about.
    auto w = Read(Movie("http://www.c.example/old.swf", 6), "http://data.c.example/x.txt");
    NoPolicyFileAt("http://data.c.example");
    EXPECT_EQ(*w, -1);
    EXPECT_EQ(questions.size(), 1u) << "the kept refusal answers at once";
}

// Two players of one user: what one keeps (or drops) is what the other reads at its next
// request, not what the settings held when it started.
TEST_F(LegacyDomainAccess, EachRequestReadsTheKeptAnswerAsTheSettingsHoldItNow) {
    struct Case {
        const char* otherAnswer;  // null: the other player drops the kept answer
        int verdict;              // 0: still waiting on a question
    } cases[] = {{"always_allow", 1}, {"always_deny", -1}, {"allow", 0}, {nullptr, 0}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.otherAnswer ? c.otherAnswer : "dropped");
        ScratchFolder own;
        // Two managers over one folder stand for the two players. Neither is told of the other's
        // changes, so the stored settings are the only way from one to the other.
        SettingsDialogManager mine(own.path()), other(own.path());
        std::vector<std::string> asked;
        mine.askCrossDomain = [&asked](const std::string& a, const std::string& p) { asked.push_back(a + " " + p); };
        other.askCrossDomain = [](const std::string&, const std::string&) {};
        if (!c.otherAnswer) {
            // This player's own kept answer, which the other then takes back.
            mine.Store().SetGlobalSetting("crossdomainAlways", AMFValue::Boolean(true));
            mine.Store().SetGlobalSetting("crossdomainAllow", AMFValue::Boolean(true));
        }
        // This makes the first player look at its settings before the other one changes them. An
        // answer remembered from this call would give the wrong verdict further down.
        EXPECT_EQ(mine.GetCrossDomainDecision(),
                  c.otherAnswer ? SettingsDialogManager::kNotAsked : SettingsDialogManager::kAllowed);
        // Points the player at the given manager and sends one read that needs a question. Host
        // and movie share the number n, which then moves on, so each call works with a fresh
        // domain record.
        const auto ask = [this, &n](SettingsDialogManager& m) {
            player.requestCrossDomainAccess = [&m](const std::shared_ptr<SecurityContext>& ctx, const std::string& a,
                                                   const std::string& p) { m.RequestCrossDomainAccess(ctx, a, p); };
            const std::string host = "http://data.k" + std::to_string(n) + ".example";
            auto v = Read(Movie("http://www.k" + std::to_string(n++) + ".example/old.swf", 6), host + "/x.txt");
            NoPolicyFileAt(host);
            return v;
        };
        if (c.otherAnswer) {
            // The verdict is dropped on purpose; only what this answer leaves in the settings
            // matters.
            ask(other);
            const std::string answer = c.otherAnswer;
            other.AnswerCrossDomain(&answer);
        } else {
            // Only the "always" flag is taken back and the "allow" flag stays true. That the read
            // then waits shows that "allow" counts for nothing on its own.
            other.Store().SetGlobalSetting("crossdomainAlways", AMFValue::Boolean(false));
        }
        auto v = ask(mine);
        EXPECT_EQ(*v, c.verdict);
        EXPECT_EQ(asked.size(), c.verdict == 0 ? 1u : 0u);
        if (c.verdict == 0) {
            // The question is asked and answered here, as any other.
            mine.AnswerCrossDomain(nullptr);
            EXPECT_EQ(*v, -1);
        }
        // Both managers end with this round, and the hook holds a reference to one of them.
        player.requestCrossDomainAccess = nullptr;
    }
}

TEST_F(LegacyDomainAccess, AnswersAreReadByTheirExactWords) {
    struct Case {
        const char* answer;
        int verdict;
        int32_t kept;
    } cases[] = {
        {"allow", 1, SettingsDialogManager::kNotAsked},      {"always_allow", 1, SettingsDialogManager::kAllowed},
        {"Always_allow", 1, SettingsDialogManager::kAllowed}, {"Allow", -1, SettingsDialogManager::kNotAsked},
        {"always_Allow", -1, SettingsDialogManager::kDenied}, {"deny", -1, SettingsDialogManager::kNotAsked},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ScratchFolder own;
        SettingsDialogManager m(own.path());
        m.askCrossDomain = [](const std::string&, const std::string&) {};
        player.requestCrossDomainAccess = [&m](const std::shared_ptr<SecurityContext>& ctx, const std::string& a,
                                               const std::string& p) { m.RequestCrossDomainAccess(ctx, a, p); };
        const std::string host = "http://data.n" + std::to_string(n) + ".example";
        auto v = Read(Movie("http://www.n" + std::to_string(n++) + ".example/old.swf", 6), host + "/x.txt");
        NoPolicyFileAt(host);
        const std::string answer = c.answer;
        m.AnswerCrossDomain(&answer);
        EXPECT_EQ(*v, c.verdict);
        // Read through a new manager over the same folder, so this is what was stored and not what
        // the answering manager remembers.
        EXPECT_EQ(SettingsDialogManager(own.path()).GetCrossDomainDecision(), c.kept);
        player.requestCrossDomainAccess = nullptr;
    }
}

}  // namespace
