#include "domain/platform_account.hpp"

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
  if (!a.Token.empty()) j["token"] = a.Token;
  if (!a.AuthorizationCode.empty()) j["authorization_code"] = a.AuthorizationCode;
  j["login"] = a.Login;
  if (!a.Senha.empty()) j["senha"] = a.Senha;
  j["has_senha"] = a.HasSenha;
  return j;
}

}  // namespace quintaro::domain
