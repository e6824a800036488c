// The till's catalogue: three queries, joined in memory, in one snapshot.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "catalogue/model.hpp"
#include "db/tx.hpp"
#include "httpx/json.hpp"
#include "sales/internal.hpp"
#include "sales/service.hpp"

namespace tavro::sales {

namespace {

// Texts in the order SQLite's NOCASE collation puts them: ASCII letters
// folded, bytes compared unsigned, a prefix first.
int CompareNoCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto fold = [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
    };
    const unsigned char x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The default unit first, then by size, name and id.
bool UnitBefore(const POSUnit& a, const POSUnit& b) {
  if (a.is_default != b.is_default) return a.is_default;
  if (a.factor_milli != b.factor_milli) return a.factor_milli < b.factor_milli;
  if (const int c = CompareNoCase(a.name, b.name); c != 0) return c < 0;
  return a.id < b.id;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using IndexOf = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;

}  // namespace

Result<std::vector<POSItem>> Service::Catalogue() const {
  return db::WithSnapshot(pool, [](db::Conn& c) -> Result<std::vector<POSItem>> {
    // Rows are read in place: at ten thousand items copying every row out
    // first costs as much as the queries.
    std::vector<POSItem> out;
    auto count = TRY_WRAP(c.QueryRow("SELECT count(*) FROM variant WHERE active = 1"), "count pos items");
    out.reserve(static_cast<std::size_t>(count ? count->Int(0) : 0));
    IndexOf by_variant;
    by_variant.reserve(out.capacity());
    std::unordered_map<std::string, std::vector<std::size_t>, TextHash, std::equal_to<>> by_product;
    TRY_WRAP(c.Each("SELECT v.id, p.id, p.name, v.name, v.sku, p.base_unit, v.on_hand_milli, "
                    "p.allow_negative_stock, COALESCE(c.name, ''), v.reorder_level_milli "
                    "FROM variant v JOIN product p ON p.id = v.product_id "
                    "LEFT JOIN category c ON c.id = p.category_id AND c.active = 1 "
                    "WHERE v.active = 1 AND p.active = 1 AND EXISTS "
                    "(SELECT 1 FROM sell_unit u WHERE u.variant_id = v.id AND u.active = 1) "
                    "ORDER BY p.name COLLATE NOCASE, v.name COLLATE NOCASE, v.id",
                    {},
                    [&](const db::RowView& r) -> Result<void> {
                      POSItem it;
                      it.variant_id = r.Text(0);
                      it.product_id = r.Text(1);
                      it.product_name = r.Text(2);
                      it.variant_name = r.Text(3);
                      if (!r.IsNull(4)) it.sku = std::string(r.Text(4));
                      it.base_unit = r.Text(5);
                      it.on_hand_milli = r.Int(6);
                      it.allow_negative = r.Bool(7);
                      it.category_name = r.Text(8);
                      const std::int64_t reorder = r.Int(9);
                      it.low = reorder > 0 && it.on_hand_milli <= reorder;
                      it.label = catalogue::ItemLabel(it.product_name, it.variant_name);
                      by_variant.emplace(it.variant_id, out.size());
                      by_product[it.product_id].push_back(out.size());
                      out.push_back(std::move(it));
                      return {};
                    }),
             "load pos items");

    // Sorted per item below rather than by the database: a handful of units
    // each sort faster than the whole table at once.
    TRY_WRAP(c.Each("SELECT variant_id, id, name, factor_milli, price_pesewas, is_default "
                    "FROM sell_unit WHERE active = 1",
                    {},
                    [&](const db::RowView& r) -> Result<void> {
                      auto it = by_variant.find(r.Text(0));
                      if (it == by_variant.end()) return {};
                      out[it->second].units.push_back(POSUnit{std::string(r.Text(1)), std::string(r.Text(2)),
                                                              r.Int(3), r.Int(4), r.Bool(5)});
                      return {};
                    }),
             "load pos units");
    for (POSItem& it : out) std::sort(it.units.begin(), it.units.end(), UnitBefore);

    TRY_WRAP(c.Each("SELECT product_id, alias FROM product_alias ORDER BY alias COLLATE NOCASE", {},
                    [&](const db::RowView& r) -> Result<void> {
                      auto it = by_product.find(r.Text(0));
                      if (it == by_product.end()) return {};
                      const std::string alias(r.Text(1));
                      for (std::size_t i : it->second) out[i].aliases.push_back(alias);
                      return {};
                    }),
             "load pos aliases");
    return out;
  });
}

CatalogueBody EncodeCatalogue(const std::vector<POSItem>& items) {
  // Written out by hand rather than through JSON objects: at ten thousand
  // items building the objects costs several times the queries. Every text
  // still goes through the one encoder, so the bytes are those of any other
  // answer.
  std::string body;
  body.reserve(items.size() * 640 + 16);
  auto text = [&body](std::string_view key, const std::string& value) {
    body += '"';
    body += key;
    body += "\":";
    httpx::AppendJSONString(body, value);
  };
  auto number = [&body](std::string_view key, std::int64_t value) {
    body += '"';
    body += key;
    body += "\":";
    body += std::to_string(value);
  };
  auto flag = [&body](std::string_view key, bool value) {
    body += '"';
    body += key;
    body += "\":";
    body += value ? "true" : "false";
  };
  body += "{\"items\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const POSItem& it = items[i];
    if (i > 0) body += ',';
    body += '{';
    text("variant_id", it.variant_id);
    body += ',';
    text("product_id", it.product_id);
    body += ',';
    text("label", it.label);
    body += ',';
    text("product_name", it.product_name);
    body += ',';
    text("variant_name", it.variant_name);
    body += ',';
    if (it.sku) {
      text("sku", *it.sku);
    } else {
      body += "\"sku\":null";
    }
    body += ",\"aliases\":[";
    for (std::size_t a = 0; a < it.aliases.size(); ++a) {
      if (a > 0) body += ',';
      httpx::AppendJSONString(body, it.aliases[a]);
    }
    body += "],";
    text("base_unit", it.base_unit);
    body += ',';
    number("on_hand_milli", it.on_hand_milli);
    body += ',';
    flag("allow_negative", it.allow_negative);
    body += ',';
    text("category_name", it.category_name);
    body += ',';
    flag("low", it.low);
    body += ",\"units\":[";
    for (std::size_t u = 0; u < it.units.size(); ++u) {
      const POSUnit& unit = it.units[u];
      if (u > 0) body += ',';
      body += '{';
      text("id", unit.id);
      body += ',';
      text("name", unit.name);
      body += ',';
      number("factor_milli", unit.factor_milli);
      body += ',';
      number("price_pesewas", unit.price_pesewas);
      body += ',';
      flag("is_default", unit.is_default);
      body += '}';
    }
    body += "]}";
  }
  body += "]}";
  CatalogueBody out;
  out.body = std::move(body);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(out.body.data()), out.body.size());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex;
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  out.etag = "\"" + std::string(hex.data(), hex.size() - 1) + "\"";
  return out;
}

}  // namespace tavro::sales
