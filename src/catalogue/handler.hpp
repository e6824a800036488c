// The catalogue routes, mounted on the signed-in /api router:
//
//   any signed-in user:
//     GET  /categories                 ?include_inactive   200 [Category]
//     GET  /products                   ?q, category_id, include_inactive
//                                                          200 [Product]
//     GET  /products/{id}                                  200 Product
//   owners and managers (one group behind the role guard):
//     POST /categories                 {name}              201 Category
//     PUT  /categories/{id}            {name, active}      200 Category
//     PUT  /products/{id}              ProductUpdate       200 Product
//     POST /products/{id}/variants     NewVariant          201 Variant
//     PUT  /variants/{id}              VariantUpdate       200 Variant
//     POST /variants/{id}/units        NewUnit             201 SellUnit
//     POST /variants/{id}/units/copy   {from_variant_id}   201 [SellUnit]
//     PUT  /units/{id}                 UnitUpdate          200 SellUnit
//
// Products answered to anyone but an owner or a manager carry no average
// cost: the key is left out of every variant. PUT bodies replace every field
// they cover, so a key left out clears or deactivates.
//
// The routes keep a reference to the service, which must outlive the router
// built from them; the handler itself may go once Routes has run.
#pragma once

#include "api/router.hpp"
#include "catalogue/service.hpp"

namespace tavro::catalogue {

class Handler {
 public:
  explicit Handler(const Service& svc) : svc_(svc) {}

  void Routes(api::Router& r);

 private:
  const Service& svc_;
};

}  // namespace tavro::catalogue
