#include "app/run.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

#include "app/allocator.h"
#include "app/build_info.h"
#include "app/commands.h"
#include "app/config.h"
#include "app/menu_events.h"
#include "app/tray_image.h"
#include "app/window.h"
#include "base/log.h"
#include "context/identity.h"
#include "library/cache_file.h"
#include "library/sync.h"
#include "library/tray_menu.h"

namespace sh {

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

int fatal(const std::string& description) {
  std::cerr << context::kProductName << " konnte nicht gestartet werden: " << description << std::endl;
  return kFatalExitCode;
}

struct ContextJob {
  std::function<Result<platform::AppContext>()> build;
  std::optional<Result<platform::AppContext>> result;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception must not end the process from a foreign thread; it becomes the build's error.
  try {
    job->result.emplace(job->build());
  } catch (const std::exception& e) {
    job->result.emplace(fail(e.what()));
  } catch (...) {
    job->result.emplace(fail("the application context could not be built"));
  }
  return nullptr;
}

// The page-file table and window description are built on a thread with a large stack of its own.
Result<platform::AppContext> build_context_on_own_thread(
    std::function<Result<platform::AppContext>()> build) {
  ContextJob job{std::move(build), std::nullopt};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return errno_error(rc, "failed to spawn thread");
  int rc = pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return errno_error(rc, "failed to spawn thread");
  rc = pthread_join(thread, nullptr);
  if (rc != 0) return errno_error(rc, "failed to join thread");
  if (!job.result) return fail("the application context could not be built");
  return std::move(*job.result);
}

}  // namespace

int run(platform::Platform platform, std::function<Result<platform::AppContext>()> build_context,
        HttpClientFactory http) {
  keep_freed_memory_for_reuse();
  // The application is only assembled in memory here; nothing is visible before the claim below.
  auto app = std::make_shared<App>(platform, std::string(default_server_url()), std::move(http));

  // First of all: a second copy hands its launch to the running one and ends before it shows anything.
  std::weak_ptr<App> weak = app;
  auto claimed = platform.single_instance.claim([weak](std::vector<std::string> args, std::string cwd) {
    if (auto running = weak.lock()) handle_second_instance(*running, args, cwd);
  });
  if (!claimed) return fatal(claimed.error().message);
  if (!claimed.value()) return 0;

  auto context = build_context_on_own_thread(std::move(build_context));
  if (!context) {
    stop_background(*app);
    return fatal(context.error().message);
  }

  platform::ShellHandlers handlers;
  handlers.command = [app](const std::string& name, const std::string& args_json,
                           platform::Responder respond) {
    return dispatch_command(*app, name, args_json, respond);
  };
  handlers.menu_event = [app](const std::string& id) { handle_menu_event(*app, id); };
  handlers.window_event = [app](const std::string& label, platform::WindowEventKind kind) {
    handle_window_event(*app, label, kind);
  };
  handlers.setup = [app] { return setup_app(*app); };
  handlers.exit_requested = [app](std::optional<int> exit_code) { return handle_run_event(*app, exit_code); };
  int code = platform.shell.run(context.value(), std::move(handlers));
  stop_background(*app);
  return code;
}

// Nothing of the program runs on once the event loop has ended: no later launch is handed over, the sync loop
// and any paste thread are stopped and joined (a download under way is abandoned), so the platform can go.
void stop_background(App& app) {
  app.platform.single_instance.release();
  app.workers.stop_all();
}

Status setup_app(App& app) {
  auto& shell = app.platform.shell;
  log_failure(shell.set_activation_policy_accessory(), "setting the activation policy");

  load_config(app);
  load_cache(app);

  // The one attempt to start at log-in: made once, remembered even when it failed; afterwards only the user
  // switches it.
  bool initialized = app.state.config.with([](const Config& config) { return config.autostart_initialized; });
  if (!initialized) {
    log_failure(app.platform.autostart.enable(), "turning start at log-in on");
    app.state.config.with([](Config& config) { config.autostart_initialized = true; });
    save_config(app);
  }

  auto image = decode_png_rgba(tray_image_png());
  if (!image) return image.error();

  platform::TrayIconSpec tray;
  tray.id = std::string(kTrayId);
  tray.image = std::move(image.value());
  for (std::string_view png : tray_image_pngs_at_other_sizes()) {
    auto sized = decode_png_rgba(png);
    if (!sized) return sized.error();
    tray.other_sizes.push_back(std::move(sized.value()));
  }
  tray.is_template = true;
  tray.tooltip = std::string(context::kProductName);
  tray.menu = build_tray_menu(app);
  tray.menu_on_left_click = true;
  if (Status created = shell.create_tray_icon(std::move(tray)); !created) return created.error();

  auto [pinned, signed_in] = app.state.config.with([](const Config& config) {
    return std::pair{config.pinned, config.token.has_value()};
  });
  apply_pinned(app, pinned);
  if (!signed_in || pinned) reveal_main_window(app);

  return start_sync_loop(app);
}

// Exit requests without a code come from the shell itself (e.g. the last window closing) and are refused; a
// code comes from quitting on purpose.
bool handle_run_event(App& /*app*/, std::optional<int> exit_code) {
  return exit_code.has_value();
}

}  // namespace sh
