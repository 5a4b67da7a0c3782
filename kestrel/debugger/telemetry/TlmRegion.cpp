/*
 * Writes the two rectangle records: the base class writes its part first, then each record adds
 * its own fields. Values go out without their names, so the order of the writes has to match the
 * order of the name tables.
 */
#include "kestrel/debugger/telemetry/TlmRegion.h"

#include "kestrel/debugger/telemetry/TlmWriter.h"

namespace {

const char* const kRegionMembers[] = {"xmin", "xmax", "ymin", "ymax", "name", "symbolname", "modified"};
const char* const kBitmapDataRegionMembers[] = {"xmin", "xmax", "ymin", "ymax", "id"};

}  // namespace

TlmTraits* TlmRegion::GetTraits() {
    // Built on the first call and shared by every region; with no factory given, CreateInstance
    // answers null.
    static TlmStaticTraits traits(".region", kRegionMembers, int32_t(sizeof(kRegionMembers) / sizeof(kRegionMembers[0])));
    return &traits;
}

void TlmRegion::WriteSealedMembers(TlmWriter* writer) {
    TlmRect::WriteSealedMembers(writer);
    // Same order as the last three names of kRegionMembers.
    writer->WriteString(name_);
    writer->WriteString(symbolName_);
    writer->WriteBool(modified_);
}

TlmTraits* TlmBitmapDataRegion::GetTraits() {
    static TlmStaticTraits traits(".bitmapDataRegion", kBitmapDataRegionMembers,
                                  int32_t(sizeof(kBitmapDataRegionMembers) / sizeof(kBitmapDataRegionMembers[0])));
    return &traits;
}

void TlmBitmapDataRegion::WriteSealedMembers(TlmWriter* writer) {
    TlmRect::WriteSealedMembers(writer);
    writer->WriteUint(id_);
}
