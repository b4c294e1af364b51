// The global assembler state, declared once.
#include "state.h"

#include <cstring>

namespace korva {

int pass;
word pc;
word address;
word bytes;
word obj[OBJ_SIZE];
int listhex;
int eject;
int forwd;
char errcode = ' ';
std::uint32_t errors;
int cnt_line;
char line[LINE_SIZE];
int line_len = -1;
char label[LINE_SIZE - 1];
const OPCODE *opcod;
TOKEN token;
int set_zev;
ZEV zev;
int done;
int PSUEDO_flag;
TEXTFILE *source;
TEXTFILE *filestk[4];
int filesp;
std::string arv, arl, arh;
std::string tempdir;
word pagelen;
char title[LINE_SIZE - 1];
SYMBOL *sroot;
int index;
word addr_array[ADDR_SIZE];

int keep_words;
std::vector<WORD_READ> words_read;
std::vector<VALUE_READ> values_read;
std::string words_text;
std::size_t values_at_error;
int label_defined;

void keep_word(int kind, const char *text, word attr, word valu, int bad) {
    std::size_t len = std::strlen(text);
    words_read.push_back({kind, attr, valu, bad, static_cast<std::uint32_t>(words_text.size()),
                          static_cast<std::uint32_t>(len)});
    words_text.append(text, len);
    words_text.push_back('\0');
}

void keep_value(word value, int bad) {
    values_read.push_back({value, bad});
}

LIMIT_READ limit_broken;

// Only for the line's first error, which is the one korva reports.
void keep_limit(int kind, word value, word low, word high) {
    if (keep_words && errcode == ' ') limit_broken = {kind, value, low, high};
}

void reset_state() {
    pass = 0;
    pc = address = bytes = 0;
    std::memset(obj, 0, sizeof obj);
    listhex = eject = forwd = 0;
    errcode = ' ';
    errors = 0;
    cnt_line = 0;
    std::memset(line, 0, sizeof line);
    line_len = -1;
    std::memset(label, 0, sizeof label);
    opcod = nullptr;
    std::memset(&token, 0, sizeof token);
    set_zev = 0;
    zev = ZEV{0, 0, 0};
    done = 0;
    PSUEDO_flag = 0;
    source = nullptr;
    for (TEXTFILE *&f : filestk) f = nullptr;
    filesp = 0;
    arv.clear();
    arl.clear();
    arh.clear();
    tempdir.clear();
    pagelen = 0;
    title[0] = '\0';
    sroot = nullptr;
    index = 0;
    std::memset(addr_array, 0, sizeof addr_array);
    keep_words = 0;
    words_read.clear();
    values_read.clear();
    words_text.clear();
    values_at_error = 0;
    label_defined = 0;
    limit_broken = LIMIT_READ{};
}

} // namespace korva
