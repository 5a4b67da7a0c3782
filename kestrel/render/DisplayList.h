#pragma once
// A display list with the player core's placement operations: it places, moves and removes
// nodes for the timelines, gives each placed sprite its own timeline, and advances the
// registered timelines one frame at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/render/SObject.h"
#include "kestrel/swf/MovieHost.h"

class DisplayList : public MovieHost {
public:
    // Timelines nested deeper than this stop with kErrorTooDeep.
    static constexpr int kMaxNesting = 64;
    static constexpr int kErrorTooDeep = -6;
    // Nodes beyond this many are refused: a movie cannot grow the list without bound.
    static constexpr int kMaxNodes = 100000;

    DisplayList();
    ~DisplayList() override;

    SObject* Root() { return &root_; }
    // The timeline is advanced every frame; not owned.
    void RegisterTimeline(ScriptThread* timeline);
    // One frame of every registered timeline, in registration order.
    void AdvanceFrame();
    // The tree below the root, one node per line: depth, kind, id, matrix, name.
    std::string Describe() const;
    int NodeCount() const { return nodes_; }

    SObject* PlaceObject(SObject* parent, const PlaceInfo& info) override;
    SObject* MoveObject(SObject* parent, const PlaceInfo& info) override;
    void RemoveChildAtDepth(SObject* parent, int32_t depth) override;
    void SetTabIndex(SObject* parent, int32_t depth, int32_t tabIndex) override;
    void SetBackgroundColor(uint32_t rgb) override { backgroundColor = rgb; }
    void BeginRewind(SObject* parent) override;
    void EndRewind(SObject* parent) override;
    void MarkSkipAdvance(SObject* node) override;
    void Halt() override;
    void SetHalted(bool h) override { halted_ = h; }
    bool IsHalted() const override { return halted_; }
    int CheckStack() override { return nesting_ > kMaxNesting ? kErrorTooDeep : 0; }
    void OnTag(ScriptThread* timeline, int code, int32_t length) override;
    void QueueActions(ActionList list, ScriptThread* target, int32_t offset, int32_t length,
                      int32_t fileOffset) override;
    void DecodeAbcBlock(ScriptPlayer* movie, const uint8_t* bytes, int32_t length, bool runNow) override;

    std::function<void(ScriptThread*, int, int32_t)> onTag;
    // What the movie asked for that later layers carry out.
    uint32_t backgroundColor = 0xFFFFFF;
    int corruptReports = 0;
    int refusedPlacements = 0;
    int queuedActions = 0;
    int abcBlocks = 0;

private:
    void Destroy(SObject* node);
    SObject* Parent(SObject* parent) { return parent ? parent : &root_; }

    SObject root_;
    bool halted_ = false;
    int nesting_ = 0;
    int nodes_ = 0;
    std::vector<ScriptThread*> timelines_;
    std::vector<std::unique_ptr<ScriptThread>> retired_;
    // Children set aside while a timeline replays its frames from the start.
    std::vector<std::pair<SObject*, SObject*>> setAside_;
};
