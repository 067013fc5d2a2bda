/*
 * Serialises an archive row's metadata with keys in insertion order; the document in JSONBytes is
 * left out here.
 */
#include "ports/json_archive.hpp"

#include "core/time.hpp"

namespace quintaro::ports {

nlohmann::ordered_json ToJSON(const JSONArchiveRow& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["cod"] = r.COD;
  j["cod_pedido"] = r.CODPedido;
  j["data_hora"] = core::FormatRFC3339NanoLocal(r.DataHora);
  j["plataforma"] = r.Plataforma;
  return j;
}

}  // namespace quintaro::ports
