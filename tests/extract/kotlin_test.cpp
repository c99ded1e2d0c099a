#include "extract/kotlin.h"

#include <gtest/gtest.h>

#include "support/extraction_check.h"
#include "support/graph_fixture.h"
#include "support/project_build.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using Case = testing::ExtractionCase;

FileExtraction extract(std::string_view source) {
  return testing::run_extractor(Grammar::Kotlin, extract_kotlin_file, source);
}

void check(const Case& c) { testing::expect_extraction(Grammar::Kotlin, extract_kotlin_file, c); }

TEST(KotlinExtractor, Imports) {
  const Case cases[] = {
      {"import kotlin.math.max\n", {}, {"kotlin.math.max [max]"}, {}},
      {"import org.app.util.*\n", {}, {"org.app.util [util] *"}, {}},
      // An alias is kept as written.
      {"import a.b.C as D\n", {}, {"a.b.C as D [C as D]"}, {}},
      // A trailing ';' is not part of the path.
      {"import a.b.*;\nimport c.d.E;\n", {}, {"a.b [b] *", "c.d.E [E]"}, {}},
      // One import per statement: the keyword token inside it is none.
      {"package p\n\nimport x.Y\n\nfun f() {}\n", {"function f"}, {"x.Y [Y]"}, {}},
  };
  for (const auto& c : cases) check(c);
  const auto e = extract("package p\nimport a.B\n");
  ASSERT_EQ(e.imports.size(), 1u);
  EXPECT_EQ(e.imports[0].position, (SourcePosition{10, 2, 1}));
}

TEST(KotlinExtractor, Declarations) {
  const Case cases[] = {
      {"class Repo : Base(1), Store {\n  fun load() {}\n}\n",
       {"class Repo", "method load q=Repo.load parent=Repo"},
       {},
       {"implements Repo->Base", "implements Repo->Store"}},
      {"interface Store { fun get(): Int }\n", {"interface Store", "method get q=Store.get parent=Store"}, {}, {}},
      // Any class modifier gives the description.
      {"data class Point(val x: Int)\nsealed class Shape\nclass Plain\n",
       {"class Point doc=data class", "class Shape doc=data class", "class Plain"},
       {},
       {}},
      {"object Registry { fun add() {} }\n", {"class Registry sig=object", "method add q=Registry.add parent=Registry"},
       {}, {}},
      // No visibility is read.
      {"private fun tidyUp() {}\n", {"function tidyUp"}, {}, {}},
      // A companion object is no symbol; its functions belong to the class.
      {"class Outer {\n  class Inner { fun run() {} }\n  companion object {\n    fun make() {}\n  }\n}\n",
       {"class Outer", "class Inner parent=Outer", "method run q=Inner.run parent=Inner",
        "method make q=Outer.make parent=Outer"},
       {},
       {}},
      // Delegation implements the interface.
      {"class D(val s: Store) : Store by s\nclass K : JsonAdapter.Factory by KotlinJsonAdapterFactory()\n",
       {"class D", "class K"},
       {},
       {"implements D->Store", "implements K->Factory q=JsonAdapter.Factory"}},
      // A companion object's supertypes are its class's, marked with its name.
      {"class A {\n  companion object Factory : JsonAdapter.Factory {\n    fun create() {}\n  }\n}\n"
       "class M {\n  companion object : Comparable<M>, Runnable by r {\n  }\n}\n",
       {"class A", "method create q=A.create parent=A", "class M"},
       {},
       {"implements A->Factory q=JsonAdapter.Factory companion=Factory", "implements M->Comparable companion=Companion",
        "implements M->Runnable companion=Companion"}},
      // A base is named as its node is: without type arguments, and by its
      // last name within the path written.
      {"class A : JsonAdapter<Any?>(), Comparable<A>\n",
       {"class A"},
       {},
       {"implements A->JsonAdapter", "implements A->Comparable"}},
      {"class F : JsonAdapter.Factory\nclass P : Outer<String>.Inner<Int>()\n",
       {"class F", "class P"},
       {},
       {"implements F->Factory q=JsonAdapter.Factory", "implements P->Inner q=Outer.Inner"}},
      {"fun interface Action {\n  fun go(): Unit\n}\n", {"interface Action", "method go q=Action.go parent=Action"}, {}, {}},
      // The body of an enum class is not walked.
      {"enum class Color { RED, GREEN }\n", {"class Color doc=data class"}, {}, {}},
  };
  for (const auto& c : cases) check(c);
}

TEST(KotlinExtractor, Calls) {
  const Case cases[] = {
      {"fun f() {\n  repo.load(id)\n  render(\"x\")\n}\n",
       {"function f"},
       {},
       {"calls f->load q=repo.load", "calls f->render"}},
      // Every call of a chain, the outer one first.
      {"fun f() { list.filter(p)\n  .first() }\n",
       {"function f"},
       {},
       {"calls f->first q=list.filter(p).first", "calls f->filter q=list.filter"}},
      // Arguments, receivers and trailing lambdas of a call are walked too;
      // the callee ends before a trailing lambda.
      {"fun f() { log(format(x)) }\n", {"function f"}, {}, {"calls f->log", "calls f->format"}},
      {"fun f() {\n  items.forEach { use(it) }\n  launch { go() }\n  xs.map { it * 2 }.sum()\n}\n",
       {"function f", "function f/<anon#0> q=f/<anon#0>", "function f/<anon#1> q=f/<anon#1>",
        "function f/<anon#2> q=f/<anon#2>"},
       {},
       {"calls f->forEach q=items.forEach", "calls f/<anon#0>->use", "calls f->launch", "calls f/<anon#1>->go",
        "calls f->sum q=xs.map{it*2}.sum", "calls f->map q=xs.map"}},
      {"class B : A() {\n  override fun m() { super.m() }\n}\n",
       {"class B", "method m q=B.m parent=B"},
       {},
       {"implements B->A", "calls B.m->m q=super.m"}},
      {"class A {\n  fun m() = go()\n}\n", {"class A", "method m q=A.m parent=A"}, {}, {"calls A.m->go"}},
      {"val top = compute(\"x\")\n", {}, {}, {"calls <module>->compute"}},
      {"fun f() {\n  val h = { go() }\n  val k = { stop() }\n}\n",
       {"function f", "function h q=h", "function k q=k"},
       {},
       {"calls h->go", "calls k->stop"}},
      {"val h = fun() { go() }\n", {"function h q=h"}, {}, {"calls h->go"}},
  };
  for (const auto& c : cases) check(c);
}

// A bare call of a parameter or a variable of the calling function, or of a
// function around it, calls its value (through `invoke`), never a function
// of the project of that name: a parameter holds over the whole function, a
// `val` or `var` from the end of its declaration to the end of its block.
TEST(KotlinExtractor, BareCallsOfANameTheFunctionBinds) {
  struct BindCase {
    std::string_view name;
    std::string source;
    bool bound;  // of the last call of cb
  };
  const BindCase cases[] = {
      {"a parameter", "fun f(cb: () -> Unit) { cb() }", true},
      {"a parameter called with arguments", "class A { fun start(cb: Start, x: Int) { cb(x, this) } }", true},
      {"a lambda's parameter", "val g = { cb: () -> Unit -> cb() }", true},
      {"a parameter of the function around", "fun f(cb: () -> Unit) { run { cb() } }", true},
      {"a val, called after it", "fun f() { val cb = make()\n cb() }", true},
      {"a val, called in its own initializer", "fun f() { val cb = wrap { cb() } }", false},
      {"a val of a block, called after the block", "fun f() { if (x) { val cb = make() }\n cb() }", false},
      {"a parameter of a nested function only", "fun f() { fun g(cb: () -> Unit) {}\n cb() }", false},
      {"a function of the file", "fun cb() {}\nfun f() { cb() }", false},
      // Getters, setters and secondary constructors are functions of their
      // own, though their calls are made by the enclosing name.
      {"a val of a getter", "class C { fun cb() {}\nval v: Int\nget() { val cb = make()\n cb()\n return 1 } }", true},
      {"a parameter of a setter", "class C { var v: () -> Unit = {}\nset(cb) { cb() } }", true},
      {"a parameter of a secondary constructor", "class C { constructor(cb: () -> Unit) { cb() } }", true},
      {"a val of a getter, called in the setter",
       "class C { var v: Int\nget() { val cb = make()\n return 1 }\nset(x) { cb() } }", false},
      // Each name of a destructuring is a variable of its own.
      {"a destructured val", "fun f() { val (a, cb) = make()\n cb() }", true},
      {"a destructured val with a skipped name", "fun f() { val (cb, _) = make()\n cb() }", true},
      {"a destructured var of a method", "class C { fun f() { var (cb, b) = p\n cb(b) } }", true},
      {"a destructured val, called in its own initializer", "fun f() { val (cb, b) = wrap { cb() } }", false},
      {"a loop variable", "fun f(xs: L) { for (cb in xs) cb() }", true},
      {"a destructured loop variable", "fun f(m: M) { for ((k, cb) in m) { cb() } }", true},
      {"a loop variable, called after the loop", "fun f(xs: L) { for (cb in xs) {}\n cb() }", false},
      {"a destructured lambda parameter", "fun f(m: M) { m.forEach { (k, cb) -> cb() } }", true},
      {"a when subject", "fun f() { when (val cb = make()) { else -> cb() } }", true},
      {"a when subject, called after the when", "fun f() { when (val cb = make()) { else -> {} }\n cb() }", false},
      {"a delegated val", "fun f() { val cb by lazy { make() }\n cb() }", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileExtraction e = extract(c.source);
    const ExternalReference* last = testing::last_call_to(e, "cb");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->bound_locally, c.bound);
  }
}

// A bare call that may be made on an implicit receiver the walk cannot type
// is a call on an object its reference does not name: in an extension
// function, of the extension's own name where its parameters fit the call
// (the receiver's member of that name wins over the extension), and in a
// lambda passed to a call, of the
// variable the lambda is passed for (it is not that variable's value); the
// functions and lambdas inside them as well. Other bare calls stay bare.
TEST(KotlinExtractor, BareCallsOnAnImplicitReceiver) {
  const testing::CallFactsCase cases[] = {
      {"inline fun Context.afterTask() = afterTask()", {"afterTask args=0 unnamed"}, {"afterTask takes=0"}},
      {"fun <R> Builder<R>.onTimeout(d: Duration, block: () -> R) = onTimeout(d.toMillis(), block)",
       {"onTimeout args=2 unnamed", "toMillis args=0"},
       {"onTimeout takes=2"}},
      {"fun Node.walk() { other(); launch { walk() } }", {"other args=0", "launch args=1", "walk args=0 unnamed"},
       {"walk takes=0"}},
      {"class A { fun B.m() { m(); n() } }", {"m args=0 unnamed", "n args=0"}, {"m takes=0"}},
      // A call the extension's parameters do not fit names another overload.
      {"fun List<Sig>.dump() = dump(to = out)\nfun Node.find(a: String, b: Boolean = false) = find(a, x, y, b)",
       {"dump args=1", "find args=4"},
       {"dump takes=0", "find takes=1-2"}},
      // Recursion of a function that is no extension stays bare.
      {"fun fib(x: Int): Int = if (x <= 1) x else fib(x - 1)", {"fib args=1"}, {"fib takes=1"}},
      {"fun T.f() = f()\nfun f(x: Int) { f(x - 1) }", {"f args=0 unnamed", "f args=1"}, {"f takes=0", "f takes=1"}},
      {"fun f() { val lock = ReentrantLock().apply { lock() } }", {"apply args=1 new=ReentrantLock", "ReentrantLock args=0",
                                                                     "lock args=0 unnamed"},
       {"f takes=0"}},
      {"val lock = ReentrantLock().apply { run { lock() } }",
       {"apply args=1 new=ReentrantLock", "ReentrantLock args=0", "run args=1", "lock args=0 unnamed"},
       {}},
      // A lambda that is the variable's value is named by it, as it is.
      {"val h = { h() }", {"h args=0"}, {}},
  };
  for (const auto& c : cases) testing::expect_call_facts(Grammar::Kotlin, extract_kotlin_file, c);
}

// A bare call in an extension function's own body is looked up on the
// receiver first: it carries the receiver's class as its receiver type.
TEST(KotlinExtractor, BareCallsInAnExtensionCarryTheReceiverClass) {
  struct ReceiverCase {
    const char* source;
    std::string_view target;
    std::string_view receiver;  // empty: none
  };
  const ReceiverCase cases[] = {
      {"private infix fun List<Km>.valueEquals(other: List<Km>) = get(0) == other[0]", "get", "List"},
      {"fun a.b.Holder?.first() = pick(0)", "pick", "Holder"},
      {"class A { fun B.m() { n() } }", "n", "B"},
      // Not a bare call, nor one made in a lambda, a plain function, or an
      // extension of a type parameter.
      {"fun List<Km>.f() = other.get(0)", "get", ""},
      {"fun List<Km>.f() { run { get(0) } }", "get", ""},
      {"fun f() = get(0)", "get", ""},
      {"fun <T> T.f() = get(0)", "get", ""},
      // A parameter's value is called, on no receiver.
      {"fun List<Km>.f(get: (Int) -> Km) = get(0)", "get", ""},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract(c.source);
    const ExternalReference* call = testing::last_call_to(e, c.target);
    ASSERT_NE(call, nullptr) << c.source;
    EXPECT_EQ(call->written_type, c.receiver) << c.source;
  }
}

// Through the dispatcher: bare calls to builtins move to builtin_calls.
TEST(KotlinExtractor, BuiltinCallsLeaveTheReferences) {
  const auto e =
      testing::extract_snippet(Language::Kotlin, "fun f() {\n  println(\"x\")\n  out.println(\"y\")\n}\n");
  EXPECT_EQ(testing::describe_all(e.references), std::vector<std::string>{"calls f->println q=out.println"});
  EXPECT_EQ(testing::describe_all(e.builtin_calls), std::vector<std::string>{"calls f->println"});
}

TEST(KotlinExtractor, PositionsAndSpans) {
  const auto e = extract("import a.B\nclass C : D {\n  fun m() { n() }\n}\n");
  ASSERT_EQ(e.symbols.size(), 2u);
  EXPECT_EQ(e.symbols[0].span, (SourceSpan{11, 2, 1, 44, 4, 2}));
  ASSERT_EQ(e.references.size(), 2u);
  EXPECT_EQ(e.references[0].position, (SourcePosition{21, 2, 11}));  // the delegation specifier
  EXPECT_EQ(e.references[1].position, (SourcePosition{37, 3, 13}));
}

TEST(KotlinExtractor, DeepNestingIsWalkedWithoutRecursion) {
  const size_t depth = 100000;
  const std::string source = "val x = " + std::string(depth, '(') + "f()" + std::string(depth, ')') + "\n";
  EXPECT_EQ(testing::describe_all(extract(source).references), std::vector<std::string>{"calls <module>->f"});
}

// A call carries its number of arguments, a trailing lambda counted (none
// with a spread argument, which passes any number); a function the number
// it takes: one with a default value may be left out, a vararg takes any
// number. A call on an object constructed on the spot keeps its class.
TEST(KotlinExtractor, ArgumentsAndParameters) {
  const testing::CallFactsCase cases[] = {
      {"fun f() { g(1, 2); x.h { it }; run {}; k(*arr); k(1, *arr); Builder().build(); list.filter(p).first() }",
       {"g args=2", "h args=1", "run args=1", "k", "k", "build args=0 new=Builder", "Builder args=0",
        "first args=0", "filter args=1"},
       {"f takes=0"}},
      // A lambda after the parentheses is one more argument of the same
      // call, which the grammar wraps in another.
      {"fun f() { zip(other) { a, b -> a to b }; x.y.run(1) {}; g(h(1)) { } }",
       {"zip args=2", "run args=2", "g args=2", "h args=1"},
       {"f takes=0"}},
      {"fun a(x: Int, y: Int = 0) {}\nfun b(vararg xs: String) {}\nfun c(x: Int, vararg ys: Int, z: Int = 1) {}\n"
       "class K { fun m(block: () -> Unit) {} }",
       {},
       {"a takes=1-2", "b takes=0+", "c takes=1+", "m takes=1"}},
  };
  for (const auto& c : cases) testing::expect_call_facts(Grammar::Kotlin, extract_kotlin_file, c);
}

namespace fs = std::filesystem;

class KotlinBuild : public testing::ProjectBuildTest {};

// The real builder over one file of each shape of declaration: it builds
// (a shape that crashed it lost the whole graph), the function holding the
// shape is a node, and a bare call of a name the shape binds calls that
// variable's value, never the project's function of the name (the first
// row shows the same call reaching it where nothing binds the name).
TEST_F(KotlinBuild, DeclarationShapesBuildAndBindTheirNames) {
  struct Shape {
    const char* name;
    const char* source;  // declares a function f; a() names the file's own function a unless bound
    bool reaches_a;
  };
  const Shape shapes[] = {
      {"nothing binds a", "fun f() {\n  a()\n}\n", true},
      {"a destructuring, no call", "fun f() {\n  val (a, b) = g()\n}\n", false},
      {"a destructuring in a function", "fun f() {\n  val (a, b) = g()\n  a()\n}\n", false},
      {"a skipped name", "fun f() {\n  val (a, _) = g()\n  a()\n}\n", false},
      {"a var, its value passed on", "fun f(p: P) {\n  var (a, b) = p\n  a(b)\n}\n", false},
      {"in a method", "class C {\n  fun f() {\n    val (a, b) = g()\n    a()\n  }\n}\n", false},
      {"in an extension", "fun String.f() {\n  val (a, b) = g()\n  a()\n}\n", false},
      {"in a lambda", "fun f() {\n  run {\n    val (a, b) = g()\n    a()\n  }\n}\n", false},
      {"in an anonymous function", "fun f() {\n  val h = fun() {\n    val (a, b) = g()\n    a()\n  }\n}\n",
       false},
      {"a loop's variables", "fun f(m: Map<String, Int>) {\n  for ((a, b) in m) a()\n}\n", false},
      {"a lambda's parameters", "fun f(m: Map<String, Int>) {\n  m.forEach { (a, b) -> a() }\n}\n", false},
      {"a lambda's parameter", "fun f(xs: List<Int>) {\n  xs.map { a -> a() }\n}\n", false},
      {"a when subject", "fun f() {\n  when (val a = g()) {\n    else -> a()\n  }\n}\n", false},
      {"a delegated val", "fun f() {\n  val a by lazy { g() }\n  a()\n}\n", false},
      // A top-level property is no variable of f: the call reaches the function.
      {"a destructuring at top level", "val (a, b) = g()\nfun f() {\n  a()\n}\n", true},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    fs::remove_all(project());
    testing::write_file(project() / "app.kt", std::string(shape.source) + "fun a() {}\n");
    const fs::path db = build_project();
    ASSERT_FALSE(db.empty());
    EXPECT_EQ(testing::query_rows(db, "SELECT COUNT(*) FROM graph_nodes WHERE file_path = 'app.kt' AND name = 'f'"),
              "1");
    EXPECT_EQ(testing::query_rows(db, "SELECT COUNT(*) FROM graph_edges WHERE edge_type = 'calls' AND to_id = "
                                      "'app.kt::a'"),
              shape.reaches_a ? "1" : "0");
  }
}

}  // namespace
}  // namespace ostrel
