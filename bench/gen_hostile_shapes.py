#!/usr/bin/env python3
"""Writes the generated inputs of the many-declarations and long-chain
benchmarks, and files of unclosed type headers in each language, as
projects (one directory per case) for timing whole builds:

  gen_hostile_shapes.py OUT_DIR [SCALE]

SCALE (default 1.0) multiplies every count, and the 1 MiB of the unclosed
headers' files. Each case is a directory OUT_DIR/<case> holding one file
(or a few; the namesake cases, thousands), built with
`ostrel-build --project-path OUT_DIR/<case>`.
"""
import os
import sys


def many_declarations(n):
    """Files of many declarations side by side (generated Go, Python, C#)."""
    return {
        "go_funcs": {"p.go": "package p\n" + "".join(f"func f{i}() {{}}\n" for i in range(n))},
        "py_funcs": {"p.py": "".join(f"def f{i}():\n    pass\n" for i in range(n))},
        "go_types_methods": {
            f"p{k}.go": "package p\n" + "".join(f"type T{k}_{i} struct{{}}\nfunc (t T{k}_{i}) M() {{}}\n"
                                                  for i in range(n // 3))
            for k in range(3)
        },
        "cs_overloads": {"p.cs": "".join(f"public class C{i} {{ public void M(int a) {{}} public void M(string a) {{}} }}\n"
                                          for i in range(n // 2))},
        "cs_same_base": {"p.cs": "public class A : a " * (n * 5)},
        "ts_decorated": {"p.ts": "class K {\n" + "".join(f"  @d m{i}() {{}}\n" for i in range(n)) + "}\n"},
        "c_funcs": {"p.c": "".join(f"void f{i}(void) {{}}\n" for i in range(n))},
        "cpp_funcs": {"p.cpp": "".join(f"void f{i}() {{}}\n" for i in range(n))},
    }


def chain(n):
    """One call chain x.a().a()... n long, per language."""
    calls = ".a()" * n
    return {
        "chain_c": {"p.c": f"void f(void) {{ x{calls}; }}\n"},
        "chain_cpp": {"p.cpp": f"void f() {{ x{calls}; }}\n"},
        "chain_cs": {"p.cs": f"class C {{ void F() {{ x{calls}; }} }}\n"},
        "chain_go": {"p.go": f"package p\nfunc f() {{ x{calls} }}\n"},
        "chain_js": {"p.js": f"function f() {{ x{calls}; }}\n"},
        "chain_ts": {"p.ts": f"function f() {{ x{calls}; }}\n"},
        "chain_java": {"P.java": f"class P {{ void f() {{ x{calls}; }} }}\n"},
        "chain_kt": {"p.kt": f"fun f() {{ x{calls} }}\n"},
        "chain_py": {"p.py": f"def f():\n    x{calls}\n"},
        "chain_rb": {"p.rb": f"def f\n  x{calls}\nend\n"},
        "chain_php": {"p.php": f"<?php function f() {{ $x{'->a()' * n}; }}\n"},
        "chain_rs": {"p.rs": f"fn f() {{ x{calls}; }}\n"},
    }


def nesting(n):
    """Other shapes nested n deep (Python's indentation grows with the
    square of the depth: its cases nest a tenth as deep, by tabs)."""
    m = n // 10
    return {
        "nested_classes_java": {"P.java": "class C { " * n + "}" * n + "\n"},
        "nested_classes_py": {"p.py": "".join("\t" * i + f"class C{i}:\n" for i in range(m)) + "\t" * m + "pass\n"},
        "nested_classes_cs": {"p.cs": "class C { " * n + "}" * n + "\n"},
        "local_functions_py": {"p.py": "".join("\t" * i + f"def f{i}():\n" for i in range(m)) + "\t" * m + "g()\n"},
        "local_functions_kt": {"p.kt": "fun f() { " * n + "g()" + " }" * n + "\n"},
        "lambdas_in_args_js": {"p.js": "f(() => " * n + "g()" + ")" * n + ";\n"},
        "lambdas_in_args_kt": {"p.kt": "fun m() { " + "f({ " * n + "g()" + " })" * n + " }\n"},
        "lambdas_in_args_cs": {"p.cs": "class C { void M() { " + "f(() => " * n + "g()" + ")" * n + "; } }\n"},
        "binary_js": {"p.js": "var v = " + " + ".join(f"g{i}()" for i in range(n * 4)) + ";\n"},
        "binary_py": {"p.py": "v = " + " + ".join(f"g{i}()" for i in range(n * 4)) + "\n"},
        "binary_go": {"p.go": "package p\nvar v = " + " + ".join(f"g{i}()" for i in range(n * 4)) + "\n"},
        "binary_c": {"p.c": "int v(void) { return " + " + ".join(f"g{i}()" for i in range(n * 4)) + "; }\n"},
        "blocks_c": {"p.c": "void f(void) { " + "{ " * n + "g();" + " }" * n + " }\n"},
        "blocks_go": {"p.go": "package p\nfunc f() { " + "{ " * n + "g()" + " }" * n + " }\n"},
        "blocks_js": {"p.js": "function f() { " + "{ " * n + "g();" + " }" * n + " }\n"},
        "arrays_js": {"p.js": "var v = " + "[" * n + "g()" + "]" * n + ";\n"},
        "arrays_py": {"p.py": "v = " + "[" * n + "g()" + "]" * n + "\n"},
        "arrays_go": {"p.go": "package p\nvar v = " + "[][]int{" * n + "}" * n + "\n"},
        **nested_generics(n * 2 // 5),
    }


def nested_generics(n):
    """Generic classes (C++ class templates) nested n deep, each with a
    method of its type parameter that calls itself: the type parameters in
    scope grow with the depth."""
    def level(i, head):
        return f"{head} {{ void m(T{i} a, int b) {{ m(a, 1); }}\n"
    return {
        "nested_generics_java": {"P.java": "".join(level(i, f"class K{i}<T{i}>") for i in range(n)) + "}\n" * n},
        "nested_generics_cs": {"p.cs": "".join(level(i, f"class K{i}<T{i}>") for i in range(n)) + "}\n" * n},
        "nested_generics_cpp": {"p.cpp": "".join(level(i, f"template <class T{i}> struct K{i}") for i in range(n))
                                + "};\n" * n},
    }


def stack_nesting(n):
    """Blocks, conditionals and classes nested n deep, a call at each
    level: files a walk that takes a native frame per level cannot read
    on a small stack (build them under `ulimit -s 1024`)."""
    return {
        "blocks_rs": {"p.rs": "fn f() {\n" + "{ g();\n" * n + "}\n" * n + "}\n"},
        "ifs_rb": {"p.rb": "if x\ng(1)\n" * n + "end\n" * n},
        "classes_rb": {"p.rb": "class K\ndef m\nm\nend\n" * n + "end\n" * n},
    }


def namesakes(n, spread):
    """Methods of one name on many classes, each calling the next object's
    (`next.handle()`), beside the same shapes with a name per class: Java
    with n classes in three files, Python and Go with one class a file in
    `spread` files. A call should weigh only the namesakes its form can
    reach, so each pair should cost about the same."""
    def java(same):
        m = (lambda k, i: "handle") if same else (lambda k, i: f"h{k}_{i}")
        return {f"P{k}.java": "".join(f"class C{k}_{i} {{ C{k}_{i} next; void {m(k, i)}() {{ next.{m(k, i)}(); }} }}\n"
                                      for i in range(n // 3)) for k in range(3)}

    def py(same):
        m = (lambda i: "handle") if same else (lambda i: f"h{i}")
        return {f"p{i}.py": f"class C{i}:\n    def {m(i)}(self, next):\n        next.{m(i)}()\n" for i in range(spread)}

    def go(same):
        m = (lambda i: "Handle") if same else (lambda i: f"H{i}")
        return {f"p{i}.go": f"package p\ntype T{i} struct{{ next *T{i} }}\nfunc (t *T{i}) {m(i)}() {{ t.next.{m(i)}() }}\n"
                for i in range(spread)}

    return {
        "namesakes_java": java(True), "distinct_java": java(False),
        "namesakes_py": py(True), "distinct_py": py(False),
        "namesakes_go": go(True), "distinct_go": go(False),
    }


def overloads_and_scopes(scale):
    """The shapes of one name's many overloads and of deeply nested named
    scopes, at the sizes where each once took a minute or more: overloads
    each called with an argument of its own type (Java, C#, C++: 2,000),
    classes of three overloads calling each other (C++ 2,000, C# 5,000),
    Java classes each holding an anonymous class of a namesake (5,000),
    Kotlin local functions nested 4,000 deep, named functions, local and
    nested classes and namespaces nested to about 400 KB, C++ class
    templates nested 3,030 deep and Ruby classes 12,500 deep. Each call
    should weigh only the overloads and scopes its form can reach."""
    def n(count):
        return max(1, int(count * scale))

    typed = n(2000)
    overloads_java = ("class O {\n" + "".join(f"  void m(T{i} a) {{ m(new T{i}()); }}\n" for i in range(typed)) + "}\n" +
                      "".join(f"class T{i} {{}}\n" for i in range(typed)))
    overloads_cs = ("class O {\n" + "".join(f"  void m(T{i} a) {{ m(new T{i}()); }}\n" for i in range(typed)) + "}\n" +
                    "".join(f"class T{i} {{}}\n" for i in range(typed)))
    overloads_cpp = ("".join(f"struct T{i} {{}};\n" for i in range(typed)) + "class O {\n" +
                     "".join(f"  void m(T{i} a) {{ m((T{i})0); }}\n" for i in range(typed)) + "};\n")
    three = "{c} A{i} {{ void M() {{ M(1); }} void M(int a) {{ M(); }} void M({s} s) {{ M(\"x\"); }} }}{end}\n"
    deep = n(4000)

    def nest(name, head, unit, close, tail):
        """`unit` nested as deep as fills about 400 KB (scaled)."""
        depth = n(400_000 // (len(unit) + len(close)))
        return {name: head + unit * depth + close * depth + tail + "\n"}
    return {
        "typed_overloads_java": {"P.java": overloads_java},
        "typed_overloads_cs": {"p.cs": overloads_cs},
        "typed_overloads_cpp": {"p.cpp": overloads_cpp},
        "three_overloads_cpp": {"p.cpp": "#include <string>\n" + "".join(
            three.format(c="class", i=i, s="std::string", end=";") for i in range(n(2000)))},
        "three_overloads_cs": {"p.cs": "".join(three.format(c="class", i=i, s="string", end="") for i in range(n(5000)))},
        "anonymous_namesakes_java": {"P.java": "".join(
            f"class A{i} {{ void m() {{ m(); }} void run() {{ m(); new Object() {{ void m() {{ m(); }} }}; }} }}\n"
            for i in range(n(5000)))},
        "local_functions_deep_kt": {"p.kt": "fun top() {\n" + "fun f() { f()\n" * deep + "}\n" * deep + "}\n"},
        "named_functions_js": nest("p.js", "", "function f() { f(); ", "}", ""),
        "named_functions_ts": nest("p.ts", "", "function f() { f(); ", "}", ""),
        "named_functions_kt": nest("p.kt", "", "fun f() { f(); ", "}", ""),
        "local_functions_cs": nest("p.cs", "class C { void M() { ", "void f() { f(); ", "}", " } }"),
        "local_classes_java": nest("P.java", "class C { void m() { ", "class L { void m() { m(); ", "} }", " } }"),
        "nested_classes_java_calls": nest("P.java", "", "class C { void m() { m(); } ", "}", ""),
        "nested_classes_cs_calls": nest("p.cs", "", "class C { void M() { M(); } ", "}", ""),
        "nested_classes_cpp": nest("p.cpp", "", "struct C { void m() { m(); } ", "};", ""),
        "namespaces_cpp": nest("p.cpp", "", "namespace n { void f() { f(); } ", "}", ""),
        "namespaces_cs": nest("p.cs", "", "namespace N { class C { void M() { M(); } } ", "}", ""),
        # Class templates nested 3,030 deep, each with a method of its type
        # parameter calling itself (goal: under 150 MB), and Ruby classes
        # nested 12,500 deep, each with a method calling itself.
        "nested_templates_cpp": {"p.cpp": "".join(
            f"template <class T{i}> struct K{i} {{ void m(T{i} a, int b) {{ m(a, 1); }}\n" for i in range(n(3030)))
            + "};\n" * n(3030)},
        "nested_classes_rb": {"p.rb": "class K\ndef m\nm\nend\n" * n(12500) + "end\n" * n(12500)},
    }


def unclosed_headers(size):
    """One file per language of type headers left open side by side
    (`public class A : a ` repeated in C#), `size` bytes at most: the
    grammars' error recovery is at its slowest on them, so each build's
    cost is its parse limit."""
    units = {
        "unclosed_cs": ("p.cs", "", "public class A : a "),
        "unclosed_java": ("P.java", "", "public class A extends a "),
        "unclosed_kt": ("p.kt", "", "class A : a "),
        "unclosed_ts": ("p.ts", "", "class A extends a "),
        "unclosed_js": ("p.js", "", "class A extends a "),
        "unclosed_cpp": ("p.cpp", "", "class A : a "),
        "unclosed_c": ("p.c", "", "struct A a "),
        "unclosed_go": ("p.go", "package p\n", "type A struct a "),
        "unclosed_py": ("p.py", "", "class A(a "),
        "unclosed_rs": ("p.rs", "", "struct A : a "),
        "unclosed_php": ("p.php", "<?php ", "class A extends a "),
        "unclosed_rb": ("p.rb", "", "class A < a "),
    }
    return {case: {name: head + unit * ((size - len(head)) // len(unit))}
            for case, (name, head, unit) in units.items()}


def write(out, cases):
    for case, files in cases.items():
        d = os.path.join(out, case)
        os.makedirs(d, exist_ok=True)
        for name, text in files.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        raise SystemExit(__doc__)
    out = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    write(out, many_declarations(int(10000 * scale)))
    write(out, chain(int(100000 * scale)))
    write(out, nesting(int(10000 * scale)))
    write(out, stack_nesting(int(1500 * scale)))
    write(out, namesakes(int(9000 * scale), int(27000 * scale)))
    write(out, unclosed_headers(int((1 << 20) * scale)))
    write(out, overloads_and_scopes(scale))


if __name__ == "__main__":
    main()
