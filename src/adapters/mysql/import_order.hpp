#pragma once
// The import of one parsed order over its placeholder row: header to "P", lines and payments
// replaced. One sequence for the six families; what differs is read from their ImportPolicy.
//
// The integration tables are MyISAM, so the transaction the import opens undoes nothing when a
// step fails. The statements are ordered so that this does not matter: the header's COD is read
// first, the lines and payments are replaced (each attempt first deletes what an earlier attempt
// left), and the header update that sets STATUS "P" comes last. Until that last statement the
// order stays at "X", invisible to the operator and to the ERP, and a retry ends with exactly one
// set of lines and payments.
#include <functional>
#include <string_view>
#include <vector>

#include "adapters/mysql/montagem.hpp"
#include "adapters/mysql/payment_resolver.hpp"
#include "adapters/mysql/placeholder.hpp"
#include "adapters/mysql/platform_policy.hpp"
#include "adapters/mysql/pool.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/parsed_order.hpp"

namespace quintaro::mysql {

struct ImportDeps {
  Pool& pool;
  OrderLocks& locks;  // shared with the placeholder insert
  std::string_view servidor;  // this terminal's server name, never empty
  PaymentTypeResolver& payRes;
  CodMontagemProbe& montagem;
  const std::function<bool()>& rotearAgendamento;    // absent: off
  const std::function<bool()>& exibirPedidosNaLoja;  // absent: off
};

// `platform` is the caller's code for Open Delivery and ignored for the other families (their
// code is fixed). Does not raise the attempts counter; the entry points do.
// The import holds the order's lock (OrderLocks, then a named database lock) and goes on only
// while the header row is still "X"; a row past it fails with ports::ErrOrderAlreadyImported
// and nothing written.
core::Result<void> applyReceivedOrder(const core::Context& ctx, const ImportDeps& deps, const ImportPolicy& policy,
                                      std::string_view platform, std::string_view acct, std::string_view order,
                                      std::string_view raw, domain::OpenDeliveryOrderPatch patch,
                                      std::vector<domain::VovAzuvivizOrderLine> lines,
                                      std::vector<domain::IFoodPayment> payments);

// NUMTENTATIVAS + 1 on every row of that platform and order id, whatever its account, under a
// short deadline of its own (the import's context may be the very thing that ended). A failure is
// only logged.
void bumpTentativas(const core::Context& ctx, Executor& db, std::string_view platform, std::string_view order);

}  // namespace quintaro::mysql
