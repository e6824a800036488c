// Package cashup: the business day and its cash-up.
//
//   date.hpp      LocalDate, ParseDate, ValidDate, CheckDay: business dates
//   lock.hpp      EnsureOpenTx: the closed-day lock of every money posting
//   expected.hpp  ExpectedTx: the money a day should have in hand, per method
//   service.hpp   Service: show, close, reopen and list days; the settings
//   errors.hpp    the application errors
//   handler.hpp   Handler: the cash-up routes
#pragma once

#include "cashup/date.hpp"
#include "cashup/expected.hpp"
#include "cashup/lock.hpp"
#include "cashup/service.hpp"
