#include "zavrinctl/status_page.h"

#include <string_view>

#include <QByteArray>
#include <QCryptographicHash>

namespace zavrin::ctl {

namespace {

// The page keeps to system fonts and colours that read in a light and a dark scheme alike.
constexpr std::string_view style = R"CSS(
:root { color-scheme: light dark; --line: #8884; --in: #2a6fdb; --out: #d9822b; }
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; max-width: 75em; }
h1 { font-size: 1.4em; margin: 0 0 .2em; }
h2 { font-size: 1.1em; margin: 1.4em 0 .4em; }
table { border-collapse: collapse; width: 100%; }
th, td { padding: .25em .6em; border-bottom: 1px solid var(--line); text-align: right;
         white-space: nowrap; }
th.text, td.text { text-align: left; }
td.state-started { color: #1a8a3a; }
td.state-errorStarting, td.state-errorStopping { color: #c62828; font-weight: bold; }
#problem { color: #c62828; font-weight: bold; }
#plot { width: 100%; height: auto; max-height: 16em; border: 1px solid var(--line); }
#plot .grid { stroke: var(--line); stroke-width: 1; }
#plot .axis { fill: currentColor; font-size: 12px; }
#plot .in { stroke: var(--in); fill: none; stroke-width: 2; }
#plot .out { stroke: var(--out); fill: none; stroke-width: 2; stroke-dasharray: 6 3; }
.legend-in { color: var(--in); font-weight: bold; }
.legend-out { color: var(--out); font-weight: bold; }
.none, footer { color: GrayText; }
)CSS";

// Every text is set with textContent, never parsed as markup: names and addresses come from
// the program's settings.
constexpr std::string_view script = R"JS(
'use strict';
const T = {
  en: {
    title: 'Halvernstack ZAVRIN status',
    summary: (t, s) => 'Threads: ' + t + ', sessions: ' + s,
    rates: 'Rates over the last 10 minutes',
    fromClients: 'from clients', fromServers: 'from servers', perSecond: '/s',
    minutesAgo: m => m + ' min ago', now: 'now',
    operations: 'Operations',
    columns: ['#', 'Status', 'Protocol', 'Local', 'Threads', 'Sessions', 'Since start',
              'From client', 'Client rate', 'From server', 'Server rate'],
    refusals: 'Refused sessions since start',
    reasons: ['Bad IP', 'Too many sessions', 'Too many threads', 'Unable to resolve',
              'Unable to create socket', 'Unable to connect', 'Allocation fault'],
    sessionsOf: n => 'Live sessions of operation ' + n,
    sessionColumns: ['Connector', 'Remote host', 'Started', 'Last byte', 'From client',
                     'From server'],
    more: n => 'and ' + n + ' more',
    noOperations: 'No operations.', noSessions: 'No live sessions.',
    noAnswer: 'The figures cannot be had: ',
    updated: t => 'Updated ' + t + '; the page refreshes every 2 seconds.',
    locale: 'en-GB',
  },
  de: {
    title: 'Halvernstack ZAVRIN Status',
    summary: (t, s) => 'Threads: ' + t + ', Sessions: ' + s,
    rates: 'Raten der letzten 10 Minuten',
    fromClients: 'von Clients', fromServers: 'von Servern', perSecond: '/s',
    minutesAgo: m => 'vor ' + m + ' min', now: 'jetzt',
    operations: 'Weiterleitungen',
    columns: ['#', 'Status', 'Protokoll', 'Lokal', 'Threads', 'Sessions', 'Seit Start',
              'Vom Client', 'Client-Rate', 'Vom Server', 'Server-Rate'],
    refusals: 'Abgewiesene Sessions seit dem Start',
    reasons: ['Unzulässige IP', 'Zu viele Sessions', 'Zu viele Threads',
              'Nicht auflösbar', 'Kein Socket', 'Keine Verbindung', 'Speicherfehler'],
    sessionsOf: n => 'Laufende Sessions der Weiterleitung ' + n,
    sessionColumns: ['Client', 'Entfernter Host', 'Begonnen', 'Letztes Byte', 'Vom Client',
                     'Vom Server'],
    more: n => 'und ' + n + ' weitere',
    noOperations: 'Keine Weiterleitungen.', noSessions: 'Keine laufenden Sessions.',
    noAnswer: 'Die Zahlen sind nicht zu haben: ',
    updated: t => 'Stand ' + t + '; die Seite wird alle 2 Sekunden erneuert.',
    locale: 'de-DE',
  },
};
const reasonKeys = ['badIp', 'tooManySessions', 'tooManyThreads', 'unableToResolve',
                    'unableToCreateSocket', 'unableToConnect', 'allocationFault'];
const windowMs = 10 * 60 * 1000;
let lang = document.documentElement.lang === 'de' ? 'de' : 'en';

function node(tag, text, attributes) {
  const made = document.createElement(tag);
  if (text !== undefined) made.textContent = String(text);
  for (const [name, value] of Object.entries(attributes || {})) made.setAttribute(name, value);
  return made;
}

function svg(tag, attributes, text) {
  const made = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, value);
  if (text !== undefined) made.textContent = text;
  return made;
}

function bytes(value) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; ++unit; }
  return value.toLocaleString(T[lang].locale, {maximumFractionDigits: unit ? 1 : 0}) + ' ' +
         units[unit];
}

function protocol(number) { return number === 6 ? 'TCP' : number === 17 ? 'UDP' : String(number); }

// The columns of words and addresses, left-aligned; figures stand right.
const textKeys = ['status', 'protocol', 'local', 'connector', 'remote'];

// A table with a header row; each row is a list of [key, text, class] cells.
function table(id, headers, rows) {
  const made = node('table', undefined, {id: id});
  const head = made.createTHead().insertRow();
  const keys = rows.length ? rows[0].cells.map(cell => cell[0]) : [];
  headers.forEach((header, index) => head.appendChild(
    node('th', header, textKeys.includes(keys[index]) ? {class: 'text'} : {})));
  const body = made.createTBody();
  for (const row of rows) {
    const line = body.insertRow();
    line.dataset.number = row.number;
    for (const [key, text, extra] of row.cells) {
      const cell = node('td', text, {'data-key': key});
      cell.className = [textKeys.includes(key) ? 'text' : '', extra || ''].join(' ').trim();
      line.appendChild(cell);
    }
  }
  return made;
}

function operationRows(operations) {
  return operations.map(o => ({number: o.number, cells: [
    ['number', o.number], ['status', o.status, 'state-' + o.state],
    ['protocol', protocol(o.protocol)], ['local', o.localAddress + ':' + o.localPort],
    ['threads', o.threads], ['activeSessions', o.activeSessions],
    ['totalSessions', o.totalSessions], ['bytesFromConnectors', o.bytesFromConnectorsText],
    ['rateFromConnectors', o.rateFromConnectorsText],
    ['bytesFromRemote', o.bytesFromRemoteText], ['rateFromRemote', o.rateFromRemoteText]]}));
}

function refusalRows(operations) {
  return operations.map(o => ({number: o.number, cells: [['number', o.number]].concat(
    reasonKeys.map(k => [k, (o.refusals || {})[k]]))}));
}

function time(ms) { return new Date(ms).toLocaleTimeString(T[lang].locale); }

function sessionsPart(operations) {
  const part = node('div', undefined, {id: 'sessions-part'});
  for (const o of operations) {
    if (!o.liveSessions.length) continue;
    part.appendChild(node('h2', T[lang].sessionsOf(o.number)));
    part.appendChild(table('sessions-' + o.number, T[lang].sessionColumns,
      o.liveSessions.map(s => ({number: o.number, cells: [
        ['connector', s.connector], ['remote', s.remote], ['startedMs', time(s.startedMs)],
        ['lastByteMs', time(s.lastByteMs)], ['bytesFromConnector', bytes(s.bytesFromConnector)],
        ['bytesFromRemote', bytes(s.bytesFromRemote)]]}))));
    if (o.moreSessions) part.appendChild(node('p', T[lang].more(o.moreSessions)));
  }
  if (!part.childElementCount) part.appendChild(node('p', T[lang].noSessions, {class: 'none'}));
  return part;
}

function plot(history, now) {
  const width = 800, height = 220, left = 70, bottom = 24, top = 10;
  const drawn = svg('svg', {id: 'plot', viewBox: '0 0 ' + width + ' ' + height, role: 'img',
                            'aria-label': T[lang].rates});
  const recent = history.filter(s => s[0] >= now - windowMs);
  let highest = 1024;
  for (const s of recent) highest = Math.max(highest, s[1], s[2]);
  const x = ms => left + (width - left - 10) * (1 - (now - ms) / windowMs);
  const y = v => top + (height - top - bottom) * (1 - v / highest);
  for (const share of [0, 0.5, 1]) {
    drawn.appendChild(svg('line', {class: 'grid', x1: left, x2: width - 10, y1: y(highest * share),
                                   y2: y(highest * share)}));
    drawn.appendChild(svg('text', {class: 'axis', x: left - 6, y: y(highest * share) + 4,
                                   'text-anchor': 'end'}, bytes(highest * share) +
                                   T[lang].perSecond));
  }
  for (const minutes of [10, 5, 0]) {
    drawn.appendChild(svg('text', {class: 'axis', x: x(now - minutes * 60000), y: height - 6,
                                   'text-anchor': minutes === 10 ? 'start' :
                                   minutes === 0 ? 'end' : 'middle'},
                          minutes ? T[lang].minutesAgo(minutes) : T[lang].now));
  }
  for (const [index, name] of [[1, 'in'], [2, 'out']]) {
    const points = recent.map(s => x(s[0]).toFixed(1) + ',' + y(s[index]).toFixed(1)).join(' ');
    drawn.appendChild(svg('polyline', {class: name, points: points, 'data-samples': recent.length}));
  }
  return drawn;
}

function replace(id, made) { document.getElementById(id).replaceWith(made); }

function render(data) {
  lang = data.language === 'de' ? 'de' : 'en';
  const t = T[lang];
  document.documentElement.lang = lang;
  document.title = t.title;
  document.getElementById('title').textContent = t.title;
  document.getElementById('summary').textContent = t.summary(data.threads, data.sessions);
  document.getElementById('threads').textContent = data.threads;
  document.getElementById('sessions').textContent = data.sessions;
  document.getElementById('rates-title').textContent = t.rates;
  document.getElementById('legend-in').textContent = t.fromClients;
  document.getElementById('legend-out').textContent = t.fromServers;
  document.getElementById('operations-title').textContent = t.operations;
  document.getElementById('refusals-title').textContent = t.refusals;
  const now = Date.now();
  replace('plot', plot(data.history, now));
  if (data.operations.length) {
    replace('operations', table('operations', t.columns, operationRows(data.operations)));
    replace('refusals', table('refusals', ['#'].concat(t.reasons), refusalRows(data.operations)));
  } else {
    replace('operations', node('p', t.noOperations, {id: 'operations', class: 'none'}));
    replace('refusals', node('p', t.noOperations, {id: 'refusals', class: 'none'}));
  }
  replace('sessions-part', sessionsPart(data.operations));
  document.getElementById('problem').hidden = true;
  document.getElementById('updated').textContent = t.updated(time(now));
}

async function refresh() {
  try {
    const answer = await fetch('/status.json', {cache: 'no-store'});
    const data = await answer.json();
    if (!answer.ok) throw new Error(data.error || answer.statusText);
    render(data);
  } catch (error) {
    const problem = document.getElementById('problem');
    problem.textContent = T[lang].noAnswer + error.message;
    problem.hidden = false;
  } finally {
    setTimeout(refresh, 2000);
  }
}
refresh();
)JS";

std::string hashSource(std::string_view text) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(text.data(), static_cast<qsizetype>(text.size())), QCryptographicHash::Sha256);
    return "'sha256-" + digest.toBase64().toStdString() + "'";
}

} // namespace

std::string statusPageHtml(UiLanguage language) {
    const bool german = isGerman(language);
    return std::string("<!DOCTYPE html>\n<html lang=\"") + (german ? "de" : "en") +
           "\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<title>Halvernstack ZAVRIN</title>\n<style>" +
           std::string(style) +
           "</style>\n</head>\n<body>\n"
           "<header><h1 id=\"title\">Halvernstack ZAVRIN</h1>"
           "<p id=\"summary\"></p><p id=\"problem\" hidden></p>"
           "<p hidden><span id=\"threads\"></span> <span id=\"sessions\"></span></p></header>\n"
           "<h2 id=\"rates-title\"></h2>\n<svg id=\"plot\"></svg>\n"
           "<p><span class=\"legend-in\">&#9632; <span id=\"legend-in\"></span></span> &nbsp; "
           "<span class=\"legend-out\">&#9632; <span id=\"legend-out\"></span></span></p>\n"
           "<h2 id=\"operations-title\"></h2>\n<p id=\"operations\"></p>\n"
           "<h2 id=\"refusals-title\"></h2>\n<p id=\"refusals\"></p>\n"
           "<div id=\"sessions-part\"></div>\n<footer><p id=\"updated\"></p></footer>\n"
           "<script>" +
           std::string(script) + "</script>\n</body>\n</html>\n";
}

const std::string& statusPagePolicy() {
    static const std::string policy =
        "default-src 'none'; script-src " + hashSource(script) + "; style-src " +
        hashSource(style) +
        "; connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; "
        "frame-ancestors 'none'";
    return policy;
}

} // namespace zavrin::ctl
