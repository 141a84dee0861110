// The journal's entries as the proposal road and the records after it write them: each kind is
// built in one place here, field by field by name, so a field added to an entry cannot slide a
// value into its neighbour's place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vavev_aziz/pipeline.hpp"

namespace vavev_aziz::entries {

// The open entry of an approved order, journalled before it is sent; `closes` names the trade
// an exit closes, when that is unambiguous.
OpenEntry open(const Order& order, const Context& context, const Approval& approval,
               std::string_view rule, std::optional<std::string> closes);

// The refused entry: the outcome code and the `gate_rule` label; the thesis is the order's, or
// the reason when the order has none. For the owner's no, `denied` is the fingerprint refused
// and the time until which it is suppressed.
RefusedEntry refused(const Order& order, const Context& context, std::string_view outcome,
                     std::string_view label, std::string_view reason,
                     const std::optional<std::pair<std::string, double>>& denied);

// A fill recorded at `at` for the order `status` describes, under the journal's word for it.
FillEntry fill(const BrokerStatus& status, std::string_view word, double at, std::string note);

}  // namespace vavev_aziz::entries
