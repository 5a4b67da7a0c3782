// The PrintJob class: start asks the print dialog and opens the document, addPage prints a
// clip (an area of it, a frame of it) as a page, send finishes the document and puts the first
// page's clip back on its frame. A job not sent when the frame's actions are over is ended
// then.
#include "kestrel/avm1/natives/PrintJobNatives.h"

#include <cairo.h>

#include <cmath>
#include <memory>

#include "kestrel/avm1/PlayerPrintJob.h"
#include "kestrel/avm1/natives/NativeFunctions.h"
#include "kestrel/avm1/natives/NativeSupport.h"
#include "kestrel/avm1/object/ClipRef.h"

namespace avm1 {

namespace {
// The native table's class of print jobs.
constexpr int32_t kPrintJobClass = 111;
}  // namespace

namespace {

using namespace natives;

constexpr const char* kPrintJobKey = "PrintJob";
constexpr int32_t kPointsPerInch = 72;

// The interpreter's print dialog and the player's print job (its own until the player gives it
// the one both languages share).
struct PrintJobState {
    PrintDialog dialog;
    std::shared_ptr<PlayerPrintJob> job = std::make_shared<PlayerPrintJob>();
};

std::shared_ptr<PrintJobState> PrintStateOf(Interpreter& in) {
    std::shared_ptr<void>& slot = in.Extension(kPrintJobKey);
    if (!slot) slot = std::make_shared<PrintJobState>();
    return std::static_pointer_cast<PrintJobState>(slot);
}

// The printed timeline goes back through this interpreter's clips.
void RestoreThroughClips(Interpreter& in, PlayerPrintJob& job) {
    job.restoreTimeline = [&in](ScriptThread* timeline, int32_t frame, bool play) {
        if (in.Clips()) in.Clips()->GotoFrame(timeline, frame, play);
    };
}

struct PrintJobPeer : NativePeer {
    std::weak_ptr<PrintJobState> state;
    void OwnerGone(ScriptObject* owner) override {
        std::shared_ptr<PrintJobState> s = state.lock();
        if (s && s->job->JobOf(owner)) s->job->EndPrintJob(false);
    }
};

// The receiver when it is a PrintJob that owns the player's job.
PrintJobRecord* OwnedPrintJob(NativeCall& c) {
    ScriptObject* self = c.thisValue.AsObject();
    if (!self || !dynamic_cast<PrintJobPeer*>(self->GetNativePeer())) return nullptr;
    return PrintStateOf(c.interp)->job->JobOf(self);
}

// What start and addPage answer a receiver without the job.
ScriptAtom NoPrintJob(NativeCall& c) { return c.interp.Version() >= 9 ? ScriptAtom::Boolean(false) : ScriptAtom(); }

// A size in points: trunc(value * 72 / resolution + 0.5); 0 before the dialog. A PrintJob
// that does not own the player's job (a second one, or one whose job ended) has no sizes.
ScriptAtom PrintJobPoints(NativeCall& c, int32_t PrintSettings::*size, bool horizontal) {
    PrintJobRecord* job = OwnedPrintJob(c);
    if (!job) return ScriptAtom();
    if (!job->printInfo) return ScriptAtom::Int(0);
    const PrintSettings& settings = job->printInfo->settings;
    const double resolution = horizontal ? settings.resolutionX : settings.resolutionY;
    if (!(resolution > 0)) return ScriptAtom::Int(0);
    return ScriptAtom::Number(std::trunc(settings.*size * double(kPointsPerInch) / resolution + 0.5));
}

ScriptAtom PrintJobStart(NativeCall& c) {
    PrintJobRecord* job = OwnedPrintJob(c);
    if (!job) return NoPrintJob(c);
    std::shared_ptr<PrintJobState> state = PrintStateOf(c.interp);
    PlayerPrintJob& home = *state->job;
    if (job->jobState == PrintJobRecord::kCreated && state->dialog) {
        PrintSettings settings;
        home.printing = true;
        const bool accepted = state->dialog(&settings);
        // The job may have ended while the dialog ran: the call is cut off without an answer,
        // the chosen document given up.
        if (OwnedPrintJob(c) != job) {
            if (settings.deliver) settings.deliver(false);
            return ScriptAtom();
        }
        std::unique_ptr<PrintPageRenderer> renderer;
        if (accepted) {
            renderer = OpenPrintDocument(settings);
        } else if (settings.deliver) {
            settings.deliver(false);
        }
        if (renderer) {
            settings.deliver = nullptr;  // the renderer delivers the document
            job->printInfo = std::make_unique<PlatformPrintInfo>();
            job->printInfo->settings = std::move(settings);
            job->platformJob = std::move(renderer);
            job->jobState = PrintJobRecord::kStarted;
            // An open job holds the frames until it ends, with its run of actions at the latest.
            return ScriptAtom::Boolean(true);
        }
    }
    home.EndPrintJob(false);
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

// printArea: an object with xMin, xMax, yMin and yMax, each taken as the number it stands for,
// the maxima not below the minima.
bool PrintAreaArg(NativeCall& c, SRECT* area) {
    ScriptObject* o = c.Arg(1).AsObject();
    if (!o) return false;
    double v[4];
    const char* names[4] = {"xMin", "xMax", "yMin", "yMax"};
    for (int i = 0; i < 4; ++i) {
        ScriptAtom m;
        if (!c.interp.GetMember(o, c.interp.Name(names[i]), &m)) return false;
        v[i] = c.interp.ToNumber(m);
    }
    if (!(v[1] >= v[0]) || !(v[3] >= v[2])) return false;
    auto twips = [](double px) { return TruncInt32(std::trunc(px) * 20); };
    *area = SRECT::Make(twips(v[0]), twips(v[1]), twips(v[2]), twips(v[3]));
    return true;
}

// The options' printAsBitmap, when they are an object that has it.
bool PrintAsBitmapOption(NativeCall& c) {
    ScriptObject* options = c.args.size() >= 3 ? c.Arg(2).AsObject() : nullptr;
    ScriptAtom v;
    return options && c.interp.GetMember(options, c.interp.Name("printAsBitmap"), &v) && c.interp.ToBoolean(v);
}

ScriptAtom PrintJobAddPage(NativeCall& c) {
    PrintJobRecord* job = OwnedPrintJob(c);
    if (!job) return NoPrintJob(c);
    auto fail = [&] {
        PrintStateOf(c.interp)->job->EndPrintJob(false);
        return ScriptAtom::Boolean(false);
    };
    ClipHost* clips = c.interp.Clips();
    if (job->jobState != PrintJobRecord::kStarted || !job->platformJob || !clips) return fail();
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
        job->printInfo->timeline = ClipRef(target);
        job->printInfo->timelineWasPlaying = target->IsPlaying();
        job->savedFrame = uint32_t(current);
    }
    // The page is the paper's whole area, the clip drawn from its corner.
    uint32_t flags = PrintAsBitmapOption(c) ? uint32_t(kPrintAsBitmap) : 0u;
    PrintRect printable;
    cairo_t* cr = job->platformJob->BeginPage(&flags, &printable);
    int32_t width = 0, height = 0;
    PrintPageRenderer* asBitmap = (flags & kPrintAsBitmap) ? job->platformJob.get() : nullptr;
    if (!cr) return fail();
    // The clip is drawn one pixel a point, in the renderer's device units.
    cairo_save(cr);
    const double unit = job->platformJob->unitsPerInch / kPointsPerInch;
    if (!asBitmap) cairo_scale(cr, unit, unit);
    const bool drawn = clips->PrintPage(target, hasArea ? &area : nullptr, frame, cr, asBitmap, &width, &height);
    cairo_restore(cr);
    if (!drawn) return fail();
    if (!job->platformJob->EndPage()) return fail();
    ++job->pageCount;
    return ScriptAtom::Boolean(true);
}

}  // namespace

void SetPrintDialog(Interpreter& in, PrintDialog dialog) { PrintStateOf(in)->dialog = std::move(dialog); }

void SetPrintJobHome(Interpreter& in, std::shared_ptr<PlayerPrintJob> job) {
    if (!job) return;
    std::shared_ptr<PrintJobState> state = PrintStateOf(in);
    state->job = std::move(job);
    RestoreThroughClips(in, *state->job);
}

PlayerPrintJob& PrintJobHome(Interpreter& in) { return *PrintStateOf(in)->job; }

namespace {

ScriptAtom ConstructPrintJob(NativeCall& c) {
    ScriptObject* o = c.thisValue.AsObject();
    if (!c.construct || !o || o->GetNativePeer() || o->Kind() != ObjectKind::kPlain) return ScriptAtom();
    std::shared_ptr<PrintJobState> state = PrintStateOf(c.interp);
    auto peer = NewPeer<PrintJobPeer>(c.interp.Heap());
    peer->state = state;
    o->SetKind(ObjectKind::kPrintJob);
    o->SetNativePeer(peer);
    // The first PrintJob while the player has no job owns the next one.
    state->job->Create(o, false);
    ShowInstance(c.interp, o);
    return ScriptAtom();
}

ScriptAtom PrintJobSend(NativeCall& c) {
    if (OwnedPrintJob(c)) PrintStateOf(c.interp)->job->EndPrintJob(false);
    return ScriptAtom();
}

ScriptAtom PaperHeight(NativeCall& c) { return PrintJobPoints(c, &PrintSettings::paperHeight, false); }
ScriptAtom PaperWidth(NativeCall& c) { return PrintJobPoints(c, &PrintSettings::paperWidth, true); }
ScriptAtom PageHeight(NativeCall& c) { return PrintJobPoints(c, &PrintSettings::pageHeight, false); }
ScriptAtom PageWidth(NativeCall& c) { return PrintJobPoints(c, &PrintSettings::pageWidth, true); }

ScriptAtom PrintJobOrientation(NativeCall& c) {
    PrintJobRecord* job = OwnedPrintJob(c);
    if (!job || !job->printInfo) return ScriptAtom();
    return ScriptAtom::Utf8(job->printInfo->settings.portrait ? "portrait" : "landscape");
}

}  // namespace

namespace natives {

// The constructor (0), the getters of paperHeight, paperWidth, pageHeight, pageWidth and
// orientation (1, 3, 5, 7, 9; their setters do nothing) and start, addPage and send (100 to
// 102).
ScriptAtom PrintJobNativeProc(NativeCall& c) {
    static constexpr NativeIndexEntry kEntries[] = {
        {0, ConstructPrintJob},    {1, PaperHeight},       {3, PaperWidth},    {5, PageHeight}, {7, PageWidth},
        {9, PrintJobOrientation},  {100, PrintJobStart},   {101, PrintJobAddPage}, {102, PrintJobSend},
    };
    return CallIndexed(c, kEntries);
}

void InstallPrintJob(Interpreter& in) {
    ScriptObject* proto = in.NewObject();
    std::weak_ptr<PrintJobState> state = PrintStateOf(in);
    RestoreThroughClips(in, *PrintStateOf(in)->job);
    NativeClassIn(in, in.Global(), "PrintJob", proto, kPrintJobClass, 0);
    SetNatives(in, proto, kPrintJobClass, "7start,7addPage,7send", 100, kHidden);
    SetNativeAccessors(in, proto, kPrintJobClass, "paperHeight,paperWidth,pageHeight,pageWidth,orientation", 1, kHidden);
    // A job still open when its run of actions is over is finished.
    in.AddActionsEndService([state] {
        if (std::shared_ptr<PrintJobState> s = state.lock()) s->job->EndPrintJob(true);
    });
    // The interpreter goes as its player resets: what a started job collected is printed, and
    // nothing of the going movie is touched.
    in.AddTeardown([state] {
        std::shared_ptr<PrintJobState> s = state.lock();
        if (!s) return;
        PlayerPrintJob& job = *s->job;
        const bool wasResetting = job.resetting;
        job.resetting = true;
        job.EndPrintJob(false);
        job.resetting = wasResetting;
        job.restoreTimeline = nullptr;
    });
}

}  // namespace natives
}  // namespace avm1
