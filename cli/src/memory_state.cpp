/*
 * Links the shared denial memory to each account's journal by name. journal_places records how far
 * every journal reaches; refusals_fold hands the fold the place where the last forget stopped, and
 * recall_journalled_refusals recalls the refusals written from there on.
 */
#include "memory_state.hpp"

#include <system_error>

namespace trade {

namespace fs = std::filesystem;

std::string journal_name(const fs::path& journal, const fs::path& memory) {
  // Purely textual, with no filesystem access; generic_string gives forward slashes on every
  // platform.
  return journal.lexically_relative(memory.parent_path()).generic_string();
}

vavev_aziz::FoldOptions refusals_fold(const vavev_aziz::DenialMemory& memory,
                                      const std::string& name, double now) {
  vavev_aziz::FoldOptions fold{.refusals_binding_at = now, .name_places = true};
  if (const auto place = memory.forgotten.find(name); place != memory.forgotten.end())
    fold.places.push_back(place->second.length);
  return fold;
}

void recall_journalled_refusals(vavev_aziz::DenialMemory& memory, const vavev_aziz::Trades& trades,
                                const std::string& name) {
  std::uint64_t forgotten = 0;
  if (const auto place = memory.forgotten.find(name); place != memory.forgotten.end()) {
    // The forget counts only while the journal still matches the recorded place; otherwise
    // forgotten stays 0 and every refusal is recalled.
    const auto found = trades.place_at(place->second.length);
    if (vavev_aziz::same_journal(place->second, found)) {
      forgotten = found->length;
      place->second = *found;
    }
  }
  for (const auto& no : trades.owner_refusals())
    if (no.line_start >= forgotten) memory.recall(no.fingerprint, no.until);
}

std::map<std::string, vavev_aziz::JournalPlace> journal_places(const fs::path& memory) {
  constexpr const char* kJournal = "journal.jsonl";
  std::map<std::string, vavev_aziz::JournalPlace> places;
  const auto add = [&](const fs::path& journal) {
    std::error_code ec;
    if (fs::is_regular_file(journal, ec))
      places[journal_name(journal, memory)] = vavev_aziz::Journal(journal).place();
  };
  const fs::path folder = memory.parent_path();
  add(folder / kJournal);
  std::error_code ec;
  // Read errors end the scan quietly, leaving at most the default journal; only one folder level
  // is searched.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) add(it->path() / kJournal);
  }
  return places;
}

}  // namespace trade
