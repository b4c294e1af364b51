// The playground's readers as C functions (web/wasm/readers.cpp): korva's own
// readers of a run's outputs and of its statements, their readings handed out
// as tables of 32-bit numbers.
#ifndef KORVA_WEB_READERS_H
#define KORVA_WEB_READERS_H

#include <cstdint>

extern "C" {

// The inputs of a read, each in a slot.
enum {
    KV_NAME,    // the source's name as korva prints it, NAME.asm
    KV_SOURCE,  // the source
    KV_CONSOLE, // the run's console output
    KV_LISTING, // NAME.prn ("" when the run left none)
    KV_HEX,     // NAME.hex ("" when the run left none)
    KV_DIR,     // a directory of the caller's, ending in '/', for the statement reader's file
    KV_SLOTS
};
// Room for an input of size bytes in slot, to be written by the caller; null
// for a slot that is none.
char *kv_input(int slot, std::uint32_t size);

// Each read empties every table and fills its own; all return 0.
int kv_read_run(int exited, int status); // a run that ended (exited 0: by signal status)
int kv_read_statements();                // the source's statements, by korva's pass 1
int kv_read_constants();                 // the devices and the listing's columns
// What the last run's text reads as: its statements (as kv_read_statements),
// the run's diagnostics with their detail, the room its object file takes and
// the symbols; the text becomes the one hover and completion answer about.
int kv_read_source();
// The source slot's text becomes the one hover and completion answer about
// (read anew when it is not the last one); its symbols.
int kv_set_text();
// At a place of that text (korva's line, from 1; the column in UTF-16 code
// units): the hover, or the words that complete there.
int kv_hover(int line, int col);
int kv_complete(int line, int col);

// The tables: kv_tables() of them, each with its name, its fields (names
// separated by commas), its rows, and its data, the rows one after another.
int kv_tables();
const char *kv_table_name(int t);
const char *kv_table_fields(int t);
std::uint32_t kv_table_rows(int t);
const std::int32_t *kv_table_data(int t);
// The text store that string fields point into.
const char *kv_text();
std::uint32_t kv_text_size();

} // extern "C"

#endif
