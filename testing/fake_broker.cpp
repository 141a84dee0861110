/*
 * Stands in for a broker's HTTP API on loopback so tests can run the program against it. A server
 * thread hands every request to one handler, which records it and answers under the state's mutex.
 * The answer is chosen in order: a canned reply the test set for that method and path, then the
 * built-in account, positions, clock and order routes, then market data from the trades and quotes
 * the test set. Setters and readers take the same mutex, so a test can change answers while
 * requests arrive. Construction waits until the server is running, and destruction stops it and
 * joins its thread.
 */
#include "fake_broker.hpp"

#include <zlib.h>

#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace tovra::testing {
namespace {

// Compares header names ASCII letter by letter without regard to case; the unsigned char cast
// keeps bytes above 127 valid input for tolower.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A window of 15 + 16 makes zlib write a gzip wrapper instead of a zlib one. The buffer is
// deflateBound plus 32 spare bytes so that one deflate call with Z_FINISH can finish, and the
// string is then cut to total_out.
std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// "%2F" back to "/" in a symbol taken from a path.
std::string decode_slashes(std::string s) {
  // Only the upper-case "%2F" is turned back, so "BTC%2FUSD" becomes "BTC/USD" while "%2f" stays
  // as it is.
  for (std::size_t at; (at = s.find("%2F")) != std::string::npos;)
    s.replace(at, 3, 1, '/');
  return s;
}

// The error body used by every 404 the fake returns itself.
Json not_found() {
  return Json{{"code", 40410000}, {"message", "not found"}};
}

}  // namespace

// Gives the first header whose name matches in any case, or an empty string when there is none;
// has_header tells an absent header from an empty one.
std::string Recorded::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_letters(key, name)) return value;
  return {};
}

bool Recorded::has_header(std::string_view name) const {
  for (const auto& h : headers)
    if (same_letters(h.first, name)) return true;
  return false;
}

// Kept behind a pointer so the request handler can hold a raw pointer to it. The mutex guards the
// recorded requests, the canned replies and all of the account, position, price and order data.
struct FakeBroker::State {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool tls = false;

  mutable std::mutex mutex;
  std::vector<Recorded> requests;
  // Keyed by method and decoded path; an entry here wins over every built-in route.
  std::map<std::pair<std::string, std::string>, Reply> replies;
  Json account = default_account();
  Json positions = Json::array();
  std::map<std::string, double> trades;
  // Per option symbol, first the bid and then the ask, each optional so that one side of the quote
  // can be left out.
  std::map<std::string, std::pair<std::optional<double>, std::optional<double>>> quotes;
  // Kept in placement order; GET /v2/orders lists them newest first.
  std::vector<Json> orders;  // as the broker lists them back

  Reply answer(const httplib::Request& req);
  Reply market(const std::string& path, const httplib::Request& req);
  Reply place(const std::string& body);
};

namespace {

Reply json_reply(const Json& body, int status = 200) {
  return Reply(status, body.dump());
}

}  // namespace

// Runs with the mutex held. raw_path keeps the target before '?' undecoded, so an encoded "%2F"
// inside a symbol is still there for market to split the path on.
Reply FakeBroker::State::answer(const httplib::Request& req) {
  const std::string raw_path = req.target.substr(0, req.target.find('?'));
  if (auto it = replies.find({req.method, req.path}); it != replies.end()) return it->second;
  if (req.method == "GET" && req.path == "/v2/account") return json_reply(account);
  if (req.method == "GET" && req.path == "/v2/positions") return json_reply(positions);
  // The same clock every time: market open on a fixed day.
  if (req.method == "GET" && req.path == "/v2/clock")
    return json_reply(Json{{"timestamp", "2025-01-17T10:30:00.000000-05:00"},
                           {"is_open", true},
                           {"next_open", "2025-01-21T09:30:00-05:00"},
                           {"next_close", "2025-01-17T16:00:00-05:00"}});
  if (req.method == "GET" && req.path == "/v2/orders") {
    Json list = Json::array();
    for (auto it = orders.rbegin(); it != orders.rend(); ++it)
      list.push_back(*it);
    return json_reply(list);
  }
  if (req.method == "POST" && req.path == "/v2/orders") return place(req.body);
  // Any GET not matched above is treated as a market-data request, which answers 404 when nothing
  // matches it.
  if (req.method == "GET") return market(raw_path, req);
  return json_reply(not_found(), 404);
}

// Each data route looks its symbol up in the trades or quotes the test set. The symbols parameter
// is used whole as one key, so a request naming several symbols finds nothing.
Reply FakeBroker::State::market(const std::string& raw_path, const httplib::Request& req) {
  const std::string symbols = req.get_param_value("symbols");
  auto trade_of = [this](const std::string& symbol) -> std::optional<Json> {
    auto it = trades.find(symbol);
    if (it == trades.end()) return std::nullopt;
    return Json{{"t", "2025-01-17T15:29:58.123Z"}, {"x", "V"}, {"p", it->second}, {"s", 100}};
  };
  const std::string stocks = "/v2/stocks/", latest = "/trades/latest";
  // The length check demands a non-empty symbol: "/v2/stocks/AAPL/trades/latest" gives "AAPL",
  // while "/v2/stocks//trades/latest" falls through to 404.
  if (raw_path.starts_with(stocks) && raw_path.ends_with(latest) &&
      raw_path.size() > stocks.size() + latest.size()) {
    const std::string symbol = decode_slashes(
        raw_path.substr(stocks.size(), raw_path.size() - stocks.size() - latest.size()));
    auto trade = trade_of(symbol);
    if (!trade) return json_reply(not_found(), 404);
    return json_reply(Json{{"symbol", symbol}, {"trade", *trade}});
  }
  if (raw_path == "/v1beta1/options/snapshots") {
    Json snapshots = Json::object();
    Json one = Json::object();
    if (auto q = quotes.find(symbols); q != quotes.end()) {
      Json quote = Json::object();
      // Ask and bid prices appear only when set; the sizes and time are fixed.
      if (q->second.second) quote["ap"] = *q->second.second;
      quote["as"] = 5;
      if (q->second.first) quote["bp"] = *q->second.first;
      quote["bs"] = 3;
      quote["t"] = "2025-01-17T15:29:59.5Z";
      one["latestQuote"] = std::move(quote);
    }
    if (auto trade = trade_of(symbols)) one["latestTrade"] = *trade;
    // With neither a quote nor a trade the symbol is left out, and an empty snapshots object is
    // returned.
    if (!one.empty()) snapshots[symbols] = one;
    return json_reply(Json{{"snapshots", snapshots}});
  }
  if (raw_path == "/v1beta1/options/trades/latest" ||
      raw_path == "/v1beta3/crypto/us/latest/trades") {
    Json keyed = Json::object();
    if (auto trade = trade_of(symbols)) keyed[symbols] = *trade;
    return json_reply(Json{{"trades", keyed}});
  }
  return json_reply(not_found(), 404);
}

Reply FakeBroker::State::place(const std::string& body) {
  // Parsing does not throw: text that does not parse is not an object, so it gets the 422 as well.
  Json order = Json::parse(body, nullptr, false);
  if (!order.is_object() || !order.contains("client_order_id"))
    return json_reply(Json{{"code", 40010001}, {"message", "invalid order request"}}, 422);
  Json placed = Json::object();
  // The suffix is the 1-based count of orders accepted so far, so each id is distinct.
  placed["id"] = "61e69015-8549-4bfd-b9c3-01e75843f47d-" + std::to_string(orders.size() + 1);
  placed["client_order_id"] = order["client_order_id"];
  placed["created_at"] = "2025-01-17T15:30:00.000000Z";
  // Listed keys missing from the request are stored as null.
  for (const char* key : {"symbol", "qty", "notional", "side", "type", "time_in_force",
                          "limit_price", "order_class", "legs"})
    placed[key] = order.contains(key) ? order[key] : Json(nullptr);
  // Every order starts accepted and unfilled; only set_order_status changes that.
  placed["filled_qty"] = "0";
  placed["filled_avg_price"] = nullptr;
  placed["status"] = "accepted";
  orders.push_back(placed);
  return json_reply(placed);
}

namespace {

// Recording and choosing the answer happen under the lock; the delay and the writing happen after
// it, so a slow reply does not hold up other requests or the test's setters.
void respond(FakeBroker::State& state, const httplib::Request& req, httplib::Response& res) {
  Reply reply;
  {
    std::lock_guard lock(state.mutex);
    Recorded r{req.method, req.target, req.path, {}, req.body};
    for (const auto& h : req.headers)
      r.headers.emplace_back(h.first, h.second);
    state.requests.push_back(std::move(r));
    reply = state.answer(req);
  }
  std::this_thread::sleep_for(reply.delay);
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers)
    res.set_header(k, v);
  // A gzip reply sends the body compressed, with its Content-Encoding header set.
  if (reply.gzip) {
    // A type httplib does not compress again on its own.
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(reply.body), "application/octet-stream");
  } else {
    res.set_content(reply.body, reply.content_type);
  }
}

}  // namespace

void FakeBroker::serve(std::unique_ptr<httplib::Server> server) {
  state_->server = std::move(server);
  auto handler = [state = state_.get()](const httplib::Request& req, httplib::Response& res) {
    respond(*state, req, res);
  };
  // Route handlers, not a pre-routing one: only they see the request body.
  state_->server->Get(".*", handler).Post(".*", handler).Put(".*", handler);
  state_->server->Delete(".*", handler).Patch(".*", handler);
  state_->port = state_->server->bind_to_any_port("127.0.0.1");
  state_->thread = std::thread([server = state_->server.get()] { server->listen_after_bind(); });
  // A stop before the accept loop runs would be lost and the join would wait for ever.
  while (!state_->server->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBroker::FakeBroker() : state_(std::make_unique<State>()) {
  serve(std::make_unique<httplib::Server>());
}

// Same as the plain server, but serving HTTPS with the given certificate and key files; url() then
// reports https.
FakeBroker::FakeBroker(const Tls& tls) : state_(std::make_unique<State>()) {
  state_->tls = true;
  serve(std::make_unique<httplib::SSLServer>(tls.certificate_file.c_str(), tls.key_file.c_str()));
}

FakeBroker::~FakeBroker() {
  stop();
}

// Does nothing once the thread has been joined, so stop followed by the destructor is fine.
void FakeBroker::stop() {
  if (!state_->thread.joinable()) return;
  state_->server->stop();
  state_->thread.join();
}

int FakeBroker::port() const {
  return state_->port;
}

std::string FakeBroker::url() const {
  return (state_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(state_->port);
}

void FakeBroker::reply(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies[{method, path}] = std::move(reply);
}

void FakeBroker::set_account(Json account) {
  std::lock_guard lock(state_->mutex);
  state_->account = std::move(account);
}

void FakeBroker::set_positions(Json positions) {
  std::lock_guard lock(state_->mutex);
  state_->positions = std::move(positions);
}

void FakeBroker::set_trade(const std::string& symbol, double price) {
  std::lock_guard lock(state_->mutex);
  state_->trades[symbol] = price;
}

// Sets both sides of the quote.
void FakeBroker::set_quote(const std::string& option_symbol, double bid, double ask) {
  set_quote(option_symbol, std::optional<double>(bid), std::optional<double>(ask));
}

void FakeBroker::set_quote(const std::string& option_symbol, std::optional<double> bid,
                           std::optional<double> ask) {
  std::lock_guard lock(state_->mutex);
  state_->quotes[option_symbol] = {bid, ask};
}

void FakeBroker::clear_prices() {
  std::lock_guard lock(state_->mutex);
  state_->trades.clear();
  state_->quotes.clear();
}

// Changes every recorded order with this client id; an empty average price is stored as null.
void FakeBroker::set_order_status(const std::string& client_order_id, const std::string& status,
                                  const std::string& filled_qty,
                                  const std::string& filled_avg_price) {
  std::lock_guard lock(state_->mutex);
  for (Json& o : state_->orders) {
    if (o["client_order_id"] != client_order_id) continue;
    o["status"] = status;
    o["filled_qty"] = filled_qty;
    o["filled_avg_price"] = filled_avg_price.empty() ? Json(nullptr) : Json(filled_avg_price);
  }
}

// A copy, so the test reads it without holding the lock.
std::vector<Recorded> FakeBroker::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// The bodies the client posted, parsed again from the record, not the broker's listing; one that
// did not parse is kept as a discarded value.
std::vector<Json> FakeBroker::orders() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Json> bodies;
  for (const Recorded& r : state_->requests)
    if (r.method == "POST" && r.path == "/v2/orders")
      bodies.push_back(Json::parse(r.body, nullptr, false));
  return bodies;
}

// A 100000-equity account with options level 3; most money amounts are strings.
Json FakeBroker::default_account() {
  return Json{{"id", "904837e3-3b76-47ec-b432-046db621571b"},
              {"account_number", "PA3KX8ZQ2N1V"},
              {"status", "ACTIVE"},
              {"crypto_status", "ACTIVE"},
              {"currency", "USD"},
              {"buying_power", "200000"},
              {"regt_buying_power", "200000"},
              {"options_buying_power", "100000"},
              {"cash", "100000"},
              {"portfolio_value", "100000"},
              {"equity", "100000"},
              {"last_equity", "99850.25"},
              {"options_approved_level", 3},
              {"options_trading_level", 3},
              {"pattern_day_trader", false},
              {"trading_blocked", false},
              {"transfers_blocked", false},
              {"account_blocked", false},
              {"created_at", "2024-06-03T14:02:11.482Z"},
              {"shorting_enabled", true},
              {"multiplier", "2"},
              {"daytrade_count", 0}};
}

}  // namespace tovra::testing
