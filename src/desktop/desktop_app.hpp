#pragma once
// The process's one application object: it ties the window's callbacks to the backend task. The
// backend runs under a context of its own, so closing the window never stops it by accident: only
// a confirmed close (or a relaunch after an update) cancels it, and then we wait for it, 15 s at most.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/context.hpp"
#include "desktop/window_shell.hpp"

namespace quintaro::desktop {

inline constexpr std::string_view kWindowTitle = "Quintaro Zenta";
inline constexpr std::string_view kCloseRequested = "app:close-requested";
inline constexpr std::string_view kCloseConfirmed = "app:close-confirmed";
inline constexpr std::chrono::seconds kBackendStopWait{15};
// The interface's own close dialog, asked by the window when the page cannot.
inline const ConfirmText kCloseQuestion{
    .title = "Fechar o Quintaro?",
    .body = "Com o aplicativo fechado, os pedidos das plataformas deixam de ser recebidos e importados.",
    .cancel = "Cancelar",
    .confirm = "Fechar",
};

// What the backend is given by the window: where to point the window once the listener is up, and
// how to start the updated executable.
struct BackendHooks {
  std::function<void(const std::string& url)> on_listening;
  std::function<void(const std::string& executable)> restart_for_update;
};
using BackendRunner = std::function<core::Result<void>(const core::Context&, const BackendHooks&)>;

// What the window shows, in Portuguese, when the backend returned an error: before it served
// (the address is taken, the configuration is unusable) or after.
struct BackendFailureText {
  std::string heading;
  std::string detail;
};
BackendFailureText DescribeBackendFailure(const core::Error& err, bool was_serving);

class DesktopApp {
 public:
  DesktopApp(WindowShell& shell, BackendRunner run, std::function<void()> release_lock);
  ~DesktopApp();

  void Startup();
  void DomReady();
  // True keeps the window open.
  bool BeforeClose();
  void RestartForUpdate(const std::string& executable);

 private:
  bool BackendEnded() const;

  WindowShell& shell_;
  BackendRunner run_;
  std::function<void()> release_lock_;
  std::once_flag release_once_;
  std::atomic<bool> started_{false};
  std::atomic<bool> quit_confirmed_{false};
  std::atomic<bool> serving_{false};
  core::Context::CancelFunc cancel_;
  std::shared_future<void> done_;
  std::jthread backend_;
};

}  // namespace quintaro::desktop
