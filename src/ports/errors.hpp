#pragma once
#include "core/error.hpp"

namespace quintaro::ports {

// "pedido já avançado na plataforma": the marketplace refused a step because the order is already
// past it there, so the step counts as done. Connectors return it, or AlreadyAdvanced(refusal),
// and callers test for it with core::Is, never by text.
extern const core::Error ErrOrderAlreadyAdvanced;

// The marketplace's refusal recognised as "already past this step": an error that is both
// ErrOrderAlreadyAdvanced and the refusal for core::Is, so a caller may test for either.
core::Error AlreadyAdvanced(const core::Error& refusal);

}  // namespace quintaro::ports
