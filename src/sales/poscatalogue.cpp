// The till's catalogue: three queries, joined in memory, in one snapshot.
#include <sodium.h>

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "catalogue/model.hpp"
#include "db/tx.hpp"
#include "httpx/json.hpp"
#include "sales/internal.hpp"
#include "sales/service.hpp"

namespace tavro::sales {

using nlohmann::ordered_json;

Result<std::vector<POSItem>> Service::Catalogue() const {
  return db::WithSnapshot(pool, [](db::Conn& c) -> Result<std::vector<POSItem>> {
    auto items = TRY_WRAP(c.Query("SELECT v.id, p.id, p.name, v.name, v.sku, p.base_unit, v.on_hand_milli, "
                                  "p.allow_negative_stock, COALESCE(c.name, ''), v.reorder_level_milli "
                                  "FROM variant v JOIN product p ON p.id = v.product_id "
                                  "LEFT JOIN category c ON c.id = p.category_id AND c.active = 1 "
                                  "WHERE v.active = 1 AND p.active = 1 AND EXISTS "
                                  "(SELECT 1 FROM sell_unit u WHERE u.variant_id = v.id AND u.active = 1) "
                                  "ORDER BY p.name COLLATE NOCASE, v.name COLLATE NOCASE, v.id"),
                          "load pos items");
    std::vector<POSItem> out;
    out.reserve(items.size());
    std::unordered_map<std::string, std::size_t> by_variant;
    std::unordered_map<std::string, std::vector<std::size_t>> by_product;
    by_variant.reserve(items.size());
    for (const db::Row& r : items) {
      POSItem it;
      it.variant_id = r.Text(0);
      it.product_id = r.Text(1);
      it.product_name = r.Text(2);
      it.variant_name = r.Text(3);
      it.sku = r.OptText(4);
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
    }

    auto units = TRY_WRAP(c.Query("SELECT variant_id, id, name, factor_milli, price_pesewas, is_default "
                                  "FROM sell_unit WHERE active = 1 "
                                  "ORDER BY is_default DESC, factor_milli, name COLLATE NOCASE, id"),
                          "load pos units");
    for (const db::Row& r : units) {
      auto it = by_variant.find(r.Text(0));
      if (it == by_variant.end()) continue;
      out[it->second].units.push_back(POSUnit{r.Text(1), r.Text(2), r.Int(3), r.Int(4), r.Bool(5)});
    }

    auto aliases =
        TRY_WRAP(c.Query("SELECT product_id, alias FROM product_alias ORDER BY alias COLLATE NOCASE"),
                 "load pos aliases");
    for (const db::Row& r : aliases) {
      auto it = by_product.find(r.Text(0));
      if (it == by_product.end()) continue;
      const std::string alias = r.Text(1);
      for (std::size_t i : it->second) out[i].aliases.push_back(alias);
    }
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
    body += httpx::EncodeJSON(ordered_json(value));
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
      body += httpx::EncodeJSON(ordered_json(it.aliases[a]));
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
