#pragma once
// The plain-text configuration files the player reads once at start: the developer file
// "qw.cfg" (tracing, logging and virtual-machine switches), the administrator file "qws.cfg"
// (restrictions set for the machine, among them the local storage limit) and "oem.cfg" (values
// of whoever packaged the player). Lines are "Key = value"; keys match without regard to case
// and as prefixes (the longest key that begins the line takes it); "#" begins a comment; keys
// that are not known are ignored. A later file overrides what an earlier one set; lists grow.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kestrel/net/storage/SupportSettings.h"

enum class ConfigFileKind { kDeveloper, kAdministrator, kOem };

// The value of one line: behind the key every ' ' and '=' is skipped, then the rest of the line
// up to NUL, CR or LF, without trailing blanks.
std::string ConfigLineValue(const char* value, const char* buffer, size_t length);
// Whether the line begins with the key (ASCII case-insensitively); `rest` gets what follows it.
bool ConfigKeyBegins(const char* line, const char* end, const char* key, const char** rest);
// The boolean behind a key: after ' ' and '=', "1" or a value beginning "true" or "yes".
bool ConfigLineBoolean(const char* rest, const char* buffer, size_t length);
// Calls `line` with the start of every key line of the file (a line whose first character that
// is not blank, digit or punctuation is a letter, and that is not a comment); false when the
// file is missing or unreadable.
bool ForEachConfigLine(const std::string& path,
                       const std::function<void(const char* line, const char* buffer, size_t length)>& line);
// The same over a file's text already read.
void ForEachConfigTextLine(const std::string& text,
                           const std::function<void(const char* line, const char* buffer, size_t length)>& line);

// The values the files set, by their keys' canonical names.
class ConfigurationValues {
public:
    // One key line of a file of that kind.
    void ParseLine(ConfigFileKind kind, const char* line, const char* buffer, size_t length);
    bool ReadFile(ConfigFileKind kind, const std::string& path);
    // The key lines of a file's text.
    void ReadText(ConfigFileKind kind, const std::string& text);

    bool IsSet(const std::string& key) const { return values_.count(key) != 0; }
    // Flags, inverted flags (stored as the enabled state), tri-states and integers, as stored;
    // `fallback` when the key never appeared.
    int32_t Integer(const std::string& key, int32_t fallback) const;
    bool Flag(const std::string& key, bool fallback) const { return Integer(key, fallback ? 1 : 0) != 0; }
    std::string Text(const std::string& key) const;
    // The entries of a list key, newest first.
    std::vector<std::string> List(const std::string& key) const;
    // The storage limit step of the administrator (1 to 5), 0 when none was set.
    int32_t LocalStorageLimit() const { return Integer("LocalStorageLimit", 0); }
    // ProductDisabled: whether the name is one of the entries.
    bool IsProductDisabled(const std::string& product) const;
    // ProductDownloadBaseUrl: the text of the product's section, else of "default"; false when
    // neither exists.
    bool ProductDownloadBaseUrl(const std::string& product, std::string* out) const;

    // Every key that was set, with its value as text ("1"/"0" for flags), for consumers that
    // take settings by name; list keys give one call per entry, oldest first.
    void ForEach(const std::function<void(const std::string& key, const std::string& value)>& visit) const;

    // The support settings read between the developer and the administrator files.
    SupportSettings support;

    // The logs that the developer files ask to start afresh, noted after each developer file
    // as that file leaves the switches: the trace log by the name it had then (empty for the
    // usual name), once per file that asked, and the policy-file log.
    std::vector<std::string> traceLogsEmptiedAtStart;
    bool policyLogEmptiedAtStart = false;

private:
    struct Value {
        int32_t number = 0;
        std::string text;
        std::vector<std::string> list;
        bool isText = false;
        bool isList = false;
    };
    std::map<std::string, Value> values_;
};

// A ProductDisabled text (lower-case entries joined by ","): whether one entry is the name,
// byte for byte.
bool ProductListHas(const std::string& list, const std::string& product);
// A ProductDownloadBaseUrl text ("[name]text" sections): the text of the product's section
// (names in any case), else of "default"; false when neither exists.
bool ProductSectionText(const std::string& sections, const std::string& product, std::string* out);

// The settings service's host: letters, digits, '-' and '.', ending in one of the service's two
// domain names; false for any other text.
bool IsSettingsHost(const std::string& host);

// The start-up reading: "qw.cfg" in the home folder (when there) and in the system configuration
// folder, then the support settings, "qws.cfg" and "oem.cfg" there. Nothing is read without a
// system folder.
void ReadConfigurationFiles(ConfigurationValues* values, const std::string& homeFolder,
                            const std::string& systemFolder, SupportSignatureVerifier* verifier = nullptr);

// The configuration of this process: the files read once, at the first call, from the user's
// home folder and the machine's configuration folder.
const ConfigurationValues& ProcessConfiguration();
