#pragma once
// A small window that shows a movie arriving from a server: its name, how much of it has come,
// and a button that stops the load.
#include <cstdint>
#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

class LoadProgressWindow {
public:
    static constexpr const char* kTitle = "Loading \u2014 Kestrel Player";

    // `cancel` hears the Cancel button or the close box; the owner destroys the window then.
    LoadProgressWindow(const std::string& name, std::function<void()> cancel);
    ~LoadProgressWindow();
    LoadProgressWindow(const LoadProgressWindow&) = delete;
    LoadProgressWindow& operator=(const LoadProgressWindow&) = delete;

    // `total` below 0 when the server did not say.
    void Update(int64_t received, int64_t total);
    // The line below the bar ("12 KB of 40 KB").
    static std::string ProgressText(int64_t received, int64_t total);

private:
    static void OnResponse(GtkWidget* dialog, int response, void* self);
    std::function<void()> cancel_;
    GtkWidget* dialog_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* detail_ = nullptr;
};
