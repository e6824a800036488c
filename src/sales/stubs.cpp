// TEMPORARY until the business dates, receipt numbers and receipt layout land.
#include "sales/service.hpp"

namespace tavro::sales {
Result<Created> Service::Create(std::string_view, std::string_view, const users::User&,
                                const NewSale&) const {
  return Fail("not built");
}
Result<std::vector<SaleSummary>> Service::List(std::string_view, std::string_view) const {
  return Fail("not built");
}
Result<Service::Receipt> Service::ReceiptOf(const Sale&) const { return Fail("not built"); }
}  // namespace tavro::sales
