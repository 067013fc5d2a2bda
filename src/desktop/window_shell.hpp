#pragma once
// Our small window layer over GTK 3 + WebKitGTK: one window hosting the interface, callbacks for
// start-up, DOM-ready and before-close, and named events both ways between the page and C++. No
// GTK header leaks out of here. Every operation may be called from any thread: it runs on the
// main loop.
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace quintaro::desktop {

struct ShellOptions {
  std::string title;
  int width = 1440;
  int height = 900;
  int min_width = 1280;
  int min_height = 768;
  bool start_maximised = true;
  // The window's own start-up screen, drawn natively the moment the window maps and kept over the
  // web view until the backend's page has painted its first frame.
  std::string placeholder_text;
  // The page's background and text colours (CSS colour texts): the placeholder and the web view
  // use them, so nothing white shows in between.
  std::string background = "#f8fafc";
  std::string foreground = "#0f172a";
  // Loaded at once behind the placeholder, so WebKit's web process starts before the backend is up.
  std::string waiting_html;
};

struct ConfirmText {
  std::string title;
  std::string body;
  std::string cancel;
  std::string confirm;
};

class WindowShell {
 public:
  explicit WindowShell(ShellOptions options);
  ~WindowShell();
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  // Registered before Run.
  void OnStartup(std::function<void()> cb);
  void OnDomReady(std::function<void()> cb);
  // Returns true to keep the window open. Runs on the main loop and may block it.
  void OnBeforeClose(std::function<bool()> cb);
  // A named event from the page (window.quintaroShell.emit).
  void Subscribe(std::string event, std::function<void()> handler);

  // Opens the window and runs the main loop until the window is gone.
  core::Result<void> Run();

  // Shows `url` (the backend's own origin); pages of other origins get no bridge.
  void Navigate(std::string url);
  // Delivers `event` to the page's subscribers; `unheard` (optional) runs on the main loop when no
  // page of our origin is showing or nothing in it subscribed.
  void Emit(std::string event, std::function<void()> unheard = {});
  // A question of the window's own, one at a time; `done` gets true for the confirm button.
  void Confirm(ConfirmText text, std::function<void(bool)> done);
  void Maximise();
  // Asks to close: the before-close callback decides.
  void Quit();
  // Restores a minimised window and brings it to the front; false when there is no window yet.
  bool Present();
  // Runs `script` in the page and hands its result as text to `done` (on the main loop).
  void Evaluate(std::string script, std::function<void(std::string)> done);
  // Puts the start-up screen back in front with `heading` and `detail` in place of the spinner:
  // the backend could not start, or stopped.
  void ShowFailure(std::string heading, std::string detail);

  // Test hooks. "view" once the page is in front, else "placeholder|<text>|<detail>".
  void Describe(std::function<void(std::string)> done);
  // Unmaps (false) or maps and raises (true) the window, as minimising and restoring it does.
  void SetMapped(bool mapped);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quintaro::desktop
