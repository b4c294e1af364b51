// The event loop on the client's channel (process.h): one thread waits on
// standard input, the runs' ends, the signals that end the server and, while
// output waits, on standard output taking bytes; it never waits on a run or
// on a client that stops reading.
#ifndef KORVA_LSP_SERVER_LOOP_H
#define KORVA_LSP_SERVER_LOOP_H

#include "server/server.h"

namespace korva::lsp {

// Serves the client on standard input and output; returns the process's exit
// status: 0 after shutdown and exit, 1 without shutdown, at the end of the
// input or after SIGTERM, SIGINT or SIGHUP.
int serve_stdio(Server &server);

} // namespace korva::lsp

#endif
