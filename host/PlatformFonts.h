#pragma once
// The host's installed fonts as the font engine's system-font source sees them: a font found
// by name and style through fontconfig, and its sfnt tables copied out through FreeType. A
// name no installed font carries (as family, full or PostScript name) finds nothing, even
// though fontconfig would offer a substitute.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HostFont;

// Any build with the address sanitizer (the fuzz targets' too) checks leaks.
#if defined(__SANITIZE_ADDRESS__)
#define KESTREL_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTREL_LEAK_CHECKS 1
#endif
#endif
#if defined(KESTREL_LEAK_CHECKS)
#include <sanitizer/lsan_interface.h>
#endif

// Fontconfig keeps what it parses from its configuration for the life of the process and loses
// track of some of it: the leak checker of sanitizer builds is told not to count what it
// allocates while it matches.
struct [[maybe_unused]] HostLibraryAllocations {
#if defined(KESTREL_LEAK_CHECKS)
    HostLibraryAllocations() { __lsan_disable(); }
    ~HostLibraryAllocations() { __lsan_enable(); }
#endif
};

// Null when no installed outline font has the name.
HostFont* HostFontCreate(const uint16_t* name, size_t length, bool bold, bool italic);
void HostFontRelease(HostFont* font);
// The file the font was opened from and its face's index in it.
bool HostFontFile(const HostFont* font, std::string* path, int32_t* index);
// The table's length, 0 when the font has none.
size_t HostFontTableLength(HostFont* font, uint32_t tag);
// Copies up to *length bytes of the table from offset; *length becomes the count copied.
// False when the table is absent or the offset lies beyond it.
bool HostFontCopyTable(HostFont* font, uint32_t tag, size_t offset, uint8_t* buffer, size_t* length);
// The family of the installed font fontconfig offers for a name and style (its substitute
// when no font carries the name: "sans-serif" names the default sans family); empty when the
// host has no outline fonts.
std::u16string HostFontMatchFamily(const std::u16string& name, bool bold, bool italic);
// The family names of the host's outline fonts, each once, in no particular order.
std::vector<std::string> HostFontFamilies();
// How many lookups have asked fontconfig (tests check that answers are cached).
uint64_t HostFontLookupCount();
