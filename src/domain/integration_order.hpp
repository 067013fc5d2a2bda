#pragma once
// An order header row as read back from ifoodmovimento or its archive twin ifoodmovimentoam,
// with the ERP's progress columns and three flags the listing query computes.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "domain/time_point.hpp"

namespace quintaro::domain {

struct IntegrationOrder {
  std::int64_t COD = 0;
  std::string CODPEDIDO;       // the marketplace's order id
  std::string CODPEDIDOCURTO;
  std::string PLATAFORMA;
  std::string IDCONTA;         // empty for the default account
  std::string STATUS;          // status letter or one of the ERP's cancellation words
  std::string STATUSIFOOD;     // the marketplace's own status text
  std::string TIPOATENDIMENTO;
  std::string TIPOPEDIDO;
  std::int64_t ETAPA = 0;      // 1 after the placeholder, 3 after the import
  std::string MSGETAPA;
  std::int64_t NUMTENTATIVAS = 0;
  std::string SERVIDOR;

  std::string CLIENTE;
  std::string DDD;
  std::string FONE;

  std::string ENDERECO;  // column END
  std::string NUM;
  std::string COMPL;
  std::string BAIRRO;
  std::string CIDADE;
  std::string UF;
  std::string CEP;
  std::string REFERENCIA;

  std::string OBS;

  double VALOR = 0;
  double PRODUTOS = 0;
  double SERVICO = 0;
  double TAXAS = 0;  // column taxas
  double DESCONTO = 0;

  std::optional<TimePoint> DATAHORAPEDIDO;
  std::optional<TimePoint> DATAHORAENTREGA;
  std::optional<std::int64_t> Mesa;
  std::optional<std::int64_t> Comanda;

  bool ITENSSEMCODIGO = false;  // column ITENSSEMCODIGO
  bool SemVendaERP = false;     // column SEM_VENDA_ERP, archive reads only
  bool MesaAtiva = false;       // column MESA_ATIVA

  bool operator==(const IntegrationOrder&) const = default;
};

// The local API's form, keys in field order; "datahora_pedido", "datahora_entrega", "mesa" and
// "comanda" are left out when absent. Times are RFC 3339 local text with the fraction only when
// it is not zero.
nlohmann::ordered_json ToJSON(const IntegrationOrder& o);

}  // namespace quintaro::domain
