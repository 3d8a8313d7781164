/*
 * input_copy.h - standard input as a file that the INI engine can open.
 *
 * The engine works on files by path: it locks them, and writes the new
 * text beside them before it copies it over. A pipe offers none of that,
 * so kestrum-ini copies standard input, a pipe or a redirected file alike,
 * into a file of its own in a directory of its own (made by mkdtemp, mode
 * 0700, under TMPDIR or /tmp), lets the engine run over that file, prints
 * the file when the command edited it, and then removes the directory and
 * whatever the engine left in it.
 */
#pragma once

#include <stdio.h>

typedef struct InputCopy {
    char *directory; /* the private directory (heap), or null */
    char *path;      /* the file in it that holds the input (heap), or null */
} InputCopy;

/* Copies all of standard input into a new private directory. Returns 0, or
 * -1 with errno set and nothing left behind. */
int InputCopyMake(InputCopy *copy);

/* Writes the bytes the file holds now to out. Returns 0, or -1 with errno
 * set when the file could not be read. */
int InputCopyWrite(const InputCopy *copy, FILE *out);

/* Removes the file, anything else in the directory, and the directory. */
void InputCopyRemove(InputCopy *copy);
