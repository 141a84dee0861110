// Latest prices from the market-data API: request paths, the option snapshot and its fallback
// with the NOTE line, answer shapes, error bodies and the underlying's price.
#include <sstream>

#include <gtest/gtest.h>

#include "broker_sandbox.hpp"
#include "vavev_aziz/alpaca.hpp"
#include "vavev_aziz/support/json_read.hpp"
#include "vavev_aziz/support/numbers.hpp"

namespace vavev_aziz::alpaca {
namespace {

using tovra::testing::BrokerSandbox;
using tovra::testing::FakeBroker;
using tovra::testing::Reply;

// An OCC call on SPY expiring 250117 at strike 500.
constexpr const char* kCall = "SPY250117C00500000";

// Parses the answer and takes the price for the bound; value() throws on JSON that fails to parse,
// so every answer here must be valid JSON.
std::optional<double> priced(const char* answer, PriceBound bound) {
  const auto p = price_from_snapshot(json::parse_value(answer).value(), bound);
  return p ? std::optional(p->price) : std::nullopt;
}

// A buy is priced at the mid, else the ask, else the last trade; a sale at the mid, else the bid,
// else nothing.
TEST(Snapshot, EachSideOfTheQuote) {
  // none means no price at all, which differs from a price of 0.
  const std::optional<double> none;
  // Crossed quote (bid 1.2, ask 1.0): no mid, so the buy takes the ask and the sale the bid. A
  // string ask or trade is not a price. Only the first snapshot is read: with T first, the buy
  // takes its trade 7 and the sale gets 0.
  const struct {
    const char* answer;
    std::optional<double> buy, sale;
  } cases[] = {
      {R"({"snapshots":{"S":{"latestQuote":{"bp":1.0,"ap":1.2},"latestTrade":{"p":9}}}})", 1.1,
       1.1},
      {R"({"snapshots":{"S":{"latestQuote":{"bp":1.2,"ap":1.0},"latestTrade":{"p":9}}}})", 1, 1.2},
      {R"({"snapshots":{"S":{"latestQuote":{"bp":0,"ap":20},"latestTrade":{"p":0.05}}}})", 20, 0},
      {R"({"snapshots":{"S":{"latestQuote":{"bp":2,"ap":2}}}})", 2, 2},
      {R"({"snapshots":{"S":{"latestQuote":{"bp":1,"ap":"2"},"latestTrade":{"p":3}}}})", 3, 1},
      {R"({"snapshots":{"S":{"latestQuote":{"bp":1,"ap":2}},"T":{"latestTrade":{"p":7}}}})", 1.5,
       1.5},
      {R"({"snapshots":{"T":{"latestTrade":{"p":7}},"S":{"latestQuote":{"bp":1,"ap":2}}}})", 7, 0},
      {R"({"snapshots":{"S":{"latestQuote":{"bp":1},"latestTrade":{"p":"3"}}}})", none, 1},
      {R"({"snapshots":{"S":{"greeks":{}}}})", none, none},
      {R"({"snapshots":{}})", none, none},
      {R"({"snapshots":[1]})", none, none},
      {R"([])", none, none},
  };
  // Each answer is priced once per bound, AtLeast for a buy and AtMost for a sale.
  for (const auto& c : cases) {
    EXPECT_EQ(priced(c.answer, PriceBound::AtLeast), c.buy) << c.answer;
    EXPECT_EQ(priced(c.answer, PriceBound::AtMost), c.sale) << c.answer;
  }
}

// Runs the client against the sandbox's broker plus a second fake server for market data.
class Prices : public BrokerSandbox {
 protected:
  void SetUp() override {
    BrokerSandbox::SetUp();
    // Set in SetUp, so each test's client sends price requests to data, not to broker.
    env.set("ALPACA_DATA_URL", data.url());
  }
  // NOTE lines go to err, so tests can assert what was printed.
  Result<double, AlpacaError> price(std::string_view symbol, AssetClass c,
                                    PriceBound bound = PriceBound::AtLeast) {
    return client().last_price(symbol, c, err, bound);
  }
  // Request targets, path and query, in the order data received them.
  std::vector<std::string> targets() const {
    std::vector<std::string> t;
    for (const auto& r : data.requests())
      t.push_back(r.target);
    return t;
  }

  FakeBroker data;  // market data on its own server: prices never go to the trading address
  std::ostringstream err;
};

// Each slash in the symbol is percent-encoded as %2F. Both credential headers are sent to the data
// server, and the trading server sees no request.
TEST_F(Prices, StockPathEncodesEverySlash) {
  data.set_trade("BRK/B/X", 412.5);
  auto p = price("BRK/B/X", AssetClass::Equity);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(*p, 412.5);
  EXPECT_EQ(targets(), (std::vector<std::string>{"/v2/stocks/BRK%2FB%2FX/trades/latest"}));
  EXPECT_EQ(data.requests()[0].header("APCA-API-KEY-ID"), "AKTESTKEY");
  EXPECT_EQ(data.requests()[0].header("APCA-API-SECRET-KEY"), "test-secret");
  EXPECT_TRUE(broker.requests().empty());
  EXPECT_EQ(err.str(), "");
}

// Known quote suffixes (USD, USDT, BTC) are split off and upper-cased, while USD, USDT and DOGE
// are sent as they are. Only the request paths are checked, one per call.
TEST_F(Prices, CryptoPairs) {
  const std::pair<const char*, const char*> cases[] = {
      {"BTC/USD", "BTC%2FUSD"}, {"BTCUSD", "BTC%2FUSD"},   {"BTCUSDT", "BTC%2FUSDT"},
      {"ETHBTC", "ETH%2FBTC"},  {"USDCUSD", "USDC%2FUSD"}, {"USDT", "USDT"},
      {"USD", "USD"},           {"btcusd", "BTC%2FUSD"},   {"DOGE", "DOGE"},
  };
  for (const auto& [symbol, sent] : cases)
    (void)price(symbol, AssetClass::Crypto);
  const auto got = targets();
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], std::string("/v1beta3/crypto/us/latest/trades?symbols=") + cases[i].second);
}

// The mid (1.00 + 1.20) / 2 is compared with EXPECT_DOUBLE_EQ, since it is not exact in binary.
TEST_F(Prices, OptionAtTheSnapshotMid) {
  data.set_quote(kCall, 1.00, 1.20);
  auto p = price(kCall, AssetClass::Option);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_DOUBLE_EQ(*p, 1.1);
  EXPECT_EQ(targets(),
            (std::vector<std::string>{std::string("/v1beta1/options/snapshots?symbols=") + kCall +
                                      "&feed=indicative"}));
  EXPECT_EQ(err.str(), "");
}

// With no bid, a buy pays the 20 ask and prints a NOTE; a sale counts at 0 and prints a different
// NOTE.
TEST_F(Prices, AOneSidedQuoteIsPricedAtTheSideTheOrderPays) {
  data.set_quote(kCall, 0, 20);
  data.set_trade(kCall, 0.05);
  EXPECT_EQ(price(kCall, AssetClass::Option).value(), 20);
  EXPECT_EQ(err.str(), std::string("tovra trade: NOTE: ") + kCall +
                           " is quoted with no bid; pricing at its ask 20.00.\n");
  err.str("");
  EXPECT_EQ(price(kCall, AssetClass::Option, PriceBound::AtMost).value(), 0);
  EXPECT_EQ(err.str(), std::string("tovra trade: NOTE: ") + kCall +
                           " is quoted with no bid; its sale is counted at nothing.\n");
  // Without a snapshot a sale has no price: no last trade is asked for.
  err.str("");
  // A sale makes exactly one request: the failed snapshot is not followed by a last-trade request.
  data.reply("GET", "/v1beta1/options/snapshots", Reply(503, "down"));
  const auto asked = data.requests().size();
  auto none = price(kCall, AssetClass::Option, PriceBound::AtMost);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "alpaca 503: down");
  EXPECT_EQ(data.requests().size(), asked + 1);
  EXPECT_EQ(err.str(), "");
}

// With nothing set, the snapshot has no quote or trade, so the buy falls back to trades/latest.
// That fails too, and the error names the symbol.
TEST_F(Prices, OptionFallsBackToTheLastTradeWithANote) {
  auto none = price(kCall, AssetClass::Option);
  ASSERT_FALSE(none);
  EXPECT_EQ(
      none.error().display(),
      std::string("alpaca response was not the shape we expected: no last price for ") + kCall);
  EXPECT_EQ(err.str(), std::string("tovra trade: NOTE: no snapshot mid for ") + kCall +
                           " (alpaca response was not the shape we expected: no quote and no "
                           "trade for " +
                           kCall +
                           "); pricing off the last trade, which may predate this session.\n");
  EXPECT_EQ(targets().back(), std::string("/v1beta1/options/trades/latest?symbols=") + kCall);

  err.str("");
  data.reply("GET", "/v1beta1/options/snapshots", Reply(404, std::string(1000, 'n')));
  data.reply("GET", "/v1beta1/options/trades/latest",
             Reply(200, R"({"trades":{"SPY250117C00500000":{"p":187}}})"));
  auto fallback = price(kCall, AssetClass::Option);
  ASSERT_TRUE(fallback) << fallback.error().display();
  EXPECT_EQ(*fallback, 187);
  EXPECT_NE(err.str().find("(alpaca 404: " + std::string(400, 'n') + ");"), std::string::npos);
  EXPECT_EQ(err.str().find(std::string(401, 'n')), std::string::npos);
}

// Each case replaces the reply for the same path, so the replies do not pile up.
TEST_F(Prices, AnswerShapesAndErrors) {
  struct Case {
    Reply reply;
    std::string expected;  // the price, or the error's display text
  };
  // A string p is not a price. With several entries in trades, the first is used, and a trade
  // without p falls through to trades. A 500 body is cut to 200 characters in the error, and the
  // JSON parser's message is passed through.
  const Case cases[] = {
      {Reply(200, R"({"symbol":"X","trade":{"p":187}})"), "187"},
      {Reply(200, R"({"trade":{"p":"187"}})"),
       "alpaca response was not the shape we expected: no last price for X/Y"},
      {Reply(200, R"({"trades":{"A":{"p":1.5},"B":{"p":2.5}}})"), "1.5"},
      {Reply(200, R"({"trade":{"x":1},"trades":{"A":{"p":3}}})"), "3"},
      {Reply(200, R"({"trades":{}})"),
       "alpaca response was not the shape we expected: no last price for X/Y"},
      {Reply(500, std::string(1000, 'e')), "alpaca 500: " + std::string(200, 'e')},
      {Reply(200, "{"),
       "alpaca response was not the shape we expected: "
       "syntax error while parsing object key - unexpected end of input; "
       "expected string literal at line 1 column 1"},
  };
  for (const auto& c : cases) {
    data.reply("GET", "/v2/stocks/X/Y/trades/latest", c.reply);
    auto p = price("X/Y", AssetClass::Equity);
    // shortest prints 187 as "187" and 1.5 as "1.5", so prices and errors compare as text.
    EXPECT_EQ(p ? numbers::shortest(*p) : p.error().display(), c.expected) << c.reply.body;
  }
}

// An option's root is parsed, case-insensitively, to price its stock. An unparsable OCC symbol
// gives nothing without any request, a 404 also gives nothing, and ETHUSD is priced as ETH/USD.
TEST_F(Prices, UnderlyingPrice) {
  data.set_trade("SPY", 590.25);
  EXPECT_EQ(underlying_price_for(client(), "spy250117c00500000", AssetClass::Option), 590.25);
  EXPECT_EQ(targets().back(), "/v2/stocks/SPY/trades/latest");
  EXPECT_EQ(underlying_price_for(client(), "SPY", AssetClass::Equity), 590.25);
  const auto before = data.requests().size();
  EXPECT_EQ(underlying_price_for(client(), "BRK.B250620C00400000", AssetClass::Option),
            std::nullopt);
  EXPECT_EQ(data.requests().size(), before);
  EXPECT_EQ(underlying_price_for(client(), "QQQ", AssetClass::Equity), std::nullopt);  // 404
  data.set_trade("ETH/USD", 3100);
  EXPECT_EQ(underlying_price_for(client(), "ETHUSD", AssetClass::Crypto), 3100);
}

}  // namespace
}  // namespace vavev_aziz::alpaca
