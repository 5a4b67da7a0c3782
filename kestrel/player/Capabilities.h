#pragma once
// What the player tells scripts of itself (System.capabilities): its fixed answers, the
// compact server string built from them, and the sink the platform writes its own values into.
#include <cstdint>
#include <map>
#include <string>

struct PlatformGlobals;

// The object a capabilities report is written into: the script side's capabilities object
// gives its number, string and boolean property setters.
class CapabilitySink {
public:
    virtual ~CapabilitySink() = default;
    virtual void SetNumber(const char* name, double value) = 0;
    virtual void SetString(const char* name, const std::string& value) = 0;
    virtual void SetBoolean(const char* name, bool value) = 0;
};

// The values a report wrote, by name: what the ActionScript 3 Capabilities class reads.
class CapabilityValues : public CapabilitySink {
public:
    struct Value {
        enum Kind { kNumber, kString, kBoolean } kind = kNumber;
        double number = 0;
        std::string text;
        bool boolean = false;
    };
    void SetNumber(const char* name, double value) override { values_[name] = Value{Value::kNumber, value, {}, false}; }
    void SetString(const char* name, const std::string& value) override
    {
        values_[name] = Value{Value::kString, 0, value, false};
    }
    void SetBoolean(const char* name, bool value) override { values_[name] = Value{Value::kBoolean, 0, {}, value}; }
    // Null for a name no report wrote.
    const Value* Find(const std::string& name) const
    {
        auto it = values_.find(name);
        return it == values_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Value> values_;
};

struct CapabilitiesRecord {
    std::string version = "MAC 32,0,0,371";
    bool hasAudio = true, hasStreamingAudio = true, hasStreamingVideo = true, hasEmbeddedVideo = true,
         hasMP3 = true, hasAudioEncoder = true, hasVideoEncoder = true;
    bool hasAccessibility = false;
    bool hasPrinting = true;
    bool hasScreenPlayback = false, hasScreenBroadcast = false;
    bool isDebugger = true;
    std::string playerType = "StandAlone";
    bool avHardwareDisable = false;
    bool localFileReadDisable = false;
    bool windowlessDisable = true;
    bool hasTLS = true;
    bool isEmbeddedInFoliant = false;
    std::string maxLevelIDC = "5.1";
    int32_t screenDPI = 72;

    // The record with the administrator's settings of `globals` (null: none); a `screenDPI`
    // above 0 is the platform's own resolution, else the configuration's is taken.
    static CapabilitiesRecord Make(const PlatformGlobals* globals, int32_t screenDPI);
};

// "A=t&SA=t&...": the record's fields and the platform's part (which begins with "&M="), spaces
// and the version's commas URL-encoded.
std::string BuildCapabilitiesString(const CapabilitiesRecord& record, const std::string& platformPart);
// The record's members and "serverString", in the order scripts list them.
void WriteCapabilities(const CapabilitiesRecord& record, const std::string& serverString, CapabilitySink& sink);
