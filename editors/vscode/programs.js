// Where the extension finds korva's programs, korva-lsp and korva. Plain Node.js, without
// VS Code, so that the rule can be run anywhere: a setting that names a path is taken as
// it stands (relative to the workspace folder), with ".exe" added on Windows when that is
// the file there; a bare name (the default) is looked for on PATH, then where korva's
// packages install the programs: on Windows the installer's folder (Program Files\korva\bin)
// and a folder of the user's own (AppData\Local\Programs\korva\bin); a program found
// nowhere stays its bare name, so that starting it fails with the system's own message.
'use strict';

const fs = require('fs');
const path = require('path');

function isFile(p) {
    try {
        return fs.statSync(p).isFile();
    } catch (err) {
        return false;
    }
}

// findProgram(name, configured, options): options.platform ('win32', 'linux', ...;
// process.platform by default), options.env (process.env), options.folder (the workspace
// folder, for a relative path), options.exists (a test for a file, fs by default).
function findProgram(name, configured, options = {}) {
    const platform = options.platform || process.platform;
    const env = options.env || process.env;
    const exists = options.exists || isFile;
    const win = platform === 'win32';
    const p = win ? path.win32 : path.posix;
    const suffixes = win ? ['', '.exe'] : [''];
    const first = (candidates) => {
        for (const c of candidates) for (const s of suffixes) if (exists(c + s)) return c + s;
        return undefined;
    };
    if (configured && (p.isAbsolute(configured) || /[\\/]/.test(configured))) {
        const full =
            p.isAbsolute(configured) || !options.folder ? configured : p.join(options.folder, configured);
        return first([full]) || full;
    }
    const program = configured || name;
    // Windows keeps the variable as Path, and its names in any case.
    const key = Object.keys(env).find((k) => (win ? k.toUpperCase() === 'PATH' : k === 'PATH'));
    const dirs = ((key && env[key]) || '').split(p.delimiter).filter((d) => d);
    if (win) {
        const get = (v) => {
            const k = Object.keys(env).find((e) => e.toUpperCase() === v.toUpperCase());
            return k ? env[k] : undefined;
        };
        if (get('ProgramFiles')) dirs.push(p.join(get('ProgramFiles'), 'korva', 'bin'));
        if (get('LOCALAPPDATA')) dirs.push(p.join(get('LOCALAPPDATA'), 'Programs', 'korva', 'bin'));
    }
    return first(dirs.map((d) => p.join(d, program))) || program;
}

// korva for the build tasks: the setting korva.korvaPath, else the korva beside the server
// that was found (the packages put both into one folder), else as findProgram looks.
function findKorva(korvaPath, server, options = {}) {
    if (korvaPath) return findProgram('korva', korvaPath, options);
    const win = (options.platform || process.platform) === 'win32';
    const p = win ? path.win32 : path.posix;
    if (server && p.isAbsolute(server)) {
        const beside = p.join(p.dirname(server), win ? 'korva.exe' : 'korva');
        if ((options.exists || isFile)(beside)) return beside;
    }
    return findProgram('korva', '', options);
}

module.exports = { findProgram, findKorva };
