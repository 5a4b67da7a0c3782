// The PrintJob class: start asks the print dialog and opens the document, addPage prints a
// clip (an area of it, a frame of it) as a page, send finishes the document and puts the first
// page's clip back on its frame. A job not sent when the frame's actions are over is finished
// then.
#include "kestrel/avm1/natives/PrintJobNatives.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>

#include <cmath>
#include <memory>

#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ClipRef.h"

namespace avm1 {

namespace {

using namespace natives;

constexpr const char* kPrintJobKey = "PrintJob";
constexpr int32_t kPointsPerInch = 72;

// The interpreter's print job and the dialog that starts one.
struct PrintJobState {
    enum State { kNew = 0, kStarted = 1, kSent = 2 };
    PrintDialog dialog;
    // The PrintJob object that owns the job; null while there is none.
    const ScriptObject* owner = nullptr;
    State state = kNew;
    bool hasSettings = false;
    PrintSettings settings;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    int32_t pageCount = 0;
    ClipRef firstPage;
    int32_t savedFrame = 0;
    bool firstPageWasPlaying = false;

    ~PrintJobState() { Close(); }
    void Close() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
        cr = nullptr;
        surface = nullptr;
    }
    bool ContextOk() const {
        return cr && cairo_status(cr) == CAIRO_STATUS_SUCCESS && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    }
};

std::shared_ptr<PrintJobState> PrintStateOf(Interpreter& in) {
    std::shared_ptr<void>& slot = in.Extension(kPrintJobKey);
    if (!slot) slot = std::make_shared<PrintJobState>();
    return std::static_pointer_cast<PrintJobState>(slot);
}

// Finishes the job: a started document is written out, the first page's clip goes back to its
// frame, and the player has no job any more.
void EndPrintJob(Interpreter& in, PrintJobState& job) {
    if (!job.owner) return;
    bool complete = false;
    if (job.state == PrintJobState::kStarted && job.cr) {
        cairo_surface_finish(job.surface);
        complete = job.ContextOk();
        job.state = PrintJobState::kSent;
        ScriptThread* clip = job.firstPage.get();
        if (clip && in.Clips()) in.Clips()->GotoFrame(clip, job.savedFrame, job.firstPageWasPlaying);
    }
    job.Close();
    // A printer's spool file goes to the printer once the document is whole.
    if (std::function<void(bool)> deliver = std::move(job.settings.deliver)) {
        job.settings.deliver = nullptr;
        deliver(complete);
    }
    job.owner = nullptr;
    job.state = PrintJobState::kNew;
    job.hasSettings = false;
    job.pageCount = 0;
    job.firstPage = ClipRef();
}

struct PrintJobPeer : NativePeer {
    Interpreter* in = nullptr;
    std::weak_ptr<PrintJobState> job;
    void OwnerGone(ScriptObject* owner) override {
        std::shared_ptr<PrintJobState> j = job.lock();
        if (j && j->owner == owner) EndPrintJob(*in, *j);
    }
};

// The receiver when it is a PrintJob that owns the interpreter's job.
PrintJobState* OwnedPrintJob(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    if (!self || !dynamic_cast<PrintJobPeer*>(self->GetNativePeer())) return nullptr;
    std::shared_ptr<PrintJobState> job = PrintStateOf(c.interp);
    return job->owner == self ? job.get() : nullptr;
}

// What start and addPage answer a receiver without the job.
ScriptAtom NoPrintJob(NativeCall& c) { return c.interp.Version() >= 9 ? ScriptAtom::Boolean(false) : ScriptAtom(); }

// A size in points: trunc(value * 72 / resolution + 0.5); 0 before the dialog.
ScriptAtom PrintJobPoints(NativeCall& c, int32_t PrintSettings::*size, bool horizontal) {
    PrintJobState* job = OwnedPrintJob(c);
    if (!job || !job->hasSettings) return ScriptAtom::Int(0);
    const double resolution = horizontal ? job->settings.resolutionX : job->settings.resolutionY;
    if (!(resolution > 0)) return ScriptAtom::Int(0);
    return ScriptAtom::Number(std::trunc(job->settings.*size * double(kPointsPerInch) / resolution + 0.5));
}

ScriptAtom PrintJobStart(NativeCall& c) {
    PrintJobState* job = OwnedPrintJob(c);
    if (!job) return NoPrintJob(c);
    if (job->state == PrintJobState::kNew && job->dialog) {
        PrintSettings settings;
        const bool accepted = job->dialog(&settings);
        // The job may have ended while the dialog ran.
        if (OwnedPrintJob(c) != job) {
            if (settings.deliver) settings.deliver(false);
            return ScriptAtom::Boolean(false);
        }
        cairo_surface_t* surface = accepted ? CreatePrintSurface(settings) : nullptr;
        if (!surface && settings.deliver) {
            settings.deliver(false);
            settings.deliver = nullptr;
        }
        if (surface) {
            job->settings = settings;
            job->hasSettings = true;
            job->surface = surface;
            job->cr = cairo_create(job->surface);
            if (job->ContextOk()) {
                job->state = PrintJobState::kStarted;
                return ScriptAtom::Boolean(true);
            }
        }
    }
    EndPrintJob(c.interp, *job);
    return ScriptAtom::Boolean(false);
}

// addPage's target: a clip, a path, or a level number.
ScriptThread* PrintPageTarget(NativeCall& c) {
    const ScriptAtom& v = c.Arg(0);
    if (ScriptObject* o = v.AsObject()) return o->GetSObject();
    if (v.IsNullish() || !c.interp.Clips()) return nullptr;
    std::string path = v.IsNumeric() ? "_level" + std::to_string(c.interp.ToInt32(v)) : c.interp.ToUtf8(v);
    ScriptThread* from = c.interp.RunningTarget();
    ScriptThread* clip =
        c.interp.ResolvePathFrom(from ? from : c.interp.Clips()->Root(), path, c.interp.Version() >= 7);
    if (ScriptObject* o = clip ? c.interp.ClipObject(clip) : nullptr; o && !c.interp.MayReach(o)) return nullptr;
    return clip;
}

// printArea: an object with numeric xMin, xMax, yMin and yMax, the maxima not below the minima.
bool PrintAreaArg(NativeCall& c, SRECT* area) {
    ScriptObject* o = c.Arg(1).AsObject();
    if (!o) return false;
    double v[4];
    const char* names[4] = {"xMin", "xMax", "yMin", "yMax"};
    for (int i = 0; i < 4; ++i) {
        ScriptAtom m;
        if (!c.interp.GetMember(o, c.interp.Name(names[i]), &m) || !m.IsNumeric()) return false;
        v[i] = m.AsNumber();
    }
    if (!(v[1] >= v[0]) || !(v[3] >= v[2])) return false;
    auto twips = [](double px) { return TruncInt32(std::trunc(px) * 20); };
    *area = SRECT::Make(twips(v[0]), twips(v[1]), twips(v[2]), twips(v[3]));
    return true;
}

ScriptAtom PrintJobAddPage(NativeCall& c) {
    PrintJobState* job = OwnedPrintJob(c);
    if (!job) return NoPrintJob(c);
    auto fail = [&] {
        EndPrintJob(c.interp, *job);
        return ScriptAtom::Boolean(false);
    };
    ClipHost* clips = c.interp.Clips();
    if (job->state != PrintJobState::kStarted || !job->ContextOk() || !clips) return fail();
    ScriptThread* target = PrintPageTarget(c);
    if (!target) return fail();
    SRECT area;
    const bool hasArea = PrintAreaArg(c, &area);
    // Frames count from 1 in scripts; 0 and below stay.
    const int32_t current = std::max(c.interp.ToInt32(clips->GetProperty(target, kPropCurrentFrame)) - 1, 0);
    int32_t frame = current;
    if (c.args.size() >= 4 && c.Arg(3).IsNumeric()) {
        frame = c.interp.ToInt32(c.Arg(3));
        if (frame > 0) --frame;
    }
    if (job->pageCount == 0) {
        job->firstPage = ClipRef(target);
        job->savedFrame = current;
        job->firstPageWasPlaying = target->IsPlaying();
    }
    int32_t width = 0, height = 0;
    if (!clips->PrintPage(target, hasArea ? &area : nullptr, frame, job->cr, &width, &height)) return fail();
    cairo_show_page(job->cr);
    if (!job->ContextOk()) return fail();
    ++job->pageCount;
    return ScriptAtom::Boolean(true);
}

}  // namespace

cairo_surface_t* CreatePrintSurface(const PrintSettings& settings) {
    const double sx = settings.resolutionX > 0 ? kPointsPerInch / settings.resolutionX : 0;
    const double sy = settings.resolutionY > 0 ? kPointsPerInch / settings.resolutionY : 0;
    const double w = settings.paperWidth * sx, h = settings.paperHeight * sy;
    if (settings.path.empty() || !(w > 0) || !(h > 0)) return nullptr;
    return settings.format == PrintSettings::kPostScript ? cairo_ps_surface_create(settings.path.c_str(), w, h)
                                                         : cairo_pdf_surface_create(settings.path.c_str(), w, h);
}

void SetPrintDialog(Interpreter& in, PrintDialog dialog) { PrintStateOf(in)->dialog = std::move(dialog); }

namespace natives {

void InstallPrintJob(Interpreter& in) {
    ScriptObject* proto = in.NewObject();
    std::weak_ptr<PrintJobState> state = PrintStateOf(in);
    Class(
        in, "PrintJob", proto,
        [state](NativeCall& c) {
            ScriptObject* o = c.thisValue.AsObject();
            if (!c.construct || !o || o->GetNativePeer() || o->Kind() != ObjectKind::kPlain) return ScriptAtom();
            auto peer = NewPeer<PrintJobPeer>(c.interp.Heap());
            peer->in = &c.interp;
            peer->job = state;
            o->SetKind(ObjectKind::kPrintJob);
            o->SetNativePeer(peer);
            // The first PrintJob while there is no job owns the next one.
            if (std::shared_ptr<PrintJobState> job = state.lock(); job && !job->owner) job->owner = o;
            return ScriptAtom();
        },
        false);
    Method(in, proto, "start", PrintJobStart);
    Method(in, proto, "addPage", PrintJobAddPage);
    Method(in, proto, "send", [](NativeCall& c) {
        if (PrintJobState* job = OwnedPrintJob(c)) EndPrintJob(c.interp, *job);
        return ScriptAtom();
    });
    for (const char* name : {"start", "addPage", "send"})
        if (ScriptVariable* at = proto->FindVariable(in.Name(name), true)) proto->SetVariableFlags(at, kVersion7);
    ProtoAccessor(
        in, proto, "paperWidth", [](NativeCall& c) { return PrintJobPoints(c, &PrintSettings::paperWidth, true); },
        nullptr);
    ProtoAccessor(
        in, proto, "paperHeight", [](NativeCall& c) { return PrintJobPoints(c, &PrintSettings::paperHeight, false); },
        nullptr);
    ProtoAccessor(
        in, proto, "pageWidth", [](NativeCall& c) { return PrintJobPoints(c, &PrintSettings::pageWidth, true); },
        nullptr);
    ProtoAccessor(
        in, proto, "pageHeight", [](NativeCall& c) { return PrintJobPoints(c, &PrintSettings::pageHeight, false); },
        nullptr);
    ProtoAccessor(
        in, proto, "orientation",
        [](NativeCall& c) {
            PrintJobState* job = OwnedPrintJob(c);
            if (!job || !job->hasSettings) return ScriptAtom();
            return ScriptAtom::Utf8(job->settings.portrait ? "portrait" : "landscape");
        },
        nullptr);
    // A job still open when the frame's actions are over is finished.
    in.AddFrameService([state, &in] {
        if (std::shared_ptr<PrintJobState> job = state.lock();
            job && job->owner && job->state == PrintJobState::kStarted)
            EndPrintJob(in, *job);
    });
    in.AddTeardown([state] {
        if (std::shared_ptr<PrintJobState> job = state.lock()) {
            job->owner = nullptr;
            job->firstPage = ClipRef();
            job->Close();
        }
    });
}

}  // namespace natives
}  // namespace avm1
