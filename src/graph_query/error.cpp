#include "graph_query/error.h"

namespace ostrel::graph_query {

const std::string& GraphQueryError::message() const {
  return std::visit([](const auto& e) -> const std::string& { return e.message; }, v);
}

}  // namespace ostrel::graph_query
