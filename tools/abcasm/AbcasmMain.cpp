// abcasm: assembles an ABC block from assembler source; optionally wraps it in a SWF
// movie and writes the C++ tables of the natives it declares.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/abcasm/AsmError.h"
#include "tools/abcasm/Assembler.h"
#include "tools/abcasm/NativeTableWriter.h"
#include "tools/abcasm/SwfWriter.h"

namespace {

const char kUsage[] =
    "usage: abcasm SOURCE.abs [-o OUT.abc] [--swf OUT.swf [--swf-version N] [--swf-size WxH]\n"
    "              [--swf-rate FPS] [--main-class NAME] [--abc-name NAME] [--doabc-flags N]]\n"
    "              [--natives-cpp X.cpp --natives-h X.h --natives-prefix NAME\n"
    "               [--natives-namespace NS] [--natives-include-as PATH]]\n"
    "              [--depfile OUT.d]\n";

// Ends the run with status 2, which sets command-line mistakes apart from the status 1 of failed
// reads, assembly and writes. As it never returns, callers need no branch after it.
[[noreturn]] void usage(const std::string& message) {
    std::fprintf(stderr, "abcasm: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

// Also handed to the assembler as its file reader, so the signature must suit both uses. Binary
// mode keeps line ends as they are. An empty file counts as read and gives an empty string.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return !in.bad();
}

bool writeFile(const std::string& path, const std::string& data) {
    // Written beside the target and renamed, so that a failed run leaves no half file.
    std::string tmp = path + ".tmp";
    {
        // The inner scope closes the stream before the rename, so that its buffer has been flushed
        // to the temporary file by then.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(data.data(), std::streamsize(data.size()));
        if (!out.good()) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Base 0 lets strtol accept decimal, 0x hexadecimal and leading-zero octal: 0x10 is 16 and 010 is
// 8.
long number(const std::string& option, const std::string& text, long lo, long hi) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would look like a bad
    // number.
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 0);
    // Empty text needs its own test, since end then points at the terminator just as after a full
    // parse. The test of *end refuses trailing characters, as in 12x.
    if (text.empty() || *end || errno || v < lo || v > hi)
        usage(option + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

// A make-style dependency line; blanks in paths are escaped.
std::string depfileLine(const std::string& target, const std::vector<std::string>& inputs) {
    auto escape = [](const std::string& p) {
        std::string out;
        for (char c : p) {
            if (c == ' ' || c == '#' || c == '\\') out += '\\';
            if (c == '$') out += '$';
            out += c;
        }
        return out;
    };
    std::string line = escape(target) + ":";
    for (const std::string& in : inputs) line += " " + escape(in);
    return line + "\n";
}

std::string baseName(const std::string& path) {
    // Only a forward slash separates: gen/x.h gives x.h, and a name without one is returned whole.
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, abcOut, swfOut, nativesCpp, nativesH, depfile;
    abcasm::NativeTableNames names;
    abcasm::AbcMovieOptions movie;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the following argument and moves i past it, so that the loop does not read it as
        // an option. Whatever follows is taken, even if it starts with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        // Numeric options are range-checked before they are narrowed. The frame rate is stored in
        // 8.8 fixed point: 24 becomes 6144, and the largest, 255, becomes 65280, which still fits
        // 16 bits.
        if (a == "-o") abcOut = value();
        else if (a == "--swf") swfOut = value();
        else if (a == "--swf-version") movie.version = uint8_t(number(a, value(), 1, 255));
        else if (a == "--swf-size") {
            std::string v = value();
            // Split at the first x: 550x400 gives 550 and 400. A hexadecimal width is therefore
            // refused, because 0x10x20 leaves a width of 0.
            size_t x = v.find('x');
            if (x == std::string::npos) usage("--swf-size needs WIDTHxHEIGHT");
            movie.width = int32_t(number(a, v.substr(0, x), 1, 8191));
            movie.height = int32_t(number(a, v.substr(x + 1), 1, 8191));
        } else if (a == "--swf-rate") movie.frameRate88 = uint16_t(number(a, value(), 1, 255) << 8);
        else if (a == "--main-class") movie.mainClass = value();
        else if (a == "--abc-name") movie.abcName = value();
        else if (a == "--doabc-flags") movie.doAbcFlags = uint32_t(number(a, value(), 0, 0xFFFFFFFFL));
        else if (a == "--natives-cpp") nativesCpp = value();
        else if (a == "--natives-h") nativesH = value();
        else if (a == "--natives-prefix") names.prefix = value();
        else if (a == "--natives-namespace") names.cppNamespace = value();
        else if (a == "--natives-include-as") names.headerInclude = value();
        else if (a == "--depfile") depfile = value();
        else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-') usage("unknown option " + a);
        else if (source.empty()) source = a;
        else usage("more than one source file");
    }
    if (source.empty()) usage("no source file");
    // A header or dependency file alone is not enough. This check also ensures that the dependency
    // rule below has a target name.
    if (abcOut.empty() && swfOut.empty() && nativesCpp.empty()) usage("no output given");
    // Any one of these three options asks for native tables, and then all three are required. The
    // namespace and include options alone do not turn them on.
    bool natives = !nativesCpp.empty() || !nativesH.empty() || !names.prefix.empty();
    if (natives && (nativesCpp.empty() || nativesH.empty() || names.prefix.empty()))
        usage("--natives-cpp, --natives-h and --natives-prefix go together");
    // The identifier check also serves namespace paths, so a colon is excluded separately to leave
    // a single plain name.
    if (natives && (!abcasm::isCppIdentifierPath(names.prefix) || names.prefix.find(':') != std::string::npos))
        usage("--natives-prefix needs a C++ identifier");
    if (!names.cppNamespace.empty() && !abcasm::isCppIdentifierPath(names.cppNamespace))
        usage("--natives-namespace needs a C++ namespace name");
    if (movie.mainClass.find('\0') != std::string::npos || movie.abcName.find('\0') != std::string::npos)
        usage("names may not hold NUL");

    std::string text;
    if (!readFile(source, text)) {
        std::fprintf(stderr, "abcasm: cannot read %s: %s\n", source.c_str(), std::strerror(errno));
        return 1;
    }
    abcasm::Assembly assembly;
    try {
        assembly = abcasm::assemble(source, text, readFile);
    } catch (const abcasm::AsmError& e) {
        // An AsmError's text is printed as it stands; any other exception gets the source name put
        // in front.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: error: %s\n", source.c_str(), e.what());
        return 1;
    }
    // Must come before the block is encoded, so that any change it makes to the assembly reaches
    // the bytes.
    if (natives) abcasm::markVersionedNamespaces(assembly);
    // Encoded once; the ABC file, the movie and the native tables all use these same bytes and so
    // agree.
    std::vector<uint8_t> bytes = assembly.block.bytes();
    struct Output {
        std::string path, data;
    };
    // Everything is generated in memory before the first file is written, so an error while
    // generating leaves the existing outputs untouched.
    std::vector<Output> outputs;
    if (!abcOut.empty()) outputs.push_back({abcOut, std::string(bytes.begin(), bytes.end())});
    if (!swfOut.empty()) {
        std::vector<uint8_t> swf = abcasm::abcMovie(bytes, movie);
        outputs.push_back({swfOut, std::string(swf.begin(), swf.end())});
    }
    if (natives) {
        if (names.headerInclude.empty()) names.headerInclude = baseName(nativesH);
        names.sourceName = baseName(source);
        outputs.push_back({nativesH, abcasm::nativeTablesHeader(assembly, names)});
        outputs.push_back({nativesCpp, abcasm::nativeTablesSource(assembly, bytes, names)});
    }
    if (!depfile.empty()) {
        std::vector<std::string> inputs = {source};
        // Included files are listed too, so that a change in one of them triggers a rebuild.
        inputs.insert(inputs.end(), assembly.includedFiles.begin(), assembly.includedFiles.end());
        // The first output names the rule: the generated source when there is one.
        const std::string& target = !nativesCpp.empty() ? nativesCpp : !abcOut.empty() ? abcOut : swfOut;
        outputs.push_back({depfile, depfileLine(target, inputs)});
    }
    // Written in the order added, stopping at the first failure. The dependency file was added
    // last, so it appears only after the outputs it describes.
    for (const Output& o : outputs) {
        if (!writeFile(o.path, o.data)) {
            std::fprintf(stderr, "abcasm: cannot write %s: %s\n", o.path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
