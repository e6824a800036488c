/*
 * Turns sales and held carts into JSON text and reads stored sales back. The encoder appends keys
 * by hand in a fixed order, and the tree form is parsed from that same text, so the two cannot
 * drift apart. The reader looks for the same keys, so a key added or renamed on one side has to be
 * changed on the other, with thought for sales already stored. Costs are the exception among a
 * line's fields: their key is left out when there is no value.
 */
#include "sales/model.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base/instant.hpp"
#include "httpx/encode.hpp"
#include "httpx/json.hpp"

namespace tavro::sales {

using nlohmann::ordered_json;

namespace {

// Readers for SaleFromJSON: a missing or mistyped key throws, which the
// caller turns into an error.
std::optional<std::string> OptText(const ordered_json& j, const char* key) {
  // The key must be present even when it has no value: null gives an empty optional, while a
  // missing key throws.
  const ordered_json& v = j.at(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}
Instant InstantOf(const std::string& text) {
  auto t = ParseJSONInstant(text);
  // Thrown rather than returned so that SaleFromJSON deals with a bad time in the same catch as a
  // missing key.
  if (!t) throw std::invalid_argument("instant");
  return *t;
}

}  // namespace

namespace {

// Pieces of a sale's JSON text, each value through the one string encoder,
// so the bytes are those the generic encoder would write.
void Text(std::string& o, std::string_view v) { httpx::AppendJSONString(o, v); }
void TextOrNull(std::string& o, const std::optional<std::string>& v) {
  // Writes null instead of leaving the key out, because OptText insists on finding it.
  if (v) {
    Text(o, *v);
  } else {
    o += "null";
  }
}
void Number(std::string& o, std::int64_t v) {
  // The longest 64-bit value, with its sign, takes 20 characters, so the conversion cannot run out
  // of room. It writes no terminator; the returned pointer marks the end.
  char buf[24];
  o.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The Write overloads share a name so that WriteList can pick the right one by element type.
void Write(std::string& o, const Line& l) {
  o += "{\"id\":";
  Text(o, l.id);
  o += ",\"line_no\":";
  Number(o, l.line_no);
  o += ",\"variant_id\":";
  Text(o, l.variant_id);
  o += ",\"sell_unit_id\":";
  Text(o, l.sell_unit_id);
  o += ",\"item_label\":";
  Text(o, l.item_label);
  o += ",\"unit_name\":";
  Text(o, l.unit_name);
  o += ",\"factor_milli\":";
  Number(o, l.factor_milli);
  o += ",\"qty_milli_in_unit\":";
  Number(o, l.qty_milli_in_unit);
  o += ",\"base_qty_milli\":";
  Number(o, l.base_qty_milli);
  o += ",\"unit_price_pesewas\":";
  Number(o, l.unit_price_pesewas);
  o += ",\"line_discount_pesewas\":";
  Number(o, l.line_discount_pesewas);
  o += ",\"line_total_pesewas\":";
  Number(o, l.line_total_pesewas);
  // Left out, not null, when the cost is empty, which is how a sale after HideCosts shows no trace
  // of it.
  if (l.cost_pesewas_per_base) {
    o += ",\"cost_pesewas_per_base\":";
    Number(o, *l.cost_pesewas_per_base);
  }
  o += '}';
}

void Write(std::string& o, const Payment& p) {
  o += "{\"id\":";
  Text(o, p.id);
  o += ",\"method\":";
  Text(o, p.method);
  o += ",\"amount_pesewas\":";
  Number(o, p.amount_pesewas);
  o += ",\"momo_ref\":";
  TextOrNull(o, p.momo_ref);
  o += '}';
}

// A refund's time is held as text and written as it stands, unlike the sale's own times, which are
// formatted from instants.
void Write(std::string& o, const Refund& r) {
  o += "{\"id\":";
  Text(o, r.id);
  o += ",\"method\":";
  Text(o, r.method);
  o += ",\"amount_pesewas\":";
  Number(o, r.amount_pesewas);
  o += ",\"created_at\":";
  Text(o, r.created_at);
  o += ",\"created_by_name\":";
  Text(o, r.created_by_name);
  o += '}';
}

// The key is passed with its leading comma, quotes and colon already in place, so the list cannot
// be the first member of its object. An empty list gives [] after the key.
template <class T>
void WriteList(std::string& o, std::string_view key, const std::vector<T>& items) {
  o += key;
  o += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) o += ',';
    Write(o, items[i]);
  }
  o += ']';
}

}  // namespace

std::string EncodeSale(const Sale& s) {
  std::string o;
  // A rough estimate to avoid repeated growth: two lines and one payment reserve 640 + 840 + 120 =
  // 1600 bytes. Longer text still fits, because the string grows as needed.
  o.reserve(640 + 420 * s.lines.size() + 120 * (s.payments.size() + s.refunds.size()));
  o += "{\"id\":";
  Text(o, s.id);
  o += ",\"receipt_no\":";
  Text(o, s.receipt_no);
  o += ",\"business_date\":";
  Text(o, s.business_date);
  o += ",\"cashier_id\":";
  Text(o, s.cashier_id);
  o += ",\"cashier_name\":";
  Text(o, s.cashier_name);
  o += ",\"customer_id\":";
  TextOrNull(o, s.customer_id);
  o += ",\"customer_name\":";
  TextOrNull(o, s.customer_name);
  o += ",\"status\":";
  Text(o, s.status);
  o += ",\"subtotal_pesewas\":";
  Number(o, s.subtotal_pesewas);
  o += ",\"line_discount_pesewas\":";
  Number(o, s.line_discount_pesewas);
  o += ",\"cart_discount_pesewas\":";
  Number(o, s.cart_discount_pesewas);
  o += ",\"total_pesewas\":";
  Number(o, s.total_pesewas);
  o += ",\"tendered_pesewas\":";
  Number(o, s.tendered_pesewas);
  o += ",\"change_pesewas\":";
  Number(o, s.change_pesewas);
  o += ",\"created_at\":";
  Text(o, FormatJSONInstant(s.created_at));
  o += ",\"voided_at\":";
  // The instant is formatted only when there is one; a sale not voided gets null here.
  TextOrNull(o, s.voided_at ? std::optional<std::string>(FormatJSONInstant(*s.voided_at)) : std::nullopt);
  o += ",\"voided_by_name\":";
  TextOrNull(o, s.voided_by_name);
  o += ",\"void_reason\":";
  TextOrNull(o, s.void_reason);
  WriteList(o, ",\"lines\":", s.lines);
  WriteList(o, ",\"payments\":", s.payments);
  WriteList(o, ",\"refunds\":", s.refunds);
  // These two keys appear together or not at all, and the reader relies on that.
  if (s.reactivated) {
    o += ",\"reactivated\":true,\"customer_balance_pesewas\":";
    Number(o, s.customer_balance_pesewas);
  }
  o += '}';
  return o;
}

// The tree of the same text, for callers that add to it or compare it.
ordered_json ToJSON(const Sale& s) { return ordered_json::parse(EncodeSale(s)); }

TAVRO_JSON_REPLY(SaleSummary)

Result<Sale> SaleFromJSON(std::string_view json) {
  // With exceptions off, broken text yields a discarded value, which is not an object and so fails
  // the next check.
  const auto j = ordered_json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return Fail("stored sale: not a JSON object");
  try {
    Sale s;
    s.id = j.at("id").get<std::string>();
    s.receipt_no = j.at("receipt_no").get<std::string>();
    s.business_date = j.at("business_date").get<std::string>();
    s.cashier_id = j.at("cashier_id").get<std::string>();
    s.cashier_name = j.at("cashier_name").get<std::string>();
    s.customer_id = OptText(j, "customer_id");
    s.customer_name = OptText(j, "customer_name");
    s.status = j.at("status").get<std::string>();
    s.subtotal_pesewas = j.at("subtotal_pesewas").get<std::int64_t>();
    s.line_discount_pesewas = j.at("line_discount_pesewas").get<std::int64_t>();
    s.cart_discount_pesewas = j.at("cart_discount_pesewas").get<std::int64_t>();
    s.total_pesewas = j.at("total_pesewas").get<std::int64_t>();
    s.tendered_pesewas = j.at("tendered_pesewas").get<std::int64_t>();
    s.change_pesewas = j.at("change_pesewas").get<std::int64_t>();
    s.created_at = InstantOf(j.at("created_at").get<std::string>());
    // Null means the sale was not voided, and the field stays empty.
    if (auto v = OptText(j, "voided_at")) s.voided_at = InstantOf(*v);
    s.voided_by_name = OptText(j, "voided_by_name");
    s.void_reason = OptText(j, "void_reason");
    // Lines are taken in the order they were stored. A key missing from any one of them fails the
    // whole sale.
    for (const auto& l : j.at("lines")) {
      Line line;
      line.id = l.at("id").get<std::string>();
      line.line_no = l.at("line_no").get<std::int64_t>();
      line.variant_id = l.at("variant_id").get<std::string>();
      line.sell_unit_id = l.at("sell_unit_id").get<std::string>();
      line.item_label = l.at("item_label").get<std::string>();
      line.unit_name = l.at("unit_name").get<std::string>();
      line.factor_milli = l.at("factor_milli").get<std::int64_t>();
      line.qty_milli_in_unit = l.at("qty_milli_in_unit").get<std::int64_t>();
      line.base_qty_milli = l.at("base_qty_milli").get<std::int64_t>();
      line.unit_price_pesewas = l.at("unit_price_pesewas").get<std::int64_t>();
      line.line_discount_pesewas = l.at("line_discount_pesewas").get<std::int64_t>();
      line.line_total_pesewas = l.at("line_total_pesewas").get<std::int64_t>();
      // The one optional key of a line. When absent the cost stays empty, so encoding the sale
      // again leaves it out again.
      if (l.contains("cost_pesewas_per_base"))
        line.cost_pesewas_per_base = l["cost_pesewas_per_base"].get<std::int64_t>();
      s.lines.push_back(std::move(line));
    }
    for (const auto& p : j.at("payments")) {
      // The values are given by position, so their order has to follow the order of the members in
      // Payment; the refunds below work the same way.
      s.payments.push_back(Payment{p.at("id").get<std::string>(), p.at("method").get<std::string>(),
                                   p.at("amount_pesewas").get<std::int64_t>(), OptText(p, "momo_ref")});
    }
    for (const auto& r : j.at("refunds")) {
      s.refunds.push_back(Refund{r.at("id").get<std::string>(), r.at("method").get<std::string>(),
                                 r.at("amount_pesewas").get<std::int64_t>(),
                                 r.at("created_at").get<std::string>(),
                                 r.at("created_by_name").get<std::string>()});
    }
    // When the first key is present the balance must be too, or the read fails. Sales without the
    // keys keep the defaults.
    if (j.contains("reactivated")) {
      s.reactivated = j["reactivated"].get<bool>();
      s.customer_balance_pesewas = j.at("customer_balance_pesewas").get<std::int64_t>();
    }
    return s;
  } catch (const std::exception& e) {
    // Missing keys, wrong types and bad times all end up here and become an ordinary error; the
    // half-filled sale is dropped.
    return Fail(std::string("stored sale: ") + e.what());
  }
}

std::string HeldCartJSON(const HeldCart& c) {
  // Everything but the payload goes through the encoder; the payload is
  // JSON text already and is put in as it was kept.
  const ordered_json head{
      {"id", c.id}, {"cashier_id", c.cashier_id}, {"cashier_name", c.cashier_name}, {"label", c.label}};
  std::string out = httpx::EncodeJSON(head);
  // Reopens the object so that more members can be added. The head always has members, so a
  // leading comma is right for the next one.
  out.pop_back();  // the closing brace
  out += ",\"payload\":";
  // Put in without a check, so a broken payload would break the whole reply. Service::Hold refuses
  // anything that is not a valid JSON object before storing it.
  out += c.payload;
  out += ",\"created_at\":";
  // Encoded as a JSON string, which adds the quotes and also covers a stored time kept as raw text
  // because it did not parse.
  out += httpx::EncodeJSON(ordered_json(c.created_at));
  out += '}';
  return out;
}

// Changes the sale it is given, so a caller that still needs the costs must pass a copy. Prices,
// discounts and totals stay.
void HideCosts(Sale& s) {
  for (Line& l : s.lines) l.cost_pesewas_per_base.reset();
}

}  // namespace tavro::sales
