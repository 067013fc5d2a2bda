#include "ports/errors.hpp"

namespace quintaro::ports {

const core::Error ErrOrderAlreadyAdvanced("pedido já avançado na plataforma");
const core::Error ErrOrderAlreadyImported("pedido já importado");
const core::Error ErrOrderAlreadyLive("pedido já ativo na integração");

// Without a text of its own: SettingRefused joins it behind the operator's text, which then reads
// alone.
const core::Error ErrSettingRefused("");

core::Error SettingRefused(std::string text) { return core::Join(core::Error(std::move(text)), ErrSettingRefused, ""); }

core::Error AlreadyAdvanced(const core::Error& refusal) {
  // Both causes stay reachable through Is(); the text reads "<shared sentence>: <refusal>".
  return core::Join(ErrOrderAlreadyAdvanced, refusal, ": ");
}

}  // namespace quintaro::ports
