#pragma once
// Assemblies (montagens): a top-level product line that carries an ERP assembly code. The ERP
// builds one assembly per line, so a line of quantity n is split into n lines of quantity 1, each
// with its own complements, sharing the value in cents.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "domain/parsed_order.hpp"

namespace quintaro::mysql {

using Lines = std::vector<domain::VovAzuvivizOrderLine>;

// The parent of line `i`, or -1 when its ParentIndex is negative or points outside the list.
int parentOf(const Lines& lines, std::size_t i);

// One flag per line: the line carries an assembly code or descends from one that does.
std::vector<bool> montagemMask(const Lines& lines);

// Every top-level assembly line of whole quantity above 1 split into that many copies of its
// group (the line and the lines after it up to the next top-level line). Parent links are
// renumbered to point at each copy's own lines. The list is returned as it is when no line
// qualifies.
Lines splitMontagens(const Lines& lines);

// The cached answer to "does ifooddetmovimento have CODMONTAGEM?". A yes holds for the life of the
// object (columns are not dropped under a running ERP); a no is asked again after 300 s so an ERP
// update that adds the column is picked up without a restart. A failed question is a no for that
// call only. Calls are serialised, database question included.
class CodMontagemProbe {
 public:
  using Ask = std::function<core::Result<bool>(const core::Context&)>;
  static constexpr std::chrono::seconds kNegativeTTL{300};

  explicit CodMontagemProbe(Ask ask, const core::Clock& clock = core::RealClock());

  bool hasCodMontagem(const core::Context& ctx);

 private:
  Ask ask_;
  const core::Clock& clock_;
  std::mutex codMontagemMu_;
  bool codMontagemOK_ = false;
  std::optional<core::Clock::SteadyTime> codMontagemAt_;
};

// The lines the Open Delivery import writes: unchanged when no line has an assembly code (no
// probe); split when the column exists; otherwise with every assembly code cleared in place.
Lines prepareMontagens(const core::Context& ctx, CodMontagemProbe& probe, Lines& lines);

}  // namespace quintaro::mysql
