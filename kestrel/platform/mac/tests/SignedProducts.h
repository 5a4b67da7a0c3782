/*
 * Byte layouts are built in memory by appending fixed-width integers and payloads to a vector, and
 * reach the disk only through Write. Work that needs an outside tool goes through files instead:
 * Signer writes its input, runs openssl by way of RunProgram and reads the result back.
 * Compression and signing failures are recorded as non-fatal test expectations, so a case
 * continues after them. Size and offset fields are narrowed without a check, which keeps these
 * builders to small inputs.
 */
#pragma once
// What the product cases make for themselves: signing authorities and signed messages from the
// openssl command line, packages with their zlib streams, zip archives written byte by byte,
// resource forks and digest documents.
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/ScratchFolder.h"
#include "kestrel/platform/mac/CodeSignature.h"

// POSIX leaves this declaration to the program; RunProgram passes it on so that the child inherits
// the whole environment.
extern char** environ;

namespace product_test {

using kestrel::testing::ScratchFolder;
namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

inline constexpr char kUnzip[] = "/usr/bin/unzip";

// Runs a program with an argument vector and waits: its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the call. args needs at least the
    // program's name, because argv[0] is what gets looked up.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The p variant searches PATH, so plain "openssl" works. Failure comes back as the return
    // value, and the file actions are released before it is examined so that both outcomes free
    // them.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // An exit code of 3 returns 3, while a child ended by a signal has no exit code and returns
    // -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void Write(const std::string& path, const Bytes& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before a program started next opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline void Write(const std::string& path, const std::string& text) { Write(path, Bytes(text.begin(), text.end())); }

inline Bytes Read(const std::string& path)
{
    // A file that cannot be opened yields no bytes rather than an error; AwaitFile relies on this
    // while its file does not exist yet.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline std::string ReadText(const std::string& path)
{
    const Bytes b = Read(path);
    return std::string(b.begin(), b.end());
}

inline void PutBe32(Bytes* out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}
inline void PutBe16(Bytes* out, uint16_t v)
{
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}
inline void PutLe32(Bytes* out, uint32_t v)
{
    // Low byte first: 0x04034b50 comes out as 50 4b 03 04, the bytes a zip reader looks for.
    for (int shift = 0; shift < 32; shift += 8) out->push_back(uint8_t(v >> shift));
}
inline void PutLe16(Bytes* out, uint16_t v)
{
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}

inline Bytes Deflate(const Bytes& in)
{
    // size goes in as the capacity, here zlib's worst case for this input, and comes back as the
    // length used, to which the buffer is then cut.
    uLongf size = compressBound(uLong(in.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, in.data(), uLong(in.size())), Z_OK);
    out.resize(size);
    return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A package's content before signing: kind, inflated size, zlib stream, then optionally the
// resource fork's marker, size and stream.
inline Bytes Package(uint32_t kind, const Bytes& data, const Bytes* fork = nullptr)
{
    Bytes out;
    PutBe32(&out, kind);
    PutBe32(&out, uint32_t(data.size()));
    // Only the inflated size is stored, so a reader learns where this stream ends, and where a
    // fork's marker begins, from the zlib stream itself.
    const Bytes z = Deflate(data);
    out.insert(out.end(), z.begin(), z.end());
    if (fork) {
        PutBe32(&out, 0x52737263);
        PutBe32(&out, uint32_t(fork->size()));
        const Bytes f = Deflate(*fork);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}
constexpr uint32_t kZip = 0x5A7A6970, kSingle = 0x54726F79;

// A zip archive of stored members with Unix modes.
struct ZipMember {
    std::string name;
    std::string data;
    uint32_t mode = 0100644;
};
inline Bytes Zip(const std::vector<ZipMember>& members)
{
    // Directory entries collect in central while headers and data go to out, since the directory
    // must follow all members yet needs the offset of each.
    Bytes out, central;
    for (const ZipMember& m : members) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), uInt(m.data.size())));
        // Taken before the header is written. A first member "a" holding "hi" takes 30 + 1 + 2
        // bytes, so the second one's offset is 33.
        const uint32_t offset = uint32_t(out.size());
        PutLe32(&out, 0x04034b50);
        // Version needed 1.0, no flags, method 0 (stored), time 0, and date 0x21, which is month
        // 1, day 1 of 1980; a zero date would have no valid month or day.
        for (uint16_t v : {uint16_t(10), uint16_t(0), uint16_t(0), uint16_t(0), uint16_t(0x21)}) PutLe16(&out, v);
        PutLe32(&out, crc);
        // Compressed and uncompressed size are equal because members are stored.
        PutLe32(&out, uint32_t(m.data.size()));
        PutLe32(&out, uint32_t(m.data.size()));
        PutLe16(&out, uint16_t(m.name.size()));
        PutLe16(&out, 0);
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.insert(out.end(), m.data.begin(), m.data.end());
        PutLe32(&central, 0x02014b50);
        // The high byte 3 names Unix as the host system, which tells readers to look for a mode in
        // the upper half of the external attributes.
        for (uint16_t v : {uint16_t(3 << 8 | 20), uint16_t(10), uint16_t(0), uint16_t(0), uint16_t(0), uint16_t(0x21)})
            PutLe16(&central, v);
        PutLe32(&central, crc);
        PutLe32(&central, uint32_t(m.data.size()));
        PutLe32(&central, uint32_t(m.data.size()));
        PutLe16(&central, uint16_t(m.name.size()));
        for (int i = 0; i < 4; ++i) PutLe16(&central, 0);
        // The default 0100644, a regular file with rw-r--r--, is 0x81A4 and is stored as
        // 0x81A40000.
        PutLe32(&central, m.mode << 16);
        PutLe32(&central, offset);
        central.insert(central.end(), m.name.begin(), m.name.end());
    }
    const uint32_t centralAt = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    PutLe32(&out, 0x06054b50);
    PutLe16(&out, 0);
    PutLe16(&out, 0);
    PutLe16(&out, uint16_t(members.size()));
    PutLe16(&out, uint16_t(members.size()));
    PutLe32(&out, uint32_t(central.size()));
    PutLe32(&out, centralAt);
    PutLe16(&out, 0);
    return out;
}

// A resource fork holding the given (type, id, data) resources.
struct Resource {
    uint32_t type;
    uint16_t id;
    Bytes data;
};
inline Bytes ResourceFork(const std::vector<Resource>& resources)
{
    // Data: u32 length + bytes for each.
    Bytes data;
    std::vector<uint32_t> offsets;
    for (const Resource& r : resources) {
        offsets.push_back(uint32_t(data.size()));
        PutBe32(&data, uint32_t(r.data.size()));
        data.insert(data.end(), r.data.begin(), r.data.end());
    }
    // The distinct types, each with its references.
    std::vector<uint32_t> types;
    for (const Resource& r : resources)
        if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
    Bytes typeList, refs;
    // The format stores counts less one; with no resources this wraps to 0xFFFF, its form of zero
    // types.
    PutBe16(&typeList, uint16_t(types.size() - 1));
    const size_t typeListSize = 2 + types.size() * 8;
    for (uint32_t t : types) {
        uint16_t count = 0;
        // Reference offsets count from the start of the type list. With two types the list takes
        // 18 bytes, so the first type's references start at 18 and, after one 12-byte reference,
        // the second's at 30.
        const size_t refStart = typeListSize + refs.size();
        for (size_t i = 0; i < resources.size(); ++i) {
            if (resources[i].type != t) continue;
            ++count;
            PutBe16(&refs, resources[i].id);
            // 0xFFFF marks a resource without a name, so no name list is needed.
            PutBe16(&refs, 0xFFFF);
            refs.push_back(0);
            // The data offset has only 24 bits, so each resource must start below 16 MB in the
            // data area.
            refs.push_back(uint8_t(offsets[i] >> 16));
            refs.push_back(uint8_t(offsets[i] >> 8));
            refs.push_back(uint8_t(offsets[i]));
            PutBe32(&refs, 0);
        }
        PutBe32(&typeList, t);
        PutBe16(&typeList, uint16_t(count - 1));
        PutBe16(&typeList, uint16_t(refStart));
    }
    // These 24 bytes and the two 16-bit offsets after them make up the 28 at which the type list
    // starts.
    Bytes map(24, 0);
    PutBe16(&map, 28);  // the type list's offset
    PutBe16(&map, 0);   // the name list's offset
    map.insert(map.end(), typeList.begin(), typeList.end());
    map.insert(map.end(), refs.begin(), refs.end());
    Bytes out;
    const uint32_t dataAt = 256;
    PutBe32(&out, dataAt);
    PutBe32(&out, uint32_t(dataAt + data.size()));
    PutBe32(&out, uint32_t(data.size()));
    PutBe32(&out, uint32_t(map.size()));
    // Zeros fill the gap between the 16-byte header and the data at 256; 10 bytes of data would
    // put the map at 266.
    out.resize(dataAt, 0);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), map.begin(), map.end());
    return out;
}

// A 'vers' resource with the given short version string.
inline Bytes VersResource(const std::string& shortVersion)
{
    // The numeric version bytes are fixed and do not follow shortVersion, whose length has to fit
    // the single byte before its text. The zero appended last is an empty long version string.
    Bytes v{2, 0x50, 0x80, 3, 0, 0, uint8_t(shortVersion.size())};
    v.insert(v.end(), shortVersion.begin(), shortVersion.end());
    v.push_back(0);
    return v;
}

inline std::string Sha256Base64(const Bytes& bytes)
{
    uint8_t digest[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    std::string out;
    Base64Encode(&out, digest, n);
    return out;
}

// A signing authority of the case's own, made with the openssl command line: its certificate
// as DER for the trust store, and what it signs.
class Signer {
public:
    Signer(const ScratchFolder& scratch, const std::string& name) : base_(scratch / name)
    {
        // The name serves as both file stem and common name, so signers sharing a folder need
        // different names. -nodes leaves the key unencrypted, which avoids a passphrase prompt,
        // and the DER conversion runs only if the certificate was made.
        made_ = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", base_ + ".key", "-out", base_ + ".pem", "-days", "2", "-subj", "/CN=" + name,
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                     "keyUsage=critical,keyCertSign,digitalSignature"}) == 0 &&
                RunProgram({"openssl", "x509", "-in", base_ + ".pem", "-outform", "DER", "-out", base_ + ".der"}) == 0;
    }
    bool made() const { return made_; }
    std::string Certificate() const { return base_ + ".der"; }
    std::string PemCertificate() const { return base_ + ".pem"; }
    // A PKCS#7 signed message in DER that carries the content.
    Bytes Sign(const Bytes& content) const
    {
        const std::string in = base_ + "-in", out = base_ + "-signed";
        Write(in, content);
        // -binary keeps openssl from rewriting line endings, and -nodetach puts the content inside
        // the message. Each call reuses the same two files, but the returned bytes are a copy.
        const int status = RunProgram({"openssl", "smime", "-sign", "-binary", "-nodetach", "-in", in, "-signer",
                                base_ + ".pem", "-inkey", base_ + ".key", "-outform", "DER", "-out", out});
        EXPECT_EQ(status, 0);
        return Read(out);
    }

private:
    std::string base_;
    bool made_ = false;
};

// The digest document naming the files, with the expected digest.
inline std::string DigestDocument(const std::vector<std::string>& files, const std::string& digest, const char* eol = "\n")
{
    std::string text = std::string("<Signature>") + eol;
    for (const std::string& f : files) text += "<Reference URI=\"" + f + "\" />" + eol;
    text += "<DigestValue>" + digest + "</DigestValue>" + eol + "</Signature>" + eol;
    return text;
}

inline bool HaveUnzip() { return access(kUnzip, X_OK) == 0; }
// A macro because GTEST_SKIP returns from the function it stands in, which must be the test body
// itself.
#define REQUIRE_UNZIP() \
    if (!HaveUnzip()) GTEST_SKIP() << kUnzip << " is not installed: the zip packages cannot be unpacked"

// Waits (as a hang guard only) until the file has the text a launched program writes.
inline std::string AwaitFile(const std::string& path)
{
    // Up to 1000 polls 20 ms apart, about 20 seconds, after which the caller gets whatever is
    // there, possibly nothing.
    for (int i = 0; i < 1000; ++i) {
        std::string text = ReadText(path);
        if (!text.empty() && text.back() == '\n' && text.find("end\n") != std::string::npos) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ReadText(path);
}

// A program that writes each of its arguments on a line of its own, then "end".
inline std::string ArgumentsScript(const std::string& out)
{
    // printf writes arguments such as -n literally where echo might not. The loop truncates the
    // file and "end" is appended afterwards, so its presence shows the arguments are complete: "a
    // b" and "c" give three lines. The path must not contain a single quote.
    return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\necho end >> '" + out + "'\n";
}

}  // namespace product_test
