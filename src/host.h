// The host layer: text files whose line end is CR LF on disk and LF in the
// program, and the splitting of a path into its directory part, by the rule
// of the host the program is built for (POSIX or Windows).
#ifndef KORVA_HOST_H
#define KORVA_HOST_H

#include <cstddef>
#include <cstdio>
#include <string>

// Compiler hints where GCC or Clang gives them; other compilers build the
// same program without them.
#if defined(__GNUC__)
#define KORVA_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#define KORVA_ALWAYS_INLINE inline __attribute__((always_inline))
#define KORVA_PREFETCH(p) __builtin_prefetch(p)
#else
#define KORVA_PRINTF_LIKE(fmt, first)
#define KORVA_ALWAYS_INLINE inline
#define KORVA_PREFETCH(p) ((void)(p))
#endif

namespace korva {

enum { TEXT_EOF = -1 };

// The size of a file's buffer: what one system call reads or writes. 16 KiB,
// because the first touch of each page of a buffer costs a page fault, which
// costs about what three more calls cost, and most sources and listings are a
// few hundred KiB at most.
enum { TEXT_BUF_SIZE = 1 << 14 };

// How an old file is written over (TEXTFILE::over).
enum { OVER_CUT = 1, OVER_IN_PLACE = 2 };

// An open text file. Reading folds each CR LF pair into one LF (any other CR
// is an ordinary byte); writing turns every LF into CR LF. The end-of-file and
// error indicators follow the C library's: eof is set by a read that finds no
// byte, err by a read or write that fails. A failed read sets eof as well, so
// that a reader that stops at the end of the file also stops at a read error.
// A file is either read or written; its buffer holds the bytes read and not
// yet taken, or the bytes written and not yet handed to the system.
struct TEXTFILE {
    std::FILE *fp;
    int eof, err;
    int writing;
    std::size_t pos, len;      // reading: the unread bytes are buf[pos..len); writing: buf[0..len)
    int over;                  // an old file written over: OVER_CUT or OVER_IN_PLACE, else 0
    std::size_t old_len;       // OVER_IN_PLACE: the old file's length, until it is cut
    std::size_t handed;        // bytes handed to the system so far
    std::string path;          // the name it was opened by
    unsigned char buf[TEXT_BUF_SIZE];
};

TEXTFILE *text_open_read(const std::string &path);
// A file to be written from its start: created, or an old one emptied. An old
// regular file is cut to one byte and written over rather than emptied (on
// some file systems, ext4 among them, closing a file that was emptied starts
// writing it out, and emptying it again in the next run waits for that); the
// first byte written replaces the one left, and a file that is given no byte
// at all is emptied by text_settle. Either way the file holds exactly what was
// written once it is settled or closed.
TEXTFILE *text_open_write(const std::string &path);
// As text_open_write, but an old regular file is written over in place, from
// its start, and what is left of it past the bytes written is cut off when the
// file is settled: writing over pages the file has already costs less than
// giving it new ones. A run cut short before that may leave the old file's
// tail, so this is for the listing, which is read by people; the object file,
// which is loaded into a device, is never left looking whole.
TEXTFILE *text_open_rewrite(const std::string &path);
// Hands the bytes written to the system and ends a file written over: one cut
// to one byte and given nothing is emptied, one written in place loses the old
// bytes past those written.
void text_settle(TEXTFILE *f);
TEXTFILE *text_open_append(const std::string &path); // created if missing
int text_getc_slow(TEXTFILE *f);                      // text_getc past its fast path
// Reads the next stretch of the file into the buffer when every byte read has
// been taken, as the next text_getc would; 1 when bytes are waiting, 0 at the
// end of the file or after a failed read.
int text_fill(TEXTFILE *f);

// The next byte, a CR LF pair read as one LF, or TEXT_EOF.
inline int text_getc(TEXTFILE *f) {
    if (f->pos < f->len && f->buf[f->pos] != '\r') return f->buf[f->pos++];
    return text_getc_slow(f);
}
// The read buffer's unread bytes for a reader that takes them itself: they
// start at text_peek and text_waiting of them are there; text_take_to takes
// every byte before p (p from text_peek to its end). The bytes stand as they
// are in the file, a CR LF pair as two bytes: such a reader sees the CR before
// an LF itself.
inline const unsigned char *text_peek(const TEXTFILE *f) { return f->buf + f->pos; }
inline std::size_t text_waiting(const TEXTFILE *f) { return f->len - f->pos; }
inline void text_take_to(TEXTFILE *f, const unsigned char *p) {
    f->pos = static_cast<std::size_t>(p - f->buf);
}
// Reads up to the next LF or the end of the file, as text_getc would byte by
// byte, keeping at most room of the bytes before it at dst; *kept tells how
// many were kept. Returns '\n' or TEXT_EOF.
int text_copy_to_lf(TEXTFILE *f, char *dst, std::size_t room, std::size_t *kept);
void text_rewind(TEXTFILE *f);                        // back to the start, indicators cleared
void text_write(TEXTFILE *f, const char *s, std::size_t n);
void text_flush(TEXTFILE *f);                         // hands the bytes written to the system
// Room for n more bytes at the end of the write buffer (n at most its size),
// handing the buffer to the system first when it has less. The caller puts
// the bytes there as they go to disk, a line end as CR LF, and keeps them
// with text_advance.
inline unsigned char *text_room(TEXTFILE *f, std::size_t n) {
    if (sizeof f->buf - f->len < n) text_flush(f);
    return f->buf + f->len;
}
inline void text_advance(TEXTFILE *f, unsigned char *end) { f->len = static_cast<std::size_t>(end - f->buf); }
// A write has failed so far (as text_error, without asking the C library: its
// stream fails only when a flush does, which sets err).
inline int text_failed(const TEXTFILE *f) { return f->err; }
void text_puts(TEXTFILE *f, const char *s);
void text_printf(TEXTFILE *f, const char *fmt, ...) KORVA_PRINTF_LIKE(2, 3);
int text_error(TEXTFILE *f); // a write or read has failed
int text_close(TEXTFILE *f); // 0, or -1 when flushing or closing failed

// The two rules for paths. POSIX: '/' is the only separator, a backslash is an
// ordinary character and there are no drive letters. Windows: a path may start
// with a drive (a letter and a colon), and a backslash and '/' both separate.
// A program follows the rule of the host it is built for.
enum { PATHS_POSIX = 0, PATHS_WINDOWS = 1 };
#ifdef _WIN32
enum { HOST_PATHS = PATHS_WINDOWS };
#else
enum { HOST_PATHS = PATHS_POSIX };
#endif

// The directory part of a path. POSIX: everything up to and including its
// last '/', or the empty text. Windows: everything up to and including its last
// backslash or '/', or else its drive ("C:" of "C:prog"), or the empty text.
std::string path_directory(const std::string &path, int rule = HOST_PATHS);

// A file name placed in a directory prefix. POSIX: a '/' goes between the two
// only when the prefix is not empty and does not already end in one. Windows:
// a backslash goes between them only when the prefix holds more than a drive
// and does not end in a backslash or '/' ("C:" and "k" give "C:k", beside
// whatever the drive's current directory is).
std::string path_join(const std::string &dir, const char *name, int rule = HOST_PATHS);

// Something has this name: a file, a directory, a link (even one to nowhere).
int path_exists(const std::string &path);

} // namespace korva

#endif
