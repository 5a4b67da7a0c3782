/*
 * Gathers the support settings from the signed file if a verifier accepts it, and otherwise from
 * the plain "ss.cfg". The verifier writes straight into the caller's settings through the host
 * services, so a copy taken beforehand undoes its changes when it does not accept. The plain file
 * is then parsed line by line into the same settings. Either way the status text is put together
 * last.
 */
#include "kestrel/net/storage/SupportSettings.h"

#include <sys/stat.h>

#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/net/storage/SignedSettingsHost.h"
#include "kestrel/net/storage/StorageFiles.h"

namespace supportsettings {

// Tells only that something is at the path, not that it can be read.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string InFolder(const std::string& folder, const char* name) {
    std::string path = folder;
    AppendPathComponent(&path, name);
    return path;
}

// Unlike the developer file's log name, a path: letters, digits, ' ', '-', '.', '/', ':', '\'
// and '_', never "..".
bool ValidTracePath(const std::string& path) {
    // Two dots are refused anywhere, so "logs/a..b" fails too.
    if (path.empty() || path.find("..") != std::string::npos) return false;
    for (char c : path) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letter && c != ' ' && c != '-' && c != '.' && c != '/' && c != ':' && c != '\\' && c != '_') return false;
    }
    return true;
}

}  // namespace supportsettings

void ParseSupportSettingsLine(SupportSettings* settings, const char* line, const char* buffer, size_t length) {
    const char* end = buffer + length;
    const char* rest = nullptr;
    if (ConfigKeyBegins(line, end, "TraceOutputFileEnable", &rest)) {
        settings->traceEnable = ConfigLineBoolean(rest, buffer, length);
        // The lock is set whenever the key appears, even if its value switches tracing off.
        settings->traceEnableLock = true;
    } else if (ConfigKeyBegins(line, end, "TraceOutputFileName", &rest)) {
        std::string path = ConfigLineValue(rest, buffer, length);
        // A refused path leaves the former trace file and its lock as they were.
        if (!supportsettings::ValidTracePath(path)) return;
        settings->traceFile = std::move(path);
        settings->traceNameLock = true;
    }
}

bool ReadSupportSettings(const std::string& folder, SupportSignatureVerifier* verifier, SupportSettings* settings) {
    settings->statusText.clear();
    const std::string plainPath = supportsettings::InFolder(folder, "ss.cfg");
    const bool hasSigned = supportsettings::Exists(supportsettings::InFolder(folder, "ss.sgn"));
    const bool hasPlain = supportsettings::Exists(plainPath);
    // Stays so when there is no signed file, no verifier, or the host objects cannot be created.
    SignedSettingsVerdict verdict = SignedSettingsVerdict::kFailedToStart;
    if (hasSigned && verifier) {
        const SupportSettings before = *settings;
        HostAllocator* allocator = nullptr;
        HostServices* host = nullptr;
        if (CreateAllocator(&allocator) == signedsettings::kOk &&
            CreateHostServices(allocator, settings, &host) == signedsettings::kOk) {
            // The services keep this pointer without copying, so the folder string must stay
            // unchanged until they are released.
            host->ops->SetBaseFolder(host, folder.c_str());
            verdict = verifier->Open(folder, host);
            // Released before this function gives up its allocator reference, because the services
            // are freed through that allocator.
            host->ops->Release(host);
        }
        if (allocator) allocator->ops->Release(allocator);
        // A refused file changes nothing: its test features in particular stay off.
        if (verdict != SignedSettingsVerdict::kAccepted) *settings = before;
    }
    int status = 0;
    std::string text;
    // After acceptance "ss.cfg" is not read at all, and the status is 0 even if it is missing.
    if (verdict == SignedSettingsVerdict::kAccepted) {
        text = settings->statusText;
    } else {
        if (std::vector<uint8_t> bytes; hasPlain && ReadEntireFile(plainPath, &bytes)) {
            text.assign(bytes.begin(), bytes.end());
            ForEachConfigTextLine(text, [&](const char* line, const char* buffer, size_t length) {
                ParseSupportSettingsLine(settings, line, buffer, length);
            });
        }
        // Only "ss.cfg" present gives 2, only "ss.sgn" gives 1, neither gives 3. An "ss.cfg" that
        // exists but cannot be read counts as present and adds no text.
        status = (hasPlain ? 0 : 1) | (hasSigned ? 0 : 2);
        if (hasPlain && hasSigned) status = verdict == SignedSettingsVerdict::kRefused ? 8 : 12;
    }
    settings->statusText = "Status = " + std::to_string(status) + "\r\n" +
                           (settings->internalTestMode ? "Is64Bit = 1\r\n" : "") + text;
    return true;
}
