/*
 * Answers whether a name is one that a language or its standard library supplies, from fixed
 * tables of names written out per language. The tables are constant arrays; the first lookup for a
 * language turns its array into a sorted set, which later lookups share. The yes-or-no functions
 * for plain names all go through the one function that picks the set by language, so a language
 * without a table is handled in that single place. Dotted JavaScript members such as "JSON.parse"
 * are kept in a set of their own with a separate test, and a lookup in one set does not consult
 * the other.
 */
#include "extract/builtins.h"

namespace ostrel {

namespace {

// Predeclared functions.
constexpr std::string_view kGo[] = {
    "append", "cap", "clear", "close", "complex", "copy", "delete", "imag", "len", "make", "max",
    "min", "new", "panic", "print", "println", "real", "recover"};

// Prelude variants and std macros, without the "!".
constexpr std::string_view kRust[] = {
    "Some", "None", "Ok", "Err", "drop", "format", "print", "println", "eprint", "eprintln",
    "write", "writeln", "vec", "panic", "assert", "assert_eq", "assert_ne", "debug_assert",
    "debug_assert_eq", "debug_assert_ne", "matches", "todo", "unimplemented", "unreachable",
    "dbg", "include_str", "include_bytes"};

// Kernel methods.
constexpr std::string_view kRuby[] = {
    "puts", "print", "p", "pp", "require", "require_relative", "load", "raise", "fail", "loop",
    "lambda", "proc", "format", "sprintf", "printf", "gets", "rand", "srand", "sleep", "catch",
    "throw", "block_given?", "caller", "binding"};

// Built-in exception and warning classes, then built-in functions and types.
constexpr std::string_view kPython[] = {
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "BaseExceptionGroup",
    "BlockingIOError", "BrokenPipeError", "BufferError", "BytesWarning", "ChildProcessError",
    "ConnectionAbortedError", "ConnectionError", "ConnectionRefusedError", "ConnectionResetError",
    "DeprecationWarning", "EOFError", "EncodingWarning", "EnvironmentError", "Exception",
    "ExceptionGroup", "FileExistsError", "FileNotFoundError", "FloatingPointError",
    "FutureWarning", "GeneratorExit", "IOError", "ImportError", "ImportWarning",
    "IndentationError", "IndexError", "InterruptedError", "IsADirectoryError", "KeyError",
    "KeyboardInterrupt", "LookupError", "MemoryError", "ModuleNotFoundError", "NameError",
    "NotADirectoryError", "NotImplementedError", "OSError", "OverflowError",
    "PendingDeprecationWarning", "PermissionError", "ProcessLookupError", "RecursionError",
    "ReferenceError", "ResourceWarning", "RuntimeError", "RuntimeWarning", "StopAsyncIteration",
    "StopIteration", "SyntaxError", "SyntaxWarning", "SystemError", "SystemExit", "TabError",
    "TimeoutError", "TypeError", "UnboundLocalError", "UnicodeDecodeError", "UnicodeEncodeError",
    "UnicodeError", "UnicodeTranslateError", "UnicodeWarning", "UserWarning", "ValueError",
    "Warning", "ZeroDivisionError", "abs", "aiter", "all", "anext", "any", "ascii", "bin", "bool",
    "breakpoint", "bytearray", "bytes", "callable", "chr", "classmethod", "compile", "complex",
    "delattr", "dict", "dir", "divmod", "enumerate", "eval", "exec", "filter", "float", "format",
    "frozenset", "getattr", "globals", "hasattr", "hash", "hex", "id", "input", "int",
    "isinstance", "issubclass", "iter", "len", "list", "locals", "map", "max", "memoryview",
    "min", "next", "object", "oct", "open", "ord", "pow", "print", "property", "range", "repr",
    "reversed", "round", "set", "setattr", "slice", "sorted", "staticmethod", "str", "sum",
    "super", "tuple", "type", "vars", "zip"};

// Global constructors and functions (TypeScript and JavaScript).
constexpr std::string_view kJavaScript[] = {
    "Array", "ArrayBuffer", "BigInt", "Boolean", "Buffer", "DataView", "Date", "Error",
    "EvalError", "Function", "Map", "Number", "Object", "Promise", "Proxy", "RangeError",
    "ReferenceError", "RegExp", "Set", "String", "Symbol", "SyntaxError", "TypeError", "URIError",
    "URL", "URLSearchParams", "WeakMap", "WeakRef", "WeakSet", "atob", "btoa", "clearImmediate",
    "clearInterval", "clearTimeout", "decodeURI", "decodeURIComponent", "encodeURI",
    "encodeURIComponent", "escape", "eval", "fetch", "isFinite", "isNaN", "parseFloat",
    "parseInt", "queueMicrotask", "require", "setImmediate", "setInterval", "setTimeout",
    "structuredClone", "unescape", "AggregateError", "FinalizationRegistry", "Intl", "globalThis"};

// Core functions and language constructs.
constexpr std::string_view kPhp[] = {
    "array_diff", "array_filter", "array_key_exists", "array_keys", "array_map", "array_merge",
    "array_search", "array_slice", "array_values", "count", "define", "defined", "empty",
    "explode", "file_exists", "file_get_contents", "file_put_contents", "implode", "in_array",
    "intval", "is_array", "is_callable", "is_null", "is_numeric", "is_string", "isset",
    "json_decode", "json_encode", "preg_match", "preg_replace", "preg_split", "printf", "sprintf",
    "str_replace", "strlen", "strpos", "strtolower", "strtoupper", "substr", "trim", "unset",
    "usort", "var_dump", "number_format", "array_reduce", "str_contains"};

// Standard-library top-level functions and scope functions.
constexpr std::string_view kKotlin[] = {
    "println", "print", "listOf", "listOfNotNull", "mutableListOf", "mapOf", "mutableMapOf",
    "setOf", "mutableSetOf", "arrayOf", "emptyList", "emptyMap", "emptySet", "require",
    "requireNotNull", "check", "checkNotNull", "error", "TODO", "let", "run", "apply", "also",
    "with"};

// C standard library functions.
constexpr std::string_view kC[] = {
    "abort", "abs", "atexit", "atof", "atoi", "atol", "calloc", "exit", "fclose", "fflush",
    "fgets", "fopen", "fprintf", "fputs", "fread", "free", "fseek", "fwrite", "getenv", "malloc",
    "memcmp", "memcpy", "memmove", "memset", "perror", "printf", "putchar", "puts", "qsort",
    "realloc", "snprintf", "sprintf", "sscanf", "strcmp", "strcpy", "strdup", "strlen", "strncmp",
    "strncpy", "strstr"};

// C++ standard-library names (separate from C).
constexpr std::string_view kCpp[] = {
    "make_shared", "make_unique", "make_pair", "make_tuple", "move", "forward", "swap", "begin",
    "end", "size", "sort", "find", "count", "max", "min", "get", "to_string", "stoi", "stod",
    "printf", "malloc", "free"};

// Static members of JavaScript host globals, by their dotted name.
constexpr std::string_view kHostGlobals[] = {
    "JSON.parse", "JSON.stringify", "Array.from", "Array.fromAsync", "Array.isArray", "Array.of",
    "Object.assign", "Object.create", "Object.defineProperties", "Object.defineProperty",
    "Object.entries", "Object.freeze", "Object.fromEntries", "Object.getOwnPropertyDescriptor",
    "Object.getOwnPropertyDescriptors", "Object.getOwnPropertyNames",
    "Object.getOwnPropertySymbols", "Object.getPrototypeOf", "Object.groupBy", "Object.hasOwn",
    "Object.is", "Object.isExtensible", "Object.isFrozen", "Object.isSealed", "Object.keys",
    "Object.preventExtensions", "Object.seal", "Object.setPrototypeOf", "Object.values",
    "Number.isFinite", "Number.isInteger", "Number.isNaN", "Number.isSafeInteger",
    "Number.parseFloat", "Number.parseInt", "String.fromCharCode", "String.fromCodePoint",
    "String.raw", "Promise.all", "Promise.allSettled", "Promise.any", "Promise.race",
    "Promise.reject", "Promise.resolve", "Promise.try", "Promise.withResolvers", "Symbol.for",
    "Symbol.keyFor", "Date.UTC", "Date.now", "Date.parse", "ArrayBuffer.isView", "BigInt.asIntN",
    "BigInt.asUintN", "Map.groupBy", "Reflect.apply", "Reflect.construct",
    "Reflect.defineProperty", "Reflect.deleteProperty", "Reflect.get",
    "Reflect.getOwnPropertyDescriptor", "Reflect.getPrototypeOf", "Reflect.has",
    "Reflect.isExtensible", "Reflect.ownKeys", "Reflect.preventExtensions", "Reflect.set",
    "Reflect.setPrototypeOf", "Math.abs", "Math.acos", "Math.acosh", "Math.asin", "Math.asinh",
    "Math.atan", "Math.atan2", "Math.atanh", "Math.cbrt", "Math.ceil", "Math.clz32", "Math.cos",
    "Math.cosh", "Math.exp", "Math.expm1", "Math.floor", "Math.fround", "Math.hypot", "Math.imul",
    "Math.log", "Math.log10", "Math.log1p", "Math.log2", "Math.max", "Math.min", "Math.pow",
    "Math.random", "Math.round", "Math.sign", "Math.sin", "Math.sinh", "Math.sqrt", "Math.tan",
    "Math.tanh", "Math.trunc", "console.assert", "console.count", "console.debug", "console.dir",
    "console.error", "console.group", "console.groupEnd", "console.info", "console.log",
    "console.table", "console.time", "console.timeEnd", "console.trace", "console.warn",
    "process.abort", "process.chdir", "process.cpuUsage", "process.cwd", "process.emit",
    "process.emitWarning", "process.exit", "process.hrtime", "process.kill",
    "process.memoryUsage", "process.nextTick", "process.off", "process.on", "process.once",
    "process.umask", "process.uptime", "Buffer.alloc", "Buffer.allocUnsafe", "Buffer.byteLength",
    "Buffer.compare", "Buffer.concat", "Buffer.from", "Buffer.isBuffer", "Buffer.isEncoding",
    "URL.canParse", "URL.createObjectURL", "URL.revokeObjectURL"};

using NameSet = std::set<std::string_view, std::less<>>;

// Taking the array by reference keeps its length in the type, so N is deduced and no table needs a
// count or an end marker: kGo gives N = 18 and a set of 18 names. A plain pointer parameter would
// lose the length, and std::end could not work on it.
template <size_t N>
NameSet make_set(const std::string_view (&names)[N]) {
  // The set copies only the views, not the characters, which is sound because the views point at
  // string literals that live as long as the program. Views of a temporary string would dangle
  // here. The set sorts and drops repeats, so the order of a table does not matter and a name
  // listed twice counts once.
  return NameSet(std::begin(names), std::end(names));
}

}  // namespace

// Picks the set by language, since the same word can be built in for one language and ordinary in
// another: "len" is in the Go and Python sets but not in Rust's. The reference returned is to a
// static set, so callers may keep it without copying, and a language with no table gets an empty
// set rather than an error.
const NameSet& builtin_names(Language lang) {
  // Each set is built once, on its first lookup (thread-safe statics).
  switch (lang) {
    // The braces give each case its own scope, so that each can declare a static called `s`;
    // without them the declarations would clash.
    case Language::Go: { static const NameSet s = make_set(kGo); return s; }
    // Names must be looked up as the table spells them: "println" is found here, "println!" is
    // not, so the mark has to be removed before the lookup.
    case Language::Rust: { static const NameSet s = make_set(kRust); return s; }
    // Punctuation that belongs to a Ruby name stays in it: "block_given?" is found, "block_given"
    // is not.
    case Language::Ruby: { static const NameSet s = make_set(kRuby); return s; }
    case Language::Python: { static const NameSet s = make_set(kPython); return s; }
    // TypeScript falls through to JavaScript, so both share one set and a name added to
    // kJavaScript holds for the two.
    case Language::TypeScript:
    case Language::JavaScript: { static const NameSet s = make_set(kJavaScript); return s; }
    case Language::Php: { static const NameSet s = make_set(kPhp); return s; }
    case Language::Kotlin: { static const NameSet s = make_set(kKotlin); return s; }
    case Language::C: { static const NameSet s = make_set(kC); return s; }
    // The C++ set does not fall back on the C one. "printf", "malloc" and "free" are found for
    // both because both tables list them, while "strlen" is found for C alone.
    case Language::Cpp: { static const NameSet s = make_set(kCpp); return s; }
    // These leave the switch for the empty set below. With no `default`, a compiler that warns
    // about unhandled enumerators can point out a language added later; until it gets a case, it
    // too would end at the empty set.
    case Language::Java:
    case Language::CSharp:
    case Language::Unknown: break;
  }
  // Static because a reference to it is returned: a local set would be destroyed on return.
  static const NameSet empty;
  return empty;
}

// Tells a language without a table (Java, C# and Unknown) from one that has one, which
// is_builtin_name cannot do: it answers false both for a missing table and for a name not in the
// table.
bool has_builtin_names(Language lang) { return !builtin_names(lang).empty(); }

// Compares the whole name, case included: for Python "ValueError" is found and "valueerror" is
// not. A dotted name such as "Array.from" is not found here even for JavaScript, although "Array"
// is; is_host_global answers for those.
bool is_builtin_name(Language lang, std::string_view name) {
  const NameSet& set = builtin_names(lang);
  return !set.empty() && set.contains(name);
}

// Takes no language, so a caller using the set directly has to check for JavaScript or TypeScript
// itself, as is_host_global does. The reference stays valid as builtin_names's do.
const NameSet& host_global_members() {
  static const NameSet s = make_set(kHostGlobals);
  return s;
}

// Expects the receiver and member joined by a dot, as the table writes them: "Math.max" is found,
// while "max" or "Math" alone is not.
bool is_host_global(Language lang, std::string_view name) {
  // The language is tested first because the set holds only JavaScript names: "Math.max" in a Java
  // file must not match. It also means that a call for another language does not build the set.
  if (lang != Language::TypeScript && lang != Language::JavaScript) return false;
  return host_global_members().contains(name);
}

}  // namespace ostrel
