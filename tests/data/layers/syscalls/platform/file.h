/*
 * Declares write_file, which takes a path and returns an int.
 */
#pragma once
int write_file(const char *p);
