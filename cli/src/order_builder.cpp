#include "order_builder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "live_market.hpp"
#include "order_options.hpp"
#include "paths.hpp"
#include "vavev_aziz/support/numbers.hpp"
#include "vavev_aziz/support/platform.hpp"
#include "vavev_aziz/support/text.hpp"

namespace trade {
namespace {

namespace alpaca = vavev_aziz::alpaca;
namespace numbers = vavev_aziz::numbers;
using vavev_aziz::Err;
using vavev_aziz::Intent;
using vavev_aziz::Leg;
using vavev_aziz::Order;
using vavev_aziz::Result;
using vavev_aziz::Side;
using Positions = std::vector<alpaca::Position>;

// The prefix of the option errors, under `ask` as under `check`; refusals take the program's.
constexpr std::string_view kWho = "tovra trade check";

// A step of the building: its value, or the exit status after its message was written.
template <class T>
using Step = Result<T, Exit>;

constexpr std::pair<std::string_view, Intent> kDeclaredIntents[] = {
    {"open", Intent::Opening},
    {"opening", Intent::Opening},
    {"close", Intent::Closing},
    {"closing", Intent::Closing},
};

// The three spellings of the one net price, in the order they are looked for.
const std::pair<std::string_view, Given<double> OrderOptions::*> kLimits[] = {
    {"--limit", &OrderOptions::limit},
    {"--limit-credit", &OrderOptions::limit_credit},
    {"--limit-debit", &OrderOptions::limit_debit},
};

// A stated notional this far from the derived one makes the NOTE line.
constexpr double kNotionalTolerance = 0.10;

std::string money(double v) {
  return numbers::fixed(v, 2);
}

// The NOTE line for a stated notional that differs from the one derived from q `at` price.
void note_if_differs(double stated, double q, std::string_view at, double price, double derived,
                     std::ostream& err) {
  if (!differs(derived, stated, kNotionalTolerance)) return;
  err << "tovra trade: NOTE: --notional " << money(stated) << " does not match "
      << numbers::shortest(q) << ' ' << at << ' ' << money(price) << " = " << money(derived)
      << "; judging the DERIVED value, which is what will be sent.\n";
}

// The intent `--intent` declares; none for "derive" (the default).
Step<std::optional<Intent>> declared_intent(const OrderOptions& o, std::ostream& err) {
  const std::string given = o.intent.value_or("derive");
  if (given == "derive") return std::optional<Intent>{};
  for (const auto& [word, intent] : kDeclaredIntents)
    if (given == word) return std::optional<Intent>(intent);
  return Err{fail(err, "--intent " + given + ": expected opening|closing", kWho)};
}

// The intent the order is judged with: the derived one, unless a declaration stands because
// nothing could be read of the book (offline, no credentials). A book read from the broker,
// even an empty one, says what the order does, and a declaration that disagrees is refused.
Step<Intent> judged_intent(const OrderOptions& o, std::optional<Intent> declared, Intent derived,
                           bool book_known, std::ostream& err) {
  if (!declared || *declared == derived) return derived;
  if (!book_known) return *declared;
  return Err{fail(err, fmt::format("--intent {} disagrees with the live book, which makes this "
                                   "an order to {}.\n"
                                   "  Intent decides whether the survival layer sees this as "
                                   "adding exposure, so it is derived from positions, not "
                                   "declared. Drop the flag to use the derived value.",
                                   *o.intent, vavev_aziz::debug_name(derived)))};
}

// The signed net limit price, or none for a market order.
Step<std::optional<double>> limit_of(const OrderOptions& o, std::ostream& err) {
  std::vector<std::string_view> given;
  const Given<double>* first = nullptr;
  for (const auto& [name, field] : kLimits) {
    if (!(o.*field).given) continue;
    if (given.empty()) first = &(o.*field);
    given.push_back(name);
  }
  if (given.empty()) return std::optional<double>{};
  if (given.size() > 1)
    return Err{fail(err,
                    fmt::format("{} are mutually exclusive \u2014 a ticket has one net price",
                                fmt::join(given, " and ")),
                    kWho)};

  const std::string_view name = given.front();
  const auto& value = first->value;
  const bool finite = value && std::isfinite(*value);
  if (name == "--limit") {
    if (finite && *value != 0) return std::optional<double>(*value);
    return Err{fail(err,
                    "--limit " + first->text +
                        ": expected a non-zero price\n"
                        "  On a multi-leg ticket the net price is SIGNED: negative RECEIVES\n"
                        "  (credit), positive PAYS (debit). Prefer --limit-credit N or\n"
                        "  --limit-debit N, which cannot be written the wrong way round.",
                    kWho)};
  }
  if (finite && *value > 0)
    return std::optional<double>(name == "--limit-credit" ? -*value : *value);
  return Err{fail(err, fmt::format("{} {}: expected a positive amount", name, first->text), kWho)};
}

// The notional to judge, in dollars, the time of the live price behind it (0 when none was
// taken), for a multi-leg ticket at market what one unit pays at the live prices (a credit
// negative), and the amount the wire sends where that is not in dollars.
struct Sizing {
  double notional = 0;
  double quoted_at = 0;
  std::optional<double> live_net = std::nullopt;
  std::optional<double> wire_notional = std::nullopt;
};

// What the wire will send as the order's quantity (the first leg's), and whether only spelled
// legs gave it, without `--qty`.
struct Quantity {
  double q = 0;
  bool from_legs = false;
};

// The refusal of an order whose quantity cannot be turned into money: `symbol` had no price.
Exit refuse_unpriced(std::string_view symbol, const alpaca::AlpacaError& error, std::ostream& err) {
  return fail(err, fmt::format("REFUSED \u2014 no price for {} ({}).\n"
                               "  A quantity cannot be turned into money, so the gate cannot "
                               "judge what\n"
                               "  the wire would send. Use --offline with an explicit --notional "
                               "if you\n"
                               "  are deliberately reasoning without live prices.",
                               symbol, error.display()));
}

// What one unit of the currency the order is priced in is worth in dollars: 1 but for a crypto
// pair quoted in another currency, which is refused where no dollar price can be had.
Step<double> dollars_per_unit_of(const OrderOptions& o, const Order& order, std::ostream& err) {
  auto dollars = dollars_per_unit(order.symbol, order.asset_class, o.offline, err);
  if (dollars) return *dollars;
  return Err{fail(err, fmt::format("REFUSED \u2014 {} is priced in {}, and {}.\n"
                                   "  Every amount the gate judges is in dollars, so an order "
                                   "priced in another currency\n"
                                   "  needs that currency's dollar price. Nothing was judged, "
                                   "written or sent.",
                                   order.symbol, vavev_aziz::quote_currency(order.symbol).value(),
                                   dollars.error()))};
}

// A multi-leg ticket at market pays its legs' net debit. It is judged at that when that is
// more than the stated amount, which otherwise stands: a net credit is sized by the defined
// risk stated for it.
Step<Sizing> ticket_at_market(const Order& order, double q, std::ostream& err) {
  auto net = net_debit(order, err);
  if (!net) return Err{refuse_unpriced(net.error().symbol, net.error().error, err)};
  const double quoted_at = vavev_aziz::platform::now_seconds();
  const double derived = *net * q * contract_multiplier(order.asset_class);
  if (!(derived > order.notional)) return Sizing{order.notional, 0, *net};
  note_if_differs(order.notional, q, "@", *net, derived, err);
  return Sizing{derived, quoted_at, *net};
}

// Sizes the order by the quantity the wire will send, at its limit or at the live price, in
// dollars (`dollars` is what one unit of the order's currency is worth). `--qty` always asks
// for it; spelled legs size only the tickets whose amount the wire fixes. Without a quantity
// the stated amount is sent, and judged at its worth in dollars.
Step<Sizing> size_of(const OrderOptions& o, const Order& order, Quantity quantity, double dollars,
                     std::ostream& err) {
  const double q = quantity.q;
  const double stated = order.notional * dollars;
  const std::optional<double> limit = order.limit_price;
  const bool credit = limit && *limit < 0;
  const bool ticket = alpaca::wire_form(order).form == alpaca::Wire::Form::MultiLeg;
  if (!(q > 0)) {
    if (dollars == 1) return Sizing{stated};
    err << "tovra trade: NOTE: --notional " << numbers::shortest(order.notional) << " is in "
        << vavev_aziz::quote_currency(order.symbol).value() << " on the wire, worth "
        << money(stated) << " dollars; judging the dollar value.\n";
    return Sizing{stated, 0, std::nullopt, order.notional};
  }
  // Spelled legs: a one-leg ticket sends its quantity (a credit on it is refused further on), a
  // multi-leg option ticket its debit or its legs at market; a net credit keeps its stated
  // defined risk, and other multi-leg orders have no wire form at all.
  if (quantity.from_legs && (credit || (order.legs.size() > 1 && !ticket))) return Sizing{stated};

  if (credit)
    return Err{fail(err, fmt::format("--qty with a net CREDIT limit cannot size this order.\n"
                                     "  {} at a net credit of {} is the premium RECEIVED, not the\n"
                                     "  capital at risk, and every fraction-of-equity rule is "
                                     "denominated in risk.\n"
                                     "  State the defined risk explicitly:\n"
                                     "    --notional (width - credit) x qty x 100",
                                     numbers::shortest(q), money(*limit)))};
  const double m = contract_multiplier(order.asset_class);
  // A buy's limit caps what it pays, a debit ticket's what it pays net. A sale's limit is only
  // a floor, so a sale is weighed against the live price, except offline, where there is none.
  if (limit && (ticket || order.side == Side::Buy || o.offline)) {
    const double derived = std::fabs(m * *limit * q) * dollars;
    note_if_differs(stated, q, "@ limit", *limit * dollars, derived, err);
    return Sizing{derived};
  }
  if (o.offline) return Sizing{stated};
  if (ticket) return ticket_at_market(order, q, err);

  auto price = latest_price(order.symbol, order.asset_class, err);
  if (!price) return Err{refuse_unpriced(order.symbol, price.error(), err)};
  const double quoted_at = vavev_aziz::platform::now_seconds();
  const double at = priced_at(order, *price);
  const double derived = std::fabs(m * q * at) * dollars;
  note_if_differs(stated, q, at == *price ? "@" : "@ limit", at * dollars, derived, err);
  return Sizing{derived, quoted_at};
}

// The quantity the wire will send, once the legs are known. A `--qty` that disagrees with
// spelled legs is refused: the order would be judged at one size and sent at another.
Step<Quantity> quantity_of(const OrderOptions& o, const Order& order, std::ostream& err) {
  const double stated = o.qty.value.value_or(0.0);
  if (o.leg.empty()) return Quantity{stated};
  const double sent = order.legs.front().qty;
  if (!(stated > 0)) return Quantity{sent, true};
  if (stated == sent) return Quantity{stated};
  return Err{fail(err, fmt::format("--qty {} does not match the first leg's quantity {}, which is "
                                   "what the ticket sends.\n"
                                   "  Drop --qty, or make the legs say the quantity you mean.",
                                   numbers::shortest(stated), numbers::shortest(sent)))};
}

// A ticket the broker receives as one instrument (everything but a multi-leg option order)
// carries the order's own symbol and side with its leg's quantity: a leg that names another
// instrument or the other side would be judged as one order and sent as another.
Step<void> matches_single_leg(const Order& order, std::ostream& err) {
  if (order.legs.size() != 1) return {};
  const Leg& leg = order.legs.front();
  if (leg.symbol == order.symbol && leg.side == order.side) return {};
  return Err{fail(err, fmt::format("the leg {} {} does not match the order (--symbol {}, --side "
                                   "{}).\n"
                                   "  A one-leg ticket is sent as the order's own symbol and side "
                                   "with the leg's\n"
                                   "  quantity, so the two must agree: give the same symbol (in "
                                   "capitals) and side.",
                                   leg.symbol, vavev_aziz::word(leg.side), order.symbol,
                                   vavev_aziz::word(order.side)))};
}

// The broker trades what its wire form names, whatever the order says of itself: an option
// contract is an option, and an order that may be sent must name, in its symbol or its legs,
// the class and the underlying it is judged as.
Step<void> borne_out_by_wire(const Order& order, OrderTerms terms, std::ostream& err) {
  const auto agreement = terms.may_send ? alpaca::Agreement::Full : alpaca::Agreement::Class;
  const auto reason = alpaca::wire_disagrees(order, agreement);
  if (!reason) return {};
  return Err{fail(err, "REFUSED \u2014 " + *reason +
                           ".\n"
                           "  The gate judges what the broker will receive, so an order must be "
                           "described as it\n"
                           "  will be sent. Nothing was judged, written or sent.")};
}

std::vector<Leg> legs_of(const OrderOptions& o, const Order& order) {
  if (!o.leg.empty()) return o.leg;
  Leg leg;
  leg.symbol = order.symbol;
  leg.qty = o.qty.value.value_or(0.0);
  leg.side = order.side;
  const auto count = o.legs.value.value_or(1);
  std::vector<Leg> legs(count >= 2 ? count : 1, leg);
  if (o.naked) legs.front().side = Side::Sell;
  return legs;
}

// --- A multi-leg option ticket: the broker receives its legs alone, so they say what it is ---

// A ticket that pays is a buy, one that is paid a sell. Where that can be told a stated side
// must agree; where nothing does (a net of nothing known, legs on both sides) it stands.
Step<Side> ticket_side(const OrderOptions& o, Side stated, const alpaca::TicketRisk& risk,
                       std::ostream& err) {
  if (!risk.side) return stated;
  const Side derived = *risk.side;
  if (!o.side || stated == derived) return derived;
  const bool pays = derived == Side::Buy;
  return Err{fail(err, fmt::format("--side {} disagrees with the ticket, which {} a net {}, so it "
                                   "is a {}.\n"
                                   "  A ticket is sent as its legs alone: it is a buy when it "
                                   "pays and a sale when it is\n"
                                   "  paid. Drop the flag to use the derived side.",
                                   *o.side, pays ? "pays" : "receives", pays ? "debit" : "credit",
                                   vavev_aziz::word(derived)))};
}

// A ticket is worth at least what its legs can lose: its notional is raised to that (at market
// without a price, to what they lose at expiry alone, and where sold calls leave it unbounded
// to the least they lose), since a smaller one would loosen every notional and
// fraction-of-equity rule and ask the owner about less than is at risk.
void judge_by_legs(Order& order, const alpaca::TicketRisk& risk, std::ostream& err) {
  if (!risk.legs || !(risk.legs->loss > order.notional)) return;
  err << "tovra trade: NOTE: --notional " << money(order.notional)
      << " is less than the legs can lose (" << money(risk.legs->loss)
      << "); judging the DERIVED value.\n";
  order.notional = risk.legs->loss;
}

// An order whose size in dollars, quantity or units cannot be counted (a quantity of 1e308 at
// any price) is no order the limits can judge: every comparison with it would be false.
Step<void> countable(const Order& order, std::ostream& err) {
  const alpaca::Wire wire = alpaca::wire_form(order);
  bool finite = std::isfinite(order.notional) && std::isfinite(wire.qty);
  for (double units : wire.leg_units)
    finite = finite && std::isfinite(units);
  if (finite) return {};
  return Err{fail(err, fmt::format("REFUSED \u2014 this order's size cannot be counted (${}).\n"
                                   "  The limits and the rules compare a size in dollars; one "
                                   "too large to count passes\n"
                                   "  none of them. Nothing was judged, written or sent.",
                                   money(order.notional)))};
}

// The ticket's identity from its legs: its symbol is their root (also where `--symbol` names a
// contract on it), and it closes exactly when every leg closes against the positions.
Step<void> identify_ticket(const OrderOptions& o, Order& order, std::optional<Intent> declared,
                           const Positions& positions, bool book_known, std::ostream& err) {
  if (auto root = alpaca::ticket_root(order)) order.symbol = std::move(*root);
  alpaca::derive_leg_reduces(order, positions);
  auto intent = judged_intent(o, declared, order.intent, book_known, err);
  if (!intent) return Err{intent.error()};
  order.intent = *intent;
  return {};
}

}  // namespace

bool differs(double derived, double stated, double tolerance) {
  return std::fabs(derived - stated) / std::max(derived, 1.0) > tolerance;
}

Result<BuiltOrder, Exit> build_order(const OrderOptions& o, const Positions& positions,
                                     std::ostream& err, OrderTerms terms) {
  if (!o.symbol) return Err{fail(err, "--symbol is required", kWho)};
  const std::string& symbol = *o.symbol;
  if (!plain_symbol(symbol))
    return Err{fail(
        err,
        "--symbol " + vavev_aziz::text::debug_quoted(symbol) + ": " + std::string(kPlainSymbol),
        kWho)};
  const auto notional = o.notional.value;
  if (!notional) return Err{fail(err, "--notional N is required", kWho)};
  const std::string class_text = o.asset_class.value_or("equity");
  const auto asset_class = vavev_aziz::parse_asset_class(class_text);
  if (!asset_class)
    return Err{fail(err, "--class " + class_text + ": expected equity|option|crypto", kWho)};
  const std::string side_text = o.side.value_or("buy");
  const auto side = vavev_aziz::parse_side(side_text);
  if (!side) return Err{fail(err, "--side " + side_text + ": expected buy|sell", kWho)};

  const auto declared = declared_intent(o, err);
  if (!declared) return Err{Exit::Error};
  const auto limit = limit_of(o, err);
  if (!limit) return Err{Exit::Error};

  Order order =
      Order::propose(symbol, *asset_class, *side, declared->value_or(Intent::Opening), *notional);
  order.thesis = o.why.value_or("");
  order.limit_price = *limit;

  // The legs come before the sizing, so the notional judged is the one the wire will send.
  if (o.legs.value && *o.legs.value > kMaxUniformLegs)
    return Err{fail(
        err, fmt::format("--legs {}: at most {} legs on one ticket", o.legs.text, kMaxUniformLegs),
        kWho)};
  order.legs = legs_of(o, order);
  const bool ticket = alpaca::wire_form(order).form == alpaca::Wire::Form::MultiLeg;
  if (!ticket && !matches_single_leg(order, err)) return Err{Exit::Error};
  if (!borne_out_by_wire(order, terms, err)) return Err{Exit::Error};
  // A book read from the broker, even an empty one, says what the order does; only where
  // nothing could be read (offline, no credentials) may a declaration stand.
  const bool book_known = terms.book_read || !positions.empty();
  if (ticket) {
    if (!identify_ticket(o, order, *declared, positions, book_known, err)) return Err{Exit::Error};
  } else {
    // The quantity the wire sends closes or not; without one (an order sized by amount)
    // nothing can be shown to fit inside a position, so nothing closes.
    const double sent = alpaca::wire_form(order).qty;
    const double qty = sent > 0 ? sent : std::numeric_limits<double>::max();
    const Intent derived =
        alpaca::derive_intent(symbol, *side, positions, qty) ? Intent::Closing : Intent::Opening;
    auto intent = judged_intent(o, *declared, derived, book_known, err);
    if (!intent) return Err{Exit::Error};
    order.intent = *intent;
  }

  const auto quantity = quantity_of(o, order, err);
  if (!quantity) return Err{Exit::Error};
  const auto dollars = dollars_per_unit_of(o, order, err);
  if (!dollars) return Err{Exit::Error};
  const auto sizing = size_of(o, order, *quantity, *dollars, err);
  if (!sizing) return Err{Exit::Error};
  order.notional = sizing->notional;
  order.quoted_at = sizing->quoted_at;
  order.wire_notional = sizing->wire_notional;

  std::optional<double> loss;
  if (const auto risk = alpaca::ticket_risk(order, sizing->live_net, o.credit.value)) {
    const auto derived_side = ticket_side(o, *side, *risk, err);
    if (!derived_side) return Err{Exit::Error};
    order.side = *derived_side;
    judge_by_legs(order, *risk, err);
    loss = risk->max_loss();
  }

  if (!countable(order, err)) return Err{Exit::Error};
  if (order.limit_price && *order.limit_price < 0 && !ticket) {
    return Err{fail(err, fmt::format("a negative limit is a NET CREDIT, which only a multi-leg\n"
                                     "  option ticket can have. This order has {} leg(s) and asset "
                                     "class {};\n"
                                     "  a single contract's price cannot be negative.",
                                     order.legs.size(), vavev_aziz::word(order.asset_class)))};
  }
  return BuiltOrder{std::move(order), loss};
}

Result<Proposal, Exit> prepare_proposal(const OrderOptions& o, bool may_send, std::ostream& err) {
  LiveContext live = live_context(o, may_send);
  auto built = build_order(o, live.positions, err, {live.book_read, may_send});
  if (!built) return Err{built.error()};
  alpaca::derive_leg_facts(built->order, live.positions);
  if (!passes_equity_rule(live, built->order, err)) return Err{Exit::Error};
  auto gate = load_gate();
  if (!gate) return Err{fail(err, gate.error())};
  return Proposal{std::move(live), std::move(built->order), std::move(*gate), built->legs_loss};
}

}  // namespace trade
