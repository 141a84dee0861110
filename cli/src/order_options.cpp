/*
 * Turns the argument list of `check` and `ask` into an `OrderOptions` by looking each word up in
 * one table, `kRows`, whose rows pair an option's spelling with a member pointer into
 * `OrderOptions`. The kind held in the row's variant decides what happens next. A switch sets its
 * flag. A text, number or count takes the following argument and keeps its first occurrence. A
 * number is also checked against its `Bound`. A `--leg` is parsed by `parse_leg` and appended. The
 * first bad word, missing value, out-of-bound number or unreadable leg stops the read, with its
 * message written to `err`.
 */
#include "order_options.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <variant>

#include <fmt/format.h>

#include "vavev_aziz/support/numbers.hpp"
#include "vavev_aziz/support/text.hpp"

namespace trade {
namespace {

namespace numbers = vavev_aziz::numbers;
using vavev_aziz::Err;
using vavev_aziz::Leg;
using vavev_aziz::Result;

// What a number must be to be judged as given; an unreadable text counts as not given, except
// for a quantity, which says what the broker trades.
enum class Bound {
  // No bound is checked, so an unreadable or non-finite value is stored with its value absent or
  // as read, for example `--limit`, `--equity` or `--delta`.
  Any,
  Finite,       // a credit
  NotNegative,  // a notional: finite, 0 or more
  Positive,     // a quantity: reads, finite, above 0
  Loss,         // a stated maximum loss: finite, above 0
};

// A pointer to a `Given<T>` member, so one table row can write into the right member of any
// `OrderOptions` through `o.*field`.
template <class T>
using Field = Given<T> OrderOptions::*;

struct Decimal {
  Field<double> field;
  Bound bound = Bound::Any;
};
using Text = std::optional<std::string> OrderOptions::*;
using Switch = bool OrderOptions::*;
// Tags `--leg`, the one valued option that accumulates every occurrence rather than keeping the
// first.
struct Legs {};

struct Row {
  std::string_view name;
  // The alternative held decides how `read_order_options` treats the next argument: a `Switch`
  // consumes none, and every other alternative consumes exactly one.
  std::variant<Text, Decimal, Field<std::uint64_t>, Field<std::uint32_t>, Legs, Switch> field;
};

// Every option `check` and `ask` read. `check` knows `ask`'s own options too, so one argument
// list serves both commands.
const Row kRows[] = {
    {"--symbol", &OrderOptions::symbol},
    {"--notional", Decimal{&OrderOptions::notional, Bound::NotNegative}},
    {"--class", &OrderOptions::asset_class},
    {"--side", &OrderOptions::side},
    {"--intent", &OrderOptions::intent},
    {"--limit", Decimal{&OrderOptions::limit}},
    {"--limit-credit", Decimal{&OrderOptions::limit_credit}},
    {"--limit-debit", Decimal{&OrderOptions::limit_debit}},
    {"--qty", Decimal{&OrderOptions::qty, Bound::Positive}},
    {"--why", &OrderOptions::why},
    {"--leg", Legs{}},
    {"--legs", &OrderOptions::legs},
    {"--equity", Decimal{&OrderOptions::equity}},
    {"--verdict", &OrderOptions::verdict},
    {"--max-loss", Decimal{&OrderOptions::max_loss, Bound::Loss}},
    {"--credit", Decimal{&OrderOptions::credit, Bound::Finite}},
    {"--iv-rank", Decimal{&OrderOptions::iv_rank}},
    {"--iv", Decimal{&OrderOptions::iv}},
    {"--delta", Decimal{&OrderOptions::delta}},
    {"--dte", &OrderOptions::dte},
    {"--structure", &OrderOptions::structure},
    {"--by", &OrderOptions::by},
    {"--max-quote-age", Decimal{&OrderOptions::max_quote_age}},
    {"--max-drift", Decimal{&OrderOptions::max_drift}},
    {"--naked", &OrderOptions::naked},
    {"--offline", &OrderOptions::offline},
    {"--dry-run", &OrderOptions::dry_run},
    {"--json", &OrderOptions::json},
};

// Linear, exact-match search, so `--offline=true` or `--dryrun` finds no row and is refused as
// unknown.
const Row* row_named(std::string_view name) {
  const auto at = std::find_if(std::begin(kRows), std::end(kRows),
                               [&](const Row& row) { return row.name == name; });
  return at == std::end(kRows) ? nullptr : at;
}

constexpr std::string_view kNothingDone = "Nothing was judged, written or sent.";
constexpr std::string_view kSpelling =
    "Options are spelled exactly as `tovra-trade\n  help` lists them, and a value follows its "
    "option as the next argument.";

// Why a number given is outside its bound, as "expected ..." and a line for the agent; none
// when it is within it.
std::optional<std::string> outside(Bound bound, std::optional<double> value) {
  // `finite` is false when the text did not read. `Positive` therefore refuses `--qty abc`, while
  // `--notional abc` passes `NotNegative` through `!value` and is stored with no value.
  const bool finite = value && std::isfinite(*value);
  switch (bound) {
    case Bound::Any:
      return std::nullopt;
    case Bound::Finite:
      if (!value || finite) return std::nullopt;
      return "expected a finite amount\n  A stated credit can only lower the credit counted.";
    case Bound::NotNegative:
      if (!value || (finite && *value >= 0)) return std::nullopt;
      return "expected a finite amount of 0 or more\n  The notional is what the rules, the limits "
             "and the owner judge, so it must be an amount.";
    case Bound::Positive:
      if (finite && *value > 0) return std::nullopt;
      return "expected a finite quantity above 0\n  The quantity is what the broker trades; leave "
             "--qty out to size the order by --notional.";
    case Bound::Loss:
      if (!value || (finite && *value > 0)) return std::nullopt;
      return "expected a positive amount\n  A stated maximum loss can only raise the risk judged, "
             "never lower it below the\n  order's notional.";
  }
  // Reached only for a value outside the enumerators, since every case returns.
  return std::nullopt;
}

// A repeated option leaves the first text and value in place. For a decimal, the bound was already
// checked on the later occurrence before it is discarded here.
template <class T>
void keep_first(Given<T>& given, const std::string& text, std::optional<T> value) {
  if (given.given) return;
  given = {true, text, value};
}

}  // namespace

// Accepts only bytes 0x21 to 0x7E. Space, control characters, DEL and every byte of a multi-byte
// UTF-8 character are refused through the `unsigned char` comparison. An empty symbol passes,
// which is why `parse_leg` checks emptiness first.
bool plain_symbol(std::string_view symbol) {
  return std::all_of(symbol.begin(), symbol.end(),
                     [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

vavev_aziz::Result<OrderOptions, Exit> read_order_options(const Args& args,
                                                          std::string_view command,
                                                          std::ostream& err) {
  const std::string who = fmt::format("tovra trade {}", command);
  OrderOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const Row* row = row_named(word);
    // A word with no row is named as an unknown option when it starts with `--`, and as a stray
    // argument otherwise, for example a value following a switch.
    if (row == nullptr)
      return Err{fail(err,
                      fmt::format("{}{}\n  {} {}",
                                  word.starts_with("--") ? "unknown option " : "stray argument ",
                                  vavev_aziz::text::debug_quoted(word), kNothingDone, kSpelling),
                      who)};
    if (const auto* flag = std::get_if<Switch>(&row->field)) {
      o.*(*flag) = true;
      continue;
    }
    // A valued option in last place is refused rather than ignored, so `--verdict` with its word
    // missing never leaves `verdict` empty.
    if (i + 1 == args.size())
      return Err{
          fail(err, fmt::format("{} needs a value\n  {} {}", word, kNothingDone, kSpelling), who)};
    // The value is consumed whatever it says. `--why --dryrun` reads `--dryrun` as text, not as an
    // unknown option.
    const std::string& value = args[++i];
    if (const auto* text = std::get_if<Text>(&row->field)) {
      if (!(o.*(*text))) o.*(*text) = value;
    } else if (const auto* number = std::get_if<Decimal>(&row->field)) {
      const auto read = numbers::parse_decimal(value);
      // The bound is checked on every occurrence, so a later invalid duplicate still fails the
      // read.
      if (auto why = outside(number->bound, read))
        return Err{fail(err, fmt::format("{} {}: {} {}", word, value, *why, kNothingDone), who)};
      keep_first(o.*(number->field), value, read);
    } else if (const auto* count = std::get_if<Field<std::uint64_t>>(&row->field)) {
      keep_first(o.*(*count), value, numbers::parse_whole(value));
    } else if (const auto* days = std::get_if<Field<std::uint32_t>>(&row->field)) {
      keep_first(o.*(*days), value, numbers::parse_whole_u32(value));
    } else {
      // Called without `who`, unlike the other refusals, so its text begins with `--leg` and the
      // whole leg value.
      auto leg = parse_leg(value);
      if (!leg)
        return Err{fail(err, "--leg " + leg.error() +
                                 "\n"
                                 "  spelling: --leg SYMBOL:buy|sell:QTY[:RATIO]\n"
                                 "  e.g. --leg AMD260918P00430000:sell:1 --leg "
                                 "AMD260918P00420000:buy:1")};
      o.leg.push_back(std::move(*leg));
    }
    // A switch standing where a value stands is still the switch.
    if (const Row* as_word = row_named(value))
      if (const auto* flag = std::get_if<Switch>(&as_word->field)) o.*(*flag) = true;
  }
  return o;
}

// Splits on every colon into 3 or 4 pieces. `AMD:sell:1` gives symbol, side and quantity.
// `AMD:sell:1:` gives an empty fourth piece that fails as a ratio.
Result<Leg, std::string> parse_leg(std::string_view text) {
  const std::string whole(text);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    // On the last piece `colon` is `npos`, so `colon - start` wraps to a huge length and `substr`
    // takes the rest of the text.
    pieces.push_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (pieces.size() < 3 || pieces.size() > 4)
    return Err{whole + ": expected SYMBOL:side:QTY[:RATIO]"};

  Leg leg;
  // The symbol is trimmed before the empty and printable checks, so `" :buy:1"` is refused as an
  // empty symbol.
  const std::string_view symbol = vavev_aziz::text::trim(pieces[0]);
  if (symbol.empty()) return Err{whole + ": empty symbol"};
  if (!plain_symbol(symbol))
    return Err{whole + ": symbol " + vavev_aziz::text::debug_quoted(symbol) + ": " +
               std::string(kPlainSymbol)};
  leg.symbol = vavev_aziz::text::ascii_upper(symbol);

  const auto side = vavev_aziz::parse_side(pieces[1]);
  if (!side)
    return Err{whole + ": side " + vavev_aziz::text::debug_quoted(pieces[1]) +
               ": expected buy|sell"};
  leg.side = *side;

  // NaN and infinity read as numbers but are no quantity anyone can trade.
  const auto qty = numbers::parse_decimal(pieces[2]);
  if (!qty || !std::isfinite(*qty))
    return Err{whole + ": qty " + vavev_aziz::text::debug_quoted(pieces[2]) + " is not a number"};
  // Zero and negative quantities both fail here, since only finite numbers reach this check.
  if (*qty <= 0) return Err{whole + ": qty must be positive"};
  leg.qty = *qty;

  // With no fourth piece, `ratio_qty` keeps whatever `Leg` initialises it to.
  if (pieces.size() == 4) {
    const auto ratio = numbers::parse_whole_u32(pieces[3]);
    if (!ratio)
      return Err{whole + ": ratio " + vavev_aziz::text::debug_quoted(pieces[3]) +
                 " is not a whole number"};
    // A ratio of zero reads as a whole number, so it needs its own check.
    if (*ratio == 0) return Err{whole + ": ratio must be at least 1"};
    leg.ratio_qty = *ratio;
  }
  return leg;
}

}  // namespace trade
