#!/usr/bin/env node
// Looks at the fake cloud's state for the demo: takes snapshots, says what a run moved, and
// tells whether a revert gave back the estate it started from.
//
//   estate.js snapshot URL FILE            the state of the fake cloud at URL, saved to FILE
//   estate.js moved BEFORE AFTER           what changed between two snapshots, in words
//   estate.js same BEFORE AFTER            exit 0 when nothing at all changed, else lists what did
//   estate.js compare APPLIED-FROM BEFORE AFTER
//                                          exit 0 when AFTER equals BEFORE, leaving out what was
//                                          created after APPLIED-FROM (the Terraform apply) and
//                                          the management locks that were removed; else lists
//                                          every difference and exits 1
//
// Only Node's standard library: the demo runs it on a machine where nothing else is installed.
'use strict';

const fs = require('fs');
const http = require('http');

function fail(message) {
  process.stderr.write(`estate.js: ${message}\n`);
  process.exit(2);
}

function readSnapshot(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    return fail(`cannot read snapshot ${file}: ${e.message}`);
  }
}

function snapshot(url, file) {
  const target = new URL('/fakecloud/state', url);
  http.get(target, (res) => {
    let body = '';
    res.setEncoding('utf8');
    res.on('data', (chunk) => { body += chunk; });
    res.on('end', () => {
      if (res.statusCode !== 200) fail(`${target} answered ${res.statusCode}: ${body}`);
      const state = JSON.parse(body);
      fs.writeFileSync(file, JSON.stringify(state, null, 1) + '\n');
    });
  }).on('error', (e) => fail(`cannot reach ${target}: ${e.message}`));
}

// --- Azure resources -------------------------------------------------------------------------

const key = (id) => String(id || '').toLowerCase();
const props = (r) => (r && r.properties) || {};
const lastPart = (id) => String(id || '').split('/').pop();

// "spoke-app/web" for a child resource, "rt-web" for a top-level one.
function shortName(r) {
  const parts = String(r.id).split('/');
  const i = parts.findIndex((p) => p.toLowerCase() === 'providers');
  const rest = parts.slice(i + 2);  // after the provider namespace
  if (rest.length >= 4 && rest[rest.length - 2].toLowerCase() === 'locks') return `${rest[1]}/${rest[rest.length - 1]}`;
  return rest.length >= 4 ? `${rest[1]}/${rest[3]}` : rest[1];
}

function kind(r) {
  const t = String(r.type).toLowerCase();
  if (t.endsWith('/subnets')) return 'subnet';
  if (t.endsWith('/virtualnetworkpeerings')) return 'peering';
  if (t.endsWith('/hubvirtualnetworkconnections')) return 'hub connection';
  if (t.endsWith('/locks')) return 'lock';
  if (t.endsWith('/routetables')) return 'route table';
  if (t.endsWith('/virtualnetworks')) return 'VNet';
  if (t.endsWith('/virtualhubs')) return 'virtual hub';
  if (t.endsWith('/virtualnetworkgateways')) return 'gateway';
  return t;
}

// What Azure changes by itself on every write: not part of the estate's meaning.
const VOLATILE = new Set(['etag', 'provisioningState', 'peeringSyncLevel', 'resourceGuid']);

function normalised(value) {
  if (Array.isArray(value)) return value.map(normalised);
  if (value && typeof value === 'object') {
    const out = {};
    for (const k of Object.keys(value).sort()) if (!VOLATILE.has(k)) out[k] = normalised(value[k]);
    return out;
  }
  return value;
}

const byId = (snap) => new Map(snap.azure.map((r) => [key(r.id), r]));

// Field-by-field differences of two values: ["path: a -> b", ...].
function differences(a, b, path = '') {
  const sa = JSON.stringify(a), sb = JSON.stringify(b);
  if (sa === sb) return [];
  const isObj = (v) => v && typeof v === 'object' && !Array.isArray(v);
  if (isObj(a) && isObj(b)) {
    const out = [];
    for (const k of new Set([...Object.keys(a), ...Object.keys(b)]))
      out.push(...differences(a[k], b[k], path ? `${path}.${k}` : k));
    return out;
  }
  return [`${path || '(value)'}: ${sa === undefined ? '(none)' : sa} -> ${sb === undefined ? '(none)' : sb}`];
}

// --- what moved --------------------------------------------------------------------------------

function moved(before, after) {
  const a = byId(before), b = byId(after);
  // Grouped as an operator reads them: subnets, peerings, hub connections, locks, the rest, then
  // the controller.
  const order = ['subnet', 'peering', 'hub connection', 'lock'];
  const groups = new Map();
  const say = (text) => {
    const first = text.startsWith('controller') || text.startsWith('spoke gateway') || text.startsWith('transit ')
      ? order.length + 1 : order.findIndex((k) => text.startsWith(k + ' '));
    const g = first < 0 ? order.length : first;
    if (!groups.has(g)) groups.set(g, []);
    groups.get(g).push(`  ${text}`);
  };

  for (const [id, r] of a) {
    const now = b.get(id);
    const k = kind(r);
    if (!now) {
      if (k === 'peering') say(`peering ${shortName(r)} removed (to ${lastPart(props(r).remoteVirtualNetwork && props(r).remoteVirtualNetwork.id)})`);
      else if (k === 'hub connection') say(`hub connection ${shortName(r)} removed (VNet ${lastPart(props(r).remoteVirtualNetwork && props(r).remoteVirtualNetwork.id)})`);
      else say(`${k} ${shortName(r)} removed`);
      continue;
    }
    if (k === 'subnet') {
      const was = lastPart(props(r).routeTable && props(r).routeTable.id) || '(none)';
      const is = lastPart(props(now).routeTable && props(now).routeTable.id) || '(none)';
      if (was !== is) say(`subnet ${shortName(r)}: route table ${was} -> ${is}`);
    } else if (k === 'peering') {
      for (const flag of ['useRemoteGateways', 'allowGatewayTransit', 'allowForwardedTraffic', 'allowVirtualNetworkAccess', 'peeringState'])
        if (props(r)[flag] !== props(now)[flag]) say(`peering ${shortName(r)}: ${flag} ${props(r)[flag]} -> ${props(now)[flag]}`);
    } else if (k === 'route table') {
      if (props(r).disableBgpRoutePropagation !== props(now).disableBgpRoutePropagation)
        say(`route table ${shortName(r)}: disableBgpRoutePropagation ${props(r).disableBgpRoutePropagation} -> ${props(now).disableBgpRoutePropagation}`);
    }
  }
  for (const [id, r] of b) if (!a.has(id)) say(`${kind(r)} ${shortName(r)} created`);

  const ca = before.controller || {}, cb = after.controller || {};
  const attached = (c) => new Map((c.attachments || []).map((x) => [x.spoke_gw, x]));
  const aa = attached(ca), ab = attached(cb);
  for (const [spoke, x] of ab) {
    const old = aa.get(spoke);
    const tables = (x.route_table_list || []).join(',') || '(none)';
    if (!old) say(`spoke gateway ${spoke} attached to ${x.transit_gw}, managing route tables ${tables}`);
    else if (JSON.stringify(old) !== JSON.stringify(x)) say(`attachment of ${spoke} changed: ${JSON.stringify(old)} -> ${JSON.stringify(x)}`);
  }
  for (const [spoke, x] of aa) if (!ab.has(spoke)) say(`spoke gateway ${spoke} detached from ${x.transit_gw}`);

  const adv = (c) => c.advertised_cidrs || {};
  const advText = (list) => (list && list.length ? list.join(',') : "its VNet's own prefixes");
  for (const gw of new Set([...Object.keys(adv(ca)), ...Object.keys(adv(cb))]))
    if (JSON.stringify(adv(ca)[gw]) !== JSON.stringify(adv(cb)[gw]))
      say(`spoke gateway ${gw} advertises ${advText(adv(cb)[gw])} (before: ${advText(adv(ca)[gw])})`);

  for (const section of ['security_domains', 'subnet_groups'])
    for (const d of differences(ca[section] || {}, cb[section] || {})) say(`controller ${section}: ${d}`);
  for (const gw of (ca.gateways || []).concat(cb.gateways || []).map((g) => g.gw_name))
    if (!(ca.gateways || []).some((g) => g.gw_name === gw)) say(`controller gateway ${gw} created`);

  const learned = (c) => c.learned_cidrs || {};
  for (const t of new Set([...Object.keys(learned(ca)), ...Object.keys(learned(cb))])) {
    const was = learned(ca)[t] || [], is = learned(cb)[t] || [];
    const gained = is.filter((x) => !was.includes(x)), lost = was.filter((x) => !is.includes(x));
    if (gained.length) say(`transit ${t} learned ${gained.join(',')}`);
    if (lost.length) say(`transit ${t} no longer learns ${lost.join(',')}`);
  }
  const lines = [...groups.keys()].sort((x, y) => x - y).flatMap((g) => groups.get(g));
  process.stdout.write(lines.length ? lines.join('\n') + '\n' : '  nothing\n');
}

// --- the revert gave the estate back -------------------------------------------------------

function compare(appliedFrom, before, after) {
  const base = byId(appliedFrom), a = byId(before), b = byId(after);
  const problems = [];
  let compared = 0, leftOut = 0;
  for (const [id, r] of a) {
    if (!base.has(id)) { ++leftOut; continue; }  // created by the apply
    const now = b.get(id);
    if (!now) {
      if (kind(r) === 'lock') { ++leftOut; continue; }  // removed locks are not put back
      problems.push(`${kind(r)} ${shortName(r)} is missing`);
      continue;
    }
    ++compared;
    for (const d of differences(normalised(r), normalised(now))) problems.push(`${kind(r)} ${shortName(r)}: ${d}`);
  }
  for (const [id, r] of b) if (!a.has(id)) problems.push(`${kind(r)} ${shortName(r)} was not there before`);

  // The controller: gateways and accounts the apply registered stay, everything else must match.
  const ca = before.controller || {}, cb = after.controller || {};
  for (const section of new Set([...Object.keys(ca), ...Object.keys(cb)]))
    for (const d of differences(normalised(ca[section]), normalised(cb[section]))) problems.push(`controller ${section}: ${d}`);

  if (problems.length) {
    process.stdout.write(`  ${problems.length} difference(s) after the revert:\n`);
    for (const p of problems) process.stdout.write(`    ${p}\n`);
    process.exit(1);
  }
  process.stdout.write(`  the revert restored the estate: ${compared} Azure resources and the controller state ` +
                       `are as before the switch-over (${leftOut} left out: created by the apply, or removed locks)\n`);
}

// --- a dry run changed nothing ------------------------------------------------------------

function same(before, after) {
  const keyed = (snap) => ({azure: Object.fromEntries(snap.azure.map((r) => [key(r.id), normalised(r)])),
                          controller: normalised(snap.controller)});
  const problems = differences(keyed(before), keyed(after));
  if (problems.length) {
    process.stdout.write(`  ${problems.length} change(s):\n`);
    for (const p of problems) process.stdout.write(`    ${p}\n`);
    process.exit(1);
  }
  process.stdout.write(`  nothing changed in Azure (${before.azure.length} resources) or on the controller\n`);
}

const [cmd, ...args] = process.argv.slice(2);
if (cmd === 'snapshot' && args.length === 2) snapshot(args[0], args[1]);
else if (cmd === 'moved' && args.length === 2) moved(readSnapshot(args[0]), readSnapshot(args[1]));
else if (cmd === 'same' && args.length === 2) same(readSnapshot(args[0]), readSnapshot(args[1]));
else if (cmd === 'compare' && args.length === 3) compare(readSnapshot(args[0]), readSnapshot(args[1]), readSnapshot(args[2]));
else fail('usage: estate.js snapshot URL FILE | moved BEFORE AFTER | same BEFORE AFTER | compare APPLIED-FROM BEFORE AFTER');
