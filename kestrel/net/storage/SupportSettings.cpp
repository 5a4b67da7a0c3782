#include "kestrel/net/storage/SupportSettings.h"

#include <sys/stat.h>

#include <chrono>
#include <ctime>

#include "kestrel/net/storage/ConfigFiles.h"
#include "kestrel/net/storage/StorageFiles.h"

namespace supportsettings {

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
    if (path.empty() || path.find("..") != std::string::npos) return false;
    for (char c : path) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letter && c != ' ' && c != '-' && c != '.' && c != '/' && c != ':' && c != '\\' && c != '_') return false;
    }
    return true;
}

}  // namespace supportsettings

bool SupportHostServices::ReadFile(const std::string& name, std::vector<uint8_t>* out) const {
    return ReadEntireFile(supportsettings::InFolder(folder_, name.c_str()), out);
}

std::vector<int32_t> SupportHostServices::UtcTime(size_t count) const {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const int32_t fields[] = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                              utc.tm_min,         utc.tm_sec,     int32_t(ms)};
    std::vector<int32_t> out;
    for (size_t i = 0; i < count && i < std::size(fields); ++i) out.push_back(fields[i]);
    return out;
}

double SupportHostServices::CurrentTime() const {
    return double(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

bool* SupportHostServices::Flag(int index) const {
    switch (index) {
        case 0: return &settings_->internalTestMode;
        case 2: return &settings_->traceEnable;
        case 3: return &settings_->traceEnableLock;
        case 5: return &settings_->traceNameLock;
        default: return nullptr;
    }
}

std::string* SupportHostServices::Text(int index) const {
    switch (index) {
        case 1: return &settings_->captureFolder;
        case 4: return &settings_->traceFile;
        case 6: return &settings_->statusText;
        default: return nullptr;
    }
}

void ParseSupportSettingsLine(SupportSettings* settings, const char* line, const char* buffer, size_t length) {
    const char* end = buffer + length;
    const char* rest = nullptr;
    if (ConfigKeyBegins(line, end, "TraceOutputFileEnable", &rest)) {
        settings->traceEnable = ConfigLineBoolean(rest, buffer, length);
        settings->traceEnableLock = true;
    } else if (ConfigKeyBegins(line, end, "TraceOutputFileName", &rest)) {
        std::string path = ConfigLineValue(rest, buffer, length);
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
    SignedSettingsVerdict verdict = SignedSettingsVerdict::kFailedToStart;
    if (hasSigned && verifier) {
        const SupportSettings before = *settings;
        SupportHostServices host(settings, folder);
        verdict = verifier->Open(folder, host);
        // A refused file changes nothing: its test features in particular stay off.
        if (verdict != SignedSettingsVerdict::kAccepted) *settings = before;
    }
    int status = 0;
    std::string text;
    if (verdict == SignedSettingsVerdict::kAccepted) {
        text = settings->statusText;
    } else {
        if (std::vector<uint8_t> bytes; hasPlain && ReadEntireFile(plainPath, &bytes)) {
            text.assign(bytes.begin(), bytes.end());
            ForEachConfigTextLine(text, [&](const char* line, const char* buffer, size_t length) {
                ParseSupportSettingsLine(settings, line, buffer, length);
            });
        }
        status = (hasPlain ? 0 : 1) | (hasSigned ? 0 : 2);
        if (hasPlain && hasSigned) status = verdict == SignedSettingsVerdict::kRefused ? 8 : 12;
    }
    settings->statusText = "Status = " + std::to_string(status) + "\r\n" +
                           (settings->internalTestMode ? "Is64Bit = 1\r\n" : "") + text;
    return true;
}
