#pragma once
// File helpers that the player's storage, configuration and log code share: whole files in and
// out, text files by their byte-order mark, parent folders, the log folder, and 32-bit clamps of
// sizes. Each reports failure by its result and leaves no file open behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class FileStream;

// Write modes: kWriteReplace starts the file afresh; any other mode adds to its end.
constexpr int32_t kWriteReplace = 1;
constexpr int32_t kWriteAppend = 0;

// True when the value had to be clamped: below 0 gives 0, above the type's range its maximum.
bool ClampToInt32(int64_t value, int32_t* out);
bool ClampToUInt32(int64_t value, uint32_t* out);

// True when the file could be opened in that mode and every byte was written.
bool WriteWholeFile(const std::string& path, const void* bytes, size_t length, int32_t mode);
// True only when exactly `length` bytes were read from the file's start.
bool ReadFileInto(const std::string& path, void* buffer, size_t length);
// The whole file; false when it cannot be read or is larger than 4 GB.
bool ReadEntireFile(const std::string& path, std::vector<uint8_t>* out);
// The file's text as UTF-8: after a UTF-8 mark as it is, after a UTF-16 mark (big- or
// little-endian) converted, and anything else read in the system code page. `rawLength` gets
// the file's length in bytes.
bool ReadTextFile(const std::string& path, std::string* utf8, size_t* rawLength = nullptr);

// The folder and all missing parents; true when it exists afterwards.
bool CreateDirectories(const std::string& path);
// The folder of a path (up to its last '/') with its parents; false for a path without '/'.
bool EnsureParentDirectory(const std::string& path);
// "Logs" below the storage folder, made when missing.
bool GetLogsDirectory(const std::string& storageFolder, std::string* out);
// Writes the text to a file of the log folder; with a mode other than kWriteReplace an empty
// text writes nothing and answers false.
bool WriteLogFile(const std::string& storageFolder, const std::string& fileName, const std::string& text, int32_t mode);
// The file's seek, without the new position.
bool SeekFile(FileStream& file, int64_t offset, int32_t origin);

// Appends a path component: a '/' unless the path already ends in one, then the component
// with at most two leading '/' dropped.
void AppendPathComponent(std::string* path, std::string_view component);
