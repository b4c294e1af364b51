// The server's side of the operating system, and all of it: the private
// temporary directory, the files of a run, finding korva, starting, ending and
// reaping korva runs, and the channel to the client (standard input and
// output, the signals that end the server, waiting for any of them). The
// rest of the server makes no system call; process_posix.cpp is the POSIX
// side of this interface, process_windows.cpp the Windows side.
#ifndef KORVA_LSP_PROCESS_PROCESS_H
#define KORVA_LSP_PROCESS_PROCESS_H

#include <cstddef>
#include <string>
#include <vector>

namespace korva::lsp::process {

// --- files ----------------------------------------------------------------------
// Writes bytes to path (created with mode 0600, a symbolic link refused).
bool write_file(const std::string &path, const std::string &bytes);
// Writes bytes to a new file at path that no one may write (mode 0400; what
// stood at path before is removed first), for a document the client shows.
bool write_read_only(const std::string &path, const std::string &bytes);
// The bytes of a file a run left, or "" when there is none.
std::string read_output(const std::string &path);
void remove_file(const std::string &path);

// --- the private directory ------------------------------------------------------
class PrivateDir {
  public:
    // Creates $TMPDIR/korva-lsp.XXXXXX (mode 0700; /tmp without TMPDIR); on
    // Windows korva-lsp.XXXXXX in GetTempPath's folder, open to the user alone.
    PrivateDir();
    ~PrivateDir(); // removes it with everything in it
    PrivateDir(const PrivateDir &) = delete;
    PrivateDir &operator=(const PrivateDir &) = delete;
    const std::string &path() const { return root_; }  // "" when it could not be made or is gone
    std::string new_dir(const std::string &name = ""); // a fresh subdirectory ("dN"), or ""
    void remove_dir(const std::string &dir);           // one of its subdirectories
    void remove_all();

  private:
    std::string root_;
    unsigned next_ = 0;
};

// --- finding korva ----------------------------------------------------------------
struct KorvaSearch {
    std::string found; // an absolute path, or "" when nothing was found
    std::vector<std::string> looked;
};
// override_path when given; else korva beside the server's own executable,
// then in each absolute directory of PATH.
KorvaSearch find_korva(const std::string &override_path);

// --- runs -----------------------------------------------------------------------
using RunId = long; // a run of korva in flight; -1 none

struct RunEnd {
    bool exited = true; // false: ended by a signal
    int status = 0;     // the exit status, or the signal's number
};

// Starts "korva NAME" in dir (no shell): standard input and error /dev/null,
// standard output dir/console.out. -1 when it could not be started.
RunId start_korva(const std::string &korva, const std::string &dir, const std::string &name);
enum class RunState { Running, Ended, Lost };
// Whether the run has ended (then reaped, and end says how).
RunState poll_run(RunId run, RunEnd &end);
RunEnd wait_run(RunId run);
void kill_run(RunId run); // ends it at once and reaps it

// --- memory ---------------------------------------------------------------------
// One heap for every thread of the server (where the C library keeps one per
// thread, the reader's readings, freed on the main thread, would hold pages of
// a heap of their own); called before a second thread starts.
void one_heap();
// Gives the heap's free pages back to the system (while a run of korva goes on,
// when the server has nothing else to do).
void give_back_memory();

// --- the channel to the client ----------------------------------------------------
struct Events {
    bool input = false;  // standard input has bytes or its end
    bool output = false; // standard output takes bytes
    bool woken = false;  // a run may have ended, or wake() was called
    bool term = false;   // SIGTERM, SIGINT or SIGHUP arrived (Windows: a console's Ctrl+C,
                         // Ctrl+Break or its closing)
};

// Ends a wait of the channel's from any thread (a reading is done).
void wake();

class Channel {
  public:
    Channel(); // takes the signals, makes standard output non-blocking
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
    // Waits until something happens or timeout_ms passes (-1: no limit);
    // want_output also waits for standard output to take bytes.
    Events wait(int timeout_ms, bool want_output);
    // Reads what standard input has: the count, 0 at its end, -1 for nothing now.
    long read(char *buf, std::size_t n);
    // Writes what standard output takes now: the count, -1 when the client is gone.
    long write(const char *data, std::size_t n);
    bool terminated() const; // a signal asked the server to end
};

} // namespace korva::lsp::process

#endif
