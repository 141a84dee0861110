/*
 * Turns broker market data into dollar amounts for sizing and revalidating orders, and supplies a
 * fixed owner answer. Each price lookup here goes through latest_price, which builds a client from
 * the environment and refuses answers that are not usable prices; dollars_per_unit and net_debit
 * build on it, and LiveMarket::notional_now combines them with the order's wire form. LiveMarket
 * keeps the error stream by reference, so that stream must outlive it.
 */
#include "live_market.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vavev_aziz/support/numbers.hpp"

namespace trade {

namespace alpaca = vavev_aziz::alpaca;
namespace numbers = vavev_aziz::numbers;
using vavev_aziz::Err;
using vavev_aziz::Verdict;

double contract_multiplier(vavev_aziz::AssetClass asset_class) {
  return asset_class == vavev_aziz::AssetClass::Option ? 100.0 : 1.0;
}

vavev_aziz::Result<double, alpaca::AlpacaError> latest_price(std::string_view symbol,
                                                             vavev_aziz::AssetClass asset_class,
                                                             std::ostream& err,
                                                             alpaca::PriceBound bound) {
  auto client = alpaca::Client::from_environment();
  if (!client) return Err{std::move(client).error()};
  auto price = client->last_price(symbol, asset_class, err, bound);
  // For a sold option leg priced AtMost, a zero quote means the sale is sure of nothing; it passes
  // as 0 instead of being refused, so that leg takes nothing off the net debit.
  const bool nothing_sure = bound == alpaca::PriceBound::AtMost && price && *price == 0;
  if (price && !nothing_sure && !usable_price(*price))
    return Err{alpaca::AlpacaError::decode(
        fmt::format("the price {} for {} is not a price", numbers::shortest(*price), symbol))};
  return price;
}

vavev_aziz::Result<double, std::string> dollars_per_unit(std::string_view symbol,
                                                         vavev_aziz::AssetClass asset_class,
                                                         bool offline, std::ostream& err) {
  const auto currency = asset_class == vavev_aziz::AssetClass::Crypto
                            ? vavev_aziz::quote_currency(symbol)
                            : std::nullopt;
  // Only crypto looks for a quote currency, so stocks and options always get 1; a crypto symbol
  // with no quote currency found also counts as priced in dollars.
  if (!currency || *currency == "USD") return 1.0;
  if (offline) return Err{fmt::format("offline there is no price of {} in dollars", *currency)};
  const std::string pair = *currency + "/USD";
  auto price = latest_price(pair, vavev_aziz::AssetClass::Crypto, err);
  if (!price) return Err{fmt::format("no price for {} ({})", pair, price.error().display())};
  return *price;
}

vavev_aziz::Result<double, UnpricedLeg> net_debit(const vavev_aziz::Order& order,
                                                  std::ostream& err) {
  double net = 0;
  for (const vavev_aziz::Leg& leg : order.legs) {
    const bool bought = leg.side == vavev_aziz::Side::Buy;
    // Bought legs are priced AtLeast and sold legs AtMost. Example: buy one at 2.50 and sell one
    // at 1.00 gives a net of 1.50; sell at 3.00 instead and the net is -0.50, a credit.
    auto price = latest_price(leg.symbol, vavev_aziz::AssetClass::Option, err,
                              bought ? alpaca::PriceBound::AtLeast : alpaca::PriceBound::AtMost);
    if (!price) return Err{UnpricedLeg{leg.symbol, std::move(price).error()}};
    const double paid = *price * leg.ratio_qty;
    net += bought ? paid : -paid;
  }
  return net;
}

double priced_at(const vavev_aziz::Order& order, double live_price) {
  // Example: a sale with limit 10 is worth 10 at a live 9.50, and 10.50 at a live 10.50.
  if (order.side == vavev_aziz::Side::Sell && order.limit_price)
    return std::max(*order.limit_price, live_price);
  return live_price;
}

bool usable_price(double price) {
  return std::isfinite(price) && price > 0;
}

LiveMarket::LiveMarket(std::vector<alpaca::Position> snapshot, bool offline, std::ostream& err)
    : snapshot(std::move(snapshot)), offline(offline), err_(err) {}

std::vector<alpaca::Position> LiveMarket::positions() {
  // Offline, no client is built; a missing client or a failed request also falls back to the
  // snapshot.
  if (offline) return snapshot;
  auto client = alpaca::Client::from_environment();
  if (!client) return snapshot;
  auto now = client->positions();
  if (!now) return snapshot;
  return std::move(*now);
}

std::optional<double> LiveMarket::notional_now(const vavev_aziz::Order& order) {
  if (offline) return std::nullopt;
  const alpaca::Wire wire = alpaca::wire_form(order);
  if (wire.form == alpaca::Wire::Form::MultiLeg) {
    // A quantity that is zero, negative or NaN fails this test, as does any limit, so neither gets
    // a notional.
    if (!(wire.qty > 0) || order.limit_price) return std::nullopt;
    auto net = net_debit(order, err_);
    if (!net) return std::nullopt;
    const auto risk = alpaca::ticket_risk(order, *net, std::nullopt);
    const double debit = *net * wire.qty * contract_multiplier(order.asset_class);
    // Example: judged notional 500, net 1.20 x qty 2 x 100 = 240, legs able to lose 800: the
    // result is 800.
    return std::max({order.notional, debit, risk && risk->legs ? risk->legs->loss : 0.0});
  }
  if (!(wire.qty > 0) && !order.wire_notional) return std::nullopt;
  auto dollars = dollars_per_unit(order.symbol, order.asset_class, offline, err_);
  if (!dollars) return std::nullopt;
  // With no quantity, only an amount in a non-dollar currency reaches here. Example: 2 units at
  // 3000 dollars each gives 6000.
  if (!(wire.qty > 0)) return wire.notional * *dollars;
  auto price = latest_price(order.symbol, order.asset_class, err_);
  if (!price) return std::nullopt;
  // Example: 3 option contracts at 1.50 give 3 x 1.50 x 100 = 450, then times the dollar rate.
  return std::fabs(wire.qty * priced_at(order, *price) * contract_multiplier(order.asset_class)) *
         *dollars;
}

// Words match exactly and case-sensitively.
std::optional<Canned> Canned::from_word(std::string_view word) {
  if (word == "approved") return Canned(Verdict{Verdict::Approved{}});
  if (word == "denied") return Canned(Verdict{Verdict::Denied{}});
  if (word == "expired") return Canned(Verdict{Verdict::Expired{}});
  if (word == "undeliverable")
    return Canned(Verdict{Verdict::Undeliverable{"forced by --verdict"}});
  return std::nullopt;
}

// The question and its time to live are ignored; each call returns the stored verdict.
Verdict Canned::ask(const std::string&, vavev_aziz::Duration) {
  return verdict;
}

}  // namespace trade
