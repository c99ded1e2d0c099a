// Inputs built to make the build's work grow faster than its input, beside
// ordinary inputs of the same size: the first should cost a small factor of
// the second.
//
// BM_NestedAnonymous/<depth> parses and extracts a JavaScript file and a Go
// file of <depth> anonymous functions, each inside the one before (naming
// one must not search the tree again, nor hold every name around it), and
// BM_SideBySideAnonymous the same number of functions one after another.
// BM_Shape/<case>/<count> parses and extracts one generated file shaped
// like generated code at its worst: many declarations side by side (Go
// functions, Python functions, Go types with methods, C# classes with two
// overloads, the same C# base list repeated, TypeScript decorated methods),
// one call chain `x.a().a()...` <count> long in each language, and other
// shapes nested <count> deep (classes, local functions, lambdas in argument
// lists, blocks, arrays) or <count> long (binary expressions). Its cost
// should grow with <count>, not its square: compare the two counts of each
// case (bench/gen_hostile_shapes.py writes the same inputs as projects, for
// timing whole builds).
// BM_TextTable/<colliding> numbers 200,000 texts that share the hash the
// standard library gives (1) or texts made at random (0): the table's keyed
// hash spreads both alike.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "extract/extraction.h"
#include "extract/grammars.h"
#include "extract/parse.h"
#include "util/text_table.h"

namespace {

using ostrel::Grammar;
using ostrel::Language;

std::string repeated(std::string_view piece, int64_t n) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct Source {
  Language language;
  Grammar grammar;
  std::string text;
};

// The two files of one benchmark case: nested, or side by side.
std::vector<Source> sources(int64_t count, bool nested) {
  if (nested) {
    return {{Language::JavaScript, Grammar::JavaScript,
             repeated("f(function () {\n", count) + "g();\n" + repeated("});\n", count)},
            {Language::Go, Grammar::Go,
             "package p\nfunc main() {\n" + repeated("func() {\n", count) + "g()\n" + repeated("}()\n", count) + "}\n"}};
  }
  return {{Language::JavaScript, Grammar::JavaScript, repeated("f(function () {\ng();\n});\n", count)},
          {Language::Go, Grammar::Go, "package p\nfunc main() {\n" + repeated("func() {\ng()\n}()\n", count) + "}\n"}};
}

void extract_all(benchmark::State& state, bool nested) {
  const auto files = sources(state.range(0), nested);
  ostrel::ParserCache parsers;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& file : files) {
      const auto tree = ostrel::parse_with_grammar(parsers, file.grammar, file.text);
      const auto extracted = ostrel::extract_symbols(file.language, tree.get(), file.text);
      benchmark::DoNotOptimize(extracted.symbols.size());
      bytes += file.text.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_NestedAnonymous(benchmark::State& state) { extract_all(state, true); }
BENCHMARK(BM_NestedAnonymous)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SideBySideAnonymous(benchmark::State& state) { extract_all(state, false); }
BENCHMARK(BM_SideBySideAnonymous)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The numbered pieces `make(i)` for i below n, joined.
template <class Make>
std::string joined(int64_t n, Make make) {
  std::string out;
  for (int64_t i = 0; i < n; ++i) out += make(std::to_string(i));
  return out;
}

struct Shape {
  const char* name;
  Language language;
  Grammar grammar;
  std::string (*text)(int64_t n);
};

// Every case of BM_Shape, by its number.
const Shape kShapes[] = {
    {"go_funcs", Language::Go, Grammar::Go,
     [](int64_t n) { return "package p\n" + joined(n, [](const std::string& i) { return "func f" + i + "() {}\n"; }); }},
    {"py_funcs", Language::Python, Grammar::Python,
     [](int64_t n) { return joined(n, [](const std::string& i) { return "def f" + i + "():\n    pass\n"; }); }},
    {"go_types_methods", Language::Go, Grammar::Go,
     [](int64_t n) {
       return "package p\n" + joined(n, [](const std::string& i) {
                return "type T" + i + " struct{}\nfunc (t T" + i + ") M() {}\n";
              });
     }},
    {"cs_overloads", Language::CSharp, Grammar::CSharp,
     [](int64_t n) {
       return joined(n, [](const std::string& i) {
         return "public class C" + i + " { public void M(int a) {} public void M(string a) {} }\n";
       });
     }},
    {"cs_same_base", Language::CSharp, Grammar::CSharp, [](int64_t n) { return repeated("public class A : a ", n); }},
    {"ts_decorated", Language::TypeScript, Grammar::TypeScript,
     [](int64_t n) { return "class K {\n" + joined(n, [](const std::string& i) { return "  @d m" + i + "() {}\n"; }) + "}\n"; }},
    {"chain_c", Language::C, Grammar::C,
     [](int64_t n) { return "void f(void) { x" + repeated(".a()", n) + "; }\n"; }},
    {"chain_cpp", Language::Cpp, Grammar::Cpp, [](int64_t n) { return "void f() { x" + repeated(".a()", n) + "; }\n"; }},
    {"chain_cs", Language::CSharp, Grammar::CSharp,
     [](int64_t n) { return "class C { void F() { x" + repeated(".a()", n) + "; } }\n"; }},
    {"chain_go", Language::Go, Grammar::Go,
     [](int64_t n) { return "package p\nfunc f() { x" + repeated(".a()", n) + " }\n"; }},
    {"chain_js", Language::JavaScript, Grammar::JavaScript,
     [](int64_t n) { return "function f() { x" + repeated(".a()", n) + "; }\n"; }},
    {"chain_java", Language::Java, Grammar::Java,
     [](int64_t n) { return "class P { void f() { x" + repeated(".a()", n) + "; } }\n"; }},
    {"chain_kt", Language::Kotlin, Grammar::Kotlin, [](int64_t n) { return "fun f() { x" + repeated(".a()", n) + " }\n"; }},
    {"chain_py", Language::Python, Grammar::Python,
     [](int64_t n) { return "def f():\n    x" + repeated(".a()", n) + "\n"; }},
    {"nested_classes_java", Language::Java, Grammar::Java,
     [](int64_t n) { return repeated("class C { ", n) + repeated("}", n) + "\n"; }},
    {"nested_classes_cs", Language::CSharp, Grammar::CSharp,
     [](int64_t n) { return repeated("class C { ", n) + repeated("}", n) + "\n"; }},
    {"local_functions_kt", Language::Kotlin, Grammar::Kotlin,
     [](int64_t n) { return repeated("fun f() { ", n) + "g()" + repeated(" }", n) + "\n"; }},
    {"lambdas_in_args_js", Language::JavaScript, Grammar::JavaScript,
     [](int64_t n) { return repeated("f(() => ", n) + "g()" + repeated(")", n) + ";\n"; }},
    {"lambdas_in_args_kt", Language::Kotlin, Grammar::Kotlin,
     [](int64_t n) { return "fun m() { " + repeated("f({ ", n) + "g()" + repeated(" })", n) + " }\n"; }},
    {"lambdas_in_args_cs", Language::CSharp, Grammar::CSharp,
     [](int64_t n) { return "class C { void M() { " + repeated("f(() => ", n) + "g()" + repeated(")", n) + "; } }\n"; }},
    {"binary_js", Language::JavaScript, Grammar::JavaScript,
     [](int64_t n) { return "var v = g()" + joined(n, [](const std::string& i) { return " + g" + i + "()"; }) + ";\n"; }},
    {"binary_py", Language::Python, Grammar::Python,
     [](int64_t n) { return "v = g()" + joined(n, [](const std::string& i) { return " + g" + i + "()"; }) + "\n"; }},
    {"blocks_c", Language::C, Grammar::C,
     [](int64_t n) { return "void f(void) { " + repeated("{ ", n) + "g();" + repeated(" }", n) + " }\n"; }},
    {"blocks_js", Language::JavaScript, Grammar::JavaScript,
     [](int64_t n) { return "function f() { " + repeated("{ ", n) + "g();" + repeated(" }", n) + " }\n"; }},
    {"arrays_js", Language::JavaScript, Grammar::JavaScript,
     [](int64_t n) { return "var v = " + repeated("[", n) + "g()" + repeated("]", n) + ";\n"; }},
    {"arrays_py", Language::Python, Grammar::Python,
     [](int64_t n) { return "v = " + repeated("[", n) + "g()" + repeated("]", n) + "\n"; }},
};

void BM_Shape(benchmark::State& state) {
  const Shape& shape = kShapes[state.range(0)];
  state.SetLabel(shape.name);
  const std::string text = shape.text(state.range(1));
  ostrel::ParserCache parsers;
  for (auto _ : state) {
    const auto tree = ostrel::parse_with_grammar(parsers, shape.grammar, text);
    const auto extracted = ostrel::extract_symbols(shape.language, tree.get(), text);
    benchmark::DoNotOptimize(extracted.references.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void shape_cases(benchmark::internal::Benchmark* b) {
  for (int64_t i = 0; i < static_cast<int64_t>(std::size(kShapes)); ++i) {
    for (const int64_t n : {2500, 10000}) b->Args({i, n});
  }
}
BENCHMARK(BM_Shape)->Apply(shape_cases)->Unit(benchmark::kMillisecond);

// Type headers left open side by side (`class A(a ` in Python), the
// files the grammars' error recovery is slowest on, of <KiB> kibibytes:
// BM_UnclosedParse parses them, BM_UnclosedExtract parses and extracts,
// so that the two tell the parse's share of a build's work from the
// extractor's (bench/time_hostile_builds.py times whole builds of them).
struct Unclosed {
  const char* name;
  Language language;
  Grammar grammar;
  std::string_view head;
  std::string_view unit;
};

const Unclosed kUnclosed[] = {
    {"unclosed_py", Language::Python, Grammar::Python, "", "class A(a "},
    {"unclosed_c", Language::C, Grammar::C, "", "struct A a "},
    {"unclosed_ts", Language::TypeScript, Grammar::TypeScript, "", "class A extends a "},
    {"unclosed_js", Language::JavaScript, Grammar::JavaScript, "", "class A extends a "},
};

std::string unclosed_text(const Unclosed& shape, int64_t kibibytes) {
  const auto units = static_cast<int64_t>((static_cast<size_t>(kibibytes) * 1024 - shape.head.size()) / shape.unit.size());
  return std::string(shape.head) + repeated(shape.unit, units);
}

void unclosed(benchmark::State& state, bool extract) {
  const Unclosed& shape = kUnclosed[state.range(0)];
  state.SetLabel(shape.name);
  const std::string text = unclosed_text(shape, state.range(1));
  ostrel::ParserCache parsers;
  for (auto _ : state) {
    const auto tree = ostrel::parse_with_grammar(parsers, shape.grammar, text);
    if (extract) {
      const auto extracted = ostrel::extract_symbols(shape.language, tree.get(), text);
      benchmark::DoNotOptimize(extracted.symbols.size());
    }
    benchmark::DoNotOptimize(tree.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void unclosed_cases(benchmark::internal::Benchmark* b) {
  for (int64_t i = 0; i < static_cast<int64_t>(std::size(kUnclosed)); ++i) {
    for (const int64_t kib : {256, 1024}) b->Args({i, kib});
  }
}
void BM_UnclosedParse(benchmark::State& state) { unclosed(state, false); }
BENCHMARK(BM_UnclosedParse)->Apply(unclosed_cases)->Unit(benchmark::kMillisecond);
void BM_UnclosedExtract(benchmark::State& state) { unclosed(state, true); }
BENCHMARK(BM_UnclosedExtract)->Apply(unclosed_cases)->Unit(benchmark::kMillisecond);

// 16-byte texts that share libstdc++'s std::hash: its 8-byte blocks go
// through an invertible mix, so a second block can bring any first one to
// one state (the construction the text table's test shows).
std::vector<std::string> texts(size_t count, bool colliding) {
  constexpr uint64_t kMul = 0xc6a4a7935bd1e995ULL;
  constexpr uint64_t kSeed = 0xc70f6907ULL;
  uint64_t inverse = kMul;
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMul * inverse;
  const auto shift_mix = [](uint64_t v) { return v ^ (v >> 47); };
  std::mt19937_64 random(7);
  std::vector<std::string> out;
  for (uint64_t first = 1; out.size() < count; ++first) {
    uint64_t second = random();
    if (colliding) {
      const uint64_t state = ((kSeed ^ (16 * kMul)) ^ (shift_mix(first * kMul) * kMul)) * kMul;
      second = shift_mix((state ^ (0x0123456789abcdefULL * inverse)) * inverse) * inverse;
    }
    std::string text(16, '\0');
    std::memcpy(text.data(), &first, 8);
    std::memcpy(text.data() + 8, &second, 8);
    out.push_back(std::move(text));
  }
  return out;
}

void BM_TextTable(benchmark::State& state) {
  const auto all = texts(200000, state.range(0) != 0);
  for (auto _ : state) {
    ostrel::TextTable table;
    for (const auto& t : all) table.insert(t);
    for (const auto& t : all) benchmark::DoNotOptimize(table.find(t));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_TextTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
