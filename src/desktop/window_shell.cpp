#include "desktop/window_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/encoding.hpp"
#include "desktop/page_paint.hpp"
#include "logging/logger.hpp"

namespace quintaro::desktop {
namespace {

// Gives the page `window.quintaroShell` with on / emit / openURL. The C++ side calls
// __quintaroShellDispatch(name) to deliver an event to the page's subscribers.
constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.quintaroShell) return;
  const subs = new Map();
  const post = (m) => window.webkit.messageHandlers.quintaro.postMessage(JSON.stringify(m));
  window.quintaroShell = Object.freeze({
    on(name, cb) {
      if (!subs.has(name)) subs.set(name, new Set());
      subs.get(name).add(cb);
      return () => { subs.get(name)?.delete(cb); };
    },
    emit(name) { post({ kind: "emit", event: String(name) }); },
    openURL(url) { post({ kind: "openURL", url: String(url) }); },
  });
  window.__quintaroShellDispatch = (name) => {
    const cbs = [...(subs.get(name) ?? [])];
    for (const cb of cbs) {
      try { cb(); } catch (e) { console.error("shell event", name, e); }
    }
    return cbs.length;
  };
})();
)JS";

// Tells the shell once the interface has put something in its root (or the page has no root). No
// animation frames: they wait for the view's frames, which can take seconds on a busy machine.
constexpr const char* kContentScript = R"JS(
(() => {
  const post = () => { try { window.webkit.messageHandlers.quintaroContent.postMessage(location.href); } catch (e) {} };
  const root = document.getElementById("root");
  if (!root || root.childElementCount > 0) return post();
  const watch = new MutationObserver(() => {
    if (root.childElementCount === 0) return;
    watch.disconnect();
    post();
  });
  watch.observe(root, { childList: true });
})();
)JS";

// Should the page never show content (a script error, say), it still comes forward this long after
// it finished loading, or after it said it had content.
constexpr guint kForwardAnywayMs = 1500;
// How often the view is checked for a frame with content once the page has some.
constexpr guint kPaintCheckMs = 30;

// WebKit slows the timers of a page it considers hidden; the interface's clock, polling and
// WebSocket must run at full rate while the window is minimised or covered.
constexpr const char* kThrottlingFeatures[] = {"HiddenPageDOMTimerThrottling", "HiddenPageDOMTimerThrottlingAutoIncreases",
                                               "DOMTimersThrottling"};

void KeepTimersAtFullRate(WebKitSettings* settings) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    const char* id = webkit_feature_get_identifier(f);
    for (const char* name : kThrottlingFeatures) {
      if (id && std::string_view(id) == name) webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
  }
  webkit_feature_list_unref(all);
}

std::string PlaceholderCSS(const ShellOptions& o) {
  return "#quintaro-window, #quintaro-placeholder { background-color: " + o.background + "; }\n"
         "#quintaro-placeholder label { color: " + o.foreground + "; }\n"
         "#quintaro-placeholder .title { font-size: 28px; font-weight: bold; }\n"
         "#quintaro-placeholder .detail { font-size: 13px; }\n";
}

void RunOnMain(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string JSString(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

bool IsWebURL(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
  bool has_host = g_uri_get_host(uri) && *g_uri_get_host(uri);
  g_uri_unref(uri);
  return (scheme == "http" || scheme == "https") && has_host;
}

std::string OriginOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return "";
  std::string origin = std::string(g_uri_get_scheme(uri)) + "://" + (g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  if (g_uri_get_port(uri) > 0) origin += ":" + std::to_string(g_uri_get_port(uri));
  g_uri_unref(uri);
  return origin;
}

}  // namespace

struct WindowShell::Impl {
  ShellOptions options;
  std::function<void()> on_startup;
  std::function<void()> on_dom_ready;
  std::function<bool()> on_before_close;
  std::mutex subs_mu;
  std::map<std::string, std::vector<std::function<void()>>> subs;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;  // owned by the view
  WebKitUserScript* key_script = nullptr;    // the API key for pages of app_origin
  GtkWidget* overlay = nullptr;
  GtkWidget* placeholder = nullptr;  // over the web view until the page paints
  GtkWidget* status = nullptr;
  GtkWidget* detail = nullptr;
  GtkWidget* spinner = nullptr;
  bool page_in_front = false;
  bool failed = false;  // the failure screen stays in front
  gint64 paint_checks_since = 0;  // when the page first said it has content
  std::string app_origin;  // set by Navigate; only this origin talks to the bridge
  std::string pending_url;  // a Navigate that came before the web view was made
  bool view_requested = false;
  GtkWidget* question = nullptr;  // the open Confirm dialog, if any
  std::function<void(bool)> question_done;
  bool dom_ready_fired = false;
  std::atomic<bool> alive{false};

  void Dispatch(const std::string& event) {
    std::vector<std::function<void()>> handlers;
    {
      std::lock_guard lk(subs_mu);
      auto it = subs.find(event);
      if (it != subs.end()) handlers = it->second;
    }
    for (auto& h : handlers) h();
  }

  void BringPageForward(const char* why) {
    if (page_in_front || failed || !placeholder) return;
    page_in_front = true;
    gtk_spinner_stop(GTK_SPINNER(spinner));
    gtk_widget_hide(placeholder);
    logging::WithComponent("desktop").Info("janela: interface exibida", {{"via", std::string(why)}});
  }

  // Whether the view would put more than the page's background on screen now: it draws itself into an
  // image of ours. (Without GPU compositing what it draws there is what it draws in the window.)
  bool ViewShowsSomething() {
    const int w = gtk_widget_get_allocated_width(GTK_WIDGET(view));
    const int h = gtk_widget_get_allocated_height(GTK_WIDGET(view));
    if (!gtk_widget_get_mapped(GTK_WIDGET(view)) || w <= 1 || h <= 1) return false;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(image);
    gtk_widget_draw(GTK_WIDGET(view), cr);
    cairo_destroy(cr);
    cairo_surface_flush(image);
    const int stride = cairo_image_surface_get_stride(image) / 4;
    const auto* data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(image));
    const bool shows = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && data &&
                       ShowsSomething(std::span(data, static_cast<std::size_t>(stride) * static_cast<std::size_t>(h)), w,
                                      h, stride, 0xffffff);
    cairo_surface_destroy(image);
    return shows;
  }

  // The page said it has content. The start-up screen gives way once the view has it to show, so the
  // window never shows an empty page between the two.
  void CheckPainted() {
    if (page_in_front || failed || !view || !FromAppOrigin()) return;
    if (ViewShowsSomething()) {
      BringPageForward("page");
      return;
    }
    // A page that keeps one flat colour comes forward all the same, even should its load never finish.
    const gint64 now = g_get_monotonic_time();
    if (paint_checks_since == 0) paint_checks_since = now;
    if (now - paint_checks_since > gint64{kForwardAnywayMs} * 1000) {
      BringPageForward("timeout");
      return;
    }
    g_timeout_add_once(kPaintCheckMs, [](gpointer p) { static_cast<Impl*>(p)->CheckPainted(); }, this);
  }

  GtkWidget* BuildPlaceholder() {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, PlaceholderCSS(options).c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    // An event box paints its own background, so the placeholder hides the web view completely.
    GtkWidget* cover = gtk_event_box_new();
    gtk_widget_set_name(cover, "quintaro-placeholder");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* title = gtk_label_new(options.title.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(title), "title");
    status = gtk_label_new(options.placeholder_text.c_str());
    spinner = gtk_spinner_new();
    gtk_widget_set_size_request(spinner, 32, 32);
    gtk_spinner_start(GTK_SPINNER(spinner));
    detail = gtk_label_new("");
    gtk_style_context_add_class(gtk_widget_get_style_context(detail), "detail");
    gtk_label_set_line_wrap(GTK_LABEL(detail), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(detail), 80);
    gtk_label_set_justify(GTK_LABEL(detail), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(detail), TRUE);
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), status, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), spinner, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), detail, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(cover), box);
    gtk_widget_set_no_show_all(detail, TRUE);
    return cover;
  }

  // WebKit's set-up (its library, the web view, the web process) takes a good part of a second, and
  // longer on a busy machine: it runs once the start-up screen is on screen, not before.
  void CreateView() {
    if (view || !overlay) return;
    Impl* im = this;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    im->ucm = ucm;
    WebKitUserScript* content = webkit_user_script_new(kContentScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, content);
    webkit_user_script_unref(content);
    webkit_user_content_manager_register_script_message_handler(ucm, "quintaroContent");
    g_signal_connect(ucm, "script-message-received::quintaroContent",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer p) {
                       auto* im = static_cast<Impl*>(p);
                       // Only the backend's page replaces the start-up screen. The page names itself: the
                       // waiting page's report may arrive after the view has started loading the backend's.
                       char* href = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                       const std::string page = href ? href : "";
                       g_free(href);
                       if (!im->app_origin.empty() && OriginOf(page) == im->app_origin) im->CheckPainted();
                     }),
                     im);
    webkit_user_content_manager_register_script_message_handler(ucm, "quintaro");
    g_signal_connect(ucm, "script-message-received::quintaro",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer p) {
                       static_cast<Impl*>(p)->OnScriptMessage(r);
                     }),
                     im);

    // The new-order sound must play without a click on the page first.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // The window only ever shows the backend's own origin, so moving to it from the waiting page must
    // not start a second web process: the one started early, on the waiting page, loads the interface.
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr));
    im->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                            "website-policies", policies, nullptr));
    g_object_unref(context);
    g_object_unref(policies);
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(im->view);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    KeepTimersAtFullRate(settings);
    // WebKit paints the interface itself, without GPU compositing: a composited page's first frame
    // waits for the GL stack (seconds where GL is software or its shader cache is cold), and the view
    // can then tell what it has to show (see ViewShowsSomething). The interface is lists and forms; it
    // needs no GPU.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GdkRGBA page_bg{};
    if (gdk_rgba_parse(&page_bg, im->options.background.c_str())) webkit_web_view_set_background_color(im->view, &page_bg);

    g_signal_connect(im->view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer p) {
                       auto* im = static_cast<Impl*>(p);
                       // Mapped before its web process is up, the view blocks the main loop for half a
                       // second at each redraw of the window waiting for a first frame, and holds back
                       // the very process start it waits for. Once a page commits, the process is up.
                       if (ev == WEBKIT_LOAD_COMMITTED) gtk_widget_show(GTK_WIDGET(v));
                       if (ev != WEBKIT_LOAD_FINISHED || !im->FromAppOrigin() || im->dom_ready_fired) return;
                       im->dom_ready_fired = true;
                       g_timeout_add_once(kForwardAnywayMs, [](gpointer p) {
                         auto* im = static_cast<Impl*>(p);
                         if (im->FromAppOrigin()) im->BringPageForward("timeout");
                       }, im);
                       if (im->on_dom_ready) im->on_dom_ready();
                     }),
                     im);
    // Links to other sites open in the system browser; the window itself only shows our origin.
    g_signal_connect(im->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer p) -> gboolean {
                       auto* im = static_cast<Impl*>(p);
                       if (t == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                       auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
                       WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                       WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                       std::string uri = webkit_uri_request_get_uri(req);
                       if (uri == "about:blank" || (!im->app_origin.empty() && OriginOf(uri) == im->app_origin)) return FALSE;
                       webkit_policy_decision_ignore(d);
                       return TRUE;
                     }),
                     im);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    webkit_web_view_load_html(view, options.waiting_html.c_str(), "about:blank");
    if (!pending_url.empty()) Load(std::exchange(pending_url, {}));
  }

  // Shows the backend's page; before the web view exists the address waits for it.
  void Load(std::string url) {
    if (!view) {
      pending_url = std::move(url);
      return;
    }
    app_origin = OriginOf(url);
    // The API key comes in the address's fragment. The window's page gets it from a script the
    // web view runs before the page's own, only on pages of our origin; the address it loads
    // never carries it, and the served page never holds it.
    std::string key;
    if (auto hash = url.find("#key="); hash != std::string::npos) {
      if (auto decoded = core::QueryUnescape(std::string_view(url).substr(hash + 5))) key = *decoded;
      url.resize(hash);
    }
    if (ucm) {
      if (key_script) {
        webkit_user_content_manager_remove_script(ucm, key_script);
        webkit_user_script_unref(key_script);
        key_script = nullptr;
      }
      if (!key.empty() && !app_origin.empty()) {
        // The origin is compared in the script itself: WebKit's URL patterns cannot name a port.
        std::string js = "if (location.origin === " + JSString(app_origin) +
                         ") Object.defineProperty(window, '__quintaroApiKey', {value: " + JSString(key) +
                         ", writable: false, enumerable: false, configurable: false});";
        key_script = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, key_script);
      }
    }
    webkit_web_view_load_uri(view, url.c_str());
  }

  bool FromAppOrigin() const {
    if (!view || app_origin.empty()) return false;
    const char* uri = webkit_web_view_get_uri(view);
    return uri && OriginOf(uri) == app_origin;
  }

  void OnScriptMessage(WebKitJavascriptResult* result) {
    if (!FromAppOrigin()) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    std::string payload = text ? text : "";
    g_free(text);
    auto msg = nlohmann::json::parse(payload, nullptr, false);
    if (!msg.is_object()) return;
    std::string kind = msg.value("kind", "");
    if (kind == "emit") {
      Dispatch(msg.value("event", ""));
    } else if (kind == "openURL") {
      std::string url = msg.value("url", "");
      if (!IsWebURL(url)) {
        logging::WithComponent("desktop").Warn("abrir URL recusado: esquema não permitido");
        return;
      }
      // The desktop's URL handler, started directly: no shell ever sees the text.
      GError* err = nullptr;
      if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        logging::WithComponent("desktop").Warn("falha ao abrir URL", {{"err", std::string(err ? err->message : "")}});
        if (err) g_error_free(err);
      }
    }
  }
};

WindowShell::WindowShell(ShellOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

WindowShell::~WindowShell() = default;

void WindowShell::OnStartup(std::function<void()> cb) { impl_->on_startup = std::move(cb); }
void WindowShell::OnDomReady(std::function<void()> cb) { impl_->on_dom_ready = std::move(cb); }
void WindowShell::OnBeforeClose(std::function<bool()> cb) { impl_->on_before_close = std::move(cb); }

void WindowShell::Subscribe(std::string event, std::function<void()> handler) {
  std::lock_guard lk(impl_->subs_mu);
  impl_->subs[std::move(event)].push_back(std::move(handler));
}

core::Result<void> WindowShell::Run() {
  if (!gtk_init_check(nullptr, nullptr)) return core::Fail("janela: não foi possível abrir o display");
  Impl* im = impl_.get();

  im->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(im->window, "quintaro-window");
  gtk_window_set_title(GTK_WINDOW(im->window), im->options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(im->window), im->options.width, im->options.height);
  GdkGeometry hints{};
  hints.min_width = im->options.min_width;
  hints.min_height = im->options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(im->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (im->options.start_maximised) gtk_window_maximize(GTK_WINDOW(im->window));

  im->overlay = gtk_overlay_new();
  im->placeholder = im->BuildPlaceholder();
  gtk_overlay_add_overlay(GTK_OVERLAY(im->overlay), im->placeholder);
  gtk_container_add(GTK_CONTAINER(im->window), im->overlay);
  g_signal_connect(im->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* im = static_cast<Impl*>(p);
                     return im->on_before_close && im->on_before_close() ? TRUE : FALSE;
                   }),
                   im);
  g_signal_connect(im->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* im = static_cast<Impl*>(p);
                     im->alive = false;
                     im->window = nullptr;
                     im->view = nullptr;
                     im->ucm = nullptr;
                     im->overlay = nullptr;
                     im->placeholder = nullptr;
                     gtk_main_quit();
                   }),
                   im);

  gtk_widget_show_all(im->window);
  // WebKit comes up once the start-up screen has been drawn (or soon anyway, should the window not
  // be drawn at once: started minimised, say); its web process then starts on the waiting page,
  // while the backend is still starting.
  g_signal_connect_after(im->window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
                           auto* im = static_cast<Impl*>(p);
                           if (!std::exchange(im->view_requested, true)) {
                             g_idle_add_once([](gpointer p) { static_cast<Impl*>(p)->CreateView(); }, p);
                           }
                           return FALSE;
                         }),
                         im);
  g_timeout_add_once(500, [](gpointer p) { static_cast<Impl*>(p)->CreateView(); }, im);
  im->alive = true;
  if (im->on_startup) {
    g_idle_add_once([](gpointer p) { static_cast<Impl*>(p)->on_startup(); }, im);
  }
  gtk_main();
  return {};
}

void WindowShell::Navigate(std::string url) {
  RunOnMain([im = impl_.get(), url = std::move(url)]() mutable { im->Load(std::move(url)); });
}

void WindowShell::Emit(std::string event, std::function<void()> unheard) {
  RunOnMain([im = impl_.get(), event = std::move(event), unheard = std::move(unheard)]() mutable {
    if (!im->view || !im->FromAppOrigin()) {
      if (unheard) unheard();
      return;
    }
    std::string js = "(window.__quintaroShellDispatch ? window.__quintaroShellDispatch(" + JSString(event) + ") : 0)";
    auto* cb = new std::function<void()>(std::move(unheard));
    webkit_web_view_evaluate_javascript(
        im->view, js.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          std::unique_ptr<std::function<void()>> unheard(static_cast<std::function<void()>*>(p));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
          bool heard = v && jsc_value_is_number(v) && jsc_value_to_int32(v) > 0;
          if (v) g_object_unref(v);
          if (err) g_error_free(err);
          if (!heard && *unheard) (*unheard)();
        },
        cb);
  });
}

void WindowShell::Confirm(ConfirmText text, std::function<void(bool)> done) {
  RunOnMain([im = impl_.get(), text = std::move(text), done = std::move(done)]() mutable {
    if (!im->window) return;
    // One question at a time; asking again brings it forward.
    if (im->question) {
      gtk_window_present(GTK_WINDOW(im->question));
      return;
    }
    // Not modal: a modal grab would also swallow the close that a confirmation from the page, or a
    // relaunch after an update, sends to the window.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(im->window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.title.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.body.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), text.cancel.c_str(), GTK_RESPONSE_CANCEL, text.confirm.c_str(),
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    im->question = dialog;
    im->question_done = std::move(done);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                       auto* im = static_cast<Impl*>(p);
                       auto cb = std::move(im->question_done);
                       im->question_done = nullptr;
                       gtk_widget_destroy(GTK_WIDGET(d));
                       if (cb) cb(response == GTK_RESPONSE_ACCEPT);
                     }),
                     im);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                       static_cast<Impl*>(p)->question = nullptr;
                     }),
                     im);
    gtk_widget_show_all(dialog);
  });
}

void WindowShell::Maximise() {
  RunOnMain([im = impl_.get()] {
    if (im->window) gtk_window_maximize(GTK_WINDOW(im->window));
  });
}

void WindowShell::Quit() {
  RunOnMain([im = impl_.get()] {
    if (im->window) gtk_window_close(GTK_WINDOW(im->window));
  });
}

bool WindowShell::Present() {
  if (!impl_->alive) return false;
  RunOnMain([im = impl_.get()] {
    if (!im->window) return;
    GdkWindow* gw = gtk_widget_get_window(im->window);
    if (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED)) gtk_window_deiconify(GTK_WINDOW(im->window));
    gtk_window_present(GTK_WINDOW(im->window));
  });
  return true;
}

void WindowShell::Evaluate(std::string script, std::function<void(std::string)> done) {
  RunOnMain([im = impl_.get(), script = std::move(script), done = std::move(done)]() mutable {
    if (!im->view) {
      done("");
      return;
    }
    auto* cb = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        im->view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          std::unique_ptr<std::function<void(std::string)>> cb(static_cast<std::function<void(std::string)>*>(p));
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
          std::string out;
          if (v) {
            char* s = jsc_value_to_string(v);
            out = s ? s : "";
            g_free(s);
            g_object_unref(v);
          } else if (err) {
            out = std::string("error: ") + err->message;
            g_error_free(err);
          }
          (*cb)(out);
        },
        cb);
  });
}

void WindowShell::ShowFailure(std::string heading, std::string detail) {
  RunOnMain([im = impl_.get(), heading = std::move(heading), detail = std::move(detail)] {
    if (!im->placeholder) return;
    gtk_spinner_stop(GTK_SPINNER(im->spinner));
    gtk_widget_hide(im->spinner);
    gtk_label_set_text(GTK_LABEL(im->status), heading.c_str());
    gtk_label_set_text(GTK_LABEL(im->detail), detail.c_str());
    gtk_widget_show(im->detail);
    gtk_widget_show(im->placeholder);
    im->page_in_front = false;
    im->failed = true;
  });
}

void WindowShell::Describe(std::function<void(std::string)> done) {
  RunOnMain([im = impl_.get(), done = std::move(done)] {
    if (!im->placeholder) return done("");
    if (im->page_in_front) return done("view");
    std::string out = "placeholder|" + std::string(gtk_label_get_text(GTK_LABEL(im->status))) + "|" +
                      std::string(gtk_label_get_text(GTK_LABEL(im->detail)));
    done(out);
  });
}

void WindowShell::SetMapped(bool mapped) {
  RunOnMain([im = impl_.get(), mapped] {
    if (!im->window) return;
    if (mapped) {
      gtk_widget_show(im->window);
      gtk_window_present(GTK_WINDOW(im->window));
    } else {
      gtk_widget_hide(im->window);
    }
  });
}

}  // namespace quintaro::desktop
