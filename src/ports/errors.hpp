#pragma once
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::ports {

// "pedido já avançado na plataforma": the marketplace refused a step because the order is already
// past it there, so the step counts as done. Connectors return it, or AlreadyAdvanced(refusal),
// and callers test for it with core::Is, never by text.
extern const core::Error ErrOrderAlreadyAdvanced;

// The marketplace's refusal recognised as "already past this step": an error that is both
// ErrOrderAlreadyAdvanced and the refusal for core::Is, so a caller may test for either.
core::Error AlreadyAdvanced(const core::Error& refusal);

// "pedido já importado": the order's header row has already left the placeholder status "X" (an
// import that ran at the same moment, or earlier, finished it), or the order has no live row but
// sits in the archive or has an ERP sale, so the store wrote nothing. Callers treat it as the
// duplicate rule treats a known order: done, not a failure, no attempt counted.
extern const core::Error ErrOrderAlreadyImported;

// "pedido já ativo na integração": bringing an archived order back found it live already, approved
// or taken further by the ERP, and changed nothing.
extern const core::Error ErrOrderAlreadyLive;

// A settings or account value the store will not take (text the column cannot hold, a missing
// key), refused before anything was written. The error SettingRefused makes carries the operator's
// text alone (Portuguese, naming the field) and is ErrSettingRefused for core::Is. Every other store
// failure is the database's own and belongs in the log, never in an answer.
extern const core::Error ErrSettingRefused;
core::Error SettingRefused(std::string text);

// What an answer says of a settings or account write that failed for any other reason.
inline constexpr std::string_view kSettingsSaveFailed =
    "não foi possível gravar no banco de dados; tente de novo (o motivo ficou no log)";

}  // namespace quintaro::ports
