// Each scanner: its file rules over the run's files of its language.
#include "di/scanners.h"

namespace ostrel::di {

// This scanner and scan_angular read the same ".ts" files, so a class marked "@Injectable()" can
// give constructor records under both frameworks.
std::vector<DiInjection> scan_nestjs(ScanRun& run) { return run.collect({"ts"}, scan_nestjs_file); }

std::vector<DiInjection> scan_angular(ScanRun& run) { return run.collect({"ts"}, scan_angular_file); }

// Every ".py" file is offered here and to scan_flask; the file rules decide by content which ones
// give records.
std::vector<DiInjection> scan_fastapi(ScanRun& run) { return run.collect({"py"}, scan_fastapi_file); }

std::vector<DiInjection> scan_flask(ScanRun& run) { return run.collect({"py"}, scan_flask_file); }

std::vector<DiInjection> scan_django(ScanRun& run) {
  return run.collect_named("settings.py", {"py"}, scan_django_file);
}

std::vector<DiInjection> scan_laravel(ScanRun& run) { return run.collect({"php"}, scan_laravel_file); }

std::vector<DiInjection> scan_go(ScanRun& run) { return run.collect({"go"}, scan_go_file); }

std::vector<DiInjection> scan_rails(ScanRun& run) { return run.collect({"rb"}, scan_rails_file); }

std::vector<DiInjection> scan_aspnet(ScanRun& run) { return run.collect({"cs"}, scan_aspnet_file); }

// Kotlin files go through the same patterns as Java, so only code of that shape gives records.
std::vector<DiInjection> scan_spring(ScanRun& run) { return run.collect({"java", "kt"}, scan_spring_file); }

}  // namespace ostrel::di
