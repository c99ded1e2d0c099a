// What a JavaScript or TypeScript call can reach beyond the general rules:
// a private name (`c.#forward()`) names the caller's own class whatever the
// receiver, and only its private members; a function assigned to an
// object's member (`res.get = function ...` in express) is reached only
// where that object is seen; CommonJS `exports.f()` names the caller's own
// module.
#pragma once

#include <string_view>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// Whether a JavaScript or TypeScript call is of a private name
// (`c.#forward()` with receiver `c`): only the class that declares the name
// can write it, so it names a member of the caller's own class.
bool is_private_name_call(Language language, std::string_view qualified_path, std::string_view receiver);

// Whether a call and a candidate differ in privacy: a private name
// (`this.#exec()`) reaches only a member named `#exec`, and any other call
// never reaches one (`exec()`, `this.exec()` and a class's `#exec` are
// unrelated names). False for references and for candidates that are no
// JavaScript or TypeScript private member when the call names none.
bool private_name_differs(const Item& item, const SymbolEntry& candidate);

// The object a JavaScript or TypeScript member assignment (`res.get =
// function ...`) assigned the candidate to, from its name ("res" of
// res.get, "Subscriber.prototype" of Subscriber.prototype.next); empty for
// any other candidate (a method, a function of another family, an
// anonymous function nested in one: `res.links/<anon:map#0>`).
std::string_view assigned_object_of(const SymbolEntry& candidate);

// Whether a qualified call sees `object`, the object the candidate was
// assigned to as a member (assigned_object_of, not empty): an object a
// variable of a function holds (extraction marks such a member a local)
// inside that function only; any other from anywhere in the candidate's
// file, and from a file that imports the object by name from it (`import
// { res } from './response'`).
bool sees_assigned_object(const Indexes& idx, const Item& item, const SymbolEntry& candidate,
                          std::string_view object);

// Whether a JavaScript or TypeScript bare call misses the candidate as a
// method: every method there is a property of a class or an object
// literal, never a name in scope, from inside the function that holds the
// literal too (`subscribe()` in a resolver `{ subscribe() { ... } }` calls
// what the module imports or declares as subscribe, not the resolver).
bool bare_call_misses_method(const Item& item, const SymbolEntry& candidate);

// Whether a JavaScript or TypeScript call made on a value the candidate's
// module declares at its top level (`util.propertyKeyTypes.has()`, `keys.
// has()`, of `const propertyKeyTypes = new Set(...)`), as its receiver's
// last name names it, misses the candidate: that value holds an object of
// another class than the candidate's (a Set, an array, a string), whose
// method is that class's own, never a method of an object literal or class
// of the module.
bool names_other_module_object(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// What a JavaScript or TypeScript call through a class's own object
// (`this.m()`, `super.m()`) reaches by the class's heritage: the nearest
// ancestor's method where the class (for `super`, its base) defines none
// of its own, climbing the extends edges the graph resolved; drawn at the
// confidence of the weakest edge climbed (the file's tier where every edge
// and the method lie in the caller's file, else at most the import tier).
// `this` of a class expression (`class extends RegExpRouter<T> {...}`),
// which the graph records no class for, starts at the class it extends,
// found in the caller's file or brought by name by one import. The climb
// declines at a base imported from a package (whose class may define the
// name) and leaves the call to the general rules at another base it cannot
// place (an abstract class, which extraction records no node for).
struct JsInherited {
  const SymbolEntry* target = nullptr;
  float score = 0;
  // Where the climb decides no method is reached (a base outside the
  // project, two methods of the name, a base's private member): why.
  // Empty, with no target, where the general rules decide.
  std::string declined;
};
JsInherited js_inherited_call(const Indexes& idx, const Item& item);

// Whether a qualified JavaScript or TypeScript call misses a member of an
// object literal that a declaration binds to a name (`has` of `const traps
// = { has() {} }`): only a receiver that ends in that name (`traps.has()`,
// `lit.traps.has()`) reaches it, or the literal's own object (`this.has()`
// in a method of the literal). A receiver of any other or unknown binding
// never does, though another literal of the file has a member of the name.
bool misses_literal_member(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// Whether a qualified call names a member of an object literal of its own
// file by the name a declaration binds the literal to (`traps.has()` of
// `const traps = { has() {} }` in that file).
bool names_own_literal(const Indexes& idx, const Item& item, const SymbolEntry& candidate);

// Whether `receiver` is CommonJS's own exports object (`exports.parse()`,
// `module.exports.parse()`) in a JavaScript or TypeScript caller.
bool names_commonjs_exports(const Item& item, std::string_view receiver);

}  // namespace ostrel::indexer
