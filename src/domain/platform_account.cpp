/*
 * Turns a marketplace account into a JSON object and back. Writing fills an ordered object, so the
 * keys come out in the order they are assigned. Reading walks two tables that pair a JSON key with
 * a pointer to member, one for text and one for flags. The two directions name their keys
 * separately, so a new field has to be added to both.
 */
#include "domain/platform_account.hpp"

#include "core/json.hpp"

namespace quintaro::domain {

nlohmann::ordered_json ToJSON(const PlatformAccount& a) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["plataforma"] = a.Plataforma;
  j["id_conta"] = a.IDConta;
  j["nome_loja"] = a.NomeLoja;
  j["auth_mode"] = a.AuthMode;
  j["id_loja"] = a.IDLoja;
  j["client_id"] = a.ClientID;
  j["client_secret"] = a.ClientSecret;
  j["merchants"] = a.Merchants;
  j["ativo"] = a.Ativo;
  j["autoatendimento"] = a.AutoAtendimento;
  j["has_token"] = a.HasToken;
  // Without a new token the key is absent, and has_token alone tells the reader that one is
  // stored.
  if (!a.Token.empty()) j["token"] = a.Token;
  if (!a.AuthorizationCode.empty()) j["authorization_code"] = a.AuthorizationCode;
  j["login"] = a.Login;
  if (!a.Senha.empty()) j["senha"] = a.Senha;
  j["has_senha"] = a.HasSenha;
  return j;
}

core::Result<PlatformAccount> PlatformAccountFromJSON(const nlohmann::json& j) {
  // A body of [1] or null ends here, while {} passes and gives an account with every field at its
  // default.
  if (!j.is_object()) return core::Fail("json: cannot unmarshal {} into PlatformAccount", j.is_null() ? "null" : j.type_name());
  PlatformAccount a;
  struct TextMember {
    const char* key;
    std::string PlatformAccount::*field;
  };
  static constexpr TextMember kTexts[] = {
      {"plataforma", &PlatformAccount::Plataforma},
      {"id_conta", &PlatformAccount::IDConta},
      {"nome_loja", &PlatformAccount::NomeLoja},
      {"auth_mode", &PlatformAccount::AuthMode},
      {"id_loja", &PlatformAccount::IDLoja},
      {"client_id", &PlatformAccount::ClientID},
      {"client_secret", &PlatformAccount::ClientSecret},
      {"merchants", &PlatformAccount::Merchants},
      {"token", &PlatformAccount::Token},
      {"authorization_code", &PlatformAccount::AuthorizationCode},
      {"login", &PlatformAccount::Login},
      {"senha", &PlatformAccount::Senha},
  };
  // GetString wraps an optional in a result, hence the double dereference. An error ends the whole
  // read, so {"id_loja":12} gives no half-filled account; an empty optional leaves the field at
  // its default.
  for (const auto& m : kTexts) {
    auto v = core::GetString(j, m.key);
    if (!v) return std::unexpected(v.error());
    if (*v) a.*m.field = std::move(**v);
  }
  struct FlagMember {
    const char* key;
    bool PlatformAccount::*field;
  };
  static constexpr FlagMember kFlags[] = {
      {"ativo", &PlatformAccount::Ativo},
      {"autoatendimento", &PlatformAccount::AutoAtendimento},
      {"has_token", &PlatformAccount::HasToken},
      {"has_senha", &PlatformAccount::HasSenha},
  };
  for (const auto& m : kFlags) {
    auto v = core::GetBool(j, m.key);
    if (!v) return std::unexpected(v.error());
    if (*v) a.*m.field = **v;
  }
  return a;
}

}  // namespace quintaro::domain
