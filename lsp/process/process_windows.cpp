// The Windows side of process.h: what process_posix.cpp does, with the
// system's own means.
//
// - Paths arrive and leave as UTF-8 (the application manifest makes UTF-8 the
//   code page, so korva's own file reading and the command line agree) and go
//   to the wide-character functions, '/' turned into '\'.
// - The private directory is a fresh directory in GetTempPath's directory whose
//   access list grants the server's user alone (what mode 0700 is on POSIX),
//   with a lock that tells a server that starts whether its server is gone
//   (see "the private directory" below).
// - A run is CreateProcess of korva with its standard handles (input and error
//   NUL, output console.out in the document's directory), detached from any
//   console, inside one job object that ends every run when the server's
//   process goes, however it goes. A stale run is ended by TerminateProcess
//   and waited for. The end of a run sets the wake event (a wait registered on
//   the process handle), where POSIX has SIGCHLD writing to a pipe.
// - Standard input and output are the raw handles, so no text mode stands
//   between the framing and the client. Anonymous pipes cannot be waited on:
//   one thread reads standard input and one writes standard output, and the
//   loop waits on their events, the wake event and nothing else. A client
//   that stops reading blocks only the writing thread.
// - The console's control events (Ctrl+C, Ctrl+Break, the console closing)
//   are the signals that end the server.
// - The heap needs no tuning: one_heap and give_back_memory do nothing.
#define _CRT_RAND_S // rand_s, the system's random numbers, for the directory's name
#include "process/process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace korva::lsp::process {

namespace {

// UTF-8 to UTF-16, '/' as '\'; "" for bytes that are not UTF-8 (a path that
// cannot be named is no path).
std::wstring wide(const std::string &s) {
    if (s.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                  static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                          &w[0], n);
    for (wchar_t &c : w)
        if (c == L'/') c = L'\\';
    return w;
}

std::string narrow(const std::wstring &w) {
    if (w.empty()) return std::string();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                  nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                          nullptr);
    return s;
}

// A file (not a directory) at path: what CreateProcess can be given.
bool is_file(const std::wstring &path) {
    DWORD a = path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A directory and everything in it; a link inside (a junction, a symbolic
// link) goes itself, never what it points to.
void rm_tree(const std::wstring &dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..") continue;
            std::wstring p = dir + L"\\" + n;
            const DWORD a = fd.dwFileAttributes;
            if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
                rm_tree(p);
            } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
                ::RemoveDirectoryW(p.c_str());
            } else {
                if (a & FILE_ATTRIBUTE_READONLY)
                    ::SetFileAttributesW(p.c_str(),
                                         a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
                ::DeleteFileW(p.c_str());
            }
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    ::RemoveDirectoryW(dir.c_str());
}

// Set when a run ends or wake() is called; the loop's wait ends on it.
HANDLE wake_event() {
    static const HANDLE h = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return h;
}

// Every run is in this job: when the server's process ends, however it ends,
// the system ends the runs with it.
HANDLE runs_job() {
    static const HANDLE job = [] {
        HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
        if (j) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
            li.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            ::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &li, sizeof li);
        }
        return j;
    }();
    return job;
}

struct Run {
    HANDLE process;
    HANDLE wait; // the registered wait that sets the wake event at its end
};
std::map<RunId, Run> g_runs; // the runs in flight, by process id (main thread only)

void CALLBACK on_run_end(PVOID, BOOLEAN) {
    ::SetEvent(wake_event());
}

// Takes the run out of the table and releases its handles; how it ended.
RunEnd reap(std::map<RunId, Run>::iterator it) {
    RunEnd e;
    DWORD code = 0;
    if (::GetExitCodeProcess(it->second.process, &code)) e.status = static_cast<int>(code);
    if (it->second.wait) ::UnregisterWaitEx(it->second.wait, INVALID_HANDLE_VALUE);
    ::CloseHandle(it->second.process);
    g_runs.erase(it);
    return e;
}

// A security descriptor whose access list grants the process's user alone,
// inherited by everything made inside: null when it could not be built.
struct OwnerOnly {
    SECURITY_ATTRIBUTES sa{};
    SECURITY_DESCRIPTOR sd{};
    std::vector<char> user, acl;

    SECURITY_ATTRIBUTES *get() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
        DWORD n = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &n);
        user.resize(n ? n : 1);
        bool ok = n && ::GetTokenInformation(token, TokenUser, user.data(), n, &n);
        ::CloseHandle(token);
        if (!ok) return nullptr;
        PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
        PACL a = reinterpret_cast<PACL>(acl.data());
        if (!::InitializeAcl(a, static_cast<DWORD>(acl.size()), ACL_REVISION) ||
            !::AddAccessAllowedAceEx(a, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                     FILE_ALL_ACCESS, sid) ||
            !::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&sd, TRUE, a, FALSE) ||
            !::SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return nullptr;
        sa.nLength = sizeof sa;
        sa.lpSecurityDescriptor = &sd;
        sa.bInheritHandle = FALSE;
        return &sa;
    }
};

} // namespace

// --- files ----------------------------------------------------------------------

namespace {

bool write_new(const std::string &path, const std::string &bytes, DWORD how, DWORD attributes) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a link at path is never followed.
    HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, how, attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD w = 0;
        ok = ::WriteFile(h, bytes.data() + done, chunk, &w, nullptr) && w > 0;
        done += w;
    }
    return ::CloseHandle(h) && ok;
}

} // namespace

bool write_file(const std::string &path, const std::string &bytes) {
    return write_new(path, bytes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
}

bool write_read_only(const std::string &path, const std::string &bytes) {
    // A read-only file cannot be replaced in place: the old one goes first.
    std::wstring w = wide(path);
    DWORD a = ::GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
        ::SetFileAttributesW(w.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    ::DeleteFileW(w.c_str());
    return write_new(path, bytes, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
}

std::string read_output(const std::string &path) {
    std::string s;
    HANDLE h = ::CreateFileW(
        wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return s;
    // One read of the whole file where its size is known.
    LARGE_INTEGER size{};
    std::size_t known = ::GetFileSizeEx(h, &size) && size.QuadPart > 0
                            ? static_cast<std::size_t>(size.QuadPart)
                            : 0;
    s.resize(known + 4096);
    std::size_t have = 0;
    for (;;) {
        if (have == s.size()) s.resize(s.size() * 2);
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(s.size() - have, 1u << 30)), got = 0;
        if (!::ReadFile(h, &s[have], want, &got, nullptr) || got == 0) break;
        have += got;
    }
    s.resize(have);
    ::CloseHandle(h);
    return s;
}

void remove_file(const std::string &path) {
    ::DeleteFileW(wide(path).c_str());
}

// --- the private directory ------------------------------------------------------

// A file cannot go while it is open, and korva's statement reader, in the
// server's own process, holds the file it reads until its reading ends: a
// server that ends during a reading, or that is ended from outside
// (TerminateProcess), cannot remove all of its directory. So each private
// directory holds a lock file that its server keeps open, without letting
// anyone delete it, as long as it lives; a server that starts removes every
// directory of the temporary directory whose lock can be deleted: its server
// is gone.
namespace {

const wchar_t kLock[] = L"korva-lsp.lock";

// A private directory that is not gone yet: its lock, held open.
struct Held {
    std::wstring dir;
    HANDLE lock;
};
std::map<const PrivateDir *, Held> g_held;

// The directories of the servers that are gone.
void remove_abandoned(const std::wstring &base) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((base + L"korva-lsp.*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const DWORD a = fd.dwFileAttributes;
        if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        std::wstring dir = base + fd.cFileName;
        if (::DeleteFileW((dir + L"\\" + kLock).c_str())) rm_tree(dir);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
}

} // namespace

PrivateDir::PrivateDir() {
    DWORD n = ::GetTempPathW(0, nullptr);
    std::wstring wbase(n, L'\0');
    if (n == 0 || (n = ::GetTempPathW(n, &wbase[0])) == 0 || n >= wbase.size()) return;
    wbase.resize(n);
    if (wbase.back() != L'\\' && wbase.back() != L'/') wbase += L'\\';
    remove_abandoned(wbase);
    const std::string base = narrow(wbase);
    OwnerOnly owner;
    SECURITY_ATTRIBUTES *sa = owner.get();
    // A name no one can guess; CreateDirectory fails on a name that is taken,
    // so the directory is always the server's own (as mkdtemp makes it).
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string d = base + "korva-lsp.";
        for (int k = 0; k < 6; ++k) {
            unsigned r = 0;
            if (rand_s(&r) != 0) r = ::GetTickCount() * 2654435761u + static_cast<unsigned>(k);
            d += letters[r % (sizeof letters - 1)];
        }
        if (::CreateDirectoryW(wide(d).c_str(), sa)) {
            HANDLE lock =
                ::CreateFileW((wide(d) + L"\\" + kLock).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (lock == INVALID_HANDLE_VALUE) {
                ::RemoveDirectoryW(wide(d).c_str());
                return;
            }
            g_held[this] = {wide(d), lock};
            root_ = d;
            return;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
}

PrivateDir::~PrivateDir() {
    remove_all();
}

void PrivateDir::remove_all() {
    root_.clear();
    auto held = g_held.find(this);
    if (held == g_held.end()) return;
    const std::wstring &w = held->second.dir;
    rm_tree(w); // all but the lock, and a file that is still open
    rm_tree(w); // a file made while it went
    // When only the lock is left, it goes last. Otherwise it stays held: the
    // destructor tries again, and once the process has ended the next server
    // to start removes what is left.
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((w + L"\\*").c_str(), &fd);
    bool others = false;
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            others = others || (n != L"." && n != L".." && n != kLock);
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    if (others) return;
    ::CloseHandle(held->second.lock);
    ::DeleteFileW((w + L"\\" + kLock).c_str());
    ::RemoveDirectoryW(w.c_str());
    g_held.erase(held);
}

std::string PrivateDir::new_dir(const std::string &name) {
    if (root_.empty()) return "";
    std::string d = root_ + "/" + (name.empty() ? "d" + std::to_string(++next_) : name);
    // Its access list is the private directory's, inherited.
    if (!::CreateDirectoryW(wide(d).c_str(), nullptr)) return "";
    return d;
}

void PrivateDir::remove_dir(const std::string &dir) {
    if (!dir.empty() && !root_.empty() && dir.compare(0, root_.size() + 1, root_ + "/") == 0)
        rm_tree(wide(dir));
}

// --- finding korva ----------------------------------------------------------------

KorvaSearch find_korva(const std::string &override_path) {
    KorvaSearch s;
    // A candidate: found when it names a file; its absolute name, as the run
    // starts in the document's directory.
    auto found = [&s](const std::string &cand) {
        s.looked.push_back(cand);
        std::wstring w = wide(cand);
        if (w.empty()) return false;
        DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
        if (n == 0) return false;
        std::wstring full(n, L'\0');
        n = ::GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
        full.resize(n);
        if (!is_file(full)) return false;
        s.found = narrow(full);
        return true;
    };
    auto has_exe = [](const std::string &p) {
        return p.size() >= 4 && _stricmp(p.c_str() + p.size() - 4, ".exe") == 0;
    };
    if (!override_path.empty()) {
        // As Windows starts a program: the name as it is, then with .exe.
        if (!found(override_path) && !has_exe(override_path)) found(override_path + ".exe");
        return s;
    }
    std::wstring self(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
    if (n > 0 && n < self.size()) {
        self.resize(n);
        std::string me = narrow(self);
        if (found(me.substr(0, me.find_last_of("\\/") + 1) + "korva.exe")) return s;
    }
    DWORD len = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring wpath(len, L'\0');
    if (len) wpath.resize(::GetEnvironmentVariableW(L"PATH", &wpath[0], len));
    std::string p = narrow(wpath);
    std::size_t at = 0;
    while (at <= p.size()) {
        std::size_t semi = p.find(';', at);
        std::string dir = p.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
            dir = dir.substr(1, dir.size() - 2);
        // Absolute only: a drive and a slash, or a share (\\server\share).
        const bool drive = dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) &&
                           dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
        const bool share = dir.size() >= 3 && (dir[0] == '\\' || dir[0] == '/') &&
                           (dir[1] == '\\' || dir[1] == '/');
        if (drive || share) {
            if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
            if (found(dir + "korva.exe")) return s;
        }
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    return s;
}

// --- runs -----------------------------------------------------------------------

RunId start_korva(const std::string &korva, const std::string &dir, const std::string &name) {
    // The only handles the run inherits: the server's own standard handles
    // are not inheritable (Channel), and the main thread alone starts runs.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE err = ::CreateFileW(L"NUL", GENERIC_WRITE, share, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE out = ::CreateFileW(wide(dir + "/console.out").c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    PROCESS_INFORMATION pi{};
    bool ok =
        in != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE;
    if (ok) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
        // NAME holds letters, digits, '_' and '-' only: nothing to quote.
        std::wstring cmd = L"korva " + wide(name);
        std::wstring cwd = wide(dir);
        // Suspended until it is in the job. Detached: korva needs no console
        // (its standard handles are files), so none is made for it, no
        // window and no console host process, and the console's Ctrl+C
        // reaches the server alone.
        ok = ::CreateProcessW(wide(korva).c_str(), &cmd[0], nullptr, nullptr, TRUE,
                              CREATE_SUSPENDED | DETACHED_PROCESS, nullptr, cwd.c_str(), &si,
                              &pi) != 0;
    }
    for (HANDLE h : {in, err, out})
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (!ok) return -1;
    if (HANDLE job = runs_job()) ::AssignProcessToJobObject(job, pi.hProcess);
    ::ResumeThread(pi.hThread);
    ::CloseHandle(pi.hThread);
    Run r{pi.hProcess, nullptr};
    if (!::RegisterWaitForSingleObject(&r.wait, pi.hProcess, on_run_end, nullptr, INFINITE,
                                       WT_EXECUTEONLYONCE))
        r.wait = nullptr; // (the loop sees its end at a later tick, the time limit's at the latest)
    RunId id = static_cast<RunId>(pi.dwProcessId);
    g_runs[id] = r;
    return id;
}

RunState poll_run(RunId run, RunEnd &end) {
    auto it = g_runs.find(run);
    if (it == g_runs.end()) return RunState::Lost;
    if (::WaitForSingleObject(it->second.process, 0) != WAIT_OBJECT_0) return RunState::Running;
    end = reap(it);
    return RunState::Ended;
}

RunEnd wait_run(RunId run) {
    auto it = g_runs.find(run);
    if (it == g_runs.end()) return RunEnd{};
    ::WaitForSingleObject(it->second.process, INFINITE);
    return reap(it);
}

void kill_run(RunId run) {
    auto it = g_runs.find(run);
    if (it == g_runs.end()) return;
    ::TerminateProcess(it->second.process, 1);
    ::WaitForSingleObject(it->second.process, INFINITE);
    reap(it);
}

// --- memory ---------------------------------------------------------------------

void one_heap() {}

void give_back_memory() {}

// --- the channel to the client ----------------------------------------------------

namespace {

// The standard handles and the two threads that read and write them. Never
// freed: the threads may still be in a read or a write when the process ends.
struct Stdio {
    HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
    // Standard input: the reading thread fills buf while `want` is set and sets
    // `ready` while buf holds bytes or the input has ended.
    HANDLE want = nullptr, ready = nullptr;
    std::vector<char> buf = std::vector<char>(65536);
    DWORD have = 0, at = 0;
    bool ended = false;
    // Standard output: the writing thread writes `pending` once `go` is set,
    // then sets `idle`.
    HANDLE go = nullptr, idle = nullptr;
    std::string pending;
    std::atomic<bool> failed{false};
    ULONGLONG handed_at = 0; // when the writing thread last took bytes (GetTickCount64)
};

Stdio *g_io = nullptr;
std::atomic<bool> g_term{false};
HANDLE g_gone = nullptr; // set when the Channel has cleaned up

void read_input(Stdio *io) {
    for (;;) {
        ::WaitForSingleObject(io->want, INFINITE);
        DWORD got = 0;
        BOOL ok =
            ::ReadFile(io->in, io->buf.data(), static_cast<DWORD>(io->buf.size()), &got, nullptr);
        io->at = 0;
        io->have = ok ? got : 0;
        io->ended = !ok || got == 0;
        ::SetEvent(io->ready);
        if (io->ended) return;
    }
}

void write_output(Stdio *io) {
    for (;;) {
        ::WaitForSingleObject(io->go, INFINITE);
        const char *p = io->pending.data();
        std::size_t left = io->pending.size();
        while (left > 0) {
            DWORD w = 0;
            if (!::WriteFile(io->out, p, static_cast<DWORD>(left), &w, nullptr)) {
                io->failed = true;
                break;
            }
            p += w;
            left -= w;
        }
        ::SetEvent(io->idle);
        if (io->failed) return;
    }
}

BOOL WINAPI on_console_event(DWORD type) {
    g_term = true;
    ::SetEvent(wake_event());
    // When the console closes, the process ends as soon as this returns: the
    // runs and the private directory go first.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        ::WaitForSingleObject(g_gone, 4000);
    return TRUE;
}

} // namespace

Channel::Channel() {
    Stdio *io = new Stdio;
    io->in = ::GetStdHandle(STD_INPUT_HANDLE);
    io->out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // A run must not hold the client's pipes open.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = ::GetStdHandle(which);
        if (h && h != INVALID_HANDLE_VALUE) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    io->want = ::CreateEventW(nullptr, FALSE, TRUE, nullptr);
    io->ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    io->go = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    io->idle = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    g_gone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_io = io;
    std::thread(read_input, io).detach();
    std::thread(write_output, io).detach();
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

Channel::~Channel() {
    // What the writing thread holds goes to the client while it reads, for a
    // second at most since it took it (not after a signal): a client that
    // stopped reading long ago holds up nothing.
    ULONGLONG since = ::GetTickCount64() - g_io->handed_at;
    if (!g_term && since < 1000)
        ::WaitForSingleObject(g_io->idle, static_cast<DWORD>(1000 - since));
    ::SetEvent(g_gone);
}

Events Channel::wait(int timeout_ms, bool want_output) {
    Events ev;
    HANDLE hs[3] = {g_io->ready, wake_event(), g_io->idle};
    DWORD r = ::WaitForMultipleObjects(want_output ? 3 : 2, hs, FALSE,
                                       timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    ev.input = ::WaitForSingleObject(g_io->ready, 0) == WAIT_OBJECT_0;
    // (the wake event resets itself as a wait ends on it)
    ev.woken = r == WAIT_OBJECT_0 + 1 || ::WaitForSingleObject(wake_event(), 0) == WAIT_OBJECT_0;
    ev.output = want_output && ::WaitForSingleObject(g_io->idle, 0) == WAIT_OBJECT_0;
    ev.term = g_term;
    return ev;
}

long Channel::read(char *buf, std::size_t n) {
    Stdio *io = g_io;
    if (::WaitForSingleObject(io->ready, 0) != WAIT_OBJECT_0) return -1;
    if (io->ended) return 0;
    std::size_t k = std::min<std::size_t>(n, io->have - io->at);
    std::memcpy(buf, io->buf.data() + io->at, k);
    io->at += static_cast<DWORD>(k);
    if (io->at == io->have) {
        ::ResetEvent(io->ready);
        ::SetEvent(io->want);
    }
    return static_cast<long>(k);
}

long Channel::write(const char *data, std::size_t n) {
    Stdio *io = g_io;
    if (::WaitForSingleObject(io->idle, 0) != WAIT_OBJECT_0) return 0;
    if (io->failed) return -1;
    std::size_t k = std::min<std::size_t>(n, 1u << 20);
    io->pending.assign(data, k);
    io->handed_at = ::GetTickCount64();
    ::ResetEvent(io->idle);
    ::SetEvent(io->go);
    return static_cast<long>(k);
}

void wake() {
    ::SetEvent(wake_event());
}

bool Channel::terminated() const {
    return g_term;
}

} // namespace korva::lsp::process
