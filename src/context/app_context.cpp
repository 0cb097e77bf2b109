/*
 * Gathers the build-time identity, the window description, the icon and the page lookup into one
 * value for the shell.
 */
#include "context/app_context.h"

#include "context/identity.h"
#include "context/page_files.h"

namespace sh {

Result<platform::AppContext> build_app_context() {
  platform::AppContext context;
  context.product_name = context::kProductName;
  context.version = context::kVersion;
  context.identifier = context::kIdentifier;
  // The label is the name by which reveal_main_window later finds and shows this window, which
  // starts hidden.
  context.window = platform::WindowDescription{
      .label = std::string(kMainWindow),
      .url = "index.html",
      .title = std::string(context::kProductName),
      .width = 980,
      .height = 600,
      .min_width = 620,
      .min_height = 400,
      .centered = true,
      .visible = false,
  };
  context.window_icon = context::default_window_icon();
  // Hands over the function itself; no page file is looked up here.
  context.page_file = context::find_page_file;
  return context;
}

}  // namespace sh
