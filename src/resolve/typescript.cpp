/*
 * Turns a TypeScript or JavaScript import specifier into an ordered list of '/'-separated paths,
 * relative to the repository root, that may hold the imported module. The constructor walks the
 * tree once and fills packages_, dependency_names_ and alias_configs_ from package.json, tsconfig
 * and jsconfig files; the lookups are const and read those tables. A relative specifier is
 * answered from the importing file's directory alone, while a bare one runs through the alias,
 * workspace and base-directory phases. Their results are joined in that order, but one ambiguous
 * phase empties the whole answer. Lookups work on text and never touch the disk, so a returned
 * path need not exist.
 */
#include "resolve/typescript.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "resolve/paths.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel {

namespace {

constexpr int kMaxWalkDepth = 8;
// The starting configuration has depth 0, so a chain can be 17 files long; a file beyond that
// counts as not loadable and its heirs go on without it.
constexpr int kMaxExtendsDepth = 16;

// The order here is the order of the candidates: for the stem "a/b" first "a/b.ts", then
// "a/b.tsx", then "a/b.d.ts".
constexpr std::string_view kSourceExtensions[] = {"ts",  "tsx", "d.ts", "js", "jsx",
                                                               "mts", "mjs", "cts",  "cjs"};

// Script suffixes and the source suffixes that may stand behind them, tested in this order.
struct Substitution {
  std::string_view suffix;
  // Asks for at least one character before the suffix: "a.js" has the 4 needed, while a file
  // called just ".js" is not rewritten.
  size_t min_segment;  // shortest last segment the suffix counts in
  std::vector<std::string_view> replacements;
};
// TypeScript code imports "./a.js" where the source is a.ts, hence the source suffixes before the
// script's own. No suffix in the table ends with another, so at most one row can match; the order
// inside a row becomes candidate order.
const std::array<Substitution, 4>& substitutions() {
  static const std::array<Substitution, 4> table = {{
      {".jsx", 5, {".tsx", ".jsx"}},
      {".mjs", 5, {".mts", ".d.mts", ".mjs"}},
      {".cjs", 5, {".cts", ".d.cts", ".cjs"}},
      {".js", 4, {".ts", ".tsx", ".d.ts", ".js", ".jsx"}},
  }};
  return table;
}

// Extensions of files that a target names as they are.
constexpr std::string_view kExactExtensions[] = {
    "json", "css",   "scss",    "sass", "less", "styl", "svg",  "png",  "jpg",  "jpeg", "gif",
    "webp", "avif",  "ico",     "bmp",  "wasm", "node", "txt",  "md",   "mdx",  "html", "htm",
    "vue",  "svelte", "graphql", "gql", "yaml", "yml",  "toml", "woff", "woff2", "ttf", "otf",
    "eot",  "mp3",   "mp4",     "webm", "wav",  "ogg",  "csv",  "glsl", "frag", "vert", "sql",
    "xml",  "pdf",   "astro",
    // source files named with their own extension
    "ts", "tsx", "mts", "cts"};

// Compared with the result of package_name, so "fs/promises" is caught by "fs". The "node:" forms
// are absent because has_scheme turns them away earlier.
constexpr std::string_view kNodeBuiltins[] = {
    "assert",      "async_hooks", "buffer",   "child_process", "cluster",        "console",
    "constants",   "crypto",      "dgram",    "diagnostics_channel", "dns",      "domain",
    "events",      "fs",          "http",     "http2",         "https",          "inspector",
    "module",      "net",         "os",       "path",          "perf_hooks",     "process",
    "punycode",    "querystring", "readline", "repl",          "stream",         "string_decoder",
    "sys",         "test",        "timers",   "tls",           "trace_events",   "tty",
    "url",         "util",        "v8",       "vm",            "wasi",           "worker_threads",
    "zlib"};

// These counts must be changed together with the lists, or the build stops.
static_assert(std::size(kExactExtensions) == 47 + 4);
static_assert(std::size(kNodeBuiltins) == 43);
static_assert(std::size(kSourceExtensions) == 9);

template <size_t N>
bool contains(const std::string_view (&list)[N], std::string_view s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// Null both for a missing key and for a value that is no object, so callers can pass what they
// have without a test. The pointer leads into `object` and is valid only while that lives
// unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A JSON file's top-level object; nullopt when it is not strict JSON or not an object.
std::optional<Json> parse_object(std::string_view text) {
  Json doc = json::parse_or_discarded(text);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

// `path` relative to `root` as '/'-separated text ("" for root itself); none
// when it lies outside. Both are taken as lexically normalised.
std::optional<std::string> relative_text(const fs::path& root, const fs::path& path) {
  // Tested first because lexically_relative would answer with a path full of ".." for something
  // outside.
  if (!is_within(root, path)) return std::nullopt;
  std::string rel = path.lexically_relative(root).generic_string();
  // The root itself comes out as "."; it becomes "" because that is the key ancestor_dirs ends
  // with when alias_configs_ is searched.
  if (rel == ".") rel.clear();
  return rel;
}

// Index one past the '"' that closes the string opened at `open`.
size_t string_end(std::string_view s, size_t open) {
  for (size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      // Skips the escaped character, so the quote in \" does not close the string, while in \\"
      // the second backslash is skipped and the quote does.
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  // An unterminated string runs to the end of the text; the caller then copies the rest unchanged
  // and leaves the error to the JSON parser.
  return s.size();
}

// Copies `s` with JSON strings kept as they are; at every other position
// `step(i, out)` either consumes text (returns the index after it, having
// written what replaces it) or returns `i` to keep that byte.
template <typename Step>
std::string rewrite_outside_strings(std::string_view s, Step step) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '"') {
      const size_t end = string_end(s, i);
      out.append(s.substr(i, end - i));
      i = end;
    } else if (const size_t next = step(i, out); next > i) {
      i = next;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// Pass 1: "//" comments up to the newline, "/* */" comments replaced by their newlines.
std::string strip_comments(std::string_view s) {
  return rewrite_outside_strings(s, [s](size_t i, std::string& out) {
    // Stops at the newline, not after it, so the newline is copied in the next round and the lines
    // stay separate.
    if (s.substr(i, 2) == "//") return std::min(s.find('\n', i), s.size());
    if (s.substr(i, 2) != "/*") return i;
    const size_t close = s.find("*/", i + 2);
    const size_t end = close == std::string_view::npos ? s.size() : close + 2;
    out.append(static_cast<size_t>(std::count(s.begin() + i, s.begin() + end, '\n')), '\n');
    return end;
  });
}

// Pass 2: a ',' whose next non-white-space character is '}' or ']' is dropped.
std::string strip_trailing_commas(std::string_view s) {
  return rewrite_outside_strings(s, [s](size_t i, std::string&) {
    if (s[i] != ',') return i;
    const std::string_view rest = text::trim_start(s.substr(i + 1));
    // Returning i + 1 with nothing written to `out` is what drops the comma. A comma at the very
    // end of the text has no following character and is kept.
    return !rest.empty() && (rest.front() == '}' || rest.front() == ']') ? i + 1 : i;
  });
}

// A regular file (links followed) whose real path lies inside the real root.
bool readable_in_root(const fs::path& real_root, const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  // Symbolic links are resolved here, so the other side must be the real root too; against the
  // lexical root, every file would seem outside when the root is itself reached through a link.
  const fs::path real = fs::canonical(path, ec);
  return !ec && is_within(real_root, real);
}

// The file an "extends" entry names, seen from the configuration's directory.
std::optional<fs::path> locate_extends(const fs::path& root, const fs::path& dir,
                                       const std::string& entry) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  if (entry.starts_with('.') || entry.starts_with('/')) {
    // For an entry starting with '/', operator/ discards `dir` and yields the entry itself, which
    // then passes only if it lies inside the real root.
    const fs::path first = dir / entry;
    const fs::path second = entry.ends_with(".json") ? first : first / "tsconfig.json";
    for (const fs::path& p : {first, second}) {
      if (readable_in_root(real_root, p)) return p;
    }
    return std::nullopt;
  }
  // A package: node_modules folders from dir up to the repository root, no further.
  const fs::path name = entry.ends_with(".json") ? fs::path(entry) : fs::path(entry) / "tsconfig.json";
  // The nearest folder wins: from root/a/b the search tries root/a/b/node_modules,
  // root/a/node_modules and root/node_modules.
  for (fs::path d = dir; is_within(root, d); d = d.parent_path()) {
    const fs::path candidate = d / "node_modules" / name;
    if (readable_in_root(real_root, candidate)) return candidate;
    // Needed when the root is the top of the file system: its parent is itself, so the loop
    // condition alone would never turn false.
    if (d == root || d.parent_path() == d) break;
  }
  return std::nullopt;
}

// "extends" may be one string or an array; other shapes give nothing and items that are not
// strings are skipped. Array order is kept because load_tsconfig lets later entries override
// earlier ones.
std::vector<std::string> extends_entries(const Json& doc) {
  std::vector<std::string> out;
  const Json* ext = member(doc, "extends");
  if (!ext) return out;
  if (ext->is_string()) out.push_back(ext->get<std::string>());
  if (ext->is_array()) {
    for (const Json& e : *ext) {
      if (e.is_string()) out.push_back(e.get<std::string>());
    }
  }
  return out;
}

// The usable members of "paths": those whose value is an array holding strings.
std::vector<std::pair<std::string, std::vector<std::string>>> paths_entries(const Json& paths) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& [key, value] : paths.items()) {  // keys in ascending byte order
    if (!value.is_array()) continue;
    std::vector<std::string> targets;
    for (const Json& t : value) {
      if (t.is_string()) targets.push_back(t.get<std::string>());
    }
    if (!targets.empty()) out.emplace_back(key, std::move(targets));
  }
  return out;
}

void append_all(std::vector<std::string>& out, std::vector<std::string> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Takes variants such as "tsconfig.build.json" as well; config_kind ranks them behind the two
// plain names.
bool is_config_file_name(std::string_view name) {
  return name.size() >= 8 && (name.starts_with("tsconfig") || name.starts_with("jsconfig")) &&
         name.ends_with(".json");
}

// A URL or a scheme such as "node:", "virtual:", "https:" (and "c:").
bool has_scheme(std::string_view s) {
  // The first colon decides, and everything before it must be fit for a scheme: "node:fs" has one,
  // "src/a:b" does not because of the slash, nor does "@x/a:b" because it starts with no letter.
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(s[0])) return false;
  return std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// A leading dot is not enough: ".config/x" is not relative and goes through the phases like a
// package name.
bool is_relative_specifier(std::string_view s) {
  return s == "." || s == ".." || s.starts_with("./") || s.starts_with("../");
}

// Gives "" for a file directly in the root, the same text that stands for the root in
// alias_configs_.
std::string_view dir_part(std::string_view file) {
  const size_t slash = file.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : file.substr(0, slash);
}

void replace_all(std::string& s, char from, char to) { std::replace(s.begin(), s.end(), from, to); }

}  // namespace

// ---------------------------------------------------------------------------
// Project model

TypeScriptResolver::TypeScriptResolver(const fs::path& root) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(root, ec);
  // Made absolute and normal because relative_text and the upward search of locate_extends compare
  // paths lexically against the root.
  root_ = normalize_lexically(ec ? root : absolute);

  std::set<std::string> duplicated;
  walk_project_tree(root_, kMaxWalkDepth, source_dir_filter(root_), [&](const DirEntry& e) {
    const bool config = is_config_file_name(e.name);
    if (!config && e.name != "package.json") return;
    const std::string dir = relative_text(root_, e.path.parent_path()).value_or("");
    if (config) {
      read_config_file(e.path, dir);
    } else {
      read_package_file(e.path, dir, duplicated);
    }
  });
  // Erased only after the walk: if a name were dropped at its second sighting, a third package of
  // that name would be entered as if it were unique.
  for (const std::string& name : duplicated) packages_.erase(name);
  for (auto& [dir, list] : alias_configs_) {
    // The phases take the first match in a list, so this order is precedence: tsconfig.json, then
    // jsconfig.json, then the others by name. It also puts files of equal kind side by side, and
    // only those can contradict each other.
    std::stable_sort(list.begin(), list.end(), [](const AliasConfig& a, const AliasConfig& b) {
      const int ka = typescript::config_kind(a.file_name), kb = typescript::config_kind(b.file_name);
      return ka != kb ? ka < kb : a.file_name < b.file_name;
    });
  }
}

void TypeScriptResolver::read_package_file(const fs::path& path, const std::string& dir,
                                           std::set<std::string>& duplicated) {
  const auto bytes = read_text_in_root(root_, path);
  if (!bytes) return;
  const auto doc = parse_object(*bytes);
  if (!doc) return;
  // Collected before the name is looked at, so a package.json without a name still adds its
  // dependencies. All packages share the one set, which base_dir_phase consults whatever file is
  // importing.
  for (const char* key : {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"}) {
    const Json* deps = member(*doc, key);
    if (!deps || !deps->is_object()) continue;
    for (const auto& [name, value] : deps->items()) dependency_names_.insert(name);
  }
  const std::string* name = string_member(*doc, "name");
  if (!name) return;

  WorkspacePackage pkg{dir, {}};
  const auto add_entry = [&](const std::string* value) {
    if (!value) return;
    // Entries become root-relative: "./dist/index.js" in "packages/a" is stored as
    // "packages/a/dist/index.js". One that climbs above the root is dropped.
    if (auto joined = typescript::join_normalize(dir, *value)) pkg.entries.push_back(std::move(*joined));
  };
  // The order matters, as workspace_phase offers the entries in it: type declarations come before
  // the built modules.
  for (const char* key : {"types", "typings", "module", "main"}) add_entry(string_member(*doc, key));
  if (const Json* exports = member(*doc, "exports")) {
    // Only a plain string is used, either as "exports" itself or under "."; an object of
    // conditions gives null, which add_entry ignores.
    add_entry(exports->is_object() ? string_member(*exports, ".")
                                   : (exports->is_string() ? &exports->get_ref<const std::string&>() : nullptr));
  }

  // `pkg` is passed as a copy, so it is still whole if the name is taken and it has to replace the
  // old entry below.
  const auto [it, inserted] = packages_.try_emplace(*name, pkg);
  if (inserted) return;
  if (it->second.dir == dir) {
    it->second = std::move(pkg);
  } else {
    // The first package keeps its place for now; the constructor removes the name, so neither
    // directory answers for it.
    duplicated.insert(*name);
  }
}

void TypeScriptResolver::read_config_file(const fs::path& path, const std::string& dir) {
  // A fresh set for each configuration: it guards one "extends" chain, and a base shared by
  // several configurations must load for every one of them.
  std::set<fs::path> visited;
  const auto loaded = typescript::load_tsconfig(root_, path, visited, 0);
  if (!loaded) return;
  AliasConfig config{path.filename().native(), {}, std::nullopt};
  // A base directory outside the repository merely leaves this unset; the file's path patterns can
  // still be used.
  if (loaded->base_url) config.base_url = relative_text(root_, *loaded->base_url);
  if (loaded->paths) {
    // Paths relative to a directory outside the repository make the whole file useless.
    const auto paths_dir = relative_text(root_, loaded->paths->dir);
    if (!paths_dir) return;
    for (const auto& [key, targets] : loaded->paths->entries) {
      PathPattern pattern;
      const size_t star = key.find('*');
      if (star == std::string::npos) {
        pattern.prefix = key;
      } else {
        if (key.find('*', star + 1) != std::string::npos) continue;
        pattern.prefix = key.substr(0, star);
        pattern.suffix = key.substr(star + 1);
      }
      for (const std::string& target : targets) {
        if (auto joined = typescript::join_normalize(*paths_dir, target)) {
          pattern.targets.push_back(std::move(*joined));
        }
      }
      if (!pattern.targets.empty()) config.patterns.push_back(std::move(pattern));
    }
  }
  if (config.base_url || !config.patterns.empty()) alias_configs_[dir].push_back(std::move(config));
}

// Null for an unknown name and for one that several directories claimed.
const WorkspacePackage* TypeScriptResolver::package(const std::string& name) const {
  const auto it = packages_.find(name);
  return it == packages_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Specifier resolution

struct TypeScriptResolver::Phase {
  // `found` may come with no candidates, and candidates() then treats it like `not_applicable`;
  // only `ambiguous` cancels what the other phases found.
  enum class State { found, not_applicable, ambiguous };
  State state = State::found;
  std::vector<std::string> candidates;

  static Phase not_applicable() { return {State::not_applicable, {}}; }
  static Phase ambiguous() { return {State::ambiguous, {}}; }
};

// `from_file` has to be relative to the root, since its directory is matched against the
// root-relative keys of alias_configs_. The last parameter is not used.
std::vector<fs::path> TypeScriptResolver::resolve(std::string_view specifier, const fs::path& from_file,
                                                  const std::vector<fs::path>&) const {
  std::vector<fs::path> out;
  for (std::string& c : candidates(specifier, from_file.generic_string())) out.emplace_back(std::move(c));
  return out;
}

std::vector<std::string> TypeScriptResolver::candidates(std::string_view specifier,
                                                        std::string_view from_file) const {
  // Drops a query or fragment: "./logo.svg?raw" is looked up as "./logo.svg". A specifier that
  // begins with '#' becomes empty and gets no candidates.
  std::string_view spec = specifier.substr(0, specifier.find_first_of("?#"));
  spec = text::trim(spec);
  if (spec.empty() || spec.starts_with('/') || has_scheme(spec)) return {};
  const std::string_view from_dir = dir_part(from_file);
  if (is_relative_specifier(spec)) return typescript::resolve_relative(from_dir, spec);

  // All three run before any result is used, so an ambiguity in the last phase also discards
  // candidates from the first.
  const Phase phases[] = {alias_phase(spec, from_dir), workspace_phase(spec), base_dir_phase(spec, from_dir)};
  for (const Phase& p : phases) {
    if (p.state == Phase::State::ambiguous) return {};
  }
  std::vector<std::string> out;
  // The views point at the strings inside `phases`, which stay unmoved until the return. Moving
  // candidates out, or viewing the strings in `out` as it grows, would leave them dangling.
  std::set<std::string_view> seen;
  for (const Phase& p : phases) {
    for (const std::string& c : p.candidates) {
      if (seen.insert(c).second) out.push_back(c);
    }
  }
  return out;
}

TypeScriptResolver::Phase TypeScriptResolver::alias_phase(std::string_view specifier,
                                                          std::string_view from_dir) const {
  // Goes from the importing file's directory up to the root; a directory whose configurations do
  // not match is passed over, and the first one with a match ends the search.
  for (const std::string& dir : typescript::ancestor_dirs(from_dir)) {
    const auto it = alias_configs_.find(dir);
    if (it == alias_configs_.end()) continue;
    std::optional<std::pair<int, std::vector<std::string>>> winner;
    for (const AliasConfig& config : it->second) {
      auto match = typescript::match_alias(config, specifier);
      if (!match) continue;
      if (!winner) {
        winner = std::move(match);
      } else if (match->first == winner->first && match->second != winner->second) {
        return Phase::ambiguous();
      }
    }
    if (!winner) continue;
    Phase found;
    for (const std::string& target : winner->second) append_all(found.candidates, typescript::probe_candidates(target));
    return found;
  }
  return Phase::not_applicable();
}

TypeScriptResolver::Phase TypeScriptResolver::workspace_phase(std::string_view specifier) const {
  // For "@scope/ui/button" the name is "@scope/ui" and the rest "button", which is looked up below
  // the package's directory without regard to its entries.
  const std::string_view name = typescript::package_name(specifier);
  const WorkspacePackage* pkg = package(std::string(name));
  if (!pkg) return {};
  std::string_view rest = specifier.substr(name.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (!rest.empty()) return {Phase::State::found, typescript::resolve_relative(pkg->dir, rest)};

  Phase found;
  for (const std::string& entry : pkg->entries) append_all(found.candidates, typescript::probe_candidates(entry));
  // Conventional places, offered after the declared entries, which may name build output that is
  // not in the repository.
  for (const char* fallback : {"src/index", "index", "src/main"}) {
    if (auto joined = typescript::join_normalize(pkg->dir, fallback)) {
      append_all(found.candidates, typescript::probe_candidates(*joined));
    }
  }
  return found;
}

TypeScriptResolver::Phase TypeScriptResolver::base_dir_phase(std::string_view specifier,
                                                             std::string_view from_dir) const {
  const std::string_view name = typescript::package_name(specifier);
  // Such names are not looked up below a baseUrl; an alias or a workspace package of the same name
  // still counts, as those phases do not make this test.
  if (contains(kNodeBuiltins, name) || is_dependency(std::string(name))) return Phase::not_applicable();
  for (const std::string& dir : typescript::ancestor_dirs(from_dir)) {
    const auto it = alias_configs_.find(dir);
    if (it == alias_configs_.end()) continue;
    const AliasConfig* first = nullptr;
    for (const AliasConfig& config : it->second) {
      if (!config.base_url) continue;
      if (!first) {
        first = &config;
      } else if (typescript::config_kind(config.file_name) == typescript::config_kind(first->file_name) &&
                 fs::path(*config.base_url) != fs::path(*first->base_url)) {
        return Phase::ambiguous();
      }
    }
    // The nearest directory with a baseUrl decides alone: with the base "web/src", "lib/a" is
    // probed as "web/src/lib/a", and no directory further up is asked.
    if (first) return {Phase::State::found, typescript::resolve_relative(*first->base_url, specifier)};
  }
  return Phase::not_applicable();
}

namespace typescript {

std::optional<TsConfigFile> load_tsconfig(const fs::path& root, const fs::path& path,
                                          std::set<fs::path>& visited, int depth) {
  if (depth > kMaxExtendsDepth) return std::nullopt;
  std::error_code ec;
  // The real path is the key, so a cycle is noticed even if the file is reached by another
  // spelling or a link; if it cannot be resolved, the path as given serves.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) canonical = path;
  if (!visited.insert(canonical).second) return std::nullopt;  // a cycle
  const auto bytes = read_text_in_root(root, path);
  if (!bytes) return std::nullopt;
  const Json doc = json::parse_or_discarded(relax_json(*bytes));
  if (doc.is_discarded()) return std::nullopt;
  const fs::path dir = normalize_lexically(path).parent_path();
  if (dir.empty()) return std::nullopt;

  TsConfigFile out;
  for (const std::string& entry : extends_entries(doc)) {
    const auto found = locate_extends(root, dir, entry);
    if (!found) continue;
    auto base = load_tsconfig(root, *found, visited, depth + 1);
    if (!base) continue;
    // A later entry overrides an earlier one, and baseUrl and paths are inherited independently,
    // so they can come from different files. This file's own options come last and override both.
    if (base->base_url) out.base_url = std::move(base->base_url);
    if (base->paths) out.paths = std::move(base->paths);
  }

  const Json* options = member(doc, "compilerOptions");
  if (!options || !options->is_object()) return out;
  std::optional<fs::path> own_base;
  if (const std::string* base_url = string_member(*options, "baseUrl")) {
    own_base = normalize_config_path(dir, *base_url);
    out.base_url = own_base;
  }
  if (const Json* paths = member(*options, "paths"); paths && paths->is_object()) {
    // An inherited baseUrl is not what this file's own paths are relative to.
    auto entries = paths_entries(*paths);
    // Own paths replace inherited ones as a whole, never key by key; if none are usable, the
    // inherited ones stay. The directory is stored with them, so paths inherited from another
    // folder keep their meaning. In /r/web with the baseUrl "./src" it is /r/web/src, without one
    // /r/web.
    if (!entries.empty()) out.paths = TsConfigFile::Paths{std::move(entries), own_base.value_or(dir)};
  }
  return out;
}

std::string relax_json(std::string_view text) { return strip_trailing_commas(strip_comments(text)); }

// Lower is stronger. Files of kind 2 are equals, so the phases call it ambiguous when they
// disagree.
int config_kind(std::string_view file_name) {
  if (file_name == "tsconfig.json") return 0;
  if (file_name == "jsconfig.json") return 1;
  return 2;
}

std::optional<std::string> join_normalize(std::string_view base_dir, std::string_view relative) {
  std::vector<std::string> parts;
  for (const auto& c : fs::path(base_dir)) {
    const std::string& s = c.native();
    // Leaves out the root and dot parts, so the result is always relative; ".." in the base is
    // dropped, not applied, so the base should already be normalised.
    if (!s.empty() && s != "/" && s != "." && s != "..") parts.push_back(s);
  }
  std::string rel(relative);
  replace_all(rel, '\\', '/');
  size_t start = 0;
  // `<=` lets an empty `relative` or a trailing '/' run through as one empty segment, which is
  // skipped.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string segment = rel.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // Nothing is left to go up from, so the path would leave the repository. Otherwise "web/src"
      // with "../lib/./a" gives "web/lib/a".
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(segment);
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out.push_back('/');
    out += p;
  }
  return out;
}

fs::path normalize_config_path(const fs::path& dir, const fs::path& path) {
  return normalize_lexically(dir / path);
}

std::vector<std::string> resolve_relative(std::string_view base_dir, std::string_view specifier) {
  auto joined = join_normalize(base_dir, specifier);
  if (!joined) return {};
  // join_normalize loses the trailing slash, and "." and ".." can only mean directories; the slash
  // tells probe_candidates to try index files alone, so ".." from "src/a" gives "src/index.ts" and
  // so on, never "src.ts".
  if (specifier.ends_with('/') || specifier == "." || specifier == "..") joined->push_back('/');
  return probe_candidates(*joined);
}

std::vector<std::string> probe_candidates(std::string_view target) {
  std::string t(target);
  replace_all(t, '\\', '/');
  const bool directory = t.ends_with('/');
  while (t.ends_with('/')) t.pop_back();
  if (t.empty() || t == ".") return {};

  std::vector<std::string> out;
  const auto add_sources = [&](std::string_view stem) {
    for (std::string_view ext : kSourceExtensions) out.push_back(std::string(stem).append(".").append(ext));
  };
  if (directory) {
    add_sources(t + "/index");
    return out;
  }
  const size_t slash = t.rfind('/');
  // Only the last segment is examined, so a dot in a directory name is not taken for an extension.
  const std::string_view segment = std::string_view(t).substr(slash == std::string::npos ? 0 : slash + 1);
  for (const Substitution& sub : substitutions()) {
    if (segment.size() < sub.min_segment || !segment.ends_with(sub.suffix)) continue;
    const std::string stem = t.substr(0, t.size() - sub.suffix.size());
    for (std::string_view r : sub.replacements) out.push_back(stem + std::string(r));
    // A script suffix settles the matter: "src/a.js" gives src/a.ts, .tsx, .d.ts, .js and .jsx,
    // with no index files.
    return out;
  }
  // Leading dots are removed so that a hidden file's name is not read as an extension: ".json"
  // leaves "json", which has no dot.
  const std::string_view bare = segment.substr(std::min(segment.find_first_not_of('.'), segment.size()));
  const size_t dot = bare.rfind('.');
  if (dot != std::string_view::npos && contains(kExactExtensions, bare.substr(dot + 1))) return {t};
  // An unknown ending is part of the name: "button.styles" is tried as "button.styles.ts". The
  // nine file names come before the nine index files, so a file beats a directory of the same
  // name.
  add_sources(t);
  add_sources(t + "/index");
  return out;
}

std::string_view package_name(std::string_view specifier) {
  size_t cut = specifier.find('/');
  // A scoped name includes its second segment: "@scope/pkg/sub" gives "@scope/pkg", while
  // "lib/sub" gives "lib".
  if (specifier.starts_with('@') && cut != std::string_view::npos) cut = specifier.find('/', cut + 1);
  return cut == std::string_view::npos ? specifier : specifier.substr(0, cut);
}

std::vector<std::string> ancestor_dirs(std::string_view dir) {
  std::vector<std::string> out;
  fs::path d(dir);
  for (;;) {
    out.push_back(d.generic_string());
    if (!d.has_parent_path()) break;
    fs::path parent = d.parent_path();
    if (parent == d) break;
    d = std::move(parent);
  }
  // "a/b" yields "a/b", "a" and then "" for the root; an empty `dir` has already put "" in the
  // list, so it is not added twice.
  if (std::find(out.begin(), out.end(), "") == out.end()) out.emplace_back();
  return out;
}

std::optional<std::pair<int, std::vector<std::string>>> match_alias(const AliasConfig& config,
                                                                    std::string_view specifier) {
  constexpr size_t kExact = std::numeric_limits<size_t>::max();  // stronger than any prefix
  const PathPattern* best = nullptr;
  size_t best_strength = 0;
  bool conflicting = false;
  for (const PathPattern& p : config.patterns) {
    size_t strength = kExact;
    if (p.suffix) {
      // The length test keeps prefix and suffix from overlapping: with "ab*bc" the specifier "abc"
      // passes both text tests but is too short, and the length captured below would wrap around.
      if (specifier.size() < p.prefix.size() + p.suffix->size() || !specifier.starts_with(p.prefix) ||
          !specifier.ends_with(*p.suffix)) {
        continue;
      }
      strength = p.prefix.size();
    } else if (specifier != p.prefix) {
      continue;
    }
    if (!best || strength > best_strength) {
      best = &p;
      best_strength = strength;
      conflicting = false;
    } else if (strength == best_strength && p.targets != best->targets) {
      conflicting = true;
    }
  }
  // A tie with different targets counts as no match for this file, so alias_phase goes on to the
  // next configuration.
  if (!best || conflicting) return std::nullopt;
  const std::string_view captured =
      best->suffix ? specifier.substr(best->prefix.size(),
                                      specifier.size() - best->prefix.size() - best->suffix->size())
                   : std::string_view();
  std::vector<std::string> targets;
  for (const std::string& target : best->targets) {
    std::string t;
    for (char c : target) {
      if (c == '*') {
        t.append(captured);
      } else {
        t.push_back(c);
      }
    }
    targets.push_back(std::move(t));
  }
  return std::make_pair(config_kind(config.file_name), std::move(targets));
}

}  // namespace typescript
}  // namespace ostrel
