#include "kestrel/debugger/telemetry/TlmMetricFilter.h"

#include <cstring>

namespace {

// ".rend.*", ".rend." and ".rend" are the same query.
size_t EffectiveLength(const char* name) {
    size_t n = std::strlen(name);
    if (n > 0 && name[n - 1] == '*') n--;
    if (n > 0 && name[n - 1] == '.') n--;
    return n;
}

// Per-node overhead counted in the size estimate.
constexpr int64_t kNodeOverhead = 32;

}  // namespace

TlmMetricFilter::TlmMetricFilter() : root_(std::make_unique<Node>()) {
    root_->segment = "*";
    Size();
}

TlmMetricFilter::~TlmMetricFilter() = default;

TlmMetricFilter::Fit TlmMetricFilter::Classify(const Node* node, bool isRoot, const char* name, size_t n) {
    if (isRoot) return name[0] == '*' ? Fit::kExact : Fit::kPrefix;
    size_t L = node->segment.size();
    if (n < L || std::memcmp(name, node->segment.data(), L) != 0) return Fit::kNone;
    if (n == L) return Fit::kExact;
    return name[L] == '.' ? Fit::kPrefix : Fit::kNone;
}

bool TlmMetricFilter::MatchAt(const Node* node, bool isRoot, const char* name, size_t n, bool* found) {
    for (; node; node = node->next.get()) {
        Fit fit = Classify(node, isRoot, name, n);
        if (fit == Fit::kNone) continue;
        *found = true;
        if (fit == Fit::kExact) return node->enabled;
        size_t skip = isRoot ? 0 : node->segment.size() + 1;
        bool childFound = false;
        bool answer = MatchAt(node->child.get(), false, name + skip, n - skip, &childFound);
        return childFound ? answer : node->enabled;
    }
    *found = false;
    return false;
}

bool TlmMetricFilter::Match(const char* name) const {
    if (!name) return root_->enabled;
    bool found = false;
    bool answer = MatchAt(root_.get(), true, name, EffectiveLength(name), &found);
    return found ? answer : root_->enabled;
}

std::unique_ptr<TlmMetricFilter::Node> TlmMetricFilter::Chain(const char* name, size_t n, bool parentState,
                                                               bool enabled) {
    const char* dot = static_cast<const char*>(std::memchr(name, '.', n));
    size_t L = dot ? static_cast<size_t>(dot - name) : n;
    auto node = std::make_unique<Node>();
    node->segment.assign(name, L);
    if (!dot || L + 1 >= n) {
        node->enabled = enabled;
        return node;
    }
    node->enabled = parentState;
    node->child = Chain(name + L + 1, n - L - 1, parentState, enabled);
    return node;
}

TlmMetricFilter::Edit TlmMetricFilter::SetAt(Node* node, bool isRoot, const char* name, size_t n, bool enabled) {
    Edit edit;
    // 1. Find the node this name runs through.
    Fit fit = Fit::kNone;
    for (; node; node = isRoot ? nullptr : node->next.get()) {
        fit = Classify(node, isRoot, name, n);
        if (fit != Fit::kNone) break;
    }
    if (!node) return edit;
    edit.found = true;
    // 2. Exact: the node takes the state and loses its subtree.
    if (fit == Fit::kExact) {
        edit.changed = node->enabled != enabled || node->child != nullptr;
        edit.collapsed = edit.changed;
        node->enabled = enabled;
        node->child.reset();
        return edit;
    }
    // 3. Prefix: below it, or a new chain in front of its children.
    size_t skip = isRoot ? 0 : node->segment.size() + 1;
    Edit below = SetAt(node->child.get(), false, name + skip, n - skip, enabled);
    if (!below.found) {
        auto chain = Chain(name + skip, n - skip, node->enabled, enabled);
        chain->next = std::move(node->child);
        node->child = std::move(chain);
        edit.changed = true;
        return edit;
    }
    edit.changed = below.changed;
    if (below.collapsed) {
        bool uniform = true;
        for (Node* c = node->child.get(); c; c = c->next.get())
            if (c->enabled != node->enabled || c->child) uniform = false;
        if (uniform) {
            node->child.reset();
            edit.collapsed = true;
        }
    }
    return edit;
}

void TlmMetricFilter::Set(const char* name, bool enabled) {
    if (!name) return;
    if (SetAt(root_.get(), true, name, EffectiveLength(name), enabled).changed) changeCount_++;
}

bool TlmMetricFilter::IsEnabled(const char* name) {
    if (!name) return Match(name);
    std::string_view key(name);
    auto it = cache_.find(key);
    if (it != cache_.end() && it->second.changeCount == changeCount_) return it->second.enabled;
    bool answer = Match(name);
    if (it != cache_.end())
        it->second = Cached{answer, changeCount_};
    else
        cache_.emplace(std::string(key), Cached{answer, changeCount_});
    return answer;
}

int64_t TlmMetricFilter::SizeOf(const Node* node) {
    int64_t size = 0;
    for (; node; node = node->next.get())
        size += static_cast<int64_t>(node->segment.size()) + kNodeOverhead + SizeOf(node->child.get());
    return size;
}

int64_t TlmMetricFilter::Size() {
    if (sizeChangeCount_ != changeCount_) {
        size_ = SizeOf(root_.get());
        sizeChangeCount_ = changeCount_;
    }
    return size_;
}
