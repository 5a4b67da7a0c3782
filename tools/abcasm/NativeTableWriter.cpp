#include "tools/abcasm/NativeTableWriter.h"

#include <map>
#include <sstream>

namespace abcasm {

namespace {

std::string cString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F && c != '?') {
            out += char(c);
        } else {
            // Octal escapes end after three digits, so a following digit cannot join them.
            out += '\\';
            out += char('0' + ((c >> 6) & 7));
            out += char('0' + ((c >> 3) & 7));
            out += char('0' + (c & 7));
        }
    }
    return out + "\"";
}

// A class's local name as an identifier: other characters become '_'.
std::string identifierOf(const std::string& name) {
    std::string out;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        out += ok ? c : '_';
    }
    return out;
}

void openNamespace(std::ostringstream& o, const NativeTableNames& n) {
    if (!n.cppNamespace.empty()) o << "namespace " << n.cppNamespace << " {\n\n";
}
void closeNamespace(std::ostringstream& o, const NativeTableNames& n) {
    if (!n.cppNamespace.empty()) o << "\n}  // namespace " << n.cppNamespace << "\n";
}

// A word of the native argument array read as a parameter of C++ type t.
std::string unboxWord(const std::string& t, const std::string& word) {
    if (t == "corvex::Atom") return "corvex::Atom(" + word + ")";
    if (t == "bool") return "(" + word + " != 0)";
    if (t == "int32_t") return "int32_t(uint32_t(" + word + "))";
    if (t == "uint32_t") return "uint32_t(" + word + ")";
    if (t == "double") return "std::bit_cast<double>(" + word + ")";
    return "reinterpret_cast<" + t + ">(" + word + ")";
}

std::string thunkName(const NativeTableNames& n, const NativeMethod& m, bool debugger) {
    return n.prefix + (debugger ? "_debuggerThunk" : "_thunk") + std::to_string(m.methodIndex);
}

// The thunk: unboxes the receiver and the declared parameters (defaults for omitted
// optional ones), calls the typed function and gives its result in native form. A
// Number result comes back as a double, so that thunk has the floating-point entry's
// type. A C++ exception of the function ends in the thunk as a script error: its callers
// pass only script exceptions.
void writeThunk(std::ostringstream& o, const NativeTableNames& n, const NativeMethod& m, bool debugger) {
    const NativeSignature& s = m.signature;
    const bool fpr = s.returnType == "double";
    o << "static " << (fpr ? "double " : "uintptr_t ") << thunkName(n, m, debugger)
      << "(corvex::MethodEnv* env, int32_t argc, uintptr_t* argv) noexcept {\n"
      << "    (void)argc;\n    corvex::NativeBoundary boundary(env);\n    try {\n";
    std::string call = (debugger ? m.debuggerFunction : m.function) + "(env, " + unboxWord(s.receiverType, "argv[0]");
    const size_t count = s.paramTypes.size();
    const size_t firstOptional = count - s.defaults.size();
    for (size_t i = 0; i < count; i++) {
        std::string word = "argv[" + std::to_string(i + 1) + "]";
        std::string value = unboxWord(s.paramTypes[i], word);
        if (i >= firstOptional)
            value = "argc >= " + std::to_string(i + 1) + " ? " + value + " : static_cast<" + s.paramTypes[i] + ">(" +
                    s.defaults[i - firstOptional] + ")";
        call += ",\n        " + value;
    }
    if (s.rest) {
        std::string c = std::to_string(count);
        call += ",\n        argc > " + c + " ? argc - " + c + " : 0, argc > " + c +
                " ? reinterpret_cast<const corvex::Atom*>(argv + " + std::to_string(count + 1) + ") : nullptr";
    }
    call += ")";
    const std::string& r = s.returnType;
    if (r == "void")
        o << "        " << call << ";\n        return corvex::undefinedAtom;\n";
    else if (r == "corvex::Atom" || fpr)
        o << "        return " << call << ";\n";
    else if (r == "bool")
        o << "        return " << call << " ? 1 : 0;\n";
    else if (r == "int32_t")
        o << "        return uintptr_t(uint32_t(" << call << "));\n";
    else if (r == "uint32_t")
        o << "        return uintptr_t(" << call << ");\n";
    else
        o << "        return reinterpret_cast<uintptr_t>(" << call << ");\n";
    o << "    } catch (...) {\n        boundary.take();\n    }\n    boundary.raise();\n}\n\n";
}

std::string thunkEntry(const NativeTableNames& n, const NativeMethod& m, bool debugger) {
    // Appended rather than "&" + ...: GCC 12 at -O3 warns falsely on that form (-Wrestrict).
    std::string name = "&";
    name += thunkName(n, m, debugger);
    if (m.signature.returnType != "double") return name;
    // The table holds one entry type; callers call a Number method's entry as a double one.
    return "reinterpret_cast<corvex::NativeThunk>(reinterpret_cast<void (*)()>(" + name + "))";
}

}  // namespace

bool isCppIdentifierPath(const std::string& text) {
    if (text.empty()) return false;
    bool start = true;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == ':') {
            if (start || i + 1 >= text.size() || text[i + 1] != ':') return false;
            i++;
            start = true;
            continue;
        }
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!(alpha || (!start && c >= '0' && c <= '9'))) return false;
        start = false;
    }
    return !start;
}

std::string nativeTablesHeader(const Assembly& a, const NativeTableNames& n) {
    std::ostringstream o;
    const std::string& p = n.prefix;
    o << "// Generated by abcasm from " << n.sourceName << "; do not edit.\n"
      << "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n#include \"vm/exec/NativeInitializer.h\"\n\n";
    openNamespace(o, n);
    o << "extern const uint8_t " << p << "_abcData[];\n"
      << "extern const size_t " << p << "_abcLength;\n"
      << "extern const corvex::NativeMethodInfo " << p << "_methodEntries[];\n"
      << "extern const corvex::NativeClassInfo " << p << "_classEntries[];\n"
      << "extern const char* const " << p << "_versionedURIs[];\n\n"
      << "constexpr uint32_t " << p << "_methodCount = " << a.block.methods.size() << ";\n"
      << "constexpr uint32_t " << p << "_classCount = " << a.block.classes.size() << ";\n";
    // Class ids by name, for names that occur once.
    std::map<std::string, int> uses;
    for (const std::string& c : a.classNames)
        if (!c.empty()) uses[identifierOf(c)]++;
    for (size_t i = 0; i < a.classNames.size(); i++) {
        std::string id = identifierOf(a.classNames[i]);
        if (!id.empty() && uses[id] == 1) o << "constexpr int32_t " << p << "_class_" << id << " = " << i << ";\n";
    }
    closeNamespace(o, n);
    return o.str();
}

std::string nativeTablesSource(const Assembly& a, const std::vector<uint8_t>& bytes, const NativeTableNames& n) {
    std::ostringstream o;
    const std::string& p = n.prefix;
    o << "// Generated by abcasm from " << n.sourceName << "; do not edit.\n"
      << "#include " << cString(n.headerInclude) << "\n\n";
    if (!a.nativeMethods.empty())
        o << "#include <bit>\n#include <limits>\n\n#include \"vm/builtins/String.h\"\n#include \"vm/core/AvmCore.h\"\n"
          << "#include \"vm/core/MethodEnv.h\"\n#include \"vm/core/NativeBoundary.h\"\n#include \"vm/exec/MethodInfo.h\"\n#include \"vm/exec/PoolObject.h\"\n";
    for (const std::string& inc : a.nativeIncludes) o << "#include " << cString(inc) << "\n";
    o << "\n";
    openNamespace(o, n);
    for (const NativeMethod& m : a.nativeMethods) {
        writeThunk(o, n, m, false);
        if (m.debuggerFunction != m.function) writeThunk(o, n, m, true);
    }
    o << "const uint8_t " << p << "_abcData[] = {";
    for (size_t i = 0; i < bytes.size(); i++) {
        if (i % 16 == 0) o << "\n   ";
        o << " " << unsigned(bytes[i]) << ",";
    }
    o << "\n};\n"
      << "const size_t " << p << "_abcLength = " << bytes.size() << ";\n\n";
    o << "const corvex::NativeMethodInfo " << p << "_methodEntries[] = {\n";
    for (const NativeMethod& m : a.nativeMethods)
        o << "    {" << thunkEntry(n, m, false) << ", " << thunkEntry(n, m, m.debuggerFunction != m.function) << ", "
          << m.methodIndex << "},\n";
    o << "    {nullptr, nullptr, -1},\n};\n\n";
    o << "const corvex::NativeClassInfo " << p << "_classEntries[] = {\n";
    for (const NativeClass& c : a.nativeClasses)
        o << "    {" << c.creator << ", " << c.classIndex << ", " << c.classSize << ", " << c.classSlotsOffset << ", "
          << c.instanceSize << ", " << c.instanceSlotsOffset << ", " << int(c.customConstruct) << ", "
          << int(c.restricted) << ", " << int(c.abstract) << "},\n";
    o << "    {nullptr, -1, 0, 0, 0, 0, 0, 0, 0},\n};\n\n";
    o << "const char* const " << p << "_versionedURIs[] = {";
    for (const std::string& u : a.versionedURIs) o << cString(u) << ", ";
    o << "nullptr};\n";
    closeNamespace(o, n);
    return o.str();
}

}  // namespace abcasm
