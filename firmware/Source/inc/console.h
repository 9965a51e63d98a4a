// The console: formatted output on the firmware's one stream, UART2. printf sends plain strings
// only; it converts nothing and reads no argument after the string.
#ifndef CONSOLE_H
#define CONSOLE_H

// A stream. The console is the only one, and it carries no state.
struct FILE {};

extern "C" {

extern FILE* const stdout;

// The character hook: sends ch & 0xFF on UART2 and returns ch.
int fputc(int ch, FILE* f);

// Hands every byte of `text` before its terminating zero to fputc, in order, with stdout as
// the stream, and returns how many it handed over.
int printf(const char* text, ...);
}

#endif
