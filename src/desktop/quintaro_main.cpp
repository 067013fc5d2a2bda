// The desktop program: one copy per user, one window showing the interface the backend serves.
#include <gtk/gtk.h>

#include <cstdlib>
#include <future>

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

constexpr const char* kWaitingPage = R"HTML(<!doctype html><html lang="pt-BR"><head><meta charset="utf-8">
<style>body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;font-family:sans-serif;
background:#0f172a;color:#e2e8f0}</style></head><body><p>Iniciando o Quintaro…</p></body></html>)HTML";

// The running copy brings its window forward; without a window (still starting) or without an
// answer the operator gets an information box instead.
void NotifyAlreadyRunning(std::string_view title) {
  auto reply = desktop::AskRunningCopy(desktop::kSingleInstanceName, "show", 3s);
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

// Requests a second copy (or, with QUINTARO_SHELL_TEST=1, the window tests) may send over the lock.
std::string HandleRequest(desktop::WindowShell& shell, bool test_hooks, std::string_view req) {
  if (req == "show") return shell.Present() ? "ok" : "nowindow";
  if (!test_hooks) return "unknown";
  if (req == "close") {
    shell.Quit();
    return "ok";
  }
  if (req.starts_with("eval ")) {
    auto result = std::make_shared<std::promise<std::string>>();
    auto fut = result->get_future();
    shell.Evaluate(std::string(req.substr(5)), [result](std::string s) { result->set_value(std::move(s)); });
    if (fut.wait_for(5s) != std::future_status::ready) return "timeout";
    std::string out = fut.get();
    for (char& c : out) {
      if (c == '\n') c = ' ';
    }
    return out;
  }
  return "unknown";
}

}  // namespace

int main() {
  auto lock = desktop::TryLock(desktop::kSingleInstanceName, desktop::LockPatience(), 500ms);
  if (!lock) {
    NotifyAlreadyRunning(desktop::kWindowTitle);
    return 0;
  }
  if (!webassets::HasIndexPage(webassets::EmbeddedAssets())) {
    logging::Default().Error("embed frontend/dist", {{"err", "index.html ausente"}});
    return 1;
  }
  // Keeps timers, rendering and the WebSocket running while the window is hidden or covered.
  setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
         "--disable-background-timer-throttling --disable-renderer-backgrounding --disable-backgrounding-occluded-windows", 1);

  desktop::WindowShell shell(desktop::ShellOptions{
      .title = std::string(desktop::kWindowTitle),
      .waiting_html = kWaitingPage,
  });
  desktop::DesktopApp app(shell, desktop::RunBackend, [&lock] { lock->Release(); });
  const char* test = std::getenv("QUINTARO_SHELL_TEST");
  bool test_hooks = test && std::string_view(test) == "1";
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
