/*
 * Answers the update notice and empties the platform order tables. The update handlers pass status
 * and install requests to the Updater in Deps and cope with its absence. The clearing handler
 * deletes table by table in the order of kPlatformTables and writes its audit entry only when the
 * last one has succeeded.
 */
#include "adapters/httpapi/maintenance_routes.hpp"

#include <string>

#include "adapters/httpapi/route_util.hpp"
#include "adapters/httpapi/write_json.hpp"
#include "core/json.hpp"
#include "logging/logger.hpp"
#include "ports/audit.hpp"

namespace quintaro::httpapi {

namespace {

Handler UpdateStatus(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request&) {
    // A program without an updater is a normal state for this route, so it gets a 200 and not an
    // error.
    if (!d->Updater) return writeJSON(w, 200, core::Json{{"available", false}, {"status", "disabled"}});
    writeJSON(w, 200, d->Updater->Snapshot());
  };
}

Handler UpdateInstall(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request&) {
    // Here the missing updater is an error, as the caller asked for something that cannot be done;
    // a refusal by the updater itself gives 400.
    if (!d->Updater) return writeError(w, 503, "auto-update indisponível neste binário");
    if (auto r = d->Updater->Install(); !r) return writeError(w, 400, r.error().message());
    writeJSON(w, 202, core::Json{{"status", "accepted"}});
  };
}

// No transaction and no copy to the replication queue: the tables are emptied one by one, and a
// failure leaves the ones before it empty and the rest untouched.
Handler ClearPlatforms(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request& r) {
    if (!d->DB) return writeError(w, 503, "database não configurado");
    auto log = RouteLog(r);
    log.Warn("limpando todas as tabelas de plataforma (ifoodmovimento, ifooddetmovimento, ifoodpagamentos + AM)",
             {{"op", "admin_clear"}});
    // The table names come from a fixed list in the header and not from the request, which is why
    // they can be joined into the statement.
    for (std::string_view table : kPlatformTables) {
      auto done = d->DB->ExecContext(r.ctx, "DELETE FROM " + std::string(table));
      if (!done) {
        log.Error("falha ao limpar tabela de plataforma",
                  {{"op", "admin_clear"}, {"table", table}, {"err", done.error()}, {"code", "ADMIN_CLEAR_FAIL"}});
        // Leaves before the audit step, so a partial clearing appears in the log but not in the
        // audit.
        return writeError(w, 500, "falha ao limpar " + std::string(table) + ": " + done.error().message());
      }
    }
    // Auditing is optional: without it the tables are still cleared and the answer is the same.
    if (d->Audit) {
      ports::AuditEntry e;
      e.Plataforma = std::string(ports::kAuditSystemPlatform);
      e.Acao = "admin_clear";
      e.Direcao = std::string(ports::kAuditInternal);
      e.Info = "all platform tables cleared";
      d->Audit->Log(r.ctx, std::move(e));
    }
    log.Info("todas as tabelas de plataforma foram limpas", {{"op", "admin_clear"}});
    writeJSON(w, 200, core::Json{{"detail", "Tabelas limpas"}, {"status", "ok"}});
  };
}

}  // namespace

void MountUpdateRoutes(RouteGroup& v1, const std::shared_ptr<const Deps>& deps) {
  v1.Handle("GET", "/update/status", UpdateStatus(deps));
  v1.Handle("POST", "/update/install", UpdateInstall(deps));
}

void MountMaintenanceRoutes(RouteGroup& v1, const std::shared_ptr<const Deps>& deps) {
  v1.HandleSlow("DELETE", "/admin/clear-platforms", ClearPlatforms(deps));
}

}  // namespace quintaro::httpapi
