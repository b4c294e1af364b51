// The in-process fuzzing build's side of process.h for the runs of korva and
// the channel to the client (process_posix.cpp's part; the files, the private
// directory and the memory stay files_posix.cpp's, real files in a real
// directory). No process is started and no byte goes to the real standard
// input or output:
//
// - A run replays a recorded run of the real korva (record.py): the text the
//   server wrote for it is looked up by its bytes; when no recording holds
//   that text (an edit made it new), the recording whose text shares the
//   most with it, from its start and from its end, is replayed. Either way
//   the recorded console, listing and object file are written to the run's
//   directory as korva writes them, with its exit status, and the server
//   reads them back with its own code (read_output, korva's readers) as it
//   reads a real run. A nearest recording is the run of another text: the
//   server meets that whenever its korva is not the one it expects (the
//   client names the program in korvaPath), so its readers and features may
//   assume nothing of the outputs beyond their format.
// - How runs end can be set (Fate): as recorded, after some ticks of the
//   loop, cut short (as a full disk or a kill leaves the files), ended by a
//   signal, a silent exit status 255, or not started at all.
// - The channel serves what a Client gives, step by step, and hands it what
//   the server writes.
// - The server's clock passes only while it waits on the channel: a
//   millisecond a wait, the whole timeout when nothing happens (a Pause step
//   of the client's), so that timers cost no real time.
#ifndef KORVA_FUZZ_LSP_REPLAY_H
#define KORVA_FUZZ_LSP_REPLAY_H

#include <cstddef>
#include <string>
#include <vector>

namespace korva::lsp::replay {

// One run of the real korva on one text: how it ended and what it wrote.
struct Recording {
    std::string text;
    bool exited = true;
    int status = 0;
    std::string console;
    bool has_listing = false, has_hex = false;
    std::string listing, hex;
};

// Reads the file record.py wrote; false with problem set when it cannot.
bool load(const std::string &path, std::string &problem);
const std::vector<Recording> &recordings();
// The recording of text, else the nearest one (see above); -1 when there is none.
long find(const std::string &text);

struct Fate {
    enum Kind { Recorded, Cut, Signal, Silent, NotStarted };
    Kind kind = Recorded;
    unsigned ticks = 0;  // polls that find the run still running
    unsigned keep = 256; // Cut and Signal: each file keeps keep/256 of its bytes
    int signal = 9;
};
// How the runs that start from now on end.
void set_fate(const Fate &f);

// The client's side of a session.
struct Step {
    enum Kind { Bytes, Pause, Block, Unblock, Term };
    Kind kind = Bytes;
    std::string bytes; // Bytes: what the client sends
    std::string id;    // Bytes: the id (as JSON) of the request they hold, or ""
};
class Client {
  public:
    virtual ~Client() = default;
    // The next step, or false at the end of the session (the end of input).
    virtual bool next(Step &s) = 0;
    // A step's bytes have all been read by the server.
    virtual void delivered(const Step &) {}
    // Bytes the server wrote.
    virtual void received(const char *data, std::size_t n) = 0;
};

// How reads of the channel cut what the client sends.
enum class Pieces {
    Whole, // a step per read
    Burst, // every Bytes step up to the next other one, in one read
    Cut    // pieces of 1 to 61 bytes, so that frames arrive cut at every place
};

// Starts a session (before serve_stdio): no run alive, the fate as recorded.
// write_limit: the most bytes one write of the server's takes (0: all); Block
// steps take none until Unblock or the end of input.
void begin(Client &client, Pieces pieces, std::size_t write_limit);
// After serve_stdio: the runs still alive (none, unless the server left a
// korva process behind).
std::size_t end();

} // namespace korva::lsp::replay

#endif
