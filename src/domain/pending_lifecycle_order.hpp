#pragma once
// One row of the life-cycle queries, which join an ERP sale (movimento or movimentoam) with its
// integration header row. Column keys only; never served as JSON.
#include <cstdint>
#include <string>

namespace quintaro::domain {

struct PendingLifecycleOrder {
  std::int64_t MovCOD = 0;       // MOV_COD: the ERP sale's key
  std::string CODPEDIDO;         // CODPEDIDO
  std::string PLATAFORMA;        // PLATAFORMA
  std::string IDCONTA;           // IDCONTA
  std::int64_t IFoodMovCOD = 0;  // IFOODMOV_COD: the integration row's key
  std::string MovSTATUS;         // MOV_STATUS: the sale's own status
  std::string MovSTATUSIFOOD;    // MOV_STATUSIFOOD: the sale's platform-status letter
  std::string MovABERTO;         // MOV_ABERTO: "S" while the sale is open
  std::string TIPOATENDIMENTO;   // TIPOATENDIMENTO: the sale's kind of service

  bool operator==(const PendingLifecycleOrder&) const = default;
};

}  // namespace quintaro::domain
