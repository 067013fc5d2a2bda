/*
 * Turns an order header row into the local API's JSON object by appending its members one after
 * another. The put helper writes straight into the object's member list, so the order of the calls
 * is the order of the keys in the answer.
 */
#include "domain/integration_order.hpp"

#include "core/time.hpp"

namespace quintaro::domain {

nlohmann::ordered_json ToJSON(const IntegrationOrder& o) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // The keys are distinct, so each member is appended as it stands: the ordered object's [] would
  // first search every member already there, and the order list builds 200 of these per answer.
  auto& members = j.get_ref<nlohmann::ordered_json::object_t&>();
  // Room for a full row: 30 members up to "desconto", 4 optional ones and 3 flags. A new member
  // should raise the number, or a full row makes the list grow again.
  members.reserve(37);
  // Nothing looks for an existing key, so putting the same one twice would leave two members with
  // that name.
  auto put = [&members](const char* key, nlohmann::ordered_json value) { members.emplace_back(key, std::move(value)); };
  put("cod", o.COD);
  put("cod_pedido", o.CODPEDIDO);
  put("cod_pedido_curto", o.CODPEDIDOCURTO);
  put("plataforma", o.PLATAFORMA);
  put("idconta", o.IDCONTA);
  put("status", o.STATUS);
  put("status_ifood", o.STATUSIFOOD);
  put("tipo_atendimento", o.TIPOATENDIMENTO);
  put("tipo_pedido", o.TIPOPEDIDO);
  put("etapa", o.ETAPA);
  put("msg_etapa", o.MSGETAPA);
  put("num_tentativas", o.NUMTENTATIVAS);
  put("servidor", o.SERVIDOR);
  put("cliente", o.CLIENTE);
  put("ddd", o.DDD);
  put("fone", o.FONE);
  put("endereco", o.ENDERECO);
  put("num", o.NUM);
  put("compl", o.COMPL);
  put("bairro", o.BAIRRO);
  put("cidade", o.CIDADE);
  put("uf", o.UF);
  put("cep", o.CEP);
  put("referencia", o.REFERENCIA);
  put("obs", o.OBS);
  put("valor", o.VALOR);
  put("produtos", o.PRODUTOS);
  put("servico", o.SERVICO);
  put("taxas", o.TAXAS);
  put("desconto", o.DESCONTO);
  if (o.DATAHORAPEDIDO) put("datahora_pedido", core::FormatRFC3339NanoLocal(*o.DATAHORAPEDIDO));
  if (o.DATAHORAENTREGA) put("datahora_entrega", core::FormatRFC3339NanoLocal(*o.DATAHORAENTREGA));
  // Tests presence, not value: a table number of 0 would still be written.
  if (o.Mesa) put("mesa", *o.Mesa);
  if (o.Comanda) put("comanda", *o.Comanda);
  put("itens_sem_codigo", o.ITENSSEMCODIGO);
  put("sem_venda_erp", o.SemVendaERP);
  put("mesa_ativa", o.MesaAtiva);
  return j;
}

}  // namespace quintaro::domain
