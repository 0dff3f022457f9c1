// What the auditor writes for luahosts-trace to finish once the program has
// ended: where a call was made, as a token that luahosts-trace replaces by
// the source line (or function, or object and offset) that the program's
// debug information gives, and the reports of --check.
#pragma once

// A site: SITE_BEGIN, the path of the object that holds the address,
// SITE_SEPARATOR, the address as an offset into the object's file (its virtual
// address there) in hexadecimal, SITE_END. A line of the trace otherwise holds
// no control byte: the tracer escapes them in every value that it shows.
inline constexpr char SITE_BEGIN = '\x01';
inline constexpr char SITE_SEPARATOR = '\x1f';
inline constexpr char SITE_END = '\x02';

// A report's first line: REPORT_PREFIX, a site, then ": error: " or
// ": warning: ", what was found, and " [NAME]" of its check (checks.def).
// The lines after it, which begin with REPORT_DETAIL, show the call and the
// stack.
inline constexpr char REPORT_PREFIX[] = "luahosts-trace: ";
inline constexpr char REPORT_ERROR[] = ": error: ";
inline constexpr char REPORT_WARNING[] = ": warning: ";
inline constexpr char REPORT_DETAIL[] = "    ";

// luahosts-trace's status with --check, for a program that ended by
// itself, when one of its lines reported an error.
inline constexpr int CHECK_STATUS = 99;
