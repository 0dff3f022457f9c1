/* The frame around each traced call that tells the tracer when an error
   unwinds it (guard.c). */
#ifndef LUAHOSTS_TRACE_GUARD_H
#define LUAHOSTS_TRACE_GUARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calls body(closure) inside the guard's frame. */
void callGuarded(void (*body)(void *), void *closure);

/* What the tracer does when the unwinder unwinds the innermost guard's
   frame of the thread: for an error or exception, or, `forced`, for the
   thread's end; set by the tracer before any call is guarded. */
extern void (*guardUnwound)(int forced);

#ifdef __cplusplus
}
#endif

#endif
