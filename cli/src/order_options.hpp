// What `check` and `ask` were told, read once from the argument list by one table of their
// options into typed values. The same table refuses a word that is no option, a valued option
// with nothing after it, a leg that does not read and a size that is no size, so the builder and
// the commands never read the raw list, never parse a number twice and never disagree on one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "run.hpp"
#include "vavev_aziz/order.hpp"
#include "vavev_aziz/support/result.hpp"

namespace trade {

// A valued option as the agent wrote it: the text, which messages quote, and the value, absent
// when the option was not given or its text does not read.
template <class T>
struct Given {
  bool given = false;
  std::string text;
  std::optional<T> value;
};

struct OrderOptions {
  // Words and texts as given; absent when not given. A repeated option keeps its first value.
  std::optional<std::string> symbol, asset_class, side, intent, why, verdict, structure, by;
  // Numbers. Where given, `notional` is finite and 0 or more, `qty` finite and above 0, `credit`
  // finite and `max_loss` finite and above 0 (for each: when it reads); `qty` always reads.
  Given<double> notional, qty, limit, limit_credit, limit_debit, equity, max_loss, credit, iv_rank,
      iv, delta, max_quote_age, max_drift;
  Given<std::uint64_t> legs;
  Given<std::uint32_t> dte;
  // Every `--leg`, in order, read by `parse_leg`.
  std::vector<vavev_aziz::Leg> leg;
  // Switches.
  bool naked = false, offline = false, dry_run = false, json = false;

  // Whether an approved `ask` may reach the broker: neither a canned `--verdict` answer nor
  // `--offline` holds it back. (`--dry-run` is only decided after the judgement, so an order
  // rehearsed with it is judged exactly as it would be sent.)
  bool may_reach_broker() const { return !verdict && !offline; }
};

// Reads `args` left to right: a valued option takes the next argument as its value, whatever it
// looks like; a switch stands alone. A switch also counts where it stands as another option's
// value, so a rehearsal is never lost to a forgotten value before it. The error names the first
// word that is no option (a misspelt `--dry-run` would otherwise turn a rehearsal into a real
// order), the valued option that ends the list (a `--verdict` with its word forgotten would
// otherwise send), a `--leg` that does not read, or a number outside its bounds (a notional
// that is not finite or below 0, a quantity that is not finite or not above 0, a credit that is
// not finite, a maximum loss that is not a finite amount above 0), each of which would judge
// something other than what is sent. Written to `err` (under "tovra trade {command}: ", a leg's
// under "tovra trade: "); the error is then Exit::Error.
vavev_aziz::Result<OrderOptions, Exit> read_order_options(const Args& args,
                                                          std::string_view command,
                                                          std::ostream& err);

// One `--leg` value, SYMBOL:buy|sell:QTY[:RATIO]: the symbol trimmed and upper-cased, a finite
// quantity above zero, a ratio of at least 1 (default 1), opening and not covered. The error
// text begins with the whole value and ": ".
vavev_aziz::Result<vavev_aziz::Leg, std::string> parse_leg(std::string_view text);

// A symbol reaches the owner's question and the broker's request as it stands, so it may hold
// only printable ASCII: a line break or a look-alike blank could forge the question's first
// line, and no ticker, option or crypto pair needs either.
bool plain_symbol(std::string_view symbol);
inline constexpr std::string_view kPlainSymbol =
    "expected printable ASCII with no blanks or control characters";

}  // namespace trade
