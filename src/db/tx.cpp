#include "db/tx.hpp"

namespace tavro::db::tx_detail {

Result<void> Begin(Conn& c) {
  TRY(c.Exec("BEGIN IMMEDIATE"));
  return {};
}

Result<void> BeginRead(Conn& c) {
  // Deferred: the snapshot is taken at the first read and no lock is asked
  // for until then; a write inside would ask for it, but nothing writes here.
  TRY(c.Exec("BEGIN DEFERRED"));
  return {};
}

Result<void> Commit(Conn& c) {
  TRY(c.Exec("COMMIT"));
  return {};
}

void Rollback(Conn& c) noexcept {
  // Some failures (a full disk, say) already ended the transaction; a
  // failed rollback leaves the connection in a transaction, and the pool
  // closes it when it comes back.
  if (c.InTransaction()) (void)c.Exec("ROLLBACK");
}

}  // namespace tavro::db::tx_detail
