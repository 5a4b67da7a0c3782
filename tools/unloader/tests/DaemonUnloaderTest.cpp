// Runs the built unloader programs as an installer would: arguments, bytes on standard
// input, an authorization record made beforehand, and the exit status and the stand-in
// sudo and launchctl reports read afterwards.

#include "UnloaderTestPaths.h"
#include "tools/unloader/tests/ProcessUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <string>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<unsigned char>;

enum class Program { Standins, Deliverable, NoSudo };
// SetUid: real user nobody, effective user root, as a set-user-id root program starts.
enum class Caller { SetUid, Root };
enum class Input { Empty, Short31, Token, Long33 };
enum class Record { None, Valid, Expired, NotRoots, GroupWritable, NoAdminRight, Malformed, Symlink };

bool IsRoot() { return geteuid() == 0; }

uid_t NobodyUid()
{
    const struct passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

const char* ProgramPath(Program program)
{
    switch (program) {
    case Program::Standins: return UNLOADER_TEST_STANDINS_PROGRAM;
    case Program::Deliverable: return UNLOADER_TEST_DELIVERABLE;
    case Program::NoSudo: return UNLOADER_TEST_NOSUDO_PROGRAM;
    }
    return "";
}

Bytes RandomToken()
{
    Bytes token(32);
    EXPECT_EQ(getrandom(token.data(), token.size(), 0), static_cast<ssize_t>(token.size()));
    return token;
}

std::string RecordPath(const Bytes& token)
{
    static const char digits[] = "0123456789abcdef";
    std::string path = std::string(UNLOADER_TEST_RECORDS) + "/";
    for (unsigned char b : token) {
        path += digits[b >> 4];
        path += digits[b & 0xf];
    }
    return path;
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

// What an installer running as root does before it hands the token over.
void MakeRecord(const Bytes& token, Record kind)
{
    ASSERT_TRUE(mkdir(UNLOADER_TEST_RECORDS, 0755) == 0 || errno == EEXIST);
    ASSERT_EQ(chmod(UNLOADER_TEST_RECORDS, 0755), 0);
    const long long now = static_cast<long long>(std::time(nullptr));
    const long long expires = kind == Record::Expired ? now - 1 : now + 3600;
    const std::string right = kind == Record::NoAdminRight ? "system.privilege.taskport" : "system.privilege.admin";
    std::string text = "kestrel-authorization 1\nexpires " + std::to_string(expires) + "\nright " + right + "\n";
    if (kind == Record::Malformed)
        text = "kestrel-authorization 1\nexpires soon\nright system.privilege.admin\n";

    const std::string path = RecordPath(token);
    if (kind == Record::Symlink) {
        WriteFile(path + ".target", text, 0600);
        ASSERT_EQ(symlink((path + ".target").c_str(), path.c_str()), 0);
        return;
    }
    WriteFile(path, text, kind == Record::GroupWritable ? 0620 : 0600);
    if (kind == Record::NotRoots) {
        ASSERT_EQ(chown(path.c_str(), NobodyUid(), NobodyUid()), 0);
    }
}

void RemoveRecord(const Bytes& token)
{
    unlink(RecordPath(token).c_str());
    unlink((RecordPath(token) + ".target").c_str());
}

bool RecordExists(const Bytes& token)
{
    struct stat st;
    return lstat(RecordPath(token).c_str(), &st) == 0;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/unloader-test-XXXXXX";
        if (mkdtemp(name))
            path_ = name;
    }
    ~TempDir()
    {
        unlink(report().c_str());
        rmdir(path_.c_str());
    }
    std::string report() const { return path_ + "/report"; }

private:
    std::string path_;
};

// One run of an unloader program with its standard input on a pipe the test writes.
class UnloaderProcess {
public:
    // A test running as root starts the program with the real user given and with root,
    // or that same user, as effective user; otherwise as itself.
    UnloaderProcess(const std::string& program, const std::vector<std::string>& args, uid_t realUser,
                    uid_t effectiveUser, const std::string& report, int launchctlStatus,
                    bool ignoreChildSignal = false)
    {
        std::signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        // The leak checker traces the process from outside, which the kernel refuses once
        // its user ids differ; it stays on where the unloader runs as root throughout.
        const bool setUid = IsRoot() && realUser != 0;
        std::string sanitizerOptions = "ASAN_OPTIONS=";
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
                sanitizerOptions = std::string(*e) + ":";
            else
                envStrings.emplace_back(*e);
        }
        envStrings.push_back(sanitizerOptions + (setUid ? "detect_leaks=0" : ""));
        envStrings.push_back("UNLOADER_STANDIN_REPORT=" + report);
        envStrings.push_back("UNLOADER_STANDIN_STATUS=" + std::to_string(launchctlStatus));
        envStrings.push_back("UNLOADER_CALLER_MARK=leaked");
        std::vector<char*> argv, envp;
        for (std::string& s : argStrings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[0], STDIN_FILENO);
            if (ignoreChildSignal)
                std::signal(SIGCHLD, SIG_IGN);  // kept across exec
            if (setUid && effectiveUser != 0
                && (setgroups(0, nullptr) != 0 || setresgid(realUser, realUser, realUser) != 0))
                _exit(120);
            if (setUid && setresuid(realUser, effectiveUser, effectiveUser) != 0)
                _exit(120);
            execve(argv[0], argv.data(), envp.data());
            _exit(121);
        }
        close(fds[0]);
        input_ = fds[1];
    }

    ~UnloaderProcess()
    {
        if (input_ >= 0)
            close(input_);
        if (pid_ > 0 && status_ == kRunning) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    // Writes the input in one write and, unless asked to keep it open, closes the pipe.
    void Send(const Bytes& input, bool keepOpen = false)
    {
        if (!input.empty() && write(input_, input.data(), input.size()) < 0) {
            EXPECT_EQ(errno, EPIPE);
        }
        if (!keepOpen) {
            close(input_);
            input_ = -1;
        }
    }

    // The exit status, or minus the signal that ended it.
    int Wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int raw = 0;
        pid_t done;
        while ((done = waitpid(pid_, &raw, WNOHANG)) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the unloader did not finish in 30 s";
                return kRunning;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (done != pid_) {
            ADD_FAILURE() << "the unloader could not be started or waited for";
            return kRunning;
        }
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        return status_;
    }

private:
    static constexpr int kRunning = -1000;
    pid_t pid_ = -1;
    int input_ = -1;
    int status_ = kRunning;
};

Bytes InputBytes(Input input, const Bytes& token)
{
    switch (input) {
    case Input::Empty: return {};
    case Input::Short31: return Bytes(token.begin(), token.begin() + 31);
    case Input::Token: return token;
    case Input::Long33: {
        Bytes longer = token;
        longer.push_back('\n');
        return longer;
    }
    }
    return {};
}

// The report of one launch: sudo given launchctl, and launchctl run by it, both with root's
// effective id and with the unloader itself at root's effective id while it waits.
std::string LaunchReport(uid_t realUser)
{
    const std::string ids = " ruid=" + std::to_string(realUser) + " euid=0 caller-euid=0 args=";
    return "sudo" + ids + "[" UNLOADER_TEST_LAUNCHCTL "][unload][" UNLOADER_TEST_JOB "]\n"
         + "launchctl" + ids + "[unload][" UNLOADER_TEST_JOB "]\n";
}

struct Row {
    const char* name;
    Program program;
    Caller caller;
    std::vector<std::string> args;
    Input input;
    Record record;
    int launchctlStatus;
    int expected;
    bool launches;
    bool recordKept;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    // name, program, caller, arguments, stdin, record, launchctl exits, expected, launches, record kept
    {"NoArguments", Program::Standins, Caller::SetUid, {}, Input::Token, Record::Valid, 0, 50, false, true},
    {"UnknownArgumentsOnly", Program::Standins, Caller::SetUid, {"-Unload", "unload", "-unloadfeedback", "--unload", ""},
     Input::Token, Record::Valid, 0, 255, false, true},
    {"Unload", Program::Standins, Caller::SetUid, {"-unload"}, Input::Token, Record::Valid, 0, 0, true, false},
    {"UnloadFeedbackOnly", Program::Standins, Caller::SetUid, {"-unloadFeedback"}, Input::Token, Record::Valid, 0, 0, false, false},
    {"BothOptions", Program::Standins, Caller::SetUid, {"-unloadFeedback", "-unload"}, Input::Token, Record::Valid, 0, 0, true, false},
    {"UnloadTwiceAmongUnknown", Program::Standins, Caller::SetUid, {"x", "-unload", "-unload"}, Input::Token, Record::Valid, 0, 0, true, false},
    {"LaunchctlStatusPassedThrough", Program::Standins, Caller::SetUid, {"-unload"}, Input::Token, Record::Valid, 7, 7, true, false},
    {"LaunchctlKilledBySignal", Program::Standins, Caller::SetUid, {"-unload"}, Input::Token, Record::Valid, -SIGTERM, SIGTERM, true, false},
    {"RunByRootItself", Program::Standins, Caller::Root, {"-unload"}, Input::Token, Record::Valid, 3, 3, true, false},
    {"EmptyInput", Program::Standins, Caller::SetUid, {"-unload"}, Input::Empty, Record::Valid, 0, 40, false, true},
    {"Input31Bytes", Program::Standins, Caller::SetUid, {"-unload"}, Input::Short31, Record::Valid, 0, 40, false, true},
    {"Input33Bytes", Program::Standins, Caller::SetUid, {"-unload"}, Input::Long33, Record::Valid, 0, 40, false, true},
    {"UnknownToken", Program::Standins, Caller::SetUid, {"-unload"}, Input::Token, Record::None, 0, 40, false, false},
    {"FeedbackWithUnknownToken", Program::Standins, Caller::SetUid, {"-unloadFeedback"}, Input::Token, Record::None, 0, 40, false, false},
    {"ExpiredRecord", Program::Standins, Caller::SetUid, {"-unload"}, Input::Token, Record::Expired, 0, 40, false, false},
    {"RecordNotOwnedByRoot", Program::Standins, Caller::SetUid, {"-unload"}, Input::Token, Record::NotRoots, 0, 40, false, true},
    {"GroupWritableRecord", Program::Standins, Caller::SetUid, {"-unload"}, Input::Token, Record::GroupWritable, 0, 40, false, true},
    {"RecordIsSymlink", Program::Standins, Caller::SetUid, {"-unload"}, Input::Token, Record::Symlink, 0, 40, false, true},
    {"MalformedRecord", Program::Standins, Caller::SetUid, {"-unload"}, Input::Token, Record::Malformed, 0, 40, false, false},
    {"RecordWithoutAdminRight", Program::Standins, Caller::SetUid, {"-unload"}, Input::Token, Record::NoAdminRight, 0, 40, false, false},
    {"SudoMissing", Program::NoSudo, Caller::SetUid, {"-unload"}, Input::Token, Record::Valid, 0, 127, false, false},
    {"DeliverableNoArguments", Program::Deliverable, Caller::SetUid, {}, Input::Empty, Record::None, 0, 50, false, false},
    {"DeliverableUnknownOption", Program::Deliverable, Caller::SetUid, {"-UNLOAD"}, Input::Empty, Record::None, 0, 255, false, false},
    {"DeliverableInput31Bytes", Program::Deliverable, Caller::SetUid, {"-unload"}, Input::Short31, Record::None, 0, 40, false, false},
    {"DeliverableUnknownToken", Program::Deliverable, Caller::SetUid, {"-unload"}, Input::Token, Record::None, 0, 40, false, false},
};

class UnloaderRun : public testing::TestWithParam<Row> {};

TEST_P(UnloaderRun, ExitsWithTheStatusOfTheTable)
{
    const Row& row = GetParam();
    // Runs that end before a 32-byte token is looked up do without their record.
    const bool lookedUp = row.input == Input::Token && row.expected != 50 && row.expected != 255;
    if (row.record != Record::None && !IsRoot() && lookedUp)
        GTEST_SKIP() << "creating root-owned authorization records needs root";
    if (row.caller == Caller::Root && !IsRoot())
        GTEST_SKIP() << "running the unloader as root needs root";
    const bool withRecord = row.record != Record::None && IsRoot();

    const uid_t realUser = !IsRoot() ? getuid() : row.caller == Caller::Root ? 0 : NobodyUid();
    const Bytes token = RandomToken();
    if (withRecord) {
        ASSERT_NO_FATAL_FAILURE(MakeRecord(token, row.record));
    }
    TempDir dir;
    UnloaderProcess run(ProgramPath(row.program), row.args, realUser, 0, dir.report(), row.launchctlStatus);
    run.Send(InputBytes(row.input, token));
    EXPECT_EQ(run.Wait(), row.expected);
    EXPECT_EQ(ReadFile(dir.report()), row.launches ? LaunchReport(realUser) : "");
    EXPECT_EQ(RecordExists(token), withRecord && row.recordKept);
    RemoveRecord(token);
}

INSTANTIATE_TEST_SUITE_P(Table, UnloaderRun, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Of several runs handed the same token at once, exactly one is authorized; a later run
// with it is refused and launches nothing.
TEST(Unloader, TokenWorksOnlyOnce)
{
    if (!IsRoot())
        GTEST_SKIP() << "creating root-owned authorization records needs root";
    const Bytes token = RandomToken();
    ASSERT_NO_FATAL_FAILURE(MakeRecord(token, Record::Valid));
    TempDir dir;
    {
        std::vector<std::unique_ptr<UnloaderProcess>> runs;
        for (int i = 0; i < 4; ++i)
            runs.push_back(std::make_unique<UnloaderProcess>(UNLOADER_TEST_STANDINS_PROGRAM,
                                                             std::vector<std::string>{"-unloadFeedback"},
                                                             NobodyUid(), 0, dir.report(), 0));
        for (auto& run : runs)
            run->Send(token);
        std::vector<int> statuses;
        for (auto& run : runs)
            statuses.push_back(run->Wait());
        std::sort(statuses.begin(), statuses.end());
        EXPECT_EQ(statuses, (std::vector<int>{0, 40, 40, 40}));
    }
    UnloaderProcess again(UNLOADER_TEST_STANDINS_PROGRAM, {"-unload"}, NobodyUid(), 0, dir.report(), 0);
    again.Send(token);
    EXPECT_EQ(again.Wait(), 40);
    EXPECT_EQ(ReadFile(dir.report()), "");
}

// A caller that ignores SIGCHLD still gets the launched task's status.
TEST(Unloader, StatusKeptWhenTheCallerIgnoresChildSignals)
{
    if (!IsRoot())
        GTEST_SKIP() << "creating root-owned authorization records needs root";
    const Bytes token = RandomToken();
    ASSERT_NO_FATAL_FAILURE(MakeRecord(token, Record::Valid));
    TempDir dir;
    UnloaderProcess run(UNLOADER_TEST_STANDINS_PROGRAM, {"-unload"}, NobodyUid(), 0, dir.report(), 5, true);
    run.Send(token);
    EXPECT_EQ(run.Wait(), 5);
    EXPECT_EQ(ReadFile(dir.report()), LaunchReport(NobodyUid()));
}

// An installer may write the token and keep its end of the pipe open while it waits.
TEST(Unloader, TakesTheTokenWithoutWaitingForTheWriterToClose)
{
    if (!IsRoot())
        GTEST_SKIP() << "creating root-owned authorization records needs root";
    const Bytes token = RandomToken();
    ASSERT_NO_FATAL_FAILURE(MakeRecord(token, Record::Valid));
    TempDir dir;
    UnloaderProcess run(UNLOADER_TEST_STANDINS_PROGRAM, {"-unload"}, NobodyUid(), 0, dir.report(), 0);
    run.Send(token, true);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(ReadFile(dir.report()), LaunchReport(NobodyUid()));
}

// A root-owned copy of the program with the set-user-id bit, where the file system and the
// process allow such programs to gain rights.
class SetUidCopy {
public:
    SetUidCopy()
    {
        char name[] = "/tmp/unloader-setuid-XXXXXX";
        struct statvfs fs;
        if (!mkdtemp(name) || statvfs(name, &fs) != 0 || (fs.f_flag & ST_NOSUID) || prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 0)
            return;
        dir_ = name;
        path_ = dir_ + "/daemon-unloader";
        std::error_code error;
        usable_ = chmod(name, 0755) == 0
                  && std::filesystem::copy_file(UNLOADER_TEST_STANDINS_PROGRAM, path_, error)
                  && chmod(path_.c_str(), 04755) == 0;
    }
    ~SetUidCopy()
    {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    bool usable() const { return usable_; }
    const std::string& path() const { return path_; }

private:
    std::string dir_, path_;
    bool usable_ = false;
};

// Started set-user-id root, the unloader waits for its input as the real user and is
// root again only while the launched task runs (the stand-ins see root as its effective id).
TEST(Unloader, EffectiveUserIsRootOnlyAroundTheLaunch)
{
    if (!IsRoot())
        GTEST_SKIP() << "starting the unloader as a set-user-id root program needs root";
    const Bytes token = RandomToken();
    ASSERT_NO_FATAL_FAILURE(MakeRecord(token, Record::Valid));
    TempDir dir;
    // Where set-user-id programs cannot gain rights, the start state is made by hand.
    SetUidCopy copy;
    RecordProperty("start", copy.usable() ? "set-user-id bit" : "real user nobody, effective user root");
    UnloaderProcess run(copy.usable() ? copy.path() : UNLOADER_TEST_STANDINS_PROGRAM, {"-unload"}, NobodyUid(),
                        copy.usable() ? NobodyUid() : 0, dir.report(), 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    long effective = -1;
    while ((effective = EffectiveUserOf(run.pid())) != static_cast<long>(NobodyUid())
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(effective, static_cast<long>(NobodyUid())) << "still root while waiting for its input";

    run.Send(token);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(ReadFile(dir.report()), LaunchReport(NobodyUid()));
}

} // namespace
