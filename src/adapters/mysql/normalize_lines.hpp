#pragma once
// Line normalisation: the marketplace's tree of products, complements and options mapped onto the
// ERP's menu types and pricing modes, keeping the total the marketplace charged. The pure core;
// the menu facts come from cardapio_infos.hpp.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/parsed_order.hpp"

namespace quintaro::mysql {

// What the ERP menu says about one product.
struct cardapioInfo {
  std::string Tipo;               // TIPO, trimmed, upper case
  std::string ProdModo;           // "N" normal, "M" average of flavours, "S" highest flavour
  bool NaoMediaSuperior = false;  // as a flavour it is charged on top, outside the average/highest

  bool operator==(const cardapioInfo&) const = default;
};

// Menu code (CODPERS) to its facts.
using CardapioInfos = std::unordered_map<std::int64_t, cardapioInfo>;

// Per-platform switches of the pricing.
struct NormalizeFlags {
  // Check flavour prices against the marketplace's value (falling back when they disagree) and
  // fold option values into their complements.
  bool adjust = true;
  // Give flavours that arrive without a value a value derived from their product's.
  bool synthesize = false;
};

// Normalises `lines` in place: types from the menu, "X" for child lines without a code, combos
// dissolved, flavour products re-priced by their mode, notes hoisted onto their product. Never
// changes the order or the number of lines.
void normalizeTaveloLinesWith(std::vector<domain::VovAzuvivizOrderLine>& lines, const CardapioInfos& infos,
                              NormalizeFlags flags);

// iFood only, after normalisation: names of items without a menu code, and options dropped for
// lack of a complement, are listed in their product's note.
void noteUnimportableInObs(std::vector<domain::VovAzuvivizOrderLine>& lines);

// "a | b" (or the non-empty side), bounded to the note size without splitting a character.
std::string joinObs(std::string_view a, std::string_view b);

}  // namespace quintaro::mysql
