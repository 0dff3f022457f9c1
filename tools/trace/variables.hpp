// What luahosts-trace tells its auditor through the program's environment.
#pragma once

// The file of the trace; standard error when it is unset or empty.
inline constexpr char TRACE_FILE_VARIABLE[] = "LUAHOSTS_TRACE_FILE";

// The process that luahosts-trace started: the program, whose trace says
// what the tracer cannot see in it. The lines of the processes that it
// starts in turn say which process wrote them.
inline constexpr char TRACE_PID_VARIABLE[] = "LUAHOSTS_TRACE_PID";

// "0" until the program's first image has started, then "1" (the first
// image changes it in place): an image of the same process after it was
// started by exec.
inline constexpr char TRACE_IMAGES_VARIABLE[] = "LUAHOSTS_TRACE_IMAGES";

// For a trace into a file: the memory shared with luahosts-trace
// (control.hpp), as a path of /proc.
inline constexpr char TRACE_CONTROL_VARIABLE[] = "LUAHOSTS_TRACE_CONTROL";

// The options: how many bytes of a string are shown, how many values of
// the stack, as numbers, or "all".
inline constexpr char TRACE_STRINGS_VARIABLE[] = "LUAHOSTS_TRACE_STRINGS";
inline constexpr char TRACE_SLOTS_VARIABLE[] = "LUAHOSTS_TRACE_SLOTS";

inline constexpr char UNLIMITED[] = "all";

// Whether each line shows the mark that the Lua manual gives the function
// called: with MARKS_SHOWN, as -m sets it; unset, or anything else, not.
inline constexpr char TRACE_MARKS_VARIABLE[] = "LUAHOSTS_TRACE_MARKS";
inline constexpr char MARKS_SHOWN[] = "1";

// With CHECKS_ON, as --check sets it, the tracer checks each call against
// the rules of the C API and writes what breaks them (records.hpp), and no
// trace.
inline constexpr char TRACE_CHECK_VARIABLE[] = "LUAHOSTS_TRACE_CHECK";
inline constexpr char CHECKS_ON[] = "1";

// With SITES_SHOWN, as -l sets it, each line says where the call was made.
inline constexpr char TRACE_SITES_VARIABLE[] = "LUAHOSTS_TRACE_SITES";
inline constexpr char SITES_SHOWN[] = "1";

// Their defaults.
inline constexpr unsigned DEFAULT_STRING_BYTES = 40;
inline constexpr unsigned DEFAULT_STACK_SLOTS = 20;

#ifdef TRACE_AUDITOR_FILE
// The auditor's file name, by which a tracer knows that a program already
// runs with one.
inline constexpr char AUDITOR_FILE_NAME[] = TRACE_AUDITOR_FILE;
#endif

// A function that only luahosts-trace itself defines, by which its
// auditor knows it: a tracer that another one traces adds nothing to the
// trace.
inline constexpr char LAUNCHER_MARK[] = "luahosts_trace_launcher";
