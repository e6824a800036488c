// Package receiptno: the numbers printed on receipts.
//
// Sales and customer collections draw from one running sequence per business
// date: the date as YYMMDD, a dash and the number padded to at least four
// digits (260305-0001, ..., 260305-10000). The numbers of a day show the
// order in which its receipts were issued.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "db/conn.hpp"

namespace tavro::receiptno {

// Takes the next number of `business_date` (YYYY-MM-DD) inside the caller's
// transaction, so a posting that rolls back gives its number back and leaves
// no gap. A date that is not a real day fails with
// `receipt number: bad business date "<text>": <why>` and takes no number.
Result<std::string> NextTx(db::Conn& tx, std::string_view business_date);

}  // namespace tavro::receiptno
