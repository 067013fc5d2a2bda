/*
 * Checks texts against a fixed table of column limits before a save binds them. Each pair is
 * looked up by column name, tested against the code page, then measured in characters; the first
 * failure ends the check with a message using the screen's label.
 */
#include "adapters/mysql/account_text.hpp"

#include <fmt/format.h>

#include "adapters/mysql/windows1252.hpp"
#include "ports/errors.hpp"

namespace quintaro::mysql {
namespace {

struct TextColumn {
  std::string_view column;
  std::string_view label;  // the field as the settings screens name it
  std::size_t max_chars;
};

// The text columns of the table as schema.cpp creates them (TEXT holds 65,535 latin1 characters).
constexpr TextColumn kColumns[] = {
    {"PLATAFORMA", "plataforma", 20},
    {"IDCONTA", "id da conta", 60},
    {"NOMELOJA", "nome da loja", 100},
    {"AUTHMODE", "modo de autenticação", 30},
    {"IDLOJA", "id da loja", 150},
    {"LOGIN", "login", 150},
    {"SENHA", "senha", 200},
    {"CLIENTID", "client id", 150},
    {"CLIENTSECRET", "client secret", 150},
    {"USERCODE", "código de usuário", 100},
    {"AUTORIZATIONCODE", "código de autorização", 500},
    {"TOKENAA", "token", 65535},
    {"MERCHANTS", "merchants", 65535},
};

// Counts the bytes that do not continue a UTF-8 character: "é" is two bytes, C3 A9, and counts as
// 1.
std::size_t CharCount(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

core::Result<void> checkAccountTexts(const AccountTexts& texts) {
  for (const auto& [column, value] : texts) {
    const TextColumn* col = nullptr;
    for (const auto& c : kColumns) {
      if (c.column == column) col = &c;
    }
    if (!col) continue;
    // Comes before the length check, because CharCount means something only for valid UTF-8.
    if (!FitsWindows1252(value)) {
      return core::Fail(ports::SettingRefused(
          fmt::format("o campo \"{}\" tem caracteres que o banco de dados não guarda (como emojis ou símbolos); "
                      "remova-os e salve de novo",
                      col->label)));
    }
    // The limit itself is allowed: 500 characters fit AUTORIZATIONCODE, 501 do not.
    if (CharCount(value) > col->max_chars) {
      return core::Fail(ports::SettingRefused(
          fmt::format("o campo \"{}\" passa do limite de {} caracteres", col->label, col->max_chars)));
    }
  }
  return {};
}

}  // namespace quintaro::mysql
