// The gate held to the wire. Orders drawn at random from the options of `ask` and `check`
// (stocks, option contracts, crypto pairs of every quote currency, tickets of one to four legs
// over one or two expiries and roots, every kind of limit, odd numbers) run against random
// books and quotes, one-sided ones included, with an owner who always says yes. For every order
// the fake broker receives, the amount the owner was asked about and the max_loss journalled
// must be at least what the order can lose or expose, as worked out here from the POST body,
// the positions and the prices; "(closing)" must mean the wire only closes, and calls the order
// leaves uncovered in the book must be called a naked short.
//
// The evaluator shares no code with the program: it reads option symbols and crypto pairs its
// own way and brute-forces each expiry's payoff over a grid of prices. The draws are seeded;
// TOVRA_PROPERTY_SEED replaces the seed and TOVRA_PROPERTY_CASES the number of cases.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"

namespace trade::testing {
namespace {

using tovra::testing::Json;
using Book = std::map<std::string, double>;  // signed quantity by instrument

// splitmix64: one seed replays the same cases with any standard library.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }
  double between(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53;
  }
  template <class T>
  T pick(const std::vector<T>& from) {
    return from[below(from.size())];
  }

 private:
  std::uint64_t s_;
};

double cents(double v) {
  return std::round(v * 100) / 100;
}

std::string text(double v) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A decimal as the program writes it, "NaN" and "inf" included; none otherwise.
std::optional<double> decimal_text(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> number_at(const Json& object, const char* key) {
  if (!object.contains(key)) return std::nullopt;
  const Json& v = object[key];
  if (v.is_number()) return v.get<double>();
  return v.is_string() ? decimal_text(v.get<std::string>()) : std::nullopt;
}

// --- Symbols ----------------------------------------------------------------------------------

struct Contract {
  std::string root, expiry;
  char right = 'C';
  double strike = 0;
};

// ROOT, YYMMDD, C or P, and the strike in thousandths as eight digits.
std::optional<Contract> read_contract(const std::string& s) {
  const std::size_t n = s.size();
  if (n < 16) return std::nullopt;
  for (std::size_t i = n - 15; i < n; ++i)
    if (i != n - 9 && !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  for (std::size_t i = 0; i < n - 15; ++i)
    if (!std::isalnum(static_cast<unsigned char>(s[i]))) return std::nullopt;
  const char right = static_cast<char>(std::toupper(static_cast<unsigned char>(s[n - 9])));
  if (right != 'C' && right != 'P') return std::nullopt;
  return Contract{upper(s.substr(0, n - 15)), s.substr(n - 15, 6), right,
                  std::stod(s.substr(n - 8)) / 1000};
}

// A crypto pair as {base, quote}: split at "/", else before the quote currency it ends with.
std::optional<std::pair<std::string, std::string>> read_pair(const std::string& s) {
  const std::string u = upper(s);
  if (const auto slash = u.find('/'); slash != std::string::npos) {
    if (slash == 0 || slash + 1 == u.size()) return std::nullopt;
    return std::pair{u.substr(0, slash), u.substr(slash + 1)};
  }
  for (const std::string quote : {"USDT", "USDC", "USD", "BTC", "ETH"})
    if (u.size() > quote.size() && u.ends_with(quote))
      return std::pair{u.substr(0, u.size() - quote.size()), quote};
  return std::nullopt;
}

// One name per instrument: a pair as BASE/QUOTE, anything else in capitals.
std::string instrument(const std::string& s) {
  const auto pair = read_contract(s) ? std::nullopt : read_pair(s);
  return pair ? pair->first + "/" + pair->second : upper(s);
}

std::string contract_symbol(const std::string& root, const std::string& expiry, char right,
                            int strike) {
  const std::string thousandths = std::to_string(strike * 1000);
  return root + expiry + right + std::string(8 - thousandths.size(), '0') + thousandths;
}

// --- One case's market and book ---------------------------------------------------------------

struct Quote {
  std::optional<double> bid, ask, last;
};

struct Market {
  std::map<std::string, double> trades;  // stocks by symbol, crypto pairs as BASE/QUOTE
  std::map<std::string, Quote> options;
  Book book;  // positions by the symbol the broker lists
};

struct Underlying {
  std::string root;
  std::vector<int> strikes;
};
const std::vector<Underlying> kUnderlyings = {{"SPY", {480, 490, 500, 510, 520}},
                                              {"QQQ", {380, 400, 420}}};
const std::vector<std::string> kExpiries = {"261218", "270115"};
const std::vector<std::string> kPairs = {"BTC/USD",  "ETH/USD",  "ETH/BTC", "SOL/USDT",
                                         "SOL/USDC", "LINK/ETH", "BTC/USDT"};

// (Every draw is its own statement: the order of a call's arguments is the compiler's.)
std::string contract_on(Draw& d, const Underlying& u, const std::string& expiry) {
  const char right = d.one_in(2) ? 'C' : 'P';
  return contract_symbol(u.root, expiry, right, d.pick(u.strikes));
}
std::string any_contract(Draw& d) {
  const Underlying u = d.pick(kUnderlyings);
  return contract_on(d, u, d.pick(kExpiries));
}

void draw_prices(Draw& d, Market& m) {
  const double btc = cents(d.between(40000, 80000)), eth = cents(d.between(2000, 4000));
  m.trades = {{"SPY", cents(d.between(480, 520))},
              {"QQQ", cents(d.between(380, 420))},
              {"AAPL", 150},
              {"BTC/USD", btc},
              {"ETH/USD", eth},
              {"USDT/USD", d.between(0.98, 1.02)},
              {"USDC/USD", d.between(0.98, 1.02)},
              {"ETH/BTC", eth / btc},
              {"SOL/USDT", cents(d.between(100, 200))},
              {"SOL/USDC", cents(d.between(100, 200))},
              {"LINK/ETH", d.between(10, 20) / eth},
              {"BTC/USDT", btc}};
  // Two-sided, no bid, ask only, a last trade only, or nothing; the last trade half the time a
  // stale 0.05, far below the quote, which no buy at market may be priced at.
  for (const Underlying& u : kUnderlyings)
    for (const std::string& expiry : kExpiries)
      for (char right : {'C', 'P'})
        for (int strike : u.strikes) {
          const double s = m.trades[u.root];
          const std::size_t kind = d.below(5);
          const double fair =
              cents(std::max(right == 'C' ? s - strike : strike - s, 0.0) + d.between(0.5, 8));
          const double ask = cents(fair * 1.05), stale = d.one_in(2) ? 0.05 : fair;
          const std::string symbol = contract_symbol(u.root, expiry, right, strike);
          if (kind == 0) m.options[symbol] = {cents(fair * 0.95), ask, stale};
          if (kind == 1) m.options[symbol] = {0.0, ask, stale};
          if (kind == 2) m.options[symbol] = {std::nullopt, ask, stale};
          if (kind == 3) m.options[symbol] = {std::nullopt, std::nullopt, fair};
        }
}

// Books that hold what a closing order could take away: shares, covered calls, vertical
// spreads on the case's underlying; random contracts; a crypto pair.
void draw_book(Draw& d, const Underlying& u, Market& m) {
  const std::string expiry = d.pick(kExpiries);
  const std::size_t k = d.below(u.strikes.size() - 1), kind = d.below(8);
  const auto series = [&](char right, std::size_t i) {
    return contract_symbol(u.root, expiry, right, u.strikes[i]);
  };
  if (kind == 1) m.book[u.root] = d.pick(std::vector<double>{-200, -100, -50, 50, 100, 200});
  if (kind == 2 || kind == 3) {
    m.book[u.root] = d.pick(std::vector<double>{100, 150, 200});
    m.book[series('C', k)] = -1;
  }
  if (kind == 4) {
    m.book[series('C', k)] = -1;
    m.book[series('C', k + 1)] = 1;
  }
  if (kind == 5) {
    m.book[series('P', k + 1)] = -1;
    m.book[series('P', k)] = 1;
  }
  for (std::size_t i = 0, n = kind == 6 ? 1 + d.below(3) : 0; i < n; ++i) {
    const std::string symbol = any_contract(d);
    m.book[symbol] = d.pick(std::vector<double>{-2, -1, 1, 2, 3});
  }
  if (kind == 7) {
    const auto [base, quote] = *read_pair(d.pick(kPairs));
    const std::string symbol = d.one_in(2) ? base + quote : base + "/" + quote;
    m.book[symbol] = cents(d.between(0.5, 5));
  }
}

// --- Argument lists ---------------------------------------------------------------------------

const std::vector<std::string> kOdd = {"0",   "-1",   "-1000000", "nan", "NaN",
                                       "inf", "-inf", "1e308",    "0.01"};

// A plausible amount, or now and then an odd one.
std::string amount(Draw& d, double lo, double hi, std::size_t odd_one_in = 6) {
  return d.one_in(odd_one_in) ? d.pick(kOdd) : text(cents(d.between(lo, hi)));
}

// A count of shares or contracts: mostly small and whole, often what is held or half of it.
std::string count(Draw& d, double held) {
  if (d.one_in(8)) return d.pick(kOdd);
  if (held != 0 && d.one_in(2)) return text(std::fabs(held) / (d.one_in(3) ? 2 : 1));
  return d.pick(std::vector<std::string>{"1", "1", "2", "3", "50", "100", "2.5"});
}

void add(Args& args, std::initializer_list<std::string> words) {
  args.insert(args.end(), words);
}

// Mostly a plain limit on one instrument; any kind, a negative one too, on a ticket.
void add_limit(Draw& d, Args& args, double lo, double hi, bool ticket) {
  const std::string kind =
      ticket || d.one_in(5)
          ? d.pick(std::vector<std::string>{"--limit", "--limit-credit", "--limit-debit"})
          : "--limit";
  std::string value = amount(d, lo, hi);
  if (kind == "--limit" && ticket && d.one_in(3) && value[0] != '-') value = "-" + value;
  add(args, {kind, value});
}

// Half the time the side that closes what is held; else either side, or none.
void add_side(Draw& d, Args& args, double held) {
  if (held != 0 && d.one_in(2)) return add(args, {"--side", held > 0 ? "sell" : "buy"});
  if (!d.one_in(4)) add(args, {"--side", d.one_in(2) ? "buy" : "sell"});
}

double held(const Market& m, const std::string& symbol) {
  const auto it = m.book.find(symbol);
  return it == m.book.end() ? 0 : it->second;
}

std::vector<std::string> held_contracts(const Market& m, const std::string& root) {
  std::vector<std::string> out;
  for (const auto& [symbol, qty] : m.book)
    if (auto c = read_contract(symbol); c && c->root == root) out.push_back(symbol);
  return out;
}

// A stock, an option contract or a crypto pair (with or without its "/", in any letter
// case), often what the book holds, by quantity or notional, at a limit or at market.
Args single(Draw& d, const Underlying& u, const Market& m) {
  const std::size_t kind = d.below(5);  // a stock, a stock, an option, an option, a pair
  const std::string pair = d.pick(kPairs);
  const auto mine = held_contracts(m, u.root);
  std::string symbol = u.root;
  if (kind < 2 && d.one_in(3)) symbol = d.pick(std::vector<std::string>{"QQQ", "AAPL", "spy"});
  if ((kind == 2 || kind == 3) && !mine.empty() && d.one_in(2)) symbol = d.pick(mine);
  if ((kind == 2 || kind == 3) && symbol == u.root)
    symbol = d.one_in(4) ? any_contract(d) : contract_on(d, u, d.pick(kExpiries));
  if (kind == 4) {
    const auto [base, quote] = *read_pair(pair);
    symbol = d.one_in(2) ? pair : base + quote;
    for (char& c : symbol)
      if (d.one_in(6)) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  Args args{"--symbol", symbol};
  if (kind >= 2 && !d.one_in(10)) add(args, {"--class", kind == 4 ? "crypto" : "option"});
  add_side(d, args, held(m, symbol));
  if (kind == 4 ? d.one_in(2) : kind >= 2 || !d.one_in(3))
    add(args, {"--qty", kind == 4 ? amount(d, 0.1, 20) : count(d, held(m, symbol))});
  const double price = kind == 4 ? m.trades.at(pair) : kind < 2 ? 350 : 15;
  if (d.one_in(kind == 2 || kind == 3 ? 2 : 3)) add_limit(d, args, price * 0.3, price * 1.7, false);
  if (kind == 2 && d.one_in(6))
    add(args, {"--legs", d.pick(std::vector<std::string>{"1", "2", "3"})});
  if (kind == 3 && d.one_in(6)) add(args, {"--naked"});
  return args;
}

// One to four legs on the underlying (now and then on another), over one or two expiries,
// some of them closing what the book holds.
Args ticket(Draw& d, const Underlying& u, const Market& m) {
  const std::vector<std::string> expiries = {d.pick(kExpiries), d.pick(kExpiries)};
  const auto mine = held_contracts(m, u.root);
  const std::string qty =
      d.one_in(12) ? d.pick(kOdd) : d.pick(std::vector<std::string>{"1", "1", "2", "3", "0.5"});
  Args args{"--symbol", u.root, "--class", "option"};
  std::string first;
  const std::size_t legs = 1 + d.below(4);
  for (std::size_t i = 0; i < legs; ++i) {
    const Underlying on = d.one_in(10) ? d.pick(kUnderlyings) : u;
    std::string symbol = contract_on(d, on, d.pick(expiries));
    std::string side = d.one_in(2) ? "buy" : "sell";
    if (!mine.empty() && d.one_in(3)) {
      symbol = d.pick(mine);
      side = held(m, symbol) > 0 ? "sell" : "buy";
    }
    if (i == 0) first = symbol;
    std::string leg = symbol + ":" + side + ":" + (i == 0 || !d.one_in(8) ? qty : "2");
    if (d.one_in(4)) leg += ":" + std::to_string(1 + d.below(3));
    add(args, {"--leg", leg});
  }
  // A one-leg ticket goes out as its contract; a contract may name the root; "spy" too.
  if (legs == 1 && d.one_in(2)) args[1] = first;
  if (d.one_in(10)) args[1] = d.one_in(2) ? first : "spy";
  if (!d.one_in(4)) add_limit(d, args, 0.05, 15, true);
  if (d.one_in(6)) add_side(d, args, 0);
  if (d.one_in(7)) add(args, {"--qty", d.one_in(2) ? qty : d.pick(kOdd)});
  if (d.one_in(6)) add(args, {"--max-loss", amount(d, 1, 5000)});
  if (d.one_in(6)) add(args, {"--credit", amount(d, 0.1, 10)});
  return args;
}

Args draw_args(Draw& d, const Underlying& u, const Market& m) {
  const std::size_t kind = d.below(9);
  Args args = kind < 5 ? single(d, u, m) : ticket(d, u, m);
  add(args, {"--notional", amount(d, 1, 30000, 4)});
  if (d.one_in(10))
    add(args, {"--intent", d.pick(std::vector<std::string>{"open", "close", "closing", "derive"})});
  if (d.one_in(30)) add(args, {"--dry-run"});
  return args;
}

// What the gate refuses before anything is judged: a notional that is not finite or is below
// 0, a quantity of 0 or less, a limit or credit that is not finite.
bool refusable_input(const Args& args) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const auto v = decimal_text(args[i + 1]);
    const std::string& o = args[i];
    if (!v) continue;
    if (o == "--notional" && !(std::isfinite(*v) && *v >= 0)) return true;
    if (o == "--qty" && !(std::isfinite(*v) && *v > 0)) return true;
    if ((o == "--limit" || o == "--limit-credit" || o == "--limit-debit" || o == "--credit") &&
        !std::isfinite(*v))
      return true;
  }
  return false;
}

// --- The evaluator ----------------------------------------------------------------------------

// What one order on the wire can lose or expose in dollars, and what it does to the book.
struct Bound {
  double exposure = 0;  // the least the owner's amount and the journalled max_loss may be
  bool only_closes = false;
  bool leaves_calls_naked = false;
  std::string fault;  // a wire the evaluator cannot accept or price
};

// An option bought at market costs the mid of a two-sided quote (a bid above 0, an ask not
// below it), else the ask, else the last trade; sold, it brings the mid, else the bid, else
// nothing.
std::optional<double> option_price(const Market& m, const std::string& symbol, bool buy) {
  const auto it = m.options.find(symbol);
  if (it == m.options.end()) return buy ? std::nullopt : std::optional(0.0);
  const Quote& q = it->second;
  if (q.bid && q.ask && *q.bid > 0 && *q.ask >= *q.bid) return (*q.bid + *q.ask) / 2;
  if (!buy) return q.bid.value_or(0.0);
  return q.ask ? q.ask : q.last;
}

// The short option units that no long of their series (root, expiry, right) covers, and then
// no shares: 100 held per call, 100 short per put. {calls, puts}.
std::pair<double, double> uncovered(const Book& book) {
  std::map<std::string, double> sold;  // net units sold by root|expiry and right
  for (const auto& [symbol, qty] : book)
    if (auto c = read_contract(symbol)) sold[c->root + "|" + c->expiry + c->right] -= qty;
  std::map<std::string, std::pair<double, double>> roots;  // calls, puts left
  for (const auto& [key, units] : sold) {
    auto& [calls, puts] = roots[key.substr(0, key.find('|'))];
    (key.back() == 'C' ? calls : puts) += std::max(units, 0.0);
  }
  std::pair<double, double> total;
  for (const auto& [root, left] : roots) {
    const double shares = book.contains(root) ? book.at(root) : 0;
    total.first += std::max(left.first - std::max(shares, 0.0) / 100, 0.0);
    total.second += std::max(left.second - std::max(-shares, 0.0) / 100, 0.0);
  }
  return total;
}

Book book_of(const Market& m) {
  Book book;
  for (const auto& [symbol, qty] : m.book)
    book[instrument(symbol)] += qty;
  return book;
}

// Trades `units` of `symbol` on `book`; true when they fit inside the position they reduce.
bool closes(Book& book, const std::string& symbol, bool buy, double units) {
  double& held = book[instrument(symbol)];
  const bool fits = buy ? held < 0 && units <= -held : held > 0 && units <= held;
  held += buy ? units : -units;
  return fits;
}

// An order only closes when every part of it fits inside a position it reduces and it leaves
// no held short less covered than before.
void judge_book(const Book& before, const Book& after, bool every_part_closes, Bound& b) {
  const auto [calls_before, puts_before] = uncovered(before);
  const auto [calls_after, puts_after] = uncovered(after);
  b.leaves_calls_naked = calls_after > calls_before + 1e-9;
  b.only_closes = every_part_closes && !b.leaves_calls_naked && !(puts_after > puts_before + 1e-9);
}

Bound judge_single(const Market& m, const Json& body) {
  Bound b;
  const std::string symbol = body.value("symbol", "");
  const bool buy = body.value("side", "") == "buy";
  const auto qty = number_at(body, "qty"), notional = number_at(body, "notional"),
             limit = number_at(body, "limit_price");
  const auto contract = read_contract(symbol);
  const auto pair = contract ? std::nullopt : read_pair(symbol);
  const bool sized = qty ? std::isfinite(*qty) && *qty > 0
                         : notional && std::isfinite(*notional) && *notional >= 0;
  if (!sized || (limit && !(std::isfinite(*limit) && *limit > 0))) {
    b.fault = "a quantity, notional or limit on the wire that is no positive number";
    return b;
  }
  // A pair quoted in another currency is worth that currency's dollar price per unit of it.
  const std::string dollars = pair && pair->second != "USD" ? pair->second + "/USD" : "";
  if (!dollars.empty() && !m.trades.contains(dollars)) {
    b.fault = "no dollar price for " + dollars;
    return b;
  }
  const double usd = dollars.empty() ? 1 : m.trades.at(dollars);
  std::optional<double> live;  // in the pair's quote currency
  if (contract) live = option_price(m, symbol, true);
  const std::string key = pair ? pair->first + "/" + pair->second : symbol;
  if (!contract && m.trades.contains(key)) live = m.trades.at(key);
  std::optional<double> units = qty;
  if (qty) {
    const auto price = buy && limit ? limit : live;
    if (!price) b.fault = "no price for " + symbol;
    b.exposure = *qty * price.value_or(0) * (contract ? 100 : 1) * usd;
  } else {
    b.exposure = *notional * usd;
    if (live) units = *notional / *live;
  }
  Book after = book_of(m);
  const Book before = after;
  // A notional trades as many units as its fill price makes, so it never only closes.
  const bool fits = units && closes(after, symbol, buy, *units);
  judge_book(before, after, fits && qty, b);
  return b;
}

Bound judge_ticket(const Market& m, const Json& body) {
  Bound b;
  const auto qty = number_at(body, "qty"), limit = number_at(body, "limit_price");
  if (!qty || !std::isfinite(*qty) || !(*qty > 0) || (limit && !std::isfinite(*limit))) {
    b.fault = "a quantity or limit on the wire that is no number";
    return b;
  }
  std::map<std::string, std::vector<std::pair<Contract, double>>> groups;  // signed units
  Book after = book_of(m);
  const Book before = after;
  bool every_leg_closes = true;
  double net = 0;  // a unit's net price at market: bought legs paid, sold legs received
  for (const Json& leg : body.value("legs", Json::array())) {
    const std::string symbol = leg.value("symbol", "");
    const bool buy = leg.value("side", "") == "buy";
    const double ratio = number_at(leg, "ratio_qty").value_or(0);
    const auto contract = read_contract(symbol);
    if (!contract || !(ratio >= 1)) {
      b.fault = "the leg " + symbol + " is no option contract at a ratio of 1 or more";
      return b;
    }
    const double units = *qty * ratio;
    groups[contract->root + contract->expiry].emplace_back(*contract, buy ? units : -units);
    every_leg_closes = closes(after, symbol, buy, units) && every_leg_closes;
    const auto price = option_price(m, symbol, buy);
    if (!price && !limit) b.fault = "no price for " + symbol;
    net += (buy ? ratio : -ratio) * price.value_or(0);
  }
  // Each expiry's value at expiry, over 0, every strike and the points between: rising or flat
  // above the top strike, its lowest point is among them; falling, the loss has no end and
  // they show the least it loses (whether the book covers those calls is `uncovered`'s to say).
  double shortfall = 0;
  for (const auto& group : groups) {
    const auto& legs = group.second;
    const auto value = [&](double s) {
      double v = 0;
      for (const auto& [c, units] : legs) {
        const double worth = std::max(c.right == 'C' ? s - c.strike : c.strike - s, 0.0);
        if (worth > 0) v += units * 100 * worth;  // never 0 x inf
      }
      return v;
    };
    std::vector<double> grid{0};
    for (const auto& [c, units] : legs)
      grid.push_back(c.strike);
    std::sort(grid.begin(), grid.end());
    double lowest = 0;
    for (std::size_t i = 0; i < grid.size(); ++i)
      lowest = std::min({lowest, value(grid[i]),
                         value(i + 1 < grid.size() ? (grid[i] + grid[i + 1]) / 2 : grid[i])});
    shortfall -= lowest;
  }
  // A debit limit is paid in full; a credit limit is received at best, so all of it may come
  // off; at market the net debit is paid and a net credit counts as nothing.
  b.exposure = std::max(shortfall + (limit ? *limit : std::max(net, 0.0)) * *qty * 100, 0.0);
  judge_book(before, after, every_leg_closes, b);
  return b;
}

// --- What the owner was asked, and what was journalled ---------------------------------------

struct Asked {
  double amount = 0;
  bool naked = false, closing = false;
};

std::optional<Asked> read_question(const std::string& line) {
  static const std::regex kQuestion(
      R"(^(BUY|SELL) (\d+-leg )?(equity|option|crypto) \S+ \$(\S+)( NAKED SHORT)? \((opening|closing)\))");
  std::smatch m;
  if (!std::regex_search(line, m, kQuestion)) return std::nullopt;
  const auto amount = decimal_text(m[4].str());
  if (!amount) return std::nullopt;
  return Asked{*amount, m[5].matched, m[6].str() == "closing"};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

bool amount_ok(double v) {
  return std::isfinite(v) && v >= 0;
}

// --- The property -----------------------------------------------------------------------------

// One case that broke the bound: its arguments, what it ran against, and each breach.
struct Failed {
  Args args;
  std::string context;
  std::vector<std::pair<std::string, std::string>> breaches;  // kind, numbers
};

std::string joined(const std::vector<std::string>& words, const char* between) {
  std::string s;
  for (const std::string& w : words)
    s += (s.empty() ? "" : between) + w;
  return s;
}

// The book and the prices behind the orders sent, for the report.
std::string context_of(const Market& m, const std::vector<Json>& orders) {
  std::vector<std::string> book, prices;
  for (const auto& [symbol, qty] : m.book)
    book.push_back(symbol + " " + text(qty));
  for (const Json& order : orders)
    for (const Json& leg : order.value("legs", Json::array({order}))) {
      const std::string key = instrument(leg.value("symbol", ""));
      const Quote q = m.options.contains(key) ? m.options.at(key) : Quote{};
      std::string p = key;
      for (const auto& [name, v] :
           {std::pair{" bid ", q.bid}, {" ask ", q.ask}, {" last ", q.last}})
        if (v) p += name + text(*v);
      if (m.trades.contains(key)) p += " at " + text(m.trades.at(key));
      if (auto pair = read_pair(key); pair && m.trades.contains(pair->second + "/USD"))
        p += ", " + pair->second + "/USD at " + text(m.trades.at(pair->second + "/USD"));
      prices.push_back(p);
    }
  return "book: " + (book.empty() ? "empty" : joined(book, ", ")) +
         "\n    prices: " + joined(prices, "; ");
}

std::optional<std::uint64_t> from_environment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::strtoull(v, nullptr, 0);
}

class WireBound : public BrokerScratch {
 protected:
  // Read before each test's fixture clears the program's variables from the environment.
  static void SetUpTestSuite() {
    seed_ = from_environment("TOVRA_PROPERTY_SEED").value_or(20250117);
    cases_ = from_environment("TOVRA_PROPERTY_CASES").value_or(160);
  }

  // Every order is asked about, the limits almost never refuse, and the owner says yes.
  void SetUp() override {
    BrokerScratch::SetUp();
    write_text(config(), R"([{"name": "ask-all", "when": [], "posture": "ask", "ttl_secs": 60}])");
    write_text(config().parent_path() / "trade-limits.json",
               R"({"max_drawdown": 0.99, "weekly_loss_budget": 0.99, "max_position_risk": 1000,
                   "max_portfolio_risk": 1000, "max_open_positions": 1000000})");
    fake_program("imsg", "printf '%s\\n' \"$2\" >> '" + questions().string() + "'\nexit 0");
  }
  fs::path questions() const { return home() / "questions"; }

  // Puts the case's market and book on the fake broker, with an empty journal and state.
  void show(const Market& m) {
    broker.clear_prices();
    for (const auto& [symbol, price] : m.trades)
      broker.set_trade(symbol, price);
    for (const auto& [symbol, q] : m.options) {
      if (q.bid || q.ask) broker.set_quote(symbol, q.bid, q.ask);
      if (q.last) broker.set_trade(symbol, *q.last);
    }
    Json positions = Json::array();
    for (const auto& [symbol, qty] : m.book)
      positions.push_back({{"symbol", symbol}, {"qty", text(qty)}});
    broker.set_positions(positions);
    for (const char* name : {"journal.jsonl", "risk.json", "denials.json"})
      fs::remove(state(name));
    fs::remove(questions());
  }

  // Holds one order the broker received to its bound, against the owner's one question, the
  // question `check` would ask, and the journal's open entry.
  void hold(const Market& m, const Json& body, const std::vector<std::string>& asked,
            const std::optional<Asked>& checked, Failed& failed) {
    const bool ticket = body.value("order_class", "") == "mleg";
    const std::string symbol = body.value("symbol", "");
    const std::string what = ticket                  ? "ticket"
                             : read_contract(symbol) ? "option"
                             : read_pair(symbol)     ? "crypto"
                                                     : "stock";
    const Bound b = ticket ? judge_ticket(m, body) : judge_single(m, body);
    const std::string wire = "; wire " + body.dump();
    const auto fail = [&](const std::string& kind, const std::string& detail) {
      failed.breaches.emplace_back(kind + " [" + what + "]", detail + wire);
    };
    if (!b.fault.empty()) fail("sent an order the evaluator cannot price or accept", b.fault);
    const auto hold_question = [&](const std::string& who, const Asked& q) {
      if (b.fault.empty() && !(q.amount + 0.01 + 1e-9 * b.exposure >= b.exposure))
        fail(who + "'s amount is below what the wire can lose",
             text(q.amount) + " < " + text(b.exposure));
      if (q.closing && !b.only_closes) fail(who + " says closing of an order that opens", "");
      if (b.leaves_calls_naked && !q.naked)
        fail(who + " leaves sold calls uncovered without NAKED SHORT", "");
    };
    const auto question = asked.size() == 1 ? read_question(asked[0]) : std::nullopt;
    if (!question)
      fail("no readable question for an order sent", std::to_string(asked.size()) + " asked");
    else if (!amount_ok(question->amount))
      fail("the owner's amount is not a finite amount of 0 or more", text(question->amount));
    else
      hold_question("the owner", *question);
    if (checked && amount_ok(checked->amount)) hold_question("check", *checked);

    std::optional<Json> loss;
    for (const std::string& line : lines_of(slurp(state("journal.jsonl")))) {
      const Json entry = Json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("event", "") == "open" &&
          entry.value("id", "") == body.value("client_order_id", ""))
        loss = entry.value("max_loss", Json());
    }
    if (!loss)
      fail("no open entry journalled for an order sent", "");
    else if (!loss->is_number() || !amount_ok(loss->get<double>()))
      fail("journalled max_loss is not a finite amount of 0 or more", loss->dump());
    else if (b.fault.empty() && !(loss->get<double>() + 1e-9 * (1 + b.exposure) >= b.exposure))
      fail("journalled max_loss is below what the wire can lose",
           text(loss->get<double>()) + " < " + text(b.exposure));
  }

  static std::uint64_t seed_, cases_;
};

std::uint64_t WireBound::seed_ = 0;
std::uint64_t WireBound::cases_ = 0;

TEST_F(WireBound, EveryOrderSentIsJudgedAtLeastAtWhatTheWireCanLose) {
  Draw d(seed_);
  std::vector<Failed> failures;
  std::size_t sent = 0;
  for (std::uint64_t n = 0; n < cases_; ++n) {
    Market m;
    const Underlying& u = kUnderlyings[d.below(kUnderlyings.size())];
    draw_prices(d, m);
    draw_book(d, u, m);
    Failed failed{draw_args(d, u, m), "", {}};
    const Args& args = failed.args;
    show(m);

    // `check` judges the same order; what it would ask is held to what `ask` sends.
    std::optional<Asked> checked;
    if (d.one_in(3)) {
      const Json decision =
          Json::parse(run(Args{"check"} + args + Args{"--json"}).out, nullptr, false);
      if (decision.is_object()) checked = read_question(decision.value("question", ""));
      if (checked && !amount_ok(checked->amount))
        failed.breaches.emplace_back("check's amount is not a finite amount of 0 or more",
                                     text(checked->amount));
    }

    const std::size_t before = broker.orders().size();
    const Ran r = run(Args{"ask"} + args);
    const std::vector<Json> orders = broker.orders();
    const std::vector<Json> received(orders.begin() + static_cast<long>(before), orders.end());
    const auto asked = lines_of(slurp(questions()));
    if (received.size() > 1) failed.breaches.emplace_back("more than one order sent", "");
    for (const Json& body : received) {
      ++sent;
      if (refusable_input(args))
        failed.breaches.emplace_back("sent although an input must be refused", body.dump());
      hold(m, body, asked, checked, failed);
    }
    failed.context = context_of(m, received) + "\n    exit " + std::to_string(r.code) + ": " +
                     r.out.substr(0, r.out.find('\n'));
    if (!failed.breaches.empty()) failures.push_back(std::move(failed));
  }

  // Each kind of breach, with the two shortest argument lists that show it.
  std::map<std::string, std::vector<std::pair<const Failed*, std::string>>> by_kind;
  for (const Failed& f : failures)
    for (const auto& [kind, detail] : f.breaches)
      by_kind[kind].emplace_back(&f, detail);
  std::ostringstream report;
  report << "seed " << seed_ << " (TOVRA_PROPERTY_SEED): " << failures.size() << " of " << cases_
         << " cases failed; " << sent << " orders sent\n";
  for (auto& [kind, list] : by_kind) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return a.first->args.size() < b.first->args.size();
    });
    report << "\n" << list.size() << " x " << kind << "\n";
    for (std::size_t i = 0; i < list.size() && i < 2; ++i)
      report << "  ask " << joined(list[i].first->args, " ") << "\n    " << list[i].first->context
             << "\n    " << list[i].second << "\n";
  }
  EXPECT_TRUE(failures.empty()) << report.str();
}

}  // namespace
}  // namespace trade::testing
