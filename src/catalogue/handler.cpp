#include "catalogue/handler.hpp"

#include <memory>
#include <nlohmann/json.hpp>

#include "api/kit.hpp"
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

// The reply of a service call's value.
template <class T>
Result<api::Reply> Answer(int status, const Result<T>& result) {
  const T& value = TRY(result);
  if constexpr (requires { value.size(); }) {
    return api::JSONReply(status, List(value));
  } else {
    return api::JSONReply(status, nlohmann::ordered_json(value));
  }
}

}  // namespace

void Handler::Routes(api::Router& router) {
  // The routes hold the service, not this handler, so the handler need not
  // outlive the router built from them.
  const Service* svc = &svc_;
  router.Get("/categories", api::Handle([svc](Request& r) -> Result<api::Reply> {
               return Answer(200, svc->ListCategories(httpx::QueryBool(r, "include_inactive")));
             }));

  router.Get("/products", api::Handle([svc](Request& r) -> Result<api::Reply> {
               api::Reply w;
               auto list =
                   TRY(svc->ListProducts(r.Query("q").value_or(""), r.Query("category_id").value_or(""),
                                         httpx::QueryBool(r, "include_inactive")));
               if (CostsHidden(r)) {
                 for (Product& p : list) catalogue::HideCosts(p);
               }
               // Written product by product: the whole catalogue stands in memory a
               // second time as JSON only for a client that takes it slower than it
               // is made (what the socket does not take at once waits with the
               // connection, not with this handler). What it took goes back to the system
               // once the server is quiet (the transport's trim), not after each
               // answer: trimming under load only hands out the same pages again, each
               // with a fault, and stalls every thread on the allocator's locks.
               auto products = std::make_shared<std::vector<Product>>(std::move(list));
               const std::size_t count = products->size();
               httpx::StreamJSONArray(
                   w, 200, "", count,
                   [products](std::size_t i) { return nlohmann::ordered_json((*products)[i]); }, "");
               return w;
             }));

  router.Get("/products/{id}", api::Handle([svc](Request& r) -> Result<api::Reply> {
               auto p = svc->pool.Read([&](db::Conn& c) { return svc->GetProductTx(c, r.Param("id")); });
               if (p && CostsHidden(r)) catalogue::HideCosts(*p);
               return Answer(200, p);
             }));

  router.Group([svc](api::Router& g) {
    g.Use(users::RequireRole({users::Role::Owner, users::Role::Manager}));

    g.Post("/categories", api::Handle([svc](Request& r) -> Result<api::Reply> {
             auto body = TRY(httpx::DecodeJSON<NewCategoryBody>(r));
             return Answer(201, svc->CreateCategory(users::ActorOf(r).id, body.name));
           }));

    g.Put("/categories/{id}", api::Handle([svc](Request& r) -> Result<api::Reply> {
            auto body = TRY(httpx::DecodeJSON<CategoryBody>(r));
            return Answer(200,
                          svc->UpdateCategory(users::ActorOf(r).id, r.Param("id"), body.name, body.active));
          }));

    g.Put("/products/{id}", api::Handle([svc](Request& r) -> Result<api::Reply> {
            auto body = TRY(httpx::DecodeJSON<ProductUpdate>(r));
            return Answer(200, svc->UpdateProduct(users::ActorOf(r).id, r.Param("id"), body));
          }));

    g.Post("/products/{id}/variants", api::Handle([svc](Request& r) -> Result<api::Reply> {
             auto body = TRY(httpx::DecodeJSON<NewVariant>(r));
             return Answer(201, svc->AddVariant(users::ActorOf(r).id, r.Param("id"), body));
           }));

    g.Put("/variants/{id}", api::Handle([svc](Request& r) -> Result<api::Reply> {
            auto body = TRY(httpx::DecodeJSON<VariantUpdate>(r));
            return Answer(200, svc->UpdateVariant(users::ActorOf(r).id, r.Param("id"), body));
          }));

    g.Post("/variants/{id}/units", api::Handle([svc](Request& r) -> Result<api::Reply> {
             auto body = TRY(httpx::DecodeJSON<NewUnit>(r));
             return Answer(201, svc->AddUnit(users::ActorOf(r).id, r.Param("id"), body));
           }));

    g.Post("/variants/{id}/units/copy", api::Handle([svc](Request& r) -> Result<api::Reply> {
             auto body = TRY(httpx::DecodeJSON<CopyBody>(r));
             return Answer(201, svc->CopyUnits(users::ActorOf(r).id, r.Param("id"), body.from_variant_id));
           }));

    g.Put("/units/{id}", api::Handle([svc](Request& r) -> Result<api::Reply> {
            auto body = TRY(httpx::DecodeJSON<UnitUpdate>(r));
            return Answer(200, svc->UpdateUnit(users::ActorOf(r).id, r.Param("id"), body));
          }));
  });
}

}  // namespace tavro::catalogue
