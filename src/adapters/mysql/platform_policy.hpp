#pragma once
// The six import families (Open Delivery, iFood, aiqfome, Anota AI, Delivery Direto, Delivery
// Much) share one import sequence; where they differ is written down here, once, as data. The
// import reads the family's row and never asks which family it is running for.
#include <string>
#include <string_view>

#include "adapters/mysql/normalize_lines.hpp"

namespace quintaro::mysql {

enum class ImportFamily { kOpenDelivery, kIFood, kAiqFome, kAnotaAi, kDeliveryDireto, kDeliveryMuch };

// The attributes an import's debug line may carry; each family's row says which it writes.
enum ImportLogAttr : unsigned {
  kLogPlatform = 1u << 0,
  kLogTable = 1u << 1,
  kLogCodMov = 1u << 2,
  kLogRowsDeleted = 1u << 3,
  kLogOrderID = 1u << 4,
  kLogItemCount = 1u << 5,
  kLogPaymentCount = 1u << 6,
  kLogDuration = 1u << 7,
};

struct ImportPolicy {
  ImportFamily family = ImportFamily::kOpenDelivery;
  std::string_view code;         // fixed platform code; empty: the caller's (Open Delivery)
  std::string_view err_prefix;   // "ifood", "af", ...; Open Delivery builds "od[XX]" from the code
  std::string_view op;           // op of the commit records: "od_apply_order", ...
  bool key_by_account = true;    // iFood rows are matched by order id and platform only
  bool split_montagens = false;
  NormalizeFlags flags{};
  bool note_unimportable = false;
  bool scheduling_routing = false;
  bool order_count_note = false;
  // Header columns the family writes.
  bool writes_mesa = false;
  bool writes_comanda = false;
  bool writes_localizador = true;  // IDPEDIDOTMP
  bool writes_entrega = true;      // DATAHORAENTREGA
  std::string_view status_ifood;   // STATUSIFOOD written by the import
  bool writes_agendado = true;
  bool montagem_code = false;      // CODMONTAGEM written on product lines
  bool card_tx_columns = false;    // NSU, CODAUTORIZACAOTRANSACAO, CNPJREDE
  bool store_card = false;         // card on the store's terminal resolved to the store's card form
  bool own_payment_tipo = false;   // the payment's own Tipo wins over the form's kind
  bool fail_on_line_id = true;     // a missing new line id fails the import
  bool bumps_attempts = false;
  // Error texts that differ between the families.
  std::string_view insert_det_text;  // "insert det linha", "insert det line", "insert det"
  std::string_view insert_pag_text;  // "insert pag line", "insert pag"
  // op of the debug records after clearing lines / payments; empty: none.
  std::string_view clear_det_op;
  std::string_view clear_pag_op;
  // ImportLogAttr sets: the further attributes of the line-clearing debug record and of
  // "db tx committed"; whether "db tx failed" names the platform.
  unsigned clear_det_attrs = 0;
  unsigned committed_attrs = kLogOrderID | kLogItemCount | kLogPaymentCount | kLogDuration;
  bool failed_names_platform = false;
};

const ImportPolicy& importPolicy(ImportFamily f);

// "od[TD]" for Open Delivery, else the family's fixed prefix.
std::string importErrPrefix(const ImportPolicy& p, std::string_view platform);

}  // namespace quintaro::mysql
