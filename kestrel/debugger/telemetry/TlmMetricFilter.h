#pragma once
// Which metrics the receiver wants: a tree of dotted name segments with an
// on/off state per node, where the deepest node along a name decides.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

class TlmMetricFilter {
public:
    TlmMetricFilter();
    ~TlmMetricFilter();
    TlmMetricFilter(const TlmMetricFilter&) = delete;
    TlmMetricFilter& operator=(const TlmMetricFilter&) = delete;

    void Set(const char* name, bool enabled);
    // The uncached answer.
    bool Match(const char* name) const;
    // The cached answer. Keyed by the name's text, case and all: the tree
    // tells names apart by case, so its cached answers must too.
    bool IsEnabled(const char* name);

    int32_t ChangeCount() const { return changeCount_; }
    // Byte estimate, recomputed only after a change.
    int64_t Size();
    size_t CachedAnswers() const { return cache_.size(); }

private:
    // Names from the receiver may be arbitrarily long, and it may name arbitrarily many
    // families: every walk over the tree is a loop, and a node frees its subtree and its
    // later siblings without recursing.
    struct Node {
        Node() = default;
        ~Node();
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        std::string segment;
        bool enabled = true;
        std::unique_ptr<Node> next;
        std::unique_ptr<Node> child;
    };
    struct Cached {
        bool enabled;
        int32_t changeCount;
    };
    enum class Fit { kNone, kExact, kPrefix };

    static Fit Classify(const Node* node, const char* name, size_t n);
    // The node among `node` and its later siblings the name runs through, with how; null
    // when none does.
    static const Node* Find(const Node* node, const char* name, size_t n, Fit* fit);
    // True when a state changed or nodes were added or deleted.
    static bool SetIn(Node* root, const char* name, size_t n, bool enabled);
    static std::unique_ptr<Node> Chain(const char* name, size_t n, bool parentState, bool enabled);
    static int64_t SizeOf(const Node* node);

    std::unique_ptr<Node> root_;
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, Cached, KeyHash, std::equal_to<>> cache_;
    int32_t changeCount_ = 0;
    int32_t sizeChangeCount_ = -1;
    int64_t size_ = 0;
};
