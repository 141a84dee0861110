// A place in an account's journal, as `resume` and `memory --forget` record what they cleared:
// how far the journal reached, and a digest of the bytes that end there, which names that
// journal. A file that no longer holds those bytes there (rotated, emptied, deleted, restored
// from a copy, another book's put back) is not the journal the place was taken in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vavev_aziz {

struct JournalPlace {
  std::uint64_t length = 0;  // bytes from the journal's start
  // The lower-case hex SHA-256 of the kPlaceNamingBytes bytes before `length` (all of them when
  // there are fewer); empty for a place recorded before places were named.
  std::string digest;
  friend bool operator==(const JournalPlace&, const JournalPlace&) = default;
};

// How many bytes before a place name it: some ten lines, among them ids and times no other
// journal holds in that order.
inline constexpr std::uint64_t kPlaceNamingBytes = 4096;

// The digest a place records of `bytes`, the bytes that end at it.
std::string place_digest(std::string_view bytes);

// The place at `length` among the places one read of a journal named: where it read to
// (`end`) and `named`; nothing when none is there.
std::optional<JournalPlace> place_among(std::uint64_t length, const JournalPlace& end,
                                        const std::vector<JournalPlace>& named);

// Whether the journal read, whose bytes at `place.length` make `found` (nothing when it does not
// reach that far), is the journal `place` was taken in. A place recorded without a digest is
// taken on its length alone, as it was when it was recorded.
bool same_journal(const JournalPlace& place, const std::optional<JournalPlace>& found);

}  // namespace vavev_aziz
