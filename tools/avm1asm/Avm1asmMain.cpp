// avm1asm: assembles ActionScript 1 and 2 action mnemonics into a SWF movie of DoAction blocks.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/avm1asm/Avm1Assembler.h"

int main(int argc, char** argv) {
    if (argc != 4 || std::string(argv[2]) != "-o") {
        std::fprintf(stderr, "usage: avm1asm SOURCE.avm1 -o OUT.swf\n");
        return 2;
    }
    const std::string source = argv[1], output = argv[3];
    std::ifstream in(source, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "avm1asm: %s: cannot be read\n", source.c_str());
        return 1;
    }
    avm1asm::Movie movie;
    std::string error;
    if (!avm1asm::Assemble(text.str(), &movie, &error)) {
        std::fprintf(stderr, "%s: %s\n", source.c_str(), error.c_str());
        return 1;
    }
    const std::vector<uint8_t> swf = avm1asm::WriteSwf(movie);
    // Written beside the target and renamed, so that a failed run leaves no half file.
    const std::string tmp = output + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(swf.data()), std::streamsize(swf.size()));
        if (!out.good()) {
            std::fprintf(stderr, "avm1asm: %s: cannot be written\n", output.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "avm1asm: %s: cannot be written\n", output.c_str());
        return 1;
    }
    return 0;
}
