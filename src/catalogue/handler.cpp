#include "catalogue/handler.hpp"

#include <memory>
#include <nlohmann/json.hpp>

#include "catalogue/requests.hpp"
#include "httpx/decode.hpp"
#include "httpx/json.hpp"
#include "users/auth.hpp"

namespace tavro::catalogue {

namespace {

using httpx::Request;
using httpx::Response;

struct CategoryBody {
  std::string name;
  bool active = false;
  TAVRO_JSON_FIELDS(name, active)
};

struct NewCategoryBody {
  std::string name;
  TAVRO_JSON_FIELDS(name)
};

struct CopyBody {
  std::string from_variant_id;
  TAVRO_JSON_FIELDS(from_variant_id)
};

// True unless the user is an owner or a manager, also when there is none.
bool CostsHidden(const Request& r) {
  const users::User* u = users::FromContext(r);
  return u == nullptr || !users::CanSeeCosts(u->role);
}

template <class T>
nlohmann::ordered_json List(const std::vector<T>& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(item);
  return out;
}

// Writes the result of a service call, or its error.
template <class T>
void Answer(Response& w, const Request& r, int status, const Result<T>& result) {
  if (!result) return httpx::WriteError(w, r, result.error());
  if constexpr (requires { result->size(); }) {
    httpx::WriteJSON(w, status, List(*result));
  } else {
    httpx::WriteJSON(w, status, nlohmann::ordered_json(*result));
  }
}

}  // namespace

void Handler::Routes(api::Router& router) {
  // The routes hold the service, not this handler, so the handler need not
  // outlive the router built from them.
  const Service* svc = &svc_;
  router.Get("/categories", [svc](Request& r, Response& w) {
    Answer(w, r, 200, svc->ListCategories(httpx::QueryBool(r, "include_inactive")));
  });

  router.Get("/products", [svc](Request& r, Response& w) {
    auto list = svc->ListProducts(r.Query("q").value_or(""), r.Query("category_id").value_or(""),
                                  httpx::QueryBool(r, "include_inactive"));
    if (!list) return httpx::WriteError(w, r, list.error());
    if (CostsHidden(r)) {
      for (Product& p : *list) catalogue::HideCosts(p);
    }
    // Written product by product: the whole catalogue stands in memory a
    // second time as JSON only for a client that takes it slower than it
    // is made (what the socket does not take at once waits with the
    // connection, not with this handler). What it took goes back to the system
    // once the server is quiet (the transport's trim), not after each
    // answer: trimming under load only hands out the same pages again, each
    // with a fault, and stalls every thread on the allocator's locks.
    auto products = std::make_shared<std::vector<Product>>(std::move(*list));
    const std::size_t count = products->size();
    httpx::StreamJSONArray(
        w, 200, "", count, [products](std::size_t i) { return nlohmann::ordered_json((*products)[i]); }, "");
  });

  router.Get("/products/{id}", [svc](Request& r, Response& w) {
    auto p = svc->pool.Read([&](db::Conn& c) { return svc->GetProductTx(c, r.Param("id")); });
    if (p && CostsHidden(r)) catalogue::HideCosts(*p);
    Answer(w, r, 200, p);
  });

  router.Group([svc](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));

    g.Post("/categories", [svc](Request& r, Response& w) {
      auto body = httpx::DecodeJSON<NewCategoryBody>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      Answer(w, r, 201, svc->CreateCategory(users::ActorOf(r).id, body->name));
    });

    g.Put("/categories/{id}", [svc](Request& r, Response& w) {
      auto body = httpx::DecodeJSON<CategoryBody>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      Answer(w, r, 200, svc->UpdateCategory(users::ActorOf(r).id, r.Param("id"), body->name, body->active));
    });

    g.Put("/products/{id}", [svc](Request& r, Response& w) {
      auto body = httpx::DecodeJSON<ProductUpdate>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      Answer(w, r, 200, svc->UpdateProduct(users::ActorOf(r).id, r.Param("id"), *body));
    });

    g.Post("/products/{id}/variants", [svc](Request& r, Response& w) {
      auto body = httpx::DecodeJSON<NewVariant>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      Answer(w, r, 201, svc->AddVariant(users::ActorOf(r).id, r.Param("id"), *body));
    });

    g.Put("/variants/{id}", [svc](Request& r, Response& w) {
      auto body = httpx::DecodeJSON<VariantUpdate>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      Answer(w, r, 200, svc->UpdateVariant(users::ActorOf(r).id, r.Param("id"), *body));
    });

    g.Post("/variants/{id}/units", [svc](Request& r, Response& w) {
      auto body = httpx::DecodeJSON<NewUnit>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      Answer(w, r, 201, svc->AddUnit(users::ActorOf(r).id, r.Param("id"), *body));
    });

    g.Post("/variants/{id}/units/copy", [svc](Request& r, Response& w) {
      auto body = httpx::DecodeJSON<CopyBody>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      Answer(w, r, 201, svc->CopyUnits(users::ActorOf(r).id, r.Param("id"), body->from_variant_id));
    });

    g.Put("/units/{id}", [svc](Request& r, Response& w) {
      auto body = httpx::DecodeJSON<UnitUpdate>(r);
      if (!body) return httpx::WriteError(w, r, body.error());
      Answer(w, r, 200, svc->UpdateUnit(users::ActorOf(r).id, r.Param("id"), *body));
    });
  });
}

}  // namespace tavro::catalogue
