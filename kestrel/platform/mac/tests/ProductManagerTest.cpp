// The add-in products on real files: signed packages and digest documents that each case makes
// with the openssl command line from keys of its own in its own scratch folder, zip archives
// written here byte by byte, and the unzip program the installation runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/platform/mac/CodeSignature.h"
#include "kestrel/platform/mac/MacProductManager.h"
#include "kestrel/platform/mac/tests/SignedProducts.h"
#include "kestrel/player/LogPrintf.h"
#include "kestrel/player/PlatformGlobals.h"

namespace product_manager_test {

using namespace product_test;

namespace {

// The fixture gives a case its own scratch folder, a signing authority made there, and product
// folders below it. A case usually writes or installs files through Manager(), signs a digest over
// them, and then asks a manager whether the product counts as installed. The authority's
// certificate goes into the options, so what `signer` signs is accepted and what another signer
// signs is not.
class ProductManager : public ::testing::Test {
protected:
    // The two assertions stop a case before it uses a certificate that was not made. No product
    // folder is created here, only named.
    void SetUp() override
    {
        ASSERT_TRUE(scratch.made());
        ASSERT_TRUE(signer.made()) << "the openssl command line could not make a test authority";
        options.rootCertificate = signer.Certificate();
        folders.addIns = scratch / "addins";
        folders.data = scratch / "data";
    }
    // A manager is built afresh from the fixture's present folders and options, so a case that
    // changes either must call this again to see the change.
    MacProductManager Manager() const { return MacProductManager(folders, options); }
    // The folder is the parent of the product's path, so "Tool" gives a folder "Tool" that holds a
    // file "Tool". Use valid names only: for any other the path is empty, and a file name appended
    // to it would land at the root of the file system.
    std::string Folder(const std::string& name) const { return fs::path(Manager().ProductPath(name, false)).parent_path(); }
    // The product's signed digest over the files as they are now.
    void SignDigest(const std::string& name, const std::vector<std::string>& files, const char* eol = "\n")
    {
        // The hash runs over one joined string: a file's bytes, then those of its "_rsrc" fork,
        // then the next file. The order of `files` therefore matters, and a file without a fork
        // adds just its own bytes.
        Bytes all;
        for (const std::string& f : files) {
            const std::string path = Folder(name) + "/" + f;
            Bytes b = Read(path), r = Read(path + "_rsrc");
            all.insert(all.end(), b.begin(), b.end());
            all.insert(all.end(), r.begin(), r.end());
        }
        // The digest is written last, because any later change to a listed file or its fork makes
        // it stop matching.
        Write(Folder(name) + "/digest.s", signer.Sign(Text(DigestDocument(files, Sha256Base64(all), eol))));
    }

    // `scratch` must stay declared before `signer`, which is constructed from it and destroyed
    // ahead of it.
    ScratchFolder scratch;
    Signer signer{scratch, "root"};
    CodeSignOptions options;
    ProductFolders folders;
};

}  // namespace

TEST(CodeSignature, Base64IsTheStandardAlphabetWithPadding)
{
    // The last case reaches the two symbols of the alphabet: the bytes FB FF split into the
    // six-bit values 62, 63 and 60, which are "+", "/" and "8", and one "=" fills the group. None
    // of the inputs holds a zero byte, so strlen measures them rightly.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
    for (const auto& [in, expected] : cases) {
        std::string out;
        // The return value is the encoded length, padding included: four bytes, "foob", give 8.
        EXPECT_EQ(Base64Encode(&out, reinterpret_cast<const uint8_t*>(in), std::strlen(in)), std::strlen(expected)) << in;
        EXPECT_EQ(out, expected) << in;
    }
}

// Only lines whose markers stand at their very start and end count, and only with line feeds.
TEST(CodeSignature, DigestDocumentLines)
{
    // A SHA-256 value is 32 bytes, which Base64 turns into 44 characters, so this has the length
    // of a real one.
    const std::string digest(44, 'A');
    // `files` and `value` are what the parser should find in `text`. A line it does not accept is
    // passed over and the lines after it still count: the name written without a space before its
    // slash is dropped while "b" on the next line is kept. The final line needs no line feed.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> files;
        std::string value;
    } cases[] = {
        {"line feeds", DigestDocument({"a", "b/c d"}, digest), {"a", "b/c d"}, digest},
        {"carriage returns", DigestDocument({"a"}, digest, "\r\n"), {}, ""},
        {"indented", "  <Reference URI=\"a\" />\n\t<DigestValue>" + digest + "</DigestValue>\n", {}, ""},
        {"empty name", "<Reference URI=\"\" />\n", {}, ""},
        {"the last value counts", "<DigestValue>first</DigestValue>\n<DigestValue>second</DigestValue>", {}, "second"},
        {"no end marker", "<Reference URI=\"a\"/>\n<Reference URI=\"b\" />", {"b"}, ""},
        {"too long a value", "<DigestValue>" + std::string(72, 'x') + "</DigestValue>\n", {}, ""},
    };
    for (const Case& c : cases) {
        // A fresh result for each case keeps names found in one text out of the next.
        ParsedDigest parsed;
        ParseDigestDocument(&parsed, c.text);
        EXPECT_EQ(parsed.files, c.files) << c.what;
        EXPECT_EQ(parsed.digestValue, c.value) << c.what;
    }
}

TEST(CodeSignature, TheBuiltInCertificateIsOneDerCertificate)
{
    // The bytes are checked for being there first, then handed to openssl as a file. With -noout
    // it prints no certificate, so its exit status alone tells whether they parse as DER.
    const Bytes& der = BuiltInTrustCertificate();
    ASSERT_FALSE(der.empty());
    ScratchFolder scratch;
    Write(scratch / "builtin.der", der);
    EXPECT_EQ(RunProgram({"openssl", "x509", "-inform", "DER", "-in", scratch / "builtin.der", "-noout"}), 0);
}

// Each outcome of a check, with the message the log file gets for it.
TEST_F(ProductManager, VerificationOutcomesAndTheirLog)
{
    Signer other(scratch, "other");
    ASSERT_TRUE(other.made());
    // The length is given because the text holds a zero byte: 14 characters, the zero and 11 more
    // make 26. Without it the string would end after "signed content", and the case would not show
    // that content passes through whole.
    const Bytes content = Text(std::string("signed content\0with a zero", 26));
    const Bytes good = signer.Sign(content), foreign = other.Sign(content);
    Bytes tampered = good;
    // The signed message carries its content unchanged, so the content can be found in it and one
    // bit of its first byte turned. The message keeps its structure, which is why the expected
    // outcome is a bad signature and not a message that cannot be read.
    const auto at = std::search(tampered.begin(), tampered.end(), content.begin(), content.end());
    ASSERT_NE(at, tampered.end());
    *at ^= 1;
    Write(scratch / "garbage.der", Text("not a certificate"));
    // `message` is a reference, so the byte vectors above must outlive this table. The good
    // message appears with several certificates, which lays those failures on the certificate and
    // not on the message.
    struct Case {
        const char* what;
        const Bytes& message;
        std::string certificate;
        VerifyOutcome outcome;
    } cases[] = {
        {"good", good, signer.Certificate(), VerifyOutcome::kVerified},
        {"another signer", foreign, signer.Certificate(), VerifyOutcome::kSignatureInvalid},
        {"changed content", tampered, signer.Certificate(), VerifyOutcome::kSignatureInvalid},
        {"not PKCS#7", content, signer.Certificate(), VerifyOutcome::kMessageNotDer},
        {"no certificate file", good, scratch / "missing.der", VerifyOutcome::kCertificateFileFailed},
        {"a PEM certificate", good, signer.PemCertificate(), VerifyOutcome::kCertificateNotDer},
        {"not a certificate", good, scratch / "garbage.der", VerifyOutcome::kCertificateNotDer},
        // Without a named certificate the built-in one decides, which signed none of these.
        {"the built-in certificate", good, "", VerifyOutcome::kSignatureInvalid},
    };
    // The log folder of this case, in place of the process's writer while it runs.
    LogFileWriter* before = LogChannels::writer.load();
    // This writer lives on the stack while the process-wide pointer leads to it. Nothing between
    // here and the restoring store may leave the function, so the loop uses EXPECT and no ASSERT.
    FolderLogWriter writer((scratch / "Logs").c_str());
    LogChannels::writer.store(&writer);
    std::string expectedLog;
    for (const Case& c : cases) {
        CodeSignOptions o{c.certificate, true};
        // The output starts with three bytes in it, so a failed check has to empty it to pass;
        // leaving it alone would not do.
        Bytes out{1, 2, 3};
        // No case expects this starting value, so an outcome that was never set shows up as a
        // mismatch.
        VerifyOutcome outcome = VerifyOutcome::kAllocationFailed;
        EXPECT_EQ(VerifyMessage(c.message.data(), c.message.size(), &out, o, &outcome), c.outcome == VerifyOutcome::kVerified) << c.what;
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(out, c.outcome == VerifyOutcome::kVerified ? content : Bytes()) << c.what;
        // The messages are gathered in case order and compared with the whole log file, so an
        // extra, lost or reordered line fails the test.
        expectedLog += VerifyOutcomeMessage(c.outcome);
    }
    // Not logged unless asked for.
    Bytes unlogged;
    // The case's writer is still in place here. If this check logged although `options` does not
    // ask for it, the file would hold one more line than expected.
    EXPECT_TRUE(VerifyMessage(good.data(), good.size(), &unlogged, options));
    // The earlier writer goes back before `writer` is destroyed at the end of the scope; otherwise
    // the global pointer would lead to a dead object.
    LogChannels::writer.store(before);
    EXPECT_EQ(ReadText(scratch / "Logs/codesign.txt"), expectedLog);
    EXPECT_NE(expectedLog.find("VerifyMessage : Message Verified!\n"), std::string::npos);
    EXPECT_NE(expectedLog.find("VerifyMessage : PKCS7_verify failed\n"), std::string::npos);
}

// The administrator's keys reach the check: an empty certificate path means the built-in one.
TEST(CodeSignature, TheAdministratorsKeys)
{
    PlatformGlobals globals;
    EXPECT_EQ(CodeSignOptionsOf(&globals).rootCertificate, "");
    EXPECT_FALSE(CodeSignOptionsOf(&globals).logOutcome);
    globals.ApplySetting("CodeSignRootCert", "/etc/kestrel/root.der");
    globals.ApplySetting("CodeSignLogFile", "1");
    EXPECT_EQ(CodeSignOptionsOf(&globals).rootCertificate, "/etc/kestrel/root.der");
    EXPECT_TRUE(CodeSignOptionsOf(&globals).logOutcome);
    // Setting the key to an empty value takes back the path set before it, and null globals give
    // the same empty path.
    globals.ApplySetting("CodeSignRootCert", "");
    EXPECT_EQ(CodeSignOptionsOf(&globals).rootCertificate, "");
    EXPECT_EQ(CodeSignOptionsOf(nullptr).rootCertificate, "");
}

TEST(ProductNames, OnlyShortAsciiLettersAndDigitsMakePaths)
{
    // The folders here need not exist, because the paths are put together from the names alone.
    const MacProductManager manager(ProductFolders{"/apps/AddIns", "/data"}, CodeSignOptions{});
    // The flag picks the root: false takes the data folder, true the machine's add-in folder. The
    // suffix goes on the file name and not on the folder, so ".app" gives Reader9/Reader9.app.
    EXPECT_EQ(manager.ProductPath("Reader9", false), "/data/www.tallowick.info/bin/Reader9/Reader9");
    EXPECT_EQ(manager.ProductPath("Reader9", true, ".app"), "/apps/AddIns/Reader9/Reader9.app");
    EXPECT_EQ(manager.LegacyProductPath("Reader9"), "/data/www.tallowick.info/bin/Reader9/Reader9");
    // The longest name accepted has 31 characters; with 32 it is refused.
    EXPECT_TRUE(IsValidProductName(std::string(31, 'z')));
    // The name with a zero byte is built with its length, since as a plain C string it would end
    // at "a", which is a valid name.
    for (const std::string& bad : {std::string(), std::string(32, 'z'), std::string(".."), std::string("a/b"),
                                   std::string("a b"), std::string("caf\xc3\xa9"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(IsValidProductName(bad)) << bad;
        // An invalid name gives an empty path and no error, so a caller has to test for it before
        // adding anything to the path.
        EXPECT_EQ(manager.ProductPath(bad, false), "") << bad;
        EXPECT_EQ(manager.LegacyProductPath(bad), "") << bad;
    }
    // Letter case does not matter, but the name must match as a whole: "pagewell2" starts with a
    // refused name and is still allowed.
    EXPECT_TRUE(IsLaunchRefusedProduct("pagewell"));
    EXPECT_TRUE(IsLaunchRefusedProduct("PageWellBeta"));
    EXPECT_FALSE(IsLaunchRefusedProduct("pagewell2"));
    // The machine's add-in folder is below its Applications folder.
    EXPECT_EQ(ProductFoldersOf(nullptr).addIns, "/opt/Orvane/Kestrel Player/AddIns");
    PlatformGlobals globals;
    globals.settingsFolder = "/settings";
    EXPECT_EQ(ProductFoldersOf(&globals).data, "/settings");
}

TEST(ProductLaunch, ParametersSplitIntoArguments)
{
    // A quote groups words only where an argument starts, so d"e keeps its quote as an ordinary
    // character. An unclosed quote runs to the end of the text, and an empty pair still makes one
    // empty argument.
    const struct {
        const char* parameters;
        std::vector<std::string> args;
    } cases[] = {
        {"-a \"b c\" d\"e", {"-a", "b c", "d\"e"}},
        {"  one\ttwo  ", {"one", "two"}},
        {"\"unterminated rest", {"unterminated rest"}},
        {"\"\" x", {"", "x"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitLaunchArguments(c.parameters), c.args) << c.parameters;
}

TEST(ProductVersions, ShortVersionsAndTheSelfUpgrade)
{
    // The number of the release word takes its place after a dot, and ".0" is added at the end:
    // "2.5 r3" becomes 2.5, then 2.5.3, then 2.5.3.0. Words after that one are dropped.
    EXPECT_EQ(ProductVersionFromShortVersion("2.5 r3"), "2.5.3.0");
    EXPECT_EQ(ProductVersionFromShortVersion("1.0"), "1.0.0");
    EXPECT_EQ(ProductVersionFromShortVersion("3 b2 later"), "3.2.0");
    MacProductManager manager(ProductFolders{}, CodeSignOptions{});
    // The parts of the system version compare as numbers, the major one first. 10.15 counts as
    // later than 10.4 although it sorts before it as text, and 11.2 passes although its minor
    // number is below 4.
    const struct {
        const char* os;
        bool upgrade;
    } cases[] = {{"Mac OS 10.4.11", true}, {"Mac OS 10.3.9", false}, {"Mac OS 10.15.7", true},
                 {"Mac OS 11.2", true},    {"Mac OS 9.2", false},    {"Linux", false}, {"", false}};
    for (const auto& c : cases) {
        // The name starts out filled so that a refusal has to clear it.
        std::string installer = "stale";
        EXPECT_EQ(manager.CheckSelfUpgrade(c.os, &installer), c.upgrade) << c.os;
        EXPECT_EQ(installer, c.upgrade ? "install_all_mac_pl_sgn" : "") << c.os;
    }
    const std::string url = manager.GetSelfUpgradeVersionURL();
    // Only the part from "/get/" on is compared. Were it absent, find would give npos and substr
    // would throw, which fails the test as well.
    EXPECT_EQ(url.substr(url.find("/get/")), "/get/kestrelplayer/update/current/xml/express/version_mac_pl.xml");
}

TEST(ProductResources, ResourcesByTypeAndId)
{
    ScratchFolder scratch;
    const Bytes archive = Text("PK\x03\x04 archive");
    // Two resources share a type and differ in their id, and the third has another type, so a
    // lookup must match both type and id to find the right bytes.
    const Bytes fork = ResourceFork({{0x76657273, 1, Text("one")}, {0x64617461, 128, archive}, {0x76657273, 2, VersResource("2.5 r3")}});
    Write(scratch / "p_rsrc", fork);
    Bytes out;
    ASSERT_TRUE(ReadProductResource(scratch / "p_rsrc", 0x76657273, 1, &out));
    EXPECT_EQ(out, Text("one"));
    // This call takes the product's path and adds "_rsrc" itself, while ReadProductResource takes
    // the path of the fork file.
    ASSERT_TRUE(GetProductArchiveFromResource(scratch / "p", &out));
    EXPECT_EQ(out, archive);
    // The three refusals differ: an id the type does not have, a type the fork does not have, and
    // a file that is not there.
    EXPECT_FALSE(ReadProductResource(scratch / "p_rsrc", 0x76657273, 3, &out));
    EXPECT_FALSE(ReadProductResource(scratch / "p_rsrc", 0x49434f4e, 1, &out));
    EXPECT_FALSE(ReadProductResource(scratch / "missing_rsrc", 0x76657273, 1, &out));
    // Cut anywhere, the fork answers nothing rather than reading past its end.
    for (size_t n : {size_t(0), size_t(7), size_t(270), size_t(290)}) {
        // Each cut is taken from the complete fork, whose length must be at least the largest `n`,
        // or the iterator would run past its end.
        Write(scratch / "cut_rsrc", Bytes(fork.begin(), fork.begin() + ptrdiff_t(n)));
        EXPECT_FALSE(ReadProductResource(scratch / "cut_rsrc", 0x76657273, 2, &out)) << n;
    }
    EXPECT_EQ(WriteProductResourceFork(scratch / "w", fork.data(), fork.size()), 0);
    EXPECT_EQ(Read(scratch / "w_rsrc"), fork);
    // The folder is not created for the fork: a path without one gives 3, where a write that
    // worked gives 0.
    EXPECT_EQ(WriteProductResourceFork(scratch / "no/such/folder/w", fork.data(), fork.size()), 3);
}

// A product counts as installed only when its signed digest names exactly one of its plain
// file and its bundle's executable and matches the files.
TEST_F(ProductManager, LocatingAProductByItsSignedDigest)
{
    const std::string name = "Reader";
    const std::string folder = Folder(name);
    // These are paths relative to the product's folder, in the form the digest document names
    // them.
    const std::string plain = name, bundle = name + ".app/Contents/MacOS/" + name;
    // `hashed` and `named` differ in the last case alone. There the document names a file that
    // never existed; such a file adds no bytes, so the hash still matches. In the case before it
    // the file was hashed and then removed, so its bytes are lacking and the check fails.
    struct Case {
        const char* what;
        std::vector<std::string> hashed;    // what the expected digest covers
        std::vector<std::string> named;     // what the document names
        const char* eol;
        bool removeBeforeCheck;  // the second named file goes missing after signing
        bool installed;
        bool isBundle;
    } cases[] = {
        {"the plain file", {plain}, {plain}, "\n", false, true, false},
        {"the bundle", {bundle}, {bundle}, "\n", false, true, true},
        {"with other files", {"lib/a", plain, "lib/b"}, {"lib/a", plain, "lib/b"}, "\n", false, true, false},
        {"both", {plain, bundle}, {plain, bundle}, "\n", false, false, false},
        {"neither", {"lib/a"}, {"lib/a"}, "\n", false, false, false},
        {"carriage returns", {plain}, {plain}, "\r\n", false, false, false},
        {"a missing file", {plain, "lib/a"}, {plain, "lib/a"}, "\n", true, false, false},
        {"missing and not counted", {plain}, {plain, "lib/gone"}, "\n", false, true, false},
    };
    for (const Case& c : cases) {
        // Starting from an empty folder drops the digest of the case before and brings back the
        // file that one case removes.
        fs::remove_all(folder);
        Write(folder + "/" + plain, Text("#!/bin/sh\nexit 0\n"));
        // The plain file and the bundle both lie on disk in all cases, so which of them is the
        // product can only follow from what the digest names.
        Write(folder + "/" + bundle, Text("#!/bin/sh\nexit 0\n"));
        // The plain file alone gets a fork, whose bytes count in the hash right after the file's
        // own.
        Write(folder + "/" + name + "_rsrc", Text("fork"));
        Write(folder + "/lib/a", Text("a"));
        Write(folder + "/lib/b", Text("b"));
        Bytes all;
        for (const std::string& f : c.hashed) {
            Bytes b = Read(folder + "/" + f), r = Read(folder + "/" + f + "_rsrc");
            all.insert(all.end(), b.begin(), b.end());
            all.insert(all.end(), r.begin(), r.end());
        }
        Write(folder + "/digest.s", signer.Sign(Text(DigestDocument(c.named, Sha256Base64(all), c.eol))));
        // The second name is taken without a check, so a case that sets this flag must name at
        // least two files.
        if (c.removeBeforeCheck) fs::remove(folder + "/" + c.named[1]);
        // The flag starts as the opposite of the expected answer, so a successful lookup has to
        // write it. After a failed lookup its value is not looked at.
        bool isBundle = !c.isBundle;
        EXPECT_EQ(LocateProduct(name, folder + "/" + name, options, &isBundle), c.installed) << c.what;
        if (c.installed) {
            EXPECT_EQ(isBundle, c.isBundle) << c.what;
        }
        EXPECT_EQ(Manager().IsProductInstalled(name, false), c.installed) << c.what;
    }
    // An unsigned document, or one signed by another authority, proves nothing.
    Write(folder + "/digest.s", Text(DigestDocument({plain}, Sha256Base64(Read(folder + "/" + plain)))));
    EXPECT_FALSE(Manager().IsProductInstalled(name, false));
    Signer other(scratch, "other");
    ASSERT_TRUE(other.made());
    // This hash covers the file and its fork just as an accepted one would, so the other
    // authority's signature is the reason for the refusal.
    Bytes all = Read(folder + "/" + plain), r = Read(folder + "/" + plain + "_rsrc");
    all.insert(all.end(), r.begin(), r.end());
    Write(folder + "/digest.s", other.Sign(Text(DigestDocument({plain}, Sha256Base64(all)))));
    EXPECT_FALSE(Manager().IsProductInstalled(name, false));
    // The same files with the fixture's own signature count again, which shows that the refusal
    // above came from the document and not from the folder.
    SignDigest(name, {plain});
    EXPECT_TRUE(Manager().IsProductInstalled(name, false));
    // The built-in certificate signed none of the case's documents.
    EXPECT_FALSE(MacProductManager(folders, CodeSignOptions{}).IsProductInstalled(name, false));
}

// A single-file package with its resource fork installs a runnable program whose version the
// fork gives; packages that are not signed, of another kind, too short or corrupt install
// nothing.
TEST_F(ProductManager, InstallingSingleFilePackages)
{
    const std::string name = "Tool";
    MacProductManager manager = Manager();
    const std::string product = manager.ProductPath(name, false);
    const Bytes program = Text("#!/bin/sh\nexit 0\n");
    const Bytes fork = ResourceFork({{0x76657273, 2, VersResource("2.5 r3")}});
    const Bytes package = signer.Sign(Package(kSingle, program, &fork));
    EXPECT_EQ(manager.InstallProduct(name, package.data(), package.size(), false), 0);
    EXPECT_EQ(Read(product), program);
    EXPECT_EQ(Read(product + "_rsrc"), fork);
    struct stat st {};
    ASSERT_EQ(stat(product.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // Not installed until its digest arrives.
    EXPECT_FALSE(manager.IsProductInstalled(name, false));
    // The hash takes the program first and the fork second, the order in which the check reads
    // them from disk.
    Bytes all = program;
    all.insert(all.end(), fork.begin(), fork.end());
    const Bytes digest = signer.Sign(Text(DigestDocument({name}, Sha256Base64(all))));
    EXPECT_EQ(manager.SaveProductDigest(name, digest.data(), digest.size()), 0);
    EXPECT_TRUE(manager.IsProductInstalled(name, false));
    EXPECT_EQ(manager.GetInstalledProductVersion(name, false), "2.5.3.0");
    // The product went below the data folder, so the machine's add-in folder has no version to
    // give, and the answer is empty.
    EXPECT_EQ(manager.GetInstalledProductVersion(name, true), "");

    Signer other(scratch, "other");
    ASSERT_TRUE(other.made());
    // The damage is done before signing, so the signature holds and the failure must come from
    // unpacking. That is why these cases expect 3, while a bad signature gives 6.
    Bytes corrupt = Package(kSingle, program);
    corrupt[10] ^= 0xFF;
    Bytes badFork = Package(kSingle, program, &fork);
    badFork.back() ^= 0xFF;
    badFork[badFork.size() - 2] ^= 0xFF;
    const struct {
        const char* what;
        Bytes signedBytes;
        int32_t result;
    } cases[] = {
        {"another signer", other.Sign(Package(kSingle, program)), 6},
        {"not signed", Package(kSingle, program), 6},
        {"an unknown kind", signer.Sign(Package(0x41424344, program)), 3},
        {"too short", signer.Sign(Text(std::string("Troy\0\0\0", 7))), 3},
        {"a corrupt stream", signer.Sign(corrupt), 3},
        {"a corrupt fork", signer.Sign(badFork), 3},
        {"a size too small", [&] {
             // The program is 17 bytes long. Setting the size's last byte to 3 makes the package
             // announce less than its stream unpacks to.
             Bytes p = Package(kSingle, program);
             p[7] = 3;
             return signer.Sign(p);
         }(), 3},
    };
    for (const auto& c : cases) {
        // The case's index comes from its address in the table, which works because the loop binds
        // by reference. A name of its own, "Bad0" to "Bad6", keeps one case's files from hiding or
        // causing another's failure.
        const std::string other_name = "Bad" + std::to_string(&c - cases);
        EXPECT_EQ(manager.InstallProduct(other_name, c.signedBytes.data(), c.signedBytes.size(), false), c.result) << c.what;
        // Nothing half-written stays behind.
        EXPECT_FALSE(fs::exists(manager.ProductPath(other_name, false))) << c.what;
    }
    // These bytes are not signed, which alone would give 6. The 3 shows that the name is refused
    // before the signature is looked at.
    EXPECT_EQ(manager.InstallProduct("../x", program.data(), program.size(), false), 3);
}

// A plain product installed again from a package without a resource fork keeps no fork of the
// version it replaces: the new digest proves it, and neither the old version nor its packed
// bundle is left to read.
TEST_F(ProductManager, AReinstalledPlainProductKeepsNoForkOfTheOldOne)
{
    const std::string name = "Tool";
    MacProductManager manager = Manager();
    const std::string product = manager.ProductPath(name, false);
    const Bytes fork = ResourceFork({{0x76657273, 2, VersResource("2.5 r3")}});
    const Bytes first = signer.Sign(Package(kSingle, Text("#!/bin/sh\nexit 0\n"), &fork));
    ASSERT_EQ(manager.InstallProduct(name, first.data(), first.size(), false), 0);
    ASSERT_TRUE(fs::exists(product + "_rsrc"));
    const Bytes program = Text("#!/bin/sh\nexit 3\n");
    const Bytes second = signer.Sign(Package(kSingle, program));
    ASSERT_EQ(manager.InstallProduct(name, second.data(), second.size(), false), 0);
    EXPECT_FALSE(fs::exists(product + "_rsrc"));
    // This digest covers the new program alone. Had the old fork stayed, its bytes would join the
    // hash and the product would not count as installed.
    const Bytes digest = signer.Sign(Text(DigestDocument({name}, Sha256Base64(program))));
    ASSERT_EQ(manager.SaveProductDigest(name, digest.data(), digest.size()), 0);
    EXPECT_TRUE(manager.IsProductInstalled(name, false));
    EXPECT_EQ(manager.GetInstalledProductVersion(name, false), "");
}

// A zip package replaces the bundle and the plain file of the same product, and leaves no
// archive behind; one whose members would land outside the product's folder is refused.
TEST_F(ProductManager, InstallingZipPackages)
{
    REQUIRE_UNZIP();
    const std::string name = "Suite";
    MacProductManager manager = Manager();
    const std::string folder = Folder(name), product = manager.ProductPath(name, false),
                      bundle = manager.ProductPath(name, false, ".app");
    Write(product, Text("old plain file"));
    Write(bundle + "/Contents/MacOS/" + name, Text("old bundle"));
    // No member of the new archive has this name, so unpacking over the old bundle would leave it
    // there. It goes only if the old bundle is removed first.
    Write(bundle + "/Contents/Resources/stale", Text("stale"));
    const std::string script = "#!/bin/sh\nexit 0\n";
    // The line break and tab between key and value, and the escaped ampersand, have to be read as
    // XML means them: the version comes out as "4.2 & 1".
    const std::string plist =
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>\n<key>CFBundleName</key><string>Suite</string>\n"
        "<key>CFBundleVersion</key>\n\t<string>4.2 &amp; 1</string>\n</dict></plist>\n";
    // The third value of a member is its Unix mode in octal, 040755 for a folder and 0100755 for a
    // runnable file.
    const Bytes zip = Zip({{name + ".app/", "", 040755},
                           {name + ".app/Contents/MacOS/" + name, script, 0100755},
                           {name + ".app/Contents/Info.plist", plist}});
    const Bytes signedZip = signer.Sign(Package(kZip, zip));
    EXPECT_EQ(manager.InstallProduct(name, signedZip.data(), signedZip.size(), false), 0);
    EXPECT_FALSE(fs::exists(product));
    EXPECT_FALSE(fs::exists(manager.ProductPath(name, false, ".zip")));
    EXPECT_FALSE(fs::exists(bundle + "/Contents/Resources/stale"));
    EXPECT_EQ(ReadText(bundle + "/Contents/MacOS/" + name), script);
    SignDigest(name, {name + ".app/Contents/MacOS/" + name});
    EXPECT_TRUE(manager.IsProductInstalled(name, false));
    EXPECT_EQ(manager.GetInstalledProductVersion(name, false), "4.2 & 1");

    // Members that would land outside the folder: nothing of the package is unpacked.
    const struct {
        // The harmless "ok" stands before the escaping member, so its absence later shows that the
        // names are checked before anything is unpacked. The link case points a symbolic link at
        // the scratch folder and then writes through it, which would create "escaped" there.
        const char* what;
        std::vector<ZipMember> members;
    } refused[] = {
        {"a parent folder", {{"ok", "x"}, {"../escaped", "x"}}},
        {"a deeper parent folder", {{"a/../../escaped", "x"}}},
        {"an absolute path", {{scratch / "escaped", "x"}}},
        {"a symbolic link", {{"link", scratch.path(), 0120777}, {"link/escaped", "x"}}},
    };
    for (const auto& c : refused) {
        const std::string evil = "Evil" + std::to_string(&c - refused);
        // The packages are properly signed, so the refusal is about the members and gives 3, not
        // the 6 of a bad signature.
        const Bytes package = signer.Sign(Package(kZip, Zip(c.members)));
        EXPECT_EQ(manager.InstallProduct(evil, package.data(), package.size(), false), 3) << c.what;
        EXPECT_FALSE(fs::exists(scratch / "escaped")) << c.what;
        // From the folder of "Evil0", "../escaped" would land here, beside the products' folders.
        EXPECT_FALSE(fs::exists(folders.data + "/www.tallowick.info/bin/escaped")) << c.what;
        EXPECT_FALSE(fs::exists(Folder(evil) + "/ok")) << c.what;
        EXPECT_FALSE(fs::exists(manager.ProductPath(evil, false, ".zip"))) << c.what;
    }
    // Not a zip archive at all.
    const Bytes notZip = signer.Sign(Package(kZip, Text("not an archive")));
    EXPECT_EQ(manager.InstallProduct("Broken", notZip.data(), notZip.size(), false), 3);
    EXPECT_FALSE(fs::exists(manager.ProductPath("Broken", false, ".zip")));
}

// A launched product gets the parameters as its arguments; a product its digest does not
// prove installed, or one of the e-book reader's names, is not launched.
TEST_F(ProductManager, LaunchingWithArguments)
{
    MacProductManager manager = Manager();
    const std::string name = "Launcher";
    const std::string product = manager.ProductPath(name, false);
    const std::string out = scratch / "arguments.txt";
    Write(product, ArgumentsScript(out));
    SignDigest(name, {name});
    ASSERT_TRUE(manager.LaunchProduct(name, "-a \"b c\" d\"e", false));
    // The program runs on its own after the launch returns, so its output is waited for. The
    // quotes around "b c" are gone and the one inside d"e is kept, as the splitting rules have it.
    EXPECT_EQ(AwaitFile(out), "-a\nb c\nd\"e\nend\n");
    // Launched without parameters, it gets none; it was made runnable for that.
    fs::remove(out);
    // The first run's output was removed, so what is read next can only come from this launch.
    ASSERT_TRUE(manager.LaunchProduct(name, nullptr, false));
    EXPECT_EQ(AwaitFile(out), "end\n");

    // A bundle runs its executable.
    const std::string suite = "Bundled";
    const std::string bundleProgram = manager.ProductPath(suite, false, ".app") + "/Contents/MacOS/" + suite;
    Write(bundleProgram, ArgumentsScript(scratch / "bundle.txt"));
    fs::permissions(bundleProgram, fs::perms::owner_all);
    SignDigest(suite, {suite + ".app/Contents/MacOS/" + suite});
    ASSERT_TRUE(manager.LaunchProduct(suite, "x", false));
    EXPECT_EQ(AwaitFile(scratch / "bundle.txt"), "x\nend\n");

    // A digest that names neither the file nor the bundle launches nothing.
    Write(Folder(name) + "/other", Text("x"));
    // The signature and the hash of this digest are right; it fails only because it names neither
    // form of the product.
    SignDigest(name, {"other"});
    fs::remove(out);
    EXPECT_FALSE(manager.LaunchProduct(name, "-a", false));
    EXPECT_FALSE(manager.LaunchProduct("Missing", nullptr, false));
    EXPECT_FALSE(manager.LaunchProduct("a/b", nullptr, false));
    // A program launched by mistake would need a moment to write its file, so the absence is
    // checked after a short wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(out));
}

// A launched product gets the standard descriptors only, none of the player's other files.
TEST_F(ProductManager, LaunchedProductsGetNoneOfThePlayersFiles)
{
    MacProductManager manager = Manager();
    const std::string name = "Checker";
    const std::string out = scratch / "descriptors.txt";
    // A high number is unlikely to be one that the shell opens for itself, which would make the
    // script report "open" wrongly.
    constexpr int kPlayersFile = 200;
    const int opened = ::open((scratch / "open").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(opened, 0);
    // A descriptor made by dup2 does not carry the close-on-exec flag, so it would reach the
    // launched program unless the launch itself closes it.
    ASSERT_EQ(::dup2(opened, kPlayersFile), kPlayersFile);
    ::close(opened);
    // The script looks its own descriptor up under /proc, so this case needs a system that has
    // that folder.
    Write(manager.ProductPath(name, false), "#!/bin/sh\nif [ -e /proc/self/fd/" + std::to_string(kPlayersFile) +
                                                " ]; then echo open; else echo closed; fi > '" + out +
                                                "'\necho end >> '" + out + "'\n");
    SignDigest(name, {name});
    EXPECT_TRUE(manager.LaunchProduct(name, nullptr, false));
    EXPECT_EQ(AwaitFile(out), "closed\nend\n");
    ::close(kPlayersFile);
}

// A plain product that carries its bundle as a zip archive in its resource fork is unpacked
// and its bundle's executable launched.
TEST_F(ProductManager, LaunchingThePackedBundleOfAPlainProduct)
{
    REQUIRE_UNZIP();
    MacProductManager manager = Manager();
    const std::string name = "Packed";
    const std::string product = manager.ProductPath(name, false);
    const Bytes zip = Zip({{name + ".app/Contents/MacOS/" + name, ArgumentsScript(scratch / "packed.txt"), 0100755}});
    Write(product, Text("stub"));
    // The archive lies under the type and id that GetProductArchiveFromResource looks for.
    Write(product + "_rsrc", ResourceFork({{0x64617461, 128, zip}}));
    // The document names the plain file alone, but its hash takes in the fork, so the packed
    // archive is covered by the signature too.
    SignDigest(name, {name});
    ASSERT_TRUE(manager.LaunchProduct(name, "one two", false));
    EXPECT_EQ(AwaitFile(scratch / "packed.txt"), "one\ntwo\nend\n");
    // The archive is written out beside the product for unpacking and removed afterwards, while
    // the unpacked bundle stays.
    EXPECT_FALSE(fs::exists(product + "_zip"));
    EXPECT_TRUE(fs::exists(manager.ProductPath(name, false, ".app/Contents/MacOS/Packed")));
}

// A process whose program path ends in the product's name, in any letter case, is running.
TEST(ProductProcesses, ARunningProductInAnotherLetterCase)
{
    ScratchFolder scratch;
    // The process id makes the name unique, so a run at the same time, or a sleeper left from
    // another one, is not mistaken for this program.
    const std::string name = "SlEePeR" + std::to_string(getpid());
    const std::string program = scratch / name;
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    MacProductManager manager(ProductFolders{}, CodeSignOptions{});
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(manager.IsProductRunning(lower));
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
    // posix_spawn returns 0 or an error number. From here until the kill only EXPECT is used, so a
    // failed check cannot leave the sleeper behind.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    bool seen = false;
    // The new process may not show its program path at once, so it is asked for up to 500 times,
    // 10 milliseconds apart, about five seconds in all.
    for (int i = 0; i < 500 && !seen; ++i) {
        seen = manager.IsProductRunning(lower);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(manager.IsProductRunning(name));
    EXPECT_FALSE(manager.IsProductRunning(lower + "x"));
    kill(pid, SIGKILL);
    int status = 0;
    // A killed child stays in the process table until it is waited for. Reaping it first makes the
    // last check ask about a process that is really gone.
    waitpid(pid, &status, 0);
    EXPECT_FALSE(manager.IsProductRunning(lower));
}

}  // namespace product_manager_test
