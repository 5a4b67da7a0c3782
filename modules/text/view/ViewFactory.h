#pragma once
// The one process-wide maker of text views: it owns the support object every view it makes
// shares, and lives from the first GetViewFactory to the Release that balances the last.
#include <cstdint>

namespace textview {

class LayoutSupport;
class TextView;
class TextViewHost;

class ViewFactory {
public:
    virtual ~ViewFactory();
    ViewFactory(const ViewFactory&) = delete;
    ViewFactory& operator=(const ViewFactory&) = delete;
    // Drops one reference; the last destroys the factory and its support object, which the
    // views it made must not outlive.
    virtual void Release();
    // A new empty view over the factory's support object and the caller's host.
    virtual TextView* CreateView(TextViewHost* host);

    LayoutSupport* support;  // owned
    uint32_t flag;

private:
    friend ViewFactory* GetViewFactory(uint32_t flag);
    explicit ViewFactory(uint32_t factoryFlag);
};

// The factory, made on first call with the given flag, with one more reference.
ViewFactory* GetViewFactory(uint32_t flag);
// The references the process-wide factory holds; 0 when there is none.
uint32_t ViewFactoryReferences();

}  // namespace textview
