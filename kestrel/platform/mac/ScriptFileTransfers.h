#pragma once
// The uploads and downloads movies start through FileReference: each waits for the movie's
// sandbox (and the target's policy file) to permit reaching its URL, then runs on a thread
// of its own.
#include <memory>

#include "kestrel/avm1/FileReferenceLink.h"

class CorePlayer;
class ScriptPlayer;

std::unique_ptr<avm1::FileTransferJob> StartScriptUpload(CorePlayer& player, ScriptPlayer* requester,
                                                         const avm1::FileUploadRequest& request);
std::unique_ptr<avm1::FileTransferJob> StartScriptDownload(CorePlayer& player, ScriptPlayer* requester,
                                                           const avm1::FileDownloadRequest& request);
