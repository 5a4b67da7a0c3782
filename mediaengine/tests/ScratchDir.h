#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A fresh folder under the system temp folder for one test case, removed
// with everything in it when the case ends.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-media-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
        EXPECT_FALSE(path_.empty()) << "could not make a scratch folder";
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole file at path; empty when it cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);

// Lower-case hex of bytes.
std::string ToHex(const void* bytes, size_t count);

// Runs a command (an argument vector joined with single quotes, none of which
// may hold a quote) and gives its standard output; exit status in *status.
std::string RunCommand(const std::string& command, int* status);

// Runs body(arg) in a child process whose files may grow to at most limit
// bytes; the child's exit status is body's result (255 when it died).
int InChildWithFileLimit(rlim_t limit, int (*body)(const std::string&), const std::string& arg);
