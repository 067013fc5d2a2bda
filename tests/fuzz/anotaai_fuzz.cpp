// The Anota AI readers (pending-order list, check codes, order parser) on arbitrary bytes: failing is
// fine, crashing or a sanitizer report is not; a failure says which read failed, and whatever parses
// keeps the shape the order store relies on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "platform/anotaai/parser.hpp"

namespace {

namespace aa = quintaro::anotaai;
using quintaro::core::RuneCount;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckText(const std::string& s, std::size_t max_runes = 1'000'000) {
  Check(quintaro::core::IsValidUTF8(s) && RuneCount(s) <= max_runes);
}

void CheckOrder(const quintaro::domain::ParsedOrder& o) {
  const auto& h = o.Header;
  for (const std::string* s : {&h.DisplayID, &h.Cliente, &h.CodCliPlataforma, &h.DDD, &h.Fone, &h.TipoPedido, &h.Cidade,
                               &h.Referencia}) {
    CheckText(*s);
  }
  CheckText(h.NDOC, 20);
  CheckText(h.Mesa, 20);
  CheckText(h.CEP, 9);
  CheckText(h.Observacao, 4000);
  CheckText(h.Endereco, 254);
  CheckText(h.Num, 29);
  CheckText(h.Compl, 254);
  CheckText(h.Bairro, 59);
  CheckText(h.UF, 2);
  for (double v : {h.Valor, h.Produtos, h.Servico, h.Desconto, h.Taxas}) Check(std::isfinite(v));
  Check(h.Produtos >= 0);
  // A null "info" gives a header with nothing in it; every other order has a kind.
  Check(h.Entregar == "S" || h.Entregar == "N" || h == quintaro::domain::OpenDeliveryOrderPatch{});
  Check(!h.Agendado || (h.CreatedAt && h.DataHoraEntrega && *h.CreatedAt <= *h.DataHoraEntrega));

  const auto& lines = o.Lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Parents come before their children; products at the top, their sub-items below.
    const int parent = lines[i].ParentIndex;
    Check(parent >= -1 && parent < static_cast<int>(i));
    Check(lines[i].Tipo == (parent == -1 ? "P" : "C"));
    Check(lines[i].Quant > 0 && std::isfinite(lines[i].Quant) && std::isfinite(lines[i].Valor));
    CheckText(lines[i].Nome, 255);
    CheckText(lines[i].IDItemPlataforma, 150);
    CheckText(lines[i].Obs, 4000);
  }
  for (const auto& p : o.Payments) {
    CheckText(p.Nome);
    CheckText(p.Code);
    CheckText(p.Bandeira);
    Check(std::isfinite(p.Valor) && std::isfinite(p.Troco));
    Check(p.Prepago == "S" || p.Prepago == "N");
  }
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.starts_with(prefix); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quintaro::logging::SetDefault(quintaro::logging::Logger());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  if (auto list = aa::DecodeList(in)) {
    for (const auto& entry : *list) {
      CheckText(entry.ID);
      (void)aa::checkAsInt(entry.Check);
    }
  } else {
    const std::string& msg = list.error().message();
    Check(StartsWith(msg, "aa list: ") || StartsWith(msg, "aa list info: "));
  }

  (void)aa::checkFromOrderJSON(in);

  if (auto order = aa::ParseOrder(in)) {
    CheckOrder(*order);
  } else {
    const std::string& msg = order.error().message();
    Check(StartsWith(msg, "aa parse env: ") || StartsWith(msg, "aa parse order: "));
  }
  return 0;
}
