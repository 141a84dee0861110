// Places in the journal and the digest that names them.
#include "vavev_aziz/support/place.hpp"

#include <openssl/sha.h>

#include <array>

namespace vavev_aziz {

// The result is the SHA-256 of the bytes as 64 lowercase hex characters, high nibble first: byte
// 0xa5 gives "a5".
std::string place_digest(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> sum{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sum.data());
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sum.size());
  for (const unsigned char byte : sum) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

std::optional<JournalPlace> place_among(std::uint64_t length, const JournalPlace& end,
                                        const std::vector<JournalPlace>& named) {
  // The end of the read is checked before the named places, so it wins when both have the same
  // length; a length that matches neither gives none.
  if (length == end.length) return end;
  for (const auto& place : named)
    if (place.length == length) return place;
  return std::nullopt;
}

bool same_journal(const JournalPlace& place, const std::optional<JournalPlace>& found) {
  // An empty digest on the recorded place matches at its length alone. A non-empty digest must
  // match exactly.
  return found && found->length == place.length &&
         (place.digest.empty() || found->digest == place.digest);
}

}  // namespace vavev_aziz
