#include "desktop/desktop_app.hpp"

#include <unistd.h>

#include <cctype>

#include "desktop/relaunch.hpp"
#include "logging/logger.hpp"

extern char** environ;

namespace quintaro::desktop {

BackendFailureText DescribeBackendFailure(const core::Error& err, bool was_serving) {
  const std::string msg = err.message();
  BackendFailureText t;
  t.heading = was_serving ? "O servidor do Quintaro parou" : "Não foi possível iniciar o Quintaro";
  std::string lower;
  for (char c : msg) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string why;
  if (msg.starts_with("bind ")) {
    const auto end = msg.find(": ", 5);
    std::string addr = msg.substr(5, end == std::string::npos ? std::string::npos : end - 5);
    if (lower.find("in use") != std::string::npos) {
      why = "O endereço " + addr +
            " do servidor local já está em uso por outro programa ou por outra cópia do Quintaro. Feche-o e "
            "abra o Quintaro de novo.";
    } else {
      why = "Não foi possível abrir o endereço " + addr + " do servidor local. Verifique a configuração "
            "QUINTARO_HTTP_ADDR.";
    }
  } else {
    why = "O servidor local encerrou com erro.";
  }
  t.detail = why + "\n\nDetalhe: " + msg + "\n\nFeche esta janela para sair.";
  return t;
}

DesktopApp::DesktopApp(WindowShell& shell, BackendRunner run, std::function<void()> release_lock)
    : shell_(shell), run_(std::move(run)), release_lock_(std::move(release_lock)) {}

DesktopApp::~DesktopApp() {
  // The process is ending; a backend still running after the 15 s wait is left to the exit.
  if (backend_.joinable()) backend_.detach();
}

void DesktopApp::Startup() {
  shell_.Subscribe(std::string(kCloseConfirmed), [this] {
    quit_confirmed_ = true;
    shell_.Quit();
  });
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  cancel_ = cancel;
  auto promise = std::make_shared<std::promise<void>>();
  done_ = promise->get_future().share();
  BackendHooks hooks{
      .on_listening =
          [this](const std::string& url) {
            serving_ = true;
            shell_.Navigate(url);
          },
      .restart_for_update = [this](const std::string& exe) { RestartForUpdate(exe); },
  };
  started_ = true;
  backend_ = std::jthread([this, ctx, hooks, promise] {
    auto r = run_(ctx, hooks);
    if (!r) {
      logging::WithComponent("desktop").Error("backend encerrou com erro", {{"err", r.error()}});
      // The window stays open without a backend: it says why, until the operator closes it.
      auto text = DescribeBackendFailure(r.error(), serving_);
      shell_.ShowFailure(text.heading, text.detail);
    }
    promise->set_value();
  });
}

void DesktopApp::DomReady() { shell_.Maximise(); }

bool DesktopApp::BeforeClose() {
  if (!quit_confirmed_) {
    // A backend that already ended (the address could not be bound, say) has nothing left to
    // stop: the window just closes.
    if (BackendEnded()) return false;
    // The page asks the operator; when no page of ours is listening (still loading, or showing an
    // error) the window asks instead, so the program can always be closed.
    shell_.Emit(std::string(kCloseRequested), [this] {
      shell_.Confirm(kCloseQuestion, [this](bool confirmed) {
        if (!confirmed) return;
        quit_confirmed_ = true;
        shell_.Quit();
      });
    });
    return true;
  }
  if (!started_) return false;
  if (cancel_) cancel_();
  if (done_.valid()) done_.wait_for(kBackendStopWait);
  return false;
}

bool DesktopApp::BackendEnded() const {
  return done_.valid() && done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void DesktopApp::RestartForUpdate(const std::string& executable) {
  if (auto r = StartDetached(executable, RelaunchEnvironment(environ)); !r) {
    logging::WithComponent("desktop").Error("update: falha ao relançar o app", {{"err", r.error()}});
    return;
  }
  if (release_lock_) std::call_once(release_once_, release_lock_);
  quit_confirmed_ = true;
  shell_.Quit();
}

}  // namespace quintaro::desktop
