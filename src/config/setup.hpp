#pragma once
// Setup.ini: the operator-editable file with this terminal's database host, the log level and the
// four switches the interface toggles at run time. Read once at start-up; every setter rewrites
// the whole file (through a temporary file renamed over it).
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quintaro::config {

class Setup {
 public:
  // Defaults, not yet tied to any read of the file.
  explicit Setup(std::string path);

  const std::string& Path() const { return path_; }
  std::string Host() const;
  std::string LogLevel() const;
  bool GetAutoAccept() const;
  bool GetAlarmSound() const;
  bool RotearAgendamento() const;
  bool ExibirPedidosNaLoja() const;

  // Store the value (kept even when the write fails) and rewrite the file.
  core::Result<void> SetAutoAccept(bool v);
  core::Result<void> SetAlarmSound(bool v);
  core::Result<void> SetRotearAgendamento(bool v);
  core::Result<void> SetExibirPedidosNaLoja(bool v);

  // The file's fifteen lines for the current values.
  std::string Render() const;

 private:
  friend std::shared_ptr<Setup> LoadSetupFrom(std::string path);
  core::Result<void> WriteLocked() const;

  const std::string path_;
  mutable std::mutex mu_;
  std::string host_ = "127.0.0.1";
  std::string log_level_ = "info";
  bool auto_accept_ = true;
  bool rotear_agendamento_ = false;
  bool alarme_sonoro_ = true;
  bool pedidos_na_loja_ = false;
};

// "QUINTARO_ENV_DIR"/Setup.ini, else beside the executable, else Setup.ini in the working folder.
std::string setupPath();

// Reads the file at setupPath(); never fails.
std::shared_ptr<Setup> LoadSetup();
// Reads `path`: a missing file is written with the defaults; a file without a LogLevel in [App] is
// completed (rewritten with what was read); any other failure keeps the defaults and the file as is.
std::shared_ptr<Setup> LoadSetupFrom(std::string path);

// "SIM"-style words: true/false for the words it knows, `def` for anything else.
bool parseSN(std::string_view v, bool def);

}  // namespace quintaro::config
