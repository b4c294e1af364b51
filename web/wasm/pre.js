// Put at the start of the module's factory (em++ --pre-js): gives the caller
// the module's own WebAssembly binary, which is inlined in korva.js, so that
// web/korva-run.js can compile it once and instantiate the compiled module
// afresh for every run (through Module.instantiateWasm). Called no earlier
// than instantiateWasm, when the binary's name has been set.
Module['korvaWasmBinary'] = function () {
  return getBinary(wasmBinaryFile);
};
