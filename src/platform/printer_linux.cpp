// Printer queues through the CUPS scheduler: the queue list is the
// scheduler's own (CUPS-Get-Printers), and a receipt is one raw job
// (Create-Job, then one document of type application/vnd.cups-raw).
#include <cups/cups.h>

#include <memory>

#include "platform/printer.hpp"

namespace tavro::platform {

namespace {

// The limit for connecting, 5 seconds, so that a scheduler that does not answer cannot hold the
// caller for good.
constexpr int kConnectMillis = 5000;
constexpr const char* kJobName = "Tavro receipt";

// unique_ptr skips its deleter for a null pointer, so a failed connection or an absent reply needs
// no check before release.
struct HttpClose {
  void operator()(http_t* h) const { httpClose(h); }
};
using Http = std::unique_ptr<http_t, HttpClose>;
struct IppDelete {
  void operator()(ipp_t* p) const { ippDelete(p); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// A connection to the scheduler the client settings name; without one
// there is no printing on this computer.
Result<Http> connect() {
  // The 1 asks for a blocking connection, and the final null means that connecting cannot be
  // cancelled midway.
  Http h(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMillis,
                      nullptr));
  if (!h) return Fail(ErrPrintingUnavailable);
  return h;
}

// IPP numbers its success codes lowest, so success with a remark, such as ignored attributes,
// passes as well.
bool ok(ipp_status_t s) { return s <= IPP_STATUS_OK_EVENTS_COMPLETE; }

// The scheduler's failure: a lost connection is no print service at all.
Error lastError(std::string_view what) {
  const ipp_status_t s = cupsLastError();
  if (s == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
    return Error::WithCauses(std::string(what) + ": " + cupsLastErrorString(),
                             {Error(ErrPrintingUnavailable)});
  }
  return Error(std::string(what) + ": " + cupsLastErrorString());
}

std::string printerURI(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  // The coding flag escapes the queue name, so `front desk` becomes `/printers/front%20desk`. The
  // localhost part only names the printer; the request goes to whichever scheduler `http` is
  // connected to.
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                   queue.c_str());
  return uri;
}

// Paused (stopped) or refusing jobs: the job would not reach the printer.
Result<bool> offline(http_t* http, const std::string& queue, const std::string& uri) {
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  static const char* const kWanted[] = {"printer-state", "printer-is-accepting-jobs"};
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
  // cupsDoRequest frees the request whether or not it succeeds, so only the reply needs an owner.
  Ipp resp(cupsDoRequest(http, req, "/"));
  if (!resp || !ok(cupsLastError())) return Fail(lastError("Get-Printer-Attributes " + queue));
  ipp_attribute_t* state = ippFindAttribute(resp.get(), "printer-state", IPP_TAG_ENUM);
  ipp_attribute_t* accepting = ippFindAttribute(resp.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  // An attribute missing from the reply does not count against the queue: it takes a stated stop
  // or a stated refusal to make it offline.
  return (state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED) ||
         (accepting && !ippGetBoolean(accepting, 0));
}

}  // namespace

Result<std::vector<std::string>> PrinterQueues(std::stop_token) {
  Http http = TRY(connect());
  ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  Ipp resp(cupsDoRequest(http.get(), req, "/"));
  std::vector<std::string> names;
  // A scheduler without queues answers "not found".
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return names;
  if (!resp || !ok(cupsLastError())) return Fail(lastError("CUPS-Get-Printers"));
  // The next-attribute search goes on from the last find in the same reply, so no other lookup on
  // `resp` may be placed inside this loop.
  for (ipp_attribute_t* a = ippFindAttribute(resp.get(), "printer-name", IPP_TAG_NAME); a;
       a = ippFindNextAttribute(resp.get(), "printer-name", IPP_TAG_NAME)) {
    if (const char* name = ippGetString(a, 0, nullptr)) names.emplace_back(name);
  }
  return names;
}

Result<void> RawPrint(std::stop_token stop, const std::string& queue, std::string_view bytes) {
  if (stop.stop_requested()) return Fail(ErrCancelled);
  if (bytes.empty()) return {};
  if (queue.find('\0') != std::string::npos) return Fail("queue name contains a NUL character");
  Http http = TRY(connect());
  const std::string uri = printerURI(queue);
  // Asked before the job is created, since a stopped queue can still accept a job and would print
  // it later, when it is resumed.
  if (TRY(offline(http.get(), queue, uri))) return Fail(ErrPrinterOffline);

  const int job = cupsCreateJob(http.get(), queue.c_str(), kJobName, 0, nullptr);
  if (job == 0) return Fail(lastError("Create-Job " + queue));
  // The final 1 marks this as the job's last document, so the scheduler does not wait for more.
  if (cupsStartDocument(http.get(), queue.c_str(), job, kJobName, CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    // The error is built before the cancel request, which would overwrite CUPS's last error with
    // its own outcome.
    Error err = lastError("Send-Document " + queue);
    cupsCancelJob2(http.get(), queue.c_str(), job, 0);
    return Fail(err);
  }
  if (cupsWriteRequestData(http.get(), bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
    Error err = lastError("write job " + queue);
    // The document being sent is ended first, because the same connection has to carry the cancel
    // request next.
    cupsFinishDocument(http.get(), queue.c_str());
    cupsCancelJob2(http.get(), queue.c_str(), job, 0);
    return Fail(err);
  }
  if (cupsFinishDocument(http.get(), queue.c_str()) != IPP_STATUS_OK)
    return Fail(lastError("finish job " + queue));
  return {};
}

}  // namespace tavro::platform
