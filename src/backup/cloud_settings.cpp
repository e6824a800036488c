#include <nlohmann/json.hpp>

#include "api/ip.hpp"
#include "audit/audit.hpp"
#include "backup/cloud.hpp"
#include "db/pool.hpp"
#include "db/tx.hpp"
#include "fsx/fsx.hpp"
#include "httpx/decode.hpp"
#include "logging/logging.hpp"
#include "text/text.hpp"

namespace tavro::backup {
namespace {

using nlohmann::ordered_json;

constexpr auto kTestLimit = std::chrono::seconds(60);
constexpr std::string_view kTestBody = "tavro cloud test";

TAVRO_FIXED_ERROR(errNotSetUp, apperr::Invalid, "cloud_failed", "Cloud backup isn't set up yet.")

// An endpoint taken apart: scheme (lower case), host with its port as it
// goes into the Host header, the host name alone.
struct Endpoint {
  std::string scheme;
  std::string host;
  std::string hostname;
};

std::optional<Endpoint> parseEndpoint(std::string_view text) {
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Endpoint e;
  e.scheme = text::Lower(text.substr(0, colon));
  for (char c : e.scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return std::nullopt;
  std::string_view rest = text.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // No path but "/", no query or fragment, no user information.
  if (!tail.empty() && tail != "/") return std::nullopt;
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  for (char c : authority)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '%') return std::nullopt;
  std::string_view hostname = authority;
  std::optional<std::string_view> port;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostname = authority.substr(1, close - 1);
    if (!api::ParseIP(hostname)) return std::nullopt;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto c = authority.find(':'); c != std::string_view::npos) {
    hostname = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (port) {
    if (port->empty() || port->size() > 5) return std::nullopt;
    for (char d : *port)
      if (d < '0' || d > '9') return std::nullopt;
    if (std::stoi(std::string(*port)) > 65535) return std::nullopt;
  }
  if (hostname.empty()) return std::nullopt;
  e.host = std::string(authority);
  e.hostname = std::string(hostname);
  return e;
}

ordered_json visible(const CloudConfig& c) {
  return {{"enabled", c.enabled}, {"endpoint", c.endpoint}, {"region", c.region},
          {"bucket", c.bucket},   {"prefix", c.prefix},     {"access_key_id", c.access_key_id}};
}

std::string trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// An application error's text as the test reports it: code, ": ", message.
std::string failureText(const Error& err) {
  if (const apperr::Error* app = err.App(); app && err.Text() == app->message)
    return app->code + ": " + app->message;
  return err.Text();
}

}  // namespace

TAVRO_FIXED_ERROR(ErrInvalidEndpoint, apperr::Invalid, "invalid_endpoint",
                  "The endpoint must be an https:// address.")
TAVRO_FIXED_ERROR(ErrInvalidBucket, apperr::Invalid, "invalid_bucket", "Enter the bucket name.")
TAVRO_FIXED_ERROR(ErrMissingCredentials, apperr::Invalid, "missing_credentials",
                  "Enter the access key id and the secret access key.")

Result<void> ValidateEndpoint(std::string_view endpoint) {
  const std::string trimmed = text::Trim(endpoint);
  auto e = parseEndpoint(trimmed);
  if (!e) return Fail(ErrInvalidEndpoint());
  if (e->scheme == "https") return {};
  if (e->scheme == "http") {
    if (e->hostname == "localhost") return {};
    if (auto ip = api::ParseIP(e->hostname); ip && ip->IsLoopback()) return {};
  }
  return Fail(ErrInvalidEndpoint());
}

Result<s3::Client> MakeClient(const CloudConfig& cfg) {
  auto e = parseEndpoint(text::Trim(cfg.endpoint));
  if (!e) return Fail(ErrInvalidEndpoint());
  s3::Options o;
  o.host = e->host;
  o.tls = e->scheme == "https";
  o.region = cfg.region.empty() ? "auto" : cfg.region;
  o.credentials = {cfg.access_key_id, cfg.secret_access_key};
  o.tries = 2;
  return s3::Client(std::move(o));
}

std::string KeyPrefix(const CloudConfig& cfg, std::string_view name) {
  std::string out;
  auto add = [&out](std::string_view path) {
    while (!path.empty()) {
      const auto slash = path.find('/');
      const std::string_view part = path.substr(0, slash);
      if (!part.empty()) {
        if (!out.empty()) out += '/';
        out += part;
      }
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  };
  add(cfg.prefix);
  add(name);
  return out;
}

std::string Sanitize(std::string_view text, const CloudConfig& cfg) {
  std::string out(text);
  for (const std::string* secret : {&cfg.secret_access_key, &cfg.access_key_id}) {
    if (secret->empty()) continue;
    for (std::size_t at = out.find(*secret); at != std::string::npos; at = out.find(*secret, at + 3))
      out.replace(at, secret->size(), "***");
  }
  return out;
}

std::pair<CloudConfig, Result<void>> Uploader::loadConfig() const {
  auto text = fsx::ReadFile(data_dir_ + "/cloud.json");
  if (!text) {
    if (text.error().Is(fsx::ErrNotExist)) return {CloudConfig{}, {}};
    return {CloudConfig{}, Fail(Wrap(text.error(), "read cloud settings"))};
  }
  // The decoder's failure never quotes the file, which holds the secret.
  auto cfg = httpx::DecodeBytes<CloudConfig>(*text);
  if (!cfg) return {CloudConfig{}, Fail("read cloud settings: cloud.json is damaged")};
  if (cfg->region.empty()) cfg->region = "auto";
  return {std::move(*cfg), {}};
}

Result<void> Uploader::saveConfig(const CloudConfig& c) const {
  ordered_json j = visible(c);
  j["secret_access_key"] = c.secret_access_key;
  return fsx::WriteFileAtomic(data_dir_ + "/cloud.json", j.dump(2), 0600);
}

Result<CloudConfig> Uploader::Config() const {
  std::lock_guard lock(cfg_mu_);
  auto [cfg, err] = loadConfig();
  if (!err) return Fail(err.error());
  return cfg;
}

Result<CloudConfig> Uploader::Update(std::string_view actor, CloudConfig in) {
  std::lock_guard lock(cfg_mu_);
  auto [stored, err] = loadConfig();
  if (!err)
    logging::Warn("cloud settings unreadable; replacing", {{"err", Sanitize(err.error().Text(), stored)}});

  in.endpoint = text::Trim(in.endpoint);
  in.bucket = text::Trim(in.bucket);
  in.region = text::Trim(in.region);
  in.access_key_id = text::Trim(in.access_key_id);
  in.prefix = trimSlashes(text::Trim(in.prefix));
  if (in.region.empty()) in.region = "auto";
  // An empty secret keeps the stored one, but only for the same account at
  // the same place: the secret never follows the settings to another
  // endpoint, bucket or key id.
  const bool clears_all = !in.enabled && in.endpoint.empty() && in.bucket.empty() &&
                          in.access_key_id.empty() && in.secret_access_key.empty();
  const bool same_account = in.endpoint == stored.endpoint && in.bucket == stored.bucket &&
                            in.access_key_id == stored.access_key_id;
  if (in.secret_access_key.empty() && !clears_all && same_account)
    in.secret_access_key = stored.secret_access_key;

  if (in.enabled || !in.endpoint.empty() || !in.bucket.empty()) {
    TRY(ValidateEndpoint(in.endpoint));
    if (in.bucket.empty()) return Fail(ErrInvalidBucket());
  }
  if (in.enabled && (in.access_key_id.empty() || in.secret_access_key.empty()))
    return Fail(ErrMissingCredentials());

  const ordered_json before = visible(stored);
  ordered_json after = visible(in);
  after["secret_changed"] = in.secret_access_key != stored.secret_access_key;
  const Instant now = now_.Now();
  TRY(db::WithTx(svc_.pool(), [&](db::Conn& tx) -> Result<void> {
    TRY(audit::Record(tx, {.user_id = actor,
                           .action = "backup.cloud_updated",
                           .entity = "backup_cloud",
                           .entity_id = "cloud",
                           .before = &before,
                           .after = &after,
                           .at = now}));
    return saveConfig(in);
  }));
  return in;
}

Result<void> Uploader::TestConnection(std::stop_token stop) {
  CloudConfig cfg;
  auto tested = [&]() -> Result<void> {
    cfg = TRY(Config());
    if (cfg.endpoint.empty() || cfg.bucket.empty() || cfg.access_key_id.empty() ||
        cfg.secret_access_key.empty())
      return Fail(errNotSetUp());
    const s3::Client client = TRY(MakeClient(cfg));
    const s3::Limits limits{stop, std::chrono::steady_clock::now() + kTestLimit};
    const std::string key = KeyPrefix(cfg, instance_id_) + "/.tavro-test";
    TRY(client.Put(limits, cfg.bucket, key, s3::Body::Bytes(kTestBody), "application/octet-stream"));
    return client.Delete(limits, cfg.bucket, key);
  }();
  if (tested) return {};
  if (tested.error().App() && tested.error().App()->code == "cloud_failed") return tested;
  const std::string cleaned = Sanitize(failureText(tested.error()), cfg);
  logging::Warn("cloud test failed", {{"err", cleaned}});
  return Fail(apperr::Invalid("cloud_failed", "Couldn't reach the cloud bucket: " + cleaned));
}

}  // namespace tavro::backup
