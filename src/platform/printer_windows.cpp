// Printer queues through the Windows print spooler (winspool.drv). The
// library is loaded on first use from the system folder only, and each
// procedure is looked up when it is first called, so a computer without
// the spooler still starts.
#include <windows.h>
#include <winspool.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/wide.hpp"
#include "platform/printer.hpp"

namespace tavro::platform {

namespace {

constexpr DWORD kEnumLocalAndConnections = 2 | 4;  // PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS
constexpr DWORD kInsufficientBuffer = 122;         // ERROR_INSUFFICIENT_BUFFER
// The sum of 0x1000, 0x80 and 0x2; one of these bits is enough to count as offline.
constexpr DWORD kOfflineStatus = 0x1082;           // PRINTER_STATUS_OFFLINE | _ERROR | _NOT_AVAILABLE
constexpr DWORD kWorkOffline = 0x400;              // PRINTER_ATTRIBUTE_WORK_OFFLINE
constexpr DWORD kPrinterInfo2Size = 136;           // sizeof(PRINTER_INFO_2W) on 64-bit Windows
constexpr DWORD kPrinterInfo4Size = 24;            // sizeof(PRINTER_INFO_4W) on 64-bit Windows

// The spooler's level-1 document description (DOC_INFO_1W).
struct docInfo1 {
  LPWSTR DocName;
  LPWSTR OutputFile;  // always null: print to the device
  LPWSTR Datatype;
};
// The spooler reads this struct through a bare pointer, so its layout has to match the system's.
// The size check stops the build if a field is added or lost.
static_assert(sizeof(docInfo1) == sizeof(DOC_INFO_1W));

Error winError(std::string_view what, DWORD code) {
  return Error(std::string(what) + ": " + SystemErrorText(code));
}

std::string toUTF8(const wchar_t* w) { return w ? Narrow(w) : std::string(); }

Result<std::wstring> toUTF16(const std::string& s) {
  // The API reads a name up to its first NUL, so an embedded one would cut it short and could
  // select another queue.
  if (s.find('\0') != std::string::npos) return Fail("invalid argument: the text contains a NUL character");
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  if (s.empty()) return std::wstring();
  // This first call only measures, and its flag refuses malformed UTF-8. The length excludes a
  // terminator because the input size is given: `Bar` measures 3, and the wstring adds its own
  // ending.
  const int len =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (len <= 0) return Fail(winError("invalid argument", GetLastError()));
  std::wstring out(static_cast<std::size_t>(len), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out.data(), len);
  return out;
}

// winspool.drv, from the system folder only.
HMODULE spooler() {
  // A local static is set once even when threads race. The library is not unloaded, so procedure
  // pointers stay valid; a failed load is also kept and not tried again.
  static HMODULE lib = LoadLibraryExW(L"winspool.drv", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return lib;
}

// One spooler procedure, looked up when first called.
template <class Fn>
class Proc {
 public:
  explicit Proc(const char* name) : name_(name) {}
  // The procedure, or null when the spooler or the procedure is missing
  // (GetLastError then tells why).
  Fn get() {
    // call_once lets threads share one object, and a lookup that finds nothing is remembered as
    // null.
    std::call_once(once_, [this] {
      if (HMODULE lib = spooler())
        fn_ = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(lib, name_)));
    });
    return fn_;
  }

 private:
  // Kept as a pointer and not copied, so the text must outlive the object; the names below are
  // string literals.
  const char* name_;
  std::once_flag once_;
  Fn fn_ = nullptr;
};

using EnumPrintersFn = BOOL(WINAPI*)(DWORD, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD);
using OpenPrinterFn = BOOL(WINAPI*)(LPWSTR, LPHANDLE, LPPRINTER_DEFAULTSW);
using GetPrinterFn = BOOL(WINAPI*)(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD);
using StartDocPrinterFn = DWORD(WINAPI*)(HANDLE, DWORD, LPBYTE);
using HandleFn = BOOL(WINAPI*)(HANDLE);
using WritePrinterFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD);

// Building these globals loads nothing: each stores its name, and the library waits for the first
// get().
Proc<EnumPrintersFn> procEnumPrinters("EnumPrintersW");
Proc<OpenPrinterFn> procOpenPrinter("OpenPrinterW");
Proc<GetPrinterFn> procGetPrinter("GetPrinterW");
Proc<StartDocPrinterFn> procStartDocPrinter("StartDocPrinterW");
Proc<HandleFn> procStartPagePrinter("StartPagePrinter");
Proc<WritePrinterFn> procWritePrinter("WritePrinter");
Proc<HandleFn> procEndPagePrinter("EndPagePrinter");
Proc<HandleFn> procEndDocPrinter("EndDocPrinter");
Proc<HandleFn> procAbortPrinter("AbortPrinter");
Proc<HandleFn> procClosePrinter("ClosePrinter");

// Calls `proc` and gives its result with the thread's last error; a
// missing procedure fails with the loader's error.
template <class Fn, class... Args>
auto call(Proc<Fn>& proc, DWORD& err, Args... args) {
  using R = decltype(std::declval<Fn>()(args...));
  Fn fn = proc.get();
  if (!fn) {
    err = GetLastError();
    // A zero here would read as success, so a missing procedure is reported in its place.
    if (err == 0) err = ERROR_PROC_NOT_FOUND;
    // The empty result is FALSE or 0, which these spooler functions use for failure, so callers
    // handle a missing procedure like a failed call.
    return R{};
  }
  // A function that succeeds need not set the last error, so it is cleared first to keep an older
  // code from being taken for this call's.
  SetLastError(0);
  R r = fn(args...);
  err = GetLastError();
  return r;
}

// A buffer of whole 8-byte words, so the records in it are aligned.
std::vector<std::uint64_t> words(DWORD bytes) { return std::vector<std::uint64_t>((bytes + 7) / 8); }

bool printerOffline(HANDLE h) {
  DWORD err = 0, needed = 0;
  // With no buffer this call is expected to fail; only `needed` matters. If the details cannot be
  // read, the queue counts as usable and the later print calls report what is wrong.
  call(procGetPrinter, err, h, DWORD{2}, LPBYTE{nullptr}, DWORD{0}, &needed);
  if (needed < kPrinterInfo2Size) return false;
  // Rounded up to whole words: 137 bytes take 18 words, or 144 bytes.
  auto buf = words(needed);
  auto* bytes = reinterpret_cast<LPBYTE>(buf.data());
  if (!call(procGetPrinter, err, h, DWORD{2}, bytes, needed, &needed)) return false;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(bytes);
  return (info->Status & kOfflineStatus) != 0 || (info->Attributes & kWorkOffline) != 0;
}

}  // namespace

Result<std::vector<std::string>> PrinterQueues(std::stop_token) {
  DWORD err = 0, needed = 0, count = 0;
  // The sizing call. A buffer that is too small is the normal answer when there are queues, so
  // only other errors end the listing here.
  if (!call(procEnumPrinters, err, kEnumLocalAndConnections, LPWSTR{nullptr}, DWORD{4}, LPBYTE{nullptr},
            DWORD{0}, &needed, &count) &&
      err != kInsufficientBuffer)
    return Fail(winError("EnumPrinters", err));
  std::vector<std::string> names;
  if (needed == 0) return names;
  auto buf = words(needed);
  auto* bytes = reinterpret_cast<LPBYTE>(buf.data());
  if (!call(procEnumPrinters, err, kEnumLocalAndConnections, LPWSTR{nullptr}, DWORD{4}, bytes, needed,
            &needed, &count))
    return Fail(winError("EnumPrinters", err));
  static_assert(sizeof(PRINTER_INFO_4W) == kPrinterInfo4Size || sizeof(void*) != 8);
  const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(bytes);
  names.reserve(count);
  // The name pointers lead into `buf`, so the text is copied out before the buffer goes.
  for (DWORD i = 0; i < count; ++i) names.push_back(toUTF8(info[i].pPrinterName));
  return names;
}

Result<void> RawPrint(std::stop_token stop, const std::string& queue, std::string_view bytes) {
  if (stop.stop_requested()) return Fail(ErrCancelled);
  if (bytes.empty()) return {};
  std::wstring name = TRY(toUTF16(queue));

  DWORD err = 0;
  HANDLE h = nullptr;
  if (!call(procOpenPrinter, err, name.data(), &h, LPPRINTER_DEFAULTSW{nullptr}))
    return Fail(winError("OpenPrinter", err));
  // Closes the printer on each return below. It is set up only after OpenPrinter succeeded, so it
  // holds an open handle.
  struct Closer {
    HANDLE h;
    ~Closer() {
      DWORD ignored = 0;
      call(procClosePrinter, ignored, h);
    }
  } closer{h};

  if (printerOffline(h)) return Fail(ErrPrinterOffline);

  // Named variables, because the struct needs writable pointers and the text must last until
  // StartDocPrinter returns.
  std::wstring doc_name = L"Tavro receipt";
  std::wstring datatype = L"RAW";
  docInfo1 doc{doc_name.data(), nullptr, datatype.data()};
  // The result is a job number, and 0 means that no job was started, so there is nothing to abort
  // yet.
  if (call(procStartDocPrinter, err, h, DWORD{1}, reinterpret_cast<LPBYTE>(&doc)) == 0)
    return Fail(winError("StartDocPrinter", err));
  // Drops the started job so that no partial receipt is left to print. Its own error goes to
  // `ignored`, which keeps the first failure in `err` for the message.
  auto abort = [h] {
    DWORD ignored = 0;
    call(procAbortPrinter, ignored, h);
  };
  if (!call(procStartPagePrinter, err, h)) {
    abort();
    return Fail(winError("StartPagePrinter", err));
  }
  // WritePrinter takes a 32-bit length. Without this check the cast below would cut a larger size:
  // 4294967296 bytes would become 0.
  if (bytes.size() > MAXDWORD) {
    abort();
    return Fail("WritePrinter: " + std::to_string(bytes.size()) + " bytes are too many for one job");
  }
  const auto total = static_cast<DWORD>(bytes.size());
  DWORD written = 0;
  if (!call(procWritePrinter, err, h, const_cast<LPVOID>(static_cast<const void*>(bytes.data())), total,
            &written)) {
    abort();
    return Fail(winError("WritePrinter", err));
  }
  // The call can report success and still have taken fewer bytes, so the count is compared too.
  if (written != total) {
    abort();
    return Fail("WritePrinter: wrote " + std::to_string(written) + " of " + std::to_string(total) + " bytes");
  }
  call(procEndPagePrinter, err, h);
  if (!call(procEndDocPrinter, err, h)) return Fail(winError("EndDocPrinter", err));
  return {};
}

}  // namespace tavro::platform
