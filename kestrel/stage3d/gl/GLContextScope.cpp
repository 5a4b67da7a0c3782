/*
 * Brackets a batch of GL calls: the constructor takes the host's lock, compares the shared use
 * record with this scope's kind and owner, and asks the host to make the context current, and the
 * destructor gives these back. When the host has a tracker, its section stays locked for the
 * scope's whole life, so a scope on another thread cannot read or replace the record meanwhile.
 * The caller has to test failed() before it issues GL calls.
 */
#include "kestrel/stage3d/gl/GLContextScope.h"

#include "kestrel/stage3d/gl/GLContextHost.h"

namespace kestrel_stage3d {

GLContextScope::GLContextScope(GLContextHost* host, int32_t kind, const void* owner, int32_t partnerKind,
                               const void* partnerOwner, bool force)
    : host_(host)
{
    if (!host_)
        return;
    notLocked_ = !host_->Lock();
    tracker_ = host_->UseTracker();
    bool changed = force;
    if (tracker_) {
        tracker_->section.lock();
        tracker_->section.registerHold();
        const int32_t trackedKind = tracker_->kind;
        const void* trackedOwner = tracker_->owner;
        if (partnerKind == kGLUseNoPartner) {
            changed = trackedKind != kind || trackedOwner != owner || force;
            if (kind != kGLUsePassive) {
                tracker_->kind = kind;
                tracker_->owner = owner;
            }
        } else {
            // The partner's own turn (drawing after resource work of the same back end, or the
            // reverse) leaves the record and the cache alone.
            const bool partnerHeld = trackedKind == partnerKind && trackedOwner == partnerOwner;
            const bool selfHeld = trackedKind == kind && trackedOwner == owner;
            // With a record of (6, A), a scope of kind 5 and owner A whose partner is (6, A) gets
            // false unless force is set, and the record stays at 6.
            changed = !(partnerHeld || selfHeld) || force;
            if (!partnerHeld && kind != kGLUsePassive) {
                tracker_->kind = kind;
                tracker_->owner = owner;
            }
        }
    }
    ownerChanged_ = changed;
    if (notLocked_) {
        failed_ = true;
        return;
    }
    failed_ = !host_->MakeCurrent(ownerChanged_);
}

GLContextScope::~GLContextScope()
{
    if (!host_)
        return;
    // DoneCurrent answers a MakeCurrent that succeeded. The section is then released before the
    // host's lock, the reverse of the order they were taken in.
    if (!notLocked_ && !failed_)
        host_->DoneCurrent();
    if (tracker_) {
        tracker_->section.unregisterHold();
        tracker_->section.unlock();
    }
    if (!notLocked_)
        host_->Unlock();
}

}  // namespace kestrel_stage3d
