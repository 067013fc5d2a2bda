// The Delivery Direto readers (order parser, listing page, order probe) on arbitrary bytes: failing is
// fine when it says which reader failed, crashing or a sanitizer report is not, and whatever parses keeps
// the shape the order store relies on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/deliverydireto/parser.hpp"

namespace {

namespace dd = quintaro::deliverydireto;
using quintaro::core::IsValidUTF8;
using quintaro::core::RuneCount;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckText(const std::string& s, std::size_t runes = SIZE_MAX) { Check(IsValidUTF8(s) && RuneCount(s) <= runes); }

bool Finite(double v) { return std::isfinite(v); }

void CheckOrder(const quintaro::domain::ParsedOrder& o) {
  const auto& h = o.Header;
  for (double v : {h.Valor, h.Produtos, h.Servico, h.Desconto, h.Taxas}) Check(Finite(v));
  Check(!h.DisplayID.empty());
  for (const std::string* s : {&h.DisplayID, &h.Cliente, &h.CodCliPlataforma, &h.Cidade, &h.Referencia}) CheckText(*s);
  CheckText(h.Observacao, 4000);
  CheckText(h.Endereco, 254);
  CheckText(h.Num, 29);
  CheckText(h.Compl, 254);
  CheckText(h.Bairro, 59);
  CheckText(h.UF, 2);
  CheckText(h.NDOC);
  CheckText(h.CEP);
  CheckText(h.DDD);
  CheckText(h.Fone);
  Check(h.NDOC.size() <= 20 + 3 && h.CEP.size() <= 9 + 3);
  Check(h.Entregar == "S" || h.Entregar == "N");
  Check(h.TipoAtendimento == "E");
  Check(h.Agendado == h.DataHoraEntrega.has_value());
  const auto& lines = o.Lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Parents come before their children, which hang from a top line; every line has a positive quantity.
    const int parent = lines[i].ParentIndex;
    Check(parent >= -1 && parent < static_cast<int>(i) && lines[i].Quant > 0);
    Check(Finite(lines[i].Quant) && Finite(lines[i].Valor));
    Check((parent == -1) == (lines[i].Tipo == "P"));
    Check(parent == -1 || (lines[i].Tipo == "C" && lines[static_cast<std::size_t>(parent)].ParentIndex == -1));
    Check(!lines[i].Nome.empty() && !lines[i].CodMontagem);
    CheckText(lines[i].Nome, 255);
    CheckText(lines[i].Obs, 4000);
    CheckText(lines[i].IDItemPlataforma);
  }
  Check(o.Payments.size() == 1);
  const auto& p = o.Payments[0];
  CheckText(p.Nome, 100);
  CheckText(p.Code, 50);
  CheckText(p.Bandeira, 50);
  Check(p.Prepago == "S" || p.Prepago == "N");
  Check(p.Prepago == "N" || p.Troco == 0);
  Check(Finite(p.Valor) && Finite(p.Troco));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto order = dd::ParseOrder(in)) {
    CheckOrder(*order);
  } else {
    Check(order.error().message().starts_with("dd parse order: "));
  }
  if (auto page = dd::DecodeOrdersPage(in)) {
    // Each listed order is a JSON text of its own, whatever the parser later makes of it.
    for (const std::string& doc : page->Orders) {
      Check(quintaro::core::RawJSON::Parse(doc).has_value());
      if (auto order = dd::ParseOrder(doc)) CheckOrder(*order);
    }
  } else {
    Check(page.error().message().starts_with("dd orders"));
  }
  if (auto probe = dd::OrderProbe(in)) {
    CheckText(probe->ID);
    CheckText(probe->Status);
  }
  return 0;
}
