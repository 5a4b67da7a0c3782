// libFuzzer target of the XML parsers: the input as UTF-8 text becomes an XML value and an
// XML list of the script machine (the first byte choosing whitespace, comment and instruction
// handling), each written out again and the text read once more; and the same text is cut
// into tokens by the tokenizer of the older script language and of policy files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/TextEncoding.h"
#include "kestrel/net/XMLTokenizer.h"
#include "tools/abcrun/fuzz/FuzzWorld.h"
#include "vm/builtins/String.h"
#include "vm/core/ClassClosure.h"
#include "vm/core/ScriptObject.h"
#include "vm/core/Toplevel.h"
#include "vm/core/Traits.h"
#include "vm/exec/Multiname.h"

using namespace corvex;

namespace {

Atom Call(Toplevel* toplevel, Atom target, const char* method, Atom arg = undefinedAtom, bool withArg = false) {
    AvmCore* core = toplevel->core();
    if (!isObjectAtom(target)) return undefinedAtom;
    auto* object = static_cast<ScriptObject*>(atomPtr(target));
    Multiname name(core->builtinTraits(BUILTIN_object)->ns(), core->internConstantStringLatin1(method));
    const Atom f = toplevel->getproperty(target, &name, object->vtable());
    if (!isObjectAtom(f)) return undefinedAtom;
    Atom argv[2] = {target, arg};
    return static_cast<ScriptObject*>(atomPtr(f))->call(withArg ? 1 : 0, argv);
}

void SetSetting(Toplevel* toplevel, ClassClosure* xml, const char* name, bool on) {
    AvmCore* core = toplevel->core();
    Multiname n(core->builtinTraits(BUILTIN_object)->ns(), core->internConstantStringLatin1(name));
    toplevel->setproperty(xml->toAtom(), &n, on ? trueAtom : falseAtom, xml->vtable());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const int32_t length = int32_t(size - 1);

    abcrun::World& world = abcrun::FuzzWorld();
    AvmCore* core = world.core();
    Toplevel* toplevel = world.toplevel();
    ClassClosure* xmlClass = toplevel->builtinClass(Toplevel::kXMLClass);
    ClassClosure* listClass = toplevel->builtinClass(Toplevel::kXMLListClass);
    abcrun::RunLimited(2, [&] {
        SetSetting(toplevel, xmlClass, "ignoreWhitespace", mode & 1);
        SetSetting(toplevel, xmlClass, "ignoreComments", mode & 2);
        SetSetting(toplevel, xmlClass, "ignoreProcessingInstructions", mode & 4);
        SetSetting(toplevel, xmlClass, "prettyPrinting", mode & 8);
    });
    String* source = core->newStringUTF8(text, length);
    for (ClassClosure* cls : {xmlClass, listClass}) {
        abcrun::RunLimited(2, [&] {
            Atom argv[2] = {nullObjectAtom, source->toAtom()};
            const Atom value = cls->construct(1, argv);
            const Atom written = Call(toplevel, value, "toXMLString");
            Call(toplevel, value, "descendants");
            Call(toplevel, value, "normalize");
            Call(toplevel, value, "copy");
            if (atomKind(written) == kStringType && !isNull(written)) {
                Atom again[2] = {nullObjectAtom, written};
                cls->construct(1, again);
            }
        });
    }

    // The tokenizer of the older language's XML and of policy files, on UTF-16 units.
    std::vector<uint16_t> units(size_t(length) + 1);
    const int32_t n = length ? UTF8ToUTF16N(text, length, units.data(), int32_t(units.size())) : 0;
    std::u16string utf16(reinterpret_cast<const char16_t*>(units.data()), size_t(n > 0 ? n : 0));
    XMLTokenizer tokenizer(utf16, (mode & 16) ? 5 : 8, mode & 32, mode & 1);
    XMLToken token;
    for (int i = 0; i < 100000 && tokenizer.Next(&token) == kXmlOk; ++i) {
        if (token.start < 0 || token.length < 0 || size_t(token.start) + size_t(token.length) > utf16.size())
            std::abort();
        if (token.hasEntity)
            tokenizer.DecodeEntities(std::u16string_view(utf16).substr(size_t(token.start), size_t(token.length)));
        for (const XMLAttribute& a : token.attributes)
            tokenizer.DecodeEntities(a.value);
    }
    return 0;
}
