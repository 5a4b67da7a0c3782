#pragma once
// The document trees of the XML and XMLNode classes, as the other data-loading natives need
// them.
#include <cstdint>
#include <string>
#include <string_view>

namespace avm1 {

class Interpreter;
class ScriptObject;

namespace xml {

// A parsed or built tree never nests deeper than this many elements, nor does one parse make
// more nodes: hostile markup gets status -7 (out of memory) instead of exhausting the stack
// or the heap. Moving nodes by script keeps to the same depth.
constexpr int32_t kMaxDepth = 512;
constexpr int32_t kMaxParsedNodes = 1 << 20;

// Whether the object is an XML document.
bool IsDocument(ScriptObject* o);

// Appends the text with & < > " ' written as their entities.
void Escape(std::u16string_view s, std::u16string* out);

}  // namespace xml

namespace natives {
void InstallXML(Interpreter& in);
}  // namespace natives

}  // namespace avm1
