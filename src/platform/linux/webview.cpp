// The window with its web view: the page served from the program's own URL scheme, and the bridge through
// which the page calls the program's commands and receives its events.

#include <brotli/decode.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/json_string.h"
#include "base/log.h"
#include "base/utf8.h"
#include "platform/linux/gtk_shell.h"

namespace sh::platform::linux_desktop {

namespace {

// Injected before the page's own scripts, into pages of the program's scheme only. `core.invoke` resolves
// with the command's JSON reply or rejects with its error text; `event.listen` calls its handler with
// {event, payload} and resolves to a function that ends the subscription.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.nativeBridge) return;
  var handler = window.webkit.messageHandlers.schnipselhort;
  var listeners = Object.create(null);
  // The latest event of each name that came while nothing listened for it, kept for its first listener: the
  // page subscribes only once its start-up has asked for the program's state.
  var waiting = Object.create(null);
  var nextId = 1;
  function deliver(name, payload) {
    Array.from(listeners[name].values()).forEach(function (callback) {
      try {
        callback({ event: name, payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }
  var bridge = {
    core: {
      invoke: function (cmd, args) {
        var message;
        try {
          message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (e) {
          return Promise.reject(String(e && e.message ? e.message : e));
        }
        return handler.postMessage(message).then(function (reply) {
          var r = JSON.parse(reply);
          if (r.ok) return r.value;
          throw r.error;
        });
      },
    },
    event: {
      listen: function (name, callback) {
        var id = nextId++;
        var key = String(name);
        (listeners[key] = listeners[key] || new Map()).set(id, callback);
        if (key in waiting) {
          var payload = waiting[key];
          delete waiting[key];
          setTimeout(function () { deliver(key, payload); });
        }
        return Promise.resolve(function () {
          listeners[key].delete(id);
        });
      },
    },
  };
  Object.defineProperty(bridge, '__emit', {
    value: function (name, payload) {
      if (!listeners[name] || listeners[name].size === 0) {
        waiting[name] = payload;
        return;
      }
      deliver(name, payload);
    },
  });
  Object.defineProperty(window, 'nativeBridge', { value: Object.freeze(bridge), enumerable: false });
})();)JS";

Result<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("out of memory");
  std::string out;
  size_t available_in = compressed.size();
  auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buffer[16384];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("a stored page file is damaged");
  return out;
}

void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
            const char* content_type) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  if (content_type != nullptr) webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool is_page_uri(const char* uri) {
  return uri != nullptr && g_str_has_prefix(uri, kPageOrigin) && uri[std::strlen(kPageOrigin)] == '/';
}

// Only the program's own page, and the blank and inline documents the web view makes itself, may be shown.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_page_uri(uri) || g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "data:") ||
      g_str_has_prefix(uri, "blob:"))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page is the whole program: the context menu keeps editing and clipboard items but offers no way to
// navigate, reload or open other windows.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  static const WebKitContextMenuAction kRemoved[] = {
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
  };
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    for (auto removed : kRemoved)
      if (action == removed) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  // A menu left with separators only is not shown.
  bool any = false;
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next)
    if (!webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(it->data))) any = true;
  return any ? FALSE : TRUE;
}

// A command's answer travels back as one JSON text: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool answered = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    if (!answered) answer(fail("the command ended without an answer"));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void answer(const CommandReply& result) {
    if (answered) return;
    answered = true;
    std::string text =
        result.ok() ? "{\"ok\":true,\"value\":" + (result.value().empty() ? "null" : result.value()) + "}"
                    : "{\"ok\":false,\"error\":" + json_string(valid_utf8(result.error().message)) + "}";
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

}  // namespace

WebKitWebContext* GtkShell::web_context() {
  if (web_context_ != nullptr) return web_context_;
  // The web view's data lives in the program's own folders, named after the identifier.
  auto data_dir = std::filesystem::path(g_get_user_data_dir()) / identity_.identifier / "webview";
  auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / identity_.identifier / "webview";
  // Made here, private, before WebKit makes them under the user's umask; the program's data folder is the
  // data folder's parent, and it holds the library. A failure leaves the folders to WebKit.
  (void)create_folders(data_dir);
  (void)create_folders(cache_dir);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, kPageScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  return web_context_;
}

Status GtkShell::create_window(const WindowDescription& description) {
  auto w = std::make_unique<Window>();
  w->label = description.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_bridge_message_cb), this);
  const std::string allowed = std::string(kPageOrigin) + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "settings",
                                            settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = GTK_WINDOW(window);
  w->view = view;
  gtk_window_set_title(w->window, description.title.c_str());
  gtk_window_set_default_size(w->window, description.width, description.height);
  GdkGeometry geometry{};
  geometry.min_width = description.min_width;
  geometry.min_height = description.min_height;
  gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (description.centered) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = pixbuf_from_rgba(context_->window_icon)) {
    gtk_window_set_icon(w->window, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_map), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_change), this);

  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(description.label);
  }
  Window& added = *windows_.emplace(description.label, std::move(w)).first->second;
  // The page loads at once, while the window is still hidden.
  std::string uri = std::string(kPageOrigin) + "/" + description.url;
  webkit_web_view_load_uri(added.view, uri.c_str());
  if (description.visible) show_and_focus(added, true);
  return ok();
}

// The page's tooltips (its `title` attributes) are the web view's. A tooltip goes when the pointer leaves the
// view, but in a Wayland session the X server sees no leaving when the user turns to a Wayland window: a
// window shown under the spot where it last saw the pointer keeps the tooltip it opened there floating over
// the user's window. So the window's tooltips go with its focus; the web view offers them again as the
// pointer moves to another element, and every one once the window has the focus back.
gboolean GtkShell::on_focus_change(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
  Window* w = static_cast<GtkShell*>(data)->find(widget);
  if (w == nullptr || w->view == nullptr) return FALSE;
  auto* view = GTK_WIDGET(w->view);
  if (event->in) {
    gtk_widget_set_has_tooltip(view, TRUE);
  } else {
    gtk_widget_set_has_tooltip(view, FALSE);
    // Looks again at what lies under the pointer, finds nothing that offers a tooltip, and hides the shown
    // one.
    gtk_widget_trigger_tooltip_query(view);
  }
  return FALSE;
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  for (auto& [label, w] : self->windows_) {
    if (w->view != view) continue;
    if (event == WEBKIT_LOAD_STARTED) w->page_loaded = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->page_loaded = true;
    for (const std::string& script : w->held_events) run_script(view, script);
    w->held_events.clear();
    return;
  }
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve_page_file(request);
}

void GtkShell::serve_page_file(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const PageFile* file = nullptr;
  if (is_page_uri(uri) && path != nullptr && context_->page_file) file = context_->page_file(path);
  if (file == nullptr) {
    finish(request, 404, "Not Found", {}, "text/plain");
    return;
  }
  auto plain = brotli_decompress(file->brotli);
  if (!plain) {
    finish(request, 500, "Internal Server Error", {}, "text/plain");
    return;
  }
  std::string content_type(file->content_type);
  finish(request, 200, "OK", std::move(plain.value()), content_type.c_str());
}

gboolean GtkShell::on_bridge_message_cb(WebKitUserContentManager*, JSCValue* message,
                                        WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkShell*>(self)->on_bridge_message(message, reply);
  return TRUE;
}

void GtkShell::on_bridge_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));

  // Commands are for the program's own page only.
  bool from_page = false;
  for (auto& [label, w] : windows_)
    if (w->view != nullptr && is_page_uri(webkit_web_view_get_uri(w->view))) from_page = true;
  if (!from_page || !jsc_value_is_string(message)) {
    pending->answer(fail("commands are only accepted from the program's page"));
    return;
  }

  std::string name, args_json;
  {
    gchar* text = jsc_value_to_string(message);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") ||
        !parsed["cmd"].is_string()) {
      pending->answer(fail("malformed command message"));
      return;
    }
    name = parsed["cmd"].get<std::string>();
    args_json = parsed.contains("args")
                    ? parsed["args"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                    : "{}";
  }

  // The answer may come later and from another thread; it is always handed to the web view on this one.
  Responder respond = [this, pending](CommandReply result) {
    if (on_main_thread()) {
      pending->answer(result);
      return;
    }
    log_failure(post_to_main_thread([pending, result = std::move(result)] { pending->answer(result); }),
                "answering the page");
  };
  bool known = false;
  try {
    known = handlers_.command && handlers_.command(name, args_json, respond);
  } catch (const std::exception& e) {
    pending->answer(fail(e.what()));
    return;
  }
  if (!known) pending->answer(fail("Command " + name + " not found"));
}

}  // namespace sh::platform::linux_desktop
