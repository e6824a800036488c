#include "system/info.hpp"

#include <nlohmann/json.hpp>

namespace tavro::system {

nlohmann::ordered_json InfoToJSON(const Info& i) {
  return nlohmann::ordered_json{{"version", i.version},   {"os", i.os},
                                {"arch", i.arch},         {"compiler", i.compiler},
                                {"data_dir", i.data_dir}, {"port", i.port},
                                {"lan_mode", i.lan_mode}, {"instance_id", i.instance_id},
                                {"db_bytes", i.db_bytes}, {"migration_version", i.migration_version}};
}

std::string BuildOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

std::string BuildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
  return "unknown";
#endif
}

std::string BuildCompiler() {
#if defined(__clang__)
  return "Clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "unknown";
#endif
}

}  // namespace tavro::system
