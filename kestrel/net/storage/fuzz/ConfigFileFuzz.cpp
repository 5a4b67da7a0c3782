// libFuzzer target of the configuration files: the first byte says which file the rest is
// (developer, administrator or packager); its key lines are read and every value asked for as
// the player asks for it.
#include <cstdint>
#include <string>

#include "gc/GCHeap.h"
#include "kestrel/net/storage/ConfigFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (!corvex::GCHeap::instance()) {
        corvex::GCHeapSettings settings;
        settings.initialSize = 32;
        corvex::GCHeap::createInstance(settings);
    }
    static const ConfigFileKind kKinds[] = {ConfigFileKind::kDeveloper, ConfigFileKind::kAdministrator,
                                            ConfigFileKind::kOem};
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ConfigurationValues values;
    values.ReadText(kKinds[data[0] % 3], text);
    // A later file over an earlier one.
    if (data[0] & 4)
        values.ReadText(kKinds[(data[0] >> 4) % 3], text);
    size_t seen = 0;
    values.ForEach([&](const std::string& key, const std::string& value) {
        seen += key.size() + value.size();
        IsSettingsHost(value);
    });
    values.LocalStorageLimit();
    values.IsProductDisabled("kestrel");
    std::string url;
    values.ProductDownloadBaseUrl("kestrel", &url);
    values.ProductDownloadBaseUrl("other", &url);
    for (const char* key : {"PreloadSwf", "AVHardwareEnabledDomain", "EnableSocketsTo", "TraceOutputFileName",
                            "SettingsHost", "AS3Verbose", "ScriptStuckTimeout", "GCOption"}) {
        values.Text(key);
        values.List(key);
        values.Integer(key, -1);
    }
    return 0;
}
