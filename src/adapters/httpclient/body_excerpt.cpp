#include "adapters/httpclient/body_excerpt.hpp"

namespace quintaro::httpx {

std::string BodyExcerpt(std::string_view body, std::size_t max_bytes) {
  if (body.size() <= max_bytes) return std::string(body);
  std::size_t cut = max_bytes;
  // Step back over continuation bytes so the cut falls on a character boundary; the lead byte's
  // character is then dropped whole when it does not fit.
  std::size_t back = 0;
  while (cut > 0 && back < 3 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) {
    --cut;
    ++back;
  }
  if (back == 3 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) cut = max_bytes;  // not UTF-8: cut bytes
  std::string out(body.substr(0, cut));
  out += "…";
  return out;
}

}  // namespace quintaro::httpx
