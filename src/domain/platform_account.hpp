#pragma once
// One stored marketplace account (a configplataformaloja row) as the settings screens read and
// write it.
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace quintaro::domain {

struct PlatformAccount {
  std::string Plataforma;
  std::string IDConta;
  std::string NomeLoja;
  std::string AuthMode;
  std::string IDLoja;
  std::string ClientID;
  std::string ClientSecret;
  std::string Merchants;
  bool Ativo = false;
  bool AutoAtendimento = false;
  bool HasToken = false;          // on reading: a token, an Anota AI token or an authorisation code is stored
  std::string Token;              // on writing only: a new static token; "token" left out when empty
  std::string AuthorizationCode;  // on writing only; "authorization_code" left out when empty
  std::string Login;
  std::string Senha;              // on writing only; never filled on reading; "senha" left out when empty
  bool HasSenha = false;          // on reading: a password is stored

  bool operator==(const PlatformAccount&) const = default;
};

nlohmann::ordered_json ToJSON(const PlatformAccount& a);

// Reads an account as a save request sends it: missing or null members stay empty (false), members
// nobody asked for are ignored, and a member of the wrong JSON type is an error naming it.
core::Result<PlatformAccount> PlatformAccountFromJSON(const nlohmann::json& j);

}  // namespace quintaro::domain
