// Hands notifications to one worker thread that owns every libnotify call, so
// a hanging daemon delays only later notifications.
#include "platform/gtk/notifications.hpp"
#include "base/debug_log.hpp"
#include "base/report_failure.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace perivo::gtk {

namespace {
constexpr std::size_t kMaxWaiting = 32;
}

struct Notifier::Queue {
    std::string app_name;
    std::string desktop_entry;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::string, std::string>> waiting;
    bool started = false;
    bool stopping = false;
};

namespace {

// Whether the notification service reads bodies as markup. Asked before each
// notification: the service can be replaced while the program runs, and one
// that reads plain text shows an escaped body as it is ("&apos;"). Asked on
// the bus directly, where libnotify's own question prints a warning each
// time no service runs. A service that does not answer counts as plain text;
// its Notify fails just after and says why.
bool service_reads_markup() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    const gchar** caps = nullptr;
    g_variant_get(reply, "(^a&s)", &caps);
    bool markup = false;
    for (const gchar** cap = caps; cap && *cap; ++cap) markup = markup || g_strcmp0(*cap, "body-markup") == 0;
    g_free(caps);
    g_variant_unref(reply);
    return markup;
}

void show_one(const Notifier::Queue& queue, const std::string& title, const std::string& body) {
    gchar* shown = service_reads_markup() ? g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()))
                                          : g_strdup(body.c_str());
    NotifyNotification* notification = notify_notification_new(title.c_str(), shown, nullptr);
    g_free(shown);
    if (!queue.desktop_entry.empty()) {
        notify_notification_set_hint_string(notification, "desktop-entry", queue.desktop_entry.c_str());
    }
    GError* error = nullptr;
    notify_notification_show(notification, &error);
    if (error) {
        // The notice is lost; the reason is the notification service's, never the text.
        report_failure("notification", std::string("can't show a notification: ") +
                                           (error->message ? error->message : "no reason given") +
                                           " \u2014 is a notification service running?");
        g_error_free(error);
    }
    g_object_unref(notification);
}

void work(std::shared_ptr<Notifier::Queue> queue) {
    try {
        // libnotify's D-Bus proxy delivers its signals to the thread-default
        // context of the thread that made it: give this thread one of its own
        // so nothing of libnotify runs on the main thread, and drain it here.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        bool initialized = false;
        for (;;) {
            std::pair<std::string, std::string> next;
            {
                std::unique_lock lock(queue->mutex);
                queue->wake.wait(lock, [&] { return queue->stopping || !queue->waiting.empty(); });
                if (queue->stopping) break;
                next = std::move(queue->waiting.front());
                queue->waiting.pop_front();
            }
            if (!initialized) initialized = notify_init(queue->app_name.c_str());
            if (initialized) {
                show_one(*queue, next.first, next.second);
            } else {
                report_failure("notification", "can't show a notification: libnotify could not start");
            }
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    } catch (...) {
        log_caught("notifications");
        // Nothing may escape a thread body.
    }
}

}  // namespace

Notifier::Notifier(std::string app_name, std::string desktop_entry) : queue_(std::make_shared<Queue>()) {
    queue_->app_name = std::move(app_name);
    queue_->desktop_entry = std::move(desktop_entry);
}

Notifier::~Notifier() { stop(); }

void Notifier::stop() {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        queue_->waiting.clear();
    }
    queue_->wake.notify_all();
    worker_.join();
}

void Notifier::show(std::string_view title, std::string_view body) {
    try {
        bool start = false;
        {
            std::lock_guard lock(queue_->mutex);
            if (queue_->stopping) return;
            if (queue_->waiting.size() >= kMaxWaiting) queue_->waiting.pop_front();
            queue_->waiting.emplace_back(std::string(title), std::string(body));
            start = !queue_->started;
            queue_->started = true;
        }
        if (start && !worker_.start("pv-notify", [queue = queue_](std::stop_token) { work(queue); })) {
            std::lock_guard lock(queue_->mutex);
            queue_->started = false;  // the next notification tries again
        }
        queue_->wake.notify_one();
    } catch (...) {
        log_caught("notifications");
        // Out of memory or threads: the notification is dropped.
    }
}

}  // namespace perivo::gtk
