/*
 * Decides which errors end the server for good and words them for the shop. Both functions use Is,
 * which also finds a sentinel among the causes of a wrapped error.
 */
#include "app/app.hpp"
#include "backup/backup.hpp"
#include "db/migrate.hpp"
#include "netx/netx.hpp"

namespace tavro::app {

bool IsFatal(const Error& err) {
  return err.Is(backup::ErrDatabaseDamaged) || err.Is(db::ErrSchemaNewer) || err.Is(netx::ErrNoFreePort) ||
         err.Is(ErrLANModeOff);
}

std::string FatalMessage(const Error& err) {
  // Must stay ahead of the ErrSchemaNewer test: such an error carries both, and would otherwise
  // tell the shop to install a newer version.
  if (err.Is(ErrUpdateUndone))
    return "Tavro could not finish undoing an update. Free some disk space, then restart the computer. If "
           "this keeps happening, call for help.";
  if (err.Is(backup::ErrDatabaseDamaged))
    return "Tavro's data is damaged and no good backup was found. Do not delete anything. Contact support.";
  if (err.Is(db::ErrSchemaNewer))
    return "This shop's data was saved by a newer version of Tavro. Install the latest version to open it.";
  if (err.Is(netx::ErrNoFreePort))
    return "Tavro couldn't find a free network port. Restart the computer, then try again.";
  if (err.Is(ErrLANModeOff))
    return "Tavro was asked to listen on the network, but Other devices is turned off.";
  return err.Text();
}

}  // namespace tavro::app
