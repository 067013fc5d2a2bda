/*
 * Serves platform health, the platform catalogue, the settings panels and the store accounts as
 * JSON. Each factory returns a handler that shares ownership of the dependencies, and the mount
 * functions register the settings and account handlers only when the store behind them exists,
 * which is why those handlers use it unchecked. Account writes follow a fixed path: normalise the
 * path's code and id, store the change under a deadline, then ask the runtime to reconcile, then
 * answer. Account lists pass through a step that blanks secrets before any JSON is built.
 */
#include "adapters/httpapi/platform_routes.hpp"

#include <algorithm>
#include <chrono>

#include "adapters/httpapi/body.hpp"
#include "adapters/httpapi/route_util.hpp"
#include "adapters/httpapi/write_json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "domain/platform_catalog.hpp"
#include "ports/integration_order_reader.hpp"

namespace quintaro::httpapi {

namespace {

using namespace std::chrono_literals;
using DepsPtr = std::shared_ptr<const Deps>;

constexpr auto kCatalogueDeadline = 10s;
// Also bounds the account delete, not just the reads.
constexpr auto kReadDeadline = 15s;
constexpr auto kSaveDeadline = 30s;
// Counted from the background context, apart from the request's own deadlines.
constexpr auto kReconcileDeadline = 20s;

constexpr std::string_view kNoPanel = "plataforma sem painel de configuração registrado";
constexpr std::string_view kBadJSON = "JSON inválido";
constexpr std::string_view kAccountNotFound = "conta não encontrada";

// The default time value stands for "never happened" throughout these views.
bool IsSet(core::SysTime t) { return t != core::SysTime{}; }

// ---- views of every platform ---------------------------------------------------------------

Handler PlatformHealth(DepsPtr d) {
  return [d](ResponseWriter& w, Request&) {
    // Starts as an array so that a missing or empty tracker answers `[]` and not null.
    core::OrderedJson rows = core::OrderedJson::array();
    if (d->PlatformHealth) {
      for (const auto& s : d->PlatformHealth->AggregateByPlatform()) {
        core::OrderedJson row;
        row["platform"] = s.Platform;
        row["state"] = s.State;
        row["healthy"] = s.State == "ok";
        // `last_seen` is present in every row, empty when the platform was never seen, while
        // `last_error` appears only when there is a message.
        row["last_seen"] = IsSet(s.LastSeen) ? core::FormatDateTime(s.LastSeen, /*local=*/true) : "";
        if (!s.LastErr.empty()) row["last_error"] = s.LastErr;
        rows.push_back(std::move(row));
      }
    }
    writeJSON(w, 200, rows);
  };
}

Handler Platforms(DepsPtr d) {
  return [d](ResponseWriter& w, Request&) {
    std::vector<std::string> codes;
    // Without a registry the list stays empty and every platform is reported as not registered.
    if (d->Registry) codes = d->Registry->RegisteredCodes();
    core::OrderedJson rows = core::OrderedJson::array();
    for (const auto& p : domain::KnownTaveloPlatforms()) {
      core::OrderedJson row = domain::ToJSON(p);
      // An exact, case-sensitive comparison: a provider registered only as "if" would not mark
      // "IF".
      row["registered"] = std::find(codes.begin(), codes.end(), p.Code) != codes.end();
      rows.push_back(std::move(row));
    }
    writeJSON(w, 200, core::OrderedJson{{"platforms", std::move(rows)}});
  };
}

// ---- catalogue and panels ------------------------------------------------------------------

Handler SettingsCatalogue(DepsPtr d) {
  return [d](ResponseWriter& w, Request& r) {
    auto list = filterEnabledPlatforms(d->PlatformSettings->ListWithCatalog(), d->EnabledPlatforms);
    // The cast gives null both for a missing reader and for one that cannot report active
    // platforms; either way the catalogue is answered without that lookup.
    if (auto active = std::dynamic_pointer_cast<platformActiveReader>(d->Reader)) {
      ScopedDeadline dl(r.ctx, kCatalogueDeadline);
      // Without an answer every platform simply shows inactive.
      if (auto flags = active->ListActivePlatforms(dl.ctx())) {
        for (auto& e : list) {
          // Only codes found in the answer are overwritten; the others keep the value they came
          // with from the registry.
          if (auto it = flags->find(e.Code); it != flags->end()) e.Active = it->second;
        }
      }
    }
    core::OrderedJson rows = core::OrderedJson::array();
    for (const auto& e : list) rows.push_back(ports::ToJSON(e));
    writeJSON(w, 200, core::OrderedJson{{"platforms", std::move(rows)}});
  };
}

Handler GetPanel(DepsPtr d) {
  return [d](ResponseWriter& w, Request& r) {
    const std::string code = r.PathValue("code");
    // The code goes to the registry as it stands in the path, unlike in the account handlers,
    // which normalise it first.
    auto panel = d->PlatformSettings->Get(code);
    if (!panel) return writeError(w, 404, kNoPanel);
    ScopedDeadline dl(r.ctx, kReadDeadline);
    auto view = panel->Get(dl.ctx());
    auto log = RouteLog(r);
    if (!view) {
      log.Warn("falha ao obter configurações da plataforma",
               {{"platform", code}, {"err", view.error()}, {"code", "PLATFORM_SETTINGS_GET_FAIL"}});
      return writeError(w, 400, view.error().message());
    }
    log.Debug("configurações da plataforma obtidas", {{"platform", code}});
    writeJSON(w, 200, *view);
  };
}

Handler PutPanel(DepsPtr d) {
  return [d](ResponseWriter& w, Request& r) {
    const std::string code = r.PathValue("code");
    auto panel = d->PlatformSettings->Get(code);
    if (!panel) return writeError(w, 404, kNoPanel);
    // The panel reads its own keys; a body past the cut reaches it cut, and it refuses that.
    const std::string_view body = CutBody(r.body);
    auto log = RouteLog(r);
    // This line records the body's size and not its content, since settings may hold credentials.
    log.Info("salvando configurações da plataforma",
             {{"platform", code}, {"body_bytes", static_cast<std::int64_t>(body.size())}});
    ScopedDeadline dl(r.ctx, kSaveDeadline);
    if (auto saved = panel->Put(dl.ctx(), body); !saved) {
      log.Warn("falha ao salvar configurações da plataforma",
               {{"platform", code}, {"err", saved.error()}, {"code", "PLATFORM_SETTINGS_PUT_FAIL"}});
      return writeError(w, 400, saved.error().message());
    }
    log.Info("configurações da plataforma salvas", {{"platform", code}});
    writeJSON(w, 200, core::Json{{"status", "saved"}});
  };
}

// ---- accounts --------------------------------------------------------------------------------

// The runtime of the platform picks the change up now; it has its own 20 s, whatever is left of
// the request's. A failure leaves the change for the next reconcile or start.
void reconcileAccounts(const Deps& d, const Request& r, const std::string& code) {
  // Returns nothing on purpose: callers run it after the store has accepted the change, and a
  // failure here must not turn their answer into an error.
  if (!d.AccountReconciler) return;
  ScopedDeadline dl(core::Context::Background(), kReconcileDeadline);
  if (auto done = d.AccountReconciler->Reconcile(dl.ctx(), code); !done) {
    RouteLog(r).Warn("falha ao reconciliar contas em runtime — efeito no próximo boot",
                     {{"platform", code}, {"err", done.error()}});
  }
}

// What the list may show of an account: never a secret, whatever the store handed over.
domain::PlatformAccount Shown(domain::PlatformAccount a) {
  // Works on its own copy, so the row in the store's result keeps its values. A new secret field
  // on the account has to be cleared here too.
  a.ClientSecret.clear();
  a.Token.clear();
  a.AuthorizationCode.clear();
  a.Senha.clear();
  return a;
}

Handler ListAccounts(DepsPtr d) {
  return [d](ResponseWriter& w, Request& r) {
    // The same normalised code is used for the store query and the health lookup, so "td" in the
    // path finds what is kept under "TD".
    const std::string code = ports::normCode(r.PathValue("code"));
    ScopedDeadline dl(r.ctx, kReadDeadline);
    auto accounts = d->PlatformAccounts->ListPlatformAccounts(dl.ctx(), code);
    if (!accounts) {
      RouteLog(r).Warn("falha ao listar contas da plataforma",
                       {{"platform", code}, {"err", accounts.error()}, {"code", "PLATFORM_SETTINGS_GET_FAIL"}});
      return writeError(w, 400, accounts.error().message());
    }
    core::OrderedJson rows = core::OrderedJson::array();
    for (const auto& a : *accounts) {
      core::OrderedJson row = domain::ToJSON(Shown(a));
      // Without a tracker the account takes the same path as one the tracker does not know, and
      // shows as idle.
      row["health"] = d->PlatformHealth ? deriveAccountHealth(d->PlatformHealth->LookupAccount(code, a.IDConta))
                                        : deriveAccountHealth(std::nullopt);
      rows.push_back(std::move(row));
    }
    writeJSON(w, 200, core::OrderedJson{{"accounts", std::move(rows)}});
  };
}

Handler SaveAccount(DepsPtr d) {
  return [d](ResponseWriter& w, Request& r) {
    const std::string code = ports::normCode(r.PathValue("code"));
    const std::string id = core::TrimSpace(r.PathValue("idconta"));
    // The body is cut before parsing, so JSON that runs past the cut loses its end and is refused
    // as invalid.
    auto account = ParseAccountBody(CutBody(r.body));
    if (!account) return writeError(w, 400, kBadJSON);
    // Set after parsing so that the path decides which account is written, whatever platform or id
    // the body names. A blank id is not checked here; the store's refusal comes back as a 400.
    account->Plataforma = code;
    account->IDConta = id;
    {
      // The inner block ends the save deadline before the reconcile starts its own.
      ScopedDeadline dl(r.ctx, kSaveDeadline);
      if (auto saved = d->PlatformAccounts->UpsertPlatformAccount(dl.ctx(), *account); !saved) {
        RouteLog(r).Warn("falha ao salvar conta da plataforma", {{"platform", code},
                                                                 {"id_conta", id},
                                                                 {"err", saved.error()},
                                                                 {"code", "PLATFORM_SETTINGS_PUT_FAIL"}});
        return writeError(w, 400, saved.error().message());
      }
    }
    reconcileAccounts(*d, r, code);
    writeJSON(w, 200, core::Json{{"status", "saved"}});
  };
}

Handler DeleteAccount(DepsPtr d) {
  return [d](ResponseWriter& w, Request& r) {
    const std::string code = ports::normCode(r.PathValue("code"));
    const std::string id = core::TrimSpace(r.PathValue("idconta"));
    // Declared outside the block so it outlives the deadline. The initial false is always
    // overwritten by the store's answer.
    core::Result<bool> deleted = false;
    {
      ScopedDeadline dl(r.ctx, kReadDeadline);
      deleted = d->PlatformAccounts->DeletePlatformAccount(dl.ctx(), code, id);
    }
    if (!deleted) return writeError(w, 400, deleted.error().message());
    // The result has two levels: an error means the delete failed and answers 400, while a plain
    // false means there was no such account and answers 404. Neither reaches the reconcile.
    if (!*deleted) return writeError(w, 404, kAccountNotFound);
    reconcileAccounts(*d, r, code);
    writeJSON(w, 200, core::Json{{"status", "deleted"}});
  };
}

}  // namespace

std::vector<ports::ListPlatformEntry> filterEnabledPlatforms(std::vector<ports::ListPlatformEntry> list,
                                                                    const std::set<std::string>& enabled) {
  if (enabled.empty()) return list;
  // Only the entry's code is upper-cased, so the enabled set must already hold upper-case codes;
  // an "if" in the set would match nothing.
  std::erase_if(list, [&](const auto& e) { return !enabled.contains(core::ToUpper(e.Code)); });
  return list;
}

core::OrderedJson deriveAccountHealth(const std::optional<ports::AccountHealth>& h) {
  // An entry with neither time set counts as unknown, the same as no entry at all.
  if (!h || (!IsSet(h->LastOK) && !IsSet(h->LastErr))) return core::OrderedJson{{"status", "idle"}};
  core::OrderedJson out;
  // An unset time sorts before any recorded one, so an account that never succeeded lands here.
  // Equal times fall through to "ok".
  if (h->LastErr > h->LastOK) {
    out["status"] = "error";
    if (IsSet(h->LastOK)) out["last_seen"] = core::FormatRFC3339Local(h->LastOK);
    if (!h->LastErrMsg.empty()) out["last_error"] = h->LastErrMsg;
    return out;
  }
  out["status"] = "ok";
  // LastOK is set at this point: one of the two times is, and the error is not the later one.
  out["last_seen"] = core::FormatRFC3339Local(h->LastOK);
  return out;
}

void MountPlatformViews(RouteGroup& v1, const DepsPtr& d) {
  v1.Handle("GET", "/platforms/health", PlatformHealth(d));
  v1.Handle("GET", "/platforms", Platforms(d));
}

void MountPlatformSettings(RouteGroup& v1, const DepsPtr& d) {
  // When the dependency is missing its routes are not registered at all, so a request for them
  // gets a 404 and never reaches a handler with a null store.
  if (d->PlatformSettings) {
    v1.Handle("GET", "/settings/platforms", SettingsCatalogue(d));
    v1.Handle("GET", "/settings/platforms/{code}", GetPanel(d));
    // Only the PUT routes pass their own body limit, being the ones that read a body.
    v1.Handle("PUT", "/settings/platforms/{code}", PutPanel(d), kSettingsBodyLimit);
  }
  if (d->PlatformAccounts) {
    v1.Handle("GET", "/settings/platforms/{code}/accounts", ListAccounts(d));
    v1.Handle("PUT", "/settings/platforms/{code}/accounts/{idconta}", SaveAccount(d), kSettingsBodyLimit);
    v1.Handle("DELETE", "/settings/platforms/{code}/accounts/{idconta}", DeleteAccount(d));
  }
}

}  // namespace quintaro::httpapi
