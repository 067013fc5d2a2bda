#include "ports/errors.hpp"

namespace quintaro::ports {

const core::Error ErrOrderAlreadyAdvanced("pedido já avançado na plataforma");
const core::Error ErrOrderAlreadyImported("pedido já importado");
const core::Error ErrOrderAlreadyLive("pedido já ativo na integração");

core::Error AlreadyAdvanced(const core::Error& refusal) {
  // Both causes stay reachable through Is(); the text reads "<shared sentence>: <refusal>".
  return core::Join(ErrOrderAlreadyAdvanced, refusal, ": ");
}

}  // namespace quintaro::ports
