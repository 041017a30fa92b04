#!/usr/bin/env node
// Writes the line that gives analyse_match.js its match: `const matText = …;`
// holding a match of random legal plays of GAMES games of PLAYS plays each
// (and the double and drop that end each), written by the page's model.
//   node tests/host/long_match.mjs GAMES PLAYS
import { loadModel, matText } from '../../frontend/e2e/reviewMatch.mjs';

const [games, plays] = process.argv.slice(2).map(Number);
const model = await loadModel();
// Long enough that no side wins the match before its last game.
const text = matText(model, games, plays, 2 * games + 1);
const turns = model.readMat(text).games.reduce((n, g) => n + g.turns.length, 0);
process.stdout.write(`// ${games} games, ${turns} turns\nconst matText = ${JSON.stringify(text)};\n`);
