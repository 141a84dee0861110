// The journal's entries, each kind built in one place, and the one conversion between the
// survival layer's halt and the journal's copy of it (the journal knows nothing of the survival
// layer, so the conversion lives here, above both).
#include "pipeline_entries.hpp"

namespace vavev_aziz {
namespace entries {

// The quantity comes only from the first leg. It is left unset when there are no legs or when that
// leg's qty is not above zero, so a qty of 0 or NaN journals none. `exit` is worked out again from
// the order rather than taken from the caller.
OpenEntry open(const Order& order, const Context& context, const Approval& approval,
               std::string_view rule, std::optional<std::string> closes) {
  const bool exit = order.reduces_risk();
  std::optional<double> qty;
  if (!order.legs.empty() && order.legs.front().qty > 0) qty = order.legs.front().qty;
  return OpenEntry{
      .id = order.client_order_id,
      .at = context.now,
      .symbol = order.symbol,
      .structure = context.structure,
      .thesis = order.thesis,
      .iv_rank = context.iv_rank,
      .iv = context.iv,
      .underlying_price = context.underlying_price,
      .qty = qty,
      .short_delta = context.short_delta,
      .credit = context.credit,
      .max_loss = context.max_loss,
      .dte = context.dte,
      .gate_rule = std::string(rule),
      .approved_by = std::string(word(approval.granted_by)),
      .by = context.by,
      .exit = exit,
      .closes = std::move(closes),
  };
}

RefusedEntry refused(const Order& order, const Context& context, std::string_view outcome,
                     std::string_view label, std::string_view reason,
                     const std::optional<std::pair<std::string, double>>& denied) {
  // `denied` is split into two optionals that are always both set or both empty. When the order
  // has no thesis, the reason takes its place, so the row is never without an explanation.
  return RefusedEntry{
      .id = order.client_order_id,
      .at = context.now,
      .by = context.by,
      .symbol = order.symbol,
      .thesis = std::string(order.thesis.empty() ? reason : std::string_view(order.thesis)),
      .verdict = std::string(outcome),
      .gate_rule = std::string(label),
      .denied_fingerprint = denied ? std::optional(denied->first) : std::nullopt,
      .denied_until = denied ? std::optional(denied->second) : std::nullopt,
  };
}

// The journalled word is passed separately from `status.status`, so the journal can store a word
// that differs from the broker's: "canceled" for "cancelled", or "partial" for "partially_filled".
FillEntry fill(const BrokerStatus& status, std::string_view word, double at, std::string note) {
  return FillEntry{
      .id = status.client_order_id,
      .at = at,
      .status = std::string(word),
      .filled_qty = status.filled_qty,
      .intended_qty = status.qty,
      .avg_price = status.avg_price,
      .actual_credit = status.actual_credit,
      .note = std::move(note),
  };
}

}  // namespace entries

// Every field except `journal_offset` is copied, because the journal line holds no offset of its
// own; `halt_of` takes it back from the caller.
HaltEntry halt_entry(const Halt& halt) {
  return HaltEntry{
      .at = halt.at,
      .kind = halt.kind,
      .reason = halt.reason,
      .equity = halt.equity,
      .high_water = halt.high_water,
      .iv_rank = halt.iv_rank,
  };
}

Halt halt_of(const HaltEntry& entry, std::optional<std::uint64_t> journal_offset) {
  return Halt{
      .at = entry.at,
      .kind = entry.kind,
      .reason = entry.reason,
      .equity = entry.equity,
      .high_water = entry.high_water,
      .iv_rank = entry.iv_rank,
      .journal_offset = journal_offset,
  };
}

JournalHalts journal_halts(const Trades& trades) {
  JournalHalts journal;
  // Only the last written halt carries its line start as an offset. `latest` gets none, so
  // comparisons by place can only use `last_written`.
  if (const auto& last = trades.last_halt())
    journal.last_written = halt_of(last->halt, last->line_start);
  if (const auto& latest = trades.latest_halt()) journal.latest = halt_of(*latest);
  // `read` is where this read of the journal ended; `named` holds the places recorded with
  // digests, which `place_at` searches after `read`.
  journal.read = trades.place();
  journal.named = trades.named_places();
  return journal;
}

}  // namespace vavev_aziz
