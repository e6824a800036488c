// Package testkit: fixtures shared by the packages' and end-to-end tests.
//
//   http.hpp        one Reply and one driver: the handler called in process,
//                   or a server on a loopback port over HTTP
//   result.hpp      IsOk, HasCode and IsOkAnd, gmock matchers for a Result
//   shop_db.hpp     a migrated database in a temporary folder, a frozen
//                   clock, and an owner, a manager and a cashier
//   gzip.hpp        Gunzip, to read compressed answers
//   routes.hpp      a package's routes under /api behind the real signed-in
//                   guard, on a loopback port, driven over HTTP
//
// Shared fixtures of one package live in <package>/fixture_test.hpp, those
// of the end-to-end tests in tests/<name>_fixture.hpp.
#pragma once

#include "testkit/http.hpp"
#include "testkit/result.hpp"
#include "testkit/routes.hpp"
#include "testkit/shop_db.hpp"
