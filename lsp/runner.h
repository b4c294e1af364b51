// Running korva: the server's private temporary directory, one subdirectory
// per document, and the korva processes started there (fork/exec with an
// argument vector, never a shell).
#ifndef KORVA_LSP_RUNNER_H
#define KORVA_LSP_RUNNER_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace korva::lsp {

// Where korva was looked for, in order, and what was found ("" when nothing).
struct KorvaSearch {
    std::string found;
    std::vector<std::string> looked;
};
KorvaSearch find_korva(const std::string &override_path);

class Workspace {
  public:
    Workspace();  // creates the private directory (mode 0700)
    ~Workspace(); // removes it with everything in it
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;
    bool ok() const { return !root_.empty(); }
    const std::string &root() const { return root_; }
    std::string new_dir(); // a fresh subdirectory for a document
    void remove_dir(const std::string &dir);
    void remove_all();

  private:
    std::string root_;
    unsigned next_ = 0;
};

// A korva process writing into dir: started with NAME, its standard output
// going to dir/console.out.
pid_t start_korva(const std::string &korva, const std::string &dir, const std::string &name);

// Ends a run: SIGKILL and waitpid.
void kill_run(pid_t pid);

bool write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path, bool *ok = nullptr);

// The file name korva gets: the URI's base name without its extension,
// restricted to letters, digits, '-' and '_' (at most 40), or "doc".
std::string safe_name(const std::string &uri);

} // namespace korva::lsp

#endif
