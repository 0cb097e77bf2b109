#include "platform/linux/status_notifier.h"

#include <unistd.h>

#include <atomic>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"

namespace sh::platform::linux_desktop {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="IconAccessibleDesc" type="s" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
   <arg type="u" name="revision"/>
   <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
   <arg type="i" name="id"/>
   <arg type="u" name="timestamp"/>
  </signal>
 </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info(const char* xml) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
  if (node == nullptr) {
    // The texts above are fixed; this only happens when one of them was broken by an edit.
    log_failure(fail(std::string("status-bar interface description: ") + error->message),
                "the status-bar icon");
    g_error_free(error);
    return nullptr;
  }
  GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
  g_dbus_node_info_unref(node);
  return info;
}

std::vector<std::string> strings_of(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const char* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

// The pictures as the protocol's pixmaps, in the order given: ARGB32 in network byte order. Images without
// pixels are left out.
GVariant* pixmaps(const std::vector<const RgbaImage*>& images) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const RgbaImage* image : images) {
    if (image->width == 0 || image->height == 0 ||
        image->pixels.size() != static_cast<size_t>(image->width) * image->height * 4)
      continue;
    std::vector<std::uint8_t> argb(image->pixels.size());
    for (size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
      argb[i] = image->pixels[i + 3];
      argb[i + 1] = image->pixels[i];
      argb[i + 2] = image->pixels[i + 1];
      argb[i + 3] = image->pixels[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<int>(image->width),
                          static_cast<int>(image->height), bytes);
  }
  return g_variant_builder_end(&builder);
}

void return_unknown_item(GDBusMethodInvocation* invocation, std::int32_t id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "no menu entry with id %d", id);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The reply thread.

ReplyThread::ReplyThread() : thread_([this] { loop(); }) {}

ReplyThread::~ReplyThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  for (auto& job : jobs_) job(true);
}

void ReplyThread::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      job = nullptr;
    }
  }
  if (job) {
    job(true);
    return;
  }
  wake_.notify_one();
}

void ReplyThread::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job(false);
    lock.lock();
  }
}

// ---------------------------------------------------------------------------------------------------------------
// The item.

StatusNotifier::StatusNotifier(std::function<void(const std::string&)> on_click)
    : on_click_(std::move(on_click)),
      replies_(std::make_unique<ReplyThread>()),
      popup_([this](const MenuNode& chosen) { choose(chosen); }),
      cancellable_(g_cancellable_new()) {}

StatusNotifier::~StatusNotifier() {
  // Callbacks still under way see the cancellation and leave this object alone.
  g_cancellable_cancel(cancellable_);
  if (watcher_watch_ != 0) g_bus_unwatch_name(watcher_watch_);
  if (name_owner_ != 0) g_bus_unown_name(name_owner_);
  if (bus_ != nullptr) {
    if (sni_object_ != 0) g_dbus_connection_unregister_object(bus_, sni_object_);
    if (menu_object_ != 0) g_dbus_connection_unregister_object(bus_, menu_object_);
  }
  // Joined before the connection goes; calls still waiting for a reply get an error.
  replies_.reset();
  if (bus_ != nullptr) g_object_unref(bus_);
  g_object_unref(cancellable_);
}

void StatusNotifier::start(StatusNotifierIcon icon) {
  icon_ = std::move(icon);
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    log_failure(fail(std::string("no session bus: ") + error->message), "showing the status-bar icon");
    g_error_free(error);
    return;
  }
  static const GDBusInterfaceVTable item_vtable = {on_sni_call, on_sni_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {on_menu_call, on_menu_property, nullptr, {}};
  static GDBusInterfaceInfo* item_info = interface_info(kItemXml);
  static GDBusInterfaceInfo* menu_info = interface_info(kMenuXml);
  if (item_info == nullptr || menu_info == nullptr) return;
  sni_object_ = g_dbus_connection_register_object(bus_, kStatusNotifierPath, item_info, &item_vtable, this,
                                                  nullptr, &error);
  if (sni_object_ != 0)
    menu_object_ = g_dbus_connection_register_object(bus_, kStatusNotifierMenuPath, menu_info, &menu_vtable,
                                                     this, nullptr, &error);
  if (sni_object_ == 0 || menu_object_ == 0) {
    log_failure(fail(error->message), "exporting the status-bar icon");
    g_error_free(error);
    return;
  }

  // The conventional name of an item stays on the bus for tools that look for icons by it; registration
  // does not use it (register_with_watcher). The number keeps two icons of one process apart.
  static std::atomic<int> icons{0};
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++icons);
  name_owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                             nullptr, nullptr, nullptr, nullptr);
  // No watcher is no failure: a desktop without a status bar, or one whose panel starts later.
  watcher_watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_watcher_appeared, nullptr, this, nullptr);
}

void StatusNotifier::set_icon(StatusNotifierIcon icon) {
  icon_ = std::move(icon);
  emit_sni_signal("NewIcon");
  emit_sni_signal("NewTitle");
  emit_sni_signal("NewToolTip");
}

void StatusNotifier::set_menu(const Menu& menu) {
  MenuChanges changes = tree_.update(menu);
  // The program's own menu is built ahead for the next click.
  popup_.prepare(tree_.root());
  if (bus_ == nullptr || menu_object_ == 0) return;
  if (!changes.properties_changed.empty()) {
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    for (std::int32_t id : changes.properties_changed) {
      MenuNodePtr node = tree_.find(id);
      if (node == nullptr) continue;
      // Sent whole, defaults included, so that a property going back to its default is seen too.
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
      for (const char* name : {"enabled", "toggle-state"}) {
        if (name == std::string_view("toggle-state") && node->kind != MenuItem::Kind::check) continue;
        GVariant* value = menu_property(*node, name);
        g_variant_builder_add(&props, "{sv}", name, value);
        g_variant_unref(value);
      }
      g_variant_builder_add(&updated, "(ia{sv})", id, &props);
    }
    emit_menu_signal("ItemsPropertiesUpdated", g_variant_new("(a(ia{sv})a(ias))", &updated, nullptr));
  }
  if (!changes.layout_changed.empty()) {
    // One changed list names its parent; more changes than that ask hosts to read the menu again.
    std::int32_t parent = changes.layout_changed.size() == 1 ? changes.layout_changed.front() : 0;
    emit_menu_signal("LayoutUpdated", g_variant_new("(ui)", tree_.revision(), parent));
  }
}

void StatusNotifier::emit_menu_signal(const char* name, GVariant* params) {
  g_dbus_connection_emit_signal(bus_, nullptr, kStatusNotifierMenuPath, kMenuInterface, name, params,
                                nullptr);
}

void StatusNotifier::emit_sni_signal(const char* name) {
  if (bus_ == nullptr || sni_object_ == 0) return;
  g_dbus_connection_emit_signal(bus_, nullptr, kStatusNotifierPath, kItemInterface, name, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Registration with the watcher.

void StatusNotifier::on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
  static_cast<StatusNotifier*>(data)->register_with_watcher();
}

void StatusNotifier::register_with_watcher() {
  // Registered by object path, which every watcher takes as this connection's unique name plus the path.
  // Under the well-known name a host may also watch that name and, when its owner is reported while it is
  // still reading the item, drop the item it is reading (GNOME Shell's AppIndicator host does).
  g_dbus_connection_call(
      bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", kStatusNotifierPath), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) g_variant_unref(reply);
        if (error == nullptr) return;
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
          log_failure(fail(error->message), "registering the status-bar icon");
        g_error_free(error);
      },
      nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// The item's calls and properties.

void StatusNotifier::on_sni_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifier*>(data);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The item is a menu (ItemIsMenu), and most hosts show the exported one on every click. Some hosts call
  // Activate on a left click all the same, and hosts that draw no exported menu call ContextMenu, the
  // protocol's request for a menu: either way the menu opens, drawn by the program at that point.
  const std::string_view m = method;
  if (m == "Activate" || m == "ContextMenu") {
    std::int32_t x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    self->popup_.show(self->tree_.root(), x, y);
  }
}

GVariant* StatusNotifier::on_sni_property(GDBusConnection*, const char*, const char*, const char*,
                                          const char* name, GError** error, gpointer data) {
  auto* self = static_cast<StatusNotifier*>(data);
  const StatusNotifierIcon& icon = self->icon_;
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(icon.id.c_str());
  if (n == "Title" || n == "IconAccessibleDesc") return g_variant_new_string(icon.tooltip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconThemePath") return g_variant_new_string(icon.theme_dir.c_str());
  if (n == "IconName") return g_variant_new_string(icon.icon_name.c_str());
  // The image at its own size first, then the others: hosts take the size that fits their panel.
  if (n == "IconPixmap") {
    std::vector<const RgbaImage*> images{&icon.image};
    for (const RgbaImage& other : icon.other_sizes) images.push_back(&other);
    return pixmaps(images);
  }
  if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
    return g_variant_new_string("");
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps({});
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", icon.icon_name.c_str(), pixmaps({}), icon.tooltip.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(icon.menu_on_left_click);
  if (n == "Menu") return g_variant_new_object_path(kStatusNotifierMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// The menu's calls and properties.

GVariant* StatusNotifier::on_menu_property(GDBusConnection*, const char*, const char*, const char*,
                                           const char* name, GError** error, gpointer) {
  const std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void StatusNotifier::on_menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<StatusNotifier*>(data)->handle_menu_call(method, params, invocation);
}

bool StatusNotifier::click(std::int32_t id, const std::string& event) {
  // An entry of a menu that an update has replaced since the host read it is still the entry the user saw.
  MenuNodePtr node = tree_.find_shown(id);
  if (node == nullptr) return false;
  // The host has opened the exported menu: the program's own gives way, so that one menu is open. Only the
  // opening counts, not AboutToShow: a host may ask for that ahead of time, around a click that opens the
  // program's menu.
  if (id == 0 && event == "opened") popup_.close();
  if (event == "clicked") choose(*node);
  return true;
}

void StatusNotifier::choose(const MenuNode& node) {
  if (!node.enabled || node.action.empty() || node.kind == MenuItem::Kind::submenu || !on_click_) return;
  // The handler may replace the menu, and with it this node.
  std::string action = node.action;
  on_click_(action);
}

void StatusNotifier::reply_later(GDBusMethodInvocation* invocation, std::function<GVariant*()> build) {
  // A large menu takes a while to put into a reply; the main thread goes on meanwhile.
  replies_->post([invocation, build = std::move(build)](bool cancelled) {
    if (cancelled)
      return g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                           "the menu has gone");
    g_dbus_method_invocation_return_value(invocation, build());
  });
}

void StatusNotifier::handle_menu_call(const std::string& method, GVariant* params,
                                      GDBusMethodInvocation* invocation) {
  if (method == "GetLayout") {
    std::int32_t parent = 0, depth = -1;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    std::vector<std::string> properties = strings_of(names);
    g_variant_unref(names);
    MenuNodePtr node = tree_.find(parent);
    if (node == nullptr) return return_unknown_item(invocation, parent);
    return reply_later(invocation, [node = std::move(node), depth, properties = std::move(properties),
                                    revision = tree_.revision()] {
      GVariant* layout = menu_layout(*node, depth, properties);
      GVariant* reply = g_variant_new("(u@(ia{sv}av))", revision, layout);
      g_variant_unref(layout);
      return reply;
    });
  }
  if (method == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    std::vector<std::string> properties = strings_of(names);
    g_variant_unref(names);
    // No ids: every entry. Unknown ids are left out of the answer.
    std::vector<MenuNodePtr> nodes;
    bool all = g_variant_n_children(ids) == 0;
    if (all) nodes.push_back(tree_.root());
    GVariantIter iter;
    g_variant_iter_init(&iter, ids);
    std::int32_t id = 0;
    while (g_variant_iter_next(&iter, "i", &id))
      if (MenuNodePtr node = tree_.find(id)) nodes.push_back(std::move(node));
    g_variant_unref(ids);
    return reply_later(invocation, [nodes = std::move(nodes), all, properties = std::move(properties)] {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
      auto add = [&](const MenuNode& node) {
        g_variant_builder_add(&builder, "(i@a{sv})", node.id, menu_properties(node, properties));
      };
      for (const auto& node : nodes) {
        if (all)
          for_each_menu_node(*node, add);
        else
          add(*node);
      }
      return g_variant_new("(a(ia{sv}))", &builder);
    });
  }
  if (method == "GetProperty") {
    std::int32_t id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    MenuNodePtr node = tree_.find(id);
    if (node == nullptr) return return_unknown_item(invocation, id);
    GVariant* value = menu_property(*node, name);
    if (value == nullptr)
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "no property %s", name);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
    return;
  }
  if (method == "Event") {
    std::int32_t id = 0;
    const char* event = nullptr;
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    std::string event_id = event;
    if (tree_.find_shown(id) == nullptr) return return_unknown_item(invocation, id);
    // Answered first: the click may take the handler a while (an insertion hides the window).
    g_dbus_method_invocation_return_value(invocation, nullptr);
    click(id, event_id);
    return;
  }
  if (method == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    std::vector<std::pair<std::int32_t, std::string>> wanted;
    std::int32_t id = 0;
    const char* event = nullptr;
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr))
      wanted.emplace_back(id, event);
    g_variant_iter_free(events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::pair<std::int32_t, std::string>> known;
    for (auto& [item, name] : wanted) {
      if (tree_.find_shown(item) == nullptr)
        g_variant_builder_add(&errors, "i", item);
      else
        known.emplace_back(item, std::move(name));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& [item, name] : known) click(item, name);
    return;
  }
  if (method == "AboutToShow") {
    std::int32_t id = 0;
    g_variant_get(params, "(i)", &id);
    if (tree_.find(id) == nullptr) return return_unknown_item(invocation, id);
    // The menu is always up to date: it is replaced whenever what it shows changes.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    return;
  }
  if (method == "AboutToShowGroup") {
    GVariantIter* ids = nullptr;
    g_variant_get(params, "(ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::int32_t id = 0;
    while (g_variant_iter_next(ids, "i", &id))
      if (tree_.find(id) == nullptr) g_variant_builder_add(&errors, "i", id);
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ai@ai)", nullptr, g_variant_builder_end(&errors)));
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                        method.c_str());
}

}  // namespace sh::platform::linux_desktop
