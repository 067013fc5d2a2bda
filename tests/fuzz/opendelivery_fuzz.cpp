// The Open Delivery readers (order parser under every platform code and an unknown one, fees, payload
// adapters, hooks) on arbitrary bytes: failing is fine, crashing or a sanitizer report is not, and
// whatever parses keeps the shape the order store relies on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "logging/logger.hpp"
#include "platform/opendelivery/hooks.hpp"
#include "platform/opendelivery/internal.hpp"
#include "platform/opendelivery/parser.hpp"

namespace {

namespace od = quintaro::opendelivery;

constexpr std::array<std::string_view, 15> kCodes{"MCAI", "99", "TD", "BD", "CCM", "QD", "P10", "MC",
                                                  "AD",   "DI", "MP", "KT", "CW",  "ZS", "XX"};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckText(const std::string& s) { Check(quintaro::core::IsValidUTF8(s)); }

void CheckOrder(const quintaro::domain::ParsedOrder& o) {
  const auto& h = o.Header;
  for (const std::string* s : {&h.DisplayID, &h.Cliente, &h.DDD, &h.Fone, &h.Observacao, &h.Endereco, &h.Num, &h.UF,
                               &h.CEP, &h.Mesa, &h.Comanda, &h.Localizador, &h.CodCliPlataforma}) {
    CheckText(*s);
  }
  Check(quintaro::core::RuneCount(h.UF) <= 2 && quintaro::core::RuneCount(h.Num) <= 29 &&
        quintaro::core::RuneCount(h.Observacao) <= 4000);
  const auto& lines = o.Lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Parents come before their children; every line has a positive quantity.
    const int parent = lines[i].ParentIndex;
    Check(parent >= -1 && parent < static_cast<int>(i) && lines[i].Quant > 0);
    Check((parent == -1) == (lines[i].Tipo == "P" || lines[i].Tipo == "K"));
    CheckText(lines[i].Nome);
    CheckText(lines[i].Obs);
    CheckText(lines[i].IDItemPlataforma);
  }
  for (const auto& p : o.Payments) {
    CheckText(p.Nome);
    CheckText(p.Code);
    CheckText(p.Bandeira);
    Check(p.Prepago == "S" || p.Prepago == "N");
  }
}

}  // namespace

// The Quero Delivery adapter warns on every document whose totals do not add up: a log line per input
// would cost more than the input itself.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quintaro::logging::SetDefault(quintaro::logging::Logger());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (std::string_view code : kCodes) {
    if (auto order = od::ParseOrder(code, in)) CheckOrder(*order);
  }
  (void)od::ParseFees(in);
  // An adapter returns its input or a document that reads.
  for (auto adapt : {od::adaptAmoDeliveryPayload, od::adaptDeliveryInBoxPayload, od::adaptKeetaPayload,
                     od::adaptMisterChefPayload, od::adaptQueroDeliveryPayload}) {
    const std::string out = adapt(in);
    Check(out == in || quintaro::core::ParseJSON(out).has_value());
  }
  (void)od::orderIsPartnerLogistics(in);
  (void)od::indoorLocalRaw(in);
  return 0;
}
