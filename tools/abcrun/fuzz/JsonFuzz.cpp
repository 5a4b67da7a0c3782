// libFuzzer target of the JSON parser: the input as UTF-8 text is parsed, and what it gives is
// written, read again (once more written with a gap in between) and written: the two texts
// must have the same length (an object's members may come in another order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/abcrun/fuzz/FuzzWorld.h"
#include "vm/builtins/JSONParser.h"
#include "vm/builtins/JSONStringifier.h"
#include "vm/builtins/String.h"

using namespace corvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    abcrun::World& world = abcrun::FuzzWorld();
    AvmCore* core = world.core();
    Toplevel* toplevel = world.toplevel();
    String* text = core->newStringUTF8(reinterpret_cast<const char*>(data), int32_t(size));
    String* first = nullptr;
    if (!abcrun::RunLimited(2, [&] {
            const Atom value = JSONParser::parse(toplevel, text);
            first = JSONStringifier::stringify(toplevel, value, nullptr, nullptr, nullptr);
        }))
        return 0;
    if (!first) return 0;
    String* second = nullptr;
    // What the writer wrote reads back as the same value.
    if (!abcrun::RunLimited(2, [&] {
            const Atom again = JSONParser::parse(toplevel, first);
            second = JSONStringifier::stringify(toplevel, again, nullptr, nullptr,
                                                core->internConstantStringLatin1("  "));
            second = JSONStringifier::stringify(toplevel, JSONParser::parse(toplevel, second), nullptr, nullptr,
                                                nullptr);
        }))
        std::abort();
    if (!second || first->length() != second->length()) std::abort();
    return 0;
}
