#pragma once
// The rules file references share: names taken from paths and URLs, the names a download may
// propose, and the type filters a browse is given.
#include <string>
#include <vector>

#include "kestrel/avm1/FileReferenceLink.h"

class ScriptPlayer;

namespace avm1 {

class Interpreter;
class ScriptObject;

namespace filerefs {

// The movie that asks for a chooser, for its title: its URL and its settings domain (which the
// lookup fixes, as every settings lookup does).
void SetChooserRequester(FileChooserRequest* request, ScriptPlayer* movie);

// The text after the last "/", cut at its first "?"; empty when there is no "/".
std::string FileNameFromPath(const std::string& text);
// Whether a download may propose `name`: no control characters and none of / \ : * ? " < > % |.
// The empty name passes.
bool IsValidFileName(const std::string& name);
// The filters of a browse argument: 1 to 1023 objects, each with a non-empty "description" and
// "extension", and "macType" on all of them or on none. False for any other array.
bool ParseFileFilters(Interpreter& in, ScriptObject* array, std::vector<FileTypeFilter>* out);
// The size of a file, 0 when it cannot be told or is 4 GiB or more.
double FileSize(const std::string& path);
// The modification and creation times of a file in ms since 1970, both or neither.
bool FileTimes(const std::string& path, double* modified, double* created);

}  // namespace filerefs

namespace natives {
// kestrel.net.FileReference and kestrel.net.FileReferenceList.
void InstallFileReference(Interpreter& in);
}  // namespace natives

}  // namespace avm1
