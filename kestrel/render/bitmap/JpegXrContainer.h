#pragma once
// The directory of a JPEG XR container, checked byte by byte before jxrlib is given the file.
// jxrlib asserts (ending the process) on descriptive metadata of a type or count it does not
// expect, and follows metadata directory links without a bound; what it would stop on is refused
// here first, and what it would only complain about is taken out of its copy. Knows nothing of
// jxrlib itself.
#include <cstddef>
#include <cstdint>
#include <vector>

// True when the container's first directory lies inside the data and holds only entries jxrlib
// reads safely: values inside the data, metadata strings of the type it reads and terminated,
// numbers of the count it reads, an orientation it knows and metadata directories nested no
// deeper than real files nest them.
bool JpegXrDirectoryReadable(const uint8_t* data, size_t length);

// jxrlib skips the entries of the first directory it does not read, but writes a line to stderr
// for each, so a file can fill the user's terminal. When the directory holds such entries, `out`
// gets a copy of the data whose directory keeps only the others (in their order, the link to a
// next directory after them) and the result is true; false leaves `out` alone.
bool JpegXrWithoutUnreadEntries(const uint8_t* data, size_t length, std::vector<uint8_t>* out);
