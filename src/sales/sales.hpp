// Package sales: the till. Ringing up a sale prices the cart on the server
// from stored prices, takes the payments (cash, MoMo, bank, a customer's
// credit), books the stock out and numbers the receipt, all in one
// transaction; a void undoes it the same way. The till's catalogue and its
// settings come from here too.
//
//   service.hpp   Service: the till's catalogue and settings, ringing up,
//                 reading, receipts, voiding, held carts
//   model.hpp     the records of selling as the API answers them
//   pricing.hpp   what a cart costs: lines, discounts, totals
//   credit.hpp    what selling asks of the customer accounts (CustomerAccounts)
//   errors.hpp    the application errors of selling
//   handler.hpp   Handler: the selling routes; Printer, where receipts go
//   internal.hpp  helpers shared by the package's files and tests
//
// The files of the implementation, by topic:
//   poscatalogue.cpp  the till's catalogue, built in one snapshot and kept
//   settings.cpp      the POS settings: receipt details, discount limits
//   create.cpp        ringing up
//   list.cpp          a business day's sales
//   read.cpp          one sale whole
//   receipt.cpp       a sale's receipt text
//   void.cpp          voiding a sale
//   heldcart.cpp      carts parked by the till and taken back
//   pricing.cpp, model.cpp, errors.cpp, handler.cpp   as their headers
#pragma once

#include "sales/credit.hpp"
#include "sales/errors.hpp"
#include "sales/handler.hpp"
#include "sales/model.hpp"
#include "sales/pricing.hpp"
#include "sales/service.hpp"
