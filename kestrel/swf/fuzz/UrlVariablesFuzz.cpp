// libFuzzer target of the URL-variable decoder: a variables load's bytes (any byte-order mark,
// arriving in pieces), its text decoded as name=value pairs for a movie of either age, and the
// same text set on a movie as its query's variables. The first byte chooses the piece size
// and the movie's version.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gc/GCHeap.h"
#include "kestrel/swf/MovieHost.h"
#include "kestrel/swf/ScriptPlayer.h"
#include "kestrel/swf/UrlVariables.h"

namespace {

// A host that only counts what it is given.
class VariablesHost final : public MovieHost {
public:
    SObject* PlaceObject(SObject*, const PlaceInfo&) override { return nullptr; }
    SObject* MoveObject(SObject*, const PlaceInfo&) override { return nullptr; }
    void RemoveChildAtDepth(SObject*, int32_t) override {}
    void SetHalted(bool halted) override { halted_ = halted; }
    bool IsHalted() const override { return halted_; }
    void SetMovieVariable(ScriptPlayer*, const std::string& name, const std::string& value) override
    {
        set += name.size() + value.size();
    }
    size_t set = 0;

private:
    bool halted_ = false;
};

// Whether every lead byte is followed by its continuation bytes.
bool IsUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = uint8_t(s[i]);
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (n == 9 || (n > 0 && i + n >= s.size()))
            return false;
        for (size_t k = 1; k <= n; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The heap the player makes at its start: code-page text is converted in its memory.
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    VariablesHost host;
    ScriptPlayer load(&host);
    load.dataLoad = true;
    const size_t chunk = (mode & 3) == 0 ? (size ? size : 1) : size_t(1) << (mode & 3);
    for (size_t at = 0; at < size; at += chunk) {
        std::vector<uint8_t> piece(data + at, data + std::min(size, at + chunk));
        load.PushStreamData(piece.data(), int32_t(piece.size()));
    }
    load.FinishStreamData();
    load.StreamComplete(true);
    const std::string text = load.GetLoadedText();
    for (int32_t version : {5, 6, 9}) {
        for (bool runs : {false, true}) {
            VariablesDecoding how;
            how.version = version;
            how.escapedRunsAreCodepage = runs;
            how.stopAtHash = runs;
            for (const auto& [name, value] : DecodeUrlVariables(text, how)) {
                if (name.empty())
                    std::abort(); // pairs without a name are passed over
                // Latin-1 text becomes UTF-8 whatever its bytes were.
                if (version < 6 && (!IsUtf8(name) || !IsUtf8(value)))
                    std::abort();
            }
        }
    }
    // The same text as the query of a movie's URL.
    ScriptPlayer movie(&host);
    movie.version = (mode & 4) ? 5 : 9;
    movie.url = "http://a.example/m.swf?" + text;
    movie.SetQueryStringVariables();
    return 0;
}
