/*
 * Stands in for two peers on the session bus in the tests: a fake notification daemon that takes
 * the notifications name and records each Notify, and a client that reads the tray item and menu
 * the program itself exports. Every call goes through the process's shared session connection, so
 * the daemon answers the shell's own calls and the client addresses this same process by its
 * unique name. The daemon's state sits behind a shared pointer that its bus registration also
 * holds. When asked, the first Notify is left unanswered until release_held or the destructor
 * answers it.
 */
#include "session_bus.hpp"

#include <gio/gio.h>

namespace perivo::testing {

namespace {

// Bounds each synchronous call, so a peer that never answers makes call return null after five
// seconds instead of hanging the test.
constexpr int kCallTimeoutMs = 5000;

// Describes the interface registered below; the Notify argument list must match the format string
// that serve_notifications unpacks.
constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// Returns a new reference, or null when there is no session bus; each caller unrefs it.
GDBusConnection* session_bus() {
    // The process's shared connection: the one the shell's libraries use.
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

// Returns the reply owned by the caller, or null when there is no bus, the call fails or it times
// out; the error itself is dropped.
GVariant* call(const char* destination, const std::string& path, const char* interface, const char* method,
               GVariant* parameters, const char* reply_type) {
    GDBusConnection* bus = session_bus();
    if (!bus) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path.c_str(), interface, method, parameters,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

// Empty without a bus; used as the destination so the client reaches objects exported by this very
// process.
std::string own_unique_name() {
    GDBusConnection* bus = session_bus();
    std::string name = bus ? g_dbus_connection_get_unique_name(bus) : "";
    if (bus) g_object_unref(bus);
    return name;
}

}  // namespace

// The mutex guards received and held; changed is signalled after each Notify so that wait wakes.
struct FakeNotificationDaemon::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ReceivedNotification> received;
    bool hold_first = false;
    bool body_markup = true;
    GDBusMethodInvocation* held = nullptr;
};

namespace {

void serve_notifications(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    // data is the heap copy of the shared pointer made at registration, so the state lives as long
    // as the registration, even past the daemon object.
    auto& state = **static_cast<std::shared_ptr<FakeNotificationDaemon::State>*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
        // When body_markup is false the null in the second slot ends the list early, so only
        // "body" is advertised; this is how the daemon tells the shell whether to escape.
        const gchar* caps[] = {"body", state.body_markup ? "body-markup" : nullptr, nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "perivo-tests", "1", "1.2"));
    } else if (name == "CloseNotification") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Notify") {
        const gchar* app = nullptr;
        const gchar* icon = nullptr;
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariant* actions = nullptr;
        GVariant* hints = nullptr;
        // The &s forms borrow strings from parameters, valid only while it lives; @as and @a{sv}
        // return references released below.
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        ReceivedNotification received{app, summary, body, ""};
        const gchar* entry = nullptr;
        if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) received.desktop_entry = entry;
        g_variant_unref(actions);
        g_variant_unref(hints);
        bool hold = false;
        {
            std::lock_guard lock(state.mutex);
            state.received.push_back(received);
            // Only the first notification can be held: its invocation is kept without a reply, so
            // the sender's call stays pending until release_held.
            hold = state.hold_first && state.received.size() == 1;
            if (hold) state.held = invocation;
        }
        state.changed.notify_all();
        if (!hold) {
            // The returned id is the count so far, e.g. 2 for the second notification.
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(u)", static_cast<guint32>(state.received.size())));
        }
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

}  // namespace

FakeNotificationDaemon::FakeNotificationDaemon(bool hold_first, bool body_markup)
    : state_(std::make_shared<State>()) {
    state_->hold_first = hold_first;
    state_->body_markup = body_markup;
    GDBusConnection* bus = session_bus();
    if (!bus) return;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationsXml, nullptr);
    // Static because GDBus keeps the pointer for as long as the object is registered.
    static const GDBusInterfaceVTable vtable = {serve_notifications, nullptr, nullptr, {}};
    // The user data is a fresh copy of the shared pointer, deleted by the destroy callback once
    // the object is unregistered.
    registration_ = g_dbus_connection_register_object(
        bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, new std::shared_ptr<State>(state_),
        [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }, nullptr);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    // The object is registered before the name is requested, so a call that arrives as soon as the
    // name is owned finds it.
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), "(u)");
    if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owns_name_ = result == 1;  // the primary owner
        g_variant_unref(reply);
    }
}

FakeNotificationDaemon::~FakeNotificationDaemon() {
    // Answers a held call first, so the shell's pending call ends before the name is given up.
    release_held();
    if (GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                               g_variant_new("(s)", "org.freedesktop.Notifications"), "(u)")) {
        g_variant_unref(reply);
    }
    if (GDBusConnection* bus = session_bus()) {
        // Unregistering runs the destroy callback, which drops the registration's copy of the
        // state.
        if (registration_) g_dbus_connection_unregister_object(bus, registration_);
        g_object_unref(bus);
    }
}

std::optional<ReceivedNotification> FakeNotificationDaemon::wait(std::size_t index, std::chrono::seconds limit) {
    std::unique_lock lock(state_->mutex);
    // Index 0 is the first notification; returns a copy, or nullopt if fewer than index + 1
    // arrived within the limit.
    if (!state_->changed.wait_for(lock, limit, [&] { return state_->received.size() > index; })) return std::nullopt;
    return state_->received[index];
}

std::size_t FakeNotificationDaemon::count() {
    std::lock_guard lock(state_->mutex);
    return state_->received.size();
}

void FakeNotificationDaemon::release_held() {
    GDBusMethodInvocation* held = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        // The swap takes the invocation and leaves null, so it is answered at most once, outside
        // the lock.
        std::swap(held, state_->held);
    }
    if (held) g_dbus_method_invocation_return_value(held, g_variant_new("(u)", 1u));
}

// E.g. id "pv" gives "/org/ayatana/NotificationItem/pv" and ".../pv/Menu".
IndicatorClient::IndicatorClient(std::string indicator_id)
    : item_path_("/org/ayatana/NotificationItem/" + indicator_id), menu_path_(item_path_ + "/Menu") {}

// Returns nullopt when the call fails or when the property's value is not a string.
std::optional<std::string> IndicatorClient::property(const std::string& name) {
    const std::string destination = own_unique_name();
    GVariant* reply = call(destination.c_str(), item_path_, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

namespace {

// Flattens the layout depth first, each parent before its children; the root, id 0, is left out.
void walk_layout(GVariant* node, std::vector<ExportedMenuItem>& out) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    ExportedMenuItem item;
    item.id = id;
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) item.label = label;
    gint32 toggle = 0;
    // toggle_state is set only for items that carry the property.
    if (g_variant_lookup(properties, "toggle-state", "i", &toggle)) item.toggle_state = toggle;
    if (id != 0) out.push_back(item);
    const gsize n = g_variant_n_children(children);
    for (gsize i = 0; i < n; ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        walk_layout(child, out);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
}

}  // namespace

std::vector<ExportedMenuItem> IndicatorClient::menu() {
    std::vector<ExportedMenuItem> items;
    const std::string destination = own_unique_name();
    const gchar* no_properties[] = {nullptr};
    // Asks from the root (0) with depth -1 for the whole tree and an empty list of property names;
    // the reply is (revision, layout), so child 1 is the layout.
    GVariant* reply = call(destination.c_str(), menu_path_, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, no_properties), "(u(ia{sv}av))");
    if (!reply) return items;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    walk_layout(layout, items);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return items;
}

// Fetches the menu afresh on each call and returns the first item whose label matches.
std::optional<ExportedMenuItem> IndicatorClient::find(const std::string& label) {
    for (const auto& item : menu()) {
        if (item.label == label) return item;
    }
    return std::nullopt;
}

bool IndicatorClient::click(std::int32_t id) {
    const std::string destination = own_unique_name();
    // Sends a "clicked" event with int32 0 as data and timestamp 0; true only if a reply came
    // back, whose contents are not checked.
    GVariant* reply = call(destination.c_str(), menu_path_, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace perivo::testing
