#include "ports/errors.hpp"

namespace quintaro::ports {

const core::Error ErrOrderAlreadyAdvanced("pedido já avançado na plataforma");

}  // namespace quintaro::ports
