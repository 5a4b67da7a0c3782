#pragma once
// A file saved whole or not at all: the bytes go into a temporary file beside the target (the
// first free name of "KestrelTmp0.tmp" to "KestrelTmp9999.tmp", made so no other can take it)
// and replace the target only once complete. A save that fails or is abandoned leaves the
// target as it was and takes its temporary file away.
#include <string>

class TempFileSaveTarget {
public:
    static constexpr int kNameTries = 10000;

    explicit TempFileSaveTarget(std::string targetPath);
    // An uncommitted temporary file goes.
    ~TempFileSaveTarget();
    TempFileSaveTarget(const TempFileSaveTarget&) = delete;
    TempFileSaveTarget& operator=(const TempFileSaveTarget&) = delete;

    const std::string& TargetPath() const { return target_; }
    // Empty until made, and again once committed or discarded.
    const std::string& TemporaryPath() const { return temporary_; }
    // False when every name is taken or the folder cannot be written.
    bool CreateTemporaryFile();
    // The temporary file takes the target's place in one step, so the target is never missing;
    // false (the temporary file discarded, the target kept) when it cannot.
    bool Commit();
    void Discard();

private:
    std::string target_;
    std::string temporary_;
};
