// The updater's server side: it finds a newer release in the signed release
// folder, downloads and verifies it into the data folder, and tells the
// owner; the launcher installs it while no server runs.
//
//   manifest.hpp  the release manifest, its signature, versions and their order
//   state.hpp     the update files of the data folder, shared with the launcher
//   checker.hpp   Checker: the check, the download and the install request
//   handler.hpp   Handler: the /system/update routes
//   start.hpp     StartUpdates: the start-up step, with the update notices
//   swap.hpp      Swapper: the launcher's install, health check and rollback
#pragma once

#include "update/checker.hpp"
#include "update/manifest.hpp"
#include "update/start.hpp"
#include "update/state.hpp"
#include "update/swap.hpp"
