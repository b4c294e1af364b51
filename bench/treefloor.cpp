// The floor that the symbol tree sets: builds a plain unbalanced binary tree
// (byte-wise name order, one calloc'd node per name, as korva's table) from the
// EQU names of a workload in file order, then searches every name once more.
//
//   treefloor FILE.asm [prefix]
//
// prints "names N build S search S". With "prefix" the nodes carry the first
// eight bytes of the name as a big-endian integer and compare that before the
// rest of the name: the same tree, the same order, fewer cache lines per step.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Node {
    std::uint16_t attr, valu;
    Node *left, *right;
    char *name;
};

struct PNode {
    std::uint64_t key; // first eight bytes, big-endian, NUL-padded
    Node *unused;
    PNode *left, *right;
    char name[1];
};

std::uint64_t key_of(const char *s) {
    std::uint64_t k = 0;
    int i = 0;
    for (; i < 8 && s[i]; i++)
        k = (k << 8) | static_cast<unsigned char>(s[i]);
    for (; i < 8; i++)
        k <<= 8;
    return k;
}

Node *root;
PNode *proot;

Node *insert(const char *nam) {
    Node **link = &root;
    while (*link) {
        int i = std::strcmp(nam, (*link)->name);
        if (i == 0) return *link;
        link = i < 0 ? &(*link)->left : &(*link)->right;
    }
    std::size_t len = std::strlen(nam);
    Node *n = static_cast<Node *>(std::calloc(1, sizeof(Node) + len + 1));
    n->name = reinterpret_cast<char *>(n + 1);
    std::memcpy(n->name, nam, len + 1);
    return *link = n;
}

Node *find(const char *nam) {
    for (Node *n = root; n;) {
        int i = std::strcmp(nam, n->name);
        if (i == 0) return n;
        n = i < 0 ? n->left : n->right;
    }
    return nullptr;
}

int pcompare(std::uint64_t k, const char *nam, const PNode *n) {
    if (k != n->key) return k < n->key ? -1 : 1;
    if (std::strlen(nam) < 8) return 0; // the key held the whole name (names are unique)
    return std::strcmp(nam + 8, n->name + 8);
}

PNode *pinsert(const char *nam) {
    std::uint64_t k = key_of(nam);
    PNode **link = &proot;
    while (*link) {
        int i = pcompare(k, nam, *link);
        if (i == 0) return *link;
        link = i < 0 ? &(*link)->left : &(*link)->right;
    }
    std::size_t len = std::strlen(nam);
    PNode *n = static_cast<PNode *>(std::calloc(1, sizeof(PNode) + len + 1));
    n->key = k;
    std::memcpy(n->name, nam, len + 1);
    return *link = n;
}

PNode *pfind(const char *nam) {
    std::uint64_t k = key_of(nam);
    for (PNode *n = proot; n;) {
        int i = pcompare(k, nam, n);
        if (i == 0) return n;
        n = i < 0 ? n->left : n->right;
    }
    return nullptr;
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: treefloor FILE.asm [prefix]\n");
        return 2;
    }
    bool prefix = argc > 2 && std::strcmp(argv[2], "prefix") == 0;
    std::ifstream in(argv[1]);
    std::vector<std::string> names;
    std::string ln;
    while (std::getline(in, ln)) {
        std::size_t sp = ln.find_first_of(" \t");
        if (sp == std::string::npos || sp == 0 || ln[0] == ';' || ln[0] == '.') continue;
        std::size_t e = ln.find_first_not_of(" \t", sp);
        if (e != std::string::npos && ln.compare(e, 3, "EQU") == 0)
            names.push_back(ln.substr(0, sp));
    }
    double t0 = now();
    for (const std::string &n : names)
        prefix ? (void)pinsert(n.c_str()) : (void)insert(n.c_str());
    double t1 = now();
    std::size_t found = 0;
    for (const std::string &n : names)
        found += prefix ? pfind(n.c_str()) != nullptr : find(n.c_str()) != nullptr;
    double t2 = now();
    std::printf("names %zu build %.3f search %.3f%s\n", names.size(), t1 - t0, t2 - t1,
                found == names.size() ? "" : " (names missing!)");
    return found == names.size() ? 0 : 1;
}
