// The natives of the player API block (abc/player.abs).
#pragma once

#include <cstdint>

#include "kestrel/api/ABRControlParametersObject.h"
#include "kestrel/api/AVSourceObject.h"
#include "kestrel/api/AVURLStreamObject.h"
#include "kestrel/api/ClipboardObject.h"
#include "kestrel/api/AVStreamObject.h"
#include "kestrel/api/AVM1MovieObject.h"
#include "kestrel/api/ApplicationDomainObject.h"
#include "kestrel/api/AudioDeviceManagerObject.h"
#include "kestrel/api/BitmapDataObject.h"
#include "kestrel/api/CameraObject.h"
#include "kestrel/api/CapabilitiesNatives.h"
#include "kestrel/api/CollatorObject.h"
#include "kestrel/api/DateTimeFormatterObject.h"
#include "kestrel/api/ContextMenus.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/FilterObjects.h"
#include "kestrel/api/FontObject.h"
#include "kestrel/api/FrameLabelObject.h"
#include "kestrel/api/GameInputObject.h"
#include "kestrel/api/GeometryNatives.h"
#include "kestrel/api/GlobalizationServiceObject.h"
#include "kestrel/api/GraphicsData.h"
#include "kestrel/api/GraphicsObject.h"
#include "kestrel/api/InputEventNatives.h"
#include "kestrel/api/LoaderObject.h"
#include "kestrel/api/LocaleIDObject.h"
#include "kestrel/api/Matrix3DObject.h"
#include "kestrel/api/ExternalInterfaceObject.h"
#include "kestrel/api/DudAdazuObject.h"
#include "kestrel/api/GroupSpecifierObject.h"
#include "kestrel/api/LocalConnectionObject.h"
#include "kestrel/api/MicrophoneObject.h"
#include "kestrel/api/NumberFormatterWorker.h"
#include "kestrel/api/PerspectiveProjectionObject.h"
#include "kestrel/api/PlayerWorkers.h"
#include "kestrel/api/PointerNatives.h"
#include "kestrel/api/FileReferenceObject.h"
#include "kestrel/api/PrintJobObject.h"
#include "kestrel/api/ProductManagerObject.h"
#include "kestrel/api/SecurityClass.h"
#include "kestrel/api/SensorObjects.h"
#include "kestrel/api/ShaderJobObject.h"
#include "kestrel/api/ShaderObjects.h"
#include "kestrel/api/SharedObjectObject.h"
#include "kestrel/api/SimpleButtonObject.h"
#include "kestrel/api/StaticTextObjects.h"
#include "kestrel/api/StageVideoObject.h"
#include "kestrel/api/VideoObject.h"
#include "kestrel/api/SystemNatives.h"
#include "kestrel/api/TelemetryClass.h"
#include "kestrel/api/NetConnectionObject.h"
#include "kestrel/api/NetStreamObject.h"
#include "kestrel/api/SocketObject.h"
#include "kestrel/api/X509CertificateObject.h"
#include "kestrel/api/SoundObject.h"
#include "kestrel/api/StageObject.h"
#include "kestrel/api/TextEventObject.h"
#include "kestrel/api/StyleSheetObject.h"
#include "kestrel/api/XMLDocumentObject.h"
#include "kestrel/api/TextBlockObject.h"
#include "kestrel/api/TextContentObjects.h"
#include "kestrel/api/TextEngineFormats.h"
#include "kestrel/api/TextJustifierObjects.h"
#include "kestrel/api/TextFieldObject.h"
#include "kestrel/api/TextLineMirrorRegions.h"
#include "kestrel/api/TextLineObject.h"
#include "kestrel/api/TextRendererNatives.h"
#include "kestrel/api/TextFormatObject.h"
#include "kestrel/api/TimerObject.h"
#include "kestrel/api/URLLoaderObject.h"
#include "kestrel/api/UtilsNatives.h"
#include "vm/core/Atom.h"

namespace corvex {
// Only pointers to these types appear in trace's signature, so their names are enough here. The
// definition includes the full MethodEnv header because it calls env->core(), and it casts that
// core to PlayerAvmCore to write each line, so the env passed in must belong to a PlayerAvmCore.
class MethodEnv;
// The receiver in trace's signature; the definition leaves this parameter unnamed and never reads
// it. restc counts the atoms in restv, and each one from restv[0] on is written. With restc 0 the
// loop is skipped and one empty line comes out. The arguments "a\nb" and 3 join to one text that
// is split at its break into the lines "a" and "b 3". A text that ends in a line break gives an
// empty last line.
class ScriptObject;
}  // namespace corvex

namespace kestrel_api {

// trace(...): the arguments as strings joined by one space, one line of the trace output.
void trace(corvex::MethodEnv* env, corvex::ScriptObject* self, int32_t restc, const corvex::Atom* restv);

}  // namespace kestrel_api
