// What the display objects of scripts ask of the display list that shows them: nodes for the
// objects that script made, and the moves of nodes that follow the scripts' child lists.
#pragma once

#include <cstdint>

class SObject;

namespace kestrel_api {

class DisplayObjectObject;

class DisplayNodeHost {
public:
    virtual ~DisplayNodeHost() = default;
    // A new node without a parent for `object`; null when the list takes no more nodes.
    virtual SObject* CreateNode(DisplayObjectObject* object) = 0;
    // `child` goes under `parent` right after `after` (first when null), leaving its old parent.
    virtual void LinkNode(SObject* child, SObject* parent, SObject* after) = 0;
    // `child` leaves its parent; its node stays, without a parent, while its object lives.
    virtual void UnlinkNode(SObject* child) = 0;
    // A loaded movie's root node leaves its parent; the movie keeps the node. False when it
    // had no parent.
    virtual bool RemoveMovieNode(SObject* node) = 0;
    // After a jump made outside a frame script: the frame scripts of the frames now shown
    // run at once (nothing while frame scripts run or timeline objects are made already).
    virtual void RunFrameScriptsNow() = 0;
    // The script object of a node, null for none.
    virtual DisplayObjectObject* ObjectOfNode(SObject* node) const = 0;
};

} // namespace kestrel_api
