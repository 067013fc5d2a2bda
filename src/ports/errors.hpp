#pragma once
#include "core/error.hpp"

namespace quintaro::ports {

// "pedido já avançado na plataforma": the marketplace refused a step because the order is already
// past it there, so the step counts as done. Connectors return it, or wrap it together with the
// refusal (core::Join), and callers test for it with core::Is, never by text.
extern const core::Error ErrOrderAlreadyAdvanced;

}  // namespace quintaro::ports
