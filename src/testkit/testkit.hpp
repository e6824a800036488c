// Package testkit: fixtures shared by the packages' tests.
//
//   shop_db.hpp     a migrated database in a temporary folder, a frozen
//                   clock, and an owner, a manager and a cashier
//   gzip.hpp        Gunzip, to read compressed answers
//   routes.hpp      a package's routes under /api behind the real signed-in
//                   guard, on a loopback port, driven over HTTP
#pragma once

#include "testkit/routes.hpp"
#include "testkit/shop_db.hpp"
