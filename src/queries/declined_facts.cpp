#include "queries/declined_facts.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>

#include "queries/dead_code.h"

namespace ostrel::queries {

namespace {

// The site's columns, the caller's file from its node.
constexpr std::string_view kSiteColumns =
    "SELECT d.from_id, COALESCE(n.file_path, ''), d.line, d.column, d.target_text, d.reason, d.detail "
    "FROM declined_call_sites d LEFT JOIN graph_nodes n ON n.id = d.from_id ";
constexpr std::string_view kRow = "WHERE d.rowid = ?1";
constexpr std::string_view kFrom = "WHERE d.from_id = ?1";

// The sites by the last name segment of their callee text, as row ids in
// ascending order. Nothing in the graph indexes the callee text, and a name
// can end any written form ("open_resource", "app.open_resource()",
// "self.x.open_resource"): the table is read once per opened graph.
struct DeclinedNameIndex {
  std::map<std::string, std::vector<int64_t>, std::less<>> rows;
};

sqlite::Result<std::shared_ptr<const DeclinedNameIndex>> load_name_index(sqlite::Connection& conn) {
  auto stmt = conn.prepare("SELECT rowid, target_text FROM declined_call_sites ORDER BY rowid");
  if (!stmt) return unexpected(std::move(stmt).error());
  auto index = std::make_shared<DeclinedNameIndex>();
  std::optional<sqlite::Error> bad;
  auto read = stmt->each_row([&](const sqlite::Statement& row) {
    int64_t rowid = 0;
    std::string text;
    if (bad || !sqlite::read_column(row, 0, rowid, bad) || !sqlite::read_column(row, 1, text, bad)) return;
    const std::string_view name = callee_name(text);
    if (name.empty()) return;
    auto found = index->rows.find(name);
    if (found == index->rows.end()) found = index->rows.emplace(std::string(name), std::vector<int64_t>{}).first;
    found->second.push_back(rowid);
  });
  if (!read) return unexpected(std::move(read).error());
  if (bad) return unexpected(std::move(*bad));
  return std::shared_ptr<const DeclinedNameIndex>(std::move(index));
}

sqlite::Result<std::shared_ptr<const DeclinedNameIndex>> name_index(sqlite::Connection& conn) {
  return conn.derived<DeclinedNameIndex>([&] { return load_name_index(conn); });
}

// The answers for names of many sites, kept per opened graph as the index
// is: a common name ("Sprintf" in a large Go tree) has thousands of sites
// scattered over the table, and reading them again cost several
// milliseconds a call. Names of fewer sites are read each time; at most
// kKeptNamings answers are kept, the first ones asked.
constexpr size_t kKeptNamingMinSites = 256;
constexpr size_t kKeptNamings = 256;

struct KeptNamings {
  mutable std::mutex mutex;
  mutable std::map<std::string, DeclinedFacts, std::less<>> facts;  // by kept_key; guarded by `mutex`
};

// A kept answer's key: the name and the asked node, whose sites list first.
std::string kept_key(std::string_view name, std::string_view asked) {
  return std::string(name) + '\0' + std::string(asked);
}

std::shared_ptr<const KeptNamings> kept_namings(sqlite::Connection& conn) {
  auto kept = conn.derived<KeptNamings>(
      [] { return sqlite::Result<std::shared_ptr<const KeptNamings>>(std::make_shared<const KeptNamings>()); });
  assert(kept && "making the empty store cannot fail");
  return *kept;
}

// Where a site ranks before its file order: (0 when its best candidate is
// `asked`, the negated score) with an asked node; sites without a score rank
// after every scored one. Without an asked node every site ranks alike.
std::pair<int, double> rank(const DeclinedSiteRow& site, const std::optional<std::string>& asked) {
  if (!asked) return {0, 0.0};
  const int named = site.best_candidate == asked ? 0 : 1;
  return {named, site.score ? -*site.score : 1.0};
}

bool file_order(const DeclinedSiteRow& a, const DeclinedSiteRow& b) {
  return std::tie(a.file, a.line, a.column, a.text, a.caller) < std::tie(b.file, b.line, b.column, b.text, b.caller);
}

constexpr std::string_view kFileOrder = "by file, line and column";
constexpr std::string_view kAskedOrder =
    "sites whose best candidate is the asked symbol first, then by score (highest first, sites without one "
    "last), then by file, line and column";

sqlite::Result<DeclinedSiteRow> read_site(const sqlite::Statement& row) {
  DeclinedSiteRow site;
  std::optional<std::string> detail;
  std::optional<sqlite::Error> bad;
  using sqlite::read_column;
  if (!(read_column(row, 0, site.caller, bad) && read_column(row, 1, site.file, bad) &&
        read_column(row, 2, site.line, bad) && read_column(row, 3, site.column, bad) &&
        read_column(row, 4, site.text, bad) && read_column(row, 5, site.reason, bad) &&
        read_column(row, 6, detail, bad))) {
    return unexpected(std::move(*bad));
  }
  if (auto best = detail ? best_candidate_of(*detail) : std::nullopt) {
    site.best_candidate = std::move(best->first);
    site.score = best->second;
  }
  return site;
}

// Runs the statement with `param` bound, adding every site it gives.
template <class Param>
sqlite::Result<void> add_sites(sqlite::Statement& stmt, const Param& param, DeclinedFacts& facts) {
  stmt.reset();
  if (auto bound = stmt.bind(1, param); !bound) return unexpected(bound.error());
  while (true) {
    auto more = stmt.step();
    if (!more) return unexpected(std::move(more).error());
    if (!*more) return {};
    auto site = read_site(stmt);
    if (!site) return unexpected(std::move(site).error());
    facts.add(std::move(*site));
  }
}

std::string reason_list(const std::map<std::string, uint64_t>& by_reason) {
  std::vector<std::string> parts;
  for (const auto& [reason, count] : by_reason) parts.push_back(std::to_string(count) + " " + reason);
  return join_texts(parts, ", ");
}

Json site_json(const DeclinedSiteRow& site) {
  Json out{{"caller", site.caller}, {"file", site.file},     {"line", site.line},
           {"column", site.column}, {"text", site.text},     {"reason", site.reason}};
  if (site.best_candidate) out["best_candidate"] = *site.best_candidate;
  if (site.score) out["score"] = *site.score;
  return out;
}

}  // namespace

std::optional<std::pair<std::string, double>> best_candidate_of(std::string_view detail) {
  constexpr std::string_view kPrefix = "best candidate ";
  const size_t at = detail.rfind(" at ");
  if (!detail.starts_with(kPrefix) || at == std::string_view::npos || at < kPrefix.size()) return std::nullopt;
  const std::string_view number = detail.substr(at + 4);
  double score = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), score);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return std::pair{std::string(detail.substr(kPrefix.size(), at - kPrefix.size())), score};
}

void DeclinedFacts::add(DeclinedSiteRow site) {
  ++total;
  ++by_reason[site.reason];
  const auto before = [this](const DeclinedSiteRow& a, const DeclinedSiteRow& b) {
    const auto ra = rank(a, asked);
    const auto rb = rank(b, asked);
    return ra != rb ? ra < rb : file_order(a, b);
  };
  const auto at = std::upper_bound(sites.begin(), sites.end(), site, before);
  if (static_cast<size_t>(at - sites.begin()) >= kDeclinedSiteCap) return;
  sites.insert(at, std::move(site));
  if (sites.size() > kDeclinedSiteCap) sites.pop_back();
}

sqlite::Result<DeclinedFacts> declined_naming(sqlite::Connection& conn, std::string_view name,
                                              std::string_view asked) {
  // A C++ member defined out of its class is named with its class
  // (`DBImpl::Run`); the sites that call it are written `Run()`.
  if (const size_t sep = name.rfind("::"); sep != std::string_view::npos) name.remove_prefix(sep + 2);
  DeclinedFacts facts;
  facts.asked = std::string(asked);
  facts.matched = "call site(s) whose callee text ends in the name '" + std::string(name) + "'";
  facts.consequence = "any of them may call this symbol, and the callers listed are the drawn edges only";
  if (name.empty()) return facts;
  auto index = name_index(conn);
  if (!index) return unexpected(std::move(index).error());
  const auto found = (*index)->rows.find(name);
  if (found == (*index)->rows.end()) return facts;
  const bool keep = found->second.size() >= kKeptNamingMinSites;
  const auto kept = keep ? kept_namings(conn) : nullptr;
  if (kept) {
    const std::lock_guard lock(kept->mutex);
    if (const auto hit = kept->facts.find(kept_key(name, asked)); hit != kept->facts.end()) return hit->second;
  }
  auto stmt = conn.prepare(std::string(kSiteColumns) + std::string(kRow));
  if (!stmt) return unexpected(std::move(stmt).error());
  for (const int64_t rowid : found->second) {
    auto added = add_sites(*stmt, rowid, facts);
    if (!added) return unexpected(std::move(added).error());
  }
  if (kept) {
    const std::lock_guard lock(kept->mutex);
    if (kept->facts.size() < kKeptNamings) kept->facts.emplace(kept_key(name, asked), facts);
  }
  return facts;
}

sqlite::Result<DeclinedFacts> declined_from(sqlite::Connection& conn, const std::vector<std::string>& callers) {
  DeclinedFacts facts;
  facts.matched = "call site(s) made from the " + std::to_string(callers.size()) + " walked function(s)";
  facts.consequence = "what they call is not among the callees listed, which are the drawn edges only";
  if (callers.empty()) return facts;
  auto stmt = conn.prepare(std::string(kSiteColumns) + std::string(kFrom));
  if (!stmt) return unexpected(std::move(stmt).error());
  for (const auto& caller : callers) {
    auto added = add_sites(*stmt, caller, facts);
    if (!added) return unexpected(std::move(added).error());
  }
  return facts;
}

Json to_json(const DeclinedFacts& facts) {
  Json sites = Json::array();
  for (const auto& site : facts.sites) sites.push_back(site_json(site));
  Json by_reason = Json::object();
  for (const auto& [reason, count] : facts.by_reason) by_reason[reason] = count;
  return Json{{"matched", facts.matched},
              {"total", facts.total},
              {"by_reason", std::move(by_reason)},
              {"sites", std::move(sites)},
              {"sites_cap", kDeclinedSiteCap},
              {"sites_omitted", facts.total - facts.sites.size()},
              {"sites_order", std::string(facts.asked ? kAskedOrder : kFileOrder)},
              {"note", std::to_string(facts.total) + " " + facts.matched +
                           " were seen and not drawn as `calls` edges (" + reason_list(facts.by_reason) + "): " +
                           facts.consequence}};
}

}  // namespace ostrel::queries
