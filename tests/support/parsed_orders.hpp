#pragma once
// Expected parser output for connector tests: a line, a payment, a sponsored voucher, and the
// comparison of a parsed order field by field (each line and payment named in the failure).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "domain/parsed_order.hpp"

namespace quintaro::testsupport {

inline domain::VovAzuvivizOrderLine Line(std::string nome, double valor, double quant, std::string id,
                                         std::optional<std::int64_t> cod, std::string tipo, int parent,
                                         std::string obs = "", std::optional<std::int64_t> montagem = std::nullopt) {
  domain::VovAzuvivizOrderLine l;
  l.Nome = std::move(nome);
  l.Valor = valor;
  l.Quant = quant;
  l.IDItemPlataforma = std::move(id);
  l.CodCardapio = cod;
  l.Obs = std::move(obs);
  l.Tipo = std::move(tipo);
  l.ParentIndex = parent;
  l.CodMontagem = montagem;
  return l;
}

inline domain::IFoodPayment Pay(std::string nome, std::string code, double valor, std::string prepago, double troco = 0,
                                std::string bandeira = "") {
  domain::IFoodPayment p;
  p.Nome = std::move(nome);
  p.Code = std::move(code);
  p.Valor = valor;
  p.Prepago = std::move(prepago);
  p.Troco = troco;
  p.Bandeira = std::move(bandeira);
  return p;
}

// A prepaid discount voucher named by its code.
inline domain::IFoodPayment Voucher(std::string code, double valor) {
  domain::IFoodPayment p = Pay(code, code, valor, "S");
  p.Tipo = "D";
  return p;
}

inline void ExpectOrder(const domain::ParsedOrder& got, const domain::ParsedOrder& want, const std::string& name) {
  EXPECT_EQ(got.Header, want.Header) << name;
  ASSERT_EQ(got.Lines.size(), want.Lines.size()) << name;
  for (std::size_t i = 0; i < want.Lines.size(); ++i) EXPECT_EQ(got.Lines[i], want.Lines[i]) << name << " line " << i;
  ASSERT_EQ(got.Payments.size(), want.Payments.size()) << name;
  for (std::size_t i = 0; i < want.Payments.size(); ++i) {
    EXPECT_EQ(got.Payments[i], want.Payments[i]) << name << " payment " << i;
  }
}

}  // namespace quintaro::testsupport
