/*
 * Passes calls from the sales and customers areas on to the service that can answer them, and
 * rebuilds the results in the asking area's own types. The Tx methods hand on the caller's
 * connection, so their work belongs to the caller's transaction. The adapters hold references
 * only, so the services must outlive them.
 */
#include "app/adapters.hpp"

#include "customers/allocate.hpp"
#include "customers/customers.hpp"
#include "printer/printer.hpp"
#include "sales/service.hpp"

namespace tavro::app {

Result<sales::CreditInfo> SaleCustomers::CreditCheckTx(db::Conn& tx, std::string_view customer_id) const {
  auto info = TRY(customers_.CreditCheckTx(tx, customer_id));
  return sales::CreditInfo{std::move(info.name), info.active, info.limit_pesewas, info.balance_pesewas};
}

Result<void> SaleCustomers::ApplyUnallocatedTx(db::Conn& tx, std::string_view actor_id,
                                               std::string_view customer_id, Instant now) const {
  return customers::ApplyUnallocatedTx(tx, actor_id, customer_id, now);
}

Result<sales::Release> SaleCustomers::ReleaseSaleTx(db::Conn& tx, std::string_view actor_id,
                                                    std::string_view sale_id, Instant now) const {
  const auto r = TRY(customers::ReleaseSaleTx(tx, actor_id, sale_id, now));
  return sales::Release{r.reactivated, r.balance_pesewas};
}

Result<void> ReceiptPrinter::Print(std::stop_token stop, std::string_view text) {
  return printer_.Print(stop, text);
}

// The returned function keeps a reference to the sales service, which must outlive it. Settings
// are read at each call, not once here, so a changed shop name reaches the next slip.
customers::ShopInfoFunc ShopInfoOf(const sales::Service& sales) {
  return [&sales]() -> Result<customers::ShopInfo> {
    const sales::POSSettings s = TRY(sales.ReadPOSSettings());
    return customers::ShopInfo{s.shop_name, s.shop_phone, s.receipt_width, s.receipt_footer};
  };
}

}  // namespace tavro::app
