/*
 * Keeps each error as a shared, immutable node whose causes are further errors, so copies share
 * one node and wrapping never alters the inner error. Is and App search that tree depth first, the
 * node itself before its causes.
 */
#include "base/error.hpp"

namespace tavro {

struct Error::Node {
  std::string text;
  const Sentinel* identity = nullptr;
  std::shared_ptr<const apperr::Error> app;
  std::vector<Error> causes;
};

Error::Error(std::string text)
    : node_(std::make_shared<const Node>(Node{std::move(text), nullptr, nullptr, {}})) {}

Error::Error(const Sentinel& sentinel)
    : node_(std::make_shared<const Node>(Node{sentinel.text, &sentinel, nullptr, {}})) {}

const std::string& Error::Text() const { return node_->text; }

bool Error::Is(const Sentinel& sentinel) const {
  // Compares addresses, so two sentinels with equal text stay distinct.
  if (node_->identity == &sentinel) return true;
  for (const Error& c : node_->causes)
    if (c.Is(sentinel)) return true;
  return false;
}

const apperr::Error* Error::App() const {
  if (node_->app) return node_->app.get();
  for (const Error& c : node_->causes)
    if (const apperr::Error* a = c.App()) return a;
  return nullptr;
}

Error Error::WithCauses(std::string text, std::vector<Error> causes) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, nullptr, std::move(causes)}));
}

Error Error::FromApp(std::shared_ptr<const apperr::Error> app, std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, std::move(app), {}}));
}

// Joins the full text now, so Text needs no walk; the inner error is kept as a cause so that Is
// and App still find it.
Error Wrap(const Error& inner, std::string_view context) {
  std::string text(context);
  text += ": ";
  text += inner.Text();
  return Error::WithCauses(std::move(text), {inner});
}

}  // namespace tavro
