#include "queries/symbol_address.h"

namespace ostrel {

Json to_json(const ResolvedSymbol& symbol) {
  Json out = {{"id", symbol.id},
              {"name", symbol.name},
              {"kind", symbol.kind},
              {"file", symbol.file},
              {"line", symbol.line}};
  if (symbol.qualified_name) out["qualified_name"] = *symbol.qualified_name;
  return out;
}

}  // namespace ostrel
