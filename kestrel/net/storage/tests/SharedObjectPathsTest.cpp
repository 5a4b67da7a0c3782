// Shared objects' files and identities: names, domains, path parts, long components and long
// paths, and the refusals that keep every file inside its storage root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/testing/ScratchFolder.h"
#include "kestrel/net/storage/SharedObjectPaths.h"
#include "kestrel/net/storage/SolFile.h"
#include "kestrel/net/storage/StorageFiles.h"

using kestrel::testing::ScratchFolder;

namespace {

// Sets only the URL and leaves the other fields at their defaults, which the tests lean on: the
// whole host counts as the domain until a test clears exactDomain, and the requester is no system
// one until a test sets systemContext. Movies with file: and data: URLs are made here too.
StorageRequester WebMovie(const std::string& url) {
    StorageRequester r;
    r.url = url;
    return r;
}

// Holds the flags of BuildSharedObjectPaths fixed, so that a test varies only the requester, the
// name, the local path and the raw path. A null localPath files the object under the movie's whole
// path. The empty string takes the place of the URL that stands in when there is no requester, as
// the "#localWithNet" check in DomainComponents passes it.
bool PathsOf(StorageRoots& roots, const StorageRequester& who, const std::string& name, SharedObjectPaths* out,
             const std::string* localPath = nullptr, bool wantRaw = false) {
    return BuildSharedObjectPaths(roots, &who, std::string(), localPath, name, true, false, true, wantRaw, out);
}

}  // namespace

TEST(SharedObjectPaths, NameAndPathGiveTheFileAndIdentity) {
    ScratchFolder dir;
    StorageRoots roots(dir.path());
    SharedObjectPaths p;
    StorageRequester movie = WebMovie("http://www.example.com/dir/movie.swf?x=1");
    movie.exactDomain = false;
    ASSERT_TRUE(PathsOf(roots, movie, "a/b", &p));
    const std::string shared = roots.Get(true);
    // The movie's file name becomes a folder, the query is dropped, and a name with a slash in it
    // gets a '#' in front: "a/b" ends up as "#a/b.sol".
    EXPECT_EQ(shared + "/example.com/dir/movie.swf/#a/b.sol", p.primaryFile);
    // The settings file has the same relative path, but starts at the base folder and not at the
    // random root below it that roots.Get(true) returns.
    EXPECT_EQ(dir / "example.com/dir/movie.swf/#a/b.sol", p.settingsFile);
    EXPECT_EQ(shared + "/example.com", p.primaryDomainDir);
    // The identity orders its parts differently from the file: domain, then escaped name, then the
    // movie's path.
    EXPECT_EQ("/example.com/#a/b/dir/movie.swf", p.identity);
    // Nothing has been written under this scratch folder, so there is no file to find.
    // LongPathsGoByTheirHash covers the filled case.
    EXPECT_TRUE(p.existingFile.empty());
    // Exact domains keep the whole host.
    StorageRequester exact = WebMovie("http://www.example.com/m.swf");
    ASSERT_TRUE(PathsOf(roots, exact, "n", &p));
    EXPECT_EQ("/www.example.com/n/m.swf", p.identity);
    exact.exactDomain = false;
    ASSERT_TRUE(PathsOf(roots, exact, "n", &p));
    EXPECT_EQ("/example.com/n/m.swf", p.identity);
}

// A numeric host is filed under its canonical text, however the movie's URL writes it.
TEST(SharedObjectPaths, NumericHostsFileUnderTheirCanonicalText) {
    ScratchFolder dir;
    StorageRoots roots(dir.path());
    // Leading zeros are dropped and not read as octal, so 010 stays ten. The port and the query
    // leave no trace. In a bracketed address the long form is shortened first and then each ':'
    // becomes '_', so 0:0:0:0:0:0:0:1 turns into ::1 and is filed as [__1].
    const struct {
        const char* url;
        const char* identity;
    } cases[] = {
        {"http://10.0.0.1/m.swf", "/10.0.0.1/s/m.swf"},
        {"http://010.0.0.1/m.swf", "/10.0.0.1/s/m.swf"},
        {"http://010.0.0.1:8080/m.swf?q=1", "/10.0.0.1/s/m.swf"},
        {"https://[::1]/m.swf", "/[__1]/s/m.swf"},
        {"https://[0:0:0:0:0:0:0:1]/m.swf", "/[__1]/s/m.swf"},
        {"http://[::FFFF:1.2.3.4]/m.swf", "/[__ffff_1.2.3.4]/s/m.swf"},
    };
    for (const auto& c : cases) {
        SharedObjectPaths p;
        ASSERT_TRUE(PathsOf(roots, WebMovie(c.url), "s", &p)) << c.url;
        EXPECT_EQ(c.identity, p.identity) << c.url;
        EXPECT_EQ(roots.Get(true) + std::string(c.identity).substr(0, std::string(c.identity).find("/s/")),
                  p.primaryDomainDir)
            << c.url;
    }
}

// deleteAll and getDiskUsage reach the movie's own store, however either URL writes its host.
TEST(SharedObjectPaths, OwnStorageDomains) {
    const struct {
        const char* movie;
        const char* url;
        bool own;
    } cases[] = {
        {"http://www.example.com/m.swf", "http://www.example.com/", true},
        {"http://www.example.com/m.swf", "http://other.example.com/", false},
        {"http://10.0.0.1/m.swf", "http://010.0.0.1/", true},
        {"http://010.0.0.1/m.swf", "http://10.0.0.1/x", true},
        {"http://[0:0:0:0:0:0:0:1]/m.swf", "http://[::1]/", true},
        {"http://10.0.0.1/m.swf", "http://10.0.0.2/", false},
        {"file:///home/u/m.swf", "file:///", true},
    };
    // The movies keep the default exact domain, so a sibling host such as other.example.com is not
    // the movie's own store although both end in example.com. Numeric hosts are compared by value,
    // with the odd spelling on either side.
    for (const auto& c : cases) {
        StorageRequester movie = WebMovie(c.movie);
        EXPECT_EQ(c.own, IsOwnStorageDomain(movie, c.url)) << c.movie << " " << c.url;
    }
}

TEST(SharedObjectPaths, DomainComponents) {
    ScratchFolder dir;
    StorageRoots roots(dir.path());
    SharedObjectPaths p;
    ASSERT_TRUE(PathsOf(roots, WebMovie("file:///home/user/games/m.swf"), "s", &p));
    // A local movie is filed under localhost, and the first component of its path is dropped:
    // /home/user/games/m.swf goes on as /user/games/m.swf.
    EXPECT_EQ("/localhost/s/user/games/m.swf", p.identity);
    EXPECT_EQ(roots.Get(true) + "/localhost/user/games/m.swf/s.sol", p.primaryFile);
    // With no requester the domain comes from the URL argument. The '#' in front of localWithNet
    // keeps that folder apart from a host of the same name.
    ASSERT_TRUE(BuildSharedObjectPaths(roots, nullptr, "file:///localWithNet", nullptr, "dummy", true, false, false,
                                       false, &p));
    EXPECT_EQ(roots.Get(true) + "/#localWithNet", p.primaryDomainDir);
    // A local movie's path goes by its storage form: the first ':' marks a volume.
    ASSERT_TRUE(PathsOf(roots, WebMovie("file:///home/user/disk:games/m.swf"), "s", &p));
    EXPECT_EQ("/localhost/s/user/disk_VOL:games/m.swf", p.identity);
    EXPECT_EQ(roots.Get(true) + "/localhost/user/disk_VOL:games/m.swf/s.sol", p.primaryFile);
    ASSERT_TRUE(PathsOf(roots, WebMovie("file:///C:/games/m.swf"), "s", &p));
    // The drive counts as the first component here, so "C:" is dropped just as "home" is above,
    // and no volume mark is left in the path.
    EXPECT_EQ("/localhost/s/games/m.swf", p.identity);
    ASSERT_TRUE(PathsOf(roots, WebMovie("http://localhost:8080/m.swf"), "s", &p));
    // A web server called localhost gets a '#', since plain "localhost" is the domain of movies
    // loaded from files. Without it the two kinds would share one folder.
    EXPECT_EQ("/#localhost/s/m.swf", p.identity);
    ASSERT_TRUE(PathsOf(roots, WebMovie("http://[::1]/m.swf"), "s", &p));
    EXPECT_EQ("/[__1]/s/m.swf", p.identity);
    // Only web hosts and files have a domain.
    EXPECT_FALSE(PathsOf(roots, WebMovie("data:text/plain,hi"), "s", &p));
    // An http URL with an empty host has nothing to file under, so it is refused and not given a
    // default domain.
    EXPECT_FALSE(PathsOf(roots, WebMovie("http:///m.swf"), "s", &p));
}

TEST(SharedObjectPaths, NamesThatAreRefusedOrAccepted) {
    // Dots are refused only where a whole component is "..", so "a..b/c", "dir../x" and "ends.."
    // pass while "a/../b" does not. Empty components are refused as well. A ':' is allowed only
    // inside a leading bracketed address: "[::1]x" passes, and "[::1]:80" fails by the colon
    // behind the bracket. Bytes above ASCII are accepted, control characters are not.
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"plain", true},   {"with space", false},  {"c:olon", false},   {"ha#sh", false}, {"../up", false},
        {"a/../b", false}, {"a..b/c", true},       {"dir../x", true},   {"ends..", true}, {"a//b", false},
        {"", false},       {"back\\slash", false}, {"q?uery", false},   {"\x01", false},  {"caf\xC3\xA9", true},
        {"[::1]", true},   {"[::1]x", true},       {"[::1]:80", false}, {"a~b", false},   {"quote'", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.valid, IsValidSharedObjectName(c.name)) << c.name;
    // The '#' marks a name that still has a slash once it is cleaned up. "././/x" loses its "."
    // and empty components, is down to the single component "x", and so gets no mark.
    EXPECT_EQ("#a/b", EscapeSharedObjectName("a/b"));
    EXPECT_EQ("x", EscapeSharedObjectName("././/x"));
    // The colons that a valid bracketed name may hold become underscores, the same form that
    // bracketed hosts take in the domain folder.
    EXPECT_EQ("[__1]", EscapeSharedObjectName("[::1]"));
}

TEST(SharedObjectPaths, LocalPathsMustBePrefixesOfTheMoviesPath) {
    ScratchFolder dir;
    StorageRoots roots(dir.path());
    SharedObjectPaths p;
    const std::string top = "/";
    const std::string dirPath = "/dir";
    const std::string other = "/elsewhere";
    const StorageRequester web = WebMovie("http://example.com/dir/movie.swf");
    // The local path takes the place of the movie's path. With "/" the file sits directly in the
    // domain folder, and the identity ends in a bare slash behind the name.
    ASSERT_TRUE(PathsOf(roots, web, "s", &p, &top));
    EXPECT_EQ("/example.com/s/", p.identity);
    EXPECT_EQ(roots.Get(true) + "/example.com/s.sol", p.primaryFile);
    // "/dir" is the start of /dir/movie.swf, so the object lands in that folder without the
    // movie's file name, where other movies below /dir can name it too.
    ASSERT_TRUE(PathsOf(roots, web, "s", &p, &dirPath));
    EXPECT_EQ(roots.Get(true) + "/example.com/dir/s.sol", p.primaryFile);
    EXPECT_FALSE(PathsOf(roots, web, "s", &p, &other));
    const StorageRequester local = WebMovie("file:///home/user/games/m.swf");
    // For a local movie the prefix is matched after the first component has been dropped, so it is
    // "/user" that fits /home/user/games/m.swf and not "/home/user".
    const std::string user = "/user";
    ASSERT_TRUE(PathsOf(roots, local, "s", &p, &user));
    EXPECT_EQ(roots.Get(true) + "/localhost/user/s.sol", p.primaryFile);
    EXPECT_FALSE(PathsOf(roots, local, "s", &p, &other));
}

TEST(SharedObjectPaths, NothingClimbsOutOfTheStorageRoot) {
    ScratchFolder dir;
    StorageRoots roots(dir.path());
    SharedObjectPaths p;
    // The ways to write a step upwards: plain dots, percent codes in either case, encoded slashes
    // and backslashes between the dots, the %u form, and the two-byte form C0 AE of a dot. The C0
    // AE path would merely go down and up again if those bytes passed for an ordinary folder name,
    // yet it must be refused. In the last URL it is the host itself that is "..".
    const char* const urls[] = {
        "http://example.com/../../../etc/m.swf",
        "http://example.com/a/%2E%2E/%2e%2e/%2E./m.swf",
        "http://example.com/..%2F..%5C../m.swf",
        "http://example.com/%u002E%u002E/m.swf",
        "http://example.com/%C0%AE%C0%AE/../m.swf",
        "file:///home/../../../../etc/m.swf",
        "http://../m.swf",
    };
    // The whole request fails; a climbing path is not trimmed to the part that fits.
    for (const char* url : urls) EXPECT_FALSE(PathsOf(roots, WebMovie(url), "s", &p)) << url;
    const std::string climbing = "/../..";
    EXPECT_FALSE(PathsOf(roots, WebMovie("file:///a/../../b/m.swf"), "s", &p, &climbing));
    // Going down and up again inside the domain is fine.
    ASSERT_TRUE(PathsOf(roots, WebMovie("http://example.com/a/b/../m.swf"), "s", &p));
    // The first component is the domain and has to survive. "/D/.." removes it, "/D/x/.." ends on
    // it, and "/D/x/../.." removes x and then D.
    EXPECT_TRUE(ClimbsOutOfDomain("/D/.."));
    EXPECT_FALSE(ClimbsOutOfDomain("/D/x/.."));
    EXPECT_TRUE(ClimbsOutOfDomain("/D/x/../.."));
}

TEST(SharedObjectPaths, LongComponentsAreSplit) {
    // Pieces are cut from the end: the last one keeps 31 characters, and each earlier one has at
    // most 30 plus the '#' that marks a continued piece, which is 31 again. Forty characters
    // therefore give 9 and 31, and 91 give 30, 30 and 31.
    const std::string forty(40, 'c');
    EXPECT_EQ(std::string(9, 'c') + "#/" + std::string(31, 'c'), SplitLongComponents(forty));
    const std::string t34 = "abc" + std::string(31, 'z');
    EXPECT_EQ("abc#/" + std::string(31, 'z'), SplitLongComponents(t34));
    // Exactly 31 characters is the longest component left whole, and the short neighbour behind it
    // is untouched.
    EXPECT_EQ("/" + std::string(31, 'k') + "/x", SplitLongComponents("/" + std::string(31, 'k') + "/x"));
    const std::string ninetyOne(91, 'n');
    EXPECT_EQ(std::string(30, 'n') + "#/" + std::string(30, 'n') + "#/" + std::string(31, 'n'),
              SplitLongComponents(ninetyOne));
    // Each byte above ASCII becomes its two hex digits with a '#' between them, so C3 A9 reads as
    // C#3 followed by A#9.
    EXPECT_EQ("C#3A#9", EscapeHighBytes("\xC3\xA9"));
    EXPECT_EQ("plain", EscapeHighBytes("plain"));
}

TEST(SharedObjectPaths, LongPathsGoByTheirHash) {
    ScratchFolder dir;
    StorageRoots roots(dir.path());
    SharedObjectPaths p;
    const std::string deep = "http://example.com/" + std::string(200, 'd') + "/" + std::string(60, 'e') + "/m.swf";
    // The last argument asks for the raw relative path, which the test needs both to work out the
    // hash and to put into the stored file.
    ASSERT_TRUE(PathsOf(roots, WebMovie(deep), "s", &p, nullptr, true));
    ASSERT_FALSE(p.rawRelativePath.empty());
    const std::string hash = HashLongPath(p.rawRelativePath);
    // The hash is "##" followed by sixteen hex digits, so its length does not depend on the length
    // of the path.
    ASSERT_EQ(18u, hash.size());
    EXPECT_EQ("##", hash.substr(0, 2));
    // The hash names a folder, and the files in it are numbered from 1. Different paths can share
    // a hash, so the folder alone does not identify an object.
    EXPECT_EQ(p.primaryDomainDir + "/" + hash + "/00000001.sol", p.primaryFile);
    // Once stored there (with its path record) the same path finds that file again, and another
    // path with the same hash would take the next number.
    const std::vector<uint8_t> file = BuildSolFile("s", 0, 0, {}, p.rawRelativePath);
    ASSERT_TRUE(EnsureParentDirectory(p.primaryFile));
    ASSERT_TRUE(WriteWholeFile(p.primaryFile, file.data(), file.size(), kWriteReplace));
    // Kept as a copy, because the next lookups write their results into the same p.
    const std::string stored = p.primaryFile;
    ASSERT_TRUE(PathsOf(roots, WebMovie(deep), "s", &p, nullptr, true));
    EXPECT_EQ(stored, p.primaryFile);
    EXPECT_EQ(stored, p.existingFile);
    // A file with a foreign path record under number 1 plays the part of a collision: it no longer
    // matches, so the lookup moves on to number 2 and leaves the first file to its owner.
    const std::vector<uint8_t> other = BuildSolFile("s", 0, 0, {}, "/some/other/path.sol");
    ASSERT_TRUE(WriteWholeFile(stored, other.data(), other.size(), kWriteReplace));
    ASSERT_TRUE(PathsOf(roots, WebMovie(deep), "s", &p, nullptr, true));
    EXPECT_EQ(p.primaryDomainDir + "/" + hash + "/00000002.sol", p.primaryFile);
    // 'A' is hashed as 0x61, the code of 'a', so paths that differ only in letter case share a
    // hash. The value is two 32-bit words in hex, equal for a single character.
    EXPECT_EQ("##0000006100000061", HashLongPath("A"));
}

TEST(SharedObjectPaths, TheRandomRootIsMadeOnceAndKept) {
    ScratchFolder dir;
    std::string first;
    {
        // This object is gone before the second one is made, so the second can only get the same
        // name from what was left on disk.
        StorageRoots roots(dir.path());
        first = roots.Get(true);
    }
    ASSERT_FALSE(first.empty());
    const std::string name = std::filesystem::path(first).filename().string();
    EXPECT_EQ(8u, name.size());
    EXPECT_EQ(std::string::npos, name.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"));
    StorageRoots again(dir.path());
    EXPECT_EQ(first, again.Get(true));
    EXPECT_EQ(dir.path(), again.Get(false));
    // Without a base folder there is no root, and path building has to fail; otherwise the files
    // would land at a path that starts with the domain.
    StorageRoots none("");
    EXPECT_EQ("", none.Get(true));
    SharedObjectPaths p;
    EXPECT_FALSE(PathsOf(none, WebMovie("http://example.com/m.swf"), "s", &p));
}

TEST(SharedObjectPaths, ThePlayersOwnSettingsAreReserved) {
    ScratchFolder dir;
    StorageRoots roots(dir.path());
    SharedObjectPaths p;
    // The scope is part of the URL's path, so it is also a valid local path for this movie. The
    // refusals below are thus not due to a prefix that does not fit.
    const std::string settingsUrl = std::string("https://") + kReservedSettingsDomain + kSettingsScope + "/m.swf";
    const std::string scope = kSettingsScope;
    EXPECT_FALSE(PathsOf(roots, WebMovie(settingsUrl), "settings", &p));
    EXPECT_FALSE(PathsOf(roots, WebMovie(settingsUrl), "settings", &p, &scope));
    StorageRequester system = WebMovie(settingsUrl);
    // The URL, the name and the scope stay as they were; this flag alone turns the refusal into an
    // accepted request.
    system.systemContext = true;
    ASSERT_TRUE(PathsOf(roots, system, "settings", &p, &scope));
    // The folder that holds the settings objects' own folder can be neither counted nor deleted.
    const std::string own = p.primaryDomainDir + "/support/kestrelplayer";
    // The settings file must really exist, since an empty or absent folder would also have a size
    // of 0 and prove nothing.
    ASSERT_TRUE(CreateDirectories(own + "/sys"));
    ASSERT_TRUE(WriteWholeFile(own + "/sys/settings.sol", "x", 1, kWriteReplace));
    EXPECT_TRUE(IsProtectedStorageDirectory(roots, own));
    // Protection belongs to that one folder and not to the domain folder above it.
    EXPECT_FALSE(IsProtectedStorageDirectory(roots, p.primaryDomainDir));
    EXPECT_EQ(0, StorageTreeSize(roots, own, "", true));
    EXPECT_FALSE(DeleteStorageTree(roots, own, true));
    // Counting from the unprotected domain folder skips the protected one on the way down, so the
    // one-byte file does not show up as 1024.
    EXPECT_EQ(0, StorageTreeSize(roots, p.primaryDomainDir, "", true));
}

TEST(SharedObjectPaths, TreeSizeCountsEveryFileAtLeastOneKilobyte) {
    ScratchFolder dir;
    StorageRoots roots(dir.path());
    const std::string d = roots.Get(true) + "/example.com";
    ASSERT_TRUE(CreateDirectories(d + "/sub"));
    // One file is below a kilobyte and one above: "x" counts as 1024 and this one as its true
    // 3000, so the whole tree comes to 4024.
    const std::string big(3000, 'b');
    ASSERT_TRUE(WriteWholeFile(d + "/a.sol", "x", 1, kWriteReplace));
    ASSERT_TRUE(WriteWholeFile(d + "/sub/b.sol", big.data(), big.size(), kWriteReplace));
    EXPECT_EQ(1024 + 3000, StorageTreeSize(roots, d, "", true));
    // With the last argument false only the folder's own files count, and sub/b.sol stays out.
    EXPECT_EQ(1024, StorageTreeSize(roots, d, "", false));
    // The third argument names a file to leave out of the sum. It is matched without regard to
    // letter case, so A.SOL takes out a.sol and leaves 3000.
    EXPECT_EQ(3000, StorageTreeSize(roots, d, d + "/A.SOL", true));
    EXPECT_TRUE(DeleteStorageTree(roots, d, true));
    struct stat info {};
    EXPECT_NE(0, stat(d.c_str(), &info));
    // A second delete finds no folder and reports false, so true means that there was something to
    // remove.
    EXPECT_FALSE(DeleteStorageTree(roots, d, true));
    // A domain folder that is a link: its files go, and so does the link in the folder's place.
    const std::string elsewhere = dir / "elsewhere";
    ASSERT_TRUE(CreateDirectories(elsewhere));
    ASSERT_EQ(0, symlink(elsewhere.c_str(), d.c_str()));
    EXPECT_TRUE(DeleteStorageTree(roots, d, true));
    // lstat looks at the link itself. stat would follow it and say something about the target
    // instead.
    EXPECT_NE(0, lstat(d.c_str(), &info));
}

TEST(SharedObjectPaths, SettingsDomains) {
    std::string d;
    // Without the exact flag the first label is cut off, provided that at least two are left;
    // numeric addresses are kept whole.
    ASSERT_TRUE(StorageSettingsDomain("http://a.b.c.d/x", false, &d));
    EXPECT_EQ("b.c.d", d);
    ASSERT_TRUE(StorageSettingsDomain("http://a.b.c.d/x", true, &d));
    EXPECT_EQ("a.b.c.d", d);
    ASSERT_TRUE(StorageSettingsDomain("http://user@Example.COM:81/x", false, &d));
    EXPECT_EQ("example.com", d);
    ASSERT_TRUE(StorageSettingsDomain("http://10.0.0.1/x", false, &d));
    EXPECT_EQ("10.0.0.1", d);
    ASSERT_TRUE(StorageSettingsDomain("file:///x/y.swf", false, &d));
    // Every file: URL shares the one domain "local", with no part of its path in it.
    EXPECT_EQ("local", d);
    EXPECT_FALSE(StorageSettingsDomain("http://bad host/x", false, &d));
}

// The domains that stored files are filed under, as they were before the sandbox's settings
// domain computed them: none may move.
TEST(SharedObjectPaths, SettingsDomainsOfManyUrlsStayPut) {
    struct Case {
        const char* url;
        bool exact;
        bool ok;
        const char* domain;
    } cases[] = {
        {"http://a.b.c.d/x", false, true, "b.c.d"},
        {"http://a.b.c.d/x", true, true, "a.b.c.d"},
        {"http://user@Example.COM:81/x", false, true, "example.com"},
        {"http://user@Example.COM:81/x", true, true, "example.com"},
        {"http://10.0.0.1/x", false, true, "10.0.0.1"},
        {"http://10.0.0.1/x", true, true, "10.0.0.1"},
        {"http://010.0.0.1/x", false, true, "010.0.0.1"},
        {"http://010.0.0.1/x", true, true, "010.0.0.1"},
        {"https://www.example.com:8443/a/b.swf", false, true, "example.com"},
        {"https://www.example.com:8443/a/b.swf", true, true, "www.example.com"},
        {"ftp://ftp.host.org/f", false, true, "host.org"},
        {"ftp://ftp.host.org/f", true, true, "ftp.host.org"},
        {"rtmp://media.example.net/app", false, true, "example.net"},
        {"rtmp://media.example.net/app", true, true, "media.example.net"},
        {"rtmpe://a.b.example/app", false, true, "b.example"},
        {"rtmpe://a.b.example/app", true, true, "a.b.example"},
        {"rtmpt://a.b.c/app", false, true, "b.c"},
        {"rtmpt://a.b.c/app", true, true, "a.b.c"},
        {"rtmps://x.y.z/app", false, true, "y.z"},
        {"rtmps://x.y.z/app", true, true, "x.y.z"},
        {"http://[::1]:8080/x", false, true, "[::1]"},
        {"http://[::1]:8080/x", true, true, "[::1]"},
        {"http://[fe80::1%25en0]/x", false, true, "[fe80::1%25en0]"},
        {"http://[fe80::1%25en0]/x", true, true, "[fe80::1%25en0]"},
        {"http://host.with.trailing./x", false, true, "with.trailing"},
        {"http://host.with.trailing./x", true, true, "host.with.trailing"},
        {"http://localhost/x", false, true, "localhost"},
        {"http://localhost/x", true, true, "localhost"},
        {"http://a.b/x", false, true, "a.b"},
        {"http://a.b/x", true, true, "a.b"},
        {"http://WWW.Example.Org/x", false, true, "example.org"},
        {"http://WWW.Example.Org/x", true, true, "www.example.org"},
        {"http://a.b.c.d.e/x", false, true, "b.c.d.e"},
        {"http://a.b.c.d.e/x", true, true, "a.b.c.d.e"},
        {"http://bad host/x", false, false, ""},
        {"http://bad host/x", true, false, ""},
        {"http://x_y.example.com/", false, true, "example.com"},
        {"http://x_y.example.com/", true, true, "x_y.example.com"},
        {"http://%41.example.com/", false, true, "%41.example.com"},
        {"http://%41.example.com/", true, true, "%41.example.com"},
        {"http://a..b.c/x", false, true, ".b.c"},
        {"http://a..b.c/x", true, true, "a..b.c"},
        {"HTTP://Up.Case.Scheme/x", false, true, "case.scheme"},
        {"HTTP://Up.Case.Scheme/x", true, true, "up.case.scheme"},
        {"http:///x", false, false, ""},
        {"http:///x", true, false, ""},
        {"http://h/x?q=a.b.c", false, true, "h"},
        {"http://h/x?q=a.b.c", true, true, "h"},
        {"http://a.b.c#f", false, true, "b.c"},
        {"http://a.b.c#f", true, true, "a.b.c"},
        {"mailto:a@b.c", false, false, ""},
        {"mailto:a@b.c", true, false, ""},
        {"file:///x/y.swf", false, true, "local"},
        {"file:///x/y.swf", true, true, "local"},
        {"file://host/share/y.swf", false, true, "local"},
        {"file://host/share/y.swf", true, true, "local"},
        {"http://1.2.3.4.5/x", false, true, "2.3.4.5"},
        {"http://1.2.3.4.5/x", true, true, "1.2.3.4.5"},
        {"http://[::ffff:1.2.3.4]/x", false, true, "[::ffff:1.2.3.4]"},
        {"http://[::ffff:1.2.3.4]/x", true, true, "[::ffff:1.2.3.4]"},
        {"http://a.b.c.:80/x", false, true, "b.c"},
        {"http://a.b.c.:80/x", true, true, "a.b.c"},
        {"https://xn--bcher-kva.example.org/", false, true, "example.org"},
        {"https://xn--bcher-kva.example.org/", true, true, "xn--bcher-kva.example.org"},
        {"rtmpte://q.r.s/x", false, true, "r.s"},
        {"rtmpte://q.r.s/x", true, true, "q.r.s"},
        {"http://a/x", false, true, "a"},
        {"http://a/x", true, true, "a"},
    };
    for (const Case& c : cases) {
        std::string d;
        EXPECT_EQ(c.ok, StorageSettingsDomain(c.url, c.exact, &d)) << c.url << " " << c.exact;
        // On a refusal only the return value is checked, and what d holds then is left open.
        if (c.ok) {
            EXPECT_EQ(c.domain, d) << c.url << " " << c.exact;
        }
    }
}
