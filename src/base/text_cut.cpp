/*
 * Both cutters find character boundaries by recognising UTF-8 continuation bytes, one stepping
 * back from a byte limit, the other counting forward.
 */
#include "base/text_cut.h"

#include "base/text.h"

namespace ostrel {
namespace {

bool continues_a_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

size_t utf8_prefix_bytes(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  // text[cut] is the first byte dropped: "aé" (3 bytes) with max_bytes 2 steps back to 1.
  size_t cut = max_bytes;
  while (cut > 0 && continues_a_character(text[cut])) --cut;
  return cut;
}

std::string first_chars(std::string_view text, size_t chars) {
  const std::string valid = utf8_lossy(text);
  size_t count = 0;
  for (size_t i = 0; i < valid.size(); ++i) {
    if (continues_a_character(valid[i])) continue;
    if (count == chars) return valid.substr(0, i) + "…";
    ++count;
  }
  return valid;
}

}  // namespace ostrel
