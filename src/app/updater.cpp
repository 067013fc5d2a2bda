/*
 * Asks the hub for the latest version, records the answer in a copy-on-write snapshot and, when
 * the mode or an operator calls for it, installs on a separate thread. An installation fetches the
 * signature, downloads beside the executable, verifies, swaps by two renames and then calls the
 * restart function; a failure on the way ends in the "error" status with the update still on
 * offer. Readers load the snapshot without a lock, writers go through Update. The installing_ flag
 * admits one installation at a time and pauses checks while it is set.
 */
#include "app/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/ed25519.hpp"
#include "app/version_compare.hpp"
#include "core/encoding.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "logging/crash_guard.hpp"
#include "logging/logger.hpp"

namespace quintaro::app {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kQueryTimeout = 20s;
constexpr auto kBootCheckTimeout = 8s;
constexpr auto kInstallTimeout = 20min;
constexpr std::size_t kSigMaxBytes = 4096;
constexpr std::size_t kHubMaxBody = 1 << 20;

logging::Logger Log() { return logging::WithComponent("updater"); }

std::string Errno(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Flushes a folder so a rename inside it survives a power cut.
void SyncDir(const fs::path& dir) {
  // Best effort: a folder that can't be opened or flushed does not fail the installation, since
  // the swap has already happened by then.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

core::OrderedJson UpdateView::ToJSON() const {
  core::OrderedJson j;
  j["status"] = status;
  j["current"] = current;
  j["latest"] = latest;
  j["mode"] = mode;
  j["available"] = available;
  j["download_progress"] = download_progress;
  j["last_checked"] = last_checked;
  if (!error.empty()) j["error"] = error;
  return j;
}

Updater::Updater(UpdaterOptions opts) : opts_(std::move(opts)) {
  while (!opts_.hub_base_url.empty() && opts_.hub_base_url.back() == '/') opts_.hub_base_url.pop_back();
  // A key that fails to decode or has another length leaves pub_key_ empty; construction still
  // succeeds and InstallSteps later refuses before it downloads anything.
  if (auto key = core::Base64Decode(core::TrimSpace(opts_.public_key_b64)); key && key->size() == 32) {
    pub_key_ = *key;
  }
  // Resolved once: after a swap, the running image's link names the ".old" file, and a second
  // installation in this process must still replace the program's own path.
  if (opts_.executable_path.empty()) {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) opts_.executable_path = p.string();
  }
  auto s = std::make_shared<Snap>();
  s->current = opts_.current_version;
  cur_.store(std::move(s));
}

Updater::~Updater() {
  // Waits for a running installation, because its thread uses this object's members until it ends.
  std::lock_guard start(start_mu_);
  if (install_thread_.joinable()) install_thread_.join();
}

void Updater::SetClientIDSource(std::function<std::string()> source) {
  std::lock_guard lk(ctx_mu_);
  client_id_ = std::move(source);
}

core::Context Updater::AppContext() const {
  std::lock_guard lk(ctx_mu_);
  return app_ctx_ ? *app_ctx_ : core::Context::Background();
}

void Updater::Update(const std::function<void(Snap&)>& change) {
  // Held from the load to the broadcast: two writers can't overwrite each other's change, and
  // messages leave in the order of the snapshots. The mutex is not recursive, so neither the
  // change function nor the notifier may call Update on the same thread.
  std::lock_guard lk(write_mu_);
  auto prev = cur_.load();
  auto next = std::make_shared<Snap>(*prev);
  change(*next);
  cur_.store(next);
  if (!opts_.notifier) return;
  // Changes to progress, mode, error text or check time alone are not broadcast, so a download
  // sends one message when it starts and not one per percent.
  if (prev->status == next->status && prev->available == next->available && prev->latest == next->latest) return;
  core::Json msg;
  msg["type"] = "update";
  msg["status"] = next->status;
  msg["available"] = next->available;
  msg["latest"] = next->latest;
  msg["mode"] = next->mode;
  msg["ts"] = core::FormatRFC3339Nano(opts_.clock->Now());
  opts_.notifier->BroadcastJSON(msg);
}

UpdateView Updater::Snapshot() const {
  auto s = Current();
  UpdateView v;
  v.status = s->status;
  v.current = s->current;
  v.latest = s->latest;
  v.mode = s->mode;
  v.available = s->available;
  v.download_progress = s->progress;
  v.last_checked = s->last_checked ? core::FormatRFC3339Nano(*s->last_checked) : "";
  v.error = s->err_msg;
  return v;
}

core::Result<std::optional<Updater::Latest>> Updater::FetchLatest(const core::Context& parent) {
  auto [ctx, cancel] = core::WithTimeout(parent, kQueryTimeout);
  core::FormValues query{{"current_version", opts_.current_version}};
  std::function<std::string()> client_source;
  {
    // The callback is copied under the lock but called outside it, so a slow source does not block
    // the other users of ctx_mu_.
    std::lock_guard lk(ctx_mu_);
    client_source = client_id_;
  }
  std::string client = client_source ? client_source() : "";
  if (!client.empty()) query.emplace("client", client);
  std::string url = opts_.hub_base_url + "/api/v1/updates/" + std::string(kUpdateAppID) + "/latest?" +
                    core::FormEncode(query);
  auto answer = opts_.source->Get(ctx, url, kHubMaxBody);
  cancel();
  if (!answer) return core::WrapFail("update hub", answer.error());
  // Set on any HTTP answer, even an error status: what counts for RunBackground's client polling
  // is that the hub was asked with the client id.
  if (!client.empty()) checked_with_client_ = true;
  // An empty optional means "nothing newer" and clears the offer in CheckAndReact, whereas an
  // error leaves the snapshot as it was.
  if (answer->status == 404) return std::optional<Latest>{};
  if (answer->status != 200) return core::Fail("update hub HTTP {}", answer->status);
  auto doc = core::ParseJSON(answer->body);
  if (!doc || !doc->is_object()) return core::Fail("update hub: resposta JSON inválida");
  auto text = [&](const char* key) -> std::string {
    auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : "";
  };
  Latest l{core::TrimSpace(text("version")), core::TrimSpace(text("downloadUrl")), core::ToLower(core::TrimSpace(text("mode")))};
  if (l.version.empty() || l.download_url.empty()) return core::Fail("resposta do update hub incompleta");
  if (compareVersions(l.version, opts_.current_version) <= 0) return std::optional<Latest>{};
  // An unknown or missing mode falls back to the one that never installs by itself.
  if (l.mode != "manual" && l.mode != "recommended" && l.mode != "forced") l.mode = "manual";
  return std::optional<Latest>{l};
}

void Updater::CheckAndReact(const core::Context& ctx, bool eager) {
  // A check during an installation could change the offered version while the old one is being
  // swapped in, so it is skipped.
  if (installing_) return;
  auto r = FetchLatest(ctx);
  if (!r) {
    Log().Warn("falha ao checar atualização", {{"err", r.error()}, {"code", "UPDATE_CHECK_FAIL"}});
    return;
  }
  auto now = opts_.clock->Now();
  if (!*r) {
    Update([&](Snap& s) {
      s.status = "idle";
      s.available = false;
      s.latest.clear();
      s.mode.clear();
      s.download_url.clear();
      s.err_msg.clear();
      s.last_checked = now;
    });
    return;
  }
  const Latest& l = **r;
  // Taken before the update so that the log line below appears for a new offer and not again on
  // each check that finds the same version.
  auto prev = Current();
  Update([&](Snap& s) {
    s.available = true;
    s.latest = l.version;
    s.mode = l.mode;
    s.download_url = l.download_url;
    s.last_checked = now;
    // An installation may have started while the hub was answering, and its status must stand. An
    // earlier "error" does go back to "available", which lets a forced update be tried again at
    // the next check.
    if (s.status != "downloading" && s.status != "ready") {
      s.status = "available";
      s.err_msg.clear();
    }
  });
  if (!prev->available || prev->latest != l.version) {
    Log().Info("atualização disponível", {{"version", l.version}, {"mode", l.mode}, {"code", "UPDATE_AVAILABLE"}});
  }
  // A recommended update installs by itself only on an eager check: at start-up, or at the first
  // check made once the client id is known.
  if (l.mode == "forced" || (eager && l.mode == "recommended")) StartInstall();
}

bool Updater::HubConfigured() {
  if (!opts_.hub_base_url.empty()) return true;
  // The repository's build has no hub: say so once instead of a failed check every 15 minutes.
  bool expected = false;
  // The exchange succeeds for one caller only, so the boot check and the background loop together
  // log the line once.
  if (said_off_.compare_exchange_strong(expected, true)) {
    Log().Info("atualizações desativadas: nenhum update hub configurado", {{"code", "UPDATE_DISABLED"}});
  }
  return false;
}

bool Updater::CheckOnBoot(const core::Context& ctx) {
  {
    std::lock_guard lk(ctx_mu_);
    app_ctx_ = ctx;
  }
  if (!HubConfigured()) return false;
  if (auto exe = ExecutablePath()) {
    std::error_code ec;
    std::string old = *exe + ".old";
    // Reaching a new start is what ends the need for the rollback copy, so it is removed here and
    // not right after the swap.
    if (fs::remove(old, ec)) Log().Info("executável anterior removido (pós-update)", {{"file", old}});
  }
  auto [boot_ctx, cancel] = core::WithTimeout(ctx, kBootCheckTimeout);
  CheckAndReact(boot_ctx, true);
  cancel();
  return installing_;
}

void Updater::RunBackground(const core::Context& ctx) {
  {
    std::lock_guard lk(ctx_mu_);
    app_ctx_ = ctx;
  }
  if (!HubConfigured()) return;
  const core::Clock& clock = *opts_.clock;
  auto next_check = clock.SteadyNow() + opts_.check_every;
  auto next_client = clock.SteadyNow() + opts_.client_poll;
  bool client_ticks = !checked_with_client_;
  for (;;) {
    // While the hub has not yet been asked with a client id, the loop also wakes at the shorter
    // client interval to see whether one has appeared.
    auto until = client_ticks ? std::min(next_check, next_client) : next_check;
    if (!clock.SleepUntil(ctx, until)) return;
    auto now = clock.SteadyNow();
    if (now >= next_check) {
      // Missed ticks are dropped, as a ticker would.
      while (next_check <= now) next_check += opts_.check_every;
      CheckAndReact(ctx, false);
      // A client tick due at the same moment is not lost: next_client is unchanged, so the next
      // pass wakes at once and handles it.
      continue;
    }
    if (client_ticks && now >= next_client) {
      while (next_client <= now) next_client += opts_.client_poll;
      if (checked_with_client_) {
        client_ticks = false;
        continue;
      }
      std::function<std::string()> source;
      {
        std::lock_guard lk(ctx_mu_);
        source = client_id_;
      }
      // No id yet: keep polling. Once there is one, a single eager check follows and the client
      // ticks stop, whatever that check's result.
      if (!source || source().empty()) continue;
      CheckAndReact(ctx, true);
      client_ticks = false;
    }
  }
}

core::Result<void> Updater::Install() {
  if (!opts_.restart) return core::Fail("atualização automática indisponível neste binário");
  if (!Current()->available) return core::Fail("nenhuma atualização disponível");
  // When an installation is already running this starts nothing and still reports success; the
  // outcome is read from Snapshot or WaitInstallOutcome.
  StartInstall();
  return {};
}

void Updater::StartInstall() {
  // Two starts may come at once (the background check and an operator's click): the thread handle
  // is only ever replaced under this lock, and only after the previous installation ended.
  std::lock_guard start(start_mu_);
  bool expected = false;
  // The flag is claimed before the join: a start during a running installation returns at once and
  // does not wait for it. Past this point the previous thread has cleared the flag, so the join
  // covers only its last steps.
  if (!installing_.compare_exchange_strong(expected, true)) return;
  if (install_thread_.joinable()) install_thread_.join();
  install_thread_ = std::jthread([this] { logging::CrashGuard("updater_install", [this] { RunInstall(); }); });
}

bool Updater::WaitInstallOutcome(const core::Context& ctx) {
  std::unique_lock lk(install_mu_);
  while (installing_) {
    if (ctx.Done()) return false;
    // The timeout is there because the end of ctx does not signal this condition variable; a
    // cancelled wait is noticed within about 200ms.
    install_cv_.wait_for(lk, 200ms);
  }
  return last_install_ok_;
}

void Updater::RunInstall() {
  std::string code;
  auto r = InstallSteps(code);
  // The error must be in the snapshot before installing_ is cleared, so that whoever waited for
  // the outcome reads the "error" status and its text.
  if (!r) FailInstall(code, r.error());
  {
    // Result and flag change under the same lock, so a waiter that sees the flag cleared also sees
    // this run's result and not the previous one.
    std::lock_guard lk(install_mu_);
    last_install_ok_ = r.has_value();
    installing_ = false;
  }
  install_cv_.notify_all();
}

void Updater::FailInstall(std::string_view code, const core::Error& err) {
  Log().Error("falha ao aplicar atualização", {{"err", err}, {"code", std::string(code)}});
  Update([&](Snap& s) {
    s.status = "error";
    s.err_msg = err.message();
    s.progress = 0;
  });
}

core::Result<std::string> Updater::ExecutablePath() const {
  if (opts_.executable_path.empty()) return core::Fail("caminho do executável desconhecido");
  return opts_.executable_path;
}

core::Result<void> Updater::InstallSteps(std::string& code) {
  // The code is set ahead of each group of steps, so any early return leaves the caller with the
  // code of the step that failed.
  code = "UPDATE_SIG_INVALID";
  if (!pub_key_) return core::Fail("chave de verificação ausente — build sem ED25519_PUBLIC_KEY");
  code = "UPDATE_DOWNLOAD_FAIL";
  // Read once, so the file and its ".sig" come from the same offer even if a check replaces the
  // snapshot meanwhile.
  std::string url = Current()->download_url;
  if (url.empty()) return core::Fail("sem URL de download");
  auto [ctx, cancel] = core::WithTimeout(AppContext(), kInstallTimeout);

  code = "UPDATE_SWAP_FAIL";
  auto exe = ExecutablePath();
  if (!exe) return core::WrapFail("localizar executável", exe.error());
  // Both side files lie in the executable's own folder because rename works only within one
  // filesystem.
  const std::string new_path = *exe + ".new";
  const std::string old_path = *exe + ".old";
  std::error_code ec;
  fs::remove(new_path, ec);
  Update([](Snap& s) {
    s.status = "downloading";
    s.progress = 0;
    s.err_msg.clear();
  });

  code = "UPDATE_DOWNLOAD_FAIL";
  // The small signature comes first: if it is missing or malformed, the large download is never
  // started.
  auto sig = FetchSig(ctx, url + ".sig");
  if (!sig) return core::WrapFail("baixar assinatura", sig.error());
  if (auto d = DownloadTo(ctx, url, new_path); !d) {
    fs::remove(new_path, ec);
    return core::WrapFail("baixar atualização", d.error());
  }

  // The file is mapped rather than read: an executable can be large, and Ed25519 needs it whole.
  int fd = open(new_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    // The message is built before close and remove, which may overwrite errno.
    std::string e = Errno(new_path);
    if (fd >= 0) close(fd);
    fs::remove(new_path, ec);
    return core::WrapFail("ler download", core::Error(e));
  }
  bool valid = false;
  // mmap refuses a length of zero, so an empty file is verified as an empty view instead.
  if (st.st_size == 0) {
    valid = VerifyEd25519(*pub_key_, *sig, std::string_view());
  } else {
    void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      std::string e = Errno(new_path);
      close(fd);
      fs::remove(new_path, ec);
      return core::WrapFail("ler download", core::Error(e));
    }
    valid = VerifyEd25519(*pub_key_, *sig, std::string_view(static_cast<const char*>(map), static_cast<std::size_t>(st.st_size)));
    munmap(map, static_cast<std::size_t>(st.st_size));
  }
  close(fd);
  if (!valid) {
    fs::remove(new_path, ec);
    Log().Error("assinatura ed25519 inválida — download rejeitado", {{"code", "UPDATE_SIG_INVALID"}});
    code = "UPDATE_SIG_INVALID";
    return core::Fail("assinatura do download inválida");
  }
  Update([](Snap& s) {
    s.status = "ready";
    s.progress = 100;
  });

  code = "UPDATE_SWAP_FAIL";
  // The new file runs with the same permission bits as the one it replaces.
  struct stat exe_st {};
  // DownloadTo creates the file with mode 0600. The bits are copied before the renames, so the new
  // file is already executable when it takes the program's name; the mask 07777 leaves out the
  // file type bits.
  if (stat(exe->c_str(), &exe_st) == 0) chmod(new_path.c_str(), exe_st.st_mode & 07777);
  fs::remove(old_path, ec);
  // Linux lets a running executable be renamed, as the process holds the file itself and not its
  // name. Keeping it as ".old" is what makes the way back below possible.
  if (rename(exe->c_str(), old_path.c_str()) != 0) {
    std::string e = Errno("rename");
    fs::remove(new_path, ec);
    return core::WrapFail("renomear executável atual", core::Error(e));
  }
  if (rename(new_path.c_str(), exe->c_str()) != 0) {
    // Captured before the restoring rename, which would replace errno with its own result.
    core::Error swap_err(Errno("rename"));
    if (rename(old_path.c_str(), exe->c_str()) != 0) {
      Log().Error("falha ao restaurar executável anterior", {{"err", Errno("rename")}, {"code", "UPDATE_SWAP_FAIL"},
                                                            {"cause", swap_err}});
    }
    return core::WrapFail("instalar novo executável", swap_err);
  }
  SyncDir(fs::path(*exe).parent_path());
  Log().Info("atualização aplicada — reiniciando",
             {{"from", opts_.current_version}, {"to", Current()->latest}, {"code", "UPDATE_APPLIED"}});
  opts_.restart(*exe);
  return {};
}

core::Result<std::string> Updater::FetchSig(const core::Context& parent, const std::string& url) {
  auto [ctx, cancel] = core::WithTimeout(parent, kQueryTimeout);
  auto answer = opts_.source->Get(ctx, url, kSigMaxBytes);
  if (!answer) return core::Fail(answer.error());
  if (answer->status != 200) return core::Fail("sig HTTP {}", answer->status);
  auto sig = core::Base64Decode(core::TrimSpace(answer->body));
  if (!sig) return core::WrapFail("assinatura base64 inválida", sig.error());
  // An Ed25519 signature is 64 bytes, 88 characters in Base64, well inside the 4096-byte limit on
  // the answer.
  if (sig->size() != 64) return core::Fail("assinatura com tamanho inesperado ({})", sig->size());
  return *sig;
}

core::Result<void> Updater::DownloadTo(const core::Context& ctx, const std::string& url, const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return core::Fail("{}", Errno(path));
  std::optional<std::int64_t> total;
  std::uint64_t received = 0;
  int last_pct = 0;
  std::optional<core::Error> write_err;
  auto status = opts_.source->Download(
      ctx, url, [&](std::optional<std::int64_t> len) { total = len; },
      [&](std::string_view chunk) {
        // Checked before writing, so the file never grows past the limit: with a limit of 16 and
        // 4-byte chunks, the fifth chunk (16 + 4 = 20) is refused.
        if (received + chunk.size() > opts_.max_download_bytes) {
          write_err = core::Error(fmt::format("download maior que o limite de {} bytes", opts_.max_download_bytes));
          return false;
        }
        // write may accept only part of the chunk, so the rest is offered again until nothing is
        // left; an interrupted call is simply repeated.
        while (!chunk.empty()) {
          ssize_t n = write(fd, chunk.data(), chunk.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            write_err = core::Error(Errno("write"));
            return false;
          }
          chunk.remove_prefix(static_cast<std::size_t>(n));
          received += static_cast<std::uint64_t>(n);
        }
        if (total && *total > 0) {
          int pct = static_cast<int>(received * 100 / static_cast<std::uint64_t>(*total));
          // Published once per changed whole percent: 11 bytes in chunks of 4 give 36, 72 and 100.
          // Without a declared length the progress stays at 0 until the file is verified.
          if (pct != last_pct) {
            last_pct = pct;
            Update([pct](Snap& s) { s.progress = pct; });
          }
        }
        return true;
      });
  // Looked at before the source's own status, since after an abort from the callback that status
  // would hide the real cause.
  if (write_err) {
    close(fd);
    return core::Fail(*write_err);
  }
  if (!status) {
    close(fd);
    return core::Fail(status.error());
  }
  if (*status != 200) {
    close(fd);
    return core::Fail("download HTTP {}", *status);
  }
  // The data must be on disk before the caller renames the file into place, or a power cut could
  // leave the program's name on incomplete contents.
  if (fsync(fd) != 0) {
    std::string e = Errno("fsync");
    close(fd);
    return core::Fail("{}", e);
  }
  // close can still report a delayed write error, so its result counts as part of the download.
  if (close(fd) != 0) return core::Fail("{}", Errno("close"));
  return {};
}

}  // namespace quintaro::app
