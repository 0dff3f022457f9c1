/* The frame around each traced call that tells the tracer when the
   unwinder unwinds it: an error that LuaJIT raises, or a C++ exception,
   unwinds the C stack so. (Lua 5.1 jumps out with longjmp instead, which
   the tracer sees through its own wrappers of longjmp.)

   The unwinder asks each frame's personality routine what to do. This
   file, compiled with -fexceptions, gives the guard a cleanup, for which
   the compiler names the C runtime's routine, __gcc_personality_v0: the
   tracer defines its own under that name, which tells the tracer and lets
   the unwinding go on. The C runtime's own would not do: a second copy of
   the unwinder's library, in the tracer's namespace, does not know the
   unwinding that the program's copy runs. */
#include <unwind.h>

#include "guard.h"

void (*guardUnwound)(int forced) = 0;

/* Never run, as the personality routine below goes on without it; but it
   makes the compiler give the frame a personality routine. */
static void leaveGuard(volatile int *guard) {
  *guard = 0;
}

void callGuarded(void (*body)(void *), void *closure) {
  volatile int guard __attribute__((cleanup(leaveGuard))) = 1;
  body(closure);
}

__attribute__((visibility("hidden"))) _Unwind_Reason_Code __gcc_personality_v0(
    int version, _Unwind_Action actions, _Unwind_Exception_Class exceptionClass,
    struct _Unwind_Exception *exception, struct _Unwind_Context *context) {
  (void)exceptionClass;
  (void)exception;
  (void)context;
  if (version == 1 && (actions & _UA_CLEANUP_PHASE) != 0 && guardUnwound != 0)
    guardUnwound((actions & _UA_FORCE_UNWIND) != 0);
  return _URC_CONTINUE_UNWIND;
}
