// What luahosts-trace tells its auditor through the program's environment.
#pragma once

// The file of the trace; standard error when it is unset or empty.
inline constexpr char TRACE_FILE_VARIABLE[] = "LUAHOSTS_TRACE_FILE";

// The process that luahosts-trace became: the program that it started,
// whose trace says what the tracer cannot see in it. The programs that
// this one starts in turn are traced without saying it again.
inline constexpr char TRACE_PID_VARIABLE[] = "LUAHOSTS_TRACE_PID";
