#pragma once

#include <stdint.h>

// Line-buffered text output over semihosting: each completed line goes out
// with one SYS_WRITE0, so a program's output is a sequence of whole lines.
void put(const char* text);
void put_char(char c);
void put_hex(uint32_t value, unsigned digits = 8);

// "label value\n" with the value in eight hex digits.
void put_line(const char* label, uint32_t value);

// "label w0 w1 ...\n", each word in eight hex digits.
void put_words(const char* label, const uint32_t* words, unsigned n);
