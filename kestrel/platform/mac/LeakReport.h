#pragma once
// The program's end: with the developer file's EnableLeakFile on, the process heap is taken
// down and "leaks.txt" in the log folder tells how many bytes it still held.
#include <string>

class ConfigurationValues;

// After every player and the globals are gone; `storageFolder` holds the log folder.
void WriteLeakReport(const ConfigurationValues& config, const std::string& storageFolder);
