// Package catalogue: what the shop sells.
//
//   model.hpp     Category, Product, Variant, SellUnit, BaseUnit, ItemLabel
//   requests.hpp  NewProduct, NewVariant, NewUnit and the updates (JSON bodies)
//   validate.hpp  name normalisation, ValidateNewProduct and its field paths
//   like.hpp      LikePattern: the search pattern shared by every text search
//   search.hpp    what a product or stock search matches, read from narrow indexes
//   service.hpp   Service: categories, products, variants and sell units
//   handler.hpp   Handler: the catalogue routes
#pragma once

#include "catalogue/handler.hpp"
#include "catalogue/like.hpp"
#include "catalogue/model.hpp"
#include "catalogue/service.hpp"
#include "catalogue/validate.hpp"
