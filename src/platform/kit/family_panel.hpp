#pragma once
// The settings panel of a family with one fixed platform code (aiqfome, Delivery Direto and the
// like): the configuration's section of the family, the live client of the default account, the
// settings writer and the accounts' reconcile, the refusal of a save without a database or a
// configuration, the save of the on/off switch alone and the view of a store that signs in with a
// login and a password, which every such family does alike. The family adds its full save and,
// unless its store signs in that way, its view.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "logging/logger.hpp"
#include "platform/kit/settings_panel.hpp"
#include "ports/platform_settings.hpp"

namespace quintaro::kit {

// How a family logs a failed write (the operator reads only that the save failed).
struct PanelLog {
  std::string_view component;
  std::string_view message;
  std::string_view code;
};

template <class ClientT, class CfgT, class WriterT>
class FamilyPanel : public ports::Admin {
 public:
  // The live client of the default account, or null when none runs.
  using Resolve = std::function<std::shared_ptr<ClientT>()>;

  // The accounts' reconcile, run (and waited for) at the end of every save; its failure is its own.
  FamilyPanel& WithReconcile(std::function<void()> reconcile) {
    reconcile_ = std::move(reconcile);
    return *this;
  }

 protected:
  // `cfg` is the family's section of the configuration (nullopt without one); `store` is null
  // without a database.
  FamilyPanel(PanelLog log, std::optional<CfgT> cfg, Resolve resolve, std::shared_ptr<WriterT> store)
      : log_(log), cfg_(std::move(cfg)), resolve_(std::move(resolve)), store_(std::move(store)) {}

  std::shared_ptr<ClientT> client() const { return resolve_ ? resolve_() : nullptr; }
  void reconcile() const {
    if (reconcile_) reconcile_();
  }

  // The body with the family's text fields; refused without a database or a configuration.
  core::Result<PutBody> decode(std::string_view raw, const std::vector<std::string_view>& keys) const {
    return DecodePutBody(store_ && cfg_, raw, keys, kPanelTexts);
  }

  // The application's client id and secret both held: by the live client (its `snapshot`), else
  // by the configuration.
  bool hasAppCredentials(const std::shared_ptr<ClientT>& live, const CfgT& snapshot) const {
    const CfgT* c = live ? &snapshot : cfg_ ? &*cfg_ : nullptr;
    return c && !c->ClientID.empty() && !c->ClientSecret.empty();
  }

  // The view of a family whose store signs in with a login and a password (the password only as
  // "has_senha"): the live client's settings, else the defaults with the switch on.
  core::OrderedJson loginView() const {
    const auto live = client();
    const CfgT c = live ? live->ConfigSnapshot() : CfgT{};
    core::OrderedJson v = core::OrderedJson::object();
    v["base_url"] = c.BaseURL;
    v["base_url_locked_by_env"] = c.BaseFromEnv;
    v["login"] = c.Username;
    PutHas(v, "senha", c.Password);
    v["has_app_credentials"] = hasAppCredentials(live, c);
    v["ingest_ready"] = live && c.Ready();
    v["database_available"] = store_ != nullptr;
    v["active"] = live ? c.Active : true;
    return v;
  }

  // A failed write as the operator reads it (see StoreFailure).
  core::Error storeFailure(const core::Context& ctx, const core::Error& err) const {
    return StoreFailure(err, logging::WithComponentCtx(ctx, log_.component), log_.message, log_.code);
  }

  // The switch alone: the flag stored through `set_active`, then the live client switched and the
  // accounts reconciled. A failed write ends the save there.
  core::Result<void> saveSwitch(const core::Context& ctx, const std::shared_ptr<ClientT>& live, bool active,
                                core::Result<void> (WriterT::*set_active)(const core::Context&, bool)) const {
    if (auto r = ((*store_).*set_active)(ctx, active); !r) return core::Fail(storeFailure(ctx, r.error()));
    if (live) live->SetActive(active);
    reconcile();
    return {};
  }

  const PanelLog log_;
  const std::optional<CfgT> cfg_;
  const Resolve resolve_;
  const std::shared_ptr<WriterT> store_;

 private:
  std::function<void()> reconcile_;
};

}  // namespace quintaro::kit
