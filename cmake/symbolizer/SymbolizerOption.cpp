// Linked into every program of the sanitizer build, so that its reports are symbolized by the
// symbolizer found when the build was configured (that of the compiler that built it), whatever
// another LLVM on the machine puts on the PATH or into ASAN_SYMBOLIZER_PATH; UBSAN_OPTIONS can
// still name another. UBSan's defaults take it because several programs set their own ASan and
// LSan defaults, and all three are read before the reports' first symbolization.
extern "C" const char* __ubsan_default_options() { return "external_symbolizer_path=" KESTREL_SYMBOLIZER; }
