// The single failure path of the program: every fatal error raises
// throw_message, and only the program entry catches it.
#pragma once

// What throw_message raises. msg is a constant text, or null when the failure
// was reported already (for example by perror).
struct ZorvelError {
  const char* msg;
};
[[noreturn]] void throw_message(const char* msg);
