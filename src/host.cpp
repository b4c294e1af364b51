// The host layer: CR LF text files over the C library's streams, and paths.
#include "host.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <filesystem>
#include <system_error>
#endif

namespace korva {

// The length of an old regular file, or -1 when there is none (or the name is
// something else); and cutting a file to n bytes, 0 when done. On Windows the
// C library's own calls, which take the name in the code page that fopen
// takes it in (UTF-8, by the programs' manifest).
#ifdef _WIN32
static long long old_length(const std::string &path) {
    struct _stat64 st;
    if (_stat64(path.c_str(), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return st.st_size;
}

static int cut_file(const std::string &path, long long n) {
    int fd = _open(path.c_str(), _O_RDWR | _O_BINARY);
    if (fd < 0) return -1;
    int failed = _chsize_s(fd, n) != 0;
    if (_close(fd) != 0) failed = 1;
    return failed ? -1 : 0;
}
#else
static long long old_length(const std::string &path) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec); /* fails unless a regular file */
    return ec ? -1 : static_cast<long long>(size);
}

static int cut_file(const std::string &path, long long n) {
    std::error_code ec;
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(n), ec);
    return ec ? -1 : 0;
}
#endif

static TEXTFILE *text_open(const std::string &path, const char *mode, int writing) {
    std::FILE *fp = std::fopen(path.c_str(), mode);
    if (!fp) return nullptr;
    TEXTFILE *f = new (std::nothrow) TEXTFILE;
    if (!f) {
        std::fclose(fp);
        return nullptr;
    }
    f->fp = fp;
    f->eof = f->err = 0;
    f->writing = writing;
    f->pos = f->len = 0;
    f->over = 0;
    f->old_len = 0;
    f->handed = 0;
    f->path = path;
    if (writing) std::setvbuf(fp, nullptr, _IONBF, 0); /* buf is the only buffer */
    return f;
}

TEXTFILE *text_open_read(const std::string &path) { return text_open(path, "rb", 0); }

// Opens an old regular file to be written over as over says (cut to one byte
// first for OVER_CUT), or else creates or empties it.
static TEXTFILE *text_open_over(const std::string &path, int over) {
    long long size = old_length(path);
    if (size >= 0 && over == OVER_CUT && cut_file(path, 1) != 0) size = -1;
    if (size >= 0) {
        TEXTFILE *f = text_open(path, "r+b", 1);
        if (f) {
            f->over = over;
            f->old_len = over == OVER_IN_PLACE ? static_cast<std::size_t>(size) : 0;
            return f;
        }
    }
    return text_open(path, "wb", 1); /* new, not a regular file, or not to be opened so */
}

TEXTFILE *text_open_write(const std::string &path) { return text_open_over(path, OVER_CUT); }

TEXTFILE *text_open_rewrite(const std::string &path) { return text_open_over(path, OVER_IN_PLACE); }

void text_settle(TEXTFILE *f) {
    text_flush(f);
    std::size_t keep;
    if (f->over == OVER_CUT && f->handed == 0)
        keep = 0;
    else if (f->over == OVER_IN_PLACE && f->handed < f->old_len)
        keep = f->handed;
    else
        return;
    if (cut_file(f->path, static_cast<long long>(keep)) != 0) f->err = 1;
    f->old_len = keep;
}

TEXTFILE *text_open_append(const std::string &path) { return text_open(path, "ab", 1); }

int text_fill(TEXTFILE *f) {
    if (f->pos < f->len) return 1;
    if (f->eof) return 0;
    f->pos = 0;
    f->len = std::fread(f->buf, 1, sizeof f->buf, f->fp);
    if (f->len == 0) {
        if (std::ferror(f->fp)) f->err = 1;
        f->eof = 1;
        return 0;
    }
    return 1;
}

// The next raw byte, refilling the buffer; sets the indicators at the end.
static int raw_getc(TEXTFILE *f) { return text_fill(f) ? f->buf[f->pos++] : int{TEXT_EOF}; }

int text_getc_slow(TEXTFILE *f) {
    int c = raw_getc(f);
    if (c != '\r') return c;
    int next = raw_getc(f);
    if (next == '\n') return '\n'; /* CR LF reads as LF */
    if (next != TEXT_EOF) f->pos--; /* the byte stays in the buffer */
    return '\r';
}

int text_copy_to_lf(TEXTFILE *f, char *dst, std::size_t room, std::size_t *kept) {
    std::size_t k = 0;
    for (;;) {
        const unsigned char *b = f->buf + f->pos;
        std::size_t avail = f->len - f->pos;
        const unsigned char *lf = static_cast<const unsigned char *>(std::memchr(b, '\n', avail));
        std::size_t body = lf ? static_cast<std::size_t>(lf - b) : avail;
        std::size_t used = lf ? body + 1 : body;
        if (body > 0 && b[body - 1] == '\r') { /* CR LF reads as LF; a CR at the end waits */
            body--;
            if (!lf) used--;
        }
        std::size_t take = body < room - k ? body : room - k;
        std::memcpy(dst + k, b, take);
        k += take;
        f->pos += used;
        if (lf) {
            *kept = k;
            return '\n';
        }
        int c = text_getc_slow(f); /* refills, or folds the CR that waited */
        if (c == '\n' || c == TEXT_EOF) {
            *kept = k;
            return c;
        }
        if (k < room) dst[k++] = static_cast<char>(c);
    }
}

void text_rewind(TEXTFILE *f) {
    std::rewind(f->fp);
    f->pos = f->len = 0;
    f->eof = f->err = 0;
}

void text_flush(TEXTFILE *f) {
    if (f->len > 0 && std::fwrite(f->buf, 1, f->len, f->fp) != f->len) f->err = 1;
    f->handed += f->len;
    f->len = 0;
}

// Appends s to the buffer with every LF turned into CR LF.
void text_write(TEXTFILE *f, const char *s, std::size_t n) {
    while (n > 0) {
        if (sizeof f->buf - f->len < 3) text_flush(f); /* room for a byte and a CR LF */
        const char *lf = static_cast<const char *>(std::memchr(s, '\n', n));
        std::size_t run = lf ? static_cast<std::size_t>(lf - s) : n;
        std::size_t room = sizeof f->buf - f->len - 2;
        std::size_t take = run < room ? run : room;
        std::memcpy(f->buf + f->len, s, take);
        f->len += take;
        s += take;
        n -= take;
        if (take == run && lf) { /* the LF itself */
            f->buf[f->len++] = '\r';
            f->buf[f->len++] = '\n';
            s++;
            n--;
        }
    }
}

void text_puts(TEXTFILE *f, const char *s) { text_write(f, s, std::strlen(s)); }

void text_printf(TEXTFILE *f, const char *fmt, ...) {
    char small[512];
    std::va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        f->err = 1;
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        text_write(f, small, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0'); /* a long name in the output */
    va_start(ap, fmt);
    std::vsnprintf(&big[0], big.size(), fmt, ap);
    va_end(ap);
    text_write(f, big.data(), static_cast<std::size_t>(n));
}

int text_error(TEXTFILE *f) { return f->err || std::ferror(f->fp); }

int text_close(TEXTFILE *f) {
    if (f->writing) text_settle(f);
    int failed = text_error(f);
    if (std::fclose(f->fp) != 0) failed = 1;
    delete f;
    return failed ? -1 : 0;
}

// The length of a Windows path's drive part: 2 for a letter and a colon, else 0.
static std::string::size_type drive_length(const std::string &path) {
    if (path.size() < 2 || path[1] != ':') return 0;
    char c = path[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 2 : 0;
}

std::string path_directory(const std::string &path, int rule) {
    if (rule == PATHS_WINDOWS) {
        std::string::size_type sep = path.find_last_of("\\/");
        return sep == std::string::npos ? path.substr(0, drive_length(path))
                                        : path.substr(0, sep + 1);
    }
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string path_join(const std::string &dir, const char *name, int rule) {
    if (rule == PATHS_WINDOWS) {
        if (dir.size() > drive_length(dir) && dir.back() != '\\' && dir.back() != '/')
            return dir + '\\' + name;
        return dir + name;
    }
    if (!dir.empty() && dir.back() != '/') return dir + '/' + name;
    return dir + name;
}

int path_exists(const std::string &path) {
#ifdef _WIN32
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
#endif
}

} // namespace korva
