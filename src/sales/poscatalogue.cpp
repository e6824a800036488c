// The till's catalogue: three queries in one snapshot, joined and sorted in
// memory, written straight out as JSON text and hashed as it is written.
//
// At ten thousand items every copy counts: the rows' texts are kept in one
// buffer rather than a string each, the database is asked for no order it
// would sort rows for, no JSON value stands between the rows and the
// answer, and a rebuild works in the memory of the build before it (fresh
// memory costs a page fault for every 4 KiB first written). Every text still goes through the one encoder, so
// the bytes are those of any other answer.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/model.hpp"
#include "db/tx.hpp"
#include "httpx/json.hpp"
#include "sales/service.hpp"
#include "sha256/sha256.hpp"

namespace tavro::sales {

namespace {

// Texts in the order SQLite's NOCASE collation puts them: ASCII letters
// folded, bytes compared unsigned, a prefix first.
int CompareNoCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  // Names of one shop share long beginnings ("Sugar 1 kg", "Sugar 2 kg"),
  // and equal bytes fold alike: pass over them eight at a time.
  std::size_t i = 0;
  while (i + 8 <= n && std::memcmp(a.data() + i, b.data() + i, 8) == 0) i += 8;
  for (; i < n; ++i) {
    if (a[i] == b[i]) continue;
    auto fold = [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
    };
    const unsigned char x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Texts of the rows, kept one after another in one buffer.
class Texts {
 public:
  struct Ref {
    std::uint32_t at = 0, len = 0;
  };
  Ref Add(std::string_view s) {
    const Ref r{static_cast<std::uint32_t>(buf_.size()), static_cast<std::uint32_t>(s.size())};
    buf_ += s;
    return r;
  }
  // Valid until the next Add.
  std::string_view operator[](Ref r) const { return std::string_view(buf_).substr(r.at, r.len); }
  void Clear() { buf_.clear(); }

 private:
  std::string buf_;
};

struct Item {
  Texts::Ref variant_id, product_id, product_name, variant_name, sku, base_unit, category_name;
  bool has_sku = false;
  bool allow_negative = false;
  bool low = false;  // on hand at or below a reorder level above 0
  std::int64_t on_hand_milli = 0;
  std::uint32_t product = 0;  // its product's place in the alias lists
  std::uint32_t first_unit = 0, unit_count = 0;
};

struct Unit {
  std::uint32_t item = 0;
  Texts::Ref id, name;
  std::int64_t factor_milli = 0;
  std::int64_t price_pesewas = 0;
  bool is_default = false;
};

// Each id's place among the rows: open addressing over texts that stay put
// while it is used, its room kept from one build to the next.
class IndexOf {
 public:
  void Reset(std::size_t n) {
    std::size_t room = 16;
    while (room < 2 * n) room <<= 1;
    slots_.assign(room, Slot{});
    mask_ = room - 1;
  }
  // The place kept for `key`, and whether it was added now with `value`.
  std::pair<std::uint32_t, bool> Add(std::string_view key, std::uint32_t value) {
    Slot& s = slots_[Place(key)];
    if (s.used) return {s.value, false};
    s = Slot{key, value, true};
    return {value, true};
  }
  std::optional<std::uint32_t> Get(std::string_view key) const {
    const Slot& s = slots_[Place(key)];
    if (!s.used) return std::nullopt;
    return s.value;
  }

 private:
  struct Slot {
    std::string_view key;
    std::uint32_t value = 0;
    bool used = false;
  };
  // The slot holding `key`, or the free one where it would go (the table is
  // never more than half full).
  std::size_t Place(std::string_view key) const {
    for (std::size_t i = std::hash<std::string_view>{}(key)&mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.used || s.key == key) return i;
    }
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Everything one build works in, kept between builds so a rebuild writes
// into memory it already has rather than growing fresh buffers again.
struct Scratch {
  Texts texts, unit_texts;
  std::vector<Item> items;
  std::vector<Unit> units;
  std::vector<std::string> aliases;  // per product: its aliases as JSON list items
  std::vector<std::uint32_t> order;
  IndexOf by_variant, by_product;
};

// The answer as it is written, hashed a piece at a time while the piece is
// still in the processor's cache.
class Writer {
 public:
  Writer(std::string& out, std::size_t expected) : out_(out) {
    out_.clear();
    out_.reserve(expected);
  }

  void Raw(std::string_view s) { out_ += s; }
  void Raw(char c) { out_ += c; }
  void Text(std::string_view s) { httpx::AppendJSONString(out_, s); }
  void Number(std::int64_t v) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out_.append(buf, end);
  }
  void Flag(bool v) { out_ += v ? "true" : "false"; }
  // Hashes what was written since the last call once it is long enough.
  void Hash(bool all = false) {
    if (out_.size() - hashed_ < kPiece && !all) return;
    hasher_.Update(std::string_view(out_).substr(hashed_));
    hashed_ = out_.size();
  }
  // The entity tag of what was written.
  std::string Finish() {
    Hash(true);
    return "\"" + sha256::Hex(hasher_.Final()) + "\"";
  }

 private:
  static constexpr std::size_t kPiece = 64 << 10;
  std::string& out_;
  std::size_t hashed_ = 0;
  sha256::Hasher hasher_;
};

// The whole answer, read on `c` inside its read snapshot, written to `out`;
// gives its entity tag.
Result<std::string> Build(db::Conn& c, Scratch& s, std::string& out) {
  Texts& texts = s.texts;
  Texts& unit_texts = s.unit_texts;
  std::vector<Item>& items = s.items;
  std::vector<Unit>& units = s.units;
  std::vector<std::string>& aliases = s.aliases;
  texts.Clear();
  unit_texts.Clear();
  items.clear();
  units.clear();
  std::size_t products = 0;
  {
    // Every active variant of an active product; those without an active
    // unit are left out below.
    TRY_WRAP(c.Each("SELECT v.id, p.id, p.name, v.name, v.sku, p.base_unit, v.on_hand_milli, "
                    "p.allow_negative_stock, COALESCE(c.name, ''), v.reorder_level_milli "
                    "FROM variant v JOIN product p ON p.id = v.product_id "
                    "LEFT JOIN category c ON c.id = p.category_id AND c.active = 1 "
                    "WHERE v.active = 1 AND p.active = 1",
                    {},
                    [&](const db::RowView& r) -> Result<void> {
                      Item& it = items.emplace_back();
                      it.variant_id = texts.Add(r.Text(0));
                      it.product_id = texts.Add(r.Text(1));
                      it.product_name = texts.Add(r.Text(2));
                      it.variant_name = texts.Add(r.Text(3));
                      it.has_sku = !r.IsNull(4);
                      if (it.has_sku) it.sku = texts.Add(r.Text(4));
                      it.base_unit = texts.Add(r.Text(5));
                      it.on_hand_milli = r.Int(6);
                      it.allow_negative = r.Bool(7);
                      it.category_name = texts.Add(r.Text(8));
                      const std::int64_t reorder = r.Int(9);
                      it.low = reorder > 0 && it.on_hand_milli <= reorder;
                      return {};
                    }),
             "load pos items");

    // No text is added to `texts` from here on, so its views stay put.
    IndexOf& by_variant = s.by_variant;
    IndexOf& by_product = s.by_product;
    by_variant.Reset(items.size());
    by_product.Reset(items.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) {
      Item& it = items[i];
      by_variant.Add(texts[it.variant_id], i);
      it.product = by_product.Add(texts[it.product_id], static_cast<std::uint32_t>(products)).first;
      if (it.product == products) ++products;
    }
    if (aliases.size() < products) aliases.resize(products);
    for (std::size_t p = 0; p < products; ++p) aliases[p].clear();

    TRY_WRAP(c.Each("SELECT variant_id, id, name, factor_milli, price_pesewas, is_default "
                    "FROM sell_unit WHERE active = 1",
                    {},
                    [&](const db::RowView& r) -> Result<void> {
                      const auto item = by_variant.Get(r.Text(0));
                      if (!item) return {};
                      units.push_back(Unit{*item, unit_texts.Add(r.Text(1)), unit_texts.Add(r.Text(2)),
                                           r.Int(3), r.Int(4), r.Bool(5)});
                      return {};
                    }),
             "load pos units");

    TRY_WRAP(c.Each("SELECT product_id, alias FROM product_alias ORDER BY alias COLLATE NOCASE", {},
                    [&](const db::RowView& r) -> Result<void> {
                      const auto product = by_product.Get(r.Text(0));
                      if (!product) return {};
                      std::string& list = aliases[*product];
                      if (!list.empty()) list += ',';
                      httpx::AppendJSONString(list, r.Text(1));
                      return {};
                    }),
             "load pos aliases");
  }

  // Each item's units: the default first, then by size, name and id.
  std::sort(units.begin(), units.end(), [&](const Unit& a, const Unit& b) {
    if (a.item != b.item) return a.item < b.item;
    if (a.is_default != b.is_default) return a.is_default;
    if (a.factor_milli != b.factor_milli) return a.factor_milli < b.factor_milli;
    if (const int c = CompareNoCase(unit_texts[a.name], unit_texts[b.name]); c != 0) return c < 0;
    return unit_texts[a.id] < unit_texts[b.id];
  });
  for (std::uint32_t u = 0; u < units.size(); ++u) {
    Item& it = items[units[u].item];
    if (it.unit_count++ == 0) it.first_unit = u;
  }

  // The items by product name, variant name and id, as the database's
  // ORDER BY p.name COLLATE NOCASE, v.name COLLATE NOCASE, v.id would.
  std::vector<std::uint32_t>& order = s.order;
  order.clear();
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    if (items[i].unit_count > 0) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const Item &a = items[x], &b = items[y];
    if (const int c = CompareNoCase(texts[a.product_name], texts[b.product_name]); c != 0) return c < 0;
    if (const int c = CompareNoCase(texts[a.variant_name], texts[b.variant_name]); c != 0) return c < 0;
    return texts[a.variant_id] < texts[b.variant_id];
  });

  Writer w(out, order.size() * 640 + 16);
  w.Raw("{\"items\":[");
  for (std::size_t n = 0; n < order.size(); ++n) {
    const Item& it = items[order[n]];
    w.Raw(n == 0 ? "{\"variant_id\":" : ",{\"variant_id\":");
    w.Text(texts[it.variant_id]);
    w.Raw(",\"product_id\":");
    w.Text(texts[it.product_id]);
    w.Raw(",\"label\":");
    w.Text(catalogue::ItemLabel(texts[it.product_name], texts[it.variant_name]));
    w.Raw(",\"product_name\":");
    w.Text(texts[it.product_name]);
    w.Raw(",\"variant_name\":");
    w.Text(texts[it.variant_name]);
    w.Raw(",\"sku\":");
    if (it.has_sku) {
      w.Text(texts[it.sku]);
    } else {
      w.Raw("null");
    }
    w.Raw(",\"aliases\":[");
    w.Raw(aliases[it.product]);
    w.Raw("],\"base_unit\":");
    w.Text(texts[it.base_unit]);
    w.Raw(",\"on_hand_milli\":");
    w.Number(it.on_hand_milli);
    w.Raw(",\"allow_negative\":");
    w.Flag(it.allow_negative);
    w.Raw(",\"category_name\":");
    w.Text(texts[it.category_name]);
    w.Raw(",\"low\":");
    w.Flag(it.low);
    w.Raw(",\"units\":[");
    for (std::uint32_t u = it.first_unit; u < it.first_unit + it.unit_count; ++u) {
      const Unit& unit = units[u];
      w.Raw(u == it.first_unit ? "{\"id\":" : ",{\"id\":");
      w.Text(unit_texts[unit.id]);
      w.Raw(",\"name\":");
      w.Text(unit_texts[unit.name]);
      w.Raw(",\"factor_milli\":");
      w.Number(unit.factor_milli);
      w.Raw(",\"price_pesewas\":");
      w.Number(unit.price_pesewas);
      w.Raw(",\"is_default\":");
      w.Flag(unit.is_default);
      w.Raw('}');
    }
    w.Raw("]}");
    w.Hash();
  }
  w.Raw("]}");
  return w.Finish();
}

}  // namespace

// The catalogue reads on a connection of its own, so that the database's
// data version, which SQLite changes on a connection whenever any other
// connection (of this process or another) has committed since its last read,
// says exactly whether the answer kept is still the answer. The connection
// itself never writes. One read at a time: a second till waits for the
// first and then, nothing having changed, is answered from what it kept.
class CatalogueCache {
 public:
  std::mutex mu;
  std::unique_ptr<db::Conn> conn;  // opened at the first read
  bool kept = false;
  std::int64_t version = 0;  // the data version the kept answer was read at
  std::string etag;
  // The body, shared with the replies still sending it; null when too large
  // to keep.
  std::shared_ptr<std::string> body;
  Scratch scratch;
};

std::shared_ptr<CatalogueCache> NewCatalogueCache() { return std::make_shared<CatalogueCache>(); }

Result<CatalogueBody> Service::Catalogue(std::string_view known_tag) const {
  if (!catalogue_cache) {
    return db::WithSnapshot(pool, [](db::Conn& c) -> Result<CatalogueBody> {
      Scratch s;
      auto body = std::make_shared<std::string>();
      std::string etag = TRY(Build(c, s, *body));
      return CatalogueBody{std::move(body), std::move(etag)};
    });
  }
  CatalogueCache& cache = *catalogue_cache;
  std::lock_guard lock(cache.mu);
  if (!cache.conn) cache.conn = TRY_WRAP(db::Conn::Open(pool.Path()), "open catalogue connection");
  db::Conn& c = *cache.conn;
  TRY_WRAP(c.Exec("BEGIN DEFERRED"), "begin");
  // Always rolled back; a connection left inside a transaction is closed,
  // and with it goes what was kept.
  struct End {
    CatalogueCache& cache;
    ~End() {
      // Checked on the next line: a connection still in a transaction is closed.
      if (cache.conn->InTransaction()) (void)cache.conn->Exec("ROLLBACK");
      if (cache.conn->InTransaction()) {
        cache.conn.reset();
        cache.kept = false;
      }
    }
  } end{cache};

  // Read first, so the snapshot the catalogue is read in is the one the
  // version belongs to.
  auto row = TRY_WRAP(c.QueryRow("PRAGMA data_version"), "read data version");
  if (!row) return Fail("read data version: no row");
  const std::int64_t version = row->Int(0);
  if (cache.kept && cache.version == version) {
    if (known_tag == cache.etag) return CatalogueBody{nullptr, cache.etag};
    if (cache.body) return CatalogueBody{cache.body, cache.etag};
  }
  cache.kept = false;
  // The kept body's memory is written again once no reply still sends from
  // it (all of them took their share under this lock); else a new one.
  if (cache.body && cache.body.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    cache.body = std::make_shared<std::string>();
  }
  std::string etag = TRY(Build(c, cache.scratch, *cache.body));
  cache.kept = true;
  cache.version = version;
  cache.etag = etag;
  CatalogueBody made{cache.body, std::move(etag)};
  if (cache.body->size() > catalogue_keep_bytes) {
    // A catalogue this large keeps no memory between reads but its tag.
    cache.body.reset();
    cache.scratch = Scratch{};
  }
  return made;
}

}  // namespace tavro::sales
