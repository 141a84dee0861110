/*
 * Gives the order enums their text forms and parses them back, folds crypto symbols into one
 * BASE/QUOTE pair so differently written symbols compare as one instrument, and builds orders with
 * random client ids. crypto_pair feeds quote_currency, instrument_key and same_instrument; summary
 * draws on word and naked_short. Order::propose fills client_order_id from new_client_order_id,
 * which ends the process rather than hand out an id without randomness.
 */
#include "vavev_aziz/order.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "vavev_aziz/support/numbers.hpp"
#include "vavev_aziz/support/platform.hpp"
#include "vavev_aziz/support/text.hpp"

namespace vavev_aziz {

std::string_view word(Side s) {
  return s == Side::Buy ? "buy" : "sell";
}
std::string_view word(Intent i) {
  return i == Intent::Opening ? "opening" : "closing";
}
std::string_view word(AssetClass c) {
  switch (c) {
    case AssetClass::Equity:
      return "equity";
    case AssetClass::Option:
      return "option";
    case AssetClass::Crypto:
      return "crypto";
  }
  // Reached only for a value outside the three named ones, which then reads as equity.
  return "equity";
}

std::string_view debug_name(Side s) {
  return s == Side::Buy ? "Buy" : "Sell";
}
std::string_view debug_name(Intent i) {
  return i == Intent::Opening ? "Opening" : "Closing";
}
std::string_view debug_name(AssetClass c) {
  switch (c) {
    case AssetClass::Equity:
      return "Equity";
    case AssetClass::Option:
      return "Option";
    case AssetClass::Crypto:
      return "Crypto";
  }
  return "Equity";
}

std::optional<Side> parse_side(std::string_view text) {
  // Case is ignored, so "SELL" and "Sell" both parse; any other text gives nothing.
  const auto w = text::ascii_lower(text);
  if (w == "buy") return Side::Buy;
  if (w == "sell") return Side::Sell;
  return std::nullopt;
}

std::optional<AssetClass> parse_asset_class(std::string_view text) {
  const auto w = text::ascii_lower(text);
  // Several spellings name the same class: "stock" and "us_equity" both give equity.
  if (w == "equity" || w == "stock" || w == "us_equity") return AssetClass::Equity;
  if (w == "option" || w == "options") return AssetClass::Option;
  if (w == "crypto") return AssetClass::Crypto;
  return std::nullopt;
}

std::optional<std::string> crypto_pair(std::string_view symbol) {
  const std::string upper = text::ascii_upper(symbol);
  const auto slash = upper.find('/');
  if (slash != std::string::npos) {
    // A pair already written with a slash is kept, upper-cased, only when both sides are
    // non-empty; "/USD" and "BTC/" give nothing.
    if (slash > 0 && slash + 1 < upper.size()) return upper;
    return std::nullopt;
  }
  for (std::string_view quote : {"USDT", "USDC", "USD", "BTC", "ETH"}) {
    // Requiring the symbol to be longer than the quote keeps the base non-empty: "usd" alone is no
    // pair, while "btcusdt" becomes "BTC/USDT".
    if (upper.size() > quote.size() && upper.ends_with(quote))
      return fmt::format("{}/{}", upper.substr(0, upper.size() - quote.size()), quote);
  }
  return std::nullopt;
}

std::optional<std::string> quote_currency(std::string_view symbol) {
  auto pair = crypto_pair(symbol);
  if (!pair) return std::nullopt;
  // The text after the slash: "ethbtc" gives "BTC".
  return pair->substr(pair->find('/') + 1);
}

std::string instrument_key(std::string_view symbol) {
  // A symbol that is no pair is only upper-cased, so "btcusd" and "BTC/USD" share the key
  // "BTC/USD".
  return crypto_pair(symbol).value_or(text::ascii_upper(symbol));
}

bool same_instrument(std::string_view a, std::string_view b) {
  return instrument_key(a) == instrument_key(b);
}

Order Order::propose(std::string symbol, AssetClass asset_class, Side side, Intent intent,
                     double notional) {
  Order o;
  o.symbol = std::move(symbol);
  o.asset_class = asset_class;
  o.side = side;
  o.intent = intent;
  o.notional = notional;
  o.client_order_id = new_client_order_id();
  return o;
}

bool Order::reduces_risk() const {
  // Without legs the order's own intent decides; with legs, every leg must close and none may
  // uncover.
  if (legs.empty()) return intent == Intent::Closing;
  for (const auto& leg : legs)
    if (leg.intent != Intent::Closing || leg.uncovers) return false;
  return true;
}

bool Order::naked_short() const {
  for (const auto& leg : legs)
    if (leg.uncovers ||
        (asset_class == AssetClass::Option && leg.side == Side::Sell && !leg.covered))
      return true;
  return false;
}

std::string Order::summary() const {
  const std::string legs_prefix = legs.size() > 1 ? fmt::format("{}-leg ", legs.size()) : "";
  return fmt::format("{} {}{} {} ${}{} ({})", side == Side::Buy ? "BUY" : "SELL", legs_prefix,
                     word(asset_class), symbol, numbers::fixed(notional, 2),
                     naked_short() ? " NAKED SHORT" : "", word(intent));
}

std::string uuid_v4(const unsigned char (&bytes)[16]) {
  unsigned char b[16];
  for (int i = 0; i < 16; ++i)
    b[i] = bytes[i];
  // Setting these bits means any 16 random bytes give a valid version 4 id.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout of 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::string new_client_order_id() {
  unsigned char bytes[16];
  if (auto got = platform::random_bytes(bytes, sizeof bytes); !got) {
    // Without randomness no order may be created: an id that could repeat would join two
    // orders in the journal and at the broker.
    std::fputs(fmt::format("tovra trade: could not retrieve random bytes for uuid: {}\n",
                           got.error().message())
                   .c_str(),
               stderr);
    std::exit(3);
  }
  return "tovra-" + uuid_v4(bytes);
}

}  // namespace vavev_aziz
