// The class a C++ call's object is declared with, where the code around the
// call writes it out: `TestEnv env(base); env.GetChildren(…)` calls a
// member of TestEnv, whatever other class defines a GetChildren.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "extract/syntax.h"

namespace ostrel {

// For a callee `x.m` or `x->m` (a field_expression) whose object is a plain
// name: the class the nearest declaration of that name gives it, as its
// last name (`Status` of `leveldb::Status s`), looked for in the blocks
// around the call (declarations before it), the parameters of the
// functions and lambdas around it, and the fields of the class whose body
// holds them. Empty when the nearest declaration writes no plain class
// (`auto`, a primitive, a template's arguments), when it declares a
// pointer and the call uses '.' (or no pointer and '->', which an object
// of the class may overload), and when none is found. What a block
// declares is read once per block, so a long function's many calls do
// not read it again each.
class CReceiverClasses {
 public:
  explicit CReceiverClasses(std::string_view source) : source_(source) {}

  // The class of the callee's object; `up` gives the callee's ancestors,
  // nearest first.
  std::string of(TSNode callee, const AncestorsWhile& up);

 private:
  // One name a block declares: where, and the class it gives it for a
  // call through '->' and through '.' (empty when none).
  struct Declaration {
    uint32_t at = 0;
    std::string_view arrow;
    std::string_view dot;
  };
  using Block = std::map<std::string_view, std::vector<Declaration>, std::less<>>;
  const Block& block(TSNode compound);

  std::string_view source_;
  std::map<uint32_t, Block> blocks_;  // by the block's start byte
};

}  // namespace ostrel
