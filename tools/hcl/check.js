#!/usr/bin/env node
// Parses the Terraform files of one or more account folders with the HCL parser and checks that
// every reference resolves: var.X, local.X, module.M.OUT (against the module's own outputs),
// data.T.N, resource references T.N and provider aliases, in the account folder and in every
// local module it calls. Module arguments must be variables of the module, and every module
// variable without a default must be given. Every label must be a valid Terraform name and
// appear once in its folder, and no object in a variable file may repeat a key (the parser
// keeps only the last one, as Terraform does). With --format every file is also run through the
// HCL formatter (the one behind terraform fmt): each file it would change is listed in
// "unformatted" with its first differing line. Terraform itself accepts such files, so they do
// not make the report fail; the tests require none.
//
// Usage: node check.js [--format] FOLDER...   Prints a JSON report {ok, errors, files} (and
// unformatted with --format); exit 0 when ok.
'use strict';
const fs = require('fs');
const path = require('path');
const { parse } = require('@cdktf/hcl2json');
// Loaded only for --format: the simulated apply reads folders without it.
let formatter = null;

const META_ARGS = new Set(['source', 'version', 'providers', 'count', 'for_each', 'depends_on']);
const SCOPES = new Set(['each', 'count', 'path', 'self', 'terraform']);
const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_-]*$/;

// Keys repeated within one object of an HCL text (a variable file), as "key (line N)".
function repeatedKeys(text) {
  const found = [];
  const frames = [{ kind: '{', keys: new Set() }];
  let line = 1;
  let i = 0;
  const n = text.length;
  const nextSignificant = (from) => {
    let j = from;
    while (j < n && (text[j] === ' ' || text[j] === '\t')) j++;
    return j;
  };
  const keyAt = (name, end) => {
    const frame = frames[frames.length - 1];
    const j = nextSignificant(end);
    const isKey = frame.kind === '{' && (text[j] === ':' || (text[j] === '=' && text[j + 1] !== '='));
    if (!isKey) return;
    if (frame.keys.has(name)) found.push(`${name} (line ${line})`);
    frame.keys.add(name);
  };
  while (i < n) {
    const c = text[i];
    if (c === '\n') { line++; i++; continue; }
    if (c === '#' || (c === '/' && text[i + 1] === '/')) {
      while (i < n && text[i] !== '\n') i++;
      continue;
    }
    if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? n : end + 2;
      for (let k = i; k < stop; k++) if (text[k] === '\n') line++;
      i = stop;
      continue;
    }
    if (c === '"') {
      let j = i + 1;
      let value = '';
      while (j < n && text[j] !== '"') {
        if (text[j] === '\\') { value += text[j + 1]; j += 2; continue; }
        if (text[j] === '\n') line++;
        value += text[j++];
      }
      keyAt(value, j + 1);
      i = j + 1;
      continue;
    }
    if (/[A-Za-z_]/.test(c)) {
      let j = i;
      while (j < n && /[A-Za-z0-9_-]/.test(text[j])) j++;
      keyAt(text.slice(i, j), j);
      i = j;
      continue;
    }
    if (c === '{' || c === '[' || c === '(') frames.push({ kind: c, keys: new Set() });
    else if ((c === '}' || c === ']' || c === ')') && frames.length > 1) frames.pop();
    i++;
  }
  return found;
}

// Where the formatter would change the text: its first differing line, or null when it keeps it.
async function formatDifference(text) {
  formatter = formatter || require('@cdktf/hcl-tools');
  const formatted = await formatter.format(text);
  if (formatted === text) return null;
  const have = text.split('\n');
  const want = formatted.split('\n');
  let i = 0;
  while (i < have.length && i < want.length && have[i] === want[i]) i++;
  const show = (lines) => (i < lines.length ? JSON.stringify(lines[i]) : 'the end of the file');
  return `line ${i + 1} is ${show(have)}, terraform fmt writes ${show(want)}`;
}

// Parses one file and checks its formatting; throws what the parser reports.
async function parseFile(report, file, name, text) {
  const json = await parse(name, text);
  if (report.unformatted) {
    const difference = await formatDifference(text);
    if (difference) report.unformatted.push(`${file}: not as terraform fmt writes it: ${difference}`);
  }
  return json;
}

function checkLabel(report, file, what, label) {
  if (typeof label !== 'string' || !IDENTIFIER.test(label)) report.errors.push(`${file}: ${what} "${label}" is not a valid Terraform name`);
}

// The configuration files Terraform reads: `*.tf` and `*.tf.json`, except hidden files and
// editor leftovers ("~" at the end, "#...#").
function isConfigFile(name) {
  if (name.startsWith('.') || name.endsWith('~') || (name.length > 1 && name.startsWith('#') && name.endsWith('#'))) return false;
  return name.endsWith('.tf') || name.endsWith('.tf.json');
}

// override.tf, *_override.tf and their JSON forms merge into blocks declared elsewhere.
function isOverrideFile(name) {
  const stem = name.replace(/\.tf(\.json)?$/, '');
  return stem === 'override' || stem.endsWith('_override');
}

// A file's text as Terraform reads it: without one leading byte-order mark.
function configText(file) {
  const text = fs.readFileSync(file, 'utf8');
  return text.startsWith('\uFEFF') ? text.slice(1) : text;
}

// The members of one level of Terraform's JSON syntax: an object, or an array of objects
// taken together; "//" is a comment.
function jsonMembers(value, where) {
  const levels = Array.isArray(value) ? value : [value];
  const out = [];
  for (const level of levels) {
    if (!level || typeof level !== 'object' || Array.isArray(level)) throw new Error(`${where}: expected an object`);
    for (const [k, v] of Object.entries(level)) if (k !== '//') out.push([k, v]);
  }
  return out;
}

function jsonBodies(value, where) {
  const bodies = Array.isArray(value) ? value : [value];
  for (const b of bodies) if (!b || typeof b !== 'object' || Array.isArray(b)) throw new Error(`${where}: a block body must be an object`);
  return bodies.map((b) => {
    const body = Object.assign({}, b);
    delete body['//'];
    // The nested block the simulation reads, and the provider reference (a plain string in
    // this syntax), as the parser gives them.
    if (body.lifecycle && !Array.isArray(body.lifecycle)) body.lifecycle = [body.lifecycle];
    if (typeof body.provider === 'string' && !body.provider.startsWith('${')) body.provider = `\${${body.provider}}`;
    return body;
  });
}

// A `*.tf.json` file in the form the HCL parser gives a native file.
function parseJsonConfig(text) {
  const json = JSON.parse(text);
  if (!json || typeof json !== 'object' || Array.isArray(json)) throw new Error('the file is not a JSON object');
  const out = {};
  for (const [kind, value] of jsonMembers(json, 'the file')) {
    if (kind === 'resource' || kind === 'data') {
      out[kind] = {};
      for (const [type, labels] of jsonMembers(value, kind)) {
        out[kind][type] = out[kind][type] || {};
        for (const [label, bodies] of jsonMembers(labels, `${kind}.${type}`)) {
          out[kind][type][label] = (out[kind][type][label] || []).concat(jsonBodies(bodies, `${kind}.${type}.${label}`));
        }
      }
    } else if (kind === 'moved') {
      // Its ends are strings holding the address expressions.
      out.moved = jsonBodies(value, 'moved').map((b) => ({ from: `\${${b.from}}`, to: `\${${b.to}}` }));
    } else if (kind === 'locals' || kind === 'terraform') {
      out[kind] = jsonBodies(value, kind);
    } else {
      out[kind] = {};
      for (const [name, bodies] of jsonMembers(value, kind)) out[kind][name] = jsonBodies(bodies, `${kind}.${name}`);
    }
  }
  return out;
}

// Merges an override file's blocks into the blocks declared elsewhere, as Terraform does:
// each must override a block of the folder, whose arguments it replaces one by one.
function mergeOverride(report, file, json, declaredIn) {
  for (const [kind, blocks] of Object.entries(json)) {
    if (kind === 'moved') {
      report.errors.push(`${file}: moved blocks are not allowed in an override file`);
      continue;
    }
    if (kind === 'locals' || kind === 'terraform') continue;
    for (const [k, v] of Object.entries(blocks)) {
      const nested = kind === 'resource' || kind === 'data' ? Object.entries(v).map(([label, b]) => [`${k}.${label}`, [k, label], b]) : [[k, [k], v]];
      for (const [name, path_, bodies] of nested) {
        const base = declaredIn[`${kind}.${name}`];
        if (!base) {
          report.errors.push(`${file}: Missing ${kind} to override: there is no ${kind} ${name} in the other files`);
          continue;
        }
        let target = report.files[base][kind];
        for (const p of path_) target = target[p];
        for (const body of bodies) Object.assign(target[0], body);
      }
    }
  }
}

async function parseFolder(dir, report) {
  const merged = {};
  const entries = fs.readdirSync(dir, { withFileTypes: true });
  const all = entries.map((e) => e.name).sort();
  // A folder named like a file is no file of the configuration (a link is followed when read).
  const folders = new Set(entries.filter((e) => e.isDirectory()).map((e) => e.name));
  const configNames = all.filter(isConfigFile).filter((f) => !folders.has(f));
  const names = configNames.filter((f) => !isOverrideFile(f));
  const overrides = configNames.filter(isOverrideFile);
  const declaredIn = {};
  merged.tfvars = {};
  for (const name of all.filter((f) => f === 'terraform.tfvars' || f.endsWith('.auto.tfvars'))) {
    const file = path.join(dir, name);
    try {
      const text = fs.readFileSync(file, 'utf8');
      const json = await parseFile(report, file, name, text);
      report.files[file] = json;
      for (const key of repeatedKeys(text)) report.errors.push(`${file}: key ${key} is repeated in its object`);
      for (const [k, v] of Object.entries(json)) {
        checkLabel(report, file, 'variable', k);
        if (k in merged.tfvars) report.errors.push(`${file}: "${k}" is set twice`);
        merged.tfvars[k] = v;
      }
    } catch (e) {
      report.errors.push(`${file}: ${String(e)}`);
    }
  }
  const parseConfig = (file, name) => (name.endsWith('.tf.json') ? parseJsonConfig(configText(file)) : parseFile(report, file, name, configText(file)));
  for (const name of names) {
    const file = path.join(dir, name);
    let json;
    try {
      json = await parseConfig(file, name);
    } catch (e) {
      report.errors.push(`${file}: ${String(e)}`);
      continue;
    }
    report.files[file] = json;
    for (const [kind, blocks] of Object.entries(json)) {
      if (kind === 'locals' || kind === 'moved' || kind === 'terraform') continue;
      for (const [k, v] of Object.entries(blocks)) {
        if (kind === 'resource' || kind === 'data') for (const label of Object.keys(v)) declaredIn[`${kind}.${k}.${label}`] = declaredIn[`${kind}.${k}.${label}`] || file;
        else declaredIn[`${kind}.${k}`] = declaredIn[`${kind}.${k}`] || file;
      }
    }
    for (const [kind, blocks] of Object.entries(json)) {
      merged[kind] = merged[kind] || {};
      if (kind === 'locals') {
        for (const l of blocks) Object.assign(merged[kind], l);
        continue;
      }
      if (kind === 'moved') {
        merged.moved = (Array.isArray(merged.moved) ? merged.moved : []).concat(blocks.map((b) => ({ file, block: b })));
        continue;
      }
      if (kind === 'terraform') {
        merged.requiredProviders = merged.requiredProviders || new Set();
        for (const t of blocks) for (const rp of t.required_providers || []) Object.keys(rp).forEach((k) => merged.requiredProviders.add(k));
        continue;
      }
      for (const [k, v] of Object.entries(blocks)) {
        if (kind === 'resource' || kind === 'data') {
          checkLabel(report, file, `${kind} type`, k);
          for (const [label, copies] of Object.entries(v)) {
            checkLabel(report, file, `${kind} ${k}`, label);
            const seen = merged[kind][k] && label in merged[kind][k];
            if (seen || (Array.isArray(copies) && copies.length > 1)) report.errors.push(`${file}: duplicate ${kind} ${k}.${label}`);
          }
          merged[kind][k] = Object.assign(merged[kind][k] || {}, v);
        } else if (kind === 'provider') {
          for (const p of v) if ('alias' in p) checkLabel(report, file, `provider ${k} alias`, p.alias);
          merged[kind][k] = (merged[kind][k] || []).concat(v);
        } else {
          checkLabel(report, file, kind, k);
          if (merged[kind][k] || (Array.isArray(v) && v.length > 1)) report.errors.push(`${file}: duplicate ${kind} "${k}"`);
          merged[kind][k] = v;
        }
      }
    }
  }
  // Override files last, whatever their names: the merged blocks are the ones of the base files.
  for (const name of overrides) {
    const file = path.join(dir, name);
    try {
      mergeOverride(report, file, await parseConfig(file, name), declaredIn);
    } catch (e) {
      report.errors.push(`${file}: ${String(e)}`);
    }
  }
  return merged;
}

// The ${...} expressions of a parsed value (nested templates included), with quoted
// string literals blanked out so that their text is never mistaken for a reference.
function expressions(value, out) {
  if (typeof value === 'string') {
    let i = 0;
    while ((i = value.indexOf('${', i)) >= 0) {
      let depth = 0;
      let j = i + 2;
      let inStr = false;
      let expr = '';
      for (; j < value.length; j++) {
        const c = value[j];
        if (inStr) {
          if (c === '\\') { j++; continue; }
          if (c === '"') inStr = false;
          expr += ' ';
          continue;
        }
        if (c === '"') { inStr = true; expr += ' '; continue; }
        if (c === '{') depth++;
        if (c === '}') { if (depth === 0) break; depth--; }
        expr += c;
      }
      out.push(expr);
      i = j + 1;
    }
  } else if (Array.isArray(value)) {
    for (const v of value) expressions(v, out);
  } else if (value && typeof value === 'object') {
    for (const v of Object.values(value)) expressions(v, out);
  }
  return out;
}

function providerNames(merged) {
  const names = new Set(Object.keys(merged.provider || {}));
  return names;
}

function hasAlias(merged, prov, alias) {
  return (merged.provider?.[prov] || []).some((p) => p.alias === alias);
}

// The address of a moved block: a resource of this folder ("${T.L}", with `type` and `label`),
// one inside a module call ("${module.M.T.L}"), or a module call ("${module.M}"); else null.
function movedAddress(value) {
  const text = typeof value === 'string' ? (/^\$\{(.*)\}$/.exec(value) || [])[1] : undefined;
  if (!text || !/^(module\.[A-Za-z_][\w-]*\.)*([A-Za-z_][\w-]*\.[A-Za-z_][\w-]*|module\.[A-Za-z_][\w-]*)$/.test(text)) return null;
  const parts = text.split('.');
  const module = parts.length % 2 === 0 && parts[parts.length - 2] === 'module';
  const root = parts.length === 2 && parts[0] !== 'module';
  return { text, kind: module ? 'module' : 'resource', type: root ? parts[0] : null, label: root ? parts[1] : null,
           resourceType: module ? null : parts[parts.length - 2] };
}

// Terraform refuses a move from an address that is still declared, two moves from one address,
// two moves to one address, and a move between resource types. The same move given again (in
// another file, say) is one move.
function checkMoved(merged, report, where) {
  const from = new Set();
  const to = new Set();
  const moves = new Set();
  for (const { file, block } of Array.isArray(merged.moved) ? merged.moved : []) {
    const a = movedAddress(block.from);
    const b = movedAddress(block.to);
    if (!a || !b || a.kind !== b.kind) {
      report.errors.push(`${file}: moved block from ${block.from} to ${block.to} does not name two resources or two modules`);
      continue;
    }
    const move = JSON.stringify([a.text, b.text]);
    if (moves.has(move)) continue;
    moves.add(move);
    if (a.resourceType !== b.resourceType) report.errors.push(`${file}: moved block from ${a.text} to ${b.text} changes the resource type`);
    const stillDeclared = a.type ? merged.resource && merged.resource[a.type] && a.label in merged.resource[a.type]
      : a.kind === 'module' && a.text.split('.').length === 2 && merged.module && a.text.split('.')[1] in merged.module;
    if (stillDeclared) report.errors.push(`${file}: moved object still exists: ${a.text} is moved from, but still declared`);
    if (from.has(a.text)) report.errors.push(where(`ambiguous move statements: ${a.text} is moved twice`));
    if (to.has(b.text)) report.errors.push(where(`ambiguous move statements: two moves to ${b.text}`));
    from.add(a.text);
    to.add(b.text);
  }
}

async function checkFolder(dir, report, seen, chain) {
  const key = path.resolve(dir);
  if (seen.has(key)) return seen.get(key);
  const merged = await parseFolder(dir, report);
  seen.set(key, merged);
  const where = (what) => `${dir}: ${what}`;

  // Local modules first, so module.M.OUT can be checked against their outputs.
  const modules = {};
  for (const [name, blocks] of Object.entries(merged.module || {})) {
    const block = blocks[0];
    const src = block.source;
    if (typeof src === 'string' && (src.startsWith('./') || src.startsWith('../'))) {
      const mdir = path.join(dir, src);
      if (!fs.existsSync(mdir)) {
        report.errors.push(where(`module "${name}" source ${src} does not exist`));
        continue;
      }
      if (chain.includes(path.resolve(mdir))) continue;
      const m = await checkFolder(mdir, report, seen, chain.concat([key]));
      modules[name] = m;
      const vars = m.variable || {};
      for (const arg of Object.keys(block)) {
        if (!META_ARGS.has(arg) && !(arg in vars)) report.errors.push(where(`module "${name}" sets "${arg}", which the module does not declare`));
      }
      // A providers map replaces inheritance: it must name every provider the module needs.
      const passed = block.providers && typeof block.providers === 'object' ? Object.keys(block.providers) : null;
      if (passed) {
        for (const p of m.requiredProviders || []) {
          if (!passed.includes(p)) report.errors.push(where(`module "${name}" passes providers without "${p}", which the module requires`));
        }
      }
      for (const [v, decl] of Object.entries(vars)) {
        if (!('default' in decl[0]) && !(v in block)) report.errors.push(where(`module "${name}" misses required variable "${v}"`));
      }
    }
  }

  // Values given in tfvars files must be declared variables, and, in a root folder, every
  // variable without a default must be given one.
  const isRoot = chain.length === 0;
  for (const k of Object.keys(merged.tfvars)) {
    if (!(merged.variable && k in merged.variable)) report.errors.push(where(`tfvars sets "${k}", which is not declared`));
  }
  if (isRoot) {
    for (const [v, decl] of Object.entries(merged.variable || {})) {
      if (!('default' in decl[0]) && !(v in merged.tfvars)) report.errors.push(where(`variable "${v}" has no value`));
    }
  }
  // Moved blocks name addresses, not values: checked here, and kept out of the reference check.
  checkMoved(merged, report, where);
  delete merged.moved;
  const provs = providerNames(merged);
  const refRe = /(^|[^\w.\])"-])([A-Za-z_][\w-]*)\.([A-Za-z_][\w-]*)(?:\.([A-Za-z_][\w-]*))?/g;
  for (const expr of expressions(merged, [])) {
    let m;
    while ((m = refRe.exec(expr)) !== null) {
      const [, , a, b, c] = m;
      const ref = `${a}.${b}${c ? '.' + c : ''}`;
      if (a === 'var') {
        if (!(merged.variable && b in merged.variable)) report.errors.push(where(`undeclared ${ref}`));
      } else if (a === 'local') {
        if (!(merged.locals && b in merged.locals)) report.errors.push(where(`undeclared ${ref}`));
      } else if (a === 'module') {
        if (!(merged.module && b in merged.module)) report.errors.push(where(`undeclared module in ${ref}`));
        else if (modules[b] && c && !(modules[b].output && c in modules[b].output)) report.errors.push(where(`module "${b}" has no output "${c}"`));
      } else if (a === 'data') {
        if (!(merged.data && merged.data[b] && c && c in merged.data[b])) report.errors.push(where(`undeclared ${ref}`));
      } else if (SCOPES.has(a)) {
        continue;
      } else if (/^[a-z0-9]+_[\w]+$/.test(a)) {
        if (!(merged.resource && merged.resource[a] && b in merged.resource[a])) report.errors.push(where(`undeclared resource ${a}.${b}`));
      } else if (provs.has(a)) {
        if (!hasAlias(merged, a, b)) report.errors.push(where(`no provider ${a} with alias "${b}"`));
      }
    }
  }
  return merged;
}

async function main() {
  const args = process.argv.slice(2);
  const withFormat = args[0] === '--format';
  const dirs = withFormat ? args.slice(1) : args;
  if (dirs.length === 0) {
    console.error('usage: check.js [--format] FOLDER...');
    process.exit(2);
  }
  const report = { ok: true, errors: [], files: {} };
  if (withFormat) report.unformatted = [];
  const seen = new Map();
  for (const d of dirs) {
    if (!fs.existsSync(d) || !fs.statSync(d).isDirectory()) report.errors.push(`${d}: not a folder`);
    else await checkFolder(d, report, seen, []);
  }
  report.ok = report.errors.length === 0;
  // Exit once the report is written: exiting at once cuts a long report short on a pipe.
  process.stdout.write(JSON.stringify(report), () => process.exit(report.ok ? 0 : 1));
}

main().catch((e) => {
  console.error(String(e));
  process.exit(3);
});
