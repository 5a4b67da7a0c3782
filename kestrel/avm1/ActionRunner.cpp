#include "kestrel/avm1/ActionRunner.h"

#include <cmath>
#include <strings.h>

#include "kestrel/render/DisplayList.h"
#include "kestrel/render/SObject.h"
#include "kestrel/swf/ScriptPlayer.h"

namespace avm1 {

namespace {

constexpr double kTwipsPerPixel = 20.0;

} // namespace

ActionRunner::ActionRunner(DisplayList& list, ScriptThread* root, Interpreter::Output trace)
    : list_(list), root_(root), interp_(std::move(trace))
{
    interp_.SetClipHost(this);
}

ActionRunner::~ActionRunner() = default;

int32_t ActionRunner::RunQueued()
{
    int32_t ran = 0;
    // Init actions go first, also those queued while a frame block runs.
    for (;;) {
        ::ActionList* list = list_.initActions.head ? &list_.initActions : list_.frameActions.head ? &list_.frameActions : nullptr;
        if (!list)
            break;
        ActionNode* node = list->head;
        const uint8_t* data = node->data;
        const int32_t length = node->length;
        ScriptThread* target = node->target;
        // The node leaves its list before it runs: a block may queue more.
        list->PopAndDestroy();
        if (!data || !target || target->closed)
            continue;
        int32_t version = target->movie ? target->movie->version : 10;
        ++ran;
        if (!interp_.RunBlock(data, length, version, target)) {
            // A limit or malformed code stopped everything that ran: what was queued goes too.
            ++aborts_;
            list_.initActions.Clear();
            list_.frameActions.Clear();
            interp_.ClearAbort();
            break;
        }
    }
    interp_.CollectIfGrown();
    return ran;
}

SObject* ActionRunner::NodeOf(ScriptThread* clip) { return clip && !clip->closed ? clip->rootObject : nullptr; }

ScriptThread* ActionRunner::ThreadOf(SObject* node)
{
    if (!node)
        return nullptr;
    if (node->ownThread)
        return node->ownThread;
    ScriptThread* root = Root();
    if (root && node == root->rootObject)
        return root;
    return nullptr;
}

ScriptThread* ActionRunner::Root()
{
    if (ScriptThread* root = root_.get())
        return root;
    // Level 0: the timeline of the display list's first child.
    for (SObject* c = list_.Root()->firstChild; c; c = c->nextSibling)
        if (!c->destroyed && c->thread && !c->thread->closed)
            return c->thread;
    return nullptr;
}

ScriptThread* ActionRunner::Parent(ScriptThread* clip)
{
    if (!clip || clip == Root())
        return nullptr;
    SObject* node = NodeOf(clip);
    for (SObject* p = node ? node->parent : nullptr; p; p = p->parent)
        if (ScriptThread* t = ThreadOf(p))
            return t;
    return nullptr;
}

ScriptThread* ActionRunner::Child(ScriptThread* clip, const std::string& name, bool caseSensitive)
{
    SObject* node = NodeOf(clip);
    if (!node || name.empty())
        return nullptr;
    for (SObject* c = node->firstChild; c; c = c->nextSibling) {
        if (c->destroyed || c->name.empty())
            continue;
        bool same = caseSensitive ? c->name == name : strcasecmp(c->name.c_str(), name.c_str()) == 0;
        if (same)
            if (ScriptThread* t = ThreadOf(c))
                return t;
    }
    return nullptr;
}

void ActionRunner::ChildNames(ScriptThread* clip, std::vector<std::string>* names)
{
    SObject* node = NodeOf(clip);
    for (SObject* c = node ? node->firstChild : nullptr; c; c = c->nextSibling)
        if (!c->destroyed && !c->name.empty() && ThreadOf(c))
            names->push_back(c->name);
}

void ActionRunner::Play(ScriptThread* clip) { clip->Play(true); }

void ActionRunner::Stop(ScriptThread* clip) { clip->Stop(); }

void ActionRunner::GotoFrame(ScriptThread* clip, int32_t frame, bool play)
{
    if (clip->frameCount > 0 && frame >= clip->frameCount)
        frame = clip->frameCount - 1;
    clip->GotoFrameAndStop(std::max(frame, 0));
    if (play)
        clip->Play(false);
}

bool ActionRunner::GotoLabel(ScriptThread* clip, const std::string& label, bool play)
{
    int32_t version = clip->movie ? clip->movie->version : 10;
    int frame = clip->FindFrameLabel(label.c_str(), 0, version >= 7);
    if (frame < 0)
        return false;
    GotoFrame(clip, frame, play);
    return true;
}

void ActionRunner::NextFrame(ScriptThread* clip)
{
    GotoFrame(clip, clip->currentFrame + 1 < clip->frameCount ? clip->currentFrame + 1 : clip->currentFrame, false);
}

void ActionRunner::PrevFrame(ScriptThread* clip) { GotoFrame(clip, clip->currentFrame > 0 ? clip->currentFrame - 1 : 0, false); }

ScriptAtom ActionRunner::GetProperty(ScriptThread* clip, int32_t index)
{
    SObject* node = NodeOf(clip);
    if (!node)
        return ScriptAtom();
    switch (index) {
    case kPropX:
        return ScriptAtom::Number(node->matrix.tx / kTwipsPerPixel);
    case kPropY:
        return ScriptAtom::Number(node->matrix.ty / kTwipsPerPixel);
    case kPropXScale:
        return ScriptAtom::Number(node->xScale);
    case kPropYScale:
        return ScriptAtom::Number(node->yScale);
    case kPropRotation:
        return ScriptAtom::Number(node->rotation);
    case kPropCurrentFrame:
        return ScriptAtom::Int(std::max(clip->currentFrame, 0) + 1);
    case kPropTotalFrames:
    case kPropFramesLoaded:
        return ScriptAtom::Int(clip->frameCount);
    case kPropVisible:
        return ScriptAtom::Boolean(!(node->flags & SObject::kVisible) ? true : true);
    case kPropAlpha:
        return ScriptAtom::Int(100);
    case kPropName:
        return ScriptAtom::Utf8(node->name.c_str());
    case kPropTarget:
        return ScriptAtom::Utf8(TargetPath(clip, false).c_str());
    case kPropWidth:
        return ScriptAtom::Number((node->bounds.xmax - node->bounds.xmin) / kTwipsPerPixel);
    case kPropHeight:
        return ScriptAtom::Number((node->bounds.ymax - node->bounds.ymin) / kTwipsPerPixel);
    default:
        return ScriptAtom();
    }
}

void ActionRunner::SetProperty(ScriptThread* clip, int32_t index, const ScriptAtom& value, double number)
{
    SObject* node = NodeOf(clip);
    if (!node)
        return;
    const bool finite = std::isfinite(number);
    switch (index) {
    case kPropX:
    case kPropY:
        if (!finite)
            return;
        (index == kPropX ? node->matrix.tx : node->matrix.ty) = int32_t(std::trunc(number * kTwipsPerPixel));
        node->Modify();
        break;
    case kPropName:
        if (value.IsString())
            node->name = value.AsString()->ToUTF8();
        break;
    default:
        // The other display properties come with the clip methods; nothing is stored.
        break;
    }
}

std::string ActionRunner::TargetPath(ScriptThread* clip, bool dotted)
{
    std::vector<std::string> parts;
    ScriptThread* root = Root();
    for (ScriptThread* t = clip; t && t != root; t = Parent(t)) {
        SObject* node = NodeOf(t);
        parts.push_back(node ? node->name : std::string());
    }
    std::string out = dotted ? "_level0" : "";
    for (size_t i = parts.size(); i-- > 0;)
        out += (dotted ? "." : "/") + parts[i];
    return out.empty() ? "/" : out;
}

} // namespace avm1
