/*
 * Serves on-demand marketplace requests: polling passes, the store link steps and the order
 * actions. MountIFoodRoutes binds the handlers to their paths, and each handler keeps its own
 * shared_ptr to Deps, so the dependencies live as long as the route. A handler answers 503 when it
 * finds no client and does its outside work under a ScopedDeadline. An order action goes from
 * ifoodClientForOrder to RunAction and, only on success, to the local status write, so the store
 * does not record a step that iFood refused.
 */
#include "adapters/httpapi/ifood_routes.hpp"

#include <chrono>
#include <string>

#include "adapters/httpapi/body.hpp"
#include "adapters/httpapi/route_util.hpp"
#include "adapters/httpapi/write_json.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "domain/account_key.hpp"
#include "logging/logger.hpp"
#include "ports/ifood_store.hpp"

namespace quintaro::httpapi {

namespace {

// Bounds a whole polling pass, which runs inside the HTTP request; the caller waits until it ends.
constexpr auto kPassDeadline = std::chrono::seconds(90);
constexpr auto kClientDeadline = std::chrono::seconds(30);
constexpr std::string_view kIFoodPlatform = "IF";
constexpr std::string_view kMCAI = "MCAI";
constexpr std::string_view kNoLinkClient = "iFood client unavailable (cadastre/ative a loja antes)";

// Two text members of the body's object.
struct TwoTexts {
  // Filled in the order of the names given to ReadMembers, not in the order of the body.
  std::string first, second;
};
// Stops at the first failure and returns that error, so a caller gets both members or neither. A
// member missing from a valid object comes back as an empty string and is no error: "{}" yields
// two empty texts. Callers that need a value must test for it or leave that to the client.
core::Result<TwoTexts> ReadMembers(const Request& r, std::string_view first, std::string_view second) {
  auto body = DecodeFirstJSON(r.body);
  if (!body) return std::unexpected(body.error());
  auto a = TextMember(*body, first);
  if (!a) return std::unexpected(a.error());
  auto b = TextMember(*body, second);
  if (!b) return std::unexpected(b.error());
  return TwoTexts{std::move(*a), std::move(*b)};
}

// Runs one iFood pass with the default client before answering. A missing dependency gives 503,
// while a client that exists but lacks credentials gives 400, since the operator can correct that
// in the settings.
Handler IFoodIngestOnceRoute(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request& r) {
    // The provider may be unset or may return nullptr; both end in the same 503 below.
    auto client = d->IFoodClient ? d->IFoodClient() : nullptr;
    if (!client || !d->IFoodStore || !d->IFoodIngest) {
      return writeError(w, 503, "iFood ingest unavailable (client or MySQL)");
    }
    if (!client->Ready()) {
      return writeError(w, 400, "iFood credentials incomplete (client_id, client_secret, merchant_id)");
    }
    // The pass must be given deadline.ctx(); with r.ctx it would run without the 90 second limit.
    ScopedDeadline deadline(r.ctx, kPassDeadline);
    RouteLog(r).Info("ingest-once iFood acionado via HTTP", {{"platform", kIFoodPlatform}});
    d->IFoodIngest(deadline.ctx(), *client);
    // Written after the pass has returned. The handler has no outcome to report from it, hence the
    // pointer to the logs.
    writeJSON(w, 202, core::Json{{"detail", "round executed — check logs"}, {"status", "accepted"}});
  };
}

// Same order of checks as the iFood pass, but the work is split: the client is only asked whether
// its credentials are complete, and the worker does the pass.
Handler MCAIIngestOnceRoute(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request& r) {
    std::shared_ptr<OpenDeliveryClientView> client;
    std::shared_ptr<OpenDeliveryWorkerPass> worker;
    // Without the access object both pointers stay null, so the one test below covers this case
    // too.
    if (d->VovAzuviviz) {
      client = d->VovAzuviviz->DefaultClient(kMCAI);
      worker = d->VovAzuviviz->DefaultWorker(kMCAI);
    }
    if (!client || !worker) return writeError(w, 503, "VovAzuviviz ingest indisponível (cliente ou MySQL)");
    if (!client->Ready()) {
      return writeError(w, 400, "credenciais VovAzuviviz incompletas (merchant_id, client_id, client_secret)");
    }
    ScopedDeadline deadline(r.ctx, kPassDeadline);
    RouteLog(r).Info("ingest-once VovAzuviviz acionado via HTTP", {{"platform", kMCAI}});
    worker->RunOnce(deadline.ctx());
    writeJSON(w, 202,
              core::Json{{"detail", "rodada executada; pedidos novos vão para ifoodmovimento — conferir logs"},
                         {"listing", "GET /v1/orders lista o que já está no MySQL"},
                         {"status", "accepted"}});
  };
}

// Normalizes the account id before the lookup, so a request without an account reaches the entry
// "default". Returns nullptr both when no lookup is configured and when the account has no live
// client; callers answer 503 for either.
std::shared_ptr<IFoodAccountClient> ClientForConta(const Deps& d, std::string_view idconta) {
  return d.IFoodClientByConta ? d.IFoodClientByConta(domain::NormalizeAccountID(idconta)) : nullptr;
}

Handler UserCodeRoute(std::shared_ptr<const Deps> d) {
  // First link step: asks iFood for the code that the store owner enters on the portal. The body
  // is optional here because both of its members have a fallback further on.
  return [d](ResponseWriter& w, Request& r) {
    // A body that is not JSON is no refusal: both members stay empty.
    TwoTexts in = ReadMembers(r, "id_conta", "client_id").value_or(TwoTexts{});
    // With an empty body in.first is "" and the default account's client is used; with
    // {"id_conta":"B"} it is B's.
    auto client = ClientForConta(*d, in.first);
    if (!client) return writeError(w, 503, kNoLinkClient);
    ScopedDeadline deadline(r.ctx, kClientDeadline);
    // The client id may be empty at this point; whether that is acceptable is for the client to
    // decide, and its refusal becomes the 400 below.
    auto code = client->RequestUserCode(deadline.ctx(), in.second);
    if (!code) {
      RouteLog(r).Warn("falha na solicitação de user-code do iFood",
                  {{"platform", kIFoodPlatform}, {"err", code.error()}, {"code", "IFOOD_USER_CODE_FAIL"}});
      return writeError(w, 400, code.error().message());
    }
    writeJSON(w, 200, domain::ToJSON(*code));
  };
}

// Second link step: hands the authorization code to the account's client. Unlike the first step it
// refuses a body that cannot be read, since there is no fallback for the code.
Handler LinkRoute(std::shared_ptr<const Deps> d) {
  return [d](ResponseWriter& w, Request& r) {
    // Tested before the body is read, so a setup without account clients answers 503 even to a
    // malformed body.
    if (!d->IFoodClientByConta) return writeError(w, 503, kNoLinkClient);
    auto in = ReadMembers(r, "id_conta", "authorization_code");
    if (!in) return writeError(w, 400, "invalid body");
    auto client = ClientForConta(*d, in->first);
    if (!client) return writeError(w, 503, kNoLinkClient);
    ScopedDeadline deadline(r.ctx, kClientDeadline);
    // A blank code is not caught here: it goes to the client, whose error text is passed on with
    // the 400.
    if (auto done = client->CompleteLink(deadline.ctx(), in->second); !done) {
      // The whole link flow shares one code.
      RouteLog(r).Warn("falha ao concluir vínculo do iFood",
                  {{"platform", kIFoodPlatform}, {"err", done.error()}, {"code", "IFOOD_USER_CODE_FAIL"}});
      return writeError(w, 400, done.error().message());
    }
    writeJSON(w, 200, core::Json{{"status", "linked"}});
  };
}

// Ties an action to its route suffix and to the text stored after success. Both views point at
// string literals, so copies stay valid.
struct ActionSpec {
  std::string_view suffix;
  std::string_view local_status;  // empty for acceptCancellation, which marks the order cancelled
};

// A new action needs a case here, a case in RunAction and an entry in the list in
// MountIFoodRoutes.
ActionSpec Spec(IFoodAction a) {
  switch (a) {
    case IFoodAction::kConfirm: return {"/confirm", "CONFIRMED"};
    case IFoodAction::kDispatch: return {"/dispatch", "DISPATCHED"};
    case IFoodAction::kReadyToPickup: return {"/readyToPickup", "READY_TO_PICKUP"};
    case IFoodAction::kRequestCancellation: return {"/requestCancellation", "CANCELLATION_REQUESTED"};
    case IFoodAction::kAcceptCancellation: return {"/acceptCancellation", ""};
    case IFoodAction::kDenyCancellation: return {"/denyCancellation", "CANCELLATION_DENIED"};
  }
  return {};
}

// Maps the action to one client call. Only requestCancellation reads the request body; the other
// actions ignore whatever was sent.
core::Result<void> RunAction(IFoodAction a, IFoodAccountClient& c, const core::Context& ctx, const Request& r,
                             std::string_view id) {
  switch (a) {
    case IFoodAction::kConfirm: return c.ConfirmOrder(ctx, id);
    case IFoodAction::kDispatch: return c.DispatchOrder(ctx, id);
    case IFoodAction::kReadyToPickup: return c.ReadyToPickup(ctx, id);
    case IFoodAction::kAcceptCancellation: return c.AcceptCancellation(ctx, id);
    case IFoodAction::kDenyCancellation: return c.DenyCancellation(ctx, id);
    case IFoodAction::kRequestCancellation: {
      auto in = ReadMembers(r, "reason", "cancellation_code");
      // The prefix stays in front of the decoder's text, so the caller sees "invalid body: " and
      // then the cause.
      if (!in) return core::WrapFail("invalid body", in.error());
      const std::string& reason = in->first;
      const std::string& code = in->second;
      // Logged before the call, so the reason and code are on record even if iFood refuses the
      // request.
      RouteLog(r).Info("cancelamento de pedido iFood solicitado", {{"platform", kIFoodPlatform},
                                                              {"order_id", id},
                                                              {"reason", reason},
                                                              {"cancellation_code", code}});
      return c.RequestCancellation(ctx, id, reason, code);
    }
  }
  return {};
}

}  // namespace

std::shared_ptr<IFoodAccountClient> ifoodClientForOrder(const Deps& d, const core::Context& ctx,
                                                        std::string_view order_id) {
  // Each miss falls through to the default client: no store, a failed read, an unknown order, a
  // blank account or an account that is not live. A read error is therefore not reported to the
  // caller.
  if (d.IFoodStore && d.IFoodClientByConta) {
    auto conta = d.IFoodStore->IFoodGetOrderConta(ctx, order_id);
    // Three tests in a fixed order: the read succeeded, the order has an account, and the account
    // is more than spaces. The later ones dereference what the earlier ones proved.
    if (conta && *conta && !core::TrimSpace(**conta).empty()) {
      if (auto c = d.IFoodClientByConta(**conta)) return c;
    }
  }
  return d.IFoodClient ? d.IFoodClient() : nullptr;
}

void ifoodUpdateLocalStatus(const Deps& d, const core::Context& ctx, std::string_view order_id,
                            std::string_view status) {
  if (!d.IFoodStore) return;
  // The action already stands on iFood when this runs, so the error is logged and not returned; a
  // failed answer would invite the caller to repeat the action.
  if (auto r = d.IFoodStore->IFoodUpdateIFoodStatus(ctx, order_id, status); !r) {
    logging::WithComponentCtx(ctx, kComponent)
        .Warn("falha ao atualizar status local do pedido iFood", {{"platform", kIFoodPlatform},
                                                                   {"order_id", order_id},
                                                                   {"platform_status", status},
                                                                   {"err", r.error()},
                                                                   {"code", "IFOOD_LOCAL_STATUS_FAIL"}});
  }
}

Handler ifoodActionHandler(std::shared_ptr<const Deps> d, IFoodAction action) {
  return [d, action](ResponseWriter& w, Request& r) {
    const std::string id = r.PathValue("orderId");
    if (id.empty()) return writeError(w, 400, "orderId required");
    // One 30 second budget covers the account lookup, the iFood call and the local write together,
    // so a slow lookup leaves less for the call.
    ScopedDeadline deadline(r.ctx, kClientDeadline);
    const core::Context& ctx = deadline.ctx();
    auto client = ifoodClientForOrder(*d, ctx, id);
    if (!client) return writeError(w, 503, "iFood client unavailable");
    // Returning here skips both local writes, which keeps the stored status as it was when iFood
    // refuses.
    if (auto done = RunAction(action, *client, ctx, r, id); !done) {
      logging::WithComponentCtx(ctx, kComponent)
          .Warn("falha em ação de pedido iFood",
                {{"platform", kIFoodPlatform}, {"order_id", id}, {"err", done.error()}, {"code", "IFOOD_ACTION_FAIL"}});
      return writeError(w, 400, done.error().message());
    }
    // This action has no status text in Spec, so it must not reach ifoodUpdateLocalStatus, which
    // would write an empty one.
    if (action == IFoodAction::kAcceptCancellation) {
      // The cancellation stands on iFood whatever this write does.
      if (d->IFoodStore) (void)d->IFoodStore->IFoodMarkCancelled(ctx, id);
    } else {
      ifoodUpdateLocalStatus(*d, ctx, id, Spec(action).local_status);
    }
    logging::WithComponentCtx(ctx, kComponent)
        .Info("ação de pedido iFood concluída", {{"platform", kIFoodPlatform}, {"order_id", id}});
    writeJSON(w, 200, core::Json{{"status", "ok"}});
  };
}

void MountIFoodRoutes(RouteGroup& v1, const std::shared_ptr<const Deps>& deps) {
  v1.HandleSlow("POST", "/vovazuviviz/ingest-once", MCAIIngestOnceRoute(deps));
  v1.HandleSlow("POST", "/ifood/auth/user-code", UserCodeRoute(deps));
  v1.HandleSlow("POST", "/ifood/auth/link", LinkRoute(deps));
  v1.HandleSlow("POST", "/ifood/ingest-once", IFoodIngestOnceRoute(deps));
  for (IFoodAction a : {IFoodAction::kConfirm, IFoodAction::kDispatch, IFoodAction::kReadyToPickup,
                        IFoodAction::kRequestCancellation, IFoodAction::kAcceptCancellation,
                        IFoodAction::kDenyCancellation}) {
    // The suffix is turned into a string because a literal and a string_view cannot be joined with
    // +. For kConfirm the path is "/ifood/orders/{orderId}/confirm"; the name in braces must match
    // the one read by PathValue.
    v1.HandleSlow("POST", "/ifood/orders/{orderId}" + std::string(Spec(a).suffix), ifoodActionHandler(deps, a));
  }
}

}  // namespace quintaro::httpapi
