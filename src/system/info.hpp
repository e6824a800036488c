// Facts about the running installation, for the diagnostics download and the
// LAN routes. The server start-up fills one on each request.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "httpx/fields.hpp"

namespace tavro::system {

struct Info {
  std::string version;   // the program's version string
  std::string os;        // the system it was built for: "linux", "windows", "darwin"
  std::string arch;      // the processor it was built for: "amd64", "arm64"
  std::string compiler;  // what built it, e.g. "GCC 12.2.0"
  std::string data_dir;
  int port = 0;           // the port listened on now, not necessarily the saved one
  bool lan_mode = false;  // as loaded at this start
  std::string instance_id;
  std::int64_t db_bytes = 0;            // size of tavro.db; 0 when unreadable
  std::int64_t migration_version = -1;  // -1 when unreadable
  TAVRO_JSON_FIELDS(version, os, arch, compiler, data_dir, port, lan_mode, instance_id, db_bytes,
                    migration_version);
};

// The declared fields, in their order, as "info.json" holds them.
nlohmann::ordered_json InfoToJSON(const Info& info);

// What this executable was built for and with: values for `os`, `arch` and
// `compiler`.
std::string BuildOS();
std::string BuildArch();
std::string BuildCompiler();

}  // namespace tavro::system
