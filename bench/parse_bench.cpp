// Parse-only throughput per grammar over a generated corpus: the floor that
// build benchmarks compare against (a build cannot index faster than it
// parses). Reported as bytes_per_second; "error_nodes" shows that the corpus
// parses cleanly. BM_Extract times the language's extractor alone over the
// same tree, since it visits every node of every file. BM_SameNameSlots
// times the node keys of a file of thousands of classes of one name.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "extract/extraction.h"
#include "extract/grammars.h"
#include "extract/parse.h"
#include "extract/syntax.h"
#include "indexer/writer.h"

namespace {

using ostrel::Grammar;

// One unit of typical code; every "{N}" becomes the unit's number so that
// names differ from unit to unit.
struct Template {
  // Selects the parser for the corpus and, through grammar_name, the name its benchmarks are
  // listed under.
  Grammar grammar;
  // Written once at the start of the corpus and copied as it stands: corpus() replaces
  // placeholders in the unit only, so a "{N}" here would stay in the text.
  std::string_view header;
  std::string_view unit;
};

// The table has static storage, which the benchmarks rely on: main hands them pointers to these
// entries, and they are read long after registration. A unit must be complete code by its own
// means, since corpus() repeats it whole and puts nothing between two copies.
constexpr Template kTemplates[] = {
    {Grammar::Rust, "use std::collections::HashMap;\n\n",
     R"(/// Keeps the accounts of shard {N}.
pub struct Store{N} { items: HashMap<String, u64>, limit: usize }

impl Store{N} {
    pub fn new(limit: usize) -> Self { Self { items: HashMap::new(), limit } }
    pub fn add(&mut self, key: &str, value: u64) -> Result<(), String> {
        if self.items.len() >= self.limit { return Err(format!("full: {}", key)); }
        let total = self.items.values().filter(|v| **v > 10).map(|v| v * 2).sum::<u64>();
        match self.items.get_mut(key) {
            Some(v) => *v += value + total,
            None => { self.items.insert(key.to_string(), value); }
        }
        Ok(())
    }
}

fn helper{N}(xs: &[i32]) -> Vec<i32> { xs.iter().copied().filter(|x| x % 2 == 0).collect() }

)"},
    {Grammar::TypeScript, "import { readFile } from \"fs\";\n\n",
     R"(export interface Item{N} { id: number; name: string; tags?: string[] }

export class Service{N}<T extends Item{N}> {
  private readonly cache = new Map<number, T>();
  constructor(private readonly limit: number) {}
  async load(id: number): Promise<T | undefined> {
    if (this.cache.has(id)) { return this.cache.get(id); }
    const raw = await readFile(`/data/${id}.json`, "utf8");
    const item = JSON.parse(raw) as T;
    this.cache.set(id, item);
    return item;
  }
  names(): string[] { return [...this.cache.values()].filter((x) => x.id > {N}).map((x) => x.name); }
}

)"},
    {Grammar::Tsx, "import React, { useState } from \"react\";\n\n",
     R"(type Props{N} = { title: string; items: string[]; onPick?: (x: string) => void };

export function List{N}({ title, items, onPick }: Props{N}) {
  const [open, setOpen] = useState<boolean>(false);
  const visible = items.filter((x) => x.length > {N} % 7);
  return (
    <section className="list-{N}">
      <h2 onClick={() => setOpen(!open)}>{title}</h2>
      {open && <ul>{visible.map((x) => <li key={x} onClick={() => onPick?.(x)}>{x}</li>)}</ul>}
    </section>
  );
}

)"},
    {Grammar::JavaScript, "const path = require(\"path\");\n\n",
     R"(class Queue{N} {
  constructor(limit) { this.items = []; this.limit = limit; }
  push(item) {
    if (this.items.length >= this.limit) { throw new Error("full " + item); }
    this.items.push({ item, at: Date.now(), file: path.join("/tmp", String({N})) });
    return this;
  }
  drain(fn) { return this.items.splice(0).map((x, i) => fn(x.item, i)); }
}

function make{N}(n) {
  const q = new Queue{N}(n);
  for (let i = 0; i < n; i++) { q.push(i * {N}); }
  return q.drain((x) => x + 1).reduce((a, b) => a + b, 0);
}

module.exports.make{N} = make{N};

)"},
    {Grammar::Python, "import os\nfrom dataclasses import dataclass\n\n",
     R"(@dataclass
class Record{N}:
    name: str
    size: int = 0

    def grow(self, by: int) -> "Record{N}":
        if by < 0:
            raise ValueError(f"negative growth {by}")
        return Record{N}(self.name, self.size + by)


def load{N}(root: str) -> list:
    out = []
    for entry in sorted(os.listdir(root)):
        full = os.path.join(root, entry)
        if os.path.isfile(full) and not entry.startswith("."):
            out.append(Record{N}(entry, os.path.getsize(full)))
    return [r for r in out if r.size > {N}]

)"},
    {Grammar::Go, "package store\n\nimport (\n\t\"errors\"\n\t\"fmt\"\n)\n\n",
     R"(// Shard{N} holds one slice of the keys.
type Shard{N} struct {
	items map[string]int
	limit int
}

func (s *Shard{N}) Add(key string, value int) error {
	if len(s.items) >= s.limit {
		return errors.New(fmt.Sprintf("full: %s", key))
	}
	total := 0
	for _, v := range s.items {
		if v > {N} {
			total += v
		}
	}
	s.items[key] = value + total
	return nil
}

func NewShard{N}(limit int) *Shard{N} {
	return &Shard{N}{items: make(map[string]int), limit: limit}
}

)"},
    {Grammar::Java, "package app;\n\nimport java.util.*;\n\n",
     R"(@Service
class Repository{N} {
    private final Map<String, Integer> items = new HashMap<>();
    private final int limit;

    Repository{N}(int limit) { this.limit = limit; }

    public Optional<Integer> find(String key) {
        return Optional.ofNullable(items.get(key));
    }

    public int total() {
        return items.values().stream().filter(v -> v > {N}).mapToInt(Integer::intValue).sum();
    }

    public void add(String key, int value) {
        if (items.size() >= limit) { throw new IllegalStateException("full " + key); }
        items.merge(key, value, Integer::sum);
    }
}

)"},
    {Grammar::CSharp, "using System;\nusing System.Linq;\n\n",
     R"(namespace App.Store{N}
{
    public class Repository{N} : IRepository
    {
        private readonly Dictionary<string, int> _items = new();
        public int Limit { get; init; } = {N};

        public int Total() => _items.Values.Where(v => v > {N}).Sum();

        public void Add(string key, int value)
        {
            if (_items.Count >= Limit) throw new InvalidOperationException($"full {key}");
            _items[key] = _items.TryGetValue(key, out var old) ? old + value : value;
        }
    }
}

)"},
    {Grammar::Kotlin, "package app\n\nimport kotlin.math.max\n\n",
     R"(data class Item{N}(val name: String, val size: Int = 0)

class Repository{N}(private val limit: Int) {
    private val items = mutableMapOf<String, Item{N}>()

    fun add(item: Item{N}): Boolean {
        if (items.size >= limit) return false
        items[item.name] = item.copy(size = max(item.size, {N}))
        return true
    }

    fun total(): Int = items.values.filter { it.size > {N} }.sumOf { it.size }

    fun describe(x: Any): String = when (x) {
        is Int -> "int $x"
        is String -> "text ${x.length}"
        else -> "other"
    }
}

)"},
    {Grammar::Ruby, "require \"json\"\n\n",
     R"(module Store{N}
  class Repository
    attr_reader :items

    def initialize(limit = {N})
      @items = {}
      @limit = limit
    end

    def add(key, value)
      raise ArgumentError, "full #{key}" if @items.size >= @limit
      @items[key] = (@items[key] || 0) + value
      self
    end

    def total
      @items.values.select { |v| v > {N} }.map { |v| v * 2 }.sum
    end
  end
end

)"},
    {Grammar::Php, "<?php\n\nnamespace App;\n\n",
     R"(class Repository{N} implements RepositoryInterface
{
    private array $items = [];

    public function __construct(private int $limit = {N}) {}

    public function add(string $key, int $value): void
    {
        if (count($this->items) >= $this->limit) {
            throw new \RuntimeException("full {$key}");
        }
        $this->items[$key] = ($this->items[$key] ?? 0) + $value;
    }

    public function total(): int
    {
        return array_sum(array_filter($this->items, fn($v) => $v > {N}));
    }
}

)"},
    {Grammar::Cpp, "#include <map>\n#include <string>\n\n",
     R"(namespace store{N} {

template <typename T>
class Repository {
 public:
  explicit Repository(std::size_t limit) : limit_(limit) {}
  bool add(const std::string& key, T value) {
    if (items_.size() >= limit_) return false;
    auto [it, inserted] = items_.emplace(key, value);
    if (!inserted) it->second += value;
    return true;
  }
  T total() const {
    T sum{};
    for (const auto& [k, v] : items_) if (v > {N}) sum += v;
    return sum;
  }
 private:
  std::map<std::string, T> items_;
  std::size_t limit_;
};

}  // namespace store{N}

)"},
    {Grammar::C, "#include <stdlib.h>\n#include <string.h>\n\n",
     R"(struct shard{N} {
    char **keys;
    int *values;
    size_t count, limit;
};

static int shard{N}_add(struct shard{N} *s, const char *key, int value) {
    if (s->count >= s->limit) return -1;
    for (size_t i = 0; i < s->count; i++) {
        if (strcmp(s->keys[i], key) == 0) { s->values[i] += value; return 0; }
    }
    s->keys[s->count] = strdup(key);
    s->values[s->count++] = value > {N} ? value : {N};
    return 0;
}

)"},
};

// A lower bound, not the exact size: corpus() stops at the first unit that reaches it, so a text
// runs over 524,288 bytes by less than one filled-in unit.
constexpr size_t kCorpusBytes = 512 * 1024;

// Builds the text by repeating the unit with numbers 0, 1, 2 and so on, so the same template gives
// the same bytes in every run. In the unit numbered 12, "Store{N}" becomes "Store12" at each place
// it occurs.
std::string corpus(const Template& t) {
  std::string out(t.header);
  // The size is tested between units and not within one; cutting a unit short would leave an open
  // construct at the end and show up as error nodes.
  for (int n = 0; out.size() < kCorpusBytes; ++n) {
    const std::string number = std::to_string(n);
    std::string_view rest = t.unit;
    // Each round copies the text before the next placeholder, adds the number, then drops both
    // from the view; the 3 is the length of "{N}". With rest at "id > {N})" the match is at 5, "id
    // > " is copied, and ")" is left after removing 8 characters. Other braces in the code, such
    // as "{}" or "{key}", do not match and pass through unchanged.
    for (size_t at; (at = rest.find("{N}")) != std::string_view::npos; rest.remove_prefix(at + 3)) {
      out += rest.substr(0, at);
      out += number;
    }
    // What follows the last placeholder, or the whole unit if it has none; without this the end of
    // each unit would be lost.
    out += rest;
  }
  return out;
}

// The corpus and the parser cache are made before the timed loop, so generating text is not
// measured and all passes share one cache. Each pass parses the whole text afresh and releases its
// tree at the end of the pass.
void BM_Parse(benchmark::State& state, const Template* t) {
  const std::string text = corpus(*t);
  ostrel::ParserCache cache;
  uint64_t errors = 0;
  for (auto _ : state) {
    ostrel::SyntaxTree tree = ostrel::parse_with_grammar(cache, t->grammar, text);
    // Assigned, not added up, so the counter reports the error nodes of one parse however many
    // iterations the library chooses to run.
    errors = ostrel::ParseReport::of_tree(tree.get(), text).error_nodes;
    benchmark::DoNotOptimize(tree.get());
  }
  // The library expects the total over all iterations and divides it by the measured time: 10
  // iterations over 524,300 bytes are reported as 5,243,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["error_nodes"] = static_cast<double>(errors);
}

// The language whose files the grammar parses (TSX files are TypeScript).
ostrel::Language language_of(Grammar g) {
  // Answered before the search because the loop goes from a language to its grammar and gets one
  // grammar for each: TypeScript cannot match both its own grammar and Tsx.
  if (g == Grammar::Tsx) return ostrel::Language::TypeScript;
  // The inverse of grammar_for_language, found by trying each language. If two languages shared a
  // grammar, the earlier one in kAllLanguages would be returned.
  for (const ostrel::Language lang : ostrel::kAllLanguages) {
    if (ostrel::grammar_for_language(lang) == g) return lang;
  }
  return ostrel::Language::Unknown;
}

// Parses once before timing, then runs the extractor over the same tree in each pass. The tree and
// the text go to the extractor together, so both must stay alive and unchanged until the loop
// ends.
void BM_Extract(benchmark::State& state, const Template* t) {
  const std::string text = corpus(*t);
  ostrel::ParserCache cache;
  const ostrel::SyntaxTree tree = ostrel::parse_with_grammar(cache, t->grammar, text);
  const ostrel::Language lang = language_of(t->grammar);
  size_t records = 0;
  for (auto _ : state) {
    const ostrel::FileExtraction e = ostrel::extract_symbols(lang, tree.get(), text);
    // The sum of the four lists of one pass, overwritten each time, so the counter does not depend
    // on the iteration count. A drop in it between two runs means that the extractor found less,
    // which would also make it look faster.
    records = e.symbols.size() + e.imports.size() + e.references.size() + e.builtin_calls.size();
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["records"] = static_cast<double>(records);
}

// Node keys for the symbols of one C# file of N classes of one name (each
// with its constructor), as the build slots them: time must grow with N,
// not faster. Parsing and extraction run once, untimed.
void BM_SameNameSlots(benchmark::State& state) {
  // One line per class, all named A, so that names alone cannot tell the symbols apart. The file
  // is built from the benchmark's argument and kept outside the timed loop.
  std::string text;
  for (int64_t i = 0; i < state.range(0); ++i) text += "class A { A() {} }\n";
  ostrel::ParserCache cache;
  const ostrel::SyntaxTree tree = ostrel::parse_with_grammar(cache, Grammar::CSharp, text);
  const ostrel::FileExtraction e = ostrel::extract_symbols(ostrel::Language::CSharp, tree.get(), text);
  for (auto _ : state) {
    // The only work measured here. The symbols are the same in each pass, and the result is kept
    // observable so that the call cannot be optimized away.
    auto slots = ostrel::indexer::symbol_slots(e.symbols);
    benchmark::DoNotOptimize(slots);
  }
  state.counters["symbols"] = static_cast<double>(e.symbols.size());
  // Seconds per symbol: the flags multiply the value by the iterations, divide by the time and
  // invert the result. With 26,000 symbols and 10 iterations in 0.13 s, that is 2,000,000 symbols
  // per second, shown as 500 ns each. A figure that stays flat over the three sizes means linear
  // growth.
  state.counters["per_symbol"] = benchmark::Counter(static_cast<double>(e.symbols.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  // Each size is twice the one before, so linear work doubles the time from step to step while
  // quadratic work would make it four times as long.
  benchmark::RegisterBenchmark("BM_SameNameSlots", BM_SameNameSlots)
      ->Arg(13000)
      ->Arg(26000)
      ->Arg(52000)
      ->Unit(benchmark::kMillisecond);
  // Must iterate by reference: &t has to point into kTemplates, because the benchmarks run after
  // this loop is over. A copy in the loop variable would leave them with a dangling pointer.
  for (const Template& t : kTemplates) {
    const std::string grammar(ostrel::grammar_name(t.grammar));
    benchmark::RegisterBenchmark(("BM_Parse/" + grammar).c_str(), BM_Parse, &t)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Extract/" + grammar).c_str(), BM_Extract, &t)
        ->Unit(benchmark::kMillisecond);
  }
  // Registration has to come before the run, which picks from the benchmarks registered so far.
  // Initialize takes the library's own flags, such as --benchmark_filter, out of the arguments, so
  // it has to precede the run as well.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
