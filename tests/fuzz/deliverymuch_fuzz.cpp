// The Delivery Much readers (order list, probe, order parser, date reader) on arbitrary bytes:
// failing is fine, crashing or a sanitizer report is not, and whatever parses keeps the shape the
// order store relies on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/deliverymuch/parser.hpp"

namespace {

namespace dm = quintaro::deliverymuch;
using quintaro::core::RuneCount;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckText(const std::string& s) { Check(quintaro::core::IsValidUTF8(s)); }

void CheckOrder(const quintaro::domain::ParsedOrder& o) {
  const auto& h = o.Header;
  for (const std::string* s : {&h.DisplayID, &h.Cliente, &h.NDOC, &h.CodCliPlataforma, &h.DDD, &h.Fone, &h.Endereco,
                               &h.Num, &h.Compl, &h.Bairro, &h.Cidade, &h.UF, &h.CEP, &h.Referencia}) {
    CheckText(*s);
  }
  Check(RuneCount(h.Endereco) <= 254 && RuneCount(h.Num) <= 29 && RuneCount(h.Compl) <= 254 &&
        RuneCount(h.Bairro) <= 59 && RuneCount(h.UF) <= 2 && RuneCount(h.CEP) <= 9 && RuneCount(h.NDOC) <= 20);
  Check(h.Entregar.empty() || h.Entregar == "S" || h.Entregar == "N");
  const auto& lines = o.Lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Every item line follows its product line; every line has a name and a positive quantity.
    const auto& l = lines[i];
    const int parent = l.ParentIndex;
    Check(l.Quant > 0 && !l.Nome.empty() && RuneCount(l.Nome) <= 255 && RuneCount(l.IDItemPlataforma) <= 150 &&
          RuneCount(l.Obs) <= 4000);
    if (l.Tipo == "P") {
      Check(parent == -1);
    } else {
      Check(l.Tipo == "C" && parent >= 0 && parent < static_cast<int>(i) &&
            lines[static_cast<std::size_t>(parent)].Tipo == "P");
    }
    CheckText(l.Nome);
    CheckText(l.Obs);
    CheckText(l.IDItemPlataforma);
  }
  Check(o.Payments.size() <= 1);
  for (const auto& p : o.Payments) {
    CheckText(p.Nome);
    CheckText(p.Code);
    CheckText(p.Bandeira);
    Check(!p.Code.empty() && (p.Prepago == "S" || p.Prepago == "N"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto order = dm::ParseOrder(in)) CheckOrder(*order);
  (void)dm::OrderProbe(in);
  (void)dm::parseDMDate(in);
  if (auto docs = dm::DecodeOrders(in)) {
    // Each document is whole JSON on its own, and reads as an order would.
    for (const std::string& doc : *docs) {
      Check(quintaro::core::RawJSON::Parse(doc).has_value());
      if (auto order = dm::ParseOrder(doc)) CheckOrder(*order);
    }
  }
  return 0;
}
