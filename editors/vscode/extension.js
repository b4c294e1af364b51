// The korva extension: starts the language server korva-lsp for korva sources, shows the
// bytes and cycles of the selection in the status bar (request korva/measure) and the live
// listing of a source beside it (request korva/listing).
'use strict';

const path = require('path');
const vscode = require('vscode');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');
const { findProgram, findKorva } = require('./programs');

const LISTING_SCHEME = 'korva-listing';
const SELECTOR = [
    { scheme: 'file', language: 'korva' },
    { scheme: 'untitled', language: 'korva' },
];

let client = null;
let starting = null;

function firstFolder() {
    const folders = vscode.workspace.workspaceFolders;
    return folders && folders.length ? folders[0].uri.fsPath : undefined;
}

// The server program from the setting korva.serverPath: a bare name is looked up on PATH
// and where korva's packages install it, a relative path is taken from the first
// workspace folder (programs.js).
function serverCommand() {
    const configured = vscode.workspace.getConfiguration('korva').get('serverPath') || 'korva-lsp';
    return findProgram('korva-lsp', configured, { folder: firstFolder() });
}

// korva for the build tasks: korva.korvaPath, else beside the server, else on PATH.
function korvaCommand() {
    const korvaPath = vscode.workspace.getConfiguration('korva').get('korvaPath', '');
    return findKorva(korvaPath, serverCommand(), { folder: firstFolder() });
}

// initializationOptions as korva-lsp documents them.
function initializationOptions() {
    const cfg = vscode.workspace.getConfiguration('korva');
    const options = {
        format: {
            mnemonicColumn: cfg.get('format.mnemonicColumn', 8),
            operandColumn: cfg.get('format.operandColumn', 16),
            commentColumn: cfg.get('format.commentColumn', 32),
        },
        warnings: cfg.get('warnings', {}),
    };
    // Without the setting the server keeps its own pace (a run at once after a pause).
    const debounceMs = cfg.get('debounceMs', null);
    if (typeof debounceMs === 'number') options.debounceMs = debounceMs;
    const korvaPath = cfg.get('korvaPath', '');
    if (korvaPath) options.korvaPath = korvaPath;
    return options;
}

function startClient() {
    const command = serverCommand();
    const run = { command, args: [], transport: TransportKind.stdio };
    client = new LanguageClient(
        'korva',
        'korva language server',
        { run, debug: run },
        {
            documentSelector: SELECTOR,
            initializationOptions: initializationOptions(),
            outputChannelName: 'korva language server',
        }
    );
    starting = client.start().catch((err) => {
        vscode.window.showErrorMessage(
            `korva: cannot start the language server "${command}" (setting korva.serverPath): ${err.message || err}`
        );
        throw err;
    });
    return starting;
}

async function readyClient() {
    if (!client || !starting) return null;
    try {
        await starting;
        return client;
    } catch (err) {
        return null;
    }
}

// ---- The meter: bytes and cycles of the selection ------------------------------------

class Meter {
    constructor() {
        this.item = vscode.window.createStatusBarItem(vscode.StatusBarAlignment.Right, 100);
        this.item.name = 'korva selection meter';
        this.timer = null;
        this.serial = 0;
    }

    schedule(delay = 80) {
        clearTimeout(this.timer);
        this.timer = setTimeout(() => this.update(), delay);
    }

    async update() {
        const editor = vscode.window.activeTextEditor;
        const enabled = vscode.workspace.getConfiguration('korva').get('meter.enabled', true);
        if (!enabled || !editor || editor.document.languageId !== 'korva') {
            this.item.hide();
            return;
        }
        const lsp = await readyClient();
        if (!lsp) {
            this.item.hide();
            return;
        }
        // An empty selection measures the line under the cursor.
        let range = editor.selection;
        if (range.isEmpty) range = editor.document.lineAt(range.active.line).range;
        const serial = ++this.serial;
        let result;
        try {
            result = await lsp.sendRequest('korva/measure', {
                textDocument: { uri: editor.document.uri.toString() },
                range: lsp.code2ProtocolConverter.asRange(range),
            });
        } catch (err) {
            if (serial === this.serial) this.item.hide();
            return;
        }
        if (serial !== this.serial || !result) return;
        const lines = editor.selection.isEmpty ? 'line' : 'selection';
        this.item.text = `$(dashboard) ${result.bytes} bytes, ${result.cycles} cycles`;
        const hex = (a) => a.toString(16).toUpperCase().padStart(4, '0');
        this.item.tooltip =
            result.firstAddress === null || result.firstAddress === undefined
                ? `korva: the ${lines} writes no byte of program memory`
                : `korva: the ${lines} spans ${hex(result.firstAddress)}-${hex(result.lastAddress)}`;
        this.item.show();
    }

    dispose() {
        clearTimeout(this.timer);
        this.item.dispose();
    }
}

// ---- The live listing --------------------------------------------------------------

// A listing's URI names the listing after the source and carries the source's URI.
function listingUri(source) {
    const base = path.posix.basename(source.path).replace(/\.[^.]*$/, '') || 'listing';
    return vscode.Uri.from({ scheme: LISTING_SCHEME, path: `/${base}.prn`, query: source.toString() });
}

class ListingProvider {
    constructor() {
        this.emitter = new vscode.EventEmitter();
        this.onDidChange = this.emitter.event;
        this.open = new Map(); // source URI -> listing URI
        this.retries = new Map(); // source URI -> timer
        this.staleTries = new Map(); // source URI -> stale answers in a row
    }

    async provideTextDocumentContent(uri) {
        const source = uri.query;
        const lsp = await readyClient();
        if (!lsp) return 'korva: the language server is not running (setting korva.serverPath).\n';
        let result;
        try {
            result = await lsp.sendRequest('korva/listing', { textDocument: { uri: source } });
        } catch (err) {
            return `korva: no listing: ${err.message || err}\n`;
        }
        if (!result) return 'korva: no listing yet.\n';
        // A listing of an older text is asked for again a few times, until the run for the
        // current text is done (each run also publishes diagnostics, which refreshes it).
        const tries = this.staleTries.get(source) || 0;
        if (result.stale && tries < 10) {
            this.staleTries.set(source, tries + 1);
            this.refresh(source, 300 * (tries + 1));
        } else if (!result.stale) {
            this.staleTries.delete(source);
        }
        if (result.stale && !result.text) return 'korva: no listing yet (korva has not finished a run).\n';
        return result.text;
    }

    show(source) {
        const uri = listingUri(source);
        this.open.set(source.toString(), uri);
        return uri;
    }

    refresh(source, delay = 0) {
        const uri = this.open.get(source);
        if (!uri) return;
        clearTimeout(this.retries.get(source));
        this.retries.set(
            source,
            setTimeout(() => {
                this.retries.delete(source);
                this.emitter.fire(uri);
            }, delay)
        );
    }

    forget(listing) {
        for (const [source, uri] of this.open) {
            if (uri.toString() === listing.toString()) {
                this.open.delete(source);
                this.staleTries.delete(source);
                clearTimeout(this.retries.get(source));
                this.retries.delete(source);
            }
        }
    }

    dispose() {
        for (const timer of this.retries.values()) clearTimeout(timer);
        this.emitter.dispose();
    }
}

// ---- Activation ----------------------------------------------------------------------

function activate(context) {
    startClient();

    const meter = new Meter();
    const listings = new ListingProvider();
    context.subscriptions.push(meter, listings);
    context.subscriptions.push(
        vscode.workspace.registerTextDocumentContentProvider(LISTING_SCHEME, listings)
    );

    // Tasks of the declared type "korva" ({"type": "korva", "file": "src/prog"}) run korva
    // (korvaCommand) on the file, from the workspace folder, with the problem matchers $korva
    // and $korva-fatal; "Run Task" offers one for every .asm file of the workspace.
    const korvaTask = (definition, scope, name) => {
        const cwd = scope && scope.uri ? scope.uri.fsPath : undefined;
        return new vscode.Task(
            definition,
            scope,
            name || definition.file,
            'korva',
            new vscode.ProcessExecution(korvaCommand(), [definition.file], cwd ? { cwd } : {}),
            ['$korva', '$korva-fatal']
        );
    };
    context.subscriptions.push(
        vscode.tasks.registerTaskProvider('korva', {
            async provideTasks() {
                const tasks = [];
                const files = await vscode.workspace.findFiles('**/*.asm', '**/{node_modules,build*}/**', 200);
                for (const uri of files) {
                    const scope = vscode.workspace.getWorkspaceFolder(uri);
                    if (!scope) continue;
                    const rel = path.relative(scope.uri.fsPath, uri.fsPath).replace(/\.asm$/, '');
                    tasks.push(korvaTask({ type: 'korva', file: rel }, scope, 'assemble ' + rel));
                }
                return tasks;
            },
            resolveTask(task) {
                const file = task.definition.file;
                if (typeof file !== 'string' || !file) return undefined;
                const scope = task.scope !== undefined ? task.scope : vscode.TaskScope.Workspace;
                return korvaTask(task.definition, scope, task.name);
            },
        })
    );

    context.subscriptions.push(
        vscode.commands.registerCommand('korva.showListing', async () => {
            const editor = vscode.window.activeTextEditor;
            if (!editor || editor.document.languageId !== 'korva') {
                vscode.window.showInformationMessage('korva: open a korva source to see its listing.');
                return;
            }
            const uri = listings.show(editor.document.uri);
            const doc = await vscode.workspace.openTextDocument(uri);
            await vscode.window.showTextDocument(doc, {
                viewColumn: vscode.ViewColumn.Beside,
                preserveFocus: true,
                preview: false,
            });
        }),
        vscode.commands.registerCommand('korva.restartServer', async () => {
            if (client) {
                try {
                    await client.stop();
                } catch (err) {
                    // a server that failed to start has nothing to stop
                }
            }
            await startClient().catch(() => {});
            meter.schedule(0);
        })
    );

    // The meter follows the selection; the listing follows each finished run, which the
    // server marks by publishing the document's diagnostics.
    context.subscriptions.push(
        vscode.window.onDidChangeTextEditorSelection(() => meter.schedule()),
        vscode.window.onDidChangeActiveTextEditor(() => meter.schedule(0)),
        vscode.languages.onDidChangeDiagnostics((event) => {
            for (const uri of event.uris) listings.refresh(uri.toString());
            meter.schedule();
        }),
        vscode.workspace.onDidChangeTextDocument((event) => {
            if (event.document.languageId !== 'korva') return;
            const debounce = vscode.workspace.getConfiguration('korva').get('debounceMs', 150);
            listings.refresh(event.document.uri.toString(), debounce + 250);
        }),
        vscode.workspace.onDidCloseTextDocument((doc) => {
            if (doc.uri.scheme === LISTING_SCHEME) listings.forget(doc.uri);
        }),
        vscode.workspace.onDidChangeConfiguration((event) => {
            if (event.affectsConfiguration('korva.meter')) meter.schedule(0);
            const restart = ['korva.serverPath', 'korva.korvaPath', 'korva.format', 'korva.warnings', 'korva.debounceMs'];
            if (restart.some((section) => event.affectsConfiguration(section))) {
                vscode.commands.executeCommand('korva.restartServer');
            }
        })
    );
    meter.schedule(0);
}

function deactivate() {
    const stopping = client ? client.stop() : undefined;
    client = null;
    starting = null;
    return stopping;
}

module.exports = { activate, deactivate };
