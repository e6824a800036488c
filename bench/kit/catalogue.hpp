// A till's catalogue at shop scale, filled straight into the tables of a
// shop's database: products of five variants, each variant with a kilogram
// and a bag as its sell units, one alias per product; and a change to it.
#pragma once

#include <chrono>
#include <string>

#include "db/time.hpp"
#include "db/tx.hpp"
#include "id/id.hpp"
#include "kit/kit.hpp"

namespace tavro::bench {

inline void SeedCatalogue(db::Pool& pool, int variants) {
  Must(db::WithTx(
           pool,
           [&](db::Conn& tx) -> Result<void> {
             const std::string at = db::FormatTime(std::chrono::system_clock::now());
             std::string product;
             for (int i = 0; i < variants; ++i) {
               if (i % 5 == 0) {
                 product = id::New();
                 TRY(tx.Exec("INSERT INTO product (id, name, base_unit, created_at) VALUES (?, ?, 'kg', ?)",
                             {product, "Catalogue product " + std::to_string(i / 5), at}));
                 TRY(tx.Exec("INSERT INTO product_alias (product_id, alias, created_at) VALUES (?, ?, ?)",
                             {product, "alias " + std::to_string(i / 5), at}));
               }
               const std::string v = id::New();
               TRY(
                   tx.Exec("INSERT INTO variant (id, product_id, name, reorder_level_milli, on_hand_milli, "
                           "created_at) VALUES (?, ?, ?, 5000, ?, ?)",
                           {v, product, "Variant " + std::to_string(i % 5), i * 7 % 20'000, at}));
               TRY(
                   tx.Exec("INSERT INTO sell_unit (id, variant_id, name, factor_milli, price_pesewas, "
                           "is_default, created_at) VALUES (?, ?, 'kg', 1000, ?, 1, ?), "
                           "(?, ?, 'bag', 50000, ?, 0, ?)",
                           {id::New(), v, 100 + i, at, id::New(), v, 4000 + i, at}));
             }
             return {};
           }),
       "seed catalogue");
}

// One stock figure changed (the last variant's), so that the catalogue's
// answer and its tag change as after a sale.
inline void ChangeStock(db::Pool& pool) {
  Must(db::WithTx(pool,
                  [](db::Conn& tx) -> Result<void> {
                    TRY(
                        tx.Exec("UPDATE variant SET on_hand_milli = on_hand_milli + 1 WHERE rowid = "
                                "(SELECT MAX(rowid) FROM variant)"));
                    return {};
                  }),
       "change a stock figure");
}

}  // namespace tavro::bench
