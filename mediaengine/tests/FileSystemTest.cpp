/*
 * Exercises the file system service on real files: path resolution, opening and seeking, copies,
 * moves, removal, temporary files and directory listing. A test gets the service, makes an entry,
 * gives it a path and then opens, copies, moves or deletes through that entry. An open File keeps
 * its entry busy until it is released, and busy entries refuse path changes, deletion and moves.
 * Failures forced by a file size limit run through a helper that takes a function and one string,
 * so those functions report back with a small integer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "mediaengine/engine/FileSystem.h"
#include "mediaengine/tests/KernelStrings.h"
#include "mediaengine/tests/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// Holds the service for one test and releases it at the end of the scope. Declared after the
// ScratchDir, it is destroyed before the directory object is. Inside the struct the member fs
// hides the namespace alias of the same name.
struct Service {
    FileSystem* fs = FileSystem::Get();
    ~Service() { fs->Release(); }
    FileSystem* operator->() const { return fs; }
};

SharedRef<FileEntry> EntryAt(Service& service, const std::string& path) {
    SharedRef<FileEntry> e = service->NewEntry();
    e->SetPath(UTF8String(path.c_str()));
    return e;
}

// Restores the current directory when a case changed it.
struct CurrentDirectoryGuard {
    // The directory is taken when the guard is made. The guard has to be declared after the
    // ScratchDir, so that the process has left the scratch directory again before that object is
    // destroyed.
    fs::path saved = fs::current_path();
    ~CurrentDirectoryGuard() { fs::current_path(saved); }
};

}  // namespace

TEST(FileSystemTest, PathsAreNormalized) {
    ScratchDir dir;
    CurrentDirectoryGuard guard;
    Service service;
    fs::create_directories(dir.File("dir/sub"));
    WriteText(dir.File("dir/sub/file"), "x");
    fs::current_path(dir.path());
    // The scratch path may itself run through a symbolic link, so the expected results start from
    // its canonical form.
    const std::string real = fs::canonical(dir.path()).string();
    // An existing path resolves to its absolute canonical form, while a missing one just gets its
    // separators turned and stays relative. In the last case 0xC3 opens a two-byte UTF-8 sequence
    // that "(" cannot finish, so the resolved path ends before it, at "missing".
    struct {
        const char* given;
        std::string resolved;
    } cases[] = {
        {"dir\\sub\\file", real + "/dir/sub/file"},
        {"dir\\sub\\missing", "dir/sub/missing"},
        {"dir/./sub/../sub/file", real + "/dir/sub/file"},
        {"missing\xC3(rest", "missing"},
    };
    for (const auto& c : cases) {
        SharedRef<FileEntry> e = EntryAt(service, c.given);
        UTF8String got;
        e->GetResolvedPath(&got);
        EXPECT_EQ(Text(got), c.resolved) << c.given;
        // The path as given stays available beside the resolved one, including its backslashes and
        // the broken byte.
        e->GetPath(&got);
        EXPECT_EQ(Text(got), c.given);
    }
    // The parent is the text before the last slash: "/a" leaves an empty string, and a name
    // without a slash comes back whole.
    struct {
        const char* path;
        const char* parent;
    } parents[] = {{"/a", ""}, {"/nonexistent-x/b", "/nonexistent-x"}, {"noslash-missing", "noslash-missing"}};
    for (const auto& p : parents) {
        UTF8String out;
        service->GetParentPath(UTF8String(p.path), &out);
        EXPECT_EQ(Text(out), p.parent) << p.path;
    }
}

TEST(FileSystemTest, OpenReadSeekAndWrite) {
    ScratchDir dir;
    Service service;
    WriteText(dir.File("data"), "0123456789");
    SharedRef<FileEntry> e = EntryAt(service, dir.File("data"));
    // GetAccess answers 4 for this existing file; the checks further on expect 1 for a missing one
    // and 2 for an entry without a path.
    EXPECT_EQ(e->GetAccess(), 4);
    SharedRef<File> f = e->Open(kOpenRecordOnly);
    ASSERT_TRUE(f);
    EXPECT_TRUE(e->IsOpen());
    EXPECT_EQ(e->OpenFlags(), kOpenRecordOnly);
    // An entry gives out one open File at a time. The refusal leaves the first File usable, as the
    // reads below show.
    EXPECT_FALSE(e->Open(kOpenRecordOnly)) << "second open";
    EXPECT_EQ(e->SetPath(UTF8String("/x")), kFsEntryOpen);
    EXPECT_EQ(e->Delete(), kFsEntryOpen);
    EXPECT_EQ(f->GetSize(), 10);
    char buf[16] = {};
    // The second argument of Seek picks the origin: 1 the start, 2 the current position, 3 the
    // end. From 6 the read asks for ten bytes and gets the four that are left; later -3 from the
    // end gives 7, and 1 from there gives 8.
    EXPECT_EQ(f->Seek(6, 1), kFsOk);
    EXPECT_EQ(f->Read(10, buf), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(f->Read(10, nullptr), 0);
    EXPECT_EQ(f->Seek(-3, 3), kFsOk);
    EXPECT_EQ(f->Tell(), 7);
    EXPECT_EQ(f->Seek(1, 2), kFsOk);
    EXPECT_EQ(f->Tell(), 8);
    // A position past the end is accepted, here 100 in a file of ten bytes.
    EXPECT_EQ(f->Seek(100, 1), kFsOk);
    EXPECT_EQ(f->Tell(), 100);
    EXPECT_EQ(f->Write(3, "abc"), 0) << "read-only";
    // Releasing the File is what closes the entry; there is no separate close call.
    f.Release();
    EXPECT_FALSE(e->IsOpen());

    // Write, truncate, create (with missing parents).
    SharedRef<FileEntry> w = EntryAt(service, dir.File("new/deeper/out"));
    // Making the file and making its missing directories are asked for by separate flags, and this
    // path needs both.
    SharedRef<File> wf = w->Open(kOpenWrite | kOpenTruncate | kOpenCreate | kOpenCreateParents);
    ASSERT_TRUE(wf);
    EXPECT_EQ(wf->Write(5, "hello"), 5);
    // Truncate cuts at the current position, so seeking to 2 first turns "hello" into "he" with
    // size 2.
    EXPECT_EQ(wf->Seek(2, 1), kFsOk);
    EXPECT_TRUE(wf->Truncate());
    EXPECT_EQ(wf->GetSize(), 2);
    EXPECT_EQ(wf->Sync(), 0);
    wf.Release();
    EXPECT_EQ(ReadText(dir.File("new/deeper/out")), "he");

    // Without create a missing file is not made.
    SharedRef<FileEntry> m = EntryAt(service, dir.File("absent"));
    EXPECT_EQ(m->GetAccess(), 1);
    // The write flag alone does not create a file, and the refused open leaves nothing on disk.
    EXPECT_FALSE(m->Open(kOpenWrite));
    EXPECT_FALSE(fs::exists(dir.File("absent")));
}

TEST(FileSystemTest, DirectoriesAndFileUrlsOnOpen) {
    ScratchDir dir;
    Service service;
    SharedRef<FileEntry> d = EntryAt(service, dir.path());
    EXPECT_TRUE(d->IsDirectory());
    EXPECT_FALSE(d->Open(kOpenRecordOnly));
    // A directory named by a "file://" URL is no file either.
    SharedRef<FileEntry> du = EntryAt(service, "file://" + dir.path());
    EXPECT_FALSE(du->Open(kOpenRecordOnly));
    // An open that fails must not leave the entry marked as open, or later path changes on it
    // would be refused.
    EXPECT_FALSE(du->IsOpen());
    WriteText(dir.File("f"), "abc");
    SharedRef<FileEntry> u = EntryAt(service, "file://" + dir.File("f"));
    SharedRef<File> f = u->Open(kOpenRecordOnly);
    ASSERT_TRUE(f);
    char buf[3];
    EXPECT_EQ(f->Read(3, buf), 3);
}

// The file keeps working (and closes its descriptor) when its entry goes
// first.
TEST(FileSystemTest, FileOutlivesItsEntry) {
    ScratchDir dir;
    Service service;
    WriteText(dir.File("f"), "abcdef");
    // The entry is a temporary whose reference ends with this statement, so from here on the File
    // is the one object the test holds.
    SharedRef<File> f = EntryAt(service, dir.File("f"))->Open(kOpenRecordOnly);
    ASSERT_TRUE(f);
    char buf[6];
    EXPECT_EQ(f->Read(6, buf), 6);
    EXPECT_EQ(f->GetSize(), 6);
    EXPECT_EQ(f->Seek(0, 1), kFsOk);
    EXPECT_EQ(f->Read(3, buf), 3);
}

// What an entry answers about its path, and the permission check in front of copies and
// moves: a missing destination is judged by its parent directory's mode bits.
TEST(FileSystemTest, QueriesAndPermissionPreChecks) {
    ScratchDir dir;
    Service service;
    WriteText(dir.File("f"), "abc");
    fs::create_directories(dir.File("locked"));
    fs::create_symlink(dir.File("f"), dir.File("link"));
    SharedRef<FileEntry> f = EntryAt(service, dir.File("f"));
    EXPECT_TRUE(f->IsRegularFile());
    EXPECT_FALSE(f->IsDirectory());
    EXPECT_FALSE(f->IsSymbolicLink());
    struct stat st;
    ASSERT_EQ(stat(dir.File("f").c_str(), &st), 0);
    // Times are in nanoseconds but carry whole seconds: the sub-second part that stat also offers
    // is not in the result.
    EXPECT_EQ(f->GetModificationTime(), int64_t(st.st_mtime) * 1000000000);
    EXPECT_EQ(f->GetStatusChangeTime(), int64_t(st.st_ctime) * 1000000000);
    // A link that existed at SetPath resolves to its target.
    UTF8String resolved;
    EntryAt(service, dir.File("link"))->GetResolvedPath(&resolved);
    EXPECT_EQ(Text(resolved), fs::canonical(dir.File("f")).string());

    SharedRef<FileEntry> missing = EntryAt(service, dir.File("missing"));
    EXPECT_FALSE(missing->Exists());
    EXPECT_FALSE(missing->IsRegularFile());
    EXPECT_EQ(missing->GetModificationTime(), 0);
    EXPECT_EQ(service->NewEntry()->GetAccess(), 2);  // no path
    EXPECT_FALSE(service->NewEntry()->Exists());

    // This is mode 0555, which takes the write bit from everyone. Root could still write there, so
    // even then the refusal has to come from looking at the mode bits.
    fs::permissions(dir.File("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(f->CopyTo(UTF8String(dir.File("locked/copy").c_str()), false), kFsAccessDenied);
    EXPECT_FALSE(fs::exists(dir.File("locked/copy")));
    fs::permissions(dir.File("locked"), fs::perms::owner_all);
}

// A new file is never created executable (or with more than 0666).
TEST(FileSystemTest, NewFilesAreNotExecutable) {
    ScratchDir dir;
    Service service;
    // With the mask at 0 the file shows the mode that the open asked for; under a mask of 022 it
    // would read 0644. The mask belongs to the whole process, so it is put back right after the
    // open.
    mode_t old = umask(0);
    SharedRef<File> f = EntryAt(service, dir.File("n"))->Open(kOpenWrite | kOpenCreate | kOpenTruncate);
    umask(old);
    ASSERT_TRUE(f);
    struct stat st;
    ASSERT_EQ(stat(dir.File("n").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(FileSystemTest, CopyMoveDeleteAndRemove) {
    ScratchDir dir;
    Service service;
    WriteText(dir.File("a"), "AAA");
    WriteText(dir.File("b"), "BB");
    SharedRef<FileEntry> a = EntryAt(service, dir.File("a"));
    // Without the overwrite flag an existing destination stops the copy, and neither file changes.
    EXPECT_EQ(a->CopyTo(UTF8String(dir.File("b").c_str()), false), kFsExists);
    EXPECT_EQ(ReadText(dir.File("b")), "BB");
    EXPECT_EQ(ReadText(dir.File("a")), "AAA");
    EXPECT_EQ(a->CopyTo(UTF8String(dir.File("b").c_str()), true), kFsOk);
    EXPECT_EQ(ReadText(dir.File("b")), "AAA");
    // CopyTo makes the missing directories x and x/y itself, without a flag for it.
    EXPECT_EQ(a->CopyTo(UTF8String(dir.File("x/y/c").c_str()), false), kFsOk);
    EXPECT_EQ(ReadText(dir.File("x/y/c")), "AAA");

    // A directory tree is copied whole.
    SharedRef<FileEntry> x = EntryAt(service, dir.File("x"));
    EXPECT_EQ(x->CopyTo(UTF8String(dir.File("x2").c_str()), false), kFsOk);
    EXPECT_EQ(ReadText(dir.File("x2/y/c")), "AAA");

    // Moves on one file system rename; the entry follows the file.
    EXPECT_EQ(a->MoveTo(UTF8String(dir.File("moved").c_str())), kFsOk);
    EXPECT_FALSE(fs::exists(dir.File("a")));
    UTF8String path;
    // The entry's own path must now be the new one, since the open and the deletes below go
    // through the same entry.
    a->GetPath(&path);
    EXPECT_EQ(Text(path), dir.File("moved"));
    // An open entry or a missing file is not moved, and says so.
    SharedRef<File> open = a->Open(kOpenRecordOnly);
    EXPECT_EQ(a->MoveTo(UTF8String(dir.File("again").c_str())), kFsEntryOpen);
    // The File has to go before the deletes below, because an open entry refuses Delete.
    open.Release();
    SharedRef<FileEntry> ghost = EntryAt(service, dir.File("ghost"));
    EXPECT_EQ(ghost->MoveTo(UTF8String(dir.File("again").c_str())), kFsNotFound);

    EXPECT_EQ(a->Delete(), kFsOk);
    EXPECT_EQ(a->Delete(), kFsNotFound);

    // Removal does not follow symbolic links out of the tree.
    ScratchDir outside;
    WriteText(outside.File("keep"), "k");
    // The link points at a second scratch directory. Following it would delete "keep"; removing
    // the link itself counts as one item.
    fs::create_symlink(outside.path(), dir.File("x/link"));
    int32_t counter = 0;
    EXPECT_EQ(service->RemoveRecursively(UTF8String(dir.File("x").c_str()), &counter), kFsOk);
    EXPECT_EQ(counter, 4);  // c, y, link, x
    EXPECT_FALSE(fs::exists(dir.File("x")));
    EXPECT_EQ(ReadText(outside.File("keep")), "k");
    counter = 0;
    // Removing a path that does not exist succeeds and adds nothing to the counter, so the one
    // file removed next brings it to 1.
    EXPECT_EQ(service->RemoveRecursively(UTF8String(dir.File("missing").c_str()), &counter), kFsOk);
    EXPECT_EQ(service->RemoveRecursively(UTF8String(dir.File("b").c_str()), &counter), kFsOk);
    EXPECT_EQ(counter, 1);
}

// An overwriting copy never removes its own source: not onto itself (by its path or a
// second link), not onto a directory that holds it.
TEST(FileSystemTest, OverwritingCopyKeepsItsSource) {
    ScratchDir dir;
    Service service;
    fs::create_directories(dir.File("tree/sub"));
    WriteText(dir.File("tree/sub/f"), "FFF");
    // A hard link gives one file two unrelated names, so comparing paths cannot tell that source
    // and destination are the same.
    fs::create_hard_link(dir.File("tree/sub/f"), dir.File("link"));
    struct {
        const char* source;
        const char* destination;
    } cases[] = {
        {"tree/sub/f", "tree/sub/f"},  // itself
        {"tree/sub/f", "link"},        // the same file under another name
        {"tree/sub/f", "tree"},        // a directory that holds it
        {"tree/sub", "tree"},          // a directory source under its parent
        {"tree/sub", "tree/sub"},      // a directory onto itself
    };
    for (const auto& c : cases) {
        SharedRef<FileEntry> e = EntryAt(service, dir.File(c.source));
        EXPECT_EQ(e->CopyTo(UTF8String(dir.File(c.destination).c_str()), true), kFsCopyTargetNotRemoved)
            << c.source << " onto " << c.destination;
        // This check is fatal because the following cases copy from the same file.
        ASSERT_EQ(ReadText(dir.File("tree/sub/f")), "FFF") << c.source << " onto " << c.destination;
    }
    // Nor is a directory copied into itself, where it would meet its copy in every listing.
    struct {
        const char* destination;
        bool overwrite;
        int32_t code;
    } inside[] = {
        {"tree/sub/inner", false, kFsOtherError},
        {"tree/new/deeper", true, kFsOtherError},
        {"tree/sub", true, kFsOtherError},  // not removed first either
        {"tree/sub", false, kFsExists},
    };
    // An existing target without overwrite is answered with kFsExists before nesting matters. In
    // the other cases the nesting has to be found before anything is made or removed, so neither
    // tree/new nor tree/sub/inner may appear.
    for (const auto& c : inside) {
        SharedRef<FileEntry> e = EntryAt(service, dir.File("tree"));
        EXPECT_EQ(e->CopyTo(UTF8String(dir.File(c.destination).c_str()), c.overwrite), c.code) << c.destination;
        EXPECT_EQ(ReadText(dir.File("tree/sub/f")), "FFF") << c.destination;
        EXPECT_FALSE(fs::exists(dir.File("tree/sub/inner"))) << c.destination;
        EXPECT_FALSE(fs::exists(dir.File("tree/new"))) << c.destination;
    }
    // A copy beside it still replaces what is there.
    WriteText(dir.File("tree/other"), "O");
    EXPECT_EQ(EntryAt(service, dir.File("tree/sub/f"))->CopyTo(UTF8String(dir.File("tree/other").c_str()), true),
              kFsOk);
    EXPECT_EQ(ReadText(dir.File("tree/other")), "FFF");
    // "tree2/deeper" starts with the same letters as "tree" but does not lie inside it, so the
    // nesting check must go by whole path components.
    EXPECT_EQ(EntryAt(service, dir.File("tree"))->CopyTo(UTF8String(dir.File("tree2/deeper").c_str()), false), kFsOk);
    EXPECT_EQ(ReadText(dir.File("tree2/deeper/sub/f")), "FFF");
}

namespace {
// Answers 1 when the copy succeeds, 2 when it fails but leaves a file behind, and 0 when it fails
// and leaves nothing. The namespace is spelled out in full because the local variable fs hides the
// alias.
int CopyUnderLimit(const std::string& d) {
    FileSystem* fs = FileSystem::Get();
    SharedRef<FileEntry> e = fs->NewEntry();
    e->SetPath(UTF8String((d + "/big").c_str()));
    int32_t code = e->CopyTo(UTF8String((d + "/copy").c_str()), false);
    bool partialLeft = std::filesystem::exists(d + "/copy");
    return code == kFsOk ? 1 : partialLeft ? 2 : 0;
}

// Both paths arrive in one string, split at the first newline: "/a\n/b" moves /a to /b.
int MoveUnderLimit(const std::string& args) {
    const std::string from = args.substr(0, args.find('\n')), to = args.substr(args.find('\n') + 1);
    FileSystem* fs = FileSystem::Get();
    SharedRef<FileEntry> e = fs->NewEntry();
    e->SetPath(UTF8String(from.c_str()));
    int32_t code = e->MoveTo(UTF8String(to.c_str()));
    return code == kFsOk ? 1 : 0;
}
}  // namespace

// A copy cut short (here by a file size limit) is a failure and leaves no
// partial file behind.
TEST(FileSystemTest, FailedCopyIsReportedAndRemoved) {
    ScratchDir dir;
    WriteText(dir.File("big"), std::string(20000, 'z'));
    // The content is 20000 bytes and the limit 4096, so the copy cannot be completed.
    EXPECT_EQ(InChildWithFileLimit(4096, CopyUnderLimit, dir.path()), 0);
    EXPECT_FALSE(fs::exists(dir.File("copy")));
}

// A move across file systems whose copy fails keeps the source.
TEST(FileSystemTest, FailedCrossDeviceMoveKeepsTheSource) {
    ScratchDir dir;
    std::string shm = "/dev/shm/kestrel-media-XXXXXX";
    struct stat a, b;
    // mkdtemp replaces the six X characters in place, so from here on shm holds the name of the
    // new directory.
    if (!mkdtemp(shm.data())) GTEST_SKIP() << "no /dev/shm";
    // The two directories must lie on different devices; on the same one a plain rename would do
    // and no copy would run into the limit.
    bool separate = stat(dir.path().c_str(), &a) == 0 && stat(shm.c_str(), &b) == 0 && a.st_dev != b.st_dev;
    if (separate) {
        const std::string content(20000, 'q');
        WriteText(dir.File("src"), content);
        EXPECT_EQ(InChildWithFileLimit(4096, MoveUnderLimit, dir.File("src") + "\n" + shm + "/dst"), 0);
        EXPECT_EQ(ReadText(dir.File("src")), content);
        EXPECT_FALSE(fs::exists(shm + "/dst"));
        // Without the limit the move goes through.
        Service service;
        SharedRef<FileEntry> e = EntryAt(service, dir.File("src"));
        EXPECT_EQ(e->MoveTo(UTF8String((shm + "/dst").c_str())), kFsOk);
        EXPECT_EQ(ReadText(shm + "/dst"), content);
        EXPECT_FALSE(fs::exists(dir.File("src")));
    }
    // The directory is not a ScratchDir, so it is removed by hand, and before the skip below,
    // which returns from the test.
    fs::remove_all(shm);
    if (!separate) GTEST_SKIP() << "/dev/shm is on the same file system";
}

TEST(FileSystemTest, CreateDirectoriesTempFilesAndListing) {
    ScratchDir dir;
    CurrentDirectoryGuard guard;
    Service service;
    EXPECT_EQ(service->SetCurrentDirectory(UTF8String(dir.path().c_str())), kFsOk);
    // An empty path is accepted and changes nothing, as the directory read back next shows.
    EXPECT_EQ(service->SetCurrentDirectory(UTF8String("")), kFsOk);
    UTF8String cwd;
    EXPECT_EQ(service->GetCurrentDirectory(&cwd), kFsOk);
    EXPECT_EQ(Text(cwd), fs::canonical(dir.path()).string());
    EXPECT_EQ(service->CreateDirectories(UTF8String("one/two/three")), kFsOk);
    EXPECT_TRUE(fs::is_directory(dir.File("one/two/three")));
    // CreateDirectories accepts a tree that already exists, whereas CreateDirectory reports
    // kFsExists for one that does.
    EXPECT_EQ(service->CreateDirectories(UTF8String("one/two/three")), kFsOk);
    EXPECT_EQ(service->CreateDirectories(UTF8String("")), kFsNameTooLong);
    EXPECT_EQ(service->CreateDirectory(UTF8String("one")), kFsExists);
    EXPECT_EQ(Text(service->GetPathSeparator()), "/");

    // The string goes both ways: the directory for the new file goes in, and the full path of the
    // created file comes out.
    UTF8String tempDir(dir.File("one").c_str());
    SharedRef<File> t = service->CreateTempFile(&tempDir, kOpenWrite);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Write(2, "hi"), 2);
    t.Release();
    EXPECT_EQ(ReadText(Text(tempDir)), "hi");
    // rfind with position 0 is a prefix test: the new path starts with the canonical directory and
    // a slash.
    EXPECT_EQ(Text(tempDir).rfind(fs::canonical(dir.File("one")).string() + "/", 0), 0u);

    SharedRef<DirectoryIterator> it = service->NewDirectoryIterator();
    // An iterator that has not been opened yields an empty reference, the same answer that ends
    // the loop below.
    EXPECT_FALSE(it->Next());
    ASSERT_NE(it->Open(UTF8String(dir.File("one").c_str())), nullptr);
    std::set<std::string> names;
    while (SharedRef<FileEntry> e = it->Next()) {
        UTF8String p;
        e->GetPath(&p);
        names.insert(Text(p));
    }
    // Entries from the iterator carry bare names, "." and ".." among them. A set is compared
    // because a directory is listed in no fixed order.
    std::set<std::string> expected = {".", "..", "two", fs::path(Text(tempDir)).filename().string()};
    EXPECT_EQ(names, expected);
}

TEST(FileSystemTest, HiddenEntries) {
    Service service;
    // The answer depends on the path text as well as on the dot: "/a/.x" counts as hidden, while
    // "/.x" directly under the root and the relative "a/.x" do not. The named files need not
    // exist.
    struct {
        const char* path;
        bool hidden;
    } cases[] = {{"/nonexistent-h/.profile", true}, {"/.x", false},  {"/a/.x", true}, {"a/.x", false},
                 {"/nonexistent-h/file", false},     {"/ab/.x", true}};
    for (const auto& c : cases) EXPECT_EQ(EntryAt(service, c.path)->IsHidden(), c.hidden) << c.path;
}
