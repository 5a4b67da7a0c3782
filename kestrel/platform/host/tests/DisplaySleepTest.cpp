// Keeping the display awake: the inhibition is asked of the desktop's screen saver on a bus of
// the case's own (dbus-daemon), answered by a screen saver of the case's own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/platform/host/DisplaySleep.h"

namespace {

// A message bus of the case's own; its address is empty when it could not be started.
class CaseBus {
public:
    CaseBus()
    {
        // The daemon prints its address to standard output, which is the pipe read below. Without
        // --nofork it would go to the background under another process id, and the destructor
        // would signal the wrong one.
        const gchar* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                      nullptr, &pid_, nullptr, &out, nullptr, nullptr))
            return;
        // Reads byte by byte and stops at the newline: the daemon keeps running, so waiting for
        // the end of the stream could block.
        char c = 0;
        while (read(out, &c, 1) == 1 && c != '\n') address_ += c;
        close(out);
    }
    ~CaseBus()
    {
        // The id stays 0 when nothing was started, and kill with 0 would signal the test's own
        // process group.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Address() const { return address_; }

private:
    GPid pid_ = 0;
    std::string address_;
};

// A screen saver on the bus, served by a thread of its own: it records the calls it gets.
class CaseScreenSaver {
public:
    explicit CaseScreenSaver(const std::string& address)
    {
        // Started in the body because thread_ is declared first: from the initializer list it
        // could run before the members below it exist. The address is captured by value, and the
        // constructor waits until the thread has finished its set-up.
        thread_ = std::thread([this, address] { Serve(address); });
        while (!ready_) std::this_thread::yield();
    }
    ~CaseScreenSaver()
    {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    // Not the same as ready_, which only says that set-up is over; owned_ says that the bus
    // answered the request for the name.
    bool Ready() const { return owned_; }
    std::vector<std::string> Calls()
    {
        // The serving thread appends while the test reads, so the list is copied under the lock.
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }

private:
    void Serve(const std::string& address)
    {
        GMainContext* context = g_main_context_new();
        // Must come before the object is registered: GDBus delivers method calls on the context
        // that is the thread's default at that moment, and the loop below runs this one.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        // The bus flag makes GDBus introduce itself to the daemon, without which it could neither
        // own a name nor be called by one.
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (c) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
                "<node><interface name='org.freedesktop.ScreenSaver'>"
                "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
                "<arg type='u' direction='out'/></method>"
                "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
                "</interface></node>",
                nullptr);
            static const GDBusInterfaceVTable vtable = {
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                   GDBusMethodInvocation* call, gpointer self) {
                    auto* saver = static_cast<CaseScreenSaver*>(self);
                    // Prints the arguments as a tuple without type marks. A tuple of one keeps its
                    // comma, so giving back 7 is recorded as UnInhibit(7,).
                    gchar* text = g_variant_print(args, FALSE);
                    {
                        std::lock_guard<std::mutex> hold(saver->lock_);
                        saver->calls_.push_back(std::string(method) + text);
                    }
                    g_free(text);
                    // Inhibit answers with the cookie 7, which the test expects to see again in
                    // UnInhibit; the latter returns nothing.
                    g_dbus_method_invocation_return_value(
                        call, std::string(method) == "Inhibit" ? g_variant_new("(u)", 7u) : nullptr);
                },
                nullptr, nullptr, {}};
            // The object is registered before the name is asked for, so a caller who finds the
            // name also finds the object.
            g_dbus_connection_register_object(c, "/org/freedesktop/ScreenSaver", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                owned_ = true;
                g_variant_unref(reply);
            }
            g_dbus_node_info_unref(info);
        }
        // Set even when there was no connection, or the constructor would wait forever.
        ready_ = true;
        if (c) g_main_loop_run(loop_);
        if (c) g_object_unref(c);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::atomic<bool> ready_{false};
    std::atomic<bool> owned_{false};
    std::mutex lock_;
    std::vector<std::string> calls_;
};

TEST(DisplaySleep, TheScreenSaverIsInhibitedOnceAndGivenBack)
{
    CaseBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    {
        // No screen saver on the bus: nothing is held, and a later request tries again.
        DisplaySleepInhibitor none(bus.Address());
        EXPECT_FALSE(none.Prevent("Playing Audio/Video"));
        EXPECT_FALSE(none.Held());
    }
    // Started only now, so that the inhibitor above met a bus on which nobody owned the name.
    CaseScreenSaver saver(bus.Address());
    ASSERT_TRUE(saver.Ready());
    {
        DisplaySleepInhibitor inhibitor(bus.Address());
        // The second request finds the inhibition already held and sends nothing; likewise the
        // second Allow has nothing to give back.
        EXPECT_TRUE(inhibitor.Prevent("Playing Audio/Video"));
        EXPECT_TRUE(inhibitor.Prevent("Playing Audio/Video"));
        EXPECT_TRUE(inhibitor.Held());
        inhibitor.Allow();
        inhibitor.Allow();
        EXPECT_FALSE(inhibitor.Held());
        // Held when it goes: given back.
        EXPECT_TRUE(inhibitor.Prevent("Playing Audio/Video"));
    }
    // Four calls for three requests and two releases: one pair from the repeated calls, one from
    // the inhibitor that was destroyed while holding. The attempt made before the screen saver
    // existed leaves no trace.
    EXPECT_EQ(saver.Calls(), (std::vector<std::string>{"Inhibit('Kestrel Player', 'Playing Audio/Video')",
                                                       "UnInhibit(7,)", "Inhibit('Kestrel Player', 'Playing Audio/Video')",
                                                       "UnInhibit(7,)"}));
    // No bus at all.
    DisplaySleepInhibitor nowhere("unix:path=/nonexistent/bus");
    EXPECT_FALSE(nowhere.Prevent("Playing Audio/Video"));
}

}  // namespace
