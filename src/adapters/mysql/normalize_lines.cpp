/*
 * Turns an order's lines, priced the marketplace's way, into the types and values the ERP expects.
 * normalizeTaveloLinesWith runs the Normalizer, which sets types, dissolves or prices combos and
 * then prices the remaining products, and afterwards moves notes onto product lines. Flavour
 * pricing is tried first and compared with the marketplace's value; a snapshot lets it be undone
 * when the two differ. Lines refer to each other by index, so the list keeps its length and order
 * throughout. noteUnimportableInObs is a separate step that reads the types and names what cannot
 * be imported in the product's note.
 */
#include "adapters/mysql/normalize_lines.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "adapters/mysql/montagem.hpp"
#include "adapters/mysql/text_sanitize.hpp"

namespace quintaro::mysql {
namespace {

using Line = domain::VovAzuvivizOrderLine;
// Amounts less than one cent apart count as equal, which absorbs floating-point error.
constexpr double kTolerance = 0.01;

bool agree(double a, double b) { return std::fabs(a - b) < kTolerance; }
// A zero or negative quantity counts as one unit, so the result can be used as a divisor.
double effective(double quant) { return quant > 0 ? quant : 1; }
// "M" prices a product at the weighted average of its flavours, "S" at the dearest one; other
// modes keep the product's own price.
bool is_flavour_mode(std::string_view m) { return m == "M" || m == "S"; }

struct SnapEntry {
  std::size_t index;
  double valor;
  double quant;
};

// A line's Valor and Quant at one moment, to be put back when a pricing does not reproduce the
// marketplace's value.
class Snapshot {
 public:
  void Take(const Lines& lines, std::size_t i) { entries_.push_back({i, lines[i].Valor, lines[i].Quant}); }
  // If a line was taken twice, the first entry is the one found.
  const SnapEntry* Find(std::size_t i) const {
    for (const auto& e : entries_) {
      if (e.index == i) return &e;
    }
    return nullptr;
  }
  // Puts back value and quantity only. Type, parent link and Ifood keep their new state, and a
  // line that was not taken is left alone.
  void Restore(Lines& lines, std::size_t i) const {
    if (const auto* e = Find(i)) {
      lines[i].Valor = e->valor;
      lines[i].Quant = e->quant;
    }
  }
  void RestoreAll(Lines& lines) const {
    for (const auto& e : entries_) Restore(lines, e.index);
  }
  // A line that was not taken counts as 0, so it adds nothing to a sum.
  double Valor(std::size_t i) const {
    const auto* e = Find(i);
    return e ? e->valor : 0;
  }
  const std::vector<SnapEntry>& Entries() const { return entries_; }
  bool Empty() const { return entries_.empty(); }

 private:
  std::vector<SnapEntry> entries_;
};

// Works on the caller's list in place. The flags are vectors indexed by line, so lines must not be
// added, removed or moved while it runs.
class Normalizer {
 public:
  Normalizer(Lines& lines, const CardapioInfos& infos, NormalizeFlags flags)
      : lines_(lines),
        infos_(infos),
        flags_(flags),
        n_(lines.size()),
        typed_(n_, false),
        extra_(n_, false),
        done_(n_, false) {}

  void Run() {
    // Has to precede the combo step, which changes the parent links this mask follows.
    mask_ = montagemMask(lines_);
    for (std::size_t i = 0; i < n_; ++i) {
      const auto* f = facts(i);
      // Assembly lines and their descendants keep the type they came with, even when the catalogue
      // data has another.
      if (!mask_[i] && f && !f->Tipo.empty()) {
        lines_[i].Tipo = f->Tipo;
        typed_[i] = true;
      }
      if (f && f->NaoMediaSuperior) extra_[i] = true;
    }
    for (std::size_t i = 0; i < n_; ++i) {
      const auto& code = lines_[i].CodCardapio;
      // A child without a usable code cannot be imported as an item. It is zeroed before pricing
      // so that its value does not enter the sums; top-level lines are left as they are.
      if (parentOf(lines_, i) >= 0 && (!code || *code == 0)) {
        lines_[i].Tipo = "X";
        lines_[i].Valor = 0;
      }
    }
    // Combos go first. They lift their product children to the top level and mark them done, so
    // neither this loop nor the next prices them again.
    for (std::size_t i = 0; i < n_; ++i) {
      if (!top(i) || done_[i]) continue;
      bool has_product_child = false;
      for (const auto c : children(i)) has_product_child = has_product_child || lines_[c].Tipo == "P";
      if (has_product_child) comboWrapper(i);
    }
    for (std::size_t i = 0; i < n_; ++i) {
      if (!top(i) || done_[i] || lines_[i].Tipo != "P") continue;
      productMode(i, mask_[i] ? std::string("N") : modeOf(i));
    }
  }

 private:
  // Null for a missing code, a code of 0 and a code absent from infos_; callers treat the three
  // alike.
  const cardapioInfo* facts(std::size_t i) const {
    const auto& code = lines_[i].CodCardapio;
    if (!code || *code == 0) return nullptr;
    const auto it = infos_.find(*code);
    return it == infos_.end() ? nullptr : &it->second;
  }

  std::string modeOf(std::size_t i) const {
    const auto* f = facts(i);
    if (!f || f->ProdModo.empty()) return "N";
    return f->ProdModo;
  }

  bool top(std::size_t i) const { return parentOf(lines_, i) < 0; }

  // Computed afresh on each call because combos relink lines. The result is in list order, which
  // foldOptions depends on, and a line linked to itself is not its own child.
  std::vector<std::size_t> children(std::size_t i) const {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < n_; ++k) {
      if (k != i && parentOf(lines_, k) == static_cast<int>(i)) out.push_back(k);
    }
    return out;
  }

  bool descendsFrom(std::size_t k, std::size_t ancestor) const {
    int p = parentOf(lines_, k);
    // The step limit ends the walk when the links form a loop.
    for (std::size_t steps = 0; p >= 0 && steps < n_; ++steps) {
      if (static_cast<std::size_t>(p) == ancestor) return true;
      p = parentOf(lines_, static_cast<std::size_t>(p));
    }
    return false;
  }

  std::vector<std::size_t> descendants(std::size_t i) const {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < n_; ++k) {
      if (k != i && descendsFrom(k, i)) out.push_back(k);
    }
    return out;
  }

  // ---- product modes ----

  void productMode(std::size_t h, const std::string& m) {
    if (!is_flavour_mode(m)) {
      normalProduct(h, flags_.adjust);
      return;
    }
    auto& H = lines_[h];
    const auto kids = children(h);
    // Without adjustment the flavours simply add up: quantity 2 with flavours of 10 and 5 gives
    // 30. Lines flagged in extra_ are left out.
    if (!flags_.adjust) {
      double sum = 0;
      for (const auto c : kids) {
        if (!extra_[c]) sum += lines_[c].Valor;
      }
      H.Valor = effective(H.Quant) * sum;
      return;
    }
    const double v = H.Valor;
    // Taken before any value changes, because the fallback below has to start from the
    // marketplace's figures and not from amounts already multiplied.
    Snapshot snap;
    snap.Take(lines_, h);
    for (const auto c : kids) snap.Take(lines_, c);
    if (flags_.synthesize) synthesizeFlavorValues(h, v);
    const double q = effective(H.Quant);
    if (m == "M") {
      mediaProduct(h, q);
    } else {
      superiorProduct(h, q, false);
    }
    // The flavour pricing leaves extra complements out of the product's value, so they are added
    // here before the comparison.
    double t = H.Valor;
    for (const auto c : kids) {
      if (extra_[c]) t += lines_[c].Valor;
    }
    // Without a positive marketplace value there is nothing to compare with, and the flavour
    // pricing stands.
    if (!(v > 0) || agree(t, v)) return;

    snap.RestoreAll(lines_);
    // An average that does not match falls back to normal pricing. A mismatch in the other mode
    // keeps the marketplace's value on the product and writes its flavours at 0.
    if (m == "M") {
      normalProduct(h, true);
      return;
    }
    writeFlavoursAtZero(h, effective(H.Quant));
  }

  // The product carries the marketplace's value less its extra-charged flavours; the flavours
  // themselves are written at 0.
  void writeFlavoursAtZero(std::size_t h, double q) {
    auto& H = lines_[h];
    for (const auto c : children(h)) {
      auto& C = lines_[c];
      // Tested before the types, so an extra line is deducted whatever its type. A product of 50
      // with quantity 1 and an extra of 5 ends at 45 and 5.
      if (extra_[c]) {
        C.Valor *= q;
        H.Valor -= C.Valor;
      } else if (C.Tipo == "D") {
        C.Valor *= q;
      } else if (C.Tipo == "C") {
        C.Valor = 0;
      }
    }
  }

  // Options are folded into the complement before them (or the product): the ERP prices options
  // as part of their complement.
  void foldOptions(std::size_t h) {
    std::optional<std::size_t> last_c;
    for (const auto c : children(h)) {
      if (lines_[c].Tipo == "C") {
        last_c = c;
      } else if (lines_[c].Tipo == "D") {
        // The option keeps its own value too. A complement of 3 followed by an option of 1 becomes
        // 4 while the option still shows 1, so adding both would count it twice.
        lines_[last_c ? *last_c : h].Valor += lines_[c].Valor;
      }
    }
  }

  void normalProduct(std::size_t h, bool adjust) {
    auto& H = lines_[h];
    const double q = effective(H.Quant);
    H.Ifood = "N";
    double sum = 0;
    for (const auto c : children(h)) {
      auto& C = lines_[c];
      C.Ifood = "N";
      // Child values are per unit of the product, while the product's value covers its whole
      // quantity. With quantity 2, a product of 30 and a child of 4, the child becomes 8 and the
      // product 22.
      if (q > 1) C.Valor *= q;
      sum += C.Valor;
    }
    H.Valor -= sum;
    // Folding comes after the subtraction; done earlier, an option would be subtracted twice, once
    // by itself and once inside its complement.
    if (adjust) foldOptions(h);
  }

  void mediaProduct(std::size_t h, double q) {
    const auto kids = children(h);
    double s = 0;
    // The weights are the flavours' quantities, and extras do not count towards them.
    for (const auto c : kids) {
      if (lines_[c].Tipo == "C" && !extra_[c]) s += lines_[c].Quant;
    }
    double total = 0;
    for (const auto c : kids) {
      auto& C = lines_[c];
      if (C.Tipo == "C" && !extra_[c]) {
        // Two flavours of 40 and 60, quantity 1 each, become 20 and 30, so the product costs 50.
        // If the quantities sum to zero, the values are not divided.
        C.Valor = (s > 0 ? C.Valor / s : C.Valor) * q;
        total += C.Valor;
      } else if (C.Tipo == "D") {
        C.Valor *= q;
        total += C.Valor;
      } else if (C.Tipo == "C") {
        // An extra complement is scaled but stays out of the total.
        C.Valor *= q;
      }
    }
    lines_[h].Valor = total;
  }

  void superiorProduct(std::size_t h, double q, bool always_multiply) {
    double u = 0;
    double d = 0;
    for (const auto c : children(h)) {
      auto& C = lines_[c];
      // Compares unit prices and must read the value before the next line scales it. Half a unit
      // at 20 and half at 30 give 40 and 60, so the product is priced from 60.
      if (C.Tipo == "C" && !extra_[c] && C.Quant > 0 && C.Valor / C.Quant > u) u = C.Valor / C.Quant;
      // The two settings differ only for a quantity below 1, which combos multiply by and single
      // products do not.
      if (always_multiply || q > 1) C.Valor *= q;
      if (C.Tipo == "D") d += C.Valor;
    }
    lines_[h].Valor = q * u + d;
  }

  // Fills in flavour prices the marketplace left at zero, so that either flavour mode can arrive
  // at the product's value.
  void synthesizeFlavorValues(std::size_t h, double v) {
    const double q = effective(lines_[h].Quant);
    std::vector<std::size_t> collected;
    double r = 0;
    for (const auto c : children(h)) {
      const auto& C = lines_[c];
      if (C.Tipo == "C" && !extra_[c]) {
        // Returns before anything is written, so one priced flavour leaves the whole set
        // unchanged.
        if (C.Valor != 0) return;  // the marketplace priced the flavours itself
        collected.push_back(c);
      } else {
        r += C.Valor;
      }
    }
    if (collected.empty()) return;
    // What one unit of the product leaves for its flavours after the other children. A product of
    // 60 with an option of 10 gives 50, and a flavour of quantity 1 is then valued at 50.
    const double x = v / q - r;
    if (!(x > 0)) return;
    for (const auto c : collected) lines_[c].Valor = x * effective(lines_[c].Quant);
  }

  // ---- combos ----

  std::string comboMode(std::size_t i) const { return modeOf(i); }

  // Prices a top-level line that has product children. Unless the catalogue data makes it a
  // product itself, the wrapper becomes "X" at 0; its product children move to the top level and
  // are priced for the combo's quantity.
  void comboWrapper(std::size_t r) {
    auto& R = lines_[r];
    const double q = effective(R.Quant);
    done_[r] = true;
    const auto kids = children(r);
    for (const auto c : kids) done_[c] = true;

    const double c_val = R.Valor;
    Snapshot snap;
    // An empty snapshot later means that no comparison is wanted.
    if (flags_.adjust && c_val > 0) {
      snap.Take(lines_, r);
      for (const auto d : descendants(r)) snap.Take(lines_, d);
    }

    // The type must have come from the catalogue data; a "P" already on the incoming line is not
    // enough to keep the wrapper as a product.
    const bool stays = typed_[r] && R.Tipo == "P";
    double b = 0;
    if (stays) {
      if (!is_flavour_mode(comboMode(r))) {
        double sum = 0;
        // Summed while the children still hang from the wrapper. A combo of 50, quantity 2, with
        // descendants worth 20 leaves 50 - 2 * 20 = 10 for the wrapper itself.
        for (const auto d : descendants(r)) sum += lines_[d].Valor;
        b = c_val - q * sum;
      }
    } else {
      R.Tipo = "X";
      R.Valor = 0;
    }

    std::vector<std::size_t> heads;
    std::optional<std::size_t> last;
    if (stays) {
      heads.push_back(r);
      last = r;
    }
    // Other children follow the nearest product before them, so list order decides where they
    // belong. With no product before them they stay on the wrapper.
    for (const auto c : kids) {
      if (lines_[c].Tipo == "P") {
        lines_[c].ParentIndex = domain::kTopLevelLine;
        heads.push_back(c);
        last = c;
      } else if (last) {
        lines_[c].ParentIndex = static_cast<int>(*last);
      }
    }

    // Needs the new links, since a head's price is worked out from its current children.
    for (const auto h : heads) comboHeadValue(h, comboMode(h), q, b, h == r);

    if (snap.Empty()) return;
    bool any_flavour = false;
    double total = 0;
    for (const auto h : heads) {
      const bool flavour = is_flavour_mode(comboMode(h));
      any_flavour = any_flavour || flavour;
      total += lines_[h].Valor;
      for (const auto c : children(h)) {
        // Complements of a normal head stand beside its value and are added. Ordinary flavours are
        // already inside a flavour head's value, and only the extra ones are added.
        if (lines_[c].Tipo == "C" && (!flavour || extra_[c])) total += lines_[c].Valor;
      }
    }
    // Without a flavour head the values were merely divided up and there is no fallback to apply.
    if (!any_flavour || agree(total, c_val)) return;

    const auto slices = superiorComboSlices(r, heads, q, c_val, snap);
    for (const auto h : heads) {
      const std::string m = comboMode(h);
      // Normal heads keep the price already given. Flavour heads go back to their snapshot first,
      // as otherwise the combo's quantity would be applied twice.
      if (!is_flavour_mode(m)) continue;
      snap.Restore(lines_, h);
      for (const auto c : children(h)) snap.Restore(lines_, c);
      if (m == "S") {
        lines_[h].Valor = slices.at(h);
        lines_[h].Quant = q;
        writeFlavoursAtZero(h, q);
      } else {
        double value = 0;
        if (h == r) {
          double others = 0;
          for (const auto& e : snap.Entries()) {
            if (e.index != r) others += e.valor;
          }
          // The wrapper's own part is what the combo's value leaves after the other lines, as in
          // the first pass.
          value = c_val - q * others;
        }
        comboHeadValue(h, "N", q, value, h == r);
      }
    }
  }

  void comboHeadValue(std::size_t h, const std::string& m, double q, double b, bool is_r) {
    auto& H = lines_[h];
    if (!flags_.adjust && is_flavour_mode(m)) {
      double sum = 0;
      for (const auto c : children(h)) {
        if (!extra_[c]) sum += lines_[c].Valor;
      }
      H.Valor = q * sum;
      // The head takes the combo's quantity in place of its own, as in the other flavour branches.
      H.Quant = q;
      return;
    }
    if (flags_.adjust && m == "M") {
      mediaProduct(h, q);
      H.Quant = q;
      return;
    }
    if (flags_.adjust && m == "S") {
      superiorProduct(h, q, true);
      H.Quant = q;
      return;
    }
    if (is_r) {
      H.Valor = b;
    } else {
      // A child's value and quantity are per combo: 3 units worth 15 in a combo of quantity 2
      // become 6 units worth 30. The wrapper instead receives the value worked out by the caller
      // and keeps its quantity.
      H.Valor *= q;
      H.Quant *= q;
    }
    H.Ifood = "N";
    for (const auto c : children(h)) {
      lines_[c].Valor *= q;
      lines_[c].Ifood = "N";
    }
    if (flags_.adjust) foldOptions(h);
  }

  // The part of the combo's value that belongs to one head and its lines, from the snapshot. For
  // the wrapper it is what remains after the groups moved away, which are recognised by their new
  // links, so this must run after relinking.
  double groupSlice(std::size_t h, std::size_t r, double q, double c_val, const Snapshot& snap) const {
    if (h == r) {
      double moved = 0;
      for (const auto& e : snap.Entries()) {
        if (e.index != r && !descendsFrom(e.index, r)) moved += e.valor;
      }
      return c_val - q * moved;
    }
    double sum = snap.Valor(h);
    for (const auto d : descendants(h)) sum += snap.Valor(d);
    return q * sum;
  }

  // Gives each "S" head its part of the combo's value. Heads the marketplace left without a price
  // share what the others do not account for.
  std::unordered_map<std::size_t, double> superiorComboSlices(std::size_t r, const std::vector<std::size_t>& heads,
                                                              double q, double c_val, const Snapshot& snap) const {
    std::unordered_map<std::size_t, double> slice;
    std::unordered_map<std::size_t, double> base;
    std::vector<std::size_t> unpriced;
    bool r_unpriced = false;
    for (const auto h : heads) {
      if (comboMode(h) != "S") continue;
      slice[h] = groupSlice(h, r, q, c_val, snap);
      // The wrapper starts as unpriced because its value is that of the whole combo. A flavour
      // with a price of a cent or more makes its head count as priced.
      bool blank = h == r || std::fabs(snap.Valor(h)) < kTolerance;
      double sum = 0;
      for (const auto d : descendants(h)) {
        sum += snap.Valor(d);
        if (lines_[d].Tipo == "C" && !extra_[d] && std::fabs(snap.Valor(d)) >= kTolerance) blank = false;
      }
      if (blank) {
        unpriced.push_back(h);
        base[h] = q * sum;
        r_unpriced = r_unpriced || h == r;
      }
    }
    if (unpriced.empty()) return slice;
    // Sharing makes sense when the wrapper was dissolved, or when it is unpriced itself along with
    // at least one other head. Otherwise the plain slices already hold.
    if (!(lines_[r].Tipo == "X" || (r_unpriced && unpriced.size() >= 2))) return slice;

    double rest = c_val;
    for (const auto h : heads) {
      if (base.contains(h)) {
        // For an unpriced head just the lines under it are deducted; they are added back to its
        // share below.
        rest -= base[h];
      } else if (h != r) {
        rest -= groupSlice(h, r, q, c_val, snap);
      }
    }
    // With less than a cent left there is nothing to share out.
    if (rest < kTolerance) return slice;

    const double cents = std::round(rest * 100);
    const double count = static_cast<double>(unpriced.size());
    const double share = std::floor(cents / count);
    for (std::size_t k = 0; k < unpriced.size(); ++k) {
      const auto h = unpriced[k];
      const bool last = k + 1 == unpriced.size();
      // The last head takes the odd cents: 100.00 over three heads gives 33.33, 33.33 and 33.34,
      // each plus the lines under it.
      slice[h] = (last ? cents - share * (count - 1) : share) / 100 + base[h];
    }
    return slice;
  }

  Lines& lines_;
  const CardapioInfos& infos_;
  const NormalizeFlags flags_;
  // Declared before the flag vectors because members are initialised in declaration order and
  // those take their size from it.
  const std::size_t n_;
  std::vector<bool> mask_;
  // The line's type was set from infos_.
  std::vector<bool> typed_;
  // The line stays out of the average and the highest price and is charged on top.
  std::vector<bool> extra_;
  // Handled as part of a combo, so later loops skip it.
  std::vector<bool> done_;
};

// ---- notes ----

bool is_product(const Line& l) { return l.Tipo == "P" || l.Tipo == "K"; }

// The product a line's note belongs to: its nearest product ancestor; for a line under (or being)
// a dissolved combo top, the next top-level product after it.
std::optional<std::size_t> obsTarget(const Lines& lines, std::size_t i) {
  std::size_t root = i;
  int p = parentOf(lines, i);
  for (std::size_t steps = 0; p >= 0 && steps < lines.size(); ++steps) {
    const auto a = static_cast<std::size_t>(p);
    if (is_product(lines[a])) return a;
    // Remembers the topmost line reached, whose type decides whether a search forward is allowed.
    root = a;
    p = parentOf(lines, a);
  }
  if (lines[root].Tipo != "X") return std::nullopt;
  // Starts after the line itself and not after the root, so a note between two products goes to
  // the later one.
  for (std::size_t k = i + 1; k < lines.size(); ++k) {
    if (parentOf(lines, k) < 0 && is_product(lines[k])) return k;
  }
  return std::nullopt;
}

// Collects first and writes afterwards, so a product's own note stays between those from lines
// before it and those from lines after it: "a | own | b". A note without a target stays on its
// line.
void hoistObsToProduct(Lines& lines) {
  std::vector<std::string> before(lines.size());
  std::vector<std::string> after(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].Obs.empty() || is_product(lines[i])) continue;
    const auto t = obsTarget(lines, i);
    if (!t) continue;
    auto& collection = i < *t ? before[*t] : after[*t];
    collection = joinObs(collection, lines[i].Obs);
    lines[i].Obs.clear();
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (before[i].empty() && after[i].empty()) continue;
    lines[i].Obs = joinObs(joinObs(before[i], lines[i].Obs), after[i]);
  }
}

// Names in order of first appearance, each with its summed quantity.
class nomesContados {
 public:
  void addNome(std::string_view nome, double quant) {
    std::string key(trimSpace(nome));
    // Nameless lines share one entry.
    if (key.empty()) key = "Item";
    for (auto& [name, sum] : entries_) {
      if (name == key) {
        sum += quant;
        return;
      }
    }
    entries_.emplace_back(std::move(key), quant);
  }
  bool empty() const { return entries_.empty(); }
  std::string String() const {
    std::string out;
    for (const auto& [name, sum] : entries_) {
      if (!out.empty()) out += ", ";
      out += name;
      // A quantity of 1 is left unsaid. Two of one name and one of another read "Bacon (2x), Ovo",
      // and a half prints as 0.5x.
      if (!agree(sum, 1)) {
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, sum, std::chars_format::fixed);
        out += " (";
        out.append(buf, res.ptr);
        out += "x)";
      }
    }
    return out;
  }

 private:
  std::vector<std::pair<std::string, double>> entries_;
};

}  // namespace

// Every path goes through cutBytes, so a single note is cut like a joined one; an empty side adds
// no separator.
std::string joinObs(std::string_view a, std::string_view b) {
  if (a.empty()) return cutBytes(b);
  if (b.empty()) return cutBytes(a);
  std::string joined;
  joined.reserve(a.size() + b.size() + 3);
  joined.append(a).append(" | ").append(b);
  return cutBytes(joined);
}

void normalizeTaveloLinesWith(Lines& lines, const CardapioInfos& infos, NormalizeFlags flags) {
  if (lines.empty()) return;
  // Must come before the notes are moved, since their targets depend on the types and links set
  // here.
  Normalizer(lines, infos, flags).Run();
  hoistObsToProduct(lines);
}

void noteUnimportableInObs(Lines& lines) {
  std::vector<nomesContados> sem_codigo(lines.size());
  std::vector<nomesContados> dropped(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    // Limited to children with no code at all; a code of 0 has a value and is not listed.
    if (parentOf(lines, i) < 0 || l.Tipo != "X" || l.CodCardapio.has_value()) continue;
    // Runs before options are turned into "X" below, so those are not picked up here as well.
    if (const auto t = obsTarget(lines, i)) sem_codigo[*t].addNome(l.Nome, effective(l.Quant));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].Tipo != "P") continue;
    std::vector<std::size_t> kids;
    bool has_complement = false;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k == i || parentOf(lines, k) != static_cast<int>(i)) continue;
      kids.push_back(k);
      has_complement = has_complement || lines[k].Tipo == "C";
    }
    // Options hang on a complement. When the product has none, they are named in its note and
    // zeroed as "X" instead.
    if (has_complement) continue;
    for (const auto k : kids) {
      if (lines[k].Tipo != "D") continue;
      dropped[i].addNome(lines[k].Nome, effective(lines[k].Quant));
      lines[k].Tipo = "X";
      lines[k].Valor = 0;
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Appended after the product's existing note, with lines lacking a code before dropped
    // options.
    if (!sem_codigo[i].empty()) lines[i].Obs = joinObs(lines[i].Obs, "Sem código na plataforma: " + sem_codigo[i].String());
    if (!dropped[i].empty()) lines[i].Obs = joinObs(lines[i].Obs, "Complemento: " + dropped[i].String());
  }
}

}  // namespace quintaro::mysql
