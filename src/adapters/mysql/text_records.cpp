/*
 * Trims order records in place so the listed fields fit their columns: names and codes go through
 * reduceAndCut, free notes through cutBytes, numbers through the clamps. The three entry functions
 * share no state and can run in any order. A field that is not listed keeps its value, so a new
 * column needs its own line here.
 */
#include "adapters/mysql/text_records.hpp"

#include "adapters/mysql/text_sanitize.hpp"

namespace quintaro::mysql {
namespace {

void reduce(std::string& s, std::size_t n) { s = reduceAndCut(s, n); }
// Bounds length only, at the default 65000 bytes; characters outside Windows-1252 stay in the
// text.
void bound_note(std::string& s) { s = cutBytes(s); }

}  // namespace

void sanitizeOrderPatch(domain::OpenDeliveryOrderPatch& p) {
  reduce(p.DisplayID, 20);
  reduce(p.Cliente, 100);
  reduce(p.NDOC, 20);
  reduce(p.CodCliPlataforma, 50);
  reduce(p.DDD, 2);
  reduce(p.Fone, 12);
  reduce(p.Endereco, 255);
  reduce(p.Num, 30);
  reduce(p.Compl, 255);
  reduce(p.Bairro, 60);
  reduce(p.Cidade, 50);
  reduce(p.UF, 20);
  reduce(p.CEP, 9);
  bound_note(p.Referencia);
  bound_note(p.Observacao);
  reduce(p.ProdutoLogistico, 30);
  // Becomes empty when no usable number is left; "ABC-00123" gives "00123".
  p.Localizador = fitInt32Digits(p.Localizador);
  p.Valor = clampMoney(p.Valor);
  p.Produtos = clampMoney(p.Produtos);
  p.Servico = clampMoney(p.Servico);
  p.Desconto = clampMoney(p.Desconto);
  p.Taxas = clampMoney(p.Taxas);
}

void sanitizeODLines(std::vector<domain::VovAzuvivizOrderLine>& lines) {
  for (auto& l : lines) {
    reduce(l.Nome, 255);
    reduce(l.IDItemPlataforma, 150);
    bound_note(l.Obs);
    l.Valor = clampMoney(l.Valor);
    l.Quant = clampQuant(l.Quant);
  }
}

void sanitizePayments(std::vector<domain::IFoodPayment>& payments) {
  for (auto& p : payments) {
    reduce(p.Nome, 80);
    reduce(p.Code, 30);
    reduce(p.Bandeira, 50);
    p.Valor = clampMoney(p.Valor);
    p.Troco = clampMoney(p.Troco);
  }
}

}  // namespace quintaro::mysql
