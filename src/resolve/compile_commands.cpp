/*
 * Turns a compile commands database into root-relative include directories for each file and
 * answers lookups on them. Loading picks one database, and the parser hands its entries one by one
 * to a reader that resolves their paths and flags. reconcile_with_index then drops the files that
 * are not indexed and fills the per-directory table, without which include_dirs_for can answer
 * only for files with their own entry. Read and parse failures become a status, and only a loaded
 * database yields directories.
 */
#include "resolve/compile_commands.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "resolve/paths.h"
#include "util/files.h"
#include "util/json.h"
#include "util/keyed_hash.h"
#include "util/text.h"

namespace ostrel {

// Relative to the root and tried in this order, so a database at the top hides one in a build
// directory.
const std::vector<std::string_view> kCompileCommandsCandidates = {
    "compile_commands.json",
    "build/compile_commands.json",
    "out/compile_commands.json",
    "out/Default/compile_commands.json",
    "builddir/compile_commands.json",
    "cmake-build-debug/compile_commands.json",
    "cmake-build-release/compile_commands.json",
    ".build/compile_commands.json",
};

std::vector<std::string>& IncludeDirs::of(FlagKind kind) {
  switch (kind) {
    case FlagKind::Quote: return quote;
    case FlagKind::User: return user;
    case FlagKind::System: return system;
  }
  return user;
}

namespace {

// The slash key of `path` relative to `root` when it lies at or below it
// (component by component); both are absolute and normalised.
std::optional<std::string> key_below(const fs::path& root, const fs::path& path) {
  // With root "/w/repo", "/w/repo/src/a.c" gives "src/a.c", while "/w/repo2/a.c" gives nothing
  // although the root is a prefix of its text.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return std::nullopt;
  }
  fs::path rel;
  for (; p != path.end(); ++p) rel /= *p;
  return slash_key(rel);
}

// Keeps the first occurrence in place, because the order of the list is the order in which the
// directories are searched.
void append_once(std::vector<std::string>& list, std::string key) {
  if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(std::move(key));
}

std::vector<std::string> entry_arguments(const Json& entry) {
  std::vector<std::string> out;
  const auto args = entry.find("arguments");
  // An "arguments" array wins over "command", even when it is empty.
  if (args != entry.end() && args->is_array()) {
    for (const auto& a : *args) {
      if (a.is_string()) out.push_back(a.get<std::string>());
    }
    return out;
  }
  const auto command = entry.find("command");
  if (command != entry.end() && command->is_string()) {
    return split_command_line(command->get_ref<const std::string&>());
  }
  return out;
}

// A missing member and one of another type both read as empty, so a malformed entry does not throw
// and cost the whole database.
std::string string_member(const Json& entry, const char* name) {
  const auto it = entry.find(name);
  if (it == entry.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Reads the array's elements one at a time as the parser completes them, so
// a large database never exists twice in memory.
class EntryReader {
 public:
  explicit EntryReader(const fs::path& root) : root_(normalize_lexically(root)) {}

  void visit(const Json& element) {
    // Counted before any check, so malformed entries weigh in the total that finish compares with.
    ++total_;
    if (!element.is_object()) return;
    const fs::path directory = string_member(element, "directory");
    const std::string file = string_member(element, "file");
    if (file.empty()) return;
    // "directory" matters only for a relative "file". If the joined path is still relative, it
    // cannot lie below the absolute root and counts as outside.
    auto key = key_below(root_, join_and_normalise(directory, file));
    if (!key) {
      ++outside_;
      return;
    }
    if (files_.count(*key) != 0) return;  // the first entry of a file wins
    IncludeDirs dirs;
    for (auto& [kind, value] : scan_include_flags(entry_arguments(element))) {
      // A relative flag value starts from the entry's directory: "-I../inc" in "/w/repo/build"
      // gives "inc" for root "/w/repo". Directories outside the root are dropped, since no key can
      // name them.
      auto dir = key_below(root_, join_and_normalise(directory, value));
      if (dir) append_once(dirs.of(kind), std::move(*dir));
    }
    files_.emplace(std::move(*key), std::move(dirs));
  }

  // Moves the collected files out, so it is called once, after the last visit.
  CompileCommands finish(std::string_view name) {
    CompileCommands out;
    // More than half must lie outside: 3 of 5 rejects the database, 2 of 4 keeps it.
    if (total_ > 0 && outside_ * 2 > total_) {
      out.status = database_status::ForeignTree{std::string(name), outside_, total_};
      return out;
    }
    // The source count stays zero until reconcile_with_index knows the indexed files.
    out.status = database_status::Loaded{std::string(name), files_.size(), 0};
    out.files = std::move(files_);
    return out;
  }

 private:
  const fs::path root_;
  uint64_t total_ = 0;
  uint64_t outside_ = 0;
  std::map<std::string, IncludeDirs, std::less<>> files_;
};

CompileCommands unreadable(std::string_view name, std::string message) {
  CompileCommands out;
  out.status = database_status::Unreadable{std::string(name), std::move(message)};
  return out;
}

// The extension text as the source count reads it: after the last '.' of the
// whole path (the whole path without one), ASCII lower-cased.
bool counts_as_source(std::string_view path) {
  const std::string ext = text::ascii_lower(text::after_last(path, '.'));
  static const std::string_view kSources[] = {"c", "m", "cc", "mm", "cpp", "cxx", "c++"};
  return std::find(std::begin(kSources), std::end(kSources), ext) != std::end(kSources);
}

// "src/a.c" gives "src" and "a.c" gives the empty key, which stands for the root. The result is a
// view into the argument and must not outlive it.
std::string_view parent_key(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

// Keeps the stored keys that also occur in `other`, in stored order.
void intersect(std::vector<std::string>& stored, const std::vector<std::string>& other) {
  std::erase_if(stored, [&](const std::string& k) {
    return std::find(other.begin(), other.end(), k) == other.end();
  });
}

}  // namespace

CompileCommands parse_compile_commands(std::string_view bytes, std::string_view name,
                                       const fs::path& root) {
  EntryReader reader(root);
  bool top_is_array = false;
  const Json::parser_callback_t on_event = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 0 && event == Json::parse_event_t::array_start) top_is_array = true;
    // Values deeper inside an element are kept until the element is complete. Without the array
    // test, the members of a top-level object would be visited as entries.
    if (depth != 1 || !top_is_array) return true;
    const bool element_done = event == Json::parse_event_t::value ||
                              event == Json::parse_event_t::object_end ||
                              event == Json::parse_event_t::array_end;
    if (!element_done) return true;
    reader.visit(parsed);
    return false;  // discard the element once read
  };
  try {
    const Json top = Json::parse(bytes.begin(), bytes.end(), on_event);
    // The elements have been discarded by now, so only the type of the top value still tells
    // anything.
    if (!top.is_array()) return unreadable(name, "not a JSON array");
  } catch (const Json::exception& e) {
    // An error late in the text also drops the entries already read; no partial database is
    // returned.
    return unreadable(name, e.what());
  }
  return reader.finish(name);
}

CompileCommands load_compile_commands(const fs::path& root) {
  std::error_code ec;
  // Entries are compared with the real path, so a root reached through a symbolic link still
  // matches entries that name the real directory. The absolute path serves when it cannot be
  // resolved.
  fs::path real_root = fs::canonical(root, ec);
  if (ec) real_root = normalize_lexically(fs::absolute(root, ec));
  for (const std::string_view name : kCompileCommandsCandidates) {
    const fs::path candidate = root / name;
    std::error_code status_ec;
    if (!fs::is_regular_file(fs::status(candidate, status_ec))) continue;
    auto bytes = read_file_in_root_explained(root, candidate, kCompileCommandsCap);
    // The first regular file decides: when it cannot be read, the later candidates are not tried.
    if (!bytes) return unreadable(name, std::move(bytes).error());
    return parse_compile_commands(*bytes, name, real_root);
  }
  return {};
}

// Splits much as a shell does, without expansion: gcc -I"my dir" '' gives "gcc", "-Imy dir" and an
// empty token.
std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> out;
  std::string token;
  // Tells an empty quoted token, which is kept, from the gap between two spaces, which is none.
  bool started = false;
  char quote = 0;
  // Bytes are taken one at a time: the bytes of a multi-byte character other
  // than White_Space are never quotes, '\' or spaces, so copying them one by
  // one (also right after a '\') appends the whole character.
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) {
        // Closing a quote does not end the token; text right after it is appended to the same one.
        quote = 0;
      } else if (c == '\\' && quote == '"') {
        // Inside double quotes a backslash takes the next byte literally, whichever it is; inside
        // single quotes it is an ordinary byte.
        if (i + 1 < text.size()) token.push_back(text[++i]);
      } else {
        token.push_back(c);
      }
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      started = true;
      ++i;
      continue;
    }
    if (c == '\\') {
      if (i + 1 < text.size()) {
        token.push_back(text[++i]);
        started = true;
      }
      ++i;
      continue;
    }
    if (const size_t space = text::white_space_length_at(text, i); space > 0) {
      if (started) out.push_back(std::move(token));
      token.clear();
      started = false;
      i += space;
      continue;
    }
    token.push_back(c);
    started = true;
    ++i;
  }
  // A quote left open ends with the text, and what it gathered still counts as a token.
  if (started) out.push_back(std::move(token));
  return out;
}

std::vector<std::pair<FlagKind, std::string>> scan_include_flags(
    const std::vector<std::string>& arguments) {
  struct Flag {
    std::string_view text;
    FlagKind kind;
  };
  static constexpr Flag kSeparate[] = {
      {"-I", FlagKind::User},           {"/I", FlagKind::User},
      {"-iquote", FlagKind::Quote},     {"-isystem", FlagKind::System},
      {"-idirafter", FlagKind::System}, {"-cxx-isystem", FlagKind::System},
      {"-imsvc", FlagKind::System},     {"--include-directory", FlagKind::User},
  };
  // Tried in this order; the first prefix that the argument strictly extends wins.
  static constexpr Flag kJoined[] = {
      {"--include-directory=", FlagKind::User},
      {"-cxx-isystem", FlagKind::System},
      {"-idirafter", FlagKind::System},
      {"-isystem", FlagKind::System},
      {"-iquote", FlagKind::Quote},
      {"-imsvc", FlagKind::System},
      {"-I", FlagKind::User},
      {"/I", FlagKind::User},
  };
  std::vector<std::pair<FlagKind, std::string>> out;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view arg = arguments[i];
    const auto separate = std::find_if(std::begin(kSeparate), std::end(kSeparate),
                                       [&](const Flag& f) { return f.text == arg; });
    // The next argument is taken as the value even if it looks like a flag. A flag in last place
    // has no value and matches no joined form either, so it is ignored.
    if (separate != std::end(kSeparate) && i + 1 < arguments.size()) {
      out.emplace_back(separate->kind, arguments[++i]);
      continue;
    }
    for (const Flag& f : kJoined) {
      if (arg.size() <= f.text.size() || !arg.starts_with(f.text)) continue;
      std::string_view value = arg.substr(f.text.size());
      // "-I=" names no directory and adds nothing, while "-I=dir" and "-Idir" both give "dir".
      if (value == "=") break;
      if (value.front() == '=') value.remove_prefix(1);
      out.emplace_back(f.kind, std::string(value));
      break;
    }
  }
  return out;
}

fs::path join_and_normalise(const fs::path& directory, const fs::path& path) {
  return normalize_lexically(path.is_absolute() ? path : directory / path);
}

void reconcile_with_index(CompileCommands& database,
                          const std::vector<std::string>& indexed_files) {
  const auto* loaded = std::get_if<database_status::Loaded>(&database.status);
  // Any other status holds nothing to reconcile and is kept for describe_status.
  if (loaded == nullptr) return;
  // Everything that may fail is computed first; the commit below cannot fail.
  const std::unordered_set<std::string_view, KeyedTextHash> indexed(indexed_files.begin(), indexed_files.end());
  // Map iterators stay valid while other elements are erased, so they can be collected now and
  // erased in the commit.
  std::vector<decltype(database.files)::iterator> dropped;
  decltype(database.dirs) dirs;
  for (auto it = database.files.begin(); it != database.files.end(); ++it) {
    if (indexed.count(it->first) == 0) {
      dropped.push_back(it);
      continue;
    }
    // The first file of a directory supplies its lists and the later ones only narrow them: with
    // user directories {inc, gen} for src/a.c and {inc} for src/b.c, "src" passes on {inc}.
    const auto [stored, first] = dirs.try_emplace(std::string(parent_key(it->first)), it->second);
    if (first) continue;
    intersect(stored->second.quote, it->second.quote);
    intersect(stored->second.user, it->second.user);
    intersect(stored->second.system, it->second.system);
  }
  const auto sources = static_cast<uint64_t>(
      std::count_if(indexed_files.begin(), indexed_files.end(),
                    [](const std::string& f) { return counts_as_source(f); }));
  // Copies the name now, because loaded points into the status that the commit replaces.
  database_status::Loaded status{loaded->name, database.files.size() - dropped.size(), sources};

  for (const auto& it : dropped) database.files.erase(it);
  database.dirs.swap(dirs);
  database.status = std::move(status);
}

// The result points into the database, so the caller must keep it unchanged while using the
// directories.
IncludeLookup include_dirs_for(const CompileCommands& database, std::string_view file_key) {
  if (!std::holds_alternative<database_status::Loaded>(database.status)) return {};
  // A file's own entry counts even when its lists are empty; it then inherits nothing.
  if (const auto it = database.files.find(file_key); it != database.files.end()) {
    return {&it->second, IncludeTier::Declared};
  }
  std::string_view dir = parent_key(file_key);
  for (;;) {
    // For "src/net/x.h" this tries "src/net", "src" and then the empty root key. The nearest
    // directory with an entry answers alone; lists of different levels are not merged.
    if (const auto it = database.dirs.find(dir); it != database.dirs.end()) {
      return {&it->second, IncludeTier::Inherited};
    }
    if (dir.empty()) return {};
    dir = parent_key(dir);
  }
}

std::string describe_status(const DatabaseStatus& status) {
  struct Describe {
    std::string operator()(const database_status::Absent&) const { return "absent"; }
    std::string operator()(const database_status::Unreadable& s) const {
      return "unreadable (" + s.name + "): " + s.message;
    }
    std::string operator()(const database_status::ForeignTree& s) const {
      return "foreign tree (" + s.name + "): " + std::to_string(s.outside) + " of " +
             std::to_string(s.total) + " entries name files outside this root";
    }
    std::string operator()(const database_status::Loaded& s) const {
      return s.name + ": describes " + std::to_string(s.described) + " of " +
             std::to_string(s.sources) + " C/C++ sources";
    }
  };
  // Each alternative needs its own overload, so a new status does not compile until it has a text
  // here.
  return std::visit(Describe{}, status);
}

}  // namespace ostrel
