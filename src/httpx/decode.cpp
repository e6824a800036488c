#include "httpx/decode.hpp"

#include <set>
#include <vector>

namespace tavro::httpx::decode_detail {
namespace {

// Builds the document through nlohmann's own DOM builder, refusing nesting
// deeper than kMaxJSONDepth: the parser itself does not recurse, but copying,
// comparing and dumping a value do.
class Builder {
 public:
  explicit Builder(Value& out) : dom_(out, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Value::number_float_t v, const Value::string_t& s) { return dom_.number_float(v, s); }
  bool string(Value::string_t& v) { return dom_.string(v); }
  bool binary(Value::binary_t& v) { return dom_.binary(v); }
  // The DOM would keep the last of two equal keys; a sender meaning the
  // first would then see another value stored than it sent.
  bool key(Value::string_t& v) { return keys_.back().insert(v).second && dom_.key(v); }
  bool start_object(std::size_t n) {
    if (++depth_ > kMaxJSONDepth) return false;
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool end_object() {
    keys_.pop_back();
    return --depth_, dom_.end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= kMaxJSONDepth && dom_.start_array(n); }
  bool end_array() { return --depth_, dom_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  int depth_ = 0;
  std::vector<std::set<Value::string_t, std::less<>>> keys_;  // of each open object
};

}  // namespace

// The parser refuses ill-formed UTF-8 inside strings (and any byte above
// 0x7F outside them), so text is stored as it was sent or not at all.
bool Parse(std::string_view body, Value& out) {
  Builder b(out);
  // strict=false: stop after the first complete value.
  return Value::sax_parse(body.begin(), body.end(), &b, nlohmann::detail::input_format_t::json, false);
}

}  // namespace tavro::httpx::decode_detail
