#pragma once
// The database audit writer: every AuditEntry becomes one row of ifoodlogs. Log never waits: it
// queues the entry (256 deep) and one drain task of the writer inserts the entries in queue order.
//
//   auto audit = NewAuditRepo(pool);      // starts the drain task
//   audit->Log(ctx, entry);               // any task, any time; a full queue drops the entry
//   audit->Close();                       // at shutdown, before the pool closes
//
// Waits are bounded so a stopped database cannot hold up the shutdown: each insert has its own
// deadline, and Close drains for at most its own deadline, then reports how many entries it
// dropped. Entries logged after Close are dropped.
#include <chrono>
#include <cstddef>
#include <memory>

#include "adapters/mysql/pool.hpp"
#include "ports/audit.hpp"

namespace quintaro::mysql {

struct AuditRepoOptions {
  std::size_t capacity = 256;
  std::chrono::milliseconds insert_timeout{10'000};
  std::chrono::milliseconds close_timeout{10'000};
};

class AuditRepo final : public ports::AuditLogger {
 public:
  explicit AuditRepo(std::shared_ptr<Executor> db, AuditRepoOptions opts = {});
  ~AuditRepo() override;  // closes when Close was not called
  AuditRepo(const AuditRepo&) = delete;
  AuditRepo& operator=(const AuditRepo&) = delete;

  void Log(const core::Context& ctx, ports::AuditEntry entry) override;

  // Stops accepting, writes what is queued (bounded by close_timeout) and ends the drain task.
  // Safe to call more than once and concurrently with Log.
  void Close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

std::shared_ptr<AuditRepo> NewAuditRepo(std::shared_ptr<Executor> db, AuditRepoOptions opts = {});

// Inserts one entry (DATAHORA = NOW(); empty texts as NULL; Info trimmed and stored as
// Windows-1252 bytes, NULL when blank).
core::Result<void> insertAuditEntry(const core::Context& ctx, Executor& db, const ports::AuditEntry& e);

}  // namespace quintaro::mysql
