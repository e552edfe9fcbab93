// money: how the composite tools write amounts: exact decimal texts with the organisation's
// ISO 4217 currency, never JSON numbers.
//
// `newMoney` and `multiply` never fail: a value they cannot read gives the amount "0".
// `orgCurrency` asks the backend (up to two requests) and fails only for a failed request or an
// organisation whose currency code is empty. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/pkg/core/context.h"
#include "cli/pkg/core/error.h"
#include "cli/pkg/mcpserver/record.h"
#include "cli/pkg/quorvelclient/client.h"

namespace quorvel::mcp {

struct money {
  std::string Amount = {};
  std::string Currency = {};

  static auto fields() {
    return mcpserver::fields(
        mcpserver::field(&money::Amount, "amount", "Decimal string, for example 1234.50"),
        mcpserver::field(&money::Currency, "currency",
                         "ISO 4217 code of the organisation, for example GBP"));
  }
};

// A JSON number is written with two decimals, rounded from its value with ties to the even
// digit (1234.5 gives "1234.50", 0.125 gives "0.12"); a non-empty string is kept as it is;
// anything else gives "0".
money newMoney(const nlohmann::json& amount, std::string currency);

// The value of a quote item: a × b exactly, with two decimals, halves away from zero. Each
// argument is a decimal (optionally with an exponent) or a fraction p/q; an absent or
// unreadable one gives "0".
std::string multiply(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The currency code of organisation `orgID` (0: the user's default, from /api/users/me/) from
// /api/company/; empty when the company list does not name the organisation.
core::result<std::string> orgCurrency(const core::Context& ctx, const client::Client& c,
                                      std::int64_t orgID);

}  // namespace quorvel::mcp
