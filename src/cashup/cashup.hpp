// Package cashup: the business day and its cash-up.
//
//   date.hpp   LocalDate, ParseDate, ValidDate, CheckDay: business dates
//   lock.hpp   EnsureOpenTx: the closed-day lock of every money posting
#pragma once

#include "cashup/date.hpp"
#include "cashup/lock.hpp"
