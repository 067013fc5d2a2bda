#include "domain/integration_order.hpp"

#include "core/time.hpp"

namespace quintaro::domain {

nlohmann::ordered_json ToJSON(const IntegrationOrder& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["cod"] = o.COD;
  j["cod_pedido"] = o.CODPEDIDO;
  j["cod_pedido_curto"] = o.CODPEDIDOCURTO;
  j["plataforma"] = o.PLATAFORMA;
  j["idconta"] = o.IDCONTA;
  j["status"] = o.STATUS;
  j["status_ifood"] = o.STATUSIFOOD;
  j["tipo_atendimento"] = o.TIPOATENDIMENTO;
  j["tipo_pedido"] = o.TIPOPEDIDO;
  j["etapa"] = o.ETAPA;
  j["msg_etapa"] = o.MSGETAPA;
  j["num_tentativas"] = o.NUMTENTATIVAS;
  j["servidor"] = o.SERVIDOR;
  j["cliente"] = o.CLIENTE;
  j["ddd"] = o.DDD;
  j["fone"] = o.FONE;
  j["endereco"] = o.ENDERECO;
  j["num"] = o.NUM;
  j["compl"] = o.COMPL;
  j["bairro"] = o.BAIRRO;
  j["cidade"] = o.CIDADE;
  j["uf"] = o.UF;
  j["cep"] = o.CEP;
  j["referencia"] = o.REFERENCIA;
  j["obs"] = o.OBS;
  j["valor"] = o.VALOR;
  j["produtos"] = o.PRODUTOS;
  j["servico"] = o.SERVICO;
  j["taxas"] = o.TAXAS;
  j["desconto"] = o.DESCONTO;
  if (o.DATAHORAPEDIDO) j["datahora_pedido"] = core::FormatRFC3339NanoLocal(*o.DATAHORAPEDIDO);
  if (o.DATAHORAENTREGA) j["datahora_entrega"] = core::FormatRFC3339NanoLocal(*o.DATAHORAENTREGA);
  if (o.Mesa) j["mesa"] = *o.Mesa;
  if (o.Comanda) j["comanda"] = *o.Comanda;
  j["itens_sem_codigo"] = o.ITENSSEMCODIGO;
  j["sem_venda_erp"] = o.SemVendaERP;
  j["mesa_ativa"] = o.MesaAtiva;
  return j;
}

}  // namespace quintaro::domain
