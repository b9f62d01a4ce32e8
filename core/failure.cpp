/*
 * Throws the message pointer uncopied, so its text must outlive unwinding.
 */
#include "core/failure.h"

void throw_message(const char* msg) { throw ZorvelError{msg}; }
