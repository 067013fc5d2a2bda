/*
 * Keeps the settings in memory behind one mutex and turns them into INI text and back. Loading
 * starts from an object that already holds the defaults and lays the file's values over it, so an
 * absent or empty entry still leaves a usable setting. Each setter changes its field and writes
 * the file under the same lock, so the file follows the order of the changes. Notes and unknown
 * keys are not kept in memory, so a rewrite drops them.
 */
#include "config/setup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/utf8.hpp"
#include "logging/logger.hpp"

namespace quintaro::config {

namespace fs = std::filesystem;

namespace {

// A line of 65536 bytes or more ends the load as a read error, which also rules out rewriting the
// file.
constexpr std::size_t kMaxLine = 64 * 1024;

std::string_view SN(bool v) { return v ? "SIM" : "NAO"; }

// A value can never break the file into extra lines.
std::string iniValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    // Dropping the breaks joins the pieces: "a\r\nb" is written as "ab".
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

// Case and outer blanks don't count, so " s " and "SIM" are both true. An empty or unknown word
// gives `def`, which lets each key choose its own fallback.
bool parseSN(std::string_view v, bool def) {
  std::string s = core::ToLower(core::TrimSpace(v));
  if (s == "1" || s == "s" || s == "sim" || s == "yes" || s == "on" || s == "true") return true;
  if (s == "0" || s == "n" || s == "nao" || s == "não" || s == "no" || s == "off" || s == "false") return false;
  return def;
}

Setup::Setup(std::string path) : path_(std::move(path)) {}

std::string Setup::Host() const {
  std::lock_guard lk(mu_);
  return host_;
}
std::string Setup::LogLevel() const {
  std::lock_guard lk(mu_);
  return log_level_;
}
bool Setup::GetAutoAccept() const {
  std::lock_guard lk(mu_);
  return auto_accept_;
}
bool Setup::GetAlarmSound() const {
  std::lock_guard lk(mu_);
  return alarme_sonoro_;
}
bool Setup::RotearAgendamento() const {
  std::lock_guard lk(mu_);
  return rotear_agendamento_;
}
bool Setup::ExibirPedidosNaLoja() const {
  std::lock_guard lk(mu_);
  return pedidos_na_loja_;
}

// The field is set before the write, so a failed write returns the error but leaves the new value
// in force. Holding the lock through the write keeps two setters from interleaving their files.
core::Result<void> Setup::SetAutoAccept(bool v) {
  std::lock_guard lk(mu_);
  auto_accept_ = v;
  return WriteLocked();
}
core::Result<void> Setup::SetAlarmSound(bool v) {
  std::lock_guard lk(mu_);
  alarme_sonoro_ = v;
  return WriteLocked();
}
core::Result<void> Setup::SetRotearAgendamento(bool v) {
  std::lock_guard lk(mu_);
  rotear_agendamento_ = v;
  return WriteLocked();
}
core::Result<void> Setup::SetExibirPedidosNaLoja(bool v) {
  std::lock_guard lk(mu_);
  pedidos_na_loja_ = v;
  return WriteLocked();
}

// Takes no lock, because WriteLocked calls it with mu_ already held and std::mutex can't be locked
// twice by one thread. Other callers must make sure no setter is running. The arguments follow the
// order of the placeholders.
std::string Setup::Render() const {
  return fmt::format(
      "[Database]\n"
      "; Host do MySQL Tavelo. No servidor: 127.0.0.1. Num terminal: IP/nome do servidor.\n"
      "Host={}\n"
      "\n"
      "[App]\n"
      "; Nível de log: debug|info|warn|error.\n"
      "LogLevel={}\n"
      "; Aceite automático de pedidos pendentes (SIM/NAO).\n"
      "AceitarAutomatico={}\n"
      "; Alarme sonoro de novo pedido (SIM/NAO).\n"
      "AlarmeSonoro={}\n"
      "; Rotear pedidos agendados para a aba de agendamento do Tavelo (SIM/NAO).\n"
      "RotearAgendamento={}\n"
      "; Mostrar na observação quantos pedidos o cliente tem na loja (SIM/NAO).\n"
      "ExibirPedidosNaLoja={}\n",
      iniValue(host_), iniValue(log_level_), SN(auto_accept_), SN(alarme_sonoro_), SN(rotear_agendamento_),
      SN(pedidos_na_loja_));
}

// The caller holds mu_, or is the loader, whose object no other thread can see yet.
core::Result<void> Setup::WriteLocked() const {
  // Settings only (no secrets): readable by others, as an INI beside a program usually is.
  if (auto r = core::WriteFileAtomically(path_, Render(), {.mode = 0644, .sync = true}); !r) {
    return core::WrapFail("write Setup.ini", r.error());
  }
  return {};
}

std::string setupPath() {
  // The null check comes first because a string can't be built from a null pointer. A blank
  // variable counts as unset.
  std::string dir = core::TrimSpace(std::getenv("QUINTARO_ENV_DIR") ? std::getenv("QUINTARO_ENV_DIR") : "");
  if (!dir.empty()) return (fs::path(dir) / "Setup.ini").string();
  std::error_code ec;
  // The error_code form reports failure without throwing, so the plain relative name remains as
  // the last resort.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) return (exe.parent_path() / "Setup.ini").string();
  return "Setup.ini";
}

std::shared_ptr<Setup> LoadSetup() { return LoadSetupFrom(setupPath()); }

std::shared_ptr<Setup> LoadSetupFrom(std::string path) {
  auto s = std::make_shared<Setup>(std::move(path));
  std::ifstream in(s->path_, std::ios::binary);
  if (!in) {
    // Saved at once, before a later call can change errno.
    int e = errno;
    if (e == ENOENT) {
      if (auto r = s->WriteLocked(); !r) {
        logging::Default().Warn("falha ao criar Setup.ini, usando valores padrão",
                                {{"path", s->path_}, {"err", r.error()}, {"code", "SETUP_INI_WRITE_FAIL"}});
      }
    } else {
      // Present but unreadable: the operator's file is never overwritten on a guess.
      logging::Default().Warn("falha ao abrir Setup.ini, usando valores padrão",
                              {{"path", s->path_}, {"err", std::strerror(e)}, {"code", "SETUP_INI_OPEN_FAIL"}});
    }
    return s;
  }

  std::string section;
  bool has_log_level = false;
  std::string read_error;
  std::string raw;
  while (std::getline(in, raw)) {
    // What was read before the long line stays in force; the rest of the file is not looked at.
    if (raw.size() >= kMaxLine) {
      read_error = "linha longa demais";
      break;
    }
    std::string line = core::TrimSpace(raw);
    // A UTF-8 byte order mark would otherwise hide the "[" of a first section line. A line holding
    // just the mark becomes empty and is skipped below.
    if (line.size() > 2 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = core::ToLower(core::TrimSpace(std::string_view(line).substr(1, line.size() - 2)));
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = core::ToLower(core::TrimSpace(std::string_view(line).substr(0, eq)));
    std::string value = core::TrimSpace(std::string_view(line).substr(eq + 1));
    // A trailing note is cut off: "WARN ; comentado" gives "WARN". No value can therefore contain
    // a semicolon.
    if (auto semi = value.find(';'); semi != std::string::npos) value = core::TrimSpace(value.substr(0, semi));

    if (section == "database" && key == "host") {
      // An empty Host keeps the value held so far. When a key is repeated, the last usable one
      // wins.
      if (!value.empty()) s->host_ = value;
    } else if (section == "app") {
      if (key == "loglevel") {
        if (!value.empty()) {
          s->log_level_ = core::ToLower(value);
          has_log_level = true;
        }
      } else if (key == "aceitarautomatico") {
        // The fallback repeats the field's default, so "talvez" here means true. The same holds
        // for the other three switches.
        s->auto_accept_ = parseSN(value, true);
      } else if (key == "alarmesonoro") {
        s->alarme_sonoro_ = parseSN(value, true);
      } else if (key == "rotearagendamento") {
        s->rotear_agendamento_ = parseSN(value, false);
      } else if (key == "exibirpedidosnaloja") {
        s->pedidos_na_loja_ = parseSN(value, false);
      }
    }
  }
  // Reaching the end of the file also stops getline, but only a real I/O failure sets the bad bit.
  if (read_error.empty() && in.bad()) read_error = std::strerror(errno);
  if (!read_error.empty()) {
    logging::Default().Warn("falha ao ler Setup.ini, mantendo o arquivo intacto",
                            {{"path", s->path_}, {"err", read_error}});
    // Leaving here skips the completion below, which would replace the unread part of the file
    // with defaults.
    return s;
  }
  in.close();
  // LogLevel alone marks a file as complete; a missing switch doesn't cause a rewrite. The
  // rewritten file contains LogLevel, so the next load leaves it alone.
  if (!has_log_level) {
    if (auto r = s->WriteLocked(); !r) {
      logging::Default().Warn("falha ao completar Setup.ini",
                              {{"path", s->path_}, {"err", r.error()}, {"code", "SETUP_INI_WRITE_FAIL"}});
    }
  }
  return s;
}

}  // namespace quintaro::config
