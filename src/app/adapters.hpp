// What one area asks of another, answered by the other's service: the
// interfaces an area declares for its needs, and the shop details a
// collection slip prints.
#pragma once

#include <stop_token>
#include <string_view>

#include "customers/handler.hpp"
#include "sales/credit.hpp"
#include "sales/handler.hpp"

namespace tavro::customers {
struct Service;
}
namespace tavro::printer {
class Service;
}
namespace tavro::sales {
struct Service;
}

namespace tavro::app {

// Ringing up reads a customer's credit and settles free money, and a void
// releases the sale's credit, through the customer accounts.
class SaleCustomers final : public sales::CustomerAccounts {
 public:
  explicit SaleCustomers(const customers::Service& customers) : customers_(customers) {}
  Result<sales::CreditInfo> CreditCheckTx(db::Conn& tx, std::string_view customer_id) const override;
  Result<void> ApplyUnallocatedTx(db::Conn& tx, std::string_view actor_id, std::string_view customer_id,
                                  Instant now) const override;
  Result<sales::Release> ReleaseSaleTx(db::Conn& tx, std::string_view actor_id, std::string_view sale_id,
                                       Instant now) const override;

 private:
  const customers::Service& customers_;
};

// Sale receipts and collection slips go to the one receipt printer.
class ReceiptPrinter final : public sales::Printer, public customers::Printer {
 public:
  explicit ReceiptPrinter(printer::Service& printer) : printer_(printer) {}
  Result<void> Print(std::stop_token stop, std::string_view text) override;

 private:
  printer::Service& printer_;
};

// Collection slips print the shop's details of the till's settings.
customers::ShopInfoFunc ShopInfoOf(const sales::Service& sales);

}  // namespace tavro::app
