// kestrel.printing.PrintJob: start asks the host's print dialog and opens the document the user
// chose, addPage prints a sprite (or an area of it) as a page, as vectors or as a bitmap, and
// send finishes the document. The job is the player's one print job, which its ActionScript 1
// and 2 share: while another PrintJob holds it, start answers false. A started job that gets no
// page for 15 seconds of the player's clock is finished then, as is one collected while started.
#pragma once

#include <memory>

#include "kestrel/api/NativeClassOf.h"
#include "kestrel/avm1/PlayerPrintJob.h"
#include "vm/core/ScriptObject.h"

namespace corvex {
class MethodEnv;
class String;
} // namespace corvex

namespace kestrel_api {

class DisplayObjectObject;

class PrintJobObject : public corvex::ScriptObject {
public:
    PrintJobObject(corvex::VTable* vtable, corvex::ScriptObject* delegate) : ScriptObject(vtable, delegate) {}
    ~PrintJobObject() override;

    enum State { kCreated = 0, kStarted = 1, kEnded = 2 };

    static bool start(corvex::MethodEnv* env, PrintJobObject* self);
    static void addPage(corvex::MethodEnv* env, PrintJobObject* self, corvex::ScriptObject* spriteObject,
                        corvex::ScriptObject* printArea, corvex::ScriptObject* options);
    static void send(corvex::MethodEnv* env, PrintJobObject* self);
    static int32_t get_paperWidth(corvex::MethodEnv* env, PrintJobObject* self);
    static int32_t get_paperHeight(corvex::MethodEnv* env, PrintJobObject* self);
    static int32_t get_pageWidth(corvex::MethodEnv* env, PrintJobObject* self);
    static int32_t get_pageHeight(corvex::MethodEnv* env, PrintJobObject* self);
    static corvex::String* get_orientation(corvex::MethodEnv* env, PrintJobObject* self);

private:
    // The player's job when this object holds it (null otherwise, as for a second PrintJob
    // while another holds the player's).
    avm1::PrintJobRecord* Job() const;
    // Ends the player's job when this object holds it: a started job's pages go out.
    void End();
    // While started the player holds the object and ends the job once it has been idle too long.
    void WatchIdle(corvex::MethodEnv* env);
    void Release();

    State state_ = kCreated;
    avm1::PrintSettings settings_;
    // The dialog's settings are known (the sizes read 0 before).
    bool hasSettings_ = false;
    int32_t pages_ = 0;
    bool held_ = false;
    // The player's print job, kept while this object may hold it.
    std::shared_ptr<avm1::PlayerPrintJob> home_;
    // Lives while the player watches the job: the frame's check ends when it goes.
    std::shared_ptr<bool> watch_;
};

using PrintJobClass = NativeClassOf<PrintJobObject>;

} // namespace kestrel_api
