// The journal's line reader: the parsers of a line in the order they are tried, the events of a
// whole journal, and where its lines reach.
#include "journal_reader.hpp"

#include <string>
#include <vector>

#include "vavev_aziz/journal.hpp"

namespace vavev_aziz::journal_format {

LineReader::LineReader(KindMask wanted, KeyMask kept) : wanted_(wanted), entries_(wanted, kept) {}

// The parsers in the order they are tried, the fastest first. Most lines are in the writer's
// own layout, which the DOM parser's result fills the entry from without looking a key up or
// collecting slots; the walk takes every line the DOM parser leaves, and its answer stands.
const Event* LineReader::read(std::string_view line) {
  // A byte order mark may open a line (an editor may have written one), as JSON readers allow.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  const auto kind = kind_from_start(line);
  if (kind && !(wanted_ & (1u << *kind))) return nullptr;
  if (dom_.parse(line)) {
    if (kind)
      if (const Event* event = dom_.writer_layout(*kind, entries_)) return event;
    if (const Parsed p = dom_.any_layout(slots_); p != Parsed::NotMine) return entry(p);
  }
  return entry(walk_.read(line, slots_));
}

const Event* LineReader::entry(Parsed parsed) {
  return parsed == Parsed::Slots ? entries_.build(slots_.values, slots_.array) : nullptr;
}

bool reads_as_an_event(std::string_view line) {
  return LineReader(kAllKinds).read(line) != nullptr;
}

}  // namespace vavev_aziz::journal_format

namespace vavev_aziz {

std::vector<Event> Journal::events() const {
  using namespace journal_format;
  std::vector<Event> events;
  LineSource lines(path_);
  LineReader reader(kAllKinds);
  while (const auto line = lines.next())
    if (const Event* event = reader.read(*line)) events.push_back(*event);
  if (lines.failed()) return {};
  return events;
}

JournalPlace Journal::place() const {
  using namespace journal_format;
  const JournalPlace none{0, place_digest({})};
  auto file = platform::InputFile::open(path_);
  if (!file) return none;
  // Backwards from the end, a block at a time, to the last line feed.
  const std::uint64_t size = file->size();
  constexpr std::uint64_t kBlock = 1 << 16;
  std::vector<char> block(kBlock);
  std::uint64_t through = 0;
  for (std::uint64_t end = size; end > 0 && through == 0;) {
    const std::uint64_t start = end > kBlock ? end - kBlock : 0;
    const auto got = file->read_at(block.data(), static_cast<std::size_t>(end - start), start);
    if (!got || *got != end - start) return none;
    for (std::size_t i = *got; i > 0 && through == 0; --i)
      if (block[i - 1] == '\n') through = start + i;
    end = start;
  }
  // A last line without its line feed counts when it reads, as it does for a fold.
  if (size > through && size - through <= kLongestLine) {
    std::string tail(static_cast<std::size_t>(size - through) + kLinePadding, '\0');
    const std::size_t length = tail.size() - kLinePadding;
    const auto got = file->read_at(tail.data(), length, through);
    if (got && *got == length && reads_as_an_event(std::string_view(tail.data(), length)))
      through = size;
  }
  return place_in(*file, through).value_or(none);
}

std::optional<JournalPlace> Journal::place_at(std::uint64_t length) const {
  auto file = platform::InputFile::open(path_);
  if (!file) return std::nullopt;
  return journal_format::place_in(*file, length);
}

}  // namespace vavev_aziz
