/*
 * Carries one print job from the dialog to the finished document. start claims the player's shared
 * job through home_, runs the dialog and puts the opened renderer into the job's record; addPage
 * draws through that renderer. send, a failed page, the idle watch and the destructor all finish
 * in End, which may run more than once. The shared record can end without a call on this object,
 * so methods ask Job() for it instead of keeping the pointer.
 */
#include "kestrel/api/PrintJobObject.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "kestrel/api/DisplayNodeHost.h"
#include "kestrel/api/DisplayObjectObject.h"
#include "kestrel/api/MachineTimer.h"
#include "kestrel/api/NativeEnv.h"
#include "kestrel/api/PlayerErrorIds.h"
#include "kestrel/platform/host/PrintContext.h"
#include "kestrel/render/PrintOutput.h"
#include "kestrel/render/SObject.h"
#include "vm/core/ErrorIds.h"
#include "vm/core/MethodEnv.h"

using namespace corvex;

namespace kestrel_api {

namespace {

constexpr double kPointsPerInch = 72;
// Bitmap pages are made at no more than this many dots per inch.
constexpr double kBitmapPageMaxResolution = 200;

// Reads a public property by name and converts it as script would. An undefined value becomes NaN,
// which fails the size tests in addPage.
double Number(MethodEnv* env, ScriptObject* o, const char* name)
{
    return env->core()->number(Top(env)->getpublicproperty(o->toAtom(), env->core()->internConstantStringLatin1(name)));
}

// One page: the area fitted into the printable rectangle, as vectors or as one bitmap.
bool PrintPage(SObject* node, const SRECT& area, bool asBitmap, avm1::PrintPageRenderer& renderer)
{
    // BeginPage gets the flags by pointer and may change them, so the choice between bitmap and
    // vectors below tests flags and not asBitmap.
    uint32_t flags = asBitmap ? uint32_t(avm1::kPrintAsBitmap) : 0u;
    avm1::PrintRect printable;
    cairo_t* cr = renderer.BeginPage(&flags, &printable);
    if (!cr)
        return false;
    bool ok = true;
    // An empty area skips the drawing but still begins and ends a page, so it comes out blank.
    if (!area.IsEmpty()) {
        // SRECT holds twips, 20 to a pixel: an area 4000 twips wide gives w = 200.
        const double w = (double(area.xmax) - area.xmin) / 20, h = (double(area.ymax) - area.ymin) / 20;
        const avm1::PrintRect place = avm1::FitPrintArea(w, h, printable);
        if (flags & avm1::kPrintAsBitmap) {
            const double dpi = std::min(renderer.resolutionX, kBitmapPageMaxResolution);
            // From page units to inches to pixels. With 72 units per inch, a place 540 wide on a
            // 600 dpi printer uses 200 dpi and gets 540 / 72 * 200 = 1500 pixels. The minimum of 1
            // keeps a very thin area from asking for a bitmap of no width.
            const int32_t pw = std::max(1, int32_t(std::lround(place.width / renderer.unitsPerInch * dpi)));
            const int32_t ph = std::max(1, int32_t(std::lround(place.height / renderer.unitsPerInch * dpi)));
            ok = renderer.CanCreateBitmap(pw, ph);
            cairo_surface_t* tile = ok ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph) : nullptr;
            if (tile) {
                cairo_t* tc = cairo_create(tile);
                // The printer's dots are the page's pixels: its edges are not smoothed.
                PrintContext::DisableSmoothing(tc);
                // A new ARGB32 surface is transparent, so it is painted white before the node is
                // drawn over it.
                cairo_set_source_rgb(tc, 1, 1, 1);
                cairo_paint(tc);
                // Each axis has its own scale because pw and ph were rounded separately; this way
                // the area fills the tile exactly.
                cairo_scale(tc, pw / w, ph / h);
                ok = cairo_status(tc) == CAIRO_STATUS_SUCCESS && PrintOutput::PrintArea(node, area, tc, std::max(pw / w, ph / h));
                cairo_destroy(tc);
                // The context is destroyed and the surface flushed before PutTile, so that all
                // drawing has reached the pixels it is given.
                cairo_surface_flush(tile);
                ok = ok && renderer.PutTile(tile, place);
                cairo_surface_destroy(tile);
            }
        } else {
            // Vectors use one scale for both axes, taken from the width, and are clipped to the
            // area so that the rest of the sprite stays off the page.
            const double scale = place.width / w;
            cairo_save(cr);
            cairo_translate(cr, place.x, place.y);
            cairo_scale(cr, scale, scale);
            cairo_rectangle(cr, 0, 0, w, h);
            cairo_clip(cr);
            ok = PrintOutput::PrintArea(node, area, cr, scale);
            cairo_restore(cr);
        }
    }
    // EndPage stands first so that the page is closed even when drawing it failed.
    return renderer.EndPage() && ok;
}

// The player's clock; null without one (the job then waits for send or the collector).
IntervalClock* PlayerClock(PlayerAvmCore* core)
{
    IntervalMgr* intervals = MachineTimer::IntervalsOf(core);
    return intervals ? &intervals->Clock() : nullptr;
}

} // namespace

// Collected while holding the player's job: the player no longer held it, so only the pages
// go out.
PrintJobObject::~PrintJobObject()
{
    // With the flag cleared, Release returns at once and does not call keepRunning for an object
    // that is being destroyed.
    held_ = false;
    End();
}

avm1::PrintJobRecord* PrintJobObject::Job() const { return home_ ? home_->JobOf(this) : nullptr; }

void PrintJobObject::End()
{
    // Only a started job becomes ended. Calling send before start leaves the state at kCreated,
    // and start can still be used.
    if (state_ == kStarted)
        state_ = kEnded;
    // Expires the weak pointer held by the frame pump, which then stops before it touches this
    // object.
    watch_.reset();
    if (Job())
        home_->EndPrintJob(false);
    Release();
}

void PrintJobObject::Release()
{
    // held_ pairs each keepRunning(true) with one keepRunning(false), however often End runs.
    if (!held_)
        return;
    held_ = false;
    static_cast<PlayerAvmCore*>(core())->keepRunning(this, false);
}

void PrintJobObject::WatchIdle(MethodEnv* env)
{
    PlayerAvmCore* core = Core(env);
    IntervalClock* clock = PlayerClock(core);
    DisplayNodeHost* host = core->nodeHost();
    if (!clock || !host)
        return;
    // The idle time counts from here, after the dialog has closed, so time spent in the dialog is
    // not charged to the job.
    if (avm1::PrintJobRecord* job = Job())
        job->lastActivityTime = clock->CurrentTime();
    // The pump below captures a bare this pointer, so the object has to be kept alive for as long
    // as the watch exists.
    held_ = true;
    core->keepRunning(this, true);
    watch_ = std::make_shared<bool>(true);
    std::weak_ptr<bool> watch = watch_;
    std::weak_ptr<void> life = core->lifeToken();
    host->AddFramePump([this, core, life, watch] {
        // Both tokens are tested before core or this is used, since either may be gone by the time
        // a frame comes.
        if (life.expired() || watch.expired())
            return false;
        IntervalClock* now = PlayerClock(core);
        if (now)
            home_->EndIdleJob(now->CurrentTime());
        // EndIdleJob may just have finished the job. Job() is then null, and End only has to
        // update the state, drop the watch and release the object.
        if (Job())
            return true;
        End();
        return false;
    });
}

bool PrintJobObject::start(MethodEnv* env, PrintJobObject* self)
{
    // An object gets one attempt: every failure below sets kEnded, so a second start answers false
    // without showing a dialog.
    if (self->state_ != kCreated)
        return false;
    DisplayNodeHost* host = Core(env)->nodeHost();
    // One job at a time for the player, whichever language made it.
    self->home_ = host ? host->printJob : nullptr;
    if (!self->home_ || !self->home_->Create(self, true)) {
        self->state_ = kEnded;
        return false;
    }
    avm1::PlayerPrintJob& home = *self->home_;
    avm1::PrintJobRecord* job = self->Job();
    avm1::PrintSettings settings;
    home.printing = true;
    const bool accepted = host->RunPrintDialog(&settings);
    home.printing = false;
    // The job may have ended while the dialog ran.
    if (self->Job() != job) {
        if (settings.deliver)
            settings.deliver(false);
        self->state_ = kEnded;
        return false;
    }
    std::unique_ptr<avm1::PrintPageRenderer> renderer;
    if (accepted)
        renderer = avm1::OpenPrintDocument(settings);
    else if (settings.deliver)
        settings.deliver(false);
    if (!renderer) {
        self->state_ = kEnded;
        home.EndPrintJob(false);
        return false;
    }
    // Cleared before the two copies below are made, so neither of them keeps the callback.
    settings.deliver = nullptr; // the renderer delivers the document
    self->settings_ = settings;
    self->hasSettings_ = true;
    job->printInfo = std::make_unique<avm1::PlatformPrintInfo>();
    job->printInfo->settings = settings;
    // The record owns the renderer from here on; addPage reaches it through Job().
    job->platformJob = std::move(renderer);
    job->jobState = avm1::PrintJobRecord::kStarted;
    self->state_ = kStarted;
    self->WatchIdle(env);
    return true;
}

void PrintJobObject::addPage(MethodEnv* env, PrintJobObject* self, ScriptObject* spriteObject, ScriptObject* printArea,
                             ScriptObject* options)
{
    if (!spriteObject)
        CallerTop(env)->throwNullArgumentError("sprite");
    // The parameter's type is Sprite, whose instances are display objects.
    auto* sprite = static_cast<DisplayObjectObject*>(spriteObject);
    if (self->state_ != kStarted)
        CallerTop(env)->throwError(PlayerErrorId::kPrintPageNotAdded);
    SObject* node = sprite->ensureNode();
    SRECT area;
    if (printArea) {
        const double x = Number(env, printArea, "x"), y = Number(env, printArea, "y");
        const double w = Number(env, printArea, "width"), h = Number(env, printArea, "height");
        // The limits keep the twips within int32_t: x + w stays below 2e7 pixels, which is 4e8
        // twips. NaN and infinite values are refused before the conversion.
        if (std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0 &&
            std::fabs(x) < 1e7 && std::fabs(y) < 1e7 && w < 1e7 && h < 1e7) {
            area.xmin = int32_t(std::lround(x * kTwipsPerPixel));
            area.ymin = int32_t(std::lround(y * kTwipsPerPixel));
            // The far edge is rounded from the sum: x = 10 and w = 100 give xmin = 200 and xmax =
            // 2200.
            area.xmax = int32_t(std::lround((x + w) * kTwipsPerPixel));
            area.ymax = int32_t(std::lround((y + h) * kTwipsPerPixel));
        }
    } else {
        // Without an area the whole sprite is printed, measured in its own coordinates.
        ScriptObject* bounds = DisplayObjectClass::getBounds(env, sprite, sprite);
        const double x = Number(env, bounds, "x"), y = Number(env, bounds, "y");
        const double w = Number(env, bounds, "width"), h = Number(env, bounds, "height");
        if (w > 0 && h > 0) {
            area.xmin = int32_t(std::lround(x * kTwipsPerPixel));
            area.ymin = int32_t(std::lround(y * kTwipsPerPixel));
            area.xmax = int32_t(std::lround((x + w) * kTwipsPerPixel));
            area.ymax = int32_t(std::lround((y + h) * kTwipsPerPixel));
        }
    }
    bool asBitmap = false;
    if (options) {
        const Atom flag = Top(env)->getpublicproperty(options->toAtom(), env->core()->internConstantStringLatin1("printAsBitmap"));
        // Only the Boolean true counts; 1 or a non-empty string still prints vectors.
        asBitmap = flag == trueAtom;
    }
    avm1::PrintJobRecord* job = self->Job();
    const bool printed = node && job && job->platformJob && !job->platformJob->Cancelled() &&
                         PrintPage(node, area, asBitmap, *job->platformJob);
    // One failed page finishes the whole job. End comes before the throw because nothing after
    // throwError runs, which also means job is not null below.
    if (!printed) {
        self->End();
        CallerTop(env)->throwError(PlayerErrorId::kPrintPageNotAdded);
    }
    ++self->pages_;
    ++job->pageCount;
    // Each printed page starts the idle time again.
    if (IntervalClock* clock = PlayerClock(Core(env)))
        job->lastActivityTime = clock->CurrentTime();
}

void PrintJobObject::send(MethodEnv*, PrintJobObject* self) { self->End(); }

namespace {
// Converts printer dots to points: 5100 dots at 600 per inch are 5100 * 72 / 600 = 612.
int32_t Points(int32_t units, double resolution) { return int32_t(std::lround(units * kPointsPerInch / resolution)); }
} // namespace

int32_t PrintJobObject::get_paperWidth(MethodEnv*, PrintJobObject* self)
{
    // Reads this object's own copy of the settings, so the sizes stay available after the job has
    // ended.
    return !self->hasSettings_ ? 0 : Points(self->settings_.paperWidth, self->settings_.resolutionX);
}

int32_t PrintJobObject::get_paperHeight(MethodEnv*, PrintJobObject* self)
{
    return !self->hasSettings_ ? 0 : Points(self->settings_.paperHeight, self->settings_.resolutionY);
}

int32_t PrintJobObject::get_pageWidth(MethodEnv*, PrintJobObject* self)
{
    return !self->hasSettings_ ? 0 : Points(self->settings_.pageWidth, self->settings_.resolutionX);
}

int32_t PrintJobObject::get_pageHeight(MethodEnv*, PrintJobObject* self)
{
    return !self->hasSettings_ ? 0 : Points(self->settings_.pageHeight, self->settings_.resolutionY);
}

String* PrintJobObject::get_orientation(MethodEnv* env, PrintJobObject* self)
{
    return env->core()->internConstantStringLatin1(self->settings_.portrait ? "portrait" : "landscape");
}

} // namespace kestrel_api
