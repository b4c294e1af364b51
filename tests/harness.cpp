#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace korvatest {

static void remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != "..") remove_tree(path + "/" + name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/korvatest-XXXXXX";
    char *p = mkdtemp(tmpl);
    if (!p) std::abort();
    path = p;
}

TempDir::~TempDir() {
    remove_tree(path);
}

void TempDir::write(const std::string &rel, const std::string &bytes) const {
    for (std::string::size_type i = rel.find('/'); i != std::string::npos; i = rel.find('/', i + 1))
        mkdir(at(rel.substr(0, i)).c_str(), 0755);
    std::ofstream f(at(rel), std::ios::binary);
    f << bytes;
}

std::string Result::file(const std::string &rel) const {
    auto it = files.find(rel);
    return it == files.end() ? std::string() : it->second;
}

std::string file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

static void collect(const std::string &root, const std::string &rel,
                    std::map<std::string, std::string> &files) {
    std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string r = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (lstat((root + "/" + r).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            collect(root, r, files);
        else if (S_ISREG(st.st_mode))
            files[r] = file_bytes(root + "/" + r);
    }
    closedir(d);
}

Result run_korva(const TempDir &dir, const std::vector<std::string> &args) {
    Result run;
    std::string outpath = dir.path + "/../" + dir.path.substr(dir.path.rfind('/') + 1) + ".out";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(127);
        alarm(120); /* a hang ends as a signal, which fails the test */
        int fd = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(127);
        dup2(fd, 1);
        close(fd);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(KORVA_BINARY));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(KORVA_BINARY, argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    run.out = file_bytes(outpath);
    unlink(outpath.c_str());
    collect(dir.path, "", run.files);
    return run;
}

Result assemble(const std::string &source) {
    TempDir dir;
    dir.write("prog.asm", source);
    return run_korva(dir, {"prog"});
}

std::string on_device(const std::string &body, const std::string &device) {
    return ".DEVICE " + device + "\n" + body + "\tEND\n";
}

std::string crlf(const std::string &text) {
    std::string s;
    for (char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

static unsigned hexval(const std::string &s, std::size_t at) {
    return static_cast<unsigned>(std::stoul(s.substr(at, 2), nullptr, 16));
}

// Splits hex text into records, checks each, and calls add(address, byte).
template <class F> static void for_each_data(const std::string &hex, F add) {
    std::istringstream in(hex);
    std::string rec;
    while (std::getline(in, rec)) {
        if (!rec.empty() && rec.back() == '\r') rec.pop_back();
        if (rec.empty()) continue;
        if (rec[0] != ':' || rec.size() < 11 || rec.size() % 2 == 0) {
            ADD_FAILURE() << "malformed hex record: " << rec;
            return;
        }
        unsigned n = hexval(rec, 1), addr = hexval(rec, 3) * 256 + hexval(rec, 5);
        unsigned type = hexval(rec, 7), sum = 0;
        if (rec.size() != 11 + 2 * n) {
            ADD_FAILURE() << "wrong length: " << rec;
            return;
        }
        for (std::size_t i = 1; i + 1 < rec.size(); i += 2)
            sum += hexval(rec, i);
        EXPECT_EQ(sum % 256, 0u) << "bad checksum: " << rec;
        if (type == 0)
            for (unsigned k = 0; k < n; k++)
                add((addr + k) & 0xFFFF, hexval(rec, 9 + 2 * k));
    }
}

std::map<unsigned, unsigned> hex_map(const std::string &hex) {
    std::map<unsigned, unsigned> m;
    for_each_data(hex, [&](unsigned a, unsigned b) { m[a] = b; });
    return m;
}

std::vector<unsigned> hex_bytes(const std::string &hex) {
    std::vector<unsigned> v;
    for_each_data(hex, [&](unsigned, unsigned b) { v.push_back(b); });
    return v;
}

std::string hex_string(const std::vector<unsigned> &bytes) {
    std::string s;
    char pair[4];
    for (unsigned b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        if (!s.empty()) s += ' ';
        s += pair;
    }
    return s;
}

std::string error_letters(const std::string &out) {
    std::string letters;
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l)) {
        if (l.compare(0, 6, "ERROR ") != 0) continue;
        std::string::size_type p = l.find(": ", l.find(" - line "));
        if (p != std::string::npos && p + 2 < l.size()) letters += l[p + 2];
    }
    return letters;
}

std::vector<std::string> text_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::vector<std::string> listing_rows(const std::string &prn) {
    std::vector<std::string> rows;
    std::string cur;
    for (std::size_t i = 0; i < prn.size(); i++) {
        if (prn[i] == '\r' && i + 1 < prn.size() && prn[i + 1] == '\n') {
            rows.push_back(cur);
            cur.clear();
            i++;
        } else {
            cur += prn[i];
        }
    }
    if (!cur.empty()) rows.push_back(cur);
    return rows;
}

Shell shell(const std::string &cmd) {
    Shell r{-1, ""};
    if (FILE *p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::size_t n = fread(buf, 1, sizeof buf, p))
            r.out.append(buf, n);
        r.status = pclose(p);
    }
    return r;
}

bool have_tool(const std::string &tool) {
    return shell("command -v " + tool).status == 0;
}

std::vector<std::string> files_ending(const std::string &dir, const std::string &ext) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::pair<std::string, std::string>> symbol_entries(const std::string &prn) {
    std::vector<std::pair<std::string, std::string>> list;
    std::string::size_type from = prn.find("\f\r\n"), to = prn.rfind('\f');
    if (from == std::string::npos || to <= from) return list;
    std::string text = prn.substr(from + 3, to - from - 3), entry;
    for (std::size_t i = 0; i <= text.size(); i++) {
        char c = i < text.size() ? text[i] : '\t';
        if (c != '\t' && c != '\r' && c != '\n') {
            entry += c;
            continue;
        }
        if (entry.size() >= 7) {
            std::string name = entry.substr(7);
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
            list.emplace_back(name, entry.substr(0, 4));
        }
        entry.clear();
    }
    return list;
}

} // namespace korvatest
