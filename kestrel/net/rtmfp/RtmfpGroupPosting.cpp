// A group's posts: the records by id, fetching announced posts from one holder at a time,
// announcing what this peer holds to each neighbor in turn, and forgetting records once old.
#include <cstring>
#include <initializer_list>

#include "kestrel/net/rtmfp/RtmfpCryptoAdapter.h"
#include "kestrel/net/rtmfp/RtmfpGroup.h"
#include "kestrel/net/rtmfp/RtmfpGroupHub.h"
#include "kestrel/net/rtmfp/RtmfpInstance.h"
#include "kestrel/net/rtmfp/RtmfpNeighbor.h"
#include "kestrel/net/rtmfp/RtmfpPost.h"
#include "kestrel/net/rtmfp/RtmfpTimer.h"

// Each record is stripped before the containers let go of it, because someone else may still hold
// a reference; a surviving post then has no retry pending and keeps no neighbor.
void RtmfpGroup::ClearPosts()
{
    posts_.ForEachEntry(
        [](RtmfpRefObject*, RtmfpRefObject* value, void*) {
            auto* post = static_cast<RtmfpPost*>(value);
            post->CancelRetry();
            post->SetRequester(nullptr);
            post->holders.Clear();
            return true;
        },
        nullptr);
    posts_.Clear();
    fetchQueue_.Clear();
    postExpiry_.Clear();
    // Iterates over the addresses of the members so that RtmfpDrop acts on the fields themselves,
    // not on copies.
    for (RtmfpTimer** timer : {&fetchTimer_, &announceTimer_, &postExpiryTimer_}) {
        if (*timer) (*timer)->Cancel();
        RtmfpDrop(*timer);
    }
}

bool RtmfpGroup::Post(const uint8_t* bytes, uint32_t length, bool keepLocal)
{
    // Null bytes are accepted only with length 0, which makes an empty post.
    if (closed_ || (!bytes && length)) return false;
    return ReceivePost(bytes, length, nullptr, keepLocal);
}

// Returns a borrowed pointer: the map and the expiry list hold the references, so a caller that
// runs callbacks must retain the post, as ReceivePost does.
RtmfpPost* RtmfpGroup::FindPost(const uint8_t* id, uint32_t length, bool create)
{
    if (!id || length != RtmfpPost::kIdLength) return nullptr;
    RtmfpBuffer key(id, length);
    auto* post = static_cast<RtmfpPost*>(posts_.Get(&key));
    if (post || !create) return post;
    const uint64_t now = instance_->Now();
    post = new RtmfpPost(this, id, now);
    // Both containers must take the record. If the list refuses it after the map took it, the
    // Remove below undoes the first step.
    const bool stored = posts_.Put(post, post->id) && postExpiry_.PushBack(post) > 0;
    post->Release();
    if (!stored) {
        posts_.Remove(&key);
        return nullptr;
    }
    // One timer serves all records. They are appended in order of creation, so the front is always
    // the next to expire and later records need no timer of their own.
    if (!postExpiryTimer_)
        postExpiryTimer_ = instance_->CreateTimer(RtmfpPost::kLifetime, 0, PostExpiryTimer, this, true);
    return post;
}

// The id is the hash of the content, so equal bytes from several neighbors end in one record. A
// null sender means a local post.
bool RtmfpGroup::ReceivePost(const uint8_t* bytes, uint32_t length, RtmfpNeighbor* from, bool keepLocal)
{
    if (closed_) return false;
    uint8_t digest[RtmfpCryptoAdapter::kHashSize];
    // Gives Hash a valid address when an empty post comes with a null pointer.
    static const uint8_t kNothing = 0;
    if (!instance_->GetCryptoAdapter()->Hash(bytes ? bytes : &kNothing, length, digest)) return false;
    RtmfpPost* post = FindPost(digest, RtmfpPost::kIdLength, true);
    if (!post) return false;
    RtmfpReleasePool pool;
    pool.Add(Retain(this));
    pool.Add(Retain(post));
    bool passOn;
    if (from) {
        post->holders.Insert(from);
        // A repeat from a neighbor only adds it to the holders; the application is not called
        // again.
        if (post->HasBytes()) return true;
        passOn = delegate_->PostReceived(this, context_, bytes, length);
        // The delegate may have closed the group during the call, and nothing must be stored after
        // that.
        if (closed_) return false;
    } else {
        passOn = !keepLocal;
    }
    // Checked again because a local post skips the earlier test and the delegate call may have led
    // to the same post being stored. The bytes are kept even when passOn is false, so later copies
    // are recognised.
    if (!post->HasBytes()) {
        post->bytes = new RtmfpBuffer(bytes, length);
        post->flags |= RtmfpPost::kHasBytes;
        post->CancelRetry();
        post->SetRequester(nullptr);
    }
    if (passOn) {
        for (int32_t h = announceList_.FirstHandle(); h > 0; h = announceList_.Next(h))
            static_cast<RtmfpNeighbor*>(announceList_.Get(h))->QueuePostAnnouncement(post);
        if (!announceTimer_) StartAnnounceTimer();
    }
    return true;
}

void RtmfpGroup::StartAnnounceTimer()
{
    // Spreads the delay over half to one and a half times the constant: if it were 100, the result
    // would lie between 50 and 149.
    const uint32_t delay = kAnnounceDelay / 2 + hub_->Random() % kAnnounceDelay;
    announceTimer_ = instance_->CreateTimer(delay, 0, AnnounceTimer, this, true);
}

void RtmfpGroup::AnnounceTimer(RtmfpTimer* timer, uint64_t, void* user)
{
    auto* group = static_cast<RtmfpGroup*>(user);
    if (group->closed_) return;
    RtmfpReleasePool pool;
    pool.Add(Retain(group));
    RtmfpHandleList& list = group->announceList_;
    for (int32_t h = list.FirstHandle(); h > 0; h = list.Next(h)) {
        auto* neighbor = static_cast<RtmfpNeighbor*>(list.Get(h));
        pool.Add(Retain(neighbor));
        // One neighbor is served per tick. It then moves to the back, so the next tick starts with
        // the others.
        if (neighbor->AnnouncePosts() > 0) {
            if (group->closed_) return;
            // Looked up again, since AnnouncePosts may have changed the list.
            const int32_t at = list.Find(neighbor);
            if (at > 0) list.MoveToBack(at);
            timer->RescheduleAfter(kAnnounceDelay / 2 + group->hub_->Random() % kAnnounceDelay);
            return;
        }
    }
    // Nobody had anything left to announce. Dropping the timer lets ReceivePost start a new one
    // with the next post.
    if (group->announceTimer_ == timer) RtmfpDrop(group->announceTimer_);
}

void RtmfpGroup::PostExpiryTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* group = static_cast<RtmfpGroup*>(user);
    RtmfpHandleList& list = group->postExpiry_;
    while (auto* post = static_cast<RtmfpPost*>(list.First())) {
        const uint64_t end = post->created + RtmfpPost::kLifetime;
        if (RtmfpTimeBefore(now, end)) {
            // The front is the oldest record, so the rest cannot be due either. With records
            // created at 0 and 5, the run at kLifetime removes the first and sets the timer to 5 +
            // kLifetime.
            timer->SetDue(end);
            return;
        }
        // The list and the map may hold the last references, and the record is still used after
        // both let go.
        post->Retain();
        list.PopFront();
        if (group->posts_.Get(post->id) == post) group->posts_.Remove(post->id);
        post->CancelRetry();
        post->holders.Clear();
        post->SetRequester(nullptr);
        post->Release();
    }
    if (group->postExpiryTimer_ == timer) RtmfpDrop(group->postExpiryTimer_);
}

void RtmfpGroup::QueueFetch(RtmfpPost* post)
{
    const uint64_t now = instance_->Now();
    // The kQueued flag keeps a post from entering the queue twice, however many neighbors announce
    // it.
    if (!post || closed_ || !post->CanFetch(now) || (post->flags & RtmfpPost::kQueued)) return;
    if (fetchQueue_.PushBack(post) <= 0) return;
    post->flags |= RtmfpPost::kQueued;
    if (!fetchTimer_) fetchTimer_ = instance_->CreateTimer(kFetchDelay, 0, FetchTimer, this, true);
}

void RtmfpGroup::FetchTimer(RtmfpTimer* timer, uint64_t now, void* user)
{
    auto* group = static_cast<RtmfpGroup*>(user);
    RtmfpReleasePool pool;
    pool.Add(Retain(group));
    // Moves the member's reference into kept while the queue is worked off. Each way out either
    // puts it back or releases it.
    RtmfpTimer* kept = group->fetchTimer_ == timer ? group->fetchTimer_ : nullptr;
    group->fetchTimer_ = nullptr;
    if (group->closed_) {
        RtmfpRefObject::Release(kept);
        return;
    }
    while (auto* post = static_cast<RtmfpPost*>(group->fetchQueue_.First())) {
        // Counted from the creation of the record, not from its queueing, so an older post is due
        // as soon as the timer fires.
        const uint64_t due = post->created + kFetchDelay;
        if (RtmfpTimeBefore(now, due)) {
            timer->SetDue(due);
            group->fetchTimer_ = kept;
            return;
        }
        pool.Add(Retain(post));
        group->fetchQueue_.PopFront();
        group->TryFetch(post, now);
    }
    RtmfpRefObject::Release(kept);
}

// Asks the first fetch source that holds the post and accepts the request, then moves it to the
// back to spread the load. The flag stays set after a successful request, so QueueFetch ignores
// the post meanwhile; it is cleared here only when nobody could be asked.
void RtmfpGroup::TryFetch(RtmfpPost* post, uint64_t now)
{
    if (!post->CanFetch(now)) return;
    for (int32_t h = fetchSources_.FirstHandle(); h > 0; h = fetchSources_.Next(h)) {
        auto* neighbor = static_cast<RtmfpNeighbor*>(fetchSources_.Get(h));
        if (!post->holders.Contains(neighbor) || !neighbor->RequestPost(post)) continue;
        fetchSources_.MoveToBack(h);
        return;
    }
    post->flags &= static_cast<uint8_t>(~RtmfpPost::kQueued);
}
