#include "ports/errors.hpp"

namespace quintaro::ports {

const core::Error ErrOrderAlreadyAdvanced("pedido já avançado na plataforma");

core::Error AlreadyAdvanced(const core::Error& refusal) {
  // Both causes stay reachable through Is(); the text reads "<shared sentence>: <refusal>".
  return core::Join(ErrOrderAlreadyAdvanced, refusal, ": ");
}

}  // namespace quintaro::ports
