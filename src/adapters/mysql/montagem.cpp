/*
 * Splits assembly lines into single units while keeping parent links, which are indexes into the
 * same list, valid. prepareMontagens is the entry for an import: it asks the probe whether the
 * column exists, then either splits or clears the codes. The probe keeps its answer behind a
 * mutex, while the other functions hold no state. parentOf is the common way to follow a link, so
 * a bad index ends a walk instead of being read.
 */
#include "adapters/mysql/montagem.hpp"

#include <cmath>
#include <utility>

namespace quintaro::mysql {
namespace {

// A fractional quantity such as 2.5 cannot be cut into whole units, so that line stays as it is.
bool qualifies(const domain::VovAzuvivizOrderLine& l) {
  return l.CodMontagem.has_value() && l.ParentIndex == domain::kTopLevelLine && l.Quant > 1 &&
         std::floor(l.Quant) == l.Quant;
}

}  // namespace

int parentOf(const Lines& lines, std::size_t i) {
  const int p = lines[i].ParentIndex;
  if (p < 0 || static_cast<std::size_t>(p) >= lines.size()) return -1;
  return p;
}

std::vector<bool> montagemMask(const Lines& lines) {
  std::vector<bool> mask(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int p = static_cast<int>(i);
    // A parent chain longer than the list is a cycle: stop there.
    for (std::size_t steps = 0; p >= 0 && steps <= lines.size(); ++steps) {
      // The walk starts at the line itself, so an assembly line marks itself as well as its
      // descendants.
      if (lines[static_cast<std::size_t>(p)].CodMontagem.has_value()) {
        mask[i] = true;
        break;
      }
      p = parentOf(lines, static_cast<std::size_t>(p));
    }
  }
  return mask;
}

Lines splitMontagens(const Lines& lines) {
  bool any = false;
  for (const auto& l : lines) any = any || qualifies(l);
  if (!any) return lines;

  Lines out;
  out.reserve(lines.size());
  // Where each old line's first copy landed, for a parent outside its own group.
  std::vector<int> first_copy(lines.size(), -1);
  std::size_t j = 0;
  while (j < lines.size()) {
    // A group ends at the next link equal to kTopLevelLine; other negative links stay inside the
    // group.
    std::size_t end = j + 1;
    while (end < lines.size() && lines[end].ParentIndex != domain::kTopLevelLine) ++end;

    const auto& head = lines[j];
    const long long n = qualifies(head) ? static_cast<long long>(head.Quant) : 1;
    // Working in whole cents keeps the sum exact: 10.00 over 3 is 1000 cents, shares of 333, and
    // the last copy takes the remaining 334.
    const double cents = std::round(head.Valor * 100);
    const double share = std::floor(cents / static_cast<double>(n));

    for (long long copy = 0; copy < n; ++copy) {
      const int base = static_cast<int>(out.size());
      for (std::size_t k = j; k < end; ++k) {
        auto line = lines[k];
        if (line.ParentIndex < 0) {
          // The head, and any line of the group linked below -1, is one unit of the assembly:
          // it takes the share and keeps its own link.
          if (n > 1) {
            line.Quant = 1;
            line.Valor = (copy == n - 1 ? cents - share * static_cast<double>(n - 1) : share) / 100;
          }
        } else {
          const int p = parentOf(lines, k);
          if (p >= static_cast<int>(j) && p < static_cast<int>(end)) {
            line.ParentIndex = base + (p - static_cast<int>(j));
          } else if (p >= 0 && first_copy[static_cast<std::size_t>(p)] >= 0) {
            // The parent is in an earlier group. One in a later group has not been placed yet,
            // still reads -1, and falls to the branch below.
            line.ParentIndex = first_copy[static_cast<std::size_t>(p)];
          } else {
            line.ParentIndex = domain::kTopLevelLine;  // a link that cannot be followed is no link
          }
        }
        if (copy == 0) first_copy[k] = static_cast<int>(out.size());
        out.push_back(std::move(line));
      }
    }
    j = end;
  }
  return out;
}

CodMontagemProbe::CodMontagemProbe(Ask ask, const core::Clock& clock) : ask_(std::move(ask)), clock_(clock) {}

// The lock is held while the question runs, so concurrent callers wait for one answer instead of
// each asking.
bool CodMontagemProbe::hasCodMontagem(const core::Context& ctx) {
  std::lock_guard lock(codMontagemMu_);
  if (codMontagemOK_) return true;
  const auto now = clock_.SteadyNow();
  if (codMontagemAt_ && now - *codMontagemAt_ < kNegativeTTL) return false;
  const auto answer = ask_(ctx);
  // Nothing is stored on failure, so the next call asks again at once.
  if (!answer) return false;
  codMontagemOK_ = *answer;
  // Read again after the answer, so the time spent asking does not shorten the 300 s.
  codMontagemAt_ = clock_.SteadyNow();
  return *answer;
}

// Returns a separate list in every case. After a split the caller's own lines are unchanged; after
// a clearing both lists have lost their codes.
Lines prepareMontagens(const core::Context& ctx, CodMontagemProbe& probe, Lines& lines) {
  bool any = false;
  for (const auto& l : lines) any = any || l.CodMontagem.has_value();
  if (!any) return lines;
  if (probe.hasCodMontagem(ctx)) return splitMontagens(lines);
  for (auto& l : lines) l.CodMontagem.reset();
  return lines;
}

}  // namespace quintaro::mysql
