// FastAPI, Flask and Django: provider functions named in Depends(),
// extension objects and their init_app bindings, and the classes a settings
// module names by dotted path.
#include <string>

#include "di/scanners.h"
#include "util/text.h"

namespace ostrel::di {

namespace {

using Done = Expected<void, PatternError>;

}  // namespace

// The text is read line by line, with the latest function name carried along in `current`. A call
// above the first definition is credited to "<module>".
Done scan_fastapi_file(FileRecords& file) {
  static const Pattern depends(R"(Depends\(\s*(\w+)\s*\))"), definition(R"((?:async\s+)?def\s+(\w+)\s*\()");
  if (file.source.text.find("Depends(") == std::string::npos) return {};
  // Indentation plays no part: a definition holds until the next one.
  std::string current = "<module>";
  // Raised before each line is used, so the first line is number 1.
  uint64_t number = 0;
  for (const std::string_view line : text::lines(file.source.text)) {
    ++number;
    // Both patterns need their literal: lines without it are passed over
    // without a search.
    if (line.find("def") != std::string_view::npos) {
      // The definition is looked for before the calls of the same line, so that "def
      // read(db=Depends(get_db)):" credits get_db to read and not to the function above it.
      auto defined = definition.find(line);
      if (!defined) return unexpected(defined.error());
      if (*defined) current = std::string((*defined)->group(1));
    }
    if (line.find("Depends(") == std::string_view::npos) continue;
    // Just a bare name between the parentheses matches, so "Depends()" gives no record. One line
    // may give several.
    auto found = depends.each(line, [&](const Match& d) {
      file.add(current, std::string(d.group(1)), number, "fastapi", "Depends(" + std::string(d.group(1)) + ")");
    });
    if (!found) return found;
  }
  return {};
}

// Two passes over the whole text: first the objects created from the listed extension types, then
// the init_app calls. The passes are independent, so a binding is recorded even when its object is
// created in another file.
Done scan_flask_file(FileRecords& file) {
  static const Pattern extension(
      R"((?<!\w)(\w+)\s*=\s*(SQLAlchemy|LoginManager|Migrate|Mail|CORS|CSRFProtect|Limiter|Bcrypt|Marshmallow|SocketIO|Cache|Celery|Admin|RESTful|Api|JWTManager)\s*\()");
  static const Pattern binding(R"((?<!\w)(\w+)\.init_app\(\s*(\w+))");
  const std::string_view text = file.source.text;
  auto objects = extension.each(text, [&](const Match& e) {
    const std::string variable(e.group(1)), type(e.group(2));
    // "db = SQLAlchemy(app)" is recorded as "<module>" depending on "SQLAlchemy", with the
    // variable kept only in the mechanism text "extension:db=SQLAlchemy".
    file.add("<module>", type, file.source.lines.line_at(e.start()), "flask", "extension:" + variable + "=" + type);
  });
  if (!objects) return objects;
  return binding.each(text, [&](const Match& b) {
    const std::string ext(b.group(1)), app(b.group(2));
    // The order of the captures is turned round: in "db.init_app(app)" the application is the
    // consumer and "db" its dependency.
    file.add(app, ext, file.source.lines.line_at(b.start()), "flask",
             "init_app(" + ext + ".init_app(" + app + "))");
  });
}

// Records follow the order of the steps, not of the text: user model, authentication backends,
// middleware, then the REST framework lists. An error in one step ends the scan without trying the
// later ones.
Done scan_django_file(FileRecords& file) {
  static const Pattern user_model(R"(AUTH_USER_MODEL\s*=\s*['"]([\w.]+)['"])");
  static const Pattern backends(bounded(R"(AUTHENTICATION_BACKENDS\s*=\s*\[([^\]]{0,L})\])"));
  static const Pattern middleware(bounded(R"(MIDDLEWARE\s*=\s*\[([^\]]{0,L})\])"));
  static const Pattern rest(bounded(
      R"('DEFAULT_(?:PERMISSION|AUTHENTICATION|THROTTLE|RENDERER|PARSER|FILTER)_CLASSES'\s*:\s*\[([^\]]{0,L})\])"));
  // A quoted entry must begin with a letter or "_" and have at least two characters, so an empty
  // string in a list gives no record.
  static const Pattern entry(R"(['"]([a-zA-Z_][\w.]+)['"])");
  const std::string_view text = file.source.text;
  // The dependency is the last part of the path, and the mechanism keeps the whole:
  // "accounts.User" as user model gives "User" with "AUTH_USER_MODEL=accounts.User".
  const auto emit = [&](std::string_view value, uint64_t line, std::string_view prefix) {
    file.add("settings", std::string(last_dotted_part(value)), line, "django",
             std::string(prefix) + std::string(value));
  };
  // Every entry of a list carries the line of the setting's name.
  const auto list_setting = [&](const Pattern& setting, std::string_view prefix) {
    // Two nested searches: the outer one finds the setting and captures the text between its
    // brackets, the inner one takes each quoted name from that capture alone.
    return setting.each(text, [&](const Match& s) {
      const uint64_t line = file.source.lines.line_at(s.start());
      return entry.each(s.group(1), [&](const Match& e) { emit(e.group(1), line, prefix); });
    });
  };
  auto user = user_model.each(
      text, [&](const Match& u) { emit(u.group(1), file.source.lines.line_at(u.start()), "AUTH_USER_MODEL="); });
  if (!user) return user;
  if (auto done = list_setting(backends, "AUTHENTICATION_BACKENDS:"); !done) return done;
  if (auto done = list_setting(middleware, "MIDDLEWARE:"); !done) return done;
  return list_setting(rest, "REST_FRAMEWORK:");
}

}  // namespace ostrel::di
