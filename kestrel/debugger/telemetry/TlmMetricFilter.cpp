#include "kestrel/debugger/telemetry/TlmMetricFilter.h"

#include <cstring>
#include <vector>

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

TlmMetricFilter::Node::~Node() {
    // Everything still to free waits on one list through `next`; a node's children join its
    // front before the node goes, so no node is freed with links of its own.
    std::unique_ptr<Node> pending = std::move(next);
    auto join = [&pending](std::unique_ptr<Node> chain) {
        if (!chain) return;
        Node* tail = chain.get();
        while (tail->next) tail = tail->next.get();
        tail->next = std::move(pending);
        pending = std::move(chain);
    };
    join(std::move(child));
    while (pending) {
        std::unique_ptr<Node> node = std::move(pending);
        pending = std::move(node->next);
        join(std::move(node->child));
    }
}

TlmMetricFilter::Fit TlmMetricFilter::Classify(const Node* node, const char* name, size_t n) {
    size_t L = node->segment.size();
    if (n < L || std::memcmp(name, node->segment.data(), L) != 0) return Fit::kNone;
    if (n == L) return Fit::kExact;
    return name[L] == '.' ? Fit::kPrefix : Fit::kNone;
}

const TlmMetricFilter::Node* TlmMetricFilter::Find(const Node* node, const char* name, size_t n, Fit* fit) {
    for (; node; node = node->next.get()) {
        *fit = Classify(node, name, n);
        if (*fit != Fit::kNone) return node;
    }
    return nullptr;
}

bool TlmMetricFilter::Match(const char* name) const {
    // The root takes every name, and a name starting with "*" is the root itself.
    if (!name || name[0] == '*') return root_->enabled;
    size_t n = EffectiveLength(name);
    bool answer = root_->enabled;
    // The root passes the whole name on; the deepest node along it decides.
    for (const Node* node = root_->child.get(); node;) {
        Fit fit = Fit::kNone;
        node = Find(node, name, n, &fit);
        if (!node) break;
        if (fit == Fit::kExact) return node->enabled;
        answer = node->enabled;
        size_t skip = node->segment.size() + 1;
        name += skip;
        n -= skip;
        node = node->child.get();
    }
    return answer;
}

std::unique_ptr<TlmMetricFilter::Node> TlmMetricFilter::Chain(const char* name, size_t n, bool parentState,
                                                               bool enabled) {
    std::unique_ptr<Node> head;
    std::unique_ptr<Node>* link = &head;
    for (;;) {
        const char* dot = static_cast<const char*>(std::memchr(name, '.', n));
        size_t L = dot ? static_cast<size_t>(dot - name) : n;
        *link = std::make_unique<Node>();
        Node* node = link->get();
        node->segment.assign(name, L);
        // A segment followed by ".*" (or by a closing dot) names its whole family.
        if (!dot || L + 1 >= n || name[L + 1] == '*') {
            node->enabled = enabled;
            return head;
        }
        node->enabled = parentState;
        name += L + 1;
        n -= L + 1;
        link = &node->child;
    }
}

bool TlmMetricFilter::SetIn(Node* root, const char* name, size_t n, bool enabled) {
    // The nodes the name runs through as a prefix, root first.
    std::vector<Node*> path;
    Node* exact = root;
    if (name[0] != '*') {
        path.push_back(root);
        for (;;) {
            Fit fit = Fit::kNone;
            Node* parent = path.back();
            Node* node = const_cast<Node*>(Find(parent->child.get(), name, n, &fit));
            if (!node) {
                // No child takes the rest: a new chain for it in front of the children.
                std::unique_ptr<Node> chain = Chain(name, n, parent->enabled, enabled);
                chain->next = std::move(parent->child);
                parent->child = std::move(chain);
                return true;
            }
            if (fit == Fit::kExact) {
                exact = node;
                break;
            }
            size_t skip = node->segment.size() + 1;
            name += skip;
            n -= skip;
            path.push_back(node);
        }
    }
    // Exact: the node takes the state and loses its subtree.
    bool changed = exact->enabled != enabled || exact->child != nullptr;
    exact->enabled = enabled;
    exact->child.reset();
    // Then, upwards while it holds: a node whose children all have its state and none of
    // their own loses them too.
    bool collapsed = changed;
    for (auto it = path.rbegin(); collapsed && it != path.rend(); ++it) {
        Node* node = *it;
        for (const Node* c = node->child.get(); c && collapsed; c = c->next.get())
            if (c->enabled != node->enabled || c->child) collapsed = false;
        if (collapsed) node->child.reset();
    }
    return changed;
}

void TlmMetricFilter::Set(const char* name, bool enabled) {
    if (!name) return;
    if (SetIn(root_.get(), name, EffectiveLength(name), enabled)) changeCount_++;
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
    std::vector<const Node*> levels;
    if (node) levels.push_back(node);
    while (!levels.empty()) {
        const Node* n = levels.back();
        levels.pop_back();
        for (; n; n = n->next.get()) {
            size += static_cast<int64_t>(n->segment.size()) + kNodeOverhead;
            if (n->child) levels.push_back(n->child.get());
        }
    }
    return size;
}

int64_t TlmMetricFilter::Size() {
    if (sizeChangeCount_ != changeCount_) {
        size_ = SizeOf(root_.get());
        sizeChangeCount_ = changeCount_;
    }
    return size_;
}
