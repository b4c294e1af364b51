/*
 * korva-run.js: runs korva's WebAssembly build (korva.js, built by the
 * korva_wasm target) on one source, the way `korva NAME` runs on the command
 * line, and reads what a run left with korva's own readers in the same module.
 *
 * A plain script, usable three ways:
 *   Web Worker:  importScripts("korva.js", "korva-run.js");  -> self.runKorva, self.openReaders
 *   page:        <script src="korva.js"></script><script src="korva-run.js"></script>
 *                                                         -> window.runKorva, window.openReaders
 *   node:        const { runKorva, openReaders } = require("./korva-run.js");
 *                const createKorva = require("./korva.js");
 *
 * runKorva(createKorva, name, sourceBytes, options) -> Promise of
 *   {
 *     status:      the exit status, as the command line's: 0 without errors,
 *                  the error count (at most 254), 255 after a fatal error;
 *     stdout:      the console output as text (decoded as UTF-8; a byte that
 *                  is not UTF-8 becomes U+FFFD);
 *     stdoutBytes: the console output, byte for byte (Uint8Array);
 *     stderr:      anything written to the standard error (text; korva writes
 *                  nothing there);
 *     files:       { "NAME.hex": Uint8Array, "NAME.prn": Uint8Array,
 *                    "korverr.tmp": Uint8Array, "korvfin.tmp": Uint8Array }
 *                  with only the files that the run left.
 *   }
 *
 *   createKorva  the factory that korva.js defines (MODULARIZE).
 *   name         the program's name: the source is NAME.asm in the working
 *                directory, argv is ["NAME"]. A plain file name: a name
 *                holding '/' or NUL, or an empty one, rejects the promise.
 *   sourceBytes  the source, a Uint8Array (bytes as they would be on disk:
 *                CR LF line ends and bytes above 0x7F kept as they are).
 *   options      optional: { compileOnce: true } by default; compileOnce
 *                false compiles the WebAssembly binary anew for this run.
 *
 * The WebAssembly binary is the one inlined in korva.js, or, where
 * createKorva.korvaWasm is a function, what it returns (the binary, or a
 * Promise of it): the page keeps the binary compressed and drops the copy in
 * korva.js.
 *
 * Every run gets a module instance of its own, with its own memory and its
 * own in-memory file system holding nothing but NAME.asm in an empty working
 * directory: nothing a run does (the assembler's global state, its files, an
 * exit() on a fatal error) reaches the next one. Only the compiled
 * WebAssembly.Module, which holds no state, is shared: it is compiled on the
 * first run of each createKorva and instantiated for every run. The module
 * reaches no file outside its in-memory file system and no network.
 *
 * The promise rejects when the module cannot be instantiated or the run
 * fails inside the module (a trap), never for what the source holds.
 *
 * openReaders(createKorva) -> Promise of the readers: korva's own readers of
 * what a run left and of its statements (web/wasm/readers.cpp), in one more
 * instance of the same module, which never runs korva's main and serves one
 * read after another (each read starts afresh):
 *   readers.readRun({name, source, status, exited, console, listing, hex})
 *               name the program's name (NAME: the source is NAME.asm), the
 *               others the run's bytes (Uint8Array, an absent file empty),
 *               exited false for a run ended by the signal status;
 *   readers.readStatements(source)
 *   readers.constants()       the devices and the listing's columns
 *   readers.readSource()      after readRun: what its source reads as (its
 *                             statements, the run's diagnostics with their
 *                             detail, the room, the symbols)
 *   readers.setText(source)   the text hover and completion answer about
 *                             (its symbols)
 *   readers.hover(line, col)  at korva's line (from 1) and the column in
 *   readers.complete(line, col)   UTF-16 code units of that text
 * each -> { tables: {NAME: {fields, n, columns: {FIELD: Int32Array}}},
 *           text: Uint8Array, the text store that string fields point into }
 * (the tables and their fields: web/wasm/readers.cpp). A read that fails in
 * the instance (korva's pass 1 ended the process, a trap) throws, and the
 * readers are dead from then on (readers.dead): open new ones.
 */
(function (root, factory) {
  var api = factory();
  if (typeof module === "object" && module && module.exports) {
    module.exports = api;
  } else {
    root.runKorva = api.runKorva;
    root.openReaders = api.openReaders;
  }
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  // The compiled module of each createKorva: a Promise of a WebAssembly.Module.
  var compiled = typeof WeakMap === "function" ? new WeakMap() : null;

  function compiledModule(createKorva, instance, fresh) {
    var entry = !fresh && compiled ? compiled.get(createKorva) : undefined;
    if (!entry) {
      if (typeof createKorva.korvaWasm === "function") {
        // The binary from elsewhere (the page keeps it compressed).
        entry = Promise.resolve(createKorva.korvaWasm()).then(function (bytes) {
          return WebAssembly.compile(bytes);
        });
      } else if (typeof instance.korvaWasmBinary !== "function") {
        throw new Error("korva.js was built without web/wasm/pre.js");
      } else {
        entry = WebAssembly.compile(instance.korvaWasmBinary());
      }
      if (!fresh && compiled) {
        compiled.set(createKorva, entry);
        entry.catch(function () {
          compiled.delete(createKorva);
        });
      }
    }
    return entry;
  }

  function decodeUtf8(bytes) {
    if (typeof TextDecoder === "function") return new TextDecoder("utf-8").decode(bytes);
    var s = "";
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    try {
      return decodeURIComponent(escape(s));
    } catch (e) {
      return s;
    }
  }

  function ByteSink() {
    var chunks = [];
    var cur = new Uint8Array(4096);
    var len = 0;
    this.put = function (c) {
      if (c === null || c === undefined) return;
      if (len === cur.length) {
        chunks.push(cur);
        cur = new Uint8Array(cur.length * 2);
        len = 0;
      }
      cur[len++] = c & 255;
    };
    this.bytes = function () {
      var total = len;
      for (var i = 0; i < chunks.length; i++) total += chunks[i].length;
      var out = new Uint8Array(total);
      var at = 0;
      for (var j = 0; j < chunks.length; j++) {
        out.set(chunks[j], at);
        at += chunks[j].length;
      }
      out.set(cur.subarray(0, len), at);
      return out;
    };
  }

  function putText(sink) {
    return function (text) {
      var b = new TextEncoder().encode(text + "\n");
      for (var i = 0; i < b.length; i++) sink.put(b[i]);
    };
  }

  function runKorva(createKorva, name, sourceBytes, options) {
    options = options || {};
    return new Promise(function (resolve, reject) {
      if (typeof createKorva !== "function") throw new TypeError("runKorva: createKorva is not a function");
      if (typeof name !== "string" || name === "" || /[\/\0]/.test(name)) {
        throw new TypeError("runKorva: the name must be a plain file name");
      }
      if (!(sourceBytes instanceof Uint8Array)) throw new TypeError("runKorva: the source must be a Uint8Array");

      var fresh = options.compileOnce === false;
      var stdout = new ByteSink();
      var stderr = new ByteSink();
      var failed = null;
      var instance = instanceOf(
        createKorva,
        fresh,
        {
          // The console output, byte for byte, through the standard output's
          // device: print, which emscripten would give each line decoded as
          // UTF-8, gets only what the module's own glue prints.
          stdout: stdout.put,
          stderr: stderr.put,
          print: putText(stdout),
          printErr: putText(stderr),
        },
        function (e) {
          failed = e;
          reject(e);
        }
      );

      createKorva(instance).then(function (K) {
        if (failed) return;
        var FS = K.FS;
        FS.mkdir("/run");
        FS.chdir("/run");
        FS.writeFile(name + ".asm", sourceBytes);
        var status;
        try {
          status = K.callMain([name]);
        } catch (e) {
          reject(e);
          return;
        }
        var files = {};
        [name + ".hex", name + ".prn", "korverr.tmp", "korvfin.tmp"].forEach(function (f) {
          var st;
          try {
            st = FS.stat(f);
          } catch (e) {
            return;
          }
          if (FS.isFile(st.mode)) files[f] = FS.readFile(f);
        });
        var out = stdout.bytes();
        resolve({
          status: status,
          stdout: decodeUtf8(out),
          stdoutBytes: out,
          stderr: decodeUtf8(stderr.bytes()),
          files: files,
        });
      }, reject);
    });
  }

  // The settings of an instance of the module: nothing runs at its start, it
  // has no standard input, an exit() in it (a run's end, korva's fatal error)
  // throws out of the call that made it, never ending the process or the
  // worker, and it is made from the compiled module of createKorva (compiled
  // afresh with fresh). io: its output's handlers; fail(e): it could not be
  // instantiated.
  function instanceOf(createKorva, fresh, io, fail) {
    var instance = {
      noInitialRun: true,
      arguments: [],
      thisProgram: "korva",
      stdin: function () {
        return null;
      },
      quit: function (status, toThrow) {
        throw toThrow;
      },
      instantiateWasm: function (imports, receive) {
        try {
          compiledModule(createKorva, instance, fresh)
            .then(function (mod) {
              return WebAssembly.instantiate(mod, imports).then(function (inst) {
                receive(inst, mod);
              });
            })
            .catch(fail);
        } catch (e) {
          fail(e);
        }
        return {};
      },
    };
    for (var k in io) instance[k] = io[k];
    return instance;
  }

  function openReaders(createKorva) {
    return new Promise(function (resolve, reject) {
      var out = [];
      var keep = function (text) {
        out.push(text);
      };
      createKorva(instanceOf(createKorva, false, { print: keep, printErr: keep }, reject)).then(function (K) {
        resolve(new Readers(K, out));
      }, reject);
    });
  }

  // The slots of web/wasm/readers.h.
  var NAME = 0, SOURCE = 1, CONSOLE = 2, LISTING = 3, HEX = 4, DIR = 5;

  function Readers(K, out) {
    this.dead = false;
    var self = this;
    var names = [];
    var fields = [];
    for (var t = 0; t < K._kv_tables(); t++) {
      names.push(K.UTF8ToString(K._kv_table_name(t)));
      fields.push(K.UTF8ToString(K._kv_table_fields(t)).split(","));
    }
    function input(slot, bytes) {
      var at = K._kv_input(slot, bytes.length);
      K.HEAPU8.set(bytes, at);
    }
    function tables() {
      var all = {};
      for (var t = 0; t < names.length; t++) {
        var n = K._kv_table_rows(t);
        var f = fields[t];
        var at = K._kv_table_data(t) >> 2;
        var heap = K.HEAP32;
        var columns = {};
        for (var c = 0; c < f.length; c++) {
          var col = (columns[f[c]] = new Int32Array(n));
          for (var r = 0, p = at + c; r < n; r++, p += f.length) col[r] = heap[p];
        }
        all[names[t]] = { fields: f, n: n, columns: columns };
      }
      var text = K._kv_text();
      return { tables: all, text: K.HEAPU8.slice(text, text + K._kv_text_size()) };
    }
    function read(call) {
      if (self.dead) throw new Error("korva's readers stopped before");
      out.length = 0;
      try {
        call();
        return tables();
      } catch (e) {
        self.dead = true;
        var said = out.length ? " (" + out[out.length - 1] + ")" : "";
        throw new Error("korva's readers stopped: " + ((e && e.message) || e) + said);
      }
    }
    var encoder = new TextEncoder();
    input(DIR, encoder.encode("/tmp/"));
    this.readRun = function (o) {
      return read(function () {
        input(NAME, encoder.encode(o.name + ".asm"));
        input(SOURCE, o.source);
        input(CONSOLE, o.console);
        input(LISTING, o.listing);
        input(HEX, o.hex);
        K._kv_read_run(o.exited === false ? 0 : 1, o.status);
      });
    };
    this.readStatements = function (source) {
      return read(function () {
        input(SOURCE, source);
        K._kv_read_statements();
      });
    };
    this.constants = function () {
      return read(function () {
        K._kv_read_constants();
      });
    };
    this.readSource = function () {
      return read(function () {
        K._kv_read_source();
      });
    };
    this.setText = function (source) {
      return read(function () {
        input(SOURCE, source);
        K._kv_set_text();
      });
    };
    this.hover = function (line, col) {
      return read(function () {
        K._kv_hover(line, col);
      });
    };
    this.complete = function (line, col) {
      return read(function () {
        K._kv_complete(line, col);
      });
    };
  }

  return { runKorva: runKorva, openReaders: openReaders };
});
