// libFuzzer target of the shared-object file reader: each input is the stored file of a shared
// object. The file's records are read as the path lookup reads them; then a script opens the
// object, so that the player reads the file and its properties as it would (AMF0; a file of the
// other script layer is left alone), walks what it found, stores one more member and flushes.
// A flush that reports success must leave a file that reads back as valid. The player's own
// settings reader takes the same properties; what it writes of them must read back and write
// again to the same bytes.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gc/GCHeap.h"
#include "kestrel/avm1/interp/Interpreter.h"
#include "kestrel/avm1/natives/SharedObjectNatives.h"
#include "kestrel/avm1/tests/ScriptCode.h"
#include "kestrel/net/storage/SettingsStore.h"
#include "kestrel/net/storage/SolFile.h"

using namespace avm1test;

namespace {

constexpr char kUrl[] = "http://fuzz.example/games/game.swf";

struct Setting {
    std::string folder;
    std::string file;
    std::vector<uint8_t> script;
};
Setting* gSetting = nullptr;

// Runs the script in an interpreter that stores under the scratch folder, which then goes as
// the player goes (writing what changed); what it traced.
std::string RunScript(const std::vector<uint8_t>& script) {
    std::string out;
    avm1::Interpreter in([&](const std::string& line) {
        if (out.size() < (1u << 16)) out.append(line).push_back('\n');
    });
    in.SetLimits(32, 250);
    avm1::SetSharedObjectStorage(in, gSetting->folder, kUrl);
    in.RunBlock(script.data(), int32_t(script.size()), 8, nullptr);
    in.RunFrameServices();
    return out;
}

std::vector<uint8_t> Assemble(const Code& code) {
    ActionAssembler a;
    code(a);
    return a.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The heap the player makes at its start, which the core's strings take their memory from.
    corvex::GCHeap::createInstance(corvex::GCHeapSettings());
    char folder[] = "/tmp/kestrel-sol-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    gSetting = new Setting{folder, {}, {}};
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gSetting->folder, ignored);
    });
    const Code open = Let("so", Call(Var("SharedObject"), "getLocal", {S("fuzz")}));
    const Code data = Get(Var("so"), S("data"));
    // The file the object is stored in, found by storing it once.
    RunScript(Assemble(Seq({open, Put(data, S("made"), I(1)), Out(Call(Var("so"), "flush"))})));
    for (const auto& e : std::filesystem::recursive_directory_iterator(gSetting->folder))
        if (e.path().extension() == ".sol") gSetting->file = e.path().string();
    if (gSetting->file.empty()) std::abort();
    // Every member and each member's members, as text; one more member; the flush's answer.
    gSetting->script = Assemble(Seq({
        open,
        [data](ActionAssembler& a) {
            data(a);
            a.Op(kActionEnumerate2);
            a.Label("loop").Op(kActionPushDuplicate).Null().Op(kActionEquals2).If("done");
            a.StoreRegister(0).Trace();
            data(a);
            a.Reg(0).Op(kActionGetMember).StoreRegister(1).Trace();
            a.Reg(1).Op(kActionEnumerate2);
            a.Label("inner").Op(kActionPushDuplicate).Null().Op(kActionEquals2).If("next");
            a.Trace().Jump("inner");
            a.Label("next").Op(kActionPop).Jump("loop");
            a.Label("done").Op(kActionPop);
        },
        Put(data, S("fuzzed"), Arr({I(1), S("two")})),
        [](ActionAssembler& a) { a.Str("flushed:"); },
        Call(Var("so"), "flush"),
        [](ActionAssembler& a) { a.Op(kActionAdd2).Trace(); },
    }));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // The records as the path lookup walks them, in a block of the file's exact size.
    std::vector<uint8_t> copy(bytes, bytes + size);
    SolContents contents;
    ParseSolFile(copy.data(), copy.size(), &contents);
    std::string path;
    FindSolPathRecord(copy.data(), copy.size(), &path);
    if (AMFValue settings; ReadSettingsProperties(contents.properties.data(), contents.properties.size(), &settings)) {
        std::vector<uint8_t> written, rewritten;
        AMFValue again;
        if (WriteSettingsProperties(settings, &written) &&
            (!ReadSettingsProperties(written.data(), written.size(), &again) ||
             !WriteSettingsProperties(again, &rewritten) || rewritten != written))
            std::abort();
    }
    {
        std::ofstream file(gSetting->file, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
        if (!file) std::abort();
    }
    const std::string out = RunScript(gSetting->script);
    if (out.find("flushed:true\n") == std::string::npos) return 0;
    std::ifstream file(gSetting->file, std::ios::binary);
    const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (ParseSolFile(stored.data(), stored.size(), &contents) != SolRead::kValid || contents.word != 0) std::abort();
    return 0;
}
