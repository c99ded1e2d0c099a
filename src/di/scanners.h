// One source scanner per framework. Each lists the files of its language
// through the run's one walk, reads them and turns pattern matches into
// DiInjection records, file by file in walk order and within a file in the
// order of its steps and matches; none ever fails (a file it cannot use is
// passed over, see ScanRun).
#pragma once

#include <vector>

#include "di/injection.h"
#include "di/sources.h"

namespace ostrel::di {

// Constructor parameters of @Injectable()/@Controller( classes in ".ts"
// files, and the entities and tokens of @InjectRepository/@Inject
// decorators; framework "nestjs".
std::vector<DiInjection> scan_nestjs(ScanRun& run);
// Constructor parameters and inject() calls of Angular classes; "angular".
std::vector<DiInjection> scan_angular(ScanRun& run);
// Depends(provider) credited to the function defined last before it;
// "fastapi".
std::vector<DiInjection> scan_fastapi(ScanRun& run);
// Module-level extension objects and init_app bindings; "flask".
std::vector<DiInjection> scan_flask(ScanRun& run);
// Classes named by dotted paths in every settings.py; consumer "settings",
// "django".
std::vector<DiInjection> scan_django(ScanRun& run);
// Container bindings and typed constructor parameters in PHP; "laravel".
std::vector<DiInjection> scan_laravel(ScanRun& run);
// New... constructor functions ("go_struct") and wire.Build providers
// ("go_di").
std::vector<DiInjection> scan_go(ScanRun& run);
// Active Record associations and include/extend modules; "rails".
std::vector<DiInjection> scan_rails(ScanRun& run);
// Service registrations and constructor parameters in C#; "aspnet".
std::vector<DiInjection> scan_aspnet(ScanRun& run);
// Injected fields, stereotype constructors and @Bean methods in Java and
// Kotlin; "spring".
std::vector<DiInjection> scan_spring(ScanRun& run);

// The text rules of each scanner for one source file, as the scanners
// above apply them to every file of their language: the file's records are
// added to `file`; a search given up is the error. Each pattern is compiled
// once per process, and every unbounded stretch in one (a parameter list,
// type arguments, a list of names) is read at most kLookAhead bytes ahead
// of where it starts, so a file costs time in proportion to its size even
// when its brackets never close.
using FileScan = Expected<void, PatternError>;
FileScan scan_nestjs_file(FileRecords& file);
FileScan scan_angular_file(FileRecords& file);
FileScan scan_fastapi_file(FileRecords& file);
FileScan scan_flask_file(FileRecords& file);
// Applied only to files named settings.py.
FileScan scan_django_file(FileRecords& file);
FileScan scan_laravel_file(FileRecords& file);
FileScan scan_go_file(FileRecords& file);
FileScan scan_rails_file(FileRecords& file);
FileScan scan_aspnet_file(FileRecords& file);
FileScan scan_spring_file(FileRecords& file);

// Rails' association name to class name: the plural rules of the scanner
// ("categories" → "category", "glasses" → "glass") ...
std::string singularize(std::string_view name);
// ... and "_"-separated pieces joined, each with its first character
// upper-cased by the Unicode mapping ("line_item" → "LineItem").
std::string camelize(std::string_view name);
// A Go type without leading "*" and up to its last "." ("*zap.Logger" →
// "Logger").
std::string_view go_base_type(std::string_view type);

}  // namespace ostrel::di
