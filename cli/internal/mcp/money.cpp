/*
 * Turns backend amounts into decimal texts and finds the currency that goes with them. Arithmetic
 * runs on exact rationals and rounds once, when the text is written. The currency lookup settles
 * the organisation first, then scans the company list, passing over rows it cannot decode.
 */
#include "cli/internal/mcp/money.h"

#include "cli/internal/mcp/rows.h"
#include "cli/pkg/decimal/decimal.h"
#include "cli/pkg/quorvelclient/catalog.h"
#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::mcp {
namespace {

// The number under "id" of the object under "org", truncated; 0 when either is missing or of
// another type.
std::int64_t orgIDOf(const nlohmann::json& me) {
  if (!me.is_object()) return 0;
  auto org = me.find("org");
  if (org == me.end() || !org->is_object()) return 0;
  auto id = org->find("id");
  return id == org->end() ? 0 : truncatedInteger(*id);
}

struct companyRow {
  std::int64_t ID = 0;
  std::string CurrencyCode = {};
};

// Empty when the text is not a JSON object or either member fails to decode; the caller then skips
// the row instead of failing.
std::optional<companyRow> decodeCompany(const std::string& raw) {
  auto v = client::parseJSON(raw);
  if (!v || !client::expectObject(*v)) return std::nullopt;
  companyRow row;
  if (!client::decodeMember(*v, "id", row.ID) ||
      !client::decodeMember(*v, "currency_code", row.CurrencyCode)) {
    return std::nullopt;
  }
  return row;
}

}  // namespace

money newMoney(const nlohmann::json& amount, std::string currency) {
  std::optional<mpq_class> value;
  // Must come before the signed test, which is also true for unsigned numbers:
  // 18446744073709551615 read as int64 would turn negative.
  if (amount.is_number_unsigned()) {
    value = mpq_class(static_cast<unsigned long>(amount.get<std::uint64_t>()));
  } else if (amount.is_number_integer()) {
    value = mpq_class(static_cast<long>(amount.get<std::int64_t>()));
  } else if (amount.is_number_float()) {
    // Takes the double's exact binary value, so 2.675, stored slightly lower, gives "2.67".
    // Infinity leaves `value` empty and ends as "0".
    value = decimal::fromDouble(amount.get<double>());
  }
  if (value) return {decimal::format(*value, 2, decimal::Rounding::halfEven), std::move(currency)};
  if (amount.is_string() && !amount.get_ref<const std::string&>().empty()) {
    return {amount.get<std::string>(), std::move(currency)};
  }
  return {"0", std::move(currency)};
}

std::string multiply(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return "0";
  auto x = decimal::parseNumber(*a), y = decimal::parseNumber(*b);
  if (!x || !y) return "0";
  // Only the product is rounded: 1/3 × 3 is exactly 1 and gives "1.00".
  return decimal::format(*x * *y, 2, decimal::Rounding::halfAwayFromZero);
}

core::result<std::string> orgCurrency(const core::Context& ctx, const client::Client& c,
                                      std::int64_t orgID) {
  if (orgID == 0) {
    auto me = c.GetObject(ctx, catalog::kMePath);
    if (!me) return core::fail(me.error());
    orgID = orgIDOf(*me);
  }
  auto page = c.ListPage(ctx, catalog::path(catalog::Kind::company));
  if (!page) return core::fail(page.error());
  for (const std::string& raw : page->Results) {
    auto row = decodeCompany(raw);
    // If the user names no organisation either, `orgID` is still 0 and the first readable row is
    // taken.
    if (!row || (orgID != 0 && row->ID != orgID)) continue;
    // An empty code on the matching row fails at once; later rows are not tried.
    if (row->CurrencyCode.empty()) {
      return core::fail(
          client::Wrap(client::ErrorCode::Generic,
                       "the API did not return an ISO currency code for the organisation"));
    }
    return row->CurrencyCode;
  }
  return std::string();
}

}  // namespace quorvel::mcp
