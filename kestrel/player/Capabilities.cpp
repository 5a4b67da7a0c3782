/*
 * Turns one CapabilitiesRecord into two reports: a compact key=value string and a series of named
 * properties written to a sink. Make fills the record first, laying the platform's settings over
 * the defaults, and both writers then only read it. WriteCapabilities does not build the string
 * itself; the caller passes in whatever is to stand under "serverString".
 */
#include "kestrel/player/Capabilities.h"

#include "kestrel/player/PlatformGlobals.h"

namespace {

// Escapes spaces, and commas when asked; every other character, '&', '=' and '%' included, passes
// through. "MAC 32,0,0,371" with commas on becomes "MAC%2032%2C0%2C0%2C371".
std::string Encoded(const std::string& text, bool commas)
{
    std::string out;
    for (char c : text) {
        if (c == ' ')
            out += "%20";
        else if (c == ',' && commas)
            out += "%2C";
        else
            out += c;
    }
    return out;
}

const char* Flag(bool b) { return b ? "t" : "f"; }

} // namespace

CapabilitiesRecord CapabilitiesRecord::Make(const PlatformGlobals* globals, int32_t screenDPI)
{
    CapabilitiesRecord r;
    if (globals) {
        r.avHardwareDisable = globals->avHardwareDisable;
        r.localFileReadDisable = globals->localFileReadDisable;
        r.screenDPI = globals->screenDPI;
    }
    // Runs after the globals so that a positive argument wins over the configured value. With 0 or
    // less and null globals the default of 72 stays.
    if (screenDPI > 0)
        r.screenDPI = screenDPI;
    return r;
}

std::string BuildCapabilitiesString(const CapabilitiesRecord& r, const std::string& platformPart)
{
    std::string s;
    auto add = [&s](const char* key, const std::string& value) {
        if (!s.empty())
            s += '&';
        s += key;
        s += '=';
        s += value;
    };
    add("A", Flag(r.hasAudio));
    add("SA", Flag(r.hasStreamingAudio));
    add("SV", Flag(r.hasStreamingVideo));
    add("EV", Flag(r.hasEmbeddedVideo));
    add("MP3", Flag(r.hasMP3));
    add("AE", Flag(r.hasAudioEncoder));
    add("VE", Flag(r.hasVideoEncoder));
    add("ACC", Flag(r.hasAccessibility));
    add("PR", Flag(r.hasPrinting));
    add("SP", Flag(r.hasScreenPlayback));
    add("SB", Flag(r.hasScreenBroadcast));
    add("DEB", Flag(r.isDebugger));
    // The platform part is appended to V's value unseparated, so its own leading "&M=" is what
    // opens the next pair. It must therefore keep its '&', and its commas stay literal.
    add("V", Encoded(r.version, true) + Encoded(platformPart, false));
    add("PT", r.playerType);
    add("AVD", Flag(r.avHardwareDisable));
    add("LFD", Flag(r.localFileReadDisable));
    add("WD", Flag(r.windowlessDisable));
    add("TLS", Flag(r.hasTLS));
    add("ML", r.maxLevelIDC);
    add("DP", std::to_string(r.screenDPI));
    return s;
}

void WriteCapabilities(const CapabilitiesRecord& r, const std::string& serverString, CapabilitySink& sink)
{
    sink.SetString("serverString", serverString);
    sink.SetString("version", r.version);
    sink.SetBoolean("hasAudio", r.hasAudio);
    sink.SetBoolean("hasStreamingAudio", r.hasStreamingAudio);
    sink.SetBoolean("hasStreamingVideo", r.hasStreamingVideo);
    sink.SetBoolean("hasEmbeddedVideo", r.hasEmbeddedVideo);
    sink.SetBoolean("hasMP3", r.hasMP3);
    sink.SetBoolean("hasAudioEncoder", r.hasAudioEncoder);
    sink.SetBoolean("hasVideoEncoder", r.hasVideoEncoder);
    sink.SetBoolean("hasAccessibility", r.hasAccessibility);
    sink.SetBoolean("hasPrinting", r.hasPrinting);
    sink.SetBoolean("hasScreenPlayback", r.hasScreenPlayback);
    sink.SetBoolean("hasScreenBroadcast", r.hasScreenBroadcast);
    sink.SetBoolean("isDebugger", r.isDebugger);
    sink.SetString("playerType", r.playerType);
    sink.SetBoolean("avHardwareDisable", r.avHardwareDisable);
    sink.SetBoolean("localFileReadDisable", r.localFileReadDisable);
    sink.SetBoolean("windowlessDisable", r.windowlessDisable);
    sink.SetBoolean("hasTLS", r.hasTLS);
    sink.SetString("maxLevelIDC", r.maxLevelIDC);
    // Goes to the sink alone; the string has no key for it.
    sink.SetBoolean("isEmbeddedInFoliant", r.isEmbeddedInFoliant);
    sink.SetNumber("screenDPI", r.screenDPI);
}
