// Assembler text of a movie's script block with one document class, for the tests and
// benchmarks that write movies of the player API.
#pragma once

#include <string>

namespace kestrel_api_test {

// `script` (more top-level definitions), then class Main extending `base` whose constructor
// runs `ctor` after the super call, with more `members`, and the script that defines Main.
inline std::string DocumentSource(const std::string& ctor, const std::string& members = "",
                                  const std::string& script = "",
                                  const std::string& base = "\"kestrel.display\"::MovieClip")
{
    return script + "class Main extends " + base + " {\n    iinit () {\n        getlocal0\n        pushscope\n" +
           "        getlocal0\n        constructsuper 0\n" + ctor + "        returnvoid\n    }\n" +
           "    cinit {\n        returnvoid\n    }\n" + members + "}\n" +
           "script {\n    init {\n        getlocal0\n        pushscope\n        getlocal0\n" +
           "        getlex " + base + "\n        pushscope\n        getlex " + base + "\n" +
           "        newclass Main\n        popscope\n        initproperty Main\n        returnvoid\n    }\n" +
           "    class Main\n}\n";
}

} // namespace kestrel_api_test
