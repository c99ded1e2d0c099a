// One dependency injection as a scanner finds it in the source text, before
// its two ends are looked up in the graph.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::di {

struct DiInjection {
  // Class, function or pseudo-owner receiving the dependency ("<module>",
  // "wire_injector", "settings" and "Startup" where no class applies); the
  // edge's source.
  std::string consumer;
  // Injected class, interface, provider function or token; the edge's target.
  std::string injected_type;
  // Repository-relative, "/"-separated, invalid UTF-8 replaced by U+FFFD.
  std::string file;
  // 1-based line of the match that produced the record.
  uint64_t line = 0;
  // One of the framework names ("spring", "nestjs", "go_struct" ...).
  std::string framework;
  // How the dependency arrives, in the scanner's words ("constructor",
  // "inject()", "field:@Autowired(users)" ...).
  std::string mechanism;
};

}  // namespace ostrel::di
