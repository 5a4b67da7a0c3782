/*
 * Scratch files, shell commands and hexadecimal conversion let a test pass bytes to a command-line
 * tool and compare what it prints. A test writes its input under the fixture's folder, runs a
 * command and captures its standard output, then turns the printed hex into bytes. Numbers come
 * out without leading zero bytes, so both sides of a comparison need the same trimming. The
 * fixture creates the folder before each test and removes it afterwards.
 */
#pragma once
// Helpers of the RTMFP tests: a scratch folder per test, and the OpenSSL command-line tool as
// the reference the library's own cryptography is checked against.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace rtmfptest {

inline std::string MakeScratchDir()
{
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/rtmfp-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

inline void RemoveDir(const std::string& dir)
{
    // The prefix test keeps rm -rf to scratch folders. It also makes an empty name do nothing,
    // which matters because gtest runs TearDown even after the assertion in SetUp fails.
    if (dir.rfind("/tmp/rtmfp-test-", 0) == 0) std::system(("rm -rf '" + dir + "'").c_str());
}

// Runs a shell command of the test's own making; its standard output, or "" when it failed.
inline bool RunCommand(const std::string& command, std::string& out)
{
    out.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    // popen succeeds even when the program doesn't exist, since the shell itself starts; that
    // failure appears only in this exit status.
    return pclose(pipe) == 0;
}

inline void WriteFile(const std::string& path, const void* data, size_t length)
{
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string Hex(const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}
inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

// Pairs digits across any separators: "0a:1B" gives 0x0a, 0x1b. A last unpaired digit is dropped.
inline std::vector<uint8_t> FromHex(const std::string& text)
{
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) high = v;
        else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// The colon-separated hexadecimal block openssl prints under a label ("private-key:", "P:").
inline std::vector<uint8_t> OpensslBlock(const std::string& text, const std::string& label)
{
    size_t at = text.find(label);
    if (at == std::string::npos) return {};
    size_t start = text.find('\n', at);
    std::string block;
    for (size_t i = start + 1; i < text.size();) {
        size_t end = text.find('\n', i);
        std::string line = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
        // The block's lines are indented, so the next label or an empty line ends it.
        if (line.empty() || (line[0] != ' ' && line[0] != '\t')) break;
        block += line;
        if (end == std::string::npos) break;
        i = end + 1;
    }
    std::vector<uint8_t> bytes = FromHex(block);
    while (!bytes.empty() && bytes[0] == 0) bytes.erase(bytes.begin());
    return bytes;
}

// Brings fixed-width numbers to the form OpensslBlock returns; an all-zero value becomes empty.
inline std::vector<uint8_t> StripZeros(std::vector<uint8_t> v)
{
    while (!v.empty() && v[0] == 0) v.erase(v.begin());
    return v;
}

class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeScratchDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { RemoveDir(dir); }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

} // namespace rtmfptest
