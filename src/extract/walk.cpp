#include "extract/walk.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace ostrel {

namespace fs = std::filesystem;

ExtractOptions& ExtractOptions::with_progress(ProgressSink sink) {
  progress = std::move(sink);
  return *this;
}

void ExtractOptions::post_message(const ExtractionProgress& message) const {
  if (!progress) return;
  try {
    progress(message);
  } catch (...) {
    // An undeliverable message is dropped; progress never stops the walk.
  }
}

namespace {

using ParseOutcome = Expected<ParsedFile, ParseFileError>;

// Posts the file's progress message; the parsed file when there is one.
std::optional<ParsedFile> announce(const ExtractOptions& options, const fs::path& path, ParseOutcome parsed) {
  if (!parsed) {
    options.post(ExtractionProgress::FileFailed{path, std::string(kParseFailedReason)});
    return std::nullopt;
  }
  options.post(ExtractionProgress::FileParsed{path, parsed->extraction.symbols.size()});
  return std::move(*parsed);
}

// Adds one file's result to the run, in the order of the calls.
void take(ExtractionRun& run, std::optional<ParsedFile> parsed) {
  if (!parsed) return;
  const FileExtraction& e = parsed->extraction;
  run.total_symbols += e.symbols.size();
  run.total_imports += e.imports.size();
  run.total_references += e.references.size();
  if (parsed->report.error_nodes > 0) {
    run.parse_failures.push_back({parsed->path, parsed->language, parsed->report});
  }
  run.parsed_files.push_back(std::move(*parsed));
}

// One file's result as a worker leaves it for the caller's thread.
struct Slot {
  bool ready = false;
  std::optional<ParseOutcome> parsed;
  // Set instead of `parsed` when the parse threw.
  std::exception_ptr thrown;
};

// Parses the kept files on worker threads, each with its own parsers, and
// hands the results out in walk order. A worker claims the next file only
// while fewer than `window` results wait to be taken, so memory holds the
// files in flight, not the repository. Destruction stops and joins the
// workers.
class OrderedParse {
 public:
  OrderedParse(const std::vector<repo::WalkedFile>& files, uint64_t max_bytes, size_t workers)
      : files_(files), max_bytes_(max_bytes), slots_(extraction::files_in_flight(workers)) {
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  OrderedParse(const OrderedParse&) = delete;
  OrderedParse& operator=(const OrderedParse&) = delete;
  ~OrderedParse() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    space_.notify_all();
    threads_.clear();  // joins
  }

  // The result of file `index`, waiting for it; indexes are asked for in
  // order, each once. A parse that threw is thrown again here.
  ParseOutcome next(size_t index) {
    assert(index == taken_);
    Slot slot;
    {
      std::unique_lock lock(mutex_);
      Slot& waited = slots_[index % slots_.size()];
      ready_.wait(lock, [&] { return waited.ready; });
      slot = std::exchange(waited, Slot{});
      ++taken_;
    }
    space_.notify_one();
    if (slot.thrown) std::rethrow_exception(slot.thrown);
    return std::move(*slot.parsed);
  }

 private:
  // The next file to parse, or nothing when all are claimed or the walk stops.
  std::optional<size_t> claim() {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return stopping_ || claimed_ >= files_.size() || claimed_ < taken_ + slots_.size(); });
    if (stopping_ || claimed_ >= files_.size()) return std::nullopt;
    return claimed_++;
  }

  void work() {
    ParserCache cache;
    while (auto index = claim()) {
      Slot slot;
      try {
        slot.parsed = parse_file(cache, files_[*index].path, max_bytes_);
      } catch (...) {
        slot.thrown = std::current_exception();
      }
      slot.ready = true;
      {
        std::lock_guard lock(mutex_);
        slots_[*index % slots_.size()] = std::move(slot);
      }
      ready_.notify_one();
    }
  }

  const std::vector<repo::WalkedFile>& files_;
  const uint64_t max_bytes_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a slot was filled
  std::condition_variable space_;  // a slot was taken, or the walk stops
  // Result of file i at i % size; a file is claimed only once the slot of
  // the file `size` places before it has been taken.
  std::vector<Slot> slots_;
  size_t claimed_ = 0;
  size_t taken_ = 0;
  bool stopping_ = false;
  // Last member: the threads end before the state they use goes.
  std::vector<std::jthread> threads_;
};

void parse_here(const ExtractOptions& options, const std::vector<repo::WalkedFile>& kept, ExtractionRun& run) {
  // One parser per grammar for the whole walk.
  ParserCache cache;
  for (const auto& file : kept) take(run, extraction::parse_one_file(options, cache, file.path));
}

void parse_on_workers(const ExtractOptions& options, const std::vector<repo::WalkedFile>& kept, size_t workers,
                      ExtractionRun& run) {
  OrderedParse parse(kept, options.config.max_file_size, workers);
  for (size_t i = 0; i < kept.size(); ++i) take(run, announce(options, kept[i].path, parse.next(i)));
}

}  // namespace

namespace extraction {

std::optional<ParsedFile> parse_one_file(const ExtractOptions& options, ParserCache& cache,
                                         const fs::path& path) {
  return announce(options, path, parse_file(cache, path, options.config.max_file_size));
}

size_t worker_count(uint32_t configured, size_t files) {
  size_t wanted = configured;
  if (wanted == 0) wanted = std::max<size_t>(std::thread::hardware_concurrency(), 1);
  return std::max<size_t>(std::min(wanted, files), 1);
}

size_t files_in_flight(size_t workers) { return 4 * std::max<size_t>(workers, 1); }

}  // namespace extraction

ExtractionRun walk_and_parse(const ExtractOptions& options, const fs::path& root) {
  auto sources = repo::source_files(root, options.config);
  const auto& kept = sources.kept;
  options.post(ExtractionProgress::Started{kept.size()});
  ExtractionRun run;
  run.unnamed_files = std::move(sources.unnamed);
  const size_t workers = extraction::worker_count(options.config.workers, kept.size());
  if (workers == 1) {
    parse_here(options, kept, run);
  } else {
    parse_on_workers(options, kept, workers, run);
  }
  options.post(ExtractionProgress::Finished{run.parsed_files.size(), run.total_symbols, 0});
  return run;
}

}  // namespace ostrel
