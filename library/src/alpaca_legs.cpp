// Option symbols and the facts of an order's legs, worked out from the account's positions:
// whether a leg closes an existing position, whether a sold leg is covered, and the most a
// multi-leg ticket can lose. Pure computations; nothing here makes a request.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "alpaca_internal.hpp"
#include "vavev_aziz/alpaca.hpp"
#include "vavev_aziz/support/text.hpp"

namespace vavev_aziz::alpaca {
namespace {

constexpr double kSharesPerContract = 100;
// How far apart two counts of contracts may be and still be the same count.
constexpr double kUnitSlack = 1e-9;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alnum(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

const Position* find_position(std::string_view symbol, const std::vector<Position>& positions) {
  for (const Position& p : positions)
    if (same_instrument(p.symbol, symbol)) return &p;
  return nullptr;
}

// True when a trade of `qty` on `side` reduces a position of `p` without reversing it; never
// for a flat position, nor for one whose quantity does not read (it counts as 0).
bool reduces(Side side, double p, double qty) {
  if (side == Side::Sell) return p > 0 && qty <= p;
  return p < 0 && qty <= -p;
}

bool same_series(const Occ& a, const Occ& b) {
  return a.root == b.root && a.expiry == b.expiry && a.right == b.right;
}

// What a sold leg asks of its cover: its units, and one whole unit when it has none that read.
double units_to_cover(double units) {
  return units > 0 ? units : 1.0;
}

// The account's option contracts and shares, as the positions hold them and as an order's legs
// leave them. Shares are kept as the positions say (`qty`) and as far as no open order holds
// them (`closable`).
class Book {
 public:
  explicit Book(const std::vector<Position>& positions) : positions_(positions) {
    for (const Position& p : positions)
      if (auto occ = parse_occ(p.symbol)) contract(*occ) += p.qty_f64();
  }

  // What a leg of `units` closes of the position it trades: a sale takes from what is held long,
  // a buy from what is held short, never more than is there, whatever the leg is called; all
  // of it when the units are not known (an order sized by amount may sell every share). The
  // units taken.
  double take(const Leg& leg, double units) {
    const double sign = leg.side == Side::Sell ? 1 : -1;
    const auto occ = parse_occ(leg.symbol);
    double& held = occ ? contract(*occ) : stock(leg.symbol).qty;
    const double there = std::max(held * sign, 0.0);
    const double taken = std::isfinite(units) && units > 0 ? std::min(units, there) : there;
    held -= sign * taken;
    if (!occ) stock(leg.symbol).closable -= sign * taken;
    return taken;
  }
  void add(const Occ& series, double units) { contract(series) += units; }

  // The sold contracts of a root's calls (puts) that neither a held long of their series nor
  // the shares held against them (100 long per call, 100 short per put) cover.
  double naked(const std::string& root, char right) {
    const double shares = stock(root).qty * (right == 'C' ? 1 : -1);
    return std::max(unmatched(root, right) - std::max(shares, 0.0) / kSharesPerContract, 0.0);
  }

  // The shares no open order holds and no held short needs, for new sold calls (long shares)
  // or puts (short shares) of a root.
  double free_shares(const std::string& root, char right) {
    const double shares = stock(root).closable * (right == 'C' ? 1 : -1);
    return std::max(shares - unmatched(root, right) * kSharesPerContract, 0.0);
  }

 private:
  struct Stock {
    std::string key;
    double qty = 0, closable = 0;
  };

  double& contract(const Occ& occ) {
    for (auto& [known, units] : contracts_)
      if (known == occ) return units;
    return contracts_.emplace_back(occ, 0.0).second;
  }
  Stock& stock(std::string_view symbol) {
    const std::string key = instrument_key(symbol);
    for (Stock& s : stocks_)
      if (s.key == key) return s;
    const Position* p = find_position(symbol, positions_);
    return stocks_.emplace_back(
        Stock{key, p != nullptr ? p->qty_f64() : 0.0, p != nullptr ? p->closable_f64() : 0.0});
  }

  // The sold contracts of a root's calls (puts) beyond the bought ones of the same series.
  double unmatched(const std::string& root, char right) const {
    std::vector<std::pair<std::string, std::pair<double, double>>> by_expiry;  // bought, sold
    for (const auto& [occ, units] : contracts_) {
      if (occ.root != root || occ.right != right) continue;
      const std::string& expiry = occ.expiry;
      auto at = std::find_if(by_expiry.begin(), by_expiry.end(),
                             [&expiry](const auto& e) { return e.first == expiry; });
      if (at == by_expiry.end()) at = by_expiry.insert(at, {expiry, {0.0, 0.0}});
      (units > 0 ? at->second.first : at->second.second) += std::fabs(units);
    }
    double sold = 0;
    for (const auto& [expiry, units] : by_expiry)
      sold += std::max(units.second - units.first, 0.0);
    return sold;
  }

  const std::vector<Position>& positions_;
  std::vector<std::pair<Occ, double>> contracts_;
  std::vector<Stock> stocks_;
};

// What is left to cover sold legs with, used up leg by leg: each bought unit covers one sold
// unit of its series, each 100 free shares one sold call unit (each 100 short, one sold put).
class Cover {
 public:
  // `opened`: what each leg adds to the book beyond what it closes.
  Cover(const Order& order, const std::vector<double>& opened, Book& book) : book_(book) {
    for (std::size_t i = 0; i < order.legs.size(); ++i) {
      const Leg& leg = order.legs[i];
      if (leg.side != Side::Buy || leg.intent != Intent::Opening) continue;
      if (auto occ = parse_occ(leg.symbol)) longs_of(*occ) += std::max(opened[i], 0.0);
    }
  }

  // Takes cover for `units` sold units of `series`; false when some are left without.
  bool take(const Occ& series, double units) {
    double& longs = longs_of(series);
    const double from_longs = std::min(longs, units);
    longs -= from_longs;
    const double left = units - from_longs;
    if (!(left > 0)) return true;
    // Shares an open order already holds may be gone before the call is assigned.
    double& shares = shares_of(series.root, series.right);
    const double needed = std::max(left, 1.0) * kSharesPerContract;
    if (!(shares >= needed)) return false;
    shares -= needed;
    return true;
  }

  // The bought units no sale of the order took, added to the book.
  void leave_rest(Book& book) const {
    for (const auto& [series, units] : longs_)
      if (units > 0) book.add(series, units);
  }

 private:
  double& longs_of(const Occ& series) {
    for (auto& [known, units] : longs_)
      if (same_series(known, series)) return units;
    return longs_.emplace_back(series, 0.0).second;
  }
  double& shares_of(const std::string& root, char right) {
    for (auto& [known, shares] : shares_)
      if (known.first == root && known.second == right) return shares;
    return shares_.emplace_back(std::pair{root, right}, book_.free_shares(root, right)).second;
  }

  Book& book_;
  std::vector<std::pair<Occ, double>> longs_;
  std::vector<std::pair<std::pair<std::string, char>, double>> shares_;
};

// The root and right whose held shorts a closing leg may take cover from: a sold contract's
// own, sold shares' calls, bought-back shares' puts; none for a contract bought back.
std::optional<std::pair<std::string, char>> cover_taken(const Leg& leg) {
  if (auto occ = parse_occ(leg.symbol)) {
    if (leg.side == Side::Buy) return std::nullopt;
    return std::pair{occ->root, occ->right};
  }
  return std::pair{underlying_of(leg.symbol), leg.side == Side::Sell ? 'C' : 'P'};
}

// The legs of a multi-leg option ticket, parsed; none when one is no option contract.
std::optional<std::vector<Occ>> contracts_of(const Order& order) {
  if (!is_multi_leg(order)) return std::nullopt;
  std::vector<Occ> contracts;
  for (const Leg& leg : order.legs) {
    auto occ = parse_occ(leg.symbol);
    if (!occ) return std::nullopt;
    contracts.push_back(std::move(*occ));
  }
  return contracts;
}

}  // namespace

std::optional<Occ> parse_occ(std::string_view symbol) {
  const std::string_view s = text::trim(symbol);
  const std::size_t n = s.size();
  if (n < 16) return std::nullopt;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;

  const std::string_view strike = s.substr(n - 8);
  const char right = s[n - 9];
  const std::string_view expiry = s.substr(n - 15, 6);
  if (!std::all_of(strike.begin(), strike.end(), is_digit)) return std::nullopt;
  if (right != 'C' && right != 'c' && right != 'P' && right != 'p') return std::nullopt;
  if (!std::all_of(expiry.begin(), expiry.end(), is_digit)) return std::nullopt;
  const std::string_view root = text::trim(s.substr(0, n - 15));
  if (root.empty() || !std::all_of(root.begin(), root.end(), is_alnum)) return std::nullopt;

  std::uint32_t thousandths = 0;
  for (char c : strike)
    thousandths = thousandths * 10 + static_cast<std::uint32_t>(c - '0');
  return Occ{text::ascii_upper(root), std::string(expiry), thousandths / 1000.0,
             (right == 'C' || right == 'c') ? 'C' : 'P'};
}

bool derive_intent(std::string_view symbol, Side side, const std::vector<Position>& positions,
                   double qty) {
  const Position* p = find_position(symbol, positions);
  return p != nullptr && reduces(side, p->closable_f64(), qty);
}

void derive_leg_reduces(Order& order, const std::vector<Position>& positions) {
  const auto quantities = wire_form(order).leg_units;
  // Legs on one position share what it holds: what one leg closes is gone for the next, so two
  // sales of 1 against 1 held close once and open once.
  std::vector<double> left;
  left.reserve(positions.size());
  for (const Position& p : positions)
    left.push_back(p.closable_f64());
  for (std::size_t i = 0; i < order.legs.size(); ++i) {
    Leg& leg = order.legs[i];
    const Position* p = find_position(leg.symbol, positions);
    double* there = p != nullptr ? &left[static_cast<std::size_t>(p - positions.data())] : nullptr;
    const bool closing =
        there != nullptr && quantities[i] > 0 && reduces(leg.side, *there, quantities[i]);
    if (closing) *there += leg.side == Side::Sell ? -quantities[i] : quantities[i];
    leg.intent = closing ? Intent::Closing : Intent::Opening;
  }
  // A multi-leg ticket is sent as its legs alone, so it closes exactly when every leg does,
  // whatever a position in the order's own symbol would say.
  if (is_multi_leg(order))
    order.intent = std::all_of(order.legs.begin(), order.legs.end(),
                               [](const Leg& leg) { return leg.intent == Intent::Closing; })
                       ? Intent::Closing
                       : Intent::Opening;
}

void derive_leg_covered(Order& order, const std::vector<Position>& positions) {
  const auto units = wire_form(order).leg_units;
  const std::size_t n = order.legs.size();
  // What each leg closes of what is held is gone before any sale is covered; only what it adds
  // beyond that opens. A closing buy leg buys back a short and covers nothing.
  Book before(positions), after(positions);
  std::vector<double> taken(n), opened(n);
  for (std::size_t i = 0; i < n; ++i) {
    taken[i] = after.take(order.legs[i], units[i]);
    opened[i] = units[i] - taken[i];
  }
  Cover cover(order, opened, after);
  for (std::size_t i = 0; i < n; ++i) {
    Leg& leg = order.legs[i];
    leg.uncovers = false;
    if (leg.side == Side::Buy || leg.intent == Intent::Closing) {
      leg.covered = true;
      continue;
    }
    if (auto series = parse_occ(leg.symbol))
      leg.covered = cover.take(*series, units_to_cover(opened[i]));
  }
  // What the order buys beyond its own sales' needs covers held shorts too (a roll of a long).
  cover.leave_rest(after);
  bool uncovers = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto from = cover_taken(order.legs[i]);
    if (!from || !(taken[i] > 0)) continue;
    const auto& [root, right] = *from;
    order.legs[i].uncovers = after.naked(root, right) > before.naked(root, right) + kUnitSlack;
    uncovers = uncovers || order.legs[i].uncovers;
  }
  if (uncovers) order.intent = Intent::Opening;
}

void derive_leg_facts(Order& order, const std::vector<Position>& positions) {
  derive_leg_reduces(order, positions);
  derive_leg_covered(order, positions);
}

std::optional<std::string> ticket_root(const Order& order) {
  const auto contracts = contracts_of(order);
  if (!contracts) return std::nullopt;
  for (const Occ& c : *contracts)
    if (c.root != contracts->front().root) return std::nullopt;
  return contracts->front().root;
}

std::optional<LegsLoss> derive_max_loss(const Order& order, double net) {
  const auto contracts = contracts_of(order);
  if (!contracts) return std::nullopt;
  const Wire wire = wire_form(order);
  std::vector<double> signed_units;
  for (std::size_t i = 0; i < contracts->size(); ++i) {
    const double units = wire.leg_units[i];
    if (!std::isfinite(units) || !(units > 0)) return std::nullopt;
    signed_units.push_back(order.legs[i].side == Side::Buy ? units : -units);
  }
  // Each group of one root and expiry is valued at its own expiry, where its value is piecewise
  // linear in the underlying's price, bending only at its strikes: its lowest point is at a
  // price of 0, at a strike, or, when it falls above its highest strike, nowhere. Groups expire
  // apart, so each may be at its worst: the ticket's shortfall is the sum of theirs.
  double shortfall = 0;
  bool bounded = true;
  std::vector<bool> valued(contracts->size(), false);
  for (std::size_t g = 0; g < contracts->size(); ++g) {
    if (valued[g]) continue;
    std::vector<std::size_t> group;
    for (std::size_t i = g; i < contracts->size(); ++i) {
      const Occ& c = (*contracts)[i];
      if (c.root != (*contracts)[g].root || c.expiry != (*contracts)[g].expiry) continue;
      group.push_back(i);
      valued[i] = true;
    }
    double slope_above = 0;
    std::vector<double> prices{0.0};
    for (std::size_t i : group) {
      if ((*contracts)[i].right == 'C') slope_above += signed_units[i];
      prices.push_back((*contracts)[i].strike);
    }
    double lowest = 0;
    for (double price : prices) {
      double value = 0;
      for (std::size_t i : group) {
        const Occ& c = (*contracts)[i];
        value +=
            signed_units[i] * std::max(c.right == 'C' ? price - c.strike : c.strike - price, 0.0);
      }
      // Units too many to value lose without a bound anyone can count.
      if (!std::isfinite(value)) return LegsLoss{std::numeric_limits<double>::infinity(), false};
      lowest = std::min(lowest, value);
    }
    shortfall -= lowest;
    bounded = bounded && !(slope_above < 0);
  }
  const double paid = std::isfinite(net) ? net * wire.qty : 0.0;
  // fmax and + 0.0: a credit that covers everything leaves 0, never -0.
  return LegsLoss{std::fmax((paid + shortfall) * kSharesPerContract, 0.0) + 0.0, bounded};
}

std::optional<TicketRisk> ticket_risk(const Order& order, std::optional<double> live_net,
                                      std::optional<double> stated_credit) {
  if (!is_multi_leg(order)) return std::nullopt;
  TicketRisk risk;
  const auto& limit = order.limit_price;
  if (!limit) {
    if (live_net) risk.paid = std::max(*live_net, 0.0);
  } else if (*limit > 0) {
    risk.paid = *limit;
  } else {
    // A stated credit may lower what is counted, never raise it, nor make it a debit.
    const double sure = -*limit;
    risk.paid =
        -(stated_credit ? (*stated_credit > 0 ? std::min(*stated_credit, sure) : 0.0) : sure);
  }
  risk.legs = derive_max_loss(order, risk.paid.value_or(0.0));
  const std::optional<double> net = limit ? limit : live_net;
  if (net && *net != 0) {
    risk.side = *net > 0 ? Side::Buy : Side::Sell;
  } else if (std::all_of(order.legs.begin(), order.legs.end(),
                         [&](const Leg& leg) { return leg.side == order.legs.front().side; })) {
    // A net of nothing known (offline, or sold legs with no bid) tells no side; legs that all
    // buy or all sell still do.
    risk.side = order.legs.front().side;
  }
  return risk;
}

}  // namespace vavev_aziz::alpaca
