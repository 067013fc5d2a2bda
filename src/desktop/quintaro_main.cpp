// The desktop program: one copy per machine, one window showing the interface the backend serves.
#include <gtk/gtk.h>

#include <cstdlib>
#include <future>

#include "boot/run.hpp"
#include "desktop/backend_runner.hpp"
#include "desktop/desktop_app.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/window_shell.hpp"
#include "logging/logger.hpp"
#include "webassets/web_assets.hpp"

namespace {

using namespace quintaro;
using namespace std::chrono_literals;

constexpr const char* kAlreadyRunning = "O Quintaro já está em execução nesta máquina.";

constexpr const char* kStarting = "Iniciando o Quintaro…";
// The interface's own background (light theme), behind the start-up screen while WebKit starts.
constexpr const char* kPageBackground = "#f8fafc";
constexpr const char* kPageForeground = "#0f172a";
constexpr const char* kWaitingPage =
    R"HTML(<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><style>html,body{margin:0;height:100%;)HTML"
    R"HTML(background:#f8fafc}</style></head><body></body></html>)HTML";

// The running copy brings its window forward; without a window (still starting) or without an
// answer the operator gets an information box instead.
void NotifyAlreadyRunning(std::string_view lock_name, std::string_view title) {
  auto reply = desktop::AskRunningCopy(lock_name, "show", 3s);
  if (reply && *reply == "ok") return;
  if (!gtk_init_check(nullptr, nullptr)) {
    logging::Default().Warn(kAlreadyRunning);
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", kAlreadyRunning);
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

bool TestHooks() {
  const char* test = std::getenv("QUINTARO_SHELL_TEST");
  return test && std::string_view(test) == "1";
}

// The machine-wide lock's name. Window tests running side by side on one machine each take a name
// of their own (only with the test hooks on).
std::string LockName() {
  const char* name = std::getenv("QUINTARO_TEST_INSTANCE_NAME");
  if (TestHooks() && name && *name) return name;
  return std::string(desktop::kSingleInstanceName);
}

// Requests a second copy (or, with QUINTARO_SHELL_TEST=1, the window tests) may send over the lock.
std::string HandleRequest(desktop::WindowShell& shell, bool test_hooks, std::string_view req) {
  if (req == "show") return shell.Present() ? "ok" : "nowindow";
  if (!test_hooks) return "unknown";
  if (req == "close") {
    shell.Quit();
    return "ok";
  }
  if (req == "describe" || req.starts_with("eval ")) {
    auto result = std::make_shared<std::promise<std::string>>();
    auto fut = result->get_future();
    auto reply = [result](std::string s) { result->set_value(std::move(s)); };
    if (req == "describe") shell.Describe(reply);
    else shell.Evaluate(std::string(req.substr(5)), reply);
    if (fut.wait_for(5s) != std::future_status::ready) return "timeout";
    std::string out = fut.get();
    for (char& c : out) {
      if (c == '\n') c = ' ';
    }
    return out;
  }
  if (req == "hide" || req == "show") {
    shell.SetMapped(req == "show");
    return "ok";
  }
  return "unknown";
}

}  // namespace

int main() {
  const std::string lock_name = LockName();
  auto lock = desktop::TryLock(lock_name, desktop::LockPatience(), 500ms);
  if (!lock) {
    NotifyAlreadyRunning(lock_name, desktop::kWindowTitle);
    return 0;
  }
  if (!webassets::HasIndexPage(webassets::EmbeddedAssets())) {
    logging::Default().Error("embed frontend/dist", {{"err", "index.html ausente"}});
    return 1;
  }
  // Everything the process environment gets is set before GTK and the backend start their threads.
  boot::PrepareEnvironment();
  // Keeps timers, rendering and the WebSocket running while the window is hidden or covered.
  setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
         "--disable-background-timer-throttling --disable-renderer-backgrounding --disable-backgrounding-occluded-windows", 1);
  // GDK loads the GL driver at start only to choose visuals for GL drawing, and the window never draws
  // with GL (the web view paints in software): skipping it brings the start-up screen up sooner.
  // Set already (to debug a driver, say), the variable stays as it is.
  setenv("GDK_GL", "disable", 0);

  desktop::WindowShell shell(desktop::ShellOptions{
      .title = std::string(desktop::kWindowTitle),
      .placeholder_text = kStarting,
      .background = kPageBackground,
      .foreground = kPageForeground,
      .waiting_html = kWaitingPage,
  });
  desktop::DesktopApp app(shell, desktop::RunBackend, [&lock] { lock->Release(); });
  const bool test_hooks = TestHooks();
  lock->Serve([&shell, test_hooks](std::string_view req) { return HandleRequest(shell, test_hooks, req); });

  shell.OnStartup([&app] { app.Startup(); });
  shell.OnDomReady([&app] { app.DomReady(); });
  shell.OnBeforeClose([&app] { return app.BeforeClose(); });
  if (auto r = shell.Run(); !r) {
    logging::Default().Error("janela encerrou com erro", {{"err", r.error()}});
    return 1;
  }
  lock->Release();
  return 0;
}
