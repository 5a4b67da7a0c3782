#pragma once
// The support settings, with which the maker's support staff switch on trace logging on a
// user's machine: "ss.cfg" in the machine's configuration folder, and "ss.sgn", a signed form
// only a signature verifier can open, which may also switch on internal test features. They
// are read after the developer files, so their trace switch replaces the developer's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SupportSettings {
    // TraceOutputFileEnable as the support settings gave it, and the lock that says they did.
    bool traceEnable = false;
    bool traceEnableLock = false;
    // The trace log's path they chose, and the lock that says they did.
    std::string traceFile;
    bool traceNameLock = false;
    // Only an accepted signed file sets these.
    bool internalTestMode = false;
    std::string captureFolder;
    // "Status = N\r\n", "Is64Bit = 1\r\n" in test mode, then the settings text that was read.
    std::string statusText;
};

enum class SignedSettingsVerdict { kAccepted, kRefused, kFailedToStart };

struct HostServices;

// Opens "ss.sgn": on acceptance it has put the file's settings text into the status text (and
// may have set the other fields through the host services, whose base folder is the folder).
class SupportSignatureVerifier {
public:
    virtual ~SupportSignatureVerifier() = default;
    virtual SignedSettingsVerdict Open(const std::string& folder, HostServices* host) = 0;
};

// One key line of "ss.cfg": TraceOutputFileEnable and TraceOutputFileName; others are ignored.
void ParseSupportSettingsLine(SupportSettings* settings, const char* line, const char* buffer, size_t length);
// Reads the folder's support settings. Without a verifier a signed file is never accepted. The
// status number has bit 0 set when "ss.cfg" is missing and bit 1 when "ss.sgn" is; with both
// there and the signed one not accepted it is 8 (refused) or 12 (the verifier did not start).
// True when a status text was made, which is always.
bool ReadSupportSettings(const std::string& folder, SupportSignatureVerifier* verifier, SupportSettings* settings);
