#!/usr/bin/env node
// Builds the shipped assistant catalogue from per-category drafts.
//
// Input: ui/assistants/presets/categories/<category>.json, one file per
// category, each an array of
//   { identifier, icon, category, en: { title, description, systemPrompt }, zh: { ... } }
// Output: ui/assistants/presets/agents.en.json and agents.zh.json, two arrays
// in the same order, each element holding exactly
//   identifier, title, description, icon, category, systemPrompt
// in that order, one element per line.
//
// The drafts were removed after the first merge: the two shipped files are the
// catalogue's source from then on and are edited directly. The script is kept
// to show how they were made and to redo a merge if drafts are ever written
// again for a batch of new presets (put them back in categories/ and run it).
//
// Usage (from the repository root): node scripts/merge-presets.mjs

import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const root = join(import.meta.dirname, '..');
const presetsDir = join(root, 'ui/assistants/presets');
const draftsDir = join(presetsDir, 'categories');

// Display order of the categories; also the tie-break of the interleaving.
const CATEGORIES = [
  'general', 'academic', 'career', 'copywriting', 'design', 'education', 'emotions',
  'entertainment', 'games', 'life', 'marketing', 'office', 'programming', 'translation',
];
const LANGUAGES = ['en', 'zh'];
const TEXT_FIELDS = ['title', 'description', 'systemPrompt'];

function fail(message) {
  console.error(`merge-presets: ${message}`);
  process.exit(1);
}

function isText(value) {
  return typeof value === 'string' && value.trim() !== '';
}

function readDrafts() {
  if (!existsSync(draftsDir)) fail(`no drafts folder at ${draftsDir}`);
  const byCategory = new Map();
  const seen = new Set();
  for (const category of CATEGORIES) {
    const file = join(draftsDir, `${category}.json`);
    if (!existsSync(file)) fail(`missing draft ${file}`);
    const drafts = JSON.parse(readFileSync(file, 'utf8'));
    if (!Array.isArray(drafts)) fail(`${file} is not an array`);
    for (const draft of drafts) {
      const where = `${category}.json: ${draft?.identifier ?? '(no identifier)'}`;
      if (!isText(draft.identifier) || !isText(draft.icon)) fail(`${where}: identifier or icon missing`);
      if (draft.category !== category) fail(`${where}: category "${draft.category}" in the wrong file`);
      if (seen.has(draft.identifier)) fail(`${where}: duplicate identifier`);
      seen.add(draft.identifier);
      for (const lang of LANGUAGES) {
        for (const field of TEXT_FIELDS) {
          if (!isText(draft[lang]?.[field])) fail(`${where}: ${lang}.${field} missing or empty`);
        }
      }
    }
    byCategory.set(category, drafts);
  }
  return byCategory;
}

// Spreads every category evenly over the whole list: the i-th of n presets of a
// category sits at the relative position (i + 0.5) / n, and the list is sorted
// by that position. Unlike a plain round-robin, which ends in one long block of
// the largest category, this keeps each category's presets apart all the way
// through. Presets keep their draft order inside their category.
function interleave(byCategory) {
  const placed = [];
  CATEGORIES.forEach((category, rank) => {
    const drafts = byCategory.get(category);
    drafts.forEach((draft, i) => placed.push({ draft, rank, at: (i + 0.5) / drafts.length }));
  });
  placed.sort((a, b) => a.at - b.at || a.rank - b.rank);
  return placed.map((p) => p.draft);
}

function toShipped(draft, lang) {
  const text = draft[lang];
  return {
    identifier: draft.identifier,
    title: text.title.trim(),
    description: text.description.trim(),
    icon: draft.icon,
    category: draft.category,
    systemPrompt: text.systemPrompt.trim(),
  };
}

// One element per line: compact, yet a diff shows which preset changed.
function serialize(elements) {
  return `[\n${elements.map((e) => JSON.stringify(e)).join(',\n')}\n]\n`;
}

const ordered = interleave(readDrafts());
for (const lang of LANGUAGES) {
  const file = join(presetsDir, `agents.${lang}.json`);
  writeFileSync(file, serialize(ordered.map((d) => toShipped(d, lang))));
  console.log(`wrote ${ordered.length} presets to ${file}`);
}
