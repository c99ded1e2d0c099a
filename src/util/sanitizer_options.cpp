// The options a sanitized build's programs start with. The sanitizer reads
// them before main; ASAN_OPTIONS in the environment still overrides each.
// A sanitized build compiles this file into each of its programs.
#if defined(__SANITIZE_ADDRESS__)

// Undefined behaviour checks end in a trap instruction: AddressSanitizer
// then reports the SIGILL with the stack, so the failed check's file and
// line are named.
extern "C" const char* __asan_default_options() { return "handle_sigill=1"; }

#endif
