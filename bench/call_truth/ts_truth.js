// Call pairs of a TypeScript repository as the TypeScript compiler's checker
// resolves them: the reference the call graph is graded against.
//
//   node ts_truth.js <typescript module dir> <repo root> <out.json>
//
// Every call and `new` expression inside a named function-like definition of
// the repository's own .ts/.tsx files is resolved through the checker
// (getResolvedSignature, else the symbol of the callee followed through
// aliases); pairs whose callee is a definition in the same files are kept.
// Anonymous functions (callbacks) are transparent: their calls belong to the
// nearest named enclosing definition, which is how the graph attributes them.
// Overload signatures resolve to their implementation; `new C()` resolves to
// the class C named at the site; a member of a const object literal typed by
// an interface resolves to the literal's own method.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const [tsDir, repoRoot, outPath] = process.argv.slice(2);
if (!tsDir || !repoRoot || !outPath) {
  console.error('usage: node ts_truth.js <typescript module dir> <repo root> <out.json>');
  process.exit(2);
}
const ts = require(tsDir);
const root = path.resolve(repoRoot);

// The repository's TypeScript sources as git tracks them (declaration files aside).
function projectFiles() {
  const listed = execFileSync('git', ['-C', root, 'ls-files', '-z'], { encoding: 'utf8' }).split('\0');
  return listed.filter((f) => /\.(ts|tsx|mts|cts)$/.test(f) && !f.endsWith('.d.ts') && !f.includes('node_modules/'))
    .map((f) => path.join(root, f));
}

const files = projectFiles();
const ownFiles = new Set(files.map((f) => path.resolve(f)));
const program = ts.createProgram(files, {
  target: ts.ScriptTarget.ES2020,
  lib: ['lib.es2020.d.ts', 'lib.dom.d.ts'],
  module: ts.ModuleKind.CommonJS,
  moduleResolution: ts.ModuleResolutionKind.Node10,
  strict: true,
  noEmit: true,
  skipLibCheck: true,
  experimentalDecorators: true,
  jsx: ts.JsxEmit.React,
});
const checker = program.getTypeChecker();

const defs = [];
const defIndex = new Map();

const isFunctionValue = (n) => n && (ts.isArrowFunction(n) || ts.isFunctionExpression(n));

// The declaration that names a function value bound by `const f = () => …`,
// a class field or an object literal property; undefined when it is anonymous.
function bindingOf(fn) {
  const p = fn.parent;
  if ((ts.isVariableDeclaration(p) || ts.isPropertyDeclaration(p) || ts.isPropertyAssignment(p)) &&
      p.initializer === fn && p.name && ts.isIdentifier(p.name)) {
    return p;
  }
  return undefined;
}

// A node that is a named definition the graph can hold, or undefined.
function asDefinition(node) {
  if (!node) return undefined;
  if (ts.isFunctionDeclaration(node) || ts.isMethodDeclaration(node) || ts.isGetAccessorDeclaration(node) ||
      ts.isSetAccessorDeclaration(node) || ts.isClassDeclaration(node) || ts.isMethodSignature(node)) {
    return node.name ? node : undefined;
  }
  if (ts.isConstructorDeclaration(node)) return node;
  if ((ts.isVariableDeclaration(node) || ts.isPropertyDeclaration(node) || ts.isPropertyAssignment(node)) &&
      isFunctionValue(node.initializer)) {
    return ts.isIdentifier(node.name) ? node : undefined;
  }
  if (isFunctionValue(node)) return bindingOf(node);
  return undefined;
}

function lineOf(sf, pos) {
  return sf.getLineAndCharacterOfPosition(pos).line + 1;
}

// The statement a definition starts at: `export const f = …` starts at `export`.
function startNode(decl) {
  if (ts.isVariableDeclaration(decl) && decl.parent && decl.parent.parent && ts.isVariableStatement(decl.parent.parent)) {
    return decl.parent.parent;
  }
  return decl;
}

function defName(decl) {
  if (ts.isConstructorDeclaration(decl)) return 'constructor';
  return decl.name.getText();
}

// Index of a definition in `defs`, recording it the first time it is seen.
function defId(decl) {
  if (defIndex.has(decl)) return defIndex.get(decl);
  const sf = decl.getSourceFile();
  const nameNode = ts.isConstructorDeclaration(decl) ? decl : decl.name;
  const owner = decl.parent && (ts.isClassLike(decl.parent) || ts.isInterfaceDeclaration(decl.parent)) && decl.parent.name
    ? decl.parent.name.getText() : null;
  const id = defs.length;
  defs.push({
    file: path.relative(root, sf.fileName).split(path.sep).join('/'),
    line: lineOf(sf, startNode(decl).getStart(sf)),
    name_line: lineOf(sf, nameNode.getStart(sf)),
    end_line: lineOf(sf, decl.getEnd()),
    name: defName(decl),
    owner,
    kind: ts.SyntaxKind[decl.kind],
  });
  defIndex.set(decl, id);
  return id;
}

function aliased(sym) {
  return sym && (sym.flags & ts.SymbolFlags.Alias) ? checker.getAliasedSymbol(sym) : sym;
}

function calleeName(expr) {
  if (ts.isPropertyAccessExpression(expr)) return expr.name;
  if (ts.isParenthesizedExpression(expr)) return calleeName(expr.expression);
  if (ts.isNonNullExpression(expr)) return calleeName(expr.expression);
  return expr;
}

function symbolOf(expr) {
  return aliased(checker.getSymbolAtLocation(calleeName(expr)));
}

// An overload signature stands for the implementation that carries the body.
function implementationOf(decl) {
  const bodied = ts.isFunctionDeclaration(decl) || ts.isMethodDeclaration(decl) || ts.isConstructorDeclaration(decl);
  if (!bodied || decl.body) return decl;
  const sym = decl.symbol;
  const impl = sym && sym.declarations && sym.declarations.find((d) => d.kind === decl.kind && d.body);
  return impl || decl;
}

// `provider.run()` where `provider` is a const initialised by an object literal but
// typed by an interface: the checker answers the interface's member (or the
// function type it is declared with), the call reaches the literal's own method.
// Returns that method, or undefined.
function literalMember(call) {
  const expr = call.expression;
  if (!ts.isPropertyAccessExpression(expr)) return undefined;
  const receiver = aliased(checker.getSymbolAtLocation(expr.expression));
  const bound = receiver && receiver.valueDeclaration;
  if (!bound || !ts.isVariableDeclaration(bound) || !bound.initializer ||
      !ts.isObjectLiteralExpression(bound.initializer) || !(ts.getCombinedNodeFlags(bound) & ts.NodeFlags.Const)) {
    return undefined;
  }
  return bound.initializer.properties.find((p) => p.name && ts.isIdentifier(p.name) && p.name.text === expr.name.text &&
    (ts.isMethodDeclaration(p) || (ts.isPropertyAssignment(p) && isFunctionValue(p.initializer))));
}

// The definition a call or `new` expression reaches, or undefined.
function calleeOf(call) {
  if (ts.isNewExpression(call)) {
    const sym = symbolOf(call.expression);
    const cls = sym && sym.declarations && sym.declarations.find((d) => ts.isClassDeclaration(d));
    if (cls) return asDefinition(cls);
  }
  let decl;
  const sig = checker.getResolvedSignature(call);
  if (sig && sig.declaration && !ts.isJSDocSignature(sig.declaration)) decl = sig.declaration;
  if (!decl && call.expression) {
    const sym = symbolOf(call.expression);
    decl = sym && (sym.valueDeclaration || (sym.declarations && sym.declarations[0]));
  }
  if (!decl) return undefined;
  return asDefinition(literalMember(call) || implementationOf(decl));
}

const pairs = new Map();
const callers = new Set();

// A definition whose body the walk reads for calls (overload signatures have none).
function hasBody(decl) {
  if (ts.isVariableDeclaration(decl) || ts.isPropertyDeclaration(decl) || ts.isPropertyAssignment(decl)) return true;
  return !!decl.body;
}

function visit(node, caller) {
  const own = asDefinition(node);
  const here = own && !ts.isClassDeclaration(own) && own !== caller ? own : caller;
  if (here && here === own && hasBody(own)) callers.add(defId(own));
  if (here && (ts.isCallExpression(node) || ts.isNewExpression(node)) && node.expression.kind !== ts.SyntaxKind.ImportKeyword) {
    const callee = calleeOf(node);
    if (callee && ownFiles.has(path.resolve(callee.getSourceFile().fileName))) {
      const key = `${defId(here)} ${defId(callee)}`;
      if (!pairs.has(key)) pairs.set(key, lineOf(node.getSourceFile(), node.getStart()));
    }
  }
  // A class body is no caller of its own: its members are.
  ts.forEachChild(node, (child) => visit(child, ts.isClassDeclaration(node) ? undefined : here));
}

for (const sf of program.getSourceFiles()) {
  if (ownFiles.has(path.resolve(sf.fileName))) visit(sf, undefined);
}

const out = {
  tool: `typescript ${ts.version}`,
  method: 'checker.getResolvedSignature, else getSymbolAtLocation followed through aliases',
  files: files.length,
  defs,
  callers: [...callers].sort((a, b) => a - b),
  pairs: [...pairs].map(([key, line]) => {
    const [from, to] = key.split(' ').map(Number);
    return { from, to, line };
  }),
};
fs.writeFileSync(outPath, JSON.stringify(out));
console.error(`ts_truth: ${files.length} files, ${out.pairs.length} pairs`);
