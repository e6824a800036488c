// The computer's printer queues: listing them, and sending one raw byte
// stream as a print job that bypasses the driver's rendering. On Windows
// this is the print spooler; elsewhere the CUPS scheduler named by the CUPS
// client settings (CUPS_SERVER, client.conf). Knows nothing of receipts.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/cancel.hpp"

namespace tavro::platform {

// The queue exists but cannot take a job now (switched off, paused, in
// error, or set to work offline).
inline constexpr Sentinel ErrPrinterOffline{"the printer is offline"};
// There is no print service to talk to on this computer.
inline constexpr Sentinel ErrPrintingUnavailable{"printing is not available on this computer"};

// The names of this computer's printer queues, local and connected, in the
// order the print service gives them; empty when there are none.
Result<std::vector<std::string>> PrinterQueues(std::stop_token stop = {});

// Sends `bytes` as one raw print job named "Tavro receipt" to `queue`. The
// stop token is looked at only before anything is sent (ErrCancelled): a
// job once started runs to its end. Empty bytes succeed without touching the print service.
Result<void> RawPrint(std::stop_token stop, const std::string& queue, std::string_view bytes);

}  // namespace tavro::platform
