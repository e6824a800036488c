/*
 * Maps a request path to one of the embedded files, or to the index page when no file has that
 * name. HandlerFor builds the path table once, joining plain and gzip forms; the returned lambda
 * shares that table and only looks things up. Each request has its path cleaned first, then goes
 * to ServeFile, to a plain-text note or to the index page.
 */
#include <memory>
#include <string>
#include <unordered_map>

#include "webui/serve_file.hpp"
#include "webui/webui.hpp"

namespace tavro::embed {
const Bundle& webui_dist();
const Bundle& webui_dist_gzip();
}  // namespace tavro::embed

namespace tavro::webui {
namespace {

constexpr std::string_view kNotBuilt =
    "The Tavro screen hasn't been built. Build it in the web folder with `npm run build`, then rebuild "
    "the program.\n";

// The request path as a name in the file tree: duplicate slashes, "." and
// ".." resolved (never above the root), no leading or trailing slash.
std::string CleanName(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(pos, end - pos);
    if (seg == "..") {
      // At the root there is nothing to pop, so "/../../etc/passwd" becomes "etc/passwd".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    pos = end + 1;
  }
  std::string name;
  for (std::string_view p : parts) {
    if (!name.empty()) name += '/';
    name += p;
  }
  return name;
}

void PlainText(httpx::Response& w, int status, std::string_view text) {
  w.status = status;
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.body.assign(text);
}

}  // namespace

httpx::Handler HandlerFor(const embed::Bundle& bundle, const embed::Bundle& gzipped) {
  // Keys and bytes are views into the bundles, so the table is valid only while their storage
  // lives.
  auto files = std::make_shared<std::unordered_map<std::string_view, Forms>>();
  for (const embed::File& f : bundle.Files()) files->emplace(f.path, Forms{f.data, {}});
  // A gzip form without a plain file of the same path is dropped.
  for (const embed::File& f : gzipped.Files())
    if (auto it = files->find(f.path); it != files->end()) it->second.gzip = f.data;
  return [files](httpx::Request& r, httpx::Response& w) {
    const std::string name = CleanName(r.path);
    if (!name.empty() && name != "index.html") {
      if (auto it = files->find(name); it != files->end()) {
        if (name.starts_with("assets/")) w.SetHeader("Cache-Control", "public, max-age=31536000, immutable");
        ServeFile(r, w, name, it->second);
        return;
      }
    }
    // CleanName strips the trailing slash, so "/assets/" becomes "assets" and falls through to the
    // index page.
    if (name.starts_with("assets/")) return PlainText(w, 404, "not found\n");
    auto index = files->find("index.html");
    if (index == files->end()) return PlainText(w, 503, kNotBuilt);
    w.status = 200;
    w.SetHeader("Content-Type", "text/html; charset=utf-8");
    w.SetHeader("Cache-Control", "no-cache");
    // The page ignores Range: passing false lets gzip be chosen whatever ranges were asked for.
    w.body.assign(ChooseForm(r, w, index->second, false));
  };
}

httpx::Handler HandlerFor(const embed::Bundle& files) {
  return HandlerFor(files, embed::Bundle(std::span<const embed::File>{}));
}

httpx::Handler Handler() { return HandlerFor(embed::webui_dist(), embed::webui_dist_gzip()); }

}  // namespace tavro::webui
