/*
 * Turns fields of a parsed order into column values, choosing NULL or a default where a value
 * cannot be stored. Server routing and the column lengths are read through the caller's Executor;
 * the rest is plain computation. paymentTxColumns selects columns once for the whole payment list,
 * then the fit of a selected column gives the value for one payment.
 */
#include "adapters/mysql/import_values.hpp"

#include <charconv>
#include <limits>

#include "adapters/mysql/schema.hpp"
#include "adapters/mysql/text_sanitize.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"

namespace quintaro::mysql {

Value textOrNull(std::string_view s) {
  if (s.empty()) return Value();
  return Value(s);
}

std::optional<std::int64_t> nullMesaNumber(std::string_view s) {
  std::string_view t = trimSpace(s);
  // std::from_chars takes a minus sign but not a plus, so "+3" is cut to "3" first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // Parsing stops at the first character that is no digit; for "7A" end points at the A, so the
  // text is refused.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  if (n <= 0 || n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return n;
}

std::string servidorForTipo(const core::Context& ctx, Executor& db, std::string_view own, std::string_view tipo) {
  std::string t = core::ToUpper(core::TrimSpace(tipo));
  if (t.empty()) return std::string(own);
  constexpr std::string_view kTotem = "-TOTEM";
  // A totem order uses the server of its base type: "Entregar-Totem" is looked up as "ENTREGAR".
  if (t.size() >= kTotem.size() && std::string_view(t).ends_with(kTotem)) t.resize(t.size() - kTotem.size());
  auto row = db.QueryRow(ctx, "SELECT SERVIDOR FROM servicosquintaro WHERE UPPER(SERVICO) = ? LIMIT 1", t);
  if (!row) {
    logging::WithComponentCtx(ctx, "mysql")
        .Warn("falha ao rotear SERVIDOR por tipo, usando default",
              {{"tipo", t}, {"err", row.error()}, {"code", "SERVIDOR_ROUTE_FAIL"}});
    return std::string(own);
  }
  if (!*row) return std::string(own);
  auto srv = (*row)->Get<std::optional<std::string>>(0);
  if (!srv || !*srv) return std::string(own);
  std::string v = core::TrimSpace(**srv);
  return v.empty() ? std::string(own) : v;
}

std::optional<std::string> tipoLogistica(std::string_view platform_word, const domain::OpenDeliveryOrderPatch& p) {
  if (!p.LogisticaParceira) return std::nullopt;
  std::string prod = core::TrimSpace(p.ProdutoLogistico);
  if (prod.empty()) prod = std::string(platform_word);
  return "ENTREGA PARCEIRA (" + prod + ")";
}

void avisoPedidosNaLoja(domain::OpenDeliveryOrderPatch& p, bool switch_on) {
  // Changes the patch in place, so a second call would put the count in front twice.
  if (!switch_on || !p.PedidosNaLoja) return;
  std::string note = "Pedidos na loja: " + std::to_string(*p.PedidosNaLoja);
  const std::string obs = core::TrimSpace(p.Observacao);
  if (!obs.empty()) note += " | " + obs;
  p.Observacao = std::move(note);
}

Value paymentTxColumn::fit(const domain::IFoodPayment& p) const {
  std::string v = value(p);
  if (v.empty()) return Value();
  // Counts characters, not bytes, to match the declared length: "é" is one character in two bytes.
  if (maxLen > 0 && core::RuneCount(v) > static_cast<std::size_t>(maxLen)) return Value();
  return Value(std::move(v));
}

std::vector<paymentTxColumn> paymentTxColumns(const core::Context& ctx, Executor& db,
                                              const std::vector<domain::IFoodPayment>& payments) {
  static const paymentTxColumn kTable[] = {
      {"NSU", [](const domain::IFoodPayment& p) { return p.NSU; }, 0},
      {"CODAUTORIZACAOTRANSACAO", [](const domain::IFoodPayment& p) { return p.CodAutorizacao; }, 0},
      {"CNPJREDE", [](const domain::IFoodPayment& p) { return p.CNPJRede; }, 0},
  };
  std::vector<paymentTxColumn> out;
  for (const auto& col : kTable) {
    bool any = false;
    // A column that no payment fills is dropped before its length is looked up, so orders without
    // card data cost no schema query.
    for (const auto& p : payments) any = any || !col.value(p).empty();
    if (!any) continue;
    auto len = columnLength(ctx, db, "ifoodpagamentos", col.name);
    if (!len) continue;
    paymentTxColumn c = col;
    c.maxLen = *len;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace quintaro::mysql
