// The console: whether a stream is a terminal and how wide, and text that came
// from outside the program (a settings value, a file name, a name or a field
// read from a file) shown there so that it cannot drive the terminal.
//
// On a terminal every byte of such text outside printable ASCII (0x20 to
// 0x7E) is shown as '?': an escape sequence in a file name or a record cannot
// move the cursor, retitle the window or clear the screen. Written to a file
// or a pipe, the text keeps its exact bytes. The program's own text (its
// formats, its line feeds) is never changed. Plain procedural code with
// fixed buffers, for the tool and localqm alike.
#ifndef CONSOLE_CONSOLE_H
#define CONSOLE_CONSOLE_H

#include <stddef.h>
#include <stdio.h>

// Whether stream is a terminal; on Windows a console (the NUL device, also a
// character device, is not one).
bool IsTerminal(FILE* stream);

// The width in characters of the terminal stream writes to; 0 where stream
// is not a terminal or the width is not known.
int TerminalWidth(FILE* stream);

// Whether text from outside is shown printable only on stream: where it is a
// terminal. Asked of the system once each for standard output and standard
// error, then remembered. Neither this nor ShownText changes errno.
bool ShowsPrintableOnly(FILE* stream);

// Sets what ShowsPrintableOnly answers for standard output or standard error
// from now on (for tests).
void SetShowsPrintableOnly(FILE* stream, bool printableOnly);

// Replaces every byte of text[0, length) outside printable ASCII with '?'.
void MaskUnprintable(char* text, size_t length);

// How many texts one print may show through ShownText, and the room for
// each: more than the longest value a settings line holds.
#define CONSOLE_SHOWN_TEXTS 4
#define CONSOLE_SHOWN_SIZE 256

// Text from outside as it is to be written to stream, for a %s of a print:
// text itself, or where stream shows printable only a masked copy. The
// copies are made in CONSOLE_SHOWN_TEXTS buffers in turn, each taking at most
// CONSOLE_SHOWN_SIZE - 1 bytes of text (a longer text is cut there).
const char* ShownText(FILE* stream, const char* text);

#endif  // CONSOLE_CONSOLE_H
