// The status-bar icon on the session bus: a StatusNotifierItem whose menu is exported over dbusmenu, offered
// to the desktop's status-bar host through the StatusNotifierWatcher, again whenever a watcher appears.
// Internal to platform/linux. Main thread only, apart from the reply thread it owns.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/dbus_menu.h"
#include "platform/linux/tray_popup.h"
#include "platform/platform.h"

namespace sh::platform::linux_desktop {

// Where the icon and its menu live on the program's bus connection.
inline constexpr const char* kStatusNotifierPath = "/StatusNotifierItem";
inline constexpr const char* kStatusNotifierMenuPath = "/MenuBar";

struct StatusNotifierIcon {
  std::string id;         // the item's Id, e.g. "main-tray"
  std::string theme_dir;  // a folder holding <icon_name>.png, and hicolor/<size>x<size>/apps/<icon_name>.png
  std::string icon_name;
  RgbaImage image;                     // the same picture as pixels, for hosts that do not look in the folder
  std::vector<RgbaImage> other_sizes;  // the picture drawn at other sizes, for hosts that show it larger
  std::string tooltip;
  bool menu_on_left_click = true;
};

// Builds the replies that can grow with the menu (the layout, the properties of every entry) away from the
// main thread, from nodes that never change; GDBus lets any thread answer a call. Stopped and joined by its
// destructor; calls still waiting then get an error.
class ReplyThread {
 public:
  using Job = std::function<void(bool cancelled)>;
  ReplyThread();
  ~ReplyThread();
  ReplyThread(const ReplyThread&) = delete;
  ReplyThread& operator=(const ReplyThread&) = delete;
  void post(Job job);

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

class StatusNotifier {
 public:
  // `on_click` gets the program's item id of every clicked entry that has one, on the main thread.
  explicit StatusNotifier(std::function<void(const std::string&)> on_click);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // Exports the item and its menu on the session bus. Without a bus there is no icon to show: that is logged
  // once, and the menu is still kept for a later look. Cannot fail towards the caller.
  void start(StatusNotifierIcon icon);
  // Changes the picture, the tooltip or the title; hosts are told.
  void set_icon(StatusNotifierIcon icon);
  // Replaces the menu. Unchanged entries keep their ids; hosts are told only what changed.
  void set_menu(const Menu& menu);

  // The menu as exported (for tests and benchmarks of the layer).
  const MenuTree& menu() const { return tree_; }

 private:
  static void on_sni_call(GDBusConnection*, const char* sender, const char* path, const char* iface,
                          const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                          gpointer self);
  static GVariant* on_sni_property(GDBusConnection*, const char* sender, const char* path, const char* iface,
                                   const char* name, GError** error, gpointer self);
  static void on_menu_call(GDBusConnection*, const char* sender, const char* path, const char* iface,
                           const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                           gpointer self);
  static GVariant* on_menu_property(GDBusConnection*, const char* sender, const char* path, const char* iface,
                                    const char* name, GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const char* name, const char* owner, gpointer self);

  void handle_menu_call(const std::string& method, GVariant* params, GDBusMethodInvocation* invocation);
  // Answers `invocation` from the reply thread with the (floating) value `build` makes there from nodes it
  // holds.
  void reply_later(GDBusMethodInvocation* invocation, std::function<GVariant*()> build);
  bool click(std::int32_t id, const std::string& event);
  // A chosen entry (from a host's menu or the program's own) takes its action, if it has one and is enabled.
  void choose(const MenuNode& node);
  void register_with_watcher();
  void emit_menu_signal(const char* name, GVariant* params);
  void emit_sni_signal(const char* name);

  std::function<void(const std::string&)> on_click_;
  StatusNotifierIcon icon_;
  MenuTree tree_;
  std::unique_ptr<ReplyThread> replies_;
  // The menu shown for hosts that leave a left click to the item.
  TrayPopup popup_;

  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  std::string bus_name_;
  unsigned sni_object_ = 0;
  unsigned menu_object_ = 0;
  unsigned name_owner_ = 0;
  unsigned watcher_watch_ = 0;
};

}  // namespace sh::platform::linux_desktop
