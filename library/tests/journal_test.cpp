// The journal file: the exact lines the writer produces, which lines the reader accepts and
// skips, damage that must not cost more than the damaged line, and the fold into trades.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "reference_journal_reader.hpp"
#include "scratch.hpp"
#include "vavev_aziz/journal.hpp"

namespace vavev_aziz {
namespace {

namespace fs = std::filesystem;

// Test fixture. Each test works in the base's `scratch` directory, and the journal sits two
// folders below it. The first append in a test must therefore create those folders itself, while
// `write` creates them for files built by hand.
class JournalFile : public tovra::testing::Scratch {
 protected:
  // The nested path is what lets `AppendReportsAFolderItCannotCreate` and
  // `MissingFileOrFolderReadsEmpty` put a file or a folder where a folder or the journal is
  // expected.
  fs::path path() const { return scratch.path() / "state" / "paper" / "journal.jsonl"; }
  // Each call builds a new Journal over the same path. Every read in a test therefore starts from
  // the file, not from a Journal object the test kept.
  Journal journal() const { return Journal(path()); }

  // The default `ofstream` mode truncates, so this replaces the whole file. Binary mode keeps
  // "\r\n", lone "\r" and invalid bytes exactly as given.
  void write(std::string_view content) const {
    fs::create_directories(path().parent_path());
    std::ofstream(path(), std::ios::binary) << content;
  }
  // Reads the file byte for byte. If the file cannot be opened, nothing is copied and the result
  // is an empty string.
  std::string content() const {
    std::ifstream in(path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The lines the writer gives for these events: the reference form of what was read.
  std::string written(const std::vector<Event>& events) const {
    // Uses a second journal in the scratch root and removes it first, so each call starts from an
    // empty file. Comparing its bytes with `content()` proves that reading and then rewriting
    // changes nothing.
    const Journal other(scratch.path() / "other.jsonl");
    fs::remove(other.path());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    for (const auto& e : events)
      EXPECT_TRUE(other.append(e));
    std::ifstream in(other.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Baseline open that the tests alter one field at a time. `at` has a fractional part, so the
// writer's form "1714000000.5" shows that fractions survive.
OpenEntry open_entry(std::string id) {
  OpenEntry o;
  o.id = std::move(id);
  o.at = 1714000000.5;
  o.symbol = "SPY250117P00450000";
  o.structure = "put_credit_spread";
  o.thesis = "rich skew";
  o.iv_rank = 0.62;
  o.max_loss = 500;
  o.dte = 30;
  o.gate_rule = "options-ask-briefly";
  o.approved_by = "operator";
  o.by = "loop";
  return o;
}

// Close with a fixed time, outcome "profit", no underlying price and an empty note. These come out
// as `"underlying_price":null,"note":""` in the writer's line.
CloseEntry close_entry(std::string id, double pnl) {
  return CloseEntry{std::move(id), 1714100000, pnl, "profit", std::nullopt, ""};
}

// Fill with status "filled" and average price 1.25. `actual_credit` is unset and is written as
// null.
FillEntry fill_entry(std::string id, double filled, double intended) {
  return FillEntry{std::move(id), 1714000100, "filled", filled, intended, 1.25, std::nullopt, ""};
}

// A minimal open that the reader accepts. Every key it leaves out takes its default, as
// `ValuesAndDefaults` checks: `by` becomes "unknown" and `exit` false.
constexpr std::string_view kOpenLine =
    R"({"event":"open","id":"a","at":1,"symbol":"SPY","structure":"s","thesis":"t",)"
    R"("gate_rule":"g","approved_by":"rule"})";

// Pins the writer's bytes for every kind of event. Keys come in a fixed order per event, and unset
// optionals are written as null. Doubles always carry a fraction (qty 2 → 2.0, max_loss 500 →
// 500.0), while `dte` is a plain integer (30). The non-finite numbers (a NaN `iv`, an infinite
// halt `iv_rank`) become null.
TEST_F(JournalFile, AppendWritesOneExactLinePerEvent) {
  OpenEntry open = open_entry("tovra-1");
  open.thesis = "quote \" backslash \\ \b\t\n\f\r \x01\x1f / \x7f caf\xC3\xA9 \xE2\x80\x94 end";
  open.iv = std::numeric_limits<double>::quiet_NaN();
  open.qty = 2;
  open.exit = true;
  open.closes = "tovra-0";
  // Positional: at, kind, reason, equity, high_water, iv_rank. The infinite iv_rank is written as
  // null.
  HaltEntry halt{1714000000, "drawdown", "drawdown 12%",
                 88000,      100000,     std::numeric_limits<double>::infinity()};
  RefusedEntry refused{"tovra-2", 1714000001, "cli", "AAPL", "no thesis", "denied", "gate"};
  refused.denied_fingerprint = "AAPL|equity|buy|open|b7";  // the owner's no
  refused.denied_until = 1714014401;
  // Each append goes through a fresh Journal and adds exactly one line to the same file.
  ASSERT_TRUE(journal().append({open}));
  ASSERT_TRUE(journal().append({close_entry("tovra-1", -120)}));
  ASSERT_TRUE(journal().append({refused}));
  ASSERT_TRUE(journal().append({fill_entry("tovra-1", 2, 2)}));
  ASSERT_TRUE(journal().append({halt}));
  EXPECT_EQ(content(),
            R"({"event":"open","id":"tovra-1","at":1714000000.5,"symbol":"SPY250117P00450000",)"
            R"("structure":"put_credit_spread","thesis":"quote \" backslash \\ \b\t\n\f\r )"
            R"(\u0001\u001f / )"
            "\x7f caf\xC3\xA9 \xE2\x80\x94 end"
            R"(","iv_rank":0.62,"iv":null,"underlying_price":null,"qty":2.0,"short_delta":null,)"
            R"("credit":null,"max_loss":500.0,"dte":30,"gate_rule":"options-ask-briefly",)"
            R"("approved_by":"operator","by":"loop","exit":true,"closes":"tovra-0"})"
            "\n"
            R"({"event":"close","id":"tovra-1","at":1714100000.0,"realized_pnl":-120.0,)"
            R"("outcome":"profit","underlying_price":null,"note":""})"
            "\n"
            R"({"event":"refused","id":"tovra-2","at":1714000001.0,"by":"cli","symbol":"AAPL",)"
            R"("thesis":"no thesis","verdict":"denied","gate_rule":"gate",)"
            R"("denied_fingerprint":"AAPL|equity|buy|open|b7","denied_until":1714014401.0})"
            "\n"
            R"({"event":"fill","id":"tovra-1","at":1714000100.0,"status":"filled",)"
            R"("filled_qty":2.0,"intended_qty":2.0,"avg_price":1.25,"actual_credit":null,)"
            R"("note":""})"
            "\n"
            R"({"event":"halted","at":1714000000.0,"kind":"drawdown","reason":"drawdown 12%",)"
            R"("equity":88000.0,"high_water":100000.0,"iv_rank":null})"
            "\n");

  // Everything written reads back as written.
  const auto events = journal().events();
  // All five lines read back in file order. The values written as null come back as empty
  // optionals, not as NaN or infinity.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].open()->thesis, open.thesis);
  EXPECT_EQ(events[0].open()->closes, "tovra-0");
  EXPECT_FALSE(events[0].open()->iv);
  EXPECT_FALSE(events[4].halted()->iv_rank);
  // Rewriting what was read gives the file's bytes exactly, so reading a line in the writer's form
  // loses nothing.
  EXPECT_EQ(written(events), content());
}

// A non-finite required number is still appended, written as null. Because `realized_pnl` is
// required, the reader then skips those two lines, and only "c" is left.
TEST_F(JournalFile, NotFiniteRequiredNumberLosesOnlyThatLine) {
  ASSERT_TRUE(journal().append({close_entry("a", std::numeric_limits<double>::quiet_NaN())}));
  ASSERT_TRUE(journal().append({close_entry("b", -std::numeric_limits<double>::infinity())}));
  ASSERT_TRUE(journal().append({close_entry("c", 5)}));
  EXPECT_NE(content().find(R"("realized_pnl":null)"), std::string::npos);
  const auto events = journal().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].close()->id, "c");
}

// An invalid byte in a text does not fail the append. It is replaced in the written line, and the
// read-back thesis holds the three replacement bytes in its place.
TEST_F(JournalFile, InvalidUtf8TextIsReplacedNotThrown) {
  OpenEntry open = open_entry("a");
  open.thesis = "bad \xff byte";
  ASSERT_TRUE(journal().append({open}));
  const auto events = journal().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].open()->thesis, "bad \xEF\xBF\xBD byte");
}

// `write("")` makes `path()` a regular file, so no folder can be created below it. The append
// returns a false result carrying a set error instead of throwing.
TEST_F(JournalFile, AppendReportsAFolderItCannotCreate) {
  write("");
  const Journal blocked(path() / "below-a-file" / "journal.jsonl");
  auto done = blocked.append({close_entry("a", 1)});
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error());
}

// With neither file nor folder, every query comes back empty.
TEST_F(JournalFile, MissingFileOrFolderReadsEmpty) {
  EXPECT_TRUE(journal().events().empty());
  EXPECT_TRUE(journal().trades().empty());
  EXPECT_TRUE(journal().open_trades().empty());
  EXPECT_TRUE(journal().exits_awaiting_close().empty());
  // This makes `journal.jsonl` itself a directory. Reading it must still give empty results.
  fs::create_directories(path());
  EXPECT_TRUE(journal().events().empty());
  EXPECT_TRUE(journal().trades().empty());
}

// `why` is printed when a case fails, and `line` is the middle line of a three-line file.
struct LineCase {
  std::string_view why;
  std::string line;
  std::string_view tag;  // empty: the line is skipped
};

// Each line stands between two good lines, which must be read whatever the middle one holds.
TEST_F(JournalFile, LinesReadOrSkipped) {
  // Puts a key "x" holding 126 nested arrays before the rest of the open's keys; `substr(1)` drops
  // `kOpenLine`'s opening brace. With the outer object that makes 127 levels, which is read.
  // `deep_bad` reaches 128 levels and is skipped.
  const std::string good = std::string(kOpenLine);
  const std::string deep_ok = R"({"x":)" + std::string(126, '[') + std::string(126, ']') + "," +
                              std::string(kOpenLine.substr(1));
  const std::string deep_bad = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "," +
                               std::string(kOpenLine.substr(1));
  // Unclosed prefix of the array form of a close: tag, id, at, realized_pnl, outcome,
  // underlying_price. One further element, the note, is allowed, and two more is too long.
  const std::string close6 = R"(["close","a",1,-5.5,"stopped",null)";
  // Array open: tag, id, at, symbol, structure, thesis, then eight nulls for the optional numbers
  // in the writer's key order (iv_rank through dte). It ends in a comma so the cases can append
  // gate_rule and approved_by, then optionally by, then exit and closes.
  const std::string open15 =
      R"(["open","a",1,"SPY","s","t",null,null,null,null,null,null,null,null,)";
  // Cases before the blank line must read with the given tag, and those after it must be skipped.
  // Key order is free and unknown keys are ignored even when repeated, but a known key or the tag
  // given twice skips the line. A null for a defaulted key also skips the line rather than taking
  // the default.
  const std::vector<LineCase> cases = {
      {"writer's form", good, "open"},
      {"event last, keys shuffled",
       R"({"approved_by":"rule","gate_rule":"g","thesis":"t","structure":"s","symbol":"SPY",)"
       R"("at":1,"id":"a","event":"open"})",
       "open"},
      {"unknown key with nested value, twice",
       R"({"event":"close","x":{"y":[1,{"z":null}]},"id":"a","at":1,"realized_pnl":2,)"
       R"("outcome":"o","x":"again"})",
       "close"},
      {"escaped tag", R"({"event":"\u0063lose","id":"a","at":1,"realized_pnl":2,"outcome":"o"})",
       "close"},
      {"blanks around and a trailing carriage return", "  \t" + std::string(kOpenLine) + " \r",
       "open"},
      {"halted", R"({"event":"halted","at":1,"kind":"k","reason":"r","equity":1,"high_water":2})",
       "halted"},
      {"nesting of 127 levels", deep_ok, "open"},
      {"a byte order mark first", "\xEF\xBB\xBF " + good, "open"},
      {"an exponent of twenty digits",
       R"({"event":"close","id":"a","at":0e99999999999999999999,"realized_pnl":2,"outcome":"o"})",
       "close"},
      {"array close without note", close6 + "]", "close"},
      {"array close with note", close6 + R"(,"n"])", "close"},
      {"array open stopping after approved_by", open15 + R"("g","rule"])", "open"},
      {"array open stopping after by", open15 + R"("g","rule","cli"])", "open"},
      {"array open, full", open15 + R"("g","rule","cli",true,"b"])", "open"},
      {"array fill without note", R"(["fill","a",1,"filled",1,1,null,null])", "fill"},
      {"array refused", R"(["refused","a",1,"cli","SPY","t","denied","g"])", "refused"},
      {"array halted", R"(["halted",1,"k","r",1,2,null])", "halted"},

      {"tag with a capital", R"({"event":"Close","id":"a","at":1,"realized_pnl":2,"outcome":"o"})",
       ""},
      {"tag a number", R"({"event":3,"id":"a","at":1,"realized_pnl":2,"outcome":"o"})", ""},
      {"no tag", R"({"id":"a","at":1,"realized_pnl":2,"outcome":"o"})", ""},
      {"tag twice",
       R"({"event":"close","event":"close","id":"a","at":1,"realized_pnl":2,"outcome":"o"})", ""},
      {"two objects", good + good, ""},
      {"trailing text", good + " x", ""},
      {"NUL after the value", good + std::string("\0 x", 3), ""},
      {"a text in an array followed by a colon",
       R"({"event":"close","id":"a","at":1,"realized_pnl":2,"outcome":"o","x":["{y":[1]}]})", ""},
      {"bare value", R"("open")", ""},
      {"a byte order mark after a blank", " \xEF\xBB\xBF" + good, ""},
      {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + good, ""},
      {"null line", "null", ""},
      {"known key twice",
       R"({"event":"open","symbol":"X","id":"a","at":1,"symbol":"SPY","structure":"s",)"
       R"("thesis":"t","gate_rule":"g","approved_by":"rule"})",
       ""},
      {"required key missing",
       R"({"event":"open","at":1,"symbol":"SPY","structure":"s","thesis":"t","gate_rule":"g",)"
       R"("approved_by":"rule"})",
       ""},
      {"required key null",
       R"({"event":"close","id":"a","at":1,"realized_pnl":null,"outcome":"o"})", ""},
      {"defaulted key null",
       R"({"event":"refused","id":"a","at":1,"by":null,"symbol":"S","thesis":"t",)"
       R"("verdict":"denied","gate_rule":"g"})",
       ""},
      {"number given as text",
       R"({"event":"close","id":"a","at":"1","realized_pnl":2,"outcome":"o"})", ""},
      {"text given as number", R"({"event":"close","id":7,"at":1,"realized_pnl":2,"outcome":"o"})",
       ""},
      {"exit as text", good.substr(0, good.size() - 1) + R"(,"exit":"false"})", ""},
      {"dte with a fraction", good.substr(0, good.size() - 1) + R"(,"dte":30.0})", ""},
      {"dte negative", good.substr(0, good.size() - 1) + R"(,"dte":-1})", ""},
      {"dte minus zero", good.substr(0, good.size() - 1) + R"(,"dte":-0})", ""},
      {"dte beyond 32 bits", good.substr(0, good.size() - 1) + R"(,"dte":4294967296})", ""},
      {"nesting of 128 levels", deep_bad, ""},
      {"array close too short", R"(["close","a",1,-5.5,"stopped"])", ""},
      {"array close too long", close6 + R"(,"n",1])", ""},
      {"array open stopping inside the optional keys", R"(["open","a",1,"SPY","s","t",null,null])",
       ""},
      {"array refused without by", R"(["refused","a",1,"SPY","t","denied","g"])", ""},
      {"array halted without iv_rank", R"(["halted",1,"k","r",1,2])", ""},
      {"array with null for a defaulted key", open15 + R"("g","rule",null])", ""},
      {"empty array", "[]", ""},
      {"array of an unknown tag", R"(["opened","a"])", ""},
      {"invalid UTF-8 inside a text",
       "{\"event\":\"close\",\"id\":\"a\xff\",\"at\":1,\"realized_pnl\":2,\"outcome\":\"o\"}", ""},
      {"invalid UTF-8 in an unknown key",
       "{\"event\":\"close\",\"id\":\"a\",\"at\":1,\"realized_pnl\":2,\"outcome\":\"o\",\"\xc3\":"
       "1}",
       ""},
      {"number out of range",
       R"({"event":"close","id":"a","at":1e400,"realized_pnl":2,"outcome":"o"})", ""},
  };
  // Each case stands between two good lines. The count checks that a bad middle line costs itself
  // and never a neighbour: 2 events when it is skipped, 3 when it is read.
  for (const auto& c : cases) {
    const std::string bytes = good + "\n" + c.line + "\n" + good + "\n";
    write(bytes);
    // Checked for skipped and read cases alike, before the event count is asserted.
    EXPECT_EQ(journal_format::first_disagreement(bytes), std::nullopt) << c.why;
    const auto events = journal().events();
    const std::size_t expected = c.tag.empty() ? 2 : 3;
    ASSERT_EQ(events.size(), expected) << c.why;
    if (!c.tag.empty()) {
      EXPECT_EQ(events[1].tag(), c.tag) << c.why;
    }
  }
}

// Lines laid out as the writer writes them are read by a faster path: it must judge every
// value as any other line's, and hand what it cannot settle to the general reader.
TEST_F(JournalFile, LinesInTheWritersLayoutReadAsAnyOther) {
  // Builds the writer's own line for an open and drops the trailing "\n". Each case then changes
  // one value inside that layout.
  ASSERT_TRUE(journal().append({open_entry("a")}));
  const std::string line = content().substr(0, content().size() - 1);
  // Replaces the first occurrence of `from`. A pattern that is not found is reported and would
  // otherwise make `replace` throw on npos.
  const auto with = [&line](std::string_view from, std::string_view to) {
    std::string changed = line;
    const auto at = changed.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return changed.replace(at, from.size(), to);
  };
  // 100 nested arrays after `closes`, well inside the 127-level limit, so the line must be read.
  const std::string deep = R"("closes":null,"x":)" + std::string(100, '[') + std::string(100, ']');
  // The writer's layout is held to the same rules as any other line. "-0" is refused for dte but
  // kept for a double, and a 20-digit qty is accepted. Zero with a huge exponent reads as 0, while
  // a text for a number or null for the defaulted `exit` is refused. A second `id` is refused, and
  // so is a 70000-byte thesis holding the invalid escape "\q", though it is read without that
  // escape.
  const std::vector<std::pair<std::string, bool>> cases = {
      // the line, and whether it reads
      {with(R"("dte":30)", R"("dte":0)"), true},
      {with(R"("dte":30)", R"("dte":-0)"), false},
      {with(R"("iv_rank":0.62)", R"("iv_rank":-0)"), true},
      {with(R"("qty":null)", R"("qty":18446744073709551615)"), true},
      {with(R"("max_loss":500.0)", R"("max_loss":0e99999999999999999999)"), true},
      {with(R"("max_loss":500.0)", R"("max_loss":"500")"), false},
      {with(R"("exit":false)", R"("exit":null)"), false},
      {with(R"("closes":null)", R"("closes":null,"x":[1,{"y":null}])"), true},
      {with(R"("closes":null)", R"("closes":null,"id":"b")"), false},
      {with(R"("closes":null)", deep), true},
      {with("rich skew", std::string(70000, 'x')), true},
      {with("rich skew", std::string(70000, 'x') + "\\q"), false},
  };
  for (const auto& [text, readable] : cases) {
    write(text + "\n");
    EXPECT_EQ(journal_format::first_disagreement(text), std::nullopt) << text;
    // One readable open makes exactly one trade, so the trade count stands in for "this line was
    // read".
    EXPECT_EQ(journal().trades().size(), readable ? 1u : 0u) << text;
  }
  // Four accepted variants together, to check the values each one produced.
  write(cases[0].first + "\n" + cases[2].first + "\n" + cases[3].first + "\n" + cases[4].first +
        "\n");
  const auto e = journal().events();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].open()->dte, 0u);
  EXPECT_TRUE(std::signbit(*e[1].open()->iv_rank));
  // 18446744073709551615 (2^64−1) has no exact double. Both the parsed value and this literal
  // round to 2^64, so they compare equal.
  EXPECT_EQ(e[2].open()->qty, 18446744073709551615.0);
  EXPECT_EQ(e[3].open()->max_loss, 0.0);
}

// Keys left out take defaults: by "unknown", exit false, and closes, qty and dte empty. dte
// reaches 4294967295 (2^32−1), one below the 4294967296 refused above. In array closes, a null
// price stays empty and a missing note is "".
TEST_F(JournalFile, ValuesAndDefaultsAsRead) {
  write(
      std::string(kOpenLine) + "\n" +
      R"({"event":"open","id":"b","at":2,"symbol":"S","structure":"s","thesis":"t",)"
      R"("gate_rule":"g","approved_by":"rule","dte":4294967295,"qty":null,"iv_rank":-0})"
      "\n"
      R"(["close","a",1,-5.5,"stopped",null])"
      "\n"
      R"(["close","a",1,-5.5,"stopped",7,"kept"])"
      "\n"
      R"({"event":"refused","id":"r","at":3,"symbol":"S","thesis":"t","verdict":"v","gate_rule":"g"})"
      "\n"
      R"(["open","c",1,"SPY","s","t",null,null,null,null,null,null,null,null,"g","rule"])"
      "\n");
  const auto e = journal().events();
  ASSERT_EQ(e.size(), 6u);
  const OpenEntry& a = *e[0].open();
  EXPECT_EQ(a.at, 1.0);
  EXPECT_EQ(a.by, "unknown");
  EXPECT_FALSE(a.exit);
  EXPECT_FALSE(a.closes);
  EXPECT_FALSE(a.qty);
  EXPECT_FALSE(a.dte);
  EXPECT_EQ(e[1].open()->dte, 4294967295u);
  ASSERT_TRUE(e[1].open()->iv_rank);
  EXPECT_TRUE(std::signbit(*e[1].open()->iv_rank));
  EXPECT_EQ(e[2].close()->note, "");
  EXPECT_FALSE(e[2].close()->underlying_price);
  EXPECT_EQ(e[3].close()->underlying_price, 7.0);
  EXPECT_EQ(e[3].close()->note, "kept");
  // A refused entry without `by` defaults to `proposer_unknown()`, while an open without it gets
  // "unknown".
  EXPECT_EQ(e[4].refused()->by, proposer_unknown());
  EXPECT_EQ(e[5].open()->by, "unknown");
  EXPECT_FALSE(e[5].open()->exit);
}

// "\n" and "\r\n" both end a line, and a last line may end in "\r" with no feed. Blank lines and a
// line of only the bytes shown are skipped, which leaves the three opens.
TEST_F(JournalFile, LineEndingsBlankLinesAndALastLineWithoutFeed) {
  const std::string line(kOpenLine);
  write("\n   \n\t\r\n" + line + "\r\n\xE3\x80\x80\xC2\xA0\n\r\n" + line + "\n" + line + "\r");
  EXPECT_EQ(journal().events().size(), 3u);
  // The "\r" does not split the two objects, so they form one line with trailing text, which is
  // skipped.
  write(line + "\r" + line + "\n");  // a lone carriage return is no line break
  EXPECT_EQ(journal().events().size(), 0u);
}

// One damaged byte costs its own line and nothing else, wherever it stands.
TEST_F(JournalFile, InvalidUtf8CostsOnlyItsLine) {
  const std::string line(kOpenLine);
  write(line + "\n\xff\n" + line + "\n" + line.substr(0, 20) + "\xc3\x28" + line.substr(20) + "\n" +
        line + "\n\xed\xa0\x80\n");
  EXPECT_EQ(journal().events().size(), 3u);
  EXPECT_EQ(journal().trades().size(), 1u);
}

// Cutting the journal anywhere (a crash mid-append) never loses a whole line before the cut.
TEST_F(JournalFile, CutAtEveryByteKeepsEveryWholeLine) {
  // Multibyte ids and a thesis with a newline, which the writer escapes, so the cuts also land
  // inside multibyte sequences and escapes.
  OpenEntry open = open_entry("tovra-\xE2\x80\x94");
  open.thesis = "line\nbreak \xE2\x80\x94 caf\xC3\xA9";
  const std::vector<Event> all = {{open},
                                  {fill_entry("tovra-\xE2\x80\x94", 1, 2)},
                                  {RefusedEntry{"r", 2, "cli", "S", "t", "denied", "g"}},
                                  {close_entry("tovra-\xE2\x80\x94", 12.5)},
                                  {HaltEntry{3, "weekly", "r", 1, 2, 0.5}}};
  const std::string full = written(all);
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    write(full.substr(0, cut));
    const auto events = journal().events();
    // `kept` is the prefix through the last feed before the cut, and `whole` is its count of
    // complete lines. A cut just past the first "\n" at index k (cut = k+1) finds that feed, so
    // `kept` is the first line and `whole` is 1.
    const std::string kept = cut == 0 ? "" : full.substr(0, full.rfind('\n', cut - 1) + 1);
    const auto whole = static_cast<std::size_t>(std::count(kept.begin(), kept.end(), '\n'));
    // One extra event is allowed. A cut just before a feed leaves a complete object without its
    // feed, and that object is read.
    ASSERT_GE(events.size(), whole) << cut;
    ASSERT_LE(events.size(), whole + 1) << cut;
    // The complete lines must be read exactly as written, even when the cut falls inside the line
    // after them.
    EXPECT_EQ(written({events.begin(), events.begin() + static_cast<std::ptrdiff_t>(whole)}), kept)
        << cut;
    // The fold takes whatever is there, and knows how far the lines it read reach: a whole
    // last line that lost only its line feed was read too.
    const auto trades = journal().trades({.name_places = true});
    // The file ends at a feed position, so its last line is whole but lacks only the "\n". `cut >
    // kept.size()` rules out an empty tail, such as cut 0. Only then does `read_through` reach the
    // cut; otherwise it stops at the end of `kept`.
    const bool whole_last = cut < full.size() && full[cut] == '\n' && cut > kept.size();
    EXPECT_EQ(trades.read_through(), whole_last ? cut : kept.size()) << cut;
    // The fold's place must match the journal's own place for the same bytes.
    EXPECT_EQ(trades.place(), journal().place()) << cut;
    // Once the halted line has been read, its `line_start` is its byte offset in the full file,
    // whatever the cut.
    if (trades.last_halt()) {
      EXPECT_EQ(trades.last_halt()->line_start, full.find(R"({"event":"halted")")) << cut;
    }
  }
}

// A fold keeps the owner's refusals still binding at its time, not every one ever journalled,
// knows the latest time the journal holds, and names the places it is asked about from the
// file it reads.
TEST_F(JournalFile, FoldKeepsBindingRefusalsTheLatestTimeAndNamedPlaces) {
  // A refusal at `at` that binds until `until`, with the fingerprint the fold keeps it under.
  const auto no = [](double at, double until) {
    RefusedEntry r{"r", at, "cli", "S", "t", "denied", "g"};
    r.denied_fingerprint = "S|f";
    r.denied_until = until;
    return Event{r};
  };
  // Refusals binding until 200, 300 and 250, with the open placed before the last refusal.
  const std::string lines = written({no(100, 200), no(150, 300), {open_entry("a")}, no(90, 250)});
  write(lines);
  const auto kept = [this](std::optional<double> at) {
    std::vector<double> until;
    const auto trades = journal().trades({.refusals_binding_at = at});
    for (const auto& r : trades.owner_refusals())
      until.push_back(r.until);
    return until;
  };
  // Without a binding time, no refusal is kept. Only `until` decides: at 0, the refusals
  // journalled at 100 and 150 still count, and they stay in file order. At 200, the one binding
  // until 200 drops, so `until` must be later than the time asked.
  EXPECT_EQ(kept(std::nullopt), std::vector<double>{});
  EXPECT_EQ(kept(0), (std::vector<double>{200, 300, 250}));
  EXPECT_EQ(kept(200), (std::vector<double>{300, 250}));
  EXPECT_EQ(kept(300), std::vector<double>{});
  // `latest_at` is the largest `at`, the open's, even though a refusal at 90 comes after it in the
  // file.
  EXPECT_EQ(journal().trades({.refusals_binding_at = 0}).latest_at(), 1714000000.5);

  // `second` is the byte offset where the second line starts. A place pairs an offset with
  // `place_digest` of every byte before it.
  const std::uint64_t second = lines.find('\n') + 1;
  const auto trades = journal().trades({.name_places = true, .places = {second, 1u << 20}});
  EXPECT_EQ(trades.place_at(second),
            (JournalPlace{second, place_digest(std::string_view(lines).substr(0, second))}));
  // 1u << 20 (1048576) lies past the end of this short file, so no place is given for it.
  EXPECT_FALSE(trades.place_at(1u << 20));  // beyond the file
  EXPECT_EQ(trades.place(), (JournalPlace{lines.size(), place_digest(lines)}));
}

// Fold rules. A fill before its open is ignored, and a close for an unknown id makes no trade. A
// second open with a known id changes nothing: the first symbol and exit stay. The latest fill and
// close win, a refusal makes no trade, and trades keep the order of their first opens.
TEST_F(JournalFile, FoldKeepsFirstOpenAndLatestFillAndClose) {
  OpenEntry first = open_entry("a");
  OpenEntry second = open_entry("a");
  second.symbol = "OTHER";
  second.max_loss = 9;
  second.exit = true;
  for (const Event& e : std::vector<Event>{
           {fill_entry("a", 5, 10)},  // before its open: ignored
           {close_entry("ghost", 1)},
           {first},
           {open_entry("b")},
           {second},
           {fill_entry("a", 3, 10)},
           {fill_entry("a", 10, 10)},
           {close_entry("a", 1)},
           {close_entry("a", 2)},
           {RefusedEntry{"b", 2, "cli", "S", "t", "denied", "g"}},
       })
    ASSERT_TRUE(journal().append(e));
  const auto trades = journal().trades();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].id(), "a");
  EXPECT_EQ(trades[0].symbol(), "SPY250117P00450000");
  EXPECT_FALSE(trades[0].exit());
  EXPECT_EQ(trades[0].fill()->filled_qty, 10);
  EXPECT_EQ(trades[0].realized_pnl(), 2);
  EXPECT_EQ(trades[1].id(), "b");
  EXPECT_FALSE(trades[1].fill());
  EXPECT_FALSE(trades[1].closed());
}

// Many orders, with tags the writer would not escape, so the fold cannot size itself ahead and
// its index grows while it runs, past a chunk of trades and past its cache of recent texts:
// every close and fill still finds its own trade.
TEST_F(JournalFile, FoldOfManyOrdersFindsEveryTrade) {
  // The escaped tags make each line depart from the writer's form.
  std::string lines;
  const int orders = 5000;
  for (int i = 0; i < orders; ++i) {
    const std::string id = "tovra-" + std::to_string(i);
    lines += R"({"event":"\u006fpen","id":")" + id +
             R"(","at":1,"symbol":"S","structure":"s","thesis":"t","gate_rule":"g",)"
             R"("approved_by":"rule","max_loss":)" +
             std::to_string(i) + "}\n";
    // At i = 7 this adds a duplicate open and a close for tovra-0 with pnl 0. The last close is
    // for tovra-4992, so orders 4993 to 4999 stay open.
    if (i >= 7) {  // an order seven back: its second open, then its close
      const std::string back = "tovra-" + std::to_string(i - 7);
      lines += R"({"event":"\u006fpen","id":")" + back +
               R"(","at":2,"symbol":"DUP","structure":"s","thesis":"t","gate_rule":"g",)"
               R"("approved_by":"rule"})"
               "\n";
      lines += R"({"event":"close","id":")" + back + R"(","at":3,"outcome":"o","realized_pnl":)" +
               std::to_string(i - 7) + "}\n";
    }
  }
  write(lines);
  const auto trades = journal().trades();
  ASSERT_EQ(trades.size(), static_cast<std::size_t>(orders));
  // Every trade keeps its first open's symbol "S" and `max_loss` i. The later "DUP" opens, which
  // have no max_loss, must change nothing.
  for (int i = 0; i < orders; ++i) {
    const Trade& t = trades[static_cast<std::size_t>(i)];
    ASSERT_EQ(t.id(), "tovra-" + std::to_string(i));
    EXPECT_EQ(t.symbol(), "S");
    EXPECT_EQ(t.max_loss(), i);
    if (i < orders - 7) {
      EXPECT_EQ(t.realized_pnl(), i) << i;
    } else {
      EXPECT_FALSE(t.closed()) << i;
    }
  }
}

// A journal longer than the blocks it is read in: lines cut by a block's end, a line longer
// than a whole block, line feeds with and without carriage returns, no feed after the last.
TEST_F(JournalFile, LinesReadWholeAcrossReadBlocks) {
  std::string lines;
  std::vector<std::size_t> thesis;  // the thesis's size on each line
  // Appends an open with id tovra-N and a thesis of `size` bytes, then records that size for the
  // check.
  const auto add = [&](std::size_t size, std::string_view ending) {
    lines += R"({"event":"open","id":"tovra-)" + std::to_string(thesis.size()) +
             R"(","at":1,"symbol":"S","structure":"s","thesis":")" + std::string(size, 't') +
             R"(","gate_rule":"g","approved_by":"rule"})";
    lines += ending;
    thesis.push_back(size);
  };
  // Fills 3 MiB (3145728 bytes) with lines whose thesis runs from 100 to 1076 bytes, and every
  // third line ends in "\r\n".
  while (lines.size() < (3u << 20)) {
    // Lengths that do not divide a block, so the blocks end at every place in a line.
    add(100 + thesis.size() % 977, thesis.size() % 3 == 0 ? "\r\n" : "\n");
    // `add` raises the size to 2001, so the 1.5-million-byte line is added once.
    if (thesis.size() == 2000) add(1500000, "\n");  // longer than a block
  }
  // A last line with no feed, which must still be read.
  add(10, "");
  write(lines);
  const auto events = journal().events();
  ASSERT_EQ(events.size(), thesis.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_EQ(events[i].open()->id, "tovra-" + std::to_string(i));
    ASSERT_EQ(events[i].open()->thesis.size(), thesis[i]) << i;
  }

  // A line's place counts every byte before it, whichever block it was read in.
  const std::string halt =
      R"({"event":"halted","at":1,"kind":"k","reason":"r","equity":1,"high_water":2})";
  // The "\n" first ends the unterminated last line, so the halt starts at lines.size() + 1.
  // `read_through` then covers the halt and its feed: lines.size() + 1 + halt.size() + 1.
  write(lines + "\n" + halt + "\n");
  const auto trades = journal().trades();
  ASSERT_TRUE(trades.last_halt());
  EXPECT_EQ(trades.last_halt()->line_start, lines.size() + 1);
  EXPECT_EQ(trades.read_through(), lines.size() + halt.size() + 2);
  // The offset returned for the appended halt equals the previous end of the file, which the fold
  // had read all the way through.
  EXPECT_EQ(journal().append_and_locate({HaltEntry{2, "k", "r", 1, 2, {}}}).value(),
            trades.read_through());
}

// A line longer than the journal keeps costs only itself, in the middle or at the end without
// a line feed, and is never held whole; the writer refuses to make one.
TEST_F(JournalFile, ALineTooLongToKeepIsSkipped) {
  constexpr std::size_t kLongest = std::size_t{64} << 20;
  OpenEntry huge = open_entry("huge");
  huge.thesis = std::string(kLongest / 6 + 1, '\x01');  // each written as \u0001
  EXPECT_EQ(journal().append({huge}).error(), std::errc::file_too_large);
  EXPECT_FALSE(fs::exists(path()));

  // Valid JSON padded past the limit by kLongest spaces. It is written once with a feed and once
  // at the end without one, and only `kOpenLine` between them is read.
  const std::string line = R"({"event":"open","id":"huge","at":1,"symbol":"S","structure":"s",)"
                           R"("thesis":"t","gate_rule":"g","approved_by":"rule")" +
                           std::string(kLongest, ' ') + "}";
  write(line);
  std::ofstream(path(), std::ios::binary | std::ios::app) << '\n' << kOpenLine << '\n' << line;
  const auto events = journal().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].open()->id, "a");
}

// A fold keeps texts of any size beyond the lines they came from: 255 bytes and more take a
// longer form, and one longer than the fold's blocks gets a block of its own.
TEST_F(JournalFile, FoldKeepsLongTexts) {
  // The 300-byte id passes the 255-byte mark, and the 300000-byte symbol exceeds the fold's
  // blocks. The close must still find the trade by its long id.
  const std::string long_id(300, 'i');
  OpenEntry first = open_entry(long_id);
  first.symbol = std::string(300000, 'S');
  for (const Event& e : std::vector<Event>{{first}, {open_entry("a")}, {close_entry(long_id, 9)}})
    ASSERT_TRUE(journal().append(e));
  const Trades trades = journal().trades();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(trades[0].id(), long_id);
  EXPECT_EQ(trades[0].symbol(), first.symbol);
  EXPECT_EQ(trades[0].realized_pnl(), 9);
  EXPECT_EQ(trades[1].id(), "a");
}

TEST_F(JournalFile, OpenTradesAndExitsAwaitingClose) {
  // An exit order naming `closes`, or naming none when `closes` is nullopt, with its own symbol so
  // the gaps can be told apart.
  auto exit_of = [](std::string id, std::optional<std::string> closes) {
    OpenEntry e = open_entry(std::move(id));
    e.exit = true;
    e.closes = std::move(closes);
    e.symbol = "X-" + e.id;
    return e;
  };
  for (const Event& e : std::vector<Event>{
           {open_entry("awaiting")},  // open: no fill yet
           {open_entry("partial")},   // open: partly filled
           {fill_entry("partial", 1, 3)},
           {open_entry("rejected")},  // not open: filled with nothing
           {fill_entry("rejected", 0, 3)},
           {open_entry("closed-unfilled")},  // not open: it has a result
           {close_entry("closed-unfilled", 0)},
           {open_entry("target")},
           {fill_entry("target", 1, 1)},
           {exit_of("x-named", "target")},  // listed while target has no close
           {fill_entry("x-named", 1, 1)},
           {exit_of("x-done", "closed-unfilled")},  // target already closed: not listed
           {fill_entry("x-done", 1, 1)},
           {exit_of("x-ghost", "nowhere")},  // target unknown: not listed
           {fill_entry("x-ghost", 1, 1)},
           {exit_of("x-free", std::nullopt)},  // named none: listed, even once closed
           {fill_entry("x-free", 2, 2)},
           {close_entry("x-free", 5)},
           {exit_of("x-unfilled", "target")},  // no fill: not listed
           {exit_of("x-zero", "target")},      // filled with nothing: not listed
           {fill_entry("x-zero", 0, 1)},
       })
    ASSERT_TRUE(journal().append(e));

  // Here, open means not an exit, not closed, and not filled with zero. "target" stays open
  // although its fill is complete, and "x-unfilled" is missing although it has no fill.
  const Trades open = journal().open_trades();
  std::vector<std::string> open_ids;
  for (const auto& t : open)
    open_ids.emplace_back(t.id());
  EXPECT_EQ(open_ids, (std::vector<std::string>{"awaiting", "partial", "target"}));
  // The fold cut down to its open trades finds them at their new places, and only them.
  EXPECT_EQ(open.find("target"), &open[2]);
  EXPECT_EQ(open.find("rejected"), nullptr);

  // Filled exits whose named target is still unclosed, or which name no target. `at` is the exit's
  // open time.
  auto gaps = journal().exits_awaiting_close();
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].exit_id, "x-named");
  EXPECT_EQ(gaps[0].symbol, "X-x-named");
  EXPECT_EQ(gaps[0].closes, "target");
  EXPECT_TRUE(gaps[0].named);
  EXPECT_EQ(gaps[0].at, 1714000000.5);
  EXPECT_EQ(gaps[1].exit_id, "x-free");
  EXPECT_FALSE(gaps[1].closes);
  EXPECT_FALSE(gaps[1].named);

  // Once "target" has a close, "x-named" no longer waits, but "x-free" does.
  ASSERT_TRUE(journal().append({close_entry("target", 3)}));
  gaps = journal().exits_awaiting_close();
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_EQ(gaps[0].exit_id, "x-free");
}

// `effective_max_loss` scales `max_loss` by filled over intended. 3 of 10 on 500 gives 150, and a
// negative -100 at 5 of 10 gives -50. An overfill is capped at the full 500. Zero or negative
// filled, or intended at or below zero, gives 0. Without a fill the full max_loss stands, and
// without max_loss the result is empty.
TEST(EffectiveMaxLoss, ScalesByTheFilledFraction) {
  struct Case {
    std::optional<double> max_loss;
    std::optional<std::pair<double, double>> fill;  // filled, intended
    std::optional<double> expected;
  };
  const Case cases[] = {
      {500, std::nullopt, 500},
      {500, {{3, 10}}, 150},
      {500, {{12, 10}}, 500},
      {500, {{5, 0}}, 0},
      {500, {{5, -1}}, 0},
      {500, {{-2, 10}}, 0},
      {500, {{0, 10}}, 0},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, {{3, 10}}, std::nullopt},
      {-100, {{5, 10}}, -50},
  };
  for (const auto& c : cases) {
    OpenEntry open = open_entry("a");
    open.max_loss = c.max_loss;
    // A fold built in memory with `add`, with no journal file involved.
    Trades t;
    t.add({open});
    if (c.fill) t.add({fill_entry("a", c.fill->first, c.fill->second)});
    EXPECT_EQ(t[0].effective_max_loss(), c.expected);
  }
}

}  // namespace
}  // namespace vavev_aziz
