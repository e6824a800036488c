// Package db: the shop's SQLite database.
//
//   pool.hpp     Open, Pool: the handle and its connections
//   conn.hpp     Conn: statements with bound arguments (the DBTX)
//   arg.hpp      Arg, Blob, NullString: values for `?` placeholders
//   row.hpp      Row: one result row with typed, NULL-aware getters
//   tx.hpp       WithTx (write transactions) and WithSnapshot (read snapshots)
//   shared_tx.hpp  SharedTx: write transactions many tills share a commit of
//   time.hpp     FormatTime, ParseTime: the stored time text
//   errors.hpp   IsUniqueViolation, IsUniqueViolationOn, IsCorrupt
//   check.hpp    QuickCheck, ErrIntegrityCheckFailed
//   migrate.hpp  Migrate and the version questions of the start-up
#pragma once

#include "db/arg.hpp"
#include "db/check.hpp"
#include "db/conn.hpp"
#include "db/errors.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "db/shared_tx.hpp"
#include "db/time.hpp"
#include "db/tx.hpp"
